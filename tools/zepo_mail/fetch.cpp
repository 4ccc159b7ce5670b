// fetch: a POP3 mail drop listed, or its messages retrieved by ZEPOPop3
// into .eml files.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "automation_host.h"
#include "commands.h"
#include "terminal.h"

namespace zepo_mail {

namespace {

namespace rt = eml::runtime;
namespace fs = std::filesystem;

constexpr const char* kPop3ProgId = "ZEPOeMail.ZEPOPop3";

const char* const kFetchHelp =
    "Usage: zepo-mail fetch --server HOST --user NAME [OPTION]...\n"
    "Lists a POP3 mail drop (number, size, unique-id), or gets messages into\n"
    ".eml files. While a message arrives a progress line on standard error shows\n"
    "bytes, percentage and rate; Ctrl-C cancels.\n"
    "\n"
    "  --server HOST         the POP3 server (name, IPv4 or IPv6 address)\n"
    "  --port N              its port (default 110)\n"
    "  --timeout SECONDS     the time-out of every wait (default 30)\n"
    "  --user NAME           the user name\n"
    "  --password-file FILE  the password: the first line of FILE\n"
    "  --password-env NAME   the password: the environment variable NAME\n"
    "                        (without either, zepo-mail asks on the terminal)\n"
    "  --get N               get message N (repeatable; 'all' for every message)\n"
    "  --headers-only        get only the header sections\n"
    "  --output-dir DIR      where the files go (default: the current folder),\n"
    "                        named after the unique-id, never replacing a file\n"
    "  --delete              delete each message got (when the session ends well)\n"
    "  --progress WHEN       auto (on a terminal), always or never\n"
    "  --security MODE       none (default), starttls (STLS, required),\n"
    "                        starttls-if-offered or tls (from the first byte, port 995)\n"
    "  --ca-file FILE        trusted authorities (PEM) instead of the system's\n"
    "  --ca-dir DIR          a folder of trusted authorities instead of the system's\n"
    "  --no-verify           accept the server's certificate unchecked\n"
    "  --pin KEY             the server's key: base64 SHA-256 of its public key\n"
    "  --verbose             print each command (> ) and reply (< ) on standard\n"
    "                        error; the password reads <redacted>\n";

// The bool says whether an option takes a value. "password" is listed although the help text omits
// it: the parser then accepts it, and RunFetch can hand it to ReadPassword instead of reporting an
// unknown option.
const OptionSpec kFetchSpecs[] = {
    {"help", false},      {"server", true},        {"port", true},          {"timeout", true},
    {"user", true},       {"password", true},      {"password-file", true}, {"password-env", true},
    {"get", true},        {"headers-only", false}, {"output-dir", true},    {"delete", false},
    {"progress", true},   {"security", true},      {"ca-file", true},       {"ca-dir", true},
    {"no-verify", false}, {"pin", true},           {"verbose", false},
};

// A file name from a unique-id: only its letters, digits, '-', '_' and '.',
// else the message number.
std::string FileStem(const std::string& uid, std::int32_t number) {
    // An empty unique-id, one over 70 characters or one that starts with a dot falls back to the
    // number. The loop can only turn safe from true to false, so a single bad character decides:
    // "a/b" for message 7 gives "message-7", while "a-b_1" stays as it is.
    bool safe = !uid.empty() && uid.size() <= 70 && uid.front() != '.';
    for (char c : uid) {
        // The cast matters because std::isalnum is undefined for negative values, which a plain
        // char above 0x7F can have.
        safe = safe &&
               (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.');
    }
    return safe ? uid : "message-" + std::to_string(number);
}

}  // namespace

// Works in three stages: all options are checked and the password read, then the POP3 object is
// configured and the session opened, then the drop is either listed or its messages are fetched
// one at a time. Errors go through Options::Usage or Fail, neither of which returns, so Disconnect
// is reached only when every step before it succeeded.
int RunFetch(std::span<char* const> args) {
    Options options("fetch", args, kFetchSpecs);
    if (options.Has("help")) {
        PrintHelp(kFetchHelp);
        return kExitOk;
    }
    if (options.Has("password")) ReadPassword(options, {});
    if (!options.Operands().empty())
        options.Usage("unexpected argument '" + options.Operands()[0] + "'");
    if (options.Value("server").empty()) options.Usage("--server is required");
    const std::string user = options.Value("user");
    if (user.empty()) options.Usage("--user is required");
    // The upper limits of port and timeout also keep the later casts to int32 from losing
    // anything.
    const std::int64_t port = options.Number("port", 110, 1, 65535);
    const std::int64_t timeout = options.Number("timeout", 30, 1, 86400);
    const ProgressMode progressMode = ProgressOption(options);
    bool all = false;
    std::vector<std::int32_t> wanted;
    // Numbers keep the order of the command line. Whether they exist in the drop can only be
    // checked after login.
    for (const std::string& get : options.Values("get")) {
        if (get == "all") {
            all = true;
            continue;
        }
        char* end = nullptr;
        const long n = std::strtol(get.c_str(), &end, 10);
        // The test of *end refuses trailing text such as "3x", and the test for empty is needed
        // because strtol reports 0 for "" with end on the terminator. 0x7FFFFFFF is the largest
        // value that the cast to int32 below can hold.
        if (get.empty() || *end != '\0' || n < 1 || n > 0x7FFFFFFF) {
            options.Usage("--get wants a message number or 'all', not '" + get + "'");
        }
        wanted.push_back(static_cast<std::int32_t>(n));
    }
    const std::string outputDir = options.Value("output-dir", ".");
    if (!fs::is_directory(outputDir))
        Fail(kExitFailed, "zepo-mail fetch: " + outputDir + " is not a folder");
    if (options.Has("delete") && !all && wanted.empty())
        options.Usage("--delete deletes what --get gets");
    // Read only after the options and the folder have passed their checks, so a mistake there is
    // reported before anyone is asked for a password.
    std::string password = ReadPassword(options, user);

    Object pop3 = Object::Create(kPop3ProgId);
    pop3.Put(u"ServerAddress", Text(options.Value("server")));
    pop3.Put(u"ServerPort", static_cast<std::int32_t>(port));
    pop3.Put(u"Timeout", static_cast<std::int32_t>(timeout));
    ApplySecurityOptions(options, pop3, false);
    pop3.Put(u"UserName", Text(user));
    {
        // The block limits the life of the wide copy. The narrow one is wiped as soon as it has
        // been converted, so password is empty from here on and must not be used again.
        std::u16string wide = Wide(password);
        Wipe(password);
        pop3.Put(u"Password", Arg(std::u16string_view(wide)));
        std::fill(wide.begin(), wide.end(), u'\0');
    }
    ProgressLine progress("Receiving", progressMode);
    // Size of the message being received. The event handler below holds it by reference and passes
    // it on as the total, so the fetch loop has to set it before each GetMessage.
    std::int64_t expected = 0;
    const bool verbose = options.Has("verbose");
    // Declared after progress and expected, which the handler uses by reference: locals are
    // destroyed in reverse order, so the connection goes first.
    EventConnection events(pop3, [&](rt::DispatchId id, std::span<const rt::Variant> a) {
        if (id == kProtocolTraceEvent && verbose) {
            // Ends a progress line in place, so the trace text starts on a line of its own.
            progress.Finish();
            PrintTraceLine(a);
        }
        if (id != 1 || a.empty()) return;
        progress.Update(a[0].int32, expected);
        // The signal handler only sets a flag during a transfer. This is where the flag reaches
        // the component, at the next receiving event.
        if (Interrupted()) rt::PutProperty(pop3.get(), u"StopFireReceivingStatusEvent", true);
    });
    pop3.Call(u"Connect");
    pop3.Call(u"Login");
    pop3.Call(u"GetDropListing");
    const std::int32_t count = pop3.GetNumber(u"DropListingCount");
    // Replaces numbers given besides "all", so no message is fetched twice. With an empty drop
    // wanted stays empty, and the listing branch below then prints nothing, disconnects and
    // returns success.
    if (all) {
        wanted.clear();
        for (std::int32_t n = 1; n <= count; ++n) wanted.push_back(n);
    }
    if (wanted.empty()) {
        for (std::int32_t n = 1; n <= count; ++n) {
            // Both methods leave their answer in a property of the object, which is read back
            // before the next round asks about another message.
            pop3.Call(u"GetMessageSize", {n});
            pop3.Call(u"GetMessageID", {n});
            std::printf("%d %d %s\n", n, pop3.GetNumber(u"MessageSize"),
                        pop3.GetText(u"MessageID").c_str());
        }
        pop3.Call(u"Disconnect");
        return kExitOk;
    }
    const bool headersOnly = options.Has("headers-only");
    for (std::int32_t n : wanted) {
        // Checked per message, so files written in earlier rounds stay. With a count of 5, "--get
        // 2 --get 9" saves message 2 and then fails.
        if (n > count)
            Fail(kExitFailed, "zepo-mail fetch: the mail drop has no message " + std::to_string(n));
        pop3.Call(u"GetMessageSize", {n});
        // For headers only, the full message size would be a misleading total. Zero makes
        // ProgressLine::Update leave out both the total and the percentage.
        expected = headersOnly ? 0 : pop3.GetNumber(u"MessageSize");
        pop3.Call(u"GetMessageID", {n});
        const std::string target =
            (fs::path(outputDir) / (FileStem(pop3.GetText(u"MessageID"), n) + ".eml")).string();
        std::error_code error;
        // Tested before the transfer, so a name that is already taken does not cost a download.
        if (fs::exists(target, error)) Fail(kExitFailed, "zepo-mail fetch: " + target + " exists");
        {
            // While this object lives, the first Ctrl-C sets a flag instead of ending the process.
            // The block ends before the file is saved.
            TransferScope transfer;
            std::string why;
            // TryCall returns the status instead of raising the failure, which leaves room to end
            // the progress line and look for a cancellation first.
            rt::Status s =
                pop3.TryCall(u"GetMessage", {n, std::int32_t{headersOnly ? 1 : 0}}, nullptr, &why);
            progress.Finish();
            // Comes before the status test because a cancelled transfer may report a failure too,
            // and the user should then see the cancellation and its exit status.
            if (Interrupted()) Fail(kExitCancelled, "zepo-mail: cancelled");
            if (rt::Failed(s)) Fail(kExitFailed, why);
        }
        Object retrieved = pop3.GetObject(u"RetrievedMessages");
        // The message just received is the last item. Since each round removes its own, the
        // collection does not grow from round to round.
        const std::int32_t last = retrieved.Count() - 1;
        Object message = retrieved.Item(last);
        SaveMessageFile(options, target, false, [&](const std::string& temp, std::string* why) {
            return message.TryCall(u"SaveMessage", {Text(temp), true}, nullptr, why);
        });
        // Only the file is kept, so that a long fetch does not pile up messages.
        retrieved.Call(u"Remove", {last});
        // Reached only once SaveMessageFile has returned. In POP3 a marked message is removed when
        // the session closes with QUIT, so an aborted session leaves it on the server.
        if (options.Has("delete")) pop3.Call(u"MarkForDelete", {n});
        std::printf("%s\n", target.c_str());
    }
    pop3.Call(u"Disconnect");
    return kExitOk;
}

}  // namespace zepo_mail
