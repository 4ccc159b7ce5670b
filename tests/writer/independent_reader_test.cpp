// Renders a table of composed messages and reads each one back with two
// readers that share no code with the writer's rules: Python's standard
// email package (policy email.policy.default, run as a child process) and
// this system's own parser. Both must find the addresses, groups, subject,
// extra fields, body text and attachment bytes as composed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "codecs/base64.h"
#include "compose/outgoing_message.h"
#include "parser/header_fields.h"
#include "parser/mime_tree.h"
#include "parser/textual_body.h"
#include "platform/files.h"
#include "platform/host_name.h"
#include "writer/mime_writer.h"
#include "writer/writer_clock.h"

namespace eml {
namespace {

// Display names and subjects holding encoded words: what Python gives (as
// UTF-8) and what the own parser gives (the carried bytes, unconverted).
struct Decoded {
    // Given to the Python script, whose reader converts the character set: the E9 of ISO-8859-1
    // becomes C3 A9.
    std::string unicode;
    // Compared with the own parser, which leaves the bytes of the encoded word in their character
    // set. For a UTF-8 word both members are therefore equal.
    std::string bytes;
};
// The keys are whole stored texts without outer spaces. A new case with another encoded name or
// subject needs a row here; without one AsRead expects the encoded form itself to come back.
const std::map<std::string, Decoded>& EncodedTexts() {
    static const std::map<std::string, Decoded> table = {
        {"=?ISO-8859-1?Q?Andr=E9?=", {"Andr\xC3\xA9", "Andr\xE9"}},
        {"=?UTF-8?B?SsO8cmdlbg==?=", {"J\xC3\xBCrgen", "J\xC3\xBCrgen"}},
        {"=?ISO-8859-1?Q?Caf=E9?= menu", {"Caf\xC3\xA9 menu", "Caf\xE9 menu"}},
    };
    return table;
}

// Gives what a reader should return for a stored name or subject: the trimmed text, or its decoded
// form if the table has one. `unicode` selects the form for Python, otherwise it is the one for
// the own parser.
std::string AsRead(std::string_view stored, bool unicode) {
    std::string trimmed(TrimSpaces(stored));
    auto it = EncodedTexts().find(trimmed);
    if (it == EncodedTexts().end()) return trimmed;
    return unicode ? it->second.unicode : it->second.bytes;
}

std::string AddressAsRead(std::string_view stored) {
    std::string_view a = TrimSpaces(stored);
    if (a.size() >= 2 && a.front() == '<' && a.back() == '>') a = a.substr(1, a.size() - 2);
    return std::string(a);
}

// A parameter value as a reader sees it: quotes and quoting backslashes gone.
std::string Unquoted(std::string_view value) {
    if (value.size() < 2 || value.front() != '"') return std::string(value);
    std::string out;
    // Starts after the opening quote and ends before the closing one. The inner test keeps a
    // backslash that stands directly before the closing quote, instead of skipping to that quote
    // and adding it to the value.
    for (std::size_t i = 1; i + 1 < value.size(); ++i) {
        if (value[i] == '\\' && i + 2 < value.size()) ++i;
        out += value[i];
    }
    return out;
}

// What a reader should find in one body part. ExpectedParts fills it from the composed message,
// and both the JSON for Python and the comparison with the own parser are made from it.
struct PartWant {
    std::string kind;  // "text", "message" or "bytes"
    std::string type;  // "text/<subtype>" or the media type
    std::string charset;
    std::string bytes;
    // An empty optional means that no such key is written to the JSON, which differs from an empty
    // file name.
    std::optional<std::string> filename;
    std::optional<std::string> description;
    // Used only when `kind` is "message"; `bytes` stays empty in that case.
    std::string innerSubject;
};

struct Case {
    std::string name;
    // Passed to RenderMessage and also decides what is expected: Date and Message-ID must be
    // absent from a saved message and present in one rendered for sending.
    bool forFile = true;
    // Returns nothing, so that ASSERT macros can be used inside. They leave only this function,
    // and the test has to ask for a fatal failure afterwards.
    std::function<void(OutgoingMessage&, const std::string& dir)> compose;
    // Bytes a reader decodes for entities sent unchanged under their own
    // transfer-encoding field, by entity index.
    std::map<int, std::string> entityBytes;
};

std::string Hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // The unsigned type matters: a plain char may be negative from 0x80 on and would give a
    // negative index into the digits.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}
// Text goes into the JSON as hexadecimal, so quotes, backslashes, line ends and bytes that are not
// UTF-8 need no escaping.
std::string Q(std::string_view text) {
    return "\"" + Hex(text) + "\"";
}

// Works out the parts from the fields of the message, not from the rendered text. Entities come
// first and exclude everything else; then a body alone is a single part; otherwise body,
// attachments and encapsulated messages follow in this order, which has to be the order of the
// parts in the text. `multipart` is set only for the layouts with several parts, so the caller
// passes it in empty.
std::vector<PartWant> ExpectedParts(const OutgoingMessage& m, const Case& c,
                                    std::string& multipart) {
    std::vector<PartWant> parts;
    auto textPart = [&m]() {
        PartWant p;
        p.kind = "text";
        p.type = "text/" + m.bodySubtype.str();
        p.charset = Unquoted(m.bodyCharset.view());
        p.bytes = m.body.str();
        return p;
    };
    if (!m.entities.empty()) {
        multipart = "mixed";
        for (std::size_t i = 0; i < m.entities.size(); ++i) {
            const OutgoingEntity& e = m.entities[i];
            // One entity marked as alternative makes the whole message multipart/alternative,
            // wherever it stands.
            if (e.alternative) multipart = "alternative";
            PartWant p;
            p.bytes = e.body.str();
            // For a textual entity the type comes from its subtype alone. A Content-Type field of
            // its own is not looked at: the entity with "plain" and an added "text/html" is still
            // expected as text/plain.
            if (e.textSubtype.IsPresent()) {
                p.kind = "text";
                p.type = "text/" + e.textSubtype.str();
                // Text without a stated character set is expected as us-ascii.
                p.charset = e.charset.IsPresent() ? Unquoted(e.charset.view()) : "us-ascii";
            } else {
                p.kind = "bytes";
                p.type = "application/octet-stream";
                for (const HeaderField& f : e.fields) {
                    if (EqualsNoCase(f.name.view(), "Content-Type")) {
                        // Cuts off the parameters: "image/png; name=\"dot.png\"" gives
                        // "image/png". Without a semicolon, find returns npos and the whole value
                        // is kept. The first Content-Type field decides.
                        std::string t = f.body.str().substr(0, f.body.str().find(';'));
                        for (char& ch : t) ch = AsciiLower(ch);
                        p.type = t;
                        break;
                    }
                }
            }
            auto over = c.entityBytes.find(static_cast<int>(i));
            // Replaces the stored body where the two differ. An entity sent unchanged holds text
            // that is already encoded, while the reader returns the decoded bytes.
            if (over != c.entityBytes.end()) p.bytes = over->second;
            if (e.displayName.IsPresent()) p.filename = Unquoted(e.displayName.view());
            if (e.description.IsPresent()) p.description = e.description.str();
            parts.push_back(p);
        }
        return parts;
    }
    const bool hasParts = !m.attachments.empty() || !m.encapsulated.empty();
    // A message with neither body nor attachments gives an empty list, and the own parser must
    // then find no entities.
    if (!hasParts) {
        if (m.body.IsPresent()) parts.push_back(textPart());
        return parts;
    }
    multipart = "mixed";
    // The body is optional here, so an encapsulated message alone makes a multipart with a single
    // part.
    if (m.body.IsPresent()) parts.push_back(textPart());
    for (const FileAttachment& a : m.attachments) {
        PartWant p;
        p.kind = "bytes";
        p.type = "application/octet-stream";
        p.bytes = a.data;
        p.filename = Unquoted(a.displayName.view());
        if (a.description.IsPresent()) p.description = a.description.str();
        parts.push_back(p);
    }
    for (const ParsedMessage& inner : m.encapsulated) {
        PartWant p;
        p.kind = "message";
        for (const ParsedField& f : inner.fields) {
            // Looks up the subject among the fields the inner message was parsed into. If there is
            // none it stays empty.
            if (EqualsNoCase(f.name.view(), "Subject")) p.innerSubject = f.body.str();
        }
        parts.push_back(p);
    }
    return parts;
}

// A pair of name and address. A mailbox without a name gets an empty string as its first item, so
// the pair always has two.
std::string MailboxJson(const Mailbox& mb) {
    return "[" + Q(AsRead(mb.displayName.view(), true)) + "," +
           Q(AddressAsRead(mb.address.view())) + "]";
}

// Python lists every mailbox outside a group as a group without a name.
std::string FieldJson(const MailArray<Mailbox>& mailboxes, const MailArray<AddressGroup>& groups) {
    // A field without any entry is written as null and not as an empty list.
    if (mailboxes.empty() && groups.empty()) return "null";
    std::string out = "[";
    for (const Mailbox& mb : mailboxes) {
        // A length of 1 means that only the opening bracket is there. The same test serves the
        // second loop, so the comma is right whether or not there were mailboxes.
        if (out.size() > 1) out += ",";
        out += "[null,[" + MailboxJson(mb) + "]]";
    }
    for (const AddressGroup& g : groups) {
        if (out.size() > 1) out += ",";
        out += "[" + Q(AsRead(g.name.view(), true)) + ",[";
        // A group that is not disclosed keeps its name but gets an empty member list, because the
        // writer drops the members.
        if (g.disclose) {
            for (std::size_t i = 0; i < g.members.size(); ++i) {
                if (i > 0) out += ",";
                out += MailboxJson(g.members[i]);
            }
        }
        out += "]]";
    }
    return out + "]";
}

std::string ExpectationJson(const OutgoingMessage& m, const Case& c) {
    static const MailArray<AddressGroup> none;
    MailArray<Mailbox> sender;
    // The sender is a single mailbox. Put into a list, it can use the same function as the other
    // fields; without an address the list stays empty and gives null.
    if (m.sender.address.IsPresent()) sender.push_back(m.sender);
    std::string json = "{\"addresses\":{";
    json += "\"From\":" + FieldJson(m.authors, none);
    json += ",\"Sender\":" + FieldJson(sender, none);
    json += ",\"To\":" + FieldJson(m.to, m.toGroups);
    json += ",\"Cc\":" + FieldJson(m.cc, m.ccGroups);
    json += ",\"Reply-To\":" + FieldJson(m.replyTo, m.replyToGroups);
    // Bcc is expected to be absent from every message, whether or not the case adds such
    // recipients. The array is left open here and closed by either branch of the next statement.
    json += "},\"absent\":[\"Bcc\"";
    json += c.forFile ? ",\"Date\",\"Message-ID\"],\"present\":[]"
                      : "],\"present\":[\"Date\",\"Message-ID\"]";
    json += ",\"subject\":" + (m.subject.IsPresent() ? Q(AsRead(m.subject.view(), true)) : "null");
    json += ",\"extra\":[";
    for (std::size_t i = 0; i < m.headers.size(); ++i) {
        std::string value = m.headers[i].body.str();
        // Unfolds by removing just the CR LF; the white space after it belongs to the value.
        // "first part\r\n second part" becomes "first part second part".
        for (std::size_t at; (at = value.find("\r\n")) != std::string::npos;) value.erase(at, 2);
        // The field name goes in as plain text, so the names used in the cases must not hold
        // quotes or backslashes.
        json += (i ? ",[\"" : "[\"") + m.headers[i].name.str() + "\"," + Q(value) + "]";
    }
    std::string multipart;
    const std::vector<PartWant> parts = ExpectedParts(m, c, multipart);
    json +=
        "],\"multipart\":" + (multipart.empty() ? std::string("null") : "\"" + multipart + "\"");
    json += ",\"parts\":[";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const PartWant& p = parts[i];
        json += i ? ",{" : "{";
        json += "\"kind\":\"" + p.kind + "\"";
        if (p.kind == "text") {
            // Drops the five characters of "text/", which are there whenever the kind is "text".
            json += ",\"subtype\":\"" + p.type.substr(5) + "\",\"charset\":\"" + p.charset + "\"";
        } else {
            json += ",\"type\":\"" + p.type + "\"";
        }
        // Empty for an encapsulated message, which is recognized by its subject instead.
        json += ",\"bytes\":\"" + Hex(p.bytes) + "\"";
        if (p.kind == "message") json += ",\"subject\":" + Q(p.innerSubject);
        if (p.filename) json += ",\"filename\":" + Q(*p.filename);
        if (p.description) json += ",\"description\":" + Q(*p.description);
        json += "}";
    }
    return json + "]}\n";
}

// --- Composed messages -----------------------------------------------------

MailboxView V(const char* address, const char* name = nullptr) {
    return {address, name};
}

// Each round adds the 256 byte values in order, zero byte, CR and LF included, so 40 rounds give
// 10240 bytes.
std::string AllBytes(int rounds) {
    std::string data;
    for (int r = 0; r < rounds; ++r) {
        for (int b = 0; b < 256; ++b) data += static_cast<char>(b);
    }
    return data;
}

// Returns the path so that an attachment can be added from it. A failed write is reported but does
// not stop the case.
std::string WriteFile(const std::string& dir, const std::string& name, const std::string& data) {
    const std::string path = dir + "/" + name;
    EXPECT_EQ(platform::WriteWholeFile(path.c_str(), data, true), platform::FileResult::kOk);
    return path;
}

// The text is placed in the message before ParseMessage is called, which takes its input from
// there.
ParsedMessage Parsed(const char* text) {
    ParsedMessage message;
    message.text.Assign(text);
    ParseMessage(message, true);
    return message;
}

// The name of a case is also the name of its .eml and .json files, so it has to be unique and
// usable as a file name. The test compares the number of cases with the count that the Python
// script prints.
std::vector<Case> Cases() {
    std::vector<Case> cases;
    cases.push_back(
        {"names",
         true,
         [](OutgoingMessage& m, const std::string&) {
             // The comma would split the list and the quotes, backslash and parentheses of the
             // next names would change their reading, if the writer did not quote and escape them.
             ASSERT_TRUE(m.AddAuthor(V("ann@example.com", "Ann O'Brien, Jr.")));
             ASSERT_TRUE(m.AddAuthor(V("screen@example.com", "5\" screen")));
             ASSERT_TRUE(m.SetSender(V("sender@example.com", "back\\slash (not a comment)")));
             for (int i = 0; i < 20; ++i) {
                 const std::string address = "recipient" + std::to_string(i) + "@example.com";
                 // Every fourth name, from 0 on, gets a comma, and recipients 3, 8, 13 and 18 have
                 // no name at all, so the folding meets quoted names and bare addresses in one
                 // field.
                 const std::string name =
                     "Recipient Number " + std::to_string(i) + (i % 4 ? "" : ", Esq.");
                 ASSERT_TRUE(m.AddRecipient(V(address.c_str(), i % 5 == 3 ? nullptr : name.c_str()),
                                            RCPT_TO));
             }
             ASSERT_TRUE(
                 m.AddRecipient(V("andre@example.com", "=?ISO-8859-1?Q?Andr=E9?="), RCPT_CC));
             ASSERT_TRUE(m.AddRecipient(V("j@example.com", "=?UTF-8?B?SsO8cmdlbg==?="), RCPT_CC));
             ASSERT_TRUE(
                 m.AddRecipient(V("<bracketed@example.com>", "Already Bracketed"), RCPT_CC));
             ASSERT_TRUE(m.SetSubject("Names that need quotes"));
             ASSERT_TRUE(m.SetTextualBody("Hello all.\r\n", nullptr, nullptr, BODY_ENC_7BIT));
         },
         {}});
    cases.push_back(
        {"groups",
         true,
         [](OutgoingMessage& m, const std::string&) {
             ASSERT_TRUE(m.AddAuthor(V("a@example.com")));
             ASSERT_TRUE(m.AddRecipient(V("plain@example.com"), RCPT_TO));
             const MailboxView team[] = {V("alpha@example.com", "Alpha"), V("beta@example.com"),
                                         V("gamma@example.com", "Gamma \"G\"")};
             // The count is given by hand and must match the array above it, here 3.
             ASSERT_TRUE(m.AddRecipientsGroup("Project Team", team, 3, RCPT_TO, true));
             const MailboxView quoted[] = {V("q@example.com")};
             ASSERT_TRUE(m.AddRecipientsGroup("The \"A\" Team", quoted, 1, RCPT_TO, true));
             const MailboxView hidden[] = {V("h1@example.com"), V("h2@example.com")};
             // Not disclosed: both readers must find the group in Cc with no members.
             ASSERT_TRUE(m.AddRecipientsGroup("Undisclosed recipients", hidden, 2, RCPT_CC, false));
             const MailboxView blind[] = {V("b1@example.com")};
             // A disclosed group in Bcc is the sharper test, as its members would be written in
             // any other field.
             ASSERT_TRUE(m.AddRecipientsGroup("Blind", blind, 1, RCPT_BCC, true));
             ASSERT_TRUE(m.AddRecipient(V("bcc@example.com"), RCPT_BCC));
             ASSERT_TRUE(m.AddReplyTo(V("reply@example.com", "Reply Desk")));
             const MailboxView replies[] = {V("r1@example.com"), V("r2@example.com", "R Two")};
             ASSERT_TRUE(m.AddReplyToGroup("Replies", replies, 2, true));
             ASSERT_TRUE(m.SetSubject("=?ISO-8859-1?Q?Caf=E9?= menu"));
         },
         {}});
    cases.push_back({"body_base64",
                     true,
                     [](OutgoingMessage& m, const std::string&) {
                         ASSERT_TRUE(m.AddAuthor(V("a@example.com")));
                         ASSERT_TRUE(m.AddRecipient(V("b@example.com"), RCPT_TO));
                         std::string body;
                         // The literal is split before the "e", because a hexadecimal escape takes
                         // in all hex digits that follow and "\x9Fe" would be read as one number.
                         for (int i = 0; i < 30; ++i)
                             body +=
                                 "Gr\xC3\xBC\xC3\x9F"
                                 "e, line " +
                                 std::to_string(i) + "\r\n";
                         ASSERT_TRUE(
                             m.SetTextualBody(body.c_str(), "plain", "UTF-8", BODY_ENC_AUTO));
                         // Makes sure that the automatic choice fell on base64; with another
                         // encoding the case would pass without testing what its name says.
                         ASSERT_EQ(m.bodyEncoding, BODY_ENC_BASE64);
                     },
                     {}});
    cases.push_back({"body_qp",
                     true,
                     [](OutgoingMessage& m, const std::string&) {
                         ASSERT_TRUE(m.AddAuthor(V("a@example.com")));
                         ASSERT_TRUE(m.AddRecipient(V("b@example.com"), RCPT_TO));
                         // Brings together what quoted-printable has to protect: "=" signs, a line
                         // of 200 characters, spaces before a line end, a leading tab, a byte
                         // above 127, a line "-- " that begins like a boundary, and an end without
                         // CR LF.
                         const std::string body =
                             "a = b, 100% sure\r\n" + std::string(200, 'w') +
                             "\r\ntrailing spaces  \r\n\ttab\r\ncaf\xE9\r\n-- \r\nend";
                         ASSERT_TRUE(m.SetTextualBody(body.c_str(), "plain", "ISO-8859-1",
                                                      BODY_ENC_QUOTEDPRINTABLE));
                     },
                     {}});
    cases.push_back(
        {"attachments",
         true,
         [](OutgoingMessage& m, const std::string& dir) {
             ASSERT_TRUE(m.AddAuthor(V("a@example.com")));
             ASSERT_TRUE(m.AddRecipient(V("b@example.com"), RCPT_TO));
             ASSERT_TRUE(m.SetSubject("Files"));
             ASSERT_TRUE(m.SetTextualBody("See the files.\r\n", nullptr, nullptr, BODY_ENC_AUTO));
             // The space in the file name means that the parameter has to be quoted; ExpectedParts
             // removes the quotes again before comparing.
             const std::string binary = WriteFile(dir, "all bytes.bin", AllBytes(40));
             ASSERT_TRUE(
                 m.AddAttachment(binary.c_str(), ATTACH_ENC_BASE64, nullptr, "Every byte value"));
             // Has 512 bytes of all values, with single CR and LF among them, and then 13 of
             // ordinary lines. Each must survive an encoding that treats line ends specially.
             const std::string qp = WriteFile(dir, "qp.bin", AllBytes(2) + "\r\nlast line\r\n");
             ASSERT_TRUE(
                 m.AddAttachment(qp.c_str(), ATTACH_ENC_QUOTEDPRINTABLE, "qp data.bin", nullptr));
             // A text file ending in CR LF: exactly its bytes come back.
             const std::string text = WriteFile(dir, "notes.txt", "line one\r\nline two\r\n");
             ASSERT_TRUE(
                 m.AddAttachment(text.c_str(), ATTACH_ENC_QUOTEDPRINTABLE, nullptr, nullptr));
             // An empty file must still appear as a part of its own, with no bytes.
             const std::string empty = WriteFile(dir, "empty.dat", "");
             ASSERT_TRUE(m.AddAttachment(empty.c_str(), ATTACH_ENC_BASE64, nullptr, nullptr));
         },
         {}});
    cases.push_back(
        {"encapsulated",
         true,
         [](OutgoingMessage& m, const std::string&) {
             ASSERT_TRUE(m.AddAuthor(V("a@example.com")));
             ASSERT_TRUE(m.AddRecipient(V("b@example.com"), RCPT_TO));
             ASSERT_TRUE(m.SetTextualBody("Forwarded below.\r\n", nullptr, nullptr, BODY_ENC_7BIT));
             ASSERT_TRUE(m.AddEncapsulatedMessage(Parsed(
                 "From: <inner@example.com>\r\nSubject: First inner\r\n\r\nInner body\r\n")));
             // The inner message is a multipart with its own boundary. Its parts must stay inside
             // it and not be counted among those of the outer message.
             ASSERT_TRUE(m.AddEncapsulatedMessage(Parsed(
                 "From: <inner2@example.com>\r\nSubject: Second inner\r\nMIME-Version: 1.0\r\n"
                 "Content-Type: multipart/mixed; boundary=\"inner-b\"\r\n\r\npreamble\r\n"
                 "--inner-b\r\nContent-Type: text/plain\r\n\r\nInner text\r\n--inner-b--\r\n")));
         },
         {}});
    cases.push_back(
        {"encapsulated_only",
         true,
         [](OutgoingMessage& m, const std::string&) {
             ASSERT_TRUE(m.AddAuthor(V("a@example.com")));
             ASSERT_TRUE(m.AddRecipient(V("b@example.com"), RCPT_TO));
             ASSERT_TRUE(m.AddEncapsulatedMessage(
                 Parsed("From: <inner@example.com>\r\nSubject: Only inner\r\n\r\nInner body\r\n")));
         },
         {}});
    cases.push_back({"entities_alternative",
                     true,
                     [](OutgoingMessage& m, const std::string&) {
                         ASSERT_TRUE(m.AddAuthor(V("a@example.com")));
                         ASSERT_TRUE(m.AddRecipient(V("b@example.com"), RCPT_TO));
                         ASSERT_TRUE(m.AddMimeEntity("Plain text\r\n", "plain", nullptr,
                                                     ENTITY_ENC_7BIT, nullptr, nullptr, false));
                         // Only this second entity is marked as alternative, which is enough to
                         // change the type of the whole message.
                         ASSERT_TRUE(m.AddMimeEntity("<p>caf\xC3\xA9 = 1</p>\r\n", "html", "UTF-8",
                                                     ENTITY_ENC_QUOTEDPRINTABLE, nullptr, nullptr,
                                                     true));
                     },
                     {}});
    cases.push_back(
        {"entities_own_fields",
         true,
         [](OutgoingMessage& m, const std::string&) {
             ASSERT_TRUE(m.AddAuthor(V("a@example.com")));
             ASSERT_TRUE(m.AddRecipient(V("b@example.com"), RCPT_TO));
             ASSERT_TRUE(m.AddMimeEntity("Textual\r\n", "plain", "ISO-8859-1", ENTITY_ENC_AUTO,
                                         nullptr, "The text", false));
             // This field and the description after it compete with values the entity already has.
             // The expectation keeps "plain" and "The text", so the added ones must not win.
             ASSERT_TRUE(m.AddMimeEntityHeader(0, "Content-Type", "text/html"));
             ASSERT_TRUE(m.AddMimeEntityHeader(0, "Content-Description", "replaced"));
             ASSERT_TRUE(m.AddMimeEntityHeader(0, "X-Entity", "kept"));
             // The body is base64 text already and is sent as it stands; the field added below
             // tells the reader how to decode it. The decoded bytes are listed for index 1 at the
             // end of the case.
             ASSERT_TRUE(m.AddMimeEntity("iVBORw0KGgo=\r\n", nullptr, nullptr, ENTITY_ENC_OTHER,
                                         nullptr, nullptr, false));
             ASSERT_TRUE(m.AddMimeEntityHeader(1, "Content-Type", "image/png; name=\"dot.png\""));
             ASSERT_TRUE(m.AddMimeEntityHeader(1, "Content-Transfer-Encoding", "base64"));
             const std::string bytes = AllBytes(3);
             // Passed as a C string, so it starts after the zero byte at the front and ends at the
             // next one: the 255 values from 1 to 255.
             ASSERT_TRUE(m.AddMimeEntity(bytes.c_str() + 1, nullptr, nullptr, ENTITY_ENC_BASE64,
                                         "data file.bin", "Raw data", false));
             ASSERT_TRUE(m.AddMimeEntityHeader(2, "Content-Disposition", "inline"));
         },
         {{1, std::string("\x89PNG\r\n\x1a\n", 8)}}});
    cases.push_back({"send_with_fields",
                     false,
                     [](OutgoingMessage& m, const std::string&) {
                         ASSERT_TRUE(m.AddAuthor(V("a@example.com", "Author")));
                         // With two authors a sender is required, and this case is rendered for
                         // sending, where the checks apply.
                         ASSERT_TRUE(m.AddAuthor(V("b@example.com", "Second")));
                         ASSERT_TRUE(m.SetSender(V("s@example.com", "The Sender")));
                         ASSERT_TRUE(m.AddRecipient(V("t@example.com"), RCPT_TO));
                         ASSERT_TRUE(m.AddRecipient(V("hidden@example.com"), RCPT_BCC));
                         ASSERT_TRUE(m.SetSubject("Sent with extra fields"));
                         ASSERT_TRUE(m.AddHeader("X-Priority", "3"));
                         // The value already holds a fold. It has to be written so that a reader
                         // joins it to one value again.
                         ASSERT_TRUE(m.AddHeader("X-Folded", "first part\r\n second part"));
                         ASSERT_TRUE(m.AddHeader("X-Unsent", "1"));
                         ASSERT_TRUE(
                             m.SetTextualBody("Body\r\n", nullptr, nullptr, BODY_ENC_BASE64));
                     },
                     {}});
    cases.push_back({"no_body",
                     true,
                     [](OutgoingMessage& m, const std::string&) {
                         ASSERT_TRUE(m.AddAuthor(V("a@example.com")));
                         // A group whose member is not disclosed is the only recipient here, so To
                         // consists of a name and an empty list.
                         const MailboxView member[] = {V("m@example.com")};
                         ASSERT_TRUE(m.AddRecipientsGroup("Nobody", member, 1, RCPT_TO, false));
                         ASSERT_TRUE(m.SetSubject("Empty"));
                     },
                     {}});
    cases.push_back({"subject_beyond_line_limit",
                     true,
                     [](OutgoingMessage& m, const std::string&) {
                         ASSERT_TRUE(m.AddAuthor(V("a@example.com")));
                         ASSERT_TRUE(m.AddRecipient(V("t@example.com"), RCPT_TO));
                         // Thirty words of 99 characters, each with a space, and "end" make 3003
                         // characters, far past the 998 of one line. The text ends in a word
                         // because AsRead trims the expected subject.
                         std::string subject;
                         for (int i = 0; i < 30; ++i)
                             subject += "word" + std::string(95, 'x') + ' ';
                         subject += "end";
                         ASSERT_TRUE(m.SetSubject(subject.c_str()));
                     },
                     {}});
    return cases;
}

// --- The own parser's reading ----------------------------------------------

void CompareMailboxes(const MailArray<Mailbox>& got, const MailArray<Mailbox>& want,
                      const std::string& where) {
    // Stops before the loop if the sizes differ, as the index runs over both arrays.
    ASSERT_EQ(got.size(), want.size()) << where;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].address.str(), AddressAsRead(want[i].address.view())) << where << " " << i;
        // The expected name is in the unconverted form, since this parser does not change the
        // character set.
        EXPECT_EQ(got[i].displayName.str(), AsRead(want[i].displayName.view(), false))
            << where << " " << i;
    }
}

