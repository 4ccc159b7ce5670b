// Helpers for the outgoing message tests: a text dump of a whole message
// (to compare before and after a refused call), a scratch directory of
// attachment files, and a small parsed message to encapsulate.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "compose/outgoing_message.h"
#include "platform/files.h"

namespace eml::test {

inline std::string Dump(const MailString& text) {
    return text.IsNone() ? std::string("<none>") : "'" + text.str() + "'";
}

// The parsed message's own texts and fields (encapsulated messages).
inline std::string Dump(const SharedText& text) {
    return text.IsNone() ? std::string("<none>") : "'" + text.str() + "'";
}

inline std::string Dump(const ParsedField& field) {
    return Dump(field.name) + ":" + Dump(field.body);
}

inline std::string Dump(const Mailbox& mailbox) {
    return Dump(mailbox.address) + "/" + Dump(mailbox.displayName);
}

std::string Dump(const AddressGroup& group);
std::string Dump(const HeaderField& field);
std::string Dump(const FileAttachment& a);
std::string Dump(const ParsedMessage& m);
std::string Dump(const OutgoingEntity& e);

template <class T>
std::string DumpList(const MailArray<T>& list) {
    std::string out = "[";
    for (const T& item : list) out += Dump(item) + ";";
    return out + "]";
}

inline std::string Dump(const AddressGroup& group) {
    return Dump(group.name) + (group.disclose ? "+" : "-") + DumpList(group.members);
}

inline std::string Dump(const HeaderField& field) {
    return Dump(field.name) + ":" + Dump(field.body);
}

inline std::string Dump(const FileAttachment& a) {
    return Dump(a.path) + "|" + Dump(a.fileName) + "|" + std::to_string(a.data.size()) + "/" +
           std::to_string(a.length) + "|" + std::to_string(a.encoding) + "|" + Dump(a.displayName) +
           "|" + Dump(a.description);
}

inline std::string Dump(const ParsedMessage& m) {
    return Dump(m.body) + "|" + DumpList(m.fields) + "|" + std::to_string(m.entities.size());
}

inline std::string Dump(const OutgoingEntity& e) {
    return Dump(e.body) + "|" + Dump(e.textSubtype) + "|" + Dump(e.charset) + "|" +
           std::to_string(e.encoding) + "|" + Dump(e.displayName) + "|" + Dump(e.description) +
           "|" + DumpList(e.fields) + (e.alternative ? "|alt" : "");
}

// Everything but the status, one labelled line per member.
inline std::string Dump(const OutgoingMessage& m) {
    std::string out;
    out += "authors " + DumpList(m.authors) + "\n";
    out += "sender " + Dump(m.sender) + "\n";
    out += "replyTo " + DumpList(m.replyTo) + DumpList(m.replyToGroups) + "\n";
    out += "to " + DumpList(m.to) + DumpList(m.toGroups) + "\n";
    out += "cc " + DumpList(m.cc) + DumpList(m.ccGroups) + "\n";
    out += "bcc " + DumpList(m.bcc) + DumpList(m.bccGroups) + "\n";
    out += "subject " + Dump(m.subject) + "\n";
    out += "headers " + DumpList(m.headers) + "\n";
    out += "body " + Dump(m.body) + "|" + Dump(m.bodySubtype) + "|" + Dump(m.bodyCharset) + "|" +
           std::to_string(m.bodyEncoding) + "\n";
    out += "attachments " + DumpList(m.attachments) + "\n";
    out += "encapsulated " + DumpList(m.encapsulated) + "\n";
    out += "entities " + DumpList(m.entities) + "\n";
    out += "messageText " + Dump(m.messageText) + "\n";
    return out;
}

// A fresh directory under the temporary directory, removed with its files.
class ScratchDir {
  public:
    ScratchDir() {
        std::string pattern = platform::TemporaryDirectory() + "/eml-outgoing-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchDir() {
        for (const std::string& file : files_) ::unlink(file.c_str());
        if (!path_.empty()) ::rmdir(path_.c_str());
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }

    // Writes a file of that name and returns its full path.
    std::string Write(std::string_view name, std::string_view bytes) {
        std::string full = path_ + "/" + std::string(name);
        platform::WriteWholeFile(full.c_str(), bytes, true);
        files_.push_back(full);
        return full;
    }

  private:
    std::string path_;
    MailArray<std::string> files_;
};

// A parsed message built by hand: a header field, a body and one entity.
inline ParsedMessage SampleParsedMessage(std::string_view body) {
    ParsedMessage message;
    message.fields.push_back({MailString("Subject"), MailString("An encapsulated message")});
    message.body.Assign(body);
    MimeEntityNode entity;
    entity.body.Assign("the only entity of the sample message");
    message.entities.push_back(entity);
    return message;
}

}  // namespace eml::test
