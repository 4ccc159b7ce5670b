// Cross-check against an independent parser: Python's standard email
// package (compat32) parses the test messages that Debian's Python test
// suite ships, converted to CR LF, and this parser parses the same files.
// Both views are compared item by item: the subject's decoded bytes, the
// From and To mailboxes, and the entity tree (type, subtype, disposition,
// "filename", each leaf's decoded bytes). A difference passes only when
// email_crosscheck_expected.txt lists it with the rule of this parser
// behind it; a listed difference that no longer occurs fails too.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "parser/address_lists.h"
#include "parser/header_fields.h"
#include "parser/header_parameters.h"
#include "parser/message_files.h"
#include "parser/mime_tree.h"
#include "parser/textual_body.h"
#include "platform/files.h"

namespace eml {
namespace {

// Fixed Debian locations; the test skips itself when either one is absent, so it needs no setup on
// other systems.
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kDataDir = "/usr/lib/python3.11/test/test_email/data";

using View = std::map<std::string, std::string>;  // item key -> value

// Writes bytes as lowercase hex because the views are compared as lines of text: a raw line break
// in a subject would cut its item short, and a slash or space in a mailbox would blur its parts.
// "Caf\xE9" becomes 436166e9.
std::string Hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The bytes must be read as unsigned: where char is signed, 0xE9 would be negative and c >> 4
    // would index before the digit table.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Reduces a body to its length and 64-bit FNV-1a hash, so that large leaves compare as one short
// text. The multiplication relies on unsigned wrap-around, and the XOR has to come before it. An
// empty body gives 0:cbf29ce484222325.
std::string Fnv(std::string_view bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ull;
    char text[64];
    std::snprintf(text, sizeof text, "%zu:%016llx", bytes.size(),
                  static_cast<unsigned long long>(h));
    return text;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = AsciiLower(c);
    return out;
}

// Lists the mailboxes of one kind as hex address, slash, hex display name. Sorting makes the order
// in the header irrelevant, while a mailbox that occurs twice still counts twice.
std::string Mailboxes(ParsedMessage& message, std::int32_t kind) {
    std::vector<std::string> pairs;
    const std::int32_t count = MailboxCount(message, kind, true);
    for (std::int32_t i = 0; i < count; ++i) {
        Mailbox mailbox;
        if (MailboxAt(message, i, kind, true, mailbox) != 1) continue;
        pairs.push_back(Hex(mailbox.address.view()) + "/" + Hex(mailbox.displayName.view()));
    }
    std::sort(pairs.begin(), pairs.end());
    std::string out;
    // Every pair holds at least its slash, so out is empty only before the first pair and the
    // separator is put in the right places.
    for (const std::string& pair : pairs) out += (out.empty() ? "" : " ") + pair;
    return out;
}

// "type/subtype;disposition;filename" of one node. A node without a usable
// type has the defaults its place gives it (RFC 2046: message/rfc822 in a
// digest, text/plain elsewhere), which is how the entity tree sorts it.
std::string NodeValue(const MimeEntityNode& node, bool inDigest) {
    std::string type;
    ContentKind kind = GetContentKind(node);
    // These two kinds mean there is no type to read, so the default is chosen by the parent's
    // kind. DescribeBody uses the same condition, and the two must stay in step.
    if (kind == ContentKind::kNoField || kind == ContentKind::kNoType) {
        type = inDigest ? "message/rfc822" : "text/plain";
    } else {
        HeaderValue value;
        ParseContentType(value, GetFieldBody(node.fields, "Content-Type", 0));
        type = Lower(value.type.view()) + "/" + Lower(value.subtype.view());
    }
    HeaderValue disposition;
    ParseDisposition(disposition, GetFieldBody(node.fields, "Content-Disposition", 0));
    // A missing filename is shown as "-", which hex cannot produce, so it stays distinct from an
    // empty one. A text/plain attachment named a.txt gives text/plain;attachment;612e747874.
    const MailString* filename = GetParameter(disposition, "filename");
    return type + ";" + Lower(disposition.type.view()) + ";" +
           (filename != nullptr ? Hex(filename->view()) : std::string("-"));
}

// Declared early because it and DescribeBody call each other: a message describes its body, and a
// body may hold a whole message.
void DescribeMessage(ParsedMessage& message, const std::string& path, bool inDigest, View& view);

// Children, an encapsulated message, or the decoded bytes of one node.
void DescribeBody(MimeEntityNode& node, const std::string& path, bool inDigest, View& view) {
    ContentKind kind = GetContentKind(node);
    if (kind == ContentKind::kMultipart || kind == ContentKind::kAlternative ||
        kind == ContentKind::kDigest) {
        // The split runs on a copy of the node. When it does not return 1, control falls through
        // to the leaf code below, and the undivided body is compared as one leaf.
        EntityWithParts split;
        split.node = node;
        if (SplitMultipart(split, false) == 1) {
            for (std::size_t i = 0; i < split.children.size(); ++i) {
                // Paths number children from 0 at each level, so 0.1.0 is the first child of the
                // root's second child. They form the keys, so the Python script must number in the
                // same way.
                const std::string childPath = path + "." + std::to_string(i);
                view["node " + childPath] =
                    NodeValue(split.children[i], kind == ContentKind::kDigest);
                // Whether a child is in a digest depends on its direct parent alone, so the flag
                // is worked out again at each level.
                DescribeBody(split.children[i], childPath, kind == ContentKind::kDigest, view);
            }
            return;
        }
    }
    // An untyped part of a digest is a message by default, so it is parsed as one here instead of
    // being hashed as a leaf.
    if (kind == ContentKind::kMessage ||
        (inDigest && (kind == ContentKind::kNoField || kind == ContentKind::kNoType))) {
        ParsedMessage inner;
        ParseMessageText(inner, node.body.view());
        DescribeMessage(inner, path + ".0", false, view);
        return;
    }
    // The first call has no buffer and asks for the size. A negative result is raised to 0, since
    // the cast would otherwise turn it into a huge length; such a leaf then compares as an empty
    // body.
    std::string bytes(static_cast<std::size_t>(std::max(0, GetDecodedBody(node, nullptr, 0))),
                      '\0');
    GetDecodedBody(node, bytes.data(), static_cast<std::int64_t>(bytes.size()));
    view["leaf " + path] = Fnv(bytes);
}

// Handles three shapes: entities split from the message's own multipart body are its children, an
// empty entity list leaves the message node itself to describe, and otherwise entities[0] carries
// the body.
void DescribeMessage(ParsedMessage& message, const std::string& path, bool inDigest, View& view) {
    view["node " + path] = NodeValue(message, inDigest);
    if (message.entitiesFromSplit || message.entities.empty()) {
        // The message is the multipart node (its own body, if kept unsplit,
        // is described like an entity's) or has no body at all.
        MimeEntityNode self = message;
        if (message.entitiesFromSplit) {
            self.body.Clear();
            ContentKind kind = GetContentKind(message);
            for (std::size_t i = 0; i < message.entities.size(); ++i) {
                const std::string childPath = path + "." + std::to_string(i);
                view["node " + childPath] =
                    NodeValue(message.entities[i], kind == ContentKind::kDigest);
                DescribeBody(message.entities[i], childPath, kind == ContentKind::kDigest, view);
            }
            return;
        }
        // The range test relies on the enumerators from kMultipart to kDigest being the multipart
        // kinds and nothing else; a new kind placed between them would lose its leaf item here.
        if (GetContentKind(message) >= ContentKind::kMultipart &&
            GetContentKind(message) <= ContentKind::kDigest) {
            return;  // a multipart body without parts
        }
        DescribeBody(self, path, inDigest, view);
        return;
    }
    // The node item was already written from the message's own fields, so the entity adds its body
    // under the same path.
    DescribeBody(message.entities[0], path, inDigest, view);
}

View OwnView(const std::string& path) {
    View view;
    ParsedMessage message;
    // A message that fails to load yields a single "load" item, which then shows up as an ordinary
    // difference that the expectation list can cover.
    if (LoadMessage(message, path.c_str()) != 1) {
        view["load"] = "failed";
        return view;
    }
    // The key is left out when there is no Subject field, so a missing subject differs from an
    // empty one. The from and to items are written even when empty.
    if (GetFieldBody(message.fields, "Subject", 0) != nullptr) {
        std::string subject;
        SubjectText(message, subject);
        view["subject"] = Hex(subject);
    }
    view["from"] = Mailboxes(message, 1);
    view["to"] = Mailboxes(message, 4);
    DescribeMessage(message, "0", false, view);
    return view;
}

// The views printed by email_view.py, by message name.
std::map<std::string, View> PythonViews(const std::string& outDir) {
    std::map<std::string, View> views;
    // The script gets the data directory and outDir; the test later loads outDir/name for each
    // message printed, so the converted copies have to be there.
    const std::string command = std::string(kPython) + " " + EML_SOURCE_DIR +
                                "/tests/parser/email_view.py " + kDataDir + " " + outDir;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return views;
    std::string output;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        output.append(chunk, n);
    // The output is read to its end before closing, so the script is not cut off by a closed pipe.
    // A non-zero exit discards everything, and the caller's size check then fails.
    if (pclose(pipe) != 0) return {};
    std::istringstream lines(output);
    std::string line;
    // Points into the map while more messages are added; this is sound because inserting into a
    // std::map does not move its elements.
    View* current = nullptr;
    while (std::getline(lines, line)) {
        if (line.rfind("message ", 0) == 0) {
            current = &views[line.substr(8)];
        } else if (current != nullptr) {
            std::size_t tab = line.find('\t');
            // Only the first tab separates key from value. Lines without a tab, or ahead of the
            // first "message " line, are ignored.
            if (tab != std::string::npos) (*current)[line.substr(0, tab)] = line.substr(tab + 1);
        }
    }
    return views;
}

// "msg_NN.txt KEY  # reason" lines; KEY "*" covers every item of the message.
std::set<std::pair<std::string, std::string>> Expectations() {
    std::set<std::pair<std::string, std::string>> expected;
    std::ifstream in(std::string(EML_SOURCE_DIR) + "/tests/parser/email_crosscheck_expected.txt");
    std::string line;
    while (std::getline(in, line)) {
        // Without a '#', find gives npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string name, key, rest;
        if (!(words >> name)) continue;
        // Keys such as "node 0.1" contain a space, so the rest of the line is taken rather than
        // one word; the blanks before the '#' are trimmed next.
        std::getline(words >> std::ws, key);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        expected.insert({name, key});
    }
    return expected;
}

TEST(EmailCrossCheck, AgreesWithPythonEmailPackage) {
    struct stat info;
    if (::stat(kPython, &info) != 0 || ::stat(kDataDir, &info) != 0) {
        GTEST_SKIP()
            << "Debian's python3 or its test_email data (libpython3.11-testsuite) is missing";
    }
    const std::string outDir =
        platform::TemporaryDirectory() + "/eml_crosscheck_" + std::to_string(::getpid());
    // mkdir fails if the directory exists, so leftovers of an earlier run with the same process id
    // cannot mix with this one.
    ASSERT_EQ(::mkdir(outDir.c_str(), 0700), 0);
    const std::map<std::string, View> python = PythonViews(outDir);
    // With no views the loop below would compare nothing, so a minimum number is demanded first.
    ASSERT_GT(python.size(), 40u) << "email_view.py gave no views";

    const auto expected = Expectations();
    std::set<std::pair<std::string, std::string>> used;
    std::size_t agreeingMessages = 0, items = 0, agreeingItems = 0;
    for (const auto& [name, theirs] : python) {
        const std::string file = outDir + "/" + name;
        View ours = OwnView(file);
        // Each copy is deleted once it has been parsed, because rmdir at the end succeeds only on
        // an empty directory.
        platform::DeleteFileAt(file.c_str());
        // The union of both key sets makes an item that just one parser reports count as a
        // difference.
        std::set<std::string> keys;
        for (const auto& item : theirs) keys.insert(item.first);
        for (const auto& item : ours) keys.insert(item.first);
        bool whole = expected.count({name, "*"}) > 0;
        bool agrees = true;
        for (const std::string& key : keys) {
            ++items;
            auto a = ours.find(key);
            auto b = theirs.find(key);
            if (a != ours.end() && b != theirs.end() && a->second == b->second) {
                ++agreeingItems;
                continue;
            }
            agrees = false;
            // Tested before the single key, so if a message is listed with "*", a further entry
            // for one of its keys is never marked used and fails at the end.
            if (whole) {
                used.insert({name, "*"});
                continue;
            }
            if (expected.count({name, key}) > 0) {
                used.insert({name, key});
                continue;
            }
            ADD_FAILURE() << name << " " << key << ": this parser "
                          << (a != ours.end() ? a->second : "(absent)") << ", Python "
                          << (b != theirs.end() ? b->second : "(absent)");
        }
        // Listed differences still clear agrees, so the printed totals show real agreement, not
        // merely accepted results.
        if (agrees) ++agreeingMessages;
    }
    ::rmdir(outDir.c_str());
    for (const auto& entry : expected) {
        EXPECT_TRUE(used.count(entry) > 0)
            << "listed difference no longer occurs: " << entry.first << " " << entry.second;
    }
    std::printf("cross-check: %zu of %zu messages agree in every item; %zu of %zu items agree\n",
                agreeingMessages, python.size(), agreeingItems, items);
}

}  // namespace
}  // namespace eml