// Mailboxes and groups are compared as two separate lists, so their order relative to each other
// is not checked here.
void CompareList(const MailboxList& got, const MailArray<Mailbox>& mailboxes,
                 const MailArray<AddressGroup>& groups, const std::string& where) {
    CompareMailboxes(got.mailboxes, mailboxes, where);
    ASSERT_EQ(got.groups.size(), groups.size()) << where;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        EXPECT_EQ(got.groups[i].name.str(), AsRead(groups[i].name.view(), false)) << where;
        // For a group that is not disclosed an empty array is expected in place of the members it
        // was composed with.
        CompareMailboxes(got.groups[i].members,
                         groups[i].disclose ? groups[i].members : MailArray<Mailbox>(),
                         where + " group " + std::to_string(i));
    }
}

void ReadWithOwnParser(std::string_view text, const OutgoingMessage& m, const Case& c) {
    static const MailArray<AddressGroup> none;
    ParsedMessage parsed;
    parsed.text.Assign(text);
    ASSERT_EQ(ParseMessage(parsed, true), 1) << c.name;
    CompareList(parsed.from, m.authors, none, c.name + " From");
    MailArray<Mailbox> sender;
    if (m.sender.address.IsPresent()) sender.push_back(m.sender);
    CompareList(parsed.sender, sender, none, c.name + " Sender");
    CompareList(parsed.to, m.to, m.toGroups, c.name + " To");
    CompareList(parsed.cc, m.cc, m.ccGroups, c.name + " Cc");
    CompareList(parsed.replyTo, m.replyTo, m.replyToGroups, c.name + " Reply-To");
    // Tests that there was no Bcc field at all, not just that no recipient was found in one.
    EXPECT_TRUE(parsed.bcc.fieldText.IsNone()) << c.name;
    std::string subject;
    ASSERT_TRUE(SubjectText(parsed, subject)) << c.name;
    // A message composed without a subject must read as an empty one.
    EXPECT_EQ(subject, m.subject.IsPresent() ? AsRead(m.subject.view(), false) : "") << c.name;
    for (const HeaderField& field : m.headers) {
        // Checks only that the field can be found by its name; its value goes into the JSON for
        // the Python script.
        const SharedText* body = GetFieldBody(parsed, field.name.c_str(), 0);
        ASSERT_NE(body, nullptr) << c.name << " " << field.name.str();
    }

    std::string multipart;
    const std::vector<PartWant> parts = ExpectedParts(m, c, multipart);
    ASSERT_EQ(parsed.entities.size(), parts.size()) << c.name;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string where = c.name + " part " + std::to_string(i);
        if (parts[i].kind == "message") {
            ParsedMessage inner;
            // `encapsulated` lists the entity numbers of inner messages, and EncapsulatedMessageAt
            // wants the position in that list. If it holds 1 and 2, part 2 has position 1. A part
            // missing from the list gives the list size, and the next check then has to catch it.
            const int index =
                static_cast<int>(std::find(parsed.encapsulated.begin(), parsed.encapsulated.end(),
                                           static_cast<std::int32_t>(i)) -
                                 parsed.encapsulated.begin());
            ASSERT_EQ(EncapsulatedMessageAt(parsed, index, inner), 1) << where;
            std::string innerSubject;
            SubjectText(inner, innerSubject);
            EXPECT_EQ(innerSubject, parts[i].innerSubject) << where;
            continue;
        }
        // Declared beside the view and kept until the comparison is over, because the decoded
        // bytes may lie in it.
        DecodedData holder;
        std::string_view decoded;
        ASSERT_EQ(DecodeBody(parsed.entities[i], holder, decoded), 1) << where;
        // Compared as hexadecimal so that a failure prints readable text for binary content.
        EXPECT_EQ(Hex(decoded), Hex(parts[i].bytes)) << where;
    }
}

