// send, save and encode-header: a message composed in ZEPOSmtp from the
// command line, sent through an SMTP server or saved into a file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "automation_host.h"
#include "commands.h"
#include "terminal.h"

namespace zepo_mail {

namespace {

namespace rt = eml::runtime;

// Composes a mail message on one automation object from command-line options, then sends it, saves
// it, or merely encodes a header text. RunSend and RunSave join their option tables, create the
// object and let Composer fill in authors, recipients, headers, bodies and attachments. RunSend
// then sets server, security and login properties before Connect, Login, SendMessage and
// Disconnect, while an event handler draws progress and passes on an interrupt. RunSave hands
// SaveMessage to SaveMessageFile as a callback. RunEncodeHeader needs just the object's encoder,
// and RunRegister creates no object.
constexpr const char* kSmtpProgId = "ZEPOeMail.ZEPOSmtp";

// Follows the command's own text in the help of both send and save. An option added here also
// needs its entry in kComposeSpecs.
const char* const kComposeHelp =
    "Message:\n"
    "  --from ADDRESS        an author (repeatable; at least one)\n"
    "  --sender ADDRESS      the Sender field, when someone sends for the authors\n"
    "  --reply-to ADDRESS    a Reply-To mailbox (repeatable)\n"
    "  --to ADDRESS, --cc ADDRESS, --bcc ADDRESS\n"
    "                        recipients (repeatable)\n"
    "  --group 'NAME: ADDRESS, ADDRESS...'\n"
    "                        a named group of To recipients (repeatable)\n"
    "  --subject TEXT        the subject (encoded in the locale's charset when not ASCII)\n"
    "  --body TEXT, --body-file FILE\n"
    "                        the text body ('-' reads standard input)\n"
    "  --html TEXT, --html-file FILE\n"
    "                        an HTML body (with a text body: the two as alternatives)\n"
    "  --charset NAME        the body's charset (default US-ASCII, or the locale's for\n"
    "                        text that is not ASCII)\n"
    "  --attach FILE         a file attachment (repeatable)\n"
    "  --message FILE        an .eml file to encapsulate (repeatable)\n"
    "  --header 'NAME: VALUE'\n"
    "                        an extra header field (repeatable)\n"
    "An ADDRESS is 'Name <user@example.org>' or a bare user@example.org.\n";

// The defaults named here, port 25 and 30 seconds, are set in RunSend and must change together
// with it.
const char* const kSendHelp =
    "Usage: zepo-mail send --server HOST --from ADDRESS --to ADDRESS [OPTION]...\n"
    "Composes a message and sends it through an SMTP server. While it sends, a\n"
    "progress line on standard error shows bytes, percentage and rate; Ctrl-C\n"
    "cancels the transfer.\n"
    "\n"
    "Server:\n"
    "  --server HOST         the SMTP server (name, IPv4 or IPv6 address)\n"
    "  --port N              its port (default 25)\n"
    "  --timeout SECONDS     the time-out of every wait (default 30)\n"
    "  --user NAME           log in (AUTH LOGIN unless --auth) with this user name\n"
    "  --password-file FILE  the password: the first line of FILE\n"
    "  --password-env NAME   the password: the environment variable NAME\n"
    "                        (without either, zepo-mail asks on the terminal)\n"
    "  --progress WHEN       auto (on a terminal), always or never\n"
    "  --security MODE       none (default), starttls (required), starttls-if-offered\n"
    "                        or tls (from the first byte, port 465)\n"
    "  --ca-file FILE        trusted authorities (PEM) instead of the system's\n"
    "  --ca-dir DIR          a folder of trusted authorities instead of the system's\n"
    "  --no-verify           accept the server's certificate unchecked\n"
    "  --pin KEY             the server's key: base64 SHA-256 of its public key\n"
    "  --auth MECHANISM      login (default), plain, xoauth2 or auto\n"
    "  --token-env NAME      the XOAUTH2 token: the environment variable NAME\n"
    "  --verbose             print each command (> ) and reply (< ) on standard\n"
    "                        error; passwords and tokens read <redacted>\n";

const char* const kSaveHelp =
    "Usage: zepo-mail save [OPTION]... FILE.eml\n"
    "Composes a message (the message options of send) and saves it into FILE.eml,\n"
    "marked as unsent (X-Unsent: 1). An existing file is kept unless --force.\n"
    "\n"
    "  --force               replace FILE.eml when it exists\n";

const char* const kEncodeHeaderHelp =
    "Usage: zepo-mail encode-header [--charset NAME] [--encoding b|q] TEXT\n"
    "Prints TEXT as RFC 2047 encoded words for a header field.\n"
    "\n"
    "  --charset NAME        the charset of TEXT (default: the locale's)\n"
    "  --encoding b|q        B (base64) or Q (default) encoding\n";

// The flag tells whether the option takes a value: "from" does, "help" does not.
const OptionSpec kComposeSpecs[] = {
    {"help", false},     {"from", true},    {"sender", true},    {"reply-to", true},
    {"to", true},        {"cc", true},      {"bcc", true},       {"group", true},
    {"subject", true},   {"body", true},    {"body-file", true}, {"html", true},
    {"html-file", true}, {"charset", true}, {"attach", true},    {"message", true},
    {"header", true},
};
// "password" is listed although the help leaves it out, so that ReadPassword can refuse it with an
// explanation.
const OptionSpec kServerSpecs[] = {
    {"server", true},   {"port", true},          {"timeout", true},      {"user", true},
    {"password", true}, {"password-file", true}, {"password-env", true}, {"progress", true},
    {"security", true}, {"ca-file", true},       {"ca-dir", true},       {"no-verify", false},
    {"pin", true},      {"auth", true},          {"token-env", true},    {"verbose", false},
};
const OptionSpec kSaveSpecs[] = {{"force", false}};

// Copies the tables one after the other into a single list, which lets send and save share
// kComposeSpecs. Duplicate names are not merged.
std::vector<OptionSpec> Specs(std::initializer_list<std::span<const OptionSpec>> parts) {
    std::vector<OptionSpec> all;
    for (std::span<const OptionSpec> part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

bool IsAscii(std::string_view text) {
    // As a signed char, a byte from 0x80 up would be negative and pass for ASCII. Empty text
    // counts as ASCII, which SetBodies relies on for a body that was not given.
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

std::string Trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    // Text of blanks alone must stop here, since substr would throw on npos. Line ends are not
    // trimmed, only spaces and tabs.
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// Line ends as the message text needs them: every line break becomes CR LF.
std::string WithCrLf(std::string_view text) {
    std::string out;
    // Room for one added character in every 32; a text with more line breaks simply makes the
    // string grow.
    out.reserve(text.size() + text.size() / 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            // Skips the LF of a CR LF pair. Otherwise "a\r\nb" would come out with two line breaks
            // instead of one.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

// The name is empty for a bare address, and any quotes around it are kept as typed.
struct Mailbox {
    std::string name;
    std::string address;
};

// "Name <address>" or a bare address; the object checks the address itself.
Mailbox ParseMailbox(std::string_view text) {
    const std::string trimmed = Trim(text);
    const std::size_t open = trimmed.rfind('<');
    if (open != std::string::npos && trimmed.ends_with('>')) {
        return {Trim(std::string_view(trimmed).substr(0, open)),
                Trim(std::string_view(trimmed).substr(open + 1, trimmed.size() - open - 2))};
    }
    // Text without a closing '>' at the end is passed on whole as the address, even if it contains
    // a '<'.
    return {{}, trimmed};
}

// Splits "a, B <b@x>, "C, D" <c@x>" at the commas outside quotes and angles.
std::vector<std::string> SplitAddresses(std::string_view list) {
    std::vector<std::string> parts;
    std::string current;
    bool quoted = false;
    int angle = 0;
    for (char c : list) {
        if (c == '"') quoted = !quoted;
        if (!quoted && c == '<') ++angle;
        // The test for a positive depth keeps a stray '>' from driving it below zero, after which
        // no comma would split the list any more.
        if (!quoted && c == '>' && angle > 0) --angle;
        if (c == ',' && !quoted && angle == 0) {
            if (!Trim(current).empty()) parts.push_back(Trim(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!Trim(current).empty()) parts.push_back(Trim(current));
    return parts;
}

// Fills one message object from the options. It holds references only, so both the object and the
// options must outlive it; the commands use it as a temporary for a single Compose() call.
class Composer {
  public:
    Composer(Object& smtp, const Options& options) : smtp_(smtp), options_(options) {}

    void Compose() {
        if (options_.Values("from").empty()) options_.Usage("--from is required");
        // Comes before the first call on the object, so an unreadable file ends the command with
        // nothing composed.
        CheckInputFiles();
        for (const std::string& from : options_.Values("from")) {
            Mailbox m = ParseMailbox(from);
            // Names go through HeaderText, as they may hold any characters; addresses go to the
            // object as typed.
            smtp_.Call(u"AddAuthor", {Text(HeaderText(m.name)), Text(m.address)});
        }
        if (options_.Has("sender")) {
            Mailbox m = ParseMailbox(options_.Value("sender"));
            smtp_.Put(u"SenderName", Text(HeaderText(m.name)));
            smtp_.Put(u"SenderAddress", Text(m.address));
        }
        for (const std::string& r : options_.Values("reply-to")) {
            Mailbox m = ParseMailbox(r);
            smtp_.Call(u"AddReplyTo", {Text(HeaderText(m.name)), Text(m.address)});
        }
        // Pairs each option with the recipient kind AddRecipient takes. All To recipients are
        // added before Cc and Bcc, whatever their order on the command line.
        const std::pair<const char*, std::int32_t> kinds[] = {{"to", 1}, {"cc", 2}, {"bcc", 3}};
        for (const auto& [option, kind] : kinds) {
            for (const std::string& r : options_.Values(option)) {
                Mailbox m = ParseMailbox(r);
                smtp_.Call(u"AddRecipient", {Text(HeaderText(m.name)), Text(m.address), kind});
            }
        }
        for (const std::string& group : options_.Values("group")) AddGroup(group);
        if (options_.Has("subject"))
            smtp_.Put(u"Subject", Text(HeaderText(options_.Value("subject"))));
        for (const std::string& header : options_.Values("header")) {
            // The first colon splits the field, so the value may hold more of them: "X-Ref: a:b"
            // gives the name "X-Ref" and the value "a:b".
            const std::size_t colon = header.find(':');
            if (colon == std::string::npos) {
                options_.Usage("--header wants 'NAME: VALUE', not '" + header + "'");
            }
            smtp_.Call(u"AddHeader",
                       {Text(Trim(std::string_view(header).substr(0, colon))),
                        Text(HeaderText(Trim(std::string_view(header).substr(colon + 1))))});
        }
        SetBodies();
        for (const std::string& path : options_.Values("attach")) {
            smtp_.Call(u"AddAttachment", {Text(path), std::int32_t{2}, u"", u""});
        }
        for (const std::string& path : options_.Values("message")) {
            smtp_.Call(u"AddEncapsulatedMessage", {Text(path)});
        }
    }

  private:
    // A header text as the object takes it: ASCII as given, anything else
    // as encoded words in the locale's charset.
    std::string HeaderText(const std::string& text) {
        if (IsAscii(text)) return text;
        // The number 3 is the one RunEncodeHeader passes for "q". The charset is always the
        // locale's here, because --charset concerns only the bodies.
        Arg encoded = smtp_.Call(u"EncodeHeaderText",
                                 {Text(text), Text(rt::DefaultCodePage()), std::int32_t{3}});
        if (encoded.type != rt::kVarString) return {};
        return Narrow(rt::StringView(encoded.string));
    }

    void AddGroup(const std::string& spec) {
        const std::size_t colon = spec.find(':');
        // A name is required but members are not: "Team:" passes and makes a group without
        // addresses.
        if (colon == std::string::npos || Trim(std::string_view(spec).substr(0, colon)).empty()) {
            options_.Usage("--group wants 'NAME: ADDRESS, ...', not '" + spec + "'");
        }
        std::string list(spec.substr(colon + 1));
        // Accepts the closing ';' of a group as mail headers write it; left in place, it would end
        // up in the last member's address.
        if (list.ends_with(';')) list.pop_back();
        // The group is built up inside the object: first its name, then each member, then it is
        // added as a whole. The reset at the end matters when --group is repeated, since the next
        // group is built on the same object.
        smtp_.Call(u"SetGroupName",
                   {Text(HeaderText(Trim(std::string_view(spec).substr(0, colon))))});
        for (const std::string& member : SplitAddresses(list)) {
            Mailbox m = ParseMailbox(member);
            smtp_.Call(u"AddToGroup", {Text(HeaderText(m.name)), Text(m.address)});
        }
        // The 1 is the To kind from the table in Compose().
        smtp_.Call(u"AddRecipientsGroup", {std::int32_t{1}, true});
        smtp_.Call(u"ResetGroup");
    }

    std::string BodyText(const char* textOption, const char* fileOption) {
        if (options_.Has(textOption) && options_.Has(fileOption)) {
            options_.Usage(std::string("--") + textOption + " and --" + fileOption +
                           " exclude each other");
        }
        // A file name of "-" makes ReadWholeFile take standard input. Both sources get CR LF line
        // ends, so a body typed with plain LF and one from a file are treated alike.
        if (options_.Has(fileOption))
            return WithCrLf(ReadWholeFile(options_, options_.Value(fileOption)));
        return WithCrLf(options_.Value(textOption));
    }

    void SetBodies() {
        const bool hasText = options_.Has("body") || options_.Has("body-file");
        const bool hasHtml = options_.Has("html") || options_.Has("html-file");
        const std::string text = hasText ? BodyText("body", "body-file") : std::string();
        const std::string html = hasHtml ? BodyText("html", "html-file") : std::string();
        std::string charset = options_.Value("charset");
        // A given charset wins. Otherwise the locale's is used as soon as either body has a byte
        // from 0x80 up, and it then applies to both: an ASCII text beside an accented HTML body is
        // labelled with it too. With two ASCII bodies it stays empty.
        if (charset.empty() && !(IsAscii(text) && IsAscii(html))) charset = rt::DefaultCodePage();
        if (hasText && hasHtml) {
            // Tested before either part is added, so the object is left without half a body.
            if (options_.Has("attach") || options_.Has("message")) {
                options_.Usage("a text and an HTML body together cannot carry attachments");
            }
            // The two as alternatives: multipart/alternative, text first.
            smtp_.Call(u"AddMimeEntity", {Text(text), std::int32_t{1}, u"", Text(charset),
                                          std::int32_t{0}, u"", u"", true});
            // The 2 marks HTML, as it does for TextualBodyFormat below. HTML has to come second,
            // since mail readers prefer the last alternative they can show.
            smtp_.Call(u"AddMimeEntity", {Text(html), std::int32_t{2}, u"", Text(charset),
                                          std::int32_t{0}, u"", u"", true});
            // Both bodies are in the message as parts by now, so TextualBody must stay unset.
            return;
        }
        // The format is set only for HTML; plain text relies on the object's default.
        if (hasHtml) smtp_.Put(u"TextualBodyFormat", std::int32_t{2});
        if (!charset.empty()) smtp_.Put(u"TextualBodyCharSet", Text(charset));
        // Also runs when no body was given, and then puts an empty text.
        smtp_.Put(u"TextualBody", Text(hasHtml ? html : text));
    }

    // Every named input file is readable before anything is composed or sent.
    void CheckInputFiles() {
        for (const char* option : {"attach", "message", "body-file", "html-file"}) {
            for (const std::string& path : options_.Values(option)) {
                // Standard input has no file to probe; open() would look for one named "-".
                if (path == "-") continue;
                const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                // Opening a folder for reading succeeds, so folders need a test of their own. The
                // reason is stored before close(), which may change errno.
                const int why = fd < 0 ? errno : std::filesystem::is_directory(path) ? EISDIR : 0;
                if (fd >= 0) ::close(fd);
                if (why != 0) {
                    Fail(kExitFailed, "zepo-mail " + options_.Command() + ": cannot read " + path +
                                          ": " + std::strerror(why));
                }
            }
        }
    }

    Object& smtp_;
    const Options& options_;
};

void PrintComposeHelp(const char* head, bool compose) {
    std::fputs(head, stdout);
    if (compose) {
        std::fputs("\n", stdout);
        std::fputs(kComposeHelp, stdout);
    }
    std::fputs("\n", stdout);
    std::fputs(kExitStatusHelp, stdout);
}

}  // namespace

int RunSend(std::span<char* const> args) {
    const std::vector<OptionSpec> specs = Specs({kComposeSpecs, kServerSpecs});
    Options options("send", args, specs);
    // Handled before the checks for required options, so that "send --help" works without --server
    // or a recipient.
    if (options.Has("help")) {
        PrintComposeHelp(kSendHelp, true);
        return kExitOk;
    }
    // Without --user the call further down is skipped, so a password on the command line is
    // refused here. The user name can be empty because the refusal comes before any prompt.
    if (options.Has("password")) ReadPassword(options, {});
    if (!options.Operands().empty())
        options.Usage("unexpected argument '" + options.Operands()[0] + "'");
    if (options.Value("server").empty()) options.Usage("--server is required");
    // A group alone is enough, as its members become To recipients.
    if (options.Values("to").empty() && options.Values("cc").empty() &&
        options.Values("bcc").empty() && options.Values("group").empty()) {
        options.Usage("no recipient: give --to, --cc, --bcc or --group");
    }
    // The limits on both numbers also keep them within 32 bits, so the casts below lose nothing.
    const std::int64_t port = options.Number("port", 25, 1, 65535);
    const std::int64_t timeout = options.Number("timeout", 30, 1, 86400);
    const ProgressMode progressMode = ProgressOption(options);
    std::string password;
    const std::string user = options.Value("user");
    // Asked for before the object exists, so a missing terminal or password file ends the command
    // before anything is composed or connected. Without a user there is neither a prompt nor a
    // login.
    if (!user.empty()) password = ReadPassword(options, user);

    Object smtp = Object::Create(kSmtpProgId);
    Composer(smtp, options).Compose();
    smtp.Put(u"ServerAddress", Text(options.Value("server")));
    smtp.Put(u"ServerPort", static_cast<std::int32_t>(port));
    smtp.Put(u"Timeout", static_cast<std::int32_t>(timeout));
    ApplySecurityOptions(options, smtp, true);
    if (!user.empty()) {
        smtp.Put(u"UserName", Text(user));
        // The wide copy has a name so that it can be overwritten after the Put; a temporary would
        // be out of reach by then. The narrow one is wiped as soon as it has been converted.
        std::u16string wide = Wide(password);
        Wipe(password);
        smtp.Put(u"Password", Arg(std::u16string_view(wide)));
        std::fill(wide.begin(), wide.end(), u'\0');
    }

    ProgressLine progress("Sending", progressMode);
    const bool verbose = options.Has("verbose");
    // The handler refers to progress and verbose, which are declared first and therefore outlive
    // the connection.
    EventConnection events(smtp, [&](rt::DispatchId id, std::span<const rt::Variant> a) {
        if (id == kProtocolTraceEvent && verbose) {
            // Ends the progress line first, since the trace goes to standard error as well and
            // would otherwise continue on the same line.
            progress.Finish();
            PrintTraceLine(a);
        }
        // Only event 1 with both of its numbers updates the progress; a trace event also leaves
        // here.
        if (id != 1 || a.size() < 2) return;
        progress.Update(a[0].int32, a[1].int32);
        // SendMessage does not return while the transfer runs, so an interrupt is passed on from
        // inside its events. The status of the Put is not looked at, as RunSend tests
        // Interrupted() again afterwards.
        if (Interrupted()) rt::PutProperty(smtp.get(), u"StopFireSendingStatusEvent", true);
    });
    smtp.Call(u"Connect");
    if (!user.empty()) smtp.Call(u"Login");
    {
        TransferScope transfer;
        std::string why;
        // TryCall hands back the status instead of ending the command, which leaves time to finish
        // the progress line and to tell a cancelled transfer from a failed one.
        rt::Status s = smtp.TryCall(u"SendMessage", {}, nullptr, &why);
        progress.Finish();
        // Tested before the status, so that an interrupt gives kExitCancelled even when
        // SendMessage reports a failure of its own.
        if (Interrupted()) Fail(kExitCancelled, "zepo-mail: cancelled");
        if (rt::Failed(s)) Fail(kExitFailed, why);
    }
    // Reached only after a successful send, because both Fail calls above end the command.
    smtp.Call(u"Disconnect");
    return kExitOk;
}

int RunSave(std::span<char* const> args) {
    const std::vector<OptionSpec> specs = Specs({kComposeSpecs, kSaveSpecs});
    Options options("save", args, specs);
    if (options.Has("help")) {
        PrintComposeHelp(kSaveHelp, true);
        return kExitOk;
    }
    if (options.Operands().size() != 1) options.Usage("give one file to save into");
    const std::string target = options.Operands()[0];
    const bool force = options.Has("force");
    namespace fs = std::filesystem;
    std::error_code error;
    // An early answer before any composing. The check that counts is link() in SaveMessageFile,
    // which also covers a file that appears in between. If exists() itself fails it yields false,
    // and the command goes on to the attempt to write.
    if (!force && fs::exists(target, error)) {
        Fail(kExitFailed, "zepo-mail save: " + target + " exists (--force replaces it)");
    }
    Object smtp = Object::Create(kSmtpProgId);
    Composer(smtp, options).Compose();

    // The callback runs before SaveMessageFile returns, so capturing by reference is fine. It
    // returns the status rather than ending the command, so that the temporary file is removed
    // before the failure is reported.
    SaveMessageFile(options, target, force, [&](const std::string& temp, std::string* why) {
        return smtp.TryCall(u"SaveMessage", {Text(temp), true}, nullptr, why);
    });
    return kExitOk;
}

int RunEncodeHeader(std::span<char* const> args) {
    const OptionSpec specs[] = {{"help", false}, {"charset", true}, {"encoding", true}};
    Options options("encode-header", args, specs);
    if (options.Has("help")) {
        PrintHelp(kEncodeHeaderHelp);
        return kExitOk;
    }
    if (options.Operands().size() != 1) options.Usage("give one text to encode");
    const std::string encoding = options.Value("encoding", "q");
    // Capitals are accepted too, so the choice of number below has to test both forms of "b".
    if (encoding != "b" && encoding != "q" && encoding != "B" && encoding != "Q") {
        options.Usage("--encoding wants b or q, not '" + encoding + "'");
    }
    Object smtp = Object::Create(kSmtpProgId);
    // "b" or "B" passes 2; after the check above, what remains is "q" and passes 3.
    Arg encoded =
        smtp.Call(u"EncodeHeaderText", {Text(options.Operands()[0]),
                                        Text(options.Value("charset", rt::DefaultCodePage())),
                                        std::int32_t{encoding == "b" || encoding == "B" ? 2 : 3}});
    const std::string text =
        encoded.type == rt::kVarString ? Narrow(rt::StringView(encoded.string)) : std::string();
    // A result that is empty or not a string counts as a failure only when there was something to
    // encode; an empty argument prints an empty line and succeeds.
    if (text.empty() && !options.Operands()[0].empty()) {
        Fail(kExitFailed, "zepo-mail encode-header: the text cannot be encoded in that charset");
    }
    std::printf("%s\n", text.c_str());
    return kExitOk;
}

int RunRegister(std::span<char* const> args, bool unregister) {
    const OptionSpec specs[] = {{"help", false}};
    // One function serves both commands, and the name makes usage errors mention the one that was
    // typed.
    const char* name = unregister ? "unregister" : "register";
    Options options(name, args, specs);
    if (options.Has("help")) {
        // The chosen help text is itself the format string, so a percent sign added to it would
        // have to be doubled.
        std::printf(unregister ? "Usage: zepo-mail unregister\n"
                                 "Removes the registration of the component's objects.\n\n"
                               : "Usage: zepo-mail register\n"
                                 "Registers the objects of the component module beside the\n"
                                 "program, so that any host creates them by ProgID. The\n"
                                 "registry is $ZEPO_REGISTRY_FILE, or\n"
                                 "$XDG_DATA_HOME/zepoemail/registry.txt.\n\n");
        std::fputs(kExitStatusHelp, stdout);
        return kExitOk;
    }
    if (!options.Operands().empty())
        options.Usage("unexpected argument '" + options.Operands()[0] + "'");
    // The same flag selects the direction, and the returned text names the module in the line
    // printed below.
    const std::string module = RegisterModule(unregister);
    std::printf("%s %s\n", unregister ? "Unregistered" : "Registered", module.c_str());
    return kExitOk;
}

}  // namespace zepo_mail
