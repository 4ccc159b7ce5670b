// zepo-mail: sends, saves, fetches and shows e-mail messages through the
// component's automation objects, created by ProgID and driven late-bound.
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "automation_host.h"
#include "commands.h"
#include "terminal.h"

namespace zepo_mail {

const char* const kExitStatusHelp =
    "Exit status: 0 success, 1 the operation failed, 2 usage error, 130 cancelled by Ctrl-C.\n";

const char* const kProgramHelp =
    "Usage: zepo-mail COMMAND [OPTION]... [ARGUMENT]...\n"
    "Sends, saves, fetches and shows e-mail messages through the ZEPO eMail objects.\n"
    "\n"
    "Commands:\n"
    "  send           compose a message and send it through an SMTP server\n"
    "  save           compose a message (the options of send) into an .eml file\n"
    "  fetch          list a POP3 mail drop, get messages into .eml files, delete them\n"
    "  show           print a message file as a person reads it\n"
    "  dump           print a message file's whole object tree as JSON\n"
    "  encode-header  encode a header text as RFC 2047 encoded words\n"
    "  register       register the component's objects for this user\n"
    "  unregister     remove that registration\n"
    "\n"
    "'zepo-mail COMMAND --help' describes a command. --version prints the version.\n"
    "Passwords are read from a file, an environment variable or the terminal,\n"
    "never from the command line.\n";

namespace {

// Picks the command by its exact name and returns that command's exit status. Failures inside a
// command do not come back as a return value but as a Failure, which main catches.
int Run(int argc, char** argv) {
    // Guards the read of argv[1]. Help that was not asked for goes to standard error with the
    // usage status, whereas "--help" below prints to standard output and succeeds.
    if (argc < 2) {
        std::fputs(kProgramHelp, stderr);
        return kExitUsage;
    }
    const std::string_view command = argv[1];
    // Leaves out the program name and the command: for "zepo-mail fetch --get 3" argc is 4 and
    // args holds the two words "--get" and "3".
    std::span<char* const> args(argv + 2, static_cast<std::size_t>(argc - 2));
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kProgramHelp, stdout);
        std::fputs(kExitStatusHelp, stdout);
        return kExitOk;
    }
    if (command == "--version") {
        std::printf("zepo-mail %s\n", EML_HOST_VERSION);
        return kExitOk;
    }
    if (command == "send") return RunSend(args);
    if (command == "save") return RunSave(args);
    if (command == "fetch") return RunFetch(args);
    if (command == "show") return RunShow(args);
    if (command == "dump") return RunDump(args);
    if (command == "encode-header") return RunEncodeHeader(args);
    if (command == "register") return RunRegister(args, false);
    if (command == "unregister") return RunRegister(args, true);
    // Fail does not return, so the function needs no return statement after it.
    Fail(kExitUsage,
         "zepo-mail: unknown command '" + std::string(command) + "' (see 'zepo-mail --help')");
}

}  // namespace

}  // namespace zepo_mail

// Runs one command between entering and leaving the component runtime, and turns whatever it
// throws into an exit status.
int main(int argc, char** argv) {
    using namespace zepo_mail;
    InstallInterruptHandler();
    int status = kExitFailed;
    {
        // The objects are released before the runtime is left.
        eml::runtime::InitializeThread(eml::runtime::Concurrency::kSingleThreaded);
        try {
            // The commands keep their objects in local variables. These are gone when Run returns
            // or when its stack unwinds into a handler below, in both cases before
            // UninitializeThread.
            status = Run(argc, argv);
        } catch (const Failure& failure) {
            // Pushes out buffered output first, so that it comes before the error line when both
            // streams go to the same place.
            std::fflush(stdout);
            std::fprintf(stderr, "%s\n", failure.line.c_str());
            status = failure.status;
        } catch (const std::bad_alloc&) {
            std::fputs("zepo-mail: out of memory\n", stderr);
            status = kExitFailed;
        }
        eml::runtime::UninitializeThread();
    }
    // Output is buffered, so a full disk may show only here. The status changes only if it was
    // success, which keeps an earlier failure's own status.
    if (std::fflush(stdout) != 0 && status == kExitOk) {
        std::fprintf(stderr, "zepo-mail: cannot write the output: %s\n", std::strerror(errno));
        status = kExitFailed;
    }
    return status;
}