// --- The test ---------------------------------------------------------------

class IndependentReaders : public testing::FixedClockTest {
  protected:
    void SetUp() override {
        FixedClockTest::SetUp();
        // The process number keeps runs at the same time apart. What an earlier process with the
        // same number left behind is removed before the directory is made.
        dir_ = platform::TemporaryDirectory() + "/writer_readers_" +
               std::to_string(platform::ProcessId());
        // The path stands in single quotes for the shell, so the temporary directory must not have
        // one in its name. Attachments go to "files", apart from the .eml and .json files that the
        // script receives.
        ASSERT_EQ(std::system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "/files'").c_str()),
                  0);
    }
    void TearDown() override {
        // EML_KEEP_READER_FILES keeps the rendered messages for a look.
        if (std::getenv("EML_KEEP_READER_FILES") == nullptr) {
            std::system(("rm -rf '" + dir_ + "'").c_str());
        }
        FixedClockTest::TearDown();
    }
    std::string dir_;
};

// Each case is composed, rendered, written out with its expectation and read by the own parser in
// one pass; Python then reads the whole directory in a single run after the loop.
TEST_F(IndependentReaders, PythonEmailAndOwnParserReadWhatWasComposed) {
    const std::vector<Case> cases = Cases();
    for (const Case& c : cases) {
        OutgoingMessage message;
        c.compose(message, dir_ + "/files");
        // An ASSERT inside the compose function ends only that function. Without this check a
        // half-composed message would be rendered and compared. It also stops at a fatal failure
        // of the own parser in an earlier case.
        ASSERT_FALSE(HasFatalFailure()) << c.name;
        ASSERT_EQ(RenderMessage(message, c.forFile), 1) << c.name << " status " << message.status;
        const std::string text(GetMessageText(message));
        WriteFile(dir_, c.name + ".eml", text);
        // Written after rendering but taken from the fields of the message, so it states what was
        // composed and not what the writer made of it.
        WriteFile(dir_, c.name + ".json", ExpectationJson(message, c));
        ReadWithOwnParser(text, message, c);
    }
    const std::string script = std::string(EML_SOURCE_DIR) + "/tests/writer/read_with_python.py";
    // Error output is joined to the normal output, so that a Python traceback appears in the
    // failure text.
    const std::string command = "/usr/bin/python3 '" + script + "' '" + dir_ + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    // Called after the output has been read to its end; only then has the script been able to
    // write everything, and its exit status is collected here.
    const int status = pclose(pipe);
    EXPECT_EQ(status, 0) << output;
    // A zero status alone would also fit a script that found no files, so the number of messages
    // has to match: for these 12 cases "checked 12 messages, 0 problems".
    EXPECT_NE(output.find("checked " + std::to_string(cases.size()) + " messages, 0 problems"),
              std::string::npos)
        << output;
}

}  // namespace
}  // namespace eml
