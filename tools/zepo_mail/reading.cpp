// show and dump: a message file loaded by ZEPOMessage, read through its
// object tree.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "automation_host.h"
#include "commands.h"
#include "sha256.h"
#include "terminal.h"

namespace zepo_mail {

namespace {

namespace rt = eml::runtime;
namespace fs = std::filesystem;

constexpr const char* kMessageProgId = "ZEPOeMail.ZEPOMessage";

const char* const kShowHelp =
    "Usage: zepo-mail show [--save-attachments DIR] FILE.eml\n"
    "Prints a message as a person reads it: From, To, Cc, Date, Subject, the text\n"
    "body, the attachments with their sizes, and encapsulated messages indented\n"
    "below it.\n"
    "\n"
    "  --save-attachments DIR  also save every attachment into DIR (by its file\n"
    "                          name without folders; an existing file is kept and\n"
    "                          the attachment gets a numbered name)\n";

const char* const kDumpHelp =
    "Usage: zepo-mail dump FILE.eml\n"
    "Prints the message's whole object tree as JSON: every collection and\n"
    "property, each body as its size and SHA-256.\n";

// Reads a property that may be unavailable: a Failure becomes an empty string, so one unreadable
// field does not end the whole printout. Other exceptions pass through.
std::string TryText(Object& object, std::u16string_view name) {
    try {
        return object.GetText(name);
    } catch (const Failure&) {
        return {};
    }
}

// Message text's CR LF line ends as the terminal's LF.
std::string ForTerminal(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Drops a CR only when an LF follows; a CR on its own is kept. "a\r\nb\rc" becomes
        // "a\nb\rc".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

// One temporary file for the decoded bodies, removed at the end (and by Ctrl-C).
class BodyFile {
  public:
    // Creates the file at once and keeps only its path, because the component writes to it by
    // name. At most one BodyFile should be alive at a time, as SetPendingFile remembers a single
    // path.
    BodyFile() {
        const char* tmp = std::getenv("TMPDIR");
        path_ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zepo-mail-XXXXXX";
        // mkstemp replaces the XXXXXX in place, so after this call path_ holds the real name.
        const int fd = ::mkstemp(path_.data());
        if (fd < 0) Fail(kExitFailed, "zepo-mail: cannot make a temporary file");
        ::close(fd);
        SetPendingFile(path_);
    }
    // Forgets the pending path only after the unlink, so a Ctrl-C in between still removes the
    // file.
    ~BodyFile() {
        ::unlink(path_.c_str());
        SetPendingFile("");
    }
    // A copy would delete the same file a second time, possibly while the other object still uses
    // it.
    BodyFile(const BodyFile&) = delete;
    BodyFile& operator=(const BodyFile&) = delete;

    // The decoded body of an entity.
    std::string Of(Object& entity) {
        // Each call writes over the same file, so the result is returned as a string of its own
        // and stays valid after the next call.
        entity.Call(u"SaveToFile", {Text(path_), true});
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream bytes;
        // An empty body sets the failbit on bytes, since nothing was inserted, but str() still
        // returns the empty string.
        bytes << in.rdbuf();
        return bytes.str();
    }

  private:
    std::string path_;
};

std::string Digest(std::string_view bytes) {
    return Sha256Hex({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// Shared by show and dump. The file is opened and closed here only to learn whether it can be
// read, which gives an error with the system's reason before the component is involved.
Object LoadMessage(const Options& options) {
    if (options.Operands().size() != 1) options.Usage("give one message file");
    const std::string path = options.Operands()[0];
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Fail(kExitFailed, "zepo-mail " + options.Command() + ": cannot read " + path + ": " +
                              std::strerror(errno));
    }
    ::close(fd);
    Object message = Object::Create(kMessageProgId);
    message.Call(u"LoadMessage", {Text(path)});
    return message;
}

// ---- show ----

std::string MailboxList(Object& message, std::u16string_view field) {
    Object list = message.GetObject(field);
    std::string text;
    const std::int32_t n = list.Count();
    for (std::int32_t i = 0; i < n; ++i) {
        Object m = list.Item(i);
        const std::string name = TryText(m, u"DisplayName");
        const std::string address = TryText(m, u"EmailAddress");
        if (!text.empty()) text += ", ";
        text += name.empty() ? address : name + " <" + address + ">";
    }
    return text;
}

// Tries the file name, then the content type's "name" parameter, then a numbered name: index 0
// gives "attachment-1".
std::string EntityName(Object& entity, std::int32_t index) {
    std::string name = TryText(entity, u"Filename");
    if (name.empty()) {
        // The method leaves its result in ContentParameterValue, so the call has to come before
        // that property is read.
        entity.Call(u"GetContentParameter", {u"name"});
        name = TryText(entity, u"ContentParameterValue");
    }
    return name.empty() ? "attachment-" + std::to_string(index + 1) : name;
}

// A file name from a message, made safe for a folder of ours: no folders,
// no hidden or special names, and never an existing file.
std::string SafeTarget(const std::string& folder, const std::string& name) {
    // Cuts at the last slash or backslash, since a name may come from a system that uses either.
    // With the steps below, "dir\.cfg" becomes ".cfg" and then "cfg", and ".." ends up empty and
    // becomes "attachment".
    std::string base = name.substr(
        name.find_last_of("/\\") == std::string::npos ? 0 : name.find_last_of("/\\") + 1);
    for (char& c : base) {
        if (static_cast<unsigned char>(c) < 0x20) c = '_';
    }
    while (!base.empty() && base.front() == '.') base.erase(0, 1);
    if (base.empty()) base = "attachment";
    std::error_code error;
    std::string target = folder + "/" + base;
    // If "a.txt" exists, "1-a.txt" is tried, then "2-a.txt" and so on. The number goes in front,
    // which leaves the extension alone.
    for (int n = 1; fs::exists(target, error) && n < 10000; ++n) {
        target = folder + "/" + std::to_string(n) + "-" + base;
    }
    return target;
}

// Prints a message and, by recursion, the messages inside it. All levels share one Shower and so
// one temporary file, which is reused for each attachment.
class Shower {
  public:
    explicit Shower(std::string saveDir) : saveDir_(std::move(saveDir)) {}

    void Show(Object& message, const std::string& indent) {
        // The date with its seconds and zone, as the message gives them.
        message.Put(u"DATEOPTIONS", std::int32_t{8 | 16});
        Line(indent, "From: ", MailboxList(message, u"Authors"));
        Line(indent, "To: ", MailboxList(message, u"To"));
        Line(indent, "Cc: ", MailboxList(message, u"CC"));
        Line(indent, "Date: ", TryText(message, u"Date"));
        Line(indent, "Subject: ", TryText(message, u"Subject"));
        // An unreadable text body comes back empty and is treated like a missing one, without even
        // the blank line that would precede it.
        const std::string body = ForTerminal(TryText(message, u"TextualBody"));
        if (!body.empty()) {
            std::printf("\n");
            // getline gives no extra line for a line end that closes the text. Empty lines within
            // the body are still printed, because Line leaves out only headers without a value.
            std::istringstream lines(body);
            for (std::string line; std::getline(lines, line);) Line(indent, "", line);
        }
        Object attachments = message.GetObject(u"Attachments");
        const std::int32_t n = attachments.Count();
        if (n > 0) {
            std::printf("\n");
            Line(indent, "Attachments:", "");
        }
        for (std::int32_t i = 0; i < n; ++i) {
            Object entity = attachments.Item(i);
            const std::string name = EntityName(entity, i);
            // The size shown is that of the decoded content, so the attachment is decoded into the
            // temporary file even when nothing is to be saved.
            const std::string bytes = body_.Of(entity);
            Line(indent, "  ",
                 name + " (" + TryText(entity, u"ContentType") + "/" +
                     TryText(entity, u"ContentSubtype") + ", " + std::to_string(bytes.size()) +
                     " bytes)");
            if (!saveDir_.empty()) Save(entity, name);
        }
        Object inner = message.GetObject(u"EncapsulatedMessages");
        const std::int32_t m = inner.Count();
        for (std::int32_t i = 0; i < m; ++i) {
            Object encapsulated = inner.Item(i);
            std::printf("\n");
            Line(indent, "Encapsulated message " + std::to_string(i + 1) + ":", "");
            // Each level adds four spaces. The inner message goes through the same steps, so its
            // attachments are saved as well, into the same folder.
            Show(encapsulated, indent + "    ");
        }
    }

  private:
    // One line of the indented text; a header line only when it has a value.
    static void Line(const std::string& indent, const std::string& head, const std::string& value) {
        // A head counts as a header by its closing ": ". An empty "Cc: " is therefore skipped,
        // while "Attachments:", which has no space after the colon, is printed without a value.
        const bool header = head.ends_with(": ");
        if (header && value.empty()) return;
        const std::string line = head + value;
        // An empty line gets no indent, which avoids trailing spaces.
        std::printf("%s%s\n", line.empty() ? "" : indent.c_str(), line.c_str());
    }

    // Reports on standard error, so standard output carries only the message text.
    void Save(Object& entity, const std::string& name) {
        const std::string target = SafeTarget(saveDir_, name);
        entity.Call(u"SaveToFile", {Text(target), false});
        std::fprintf(stderr, "saved %s\n", target.c_str());
    }

    std::string saveDir_;
    BodyFile body_;
};

// ---- dump ----

class Json {
  public:
    void Open(char c) {
        Separate();
        out_ += c;
        first_ = true;
    }
    void Close(char c) {
        out_ += c;
        // The closed container is itself an element of the one around it, so whatever follows
        // needs a comma. That is why one flag is enough for any depth.
        first_ = false;
    }
    void Key(std::string_view key) {
        Separate();
        String(key);
        out_ += ':';
        first_ = true;  // the value follows without a comma
    }
    void Value(std::string_view text) {
        Separate();
        String(text);
    }
    void Number(std::int64_t n) {
        Separate();
        out_ += std::to_string(n);
    }
    const std::string& Text() const { return out_; }

  private:
    void Separate() {
        // For Open('['), Value a, Value b the flag runs true, false, false, which puts a comma
        // only before b.
        if (!first_) out_ += ',';
        first_ = false;
    }
    void String(std::string_view text) {
        out_ += '"';
        // Reading as unsigned char keeps bytes from 0x80 up out of the control character branch;
        // they are copied unchanged.
        for (unsigned char c : text) {
            if (c == '"' || c == '\\') {
                out_ += '\\';
                out_ += static_cast<char>(c);
            } else if (c < 0x20) {
                // An escape takes six characters and a terminator, so eight bytes are enough.
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out_ += escaped;
            } else {
                out_ += static_cast<char>(c);
            }
        }
        out_ += '"';
    }
    std::string out_;
    bool first_ = true;
};

// Walks the object tree and writes it into json_. Message and Entity call themselves through their
// nested collections, and the temporary file of body_ serves every entity in turn.
class Dumper {
  public:
    void Message(Object& message) {
        json_.Open('{');
        Texts(message, {u"SenderName", u"SenderAddress"});
        for (const char16_t* field : {u"Authors", u"ReplyTo", u"To", u"CC", u"BCC"}) {
            Mailboxes(message, field);
        }
        Texts(message, {u"Date", u"Subject", u"ContentType", u"ContentSubtype", u"Encoding"});
        Headers(message);
        Texts(message, {u"TextualBody", u"TextualBodyFormat", u"TextualBodyCharSet"});
        Entities(message, u"Attachments");
        Entities(message, u"MimeEntities");
        Object inner = message.GetObject(u"EncapsulatedMessages");
        json_.Key("EncapsulatedMessages");
        json_.Open('[');
        for (std::int32_t i = 0, n = inner.Count(); i < n; ++i) {
            Object m = inner.Item(i);
            // Writes the nested message as one element of the open array, with the same keys as
            // the outer one.
            Message(m);
        }
        json_.Close(']');
        json_.Close('}');
    }
    const std::string& Text() const { return json_.Text(); }

  private:
    // The property name doubles as the JSON key. An unreadable property gives an empty string
    // instead of a missing key, so objects of one kind keep the same set of keys.
    void Texts(Object& object, std::initializer_list<const char16_t*> names) {
        for (const char16_t* name : names) {
            json_.Key(Narrow(name));
            json_.Value(TryText(object, name));
        }
    }
    // A collection as an array of objects holding the named texts of each item.
    void Records(Object& owner, const char16_t* collection,
                 std::initializer_list<const char16_t*> names) {
        Object list = owner.GetObject(collection);
        json_.Key(Narrow(collection));
        json_.Open('[');
        for (std::int32_t i = 0, n = list.Count(); i < n; ++i) {
            Object item = list.Item(i);
            json_.Open('{');
            Texts(item, names);
            json_.Close('}');
        }
        json_.Close(']');
    }
    void Mailboxes(Object& message, const char16_t* field) {
        Records(message, field, {u"DisplayName", u"EmailAddress"});
    }
    void Headers(Object& object) { Records(object, u"HeaderFields", {u"FieldName", u"FieldBody"}); }
    // Entities and Entity call each other, so a multipart inside a multipart appears as a nested
    // MimeEntities array. An entity without children gives an empty array, which ends the
    // recursion.
    void Entities(Object& owner, const char16_t* collection) {
        Object list = owner.GetObject(collection);
        json_.Key(Narrow(collection));
        json_.Open('[');
        for (std::int32_t i = 0, n = list.Count(); i < n; ++i) {
            Object e = list.Item(i);
            Entity(e);
        }
        json_.Close(']');
    }
    void Entity(Object& entity) {
        json_.Open('{');
        Texts(entity, {u"ContentType", u"ContentSubtype", u"Description", u"Encoding",
                       u"DispositionType", u"ContentID", u"CharSet", u"Filename"});
        Headers(entity);
        Body("RawBody", TryText(entity, u"RawBody"));
        // The decoded bytes are obtained through the temporary file, unlike RawBody, which is read
        // as a text property. Both are reduced to a size and a digest, so the content itself is
        // not in the output.
        Body("DecodedBody", body_.Of(entity));
        Entities(entity, u"MimeEntities");
        json_.Close('}');
    }
    void Body(const char* key, const std::string& bytes) {
        json_.Key(key);
        json_.Open('{');
        json_.Key("Size");
        json_.Number(static_cast<std::int64_t>(bytes.size()));
        json_.Key("SHA256");
        json_.Value(Digest(bytes));
        json_.Close('}');
    }

    Json json_;
    BodyFile body_;
};

}  // namespace

int RunShow(std::span<char* const> args) {
    const OptionSpec specs[] = {{"help", false}, {"save-attachments", true}};
    Options options("show", args, specs);
    if (options.Has("help")) {
        PrintHelp(kShowHelp);
        return kExitOk;
    }
    const std::string saveDir = options.Value("save-attachments");
    // Tests Has as well as the value, because an empty saveDir otherwise means "do not save".
    // "--save-attachments=" is refused here instead of being silently ignored.
    if (options.Has("save-attachments") && !fs::is_directory(saveDir)) {
        Fail(kExitFailed, "zepo-mail show: " + saveDir + " is not a folder");
    }
    if (options.Operands().size() != 1) options.Usage("give one message file");
    Object message = LoadMessage(options);
    // The temporary Shower is destroyed at the end of this statement, which removes its temporary
    // file.
    Shower(saveDir).Show(message, "");
    return kExitOk;
}

int RunDump(std::span<char* const> args) {
    const OptionSpec specs[] = {{"help", false}};
    Options options("dump", args, specs);
    if (options.Has("help")) {
        PrintHelp(kDumpHelp);
        return kExitOk;
    }
    Object message = LoadMessage(options);
    Dumper dumper;
    // The whole tree is collected in memory before anything is printed, so a failure on the way
    // leaves no partial JSON on standard output.
    dumper.Message(message);
    std::printf("%s\n", dumper.Text().c_str());
    return kExitOk;
}

}  // namespace zepo_mail
