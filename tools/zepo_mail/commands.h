// The commands of zepo-mail. Each takes the arguments after its name,
// prints its help for --help, and returns the exit status or ends with a
// Failure.
#pragma once

#include <span>
#include <string>

#include "options.h"

namespace zepo_mail {

int RunSend(std::span<char* const> args);
int RunSave(std::span<char* const> args);
int RunEncodeHeader(std::span<char* const> args);
int RunFetch(std::span<char* const> args);
int RunShow(std::span<char* const> args);
int RunDump(std::span<char* const> args);
int RunRegister(std::span<char* const> args, bool unregister);

// The password of --user: from --password-file, --password-env or a prompt
// on the terminal; never from an argument.
std::string ReadPassword(const Options& options, const std::string& user);
// The whole content of a file; a Failure naming it when it cannot be read.
std::string ReadWholeFile(const Options& options, const std::string& path);

// The text printed for "zepo-mail --help" and after a usage error without a
// command.
extern const char* const kProgramHelp;
// The exit statuses, for every --help.
extern const char* const kExitStatusHelp;

}  // namespace zepo_mail
