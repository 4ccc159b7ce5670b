// Prints a canonical description of a message file as this system parses it:
// the tree of entities (type, disposition, "filename"), each leaf's decoded
// bytes, the From and To mailboxes and the decoded subject, one fact a line.
// describe_with_python.py prints the same description from Python's email
// package; crosscheck.py compares the two.
//
// Line format: "<path> <key> <values>". The message is "m"; child i of node P
// is "P.i"; the message held in a message node P is "P.msg". A value is
// "[bytes]" with every byte outside "!".."~", and "\", "[", "]", written as
// \xHH, or "-" when absent. Types and dispositions are lower-cased (they are
// compared ignoring case); a node without a usable type is given the type it
// is handled as: "message/rfc822" inside a digest, "text/plain" elsewhere.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "parser/address_lists.h"
#include "parser/header_fields.h"
#include "parser/header_parameters.h"
#include "parser/message_files.h"
#include "parser/mime_tree.h"
#include "parser/textual_body.h"

namespace {

using eml::ContentKind;
using eml::MimeEntityNode;
using eml::ParsedMessage;

constexpr int kMaxDepth = 64;  // the test messages are shallow; bounds the recursion

std::string Escaped(std::string_view bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string out = "[";
    for (unsigned char c : bytes) {
        if (c > 0x20 && c < 0x7f && c != '\\' && c != '[' && c != ']') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out + "]";
}

std::string Value(const eml::MailString* text) {
    return text == nullptr || text->IsNone() ? "-" : Escaped(text->view());
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = eml::AsciiLower(c);
    return out;
}

void Line(const std::string& path, std::string_view key, const std::string& values) {
    std::printf("%s %.*s %s\n", path.c_str(), static_cast<int>(key.size()), key.data(),
                values.c_str());
}

bool IsUntyped(ContentKind kind) {
    return kind == ContentKind::kNoField || kind == ContentKind::kNoType;
}

// Type, disposition and file name of a node.
void DescribeHead(const MimeEntityNode& node, bool inDigest, const std::string& path) {
    ContentKind kind = eml::GetContentKind(node);
    std::string type;
    if (IsUntyped(kind)) {
        type = inDigest ? "message/rfc822" : "text/plain";
    } else {
        eml::HeaderValue value;
        eml::ParseContentType(value, eml::GetFieldBody(node.fields, "Content-Type", 0));
        type = Lower(value.type.view()) + "/" + Lower(value.subtype.view());
    }
    Line(path, "type", Escaped(type));
    const eml::SharedText* field = eml::GetFieldBody(node.fields, "Content-Disposition", 0);
    if (field == nullptr) {
        Line(path, "disposition", "-");
        Line(path, "filename", "-");
        return;
    }
    eml::HeaderValue value;
    eml::ParseDisposition(value, field);
    Line(path, "disposition", Escaped(Lower(value.type.view())));
    Line(path, "filename", Value(eml::GetParameter(value, "filename")));
}

void DescribeLeaf(MimeEntityNode& node, const std::string& path) {
    // An unrecognised encoding gives the raw body.
    eml::DecodedData holder;
    std::string_view bytes;
    if (node.body.IsPresent() && eml::DecodeBody(node, holder, bytes) == 0) {
        Line(path, "error", "[decoded-body]");
    }
    Line(path, "bytes", std::to_string(bytes.size()) + " " + Escaped(bytes));
}

void DescribeMessage(ParsedMessage& message, const std::string& path, int depth);

void DescribeInner(const eml::SharedText& text, const std::string& path, int depth) {
    ParsedMessage inner;
    if (eml::ParseMessageText(inner, text) != 1) Line(path, "error", "[parse]");
    DescribeMessage(inner, path, depth + 1);
}

// An entity below the top level, handled by the rules of the top level:
// message types (and untyped parts of a digest) hold a message, multiparts
// with a 7bit, 8bit or binary encoding are split, everything else is a leaf.
void DescribeEntity(MimeEntityNode& node, ContentKind parent, const std::string& path, int depth) {
    bool inDigest = parent == ContentKind::kDigest;
    DescribeHead(node, inDigest, path);
    if (depth > kMaxDepth) {
        Line(path, "error", "[too-deep]");
        return;
    }
    ContentKind kind = eml::GetContentKind(node);
    if (eml::HasRecognisedEncoding(node)) {
        if (kind == ContentKind::kMessage || (inDigest && IsUntyped(kind))) {
            DescribeInner(node.body, path + ".msg", depth);
            return;
        }
        eml::EntityWithParts split;
        split.node = node;
        if (eml::SplitMultipart(split, false) == 1) {
            // The object model's child queries must list the same parts.
            std::int32_t count = eml::ChildCount(node);
            if (count != static_cast<std::int32_t>(split.children.size())) {
                Line(path, "error", "[child-count]");
            }
            Line(path, "parts", std::to_string(count));
            for (std::int32_t i = 0; i < count; ++i) {
                MimeEntityNode child;
                if (eml::ChildAt(node, i, child) != 1) {
                    Line(path, "error", "[child-at]");
                    continue;
                }
                DescribeEntity(child, kind, path + "." + std::to_string(i), depth + 1);
            }
            return;
        }
    }
    DescribeLeaf(node, path);
}

bool InList(const eml::MailArray<std::int32_t>& list, std::int32_t index, std::int32_t& position) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i] == index) {
            position = static_cast<std::int32_t>(i);
            return true;
        }
    }
    return false;
}

