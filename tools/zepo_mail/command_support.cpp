// What several commands share: input files, the password, the progress
// option, and output files that appear whole or not at all.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "automation_host.h"
#include "commands.h"
#include "terminal.h"

namespace zepo_mail {

// Turns parsed options into what the commands work with: file contents, a password, a progress
// mode and properties on the mail object, and puts a saved message into place. The helpers keep no
// state between calls, apart from the pending file name that SaveMessageFile registers while its
// temporary file exists. Errors are not returned: Usage and Fail end the command, and the code
// after them relies on their not coming back. ReadPassword goes through ReadWholeFile, so a
// password file may also be "-" for standard input.
std::string ReadWholeFile(const Options& options, const std::string& path) {
    std::ostringstream text;
    if (path == "-") {
        text << std::cin.rdbuf();
        return text.str();
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Fail(kExitFailed, "zepo-mail " + options.Command() + ": cannot read " + path + ": " +
                              std::strerror(errno));
    }
    text << in.rdbuf();
    return text.str();
}

std::string ReadPassword(const Options& options, const std::string& user) {
    // The option is refused before the password sources are looked at, so no prompt appears first.
    if (options.Has("password")) {
        options.Usage(
            "passwords are not taken on the command line, where other users can read "
            "them; use --password-file, --password-env or the prompt");
    }
    if (options.Has("password-file") && options.Has("password-env")) {
        options.Usage("--password-file and --password-env exclude each other");
    }
    std::string password;
    if (options.Has("password-file")) {
        password = ReadWholeFile(options, options.Value("password-file"));
        // Only the first line counts: "abc\r\ndef" gives "abc", so the line end an editor adds
        // does not become part of the password.
        const std::size_t end = password.find_first_of("\r\n");
        if (end != std::string::npos) password.resize(end);
        return password;
    }
    if (options.Has("password-env")) {
        const std::string name = options.Value("password-env");
        const char* value = std::getenv(name.c_str());
        // An unset variable must be caught here, since a std::string cannot be built from null. A
        // variable set to nothing passes and gives an empty password.
        if (value == nullptr) {
            Fail(kExitFailed, "zepo-mail " + options.Command() + ": the environment variable " +
                                  name + " is not set");
        }
        return value;
    }
    if (!PromptPassword("Password for " + user + ": ", &password)) {
        options.Usage("no terminal to ask for the password; use --password-file or --password-env");
    }
    return password;
}

ProgressMode ProgressOption(const Options& options) {
    const std::string when = options.Value("progress", "auto");
    if (when == "auto") return ProgressMode::kAuto;
    if (when == "always") return ProgressMode::kAlways;
    if (when == "never") return ProgressMode::kNever;
    options.Usage("--progress wants auto, always or never, not '" + when + "'");
}

void ApplySecurityOptions(const Options& options, Object& object, bool smtp) {
    const std::string security = options.Value("security", "none");
    const char* const securities[] = {"none", "starttls", "starttls-if-offered", "tls"};
    // The position in the table is the number the object receives: "none" is 0 and "tls" is 3, so
    // the entries must not be reordered. An unknown word leaves -1.
    std::int32_t mode = -1;
    for (std::int32_t i = 0; i < 4; ++i) {
        if (security == securities[i]) mode = i;
    }
    if (mode < 0) {
        options.Usage("--security wants none, starttls, starttls-if-offered or tls, not '" +
                      security + "'");
    }
    object.Put(u"Security", mode);
    if (options.Has("no-verify")) object.Put(u"VerifyCertificate", false);
    if (options.Has("ca-file")) object.Put(u"CaFile", Text(options.Value("ca-file")));
    if (options.Has("ca-dir")) object.Put(u"CaDirectory", Text(options.Value("ca-dir")));
    if (options.Has("pin")) object.Put(u"PinnedKey", Text(options.Value("pin")));
    if (!smtp) return;
    // Set for SMTP even when no user is given; again the table position is the value, "login"
    // being 0.
    const std::string auth = options.Value("auth", "login");
    const char* const mechanisms[] = {"login", "plain", "xoauth2", "auto"};
    std::int32_t mechanism = -1;
    for (std::int32_t i = 0; i < 4; ++i) {
        if (auth == mechanisms[i]) mechanism = i;
    }
    if (mechanism < 0)
        options.Usage("--auth wants login, plain, xoauth2 or auto, not '" + auth + "'");
    object.Put(u"AuthMechanism", mechanism);
    if (options.Has("token-env")) {
        const char* token = std::getenv(options.Value("token-env").c_str());
        // Unlike the password variable, an empty token variable is refused too.
        if (token == nullptr || *token == '\0')
            options.Usage("the environment variable " + options.Value("token-env") + " is not set");
        object.Put(u"Token", Text(token));
    }
}

void PrintTraceLine(std::span<const eml::runtime::Variant> args) {
    if (args.size() < 2 || args[0].type != eml::runtime::kVarInt32) return;
    std::string line = args[0].int32 == 0 ? "> " : "< ";
    if (args[1].type == eml::runtime::kVarString) {
        // What the server sent must not drive the terminal.
        for (char c : Narrow(eml::runtime::StringView(args[1].string))) {
            // Where char is signed, bytes from 0x80 up are negative and would pass the test for
            // control characters; as unsigned, the bytes of accented letters stay as they are,
            // while 0x1B becomes \x1B.
            const auto byte = static_cast<unsigned char>(c);
            if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
                line += escaped;
            } else {
                line += c;
            }
        }
    }
    line += '\n';
    std::fputs(line.c_str(), stderr);
}

void SaveMessageFile(
    const Options& options, const std::string& target, bool replace,
    const std::function<eml::runtime::Status(const std::string&, std::string*)>& save) {
    namespace fs = std::filesystem;
    std::error_code error;
    const std::string command = "zepo-mail " + options.Command() + ": ";
    // The temporary file has to share the target's file system, because neither link() nor
    // rename() works across two. A bare "a.eml" resolves to the current folder.
    const fs::path folder = fs::absolute(target, error).parent_path();
    std::string temp = (folder / ".zepo-mail-XXXXXX").string();
    // mkstemp replaces the X characters inside temp, which holds the real name from here on.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        Fail(kExitFailed,
             command + "cannot write into " + folder.string() + ": " + std::strerror(errno));
    }
    // mkstemp makes the file private; a saved message gets the usual mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    SetPendingFile(temp);
    std::string why;
    eml::runtime::Status s = save(temp, &why);
    if (eml::runtime::Succeeded(s)) {
        // link() refuses an existing target, so a file made meanwhile is kept.
        const int moved =
            replace ? ::rename(temp.c_str(), target.c_str()) : ::link(temp.c_str(), target.c_str());
        // The text is built before unlink(), which may overwrite errno.
        if (moved != 0) {
            why = command + "cannot write " + target + ": " + std::strerror(errno);
            s = eml::runtime::kFailure;
        }
    }
    ::unlink(temp.c_str());
    // After link() the unlink above drops the second name, and after rename() it finds nothing.
    // The pending name is cleared only once the file is gone.
    SetPendingFile("");
    // Reported last, so that a failed save or move has its temporary file removed first.
    if (eml::runtime::Failed(s)) Fail(kExitFailed, why);
}

void PrintHelp(const char* text) {
    std::fputs(text, stdout);
    std::fputs("\n", stdout);
    std::fputs(kExitStatusHelp, stdout);
}

}  // namespace zepo_mail