void DescribeMailboxes(ParsedMessage& message, eml::AddressListKind kind, std::string_view key,
                       const std::string& path) {
    eml::MailArray<eml::Mailbox> mailboxes;
    if (eml::CopyMailboxes(message, static_cast<std::int32_t>(kind), true, mailboxes) != 1) {
        Line(path, "error", "[mailboxes]");
    }
    for (const eml::Mailbox& mailbox : mailboxes) {
        Line(path, key, Value(&mailbox.displayName) + " " + Value(&mailbox.address));
    }
}

// A top-level entity, reached through the message's own queries.
void DescribeTopEntity(ParsedMessage& message, std::int32_t index, ContentKind parent,
                       const std::string& path, int depth) {
    const MimeEntityNode* entity = eml::EntityAt(message, index);
    if (entity == nullptr) {
        Line(path, "error", "[entity-at]");
        return;
    }
    std::int32_t position = 0;
    if (!InList(message.encapsulated, index, position)) {
        MimeEntityNode node = *entity;  // the child queries take a node they may mark
        DescribeEntity(node, parent, path, depth);
        return;
    }
    DescribeHead(*entity, parent == ContentKind::kDigest, path);
    ParsedMessage inner;
    if (eml::EncapsulatedMessageAt(message, position, inner) != 1) {
        Line(path, "error", "[encapsulated]");
        return;
    }
    DescribeMessage(inner, path + ".msg", depth + 1);
}

void DescribeMessage(ParsedMessage& message, const std::string& path, int depth) {
    const eml::SharedText* subject = eml::GetFieldBody(message.fields, "Subject", 0);
    std::string decoded;
    if (subject != nullptr && !eml::SubjectText(message, decoded)) Line(path, "error", "[subject]");
    Line(path, "subject", subject == nullptr ? "-" : Escaped(decoded));
    DescribeMailboxes(message, eml::AddressListKind::kFrom, "from", path);
    DescribeMailboxes(message, eml::AddressListKind::kTo, "to", path);
    if (depth > kMaxDepth) {
        Line(path, "error", "[too-deep]");
        return;
    }
    auto count = static_cast<std::int32_t>(message.entities.size());
    if (message.entitiesFromSplit) {
        DescribeHead(message, false, path);
        Line(path, "parts", std::to_string(count));
        ContentKind kind = eml::GetContentKind(message);
        for (std::int32_t i = 0; i < count; ++i) {
            DescribeTopEntity(message, i, kind, path + "." + std::to_string(i), depth + 1);
        }
    } else if (count == 1) {
        // Entity 0 is the message itself.
        DescribeTopEntity(message, 0, ContentKind::kNoField, path, depth);
    } else if (count == 0) {
        DescribeHead(message, false, path);
        ContentKind kind = eml::GetContentKind(message);
        bool multipart = kind == ContentKind::kMultipart || kind == ContentKind::kAlternative ||
                         kind == ContentKind::kDigest;
        if (multipart && message.body.IsPresent()) {
            Line(path, "parts", "0");  // a multipart body without any part
        } else {
            Line(path, "bytes", "0 []");  // no body
        }
    } else {
        Line(path, "error", "[entities]");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s message-file\n", argv[0]);
        return 2;
    }
    ParsedMessage message;
    if (eml::LoadMessage(message, argv[1]) != 1) {
        std::fprintf(stderr, "%s: cannot load (status %d)\n", argv[1],
                     static_cast<int>(message.status));
        return 1;
    }
    DescribeMessage(message, "m", 0);
    return 0;
}
