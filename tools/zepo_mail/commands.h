// The commands of zepo-mail. Each takes the arguments after its name,
// prints its help for --help, and returns the exit status or ends with a
// Failure.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "options.h"
#include "terminal.h"
#include "zepo_runtime_dispatch.h"
#include "zepo_runtime_status.h"
#include "zepo_runtime_variant.h"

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

// The --progress option: auto, always or never.
ProgressMode ProgressOption(const Options& options);

class Object;
// --security, --ca-file, --ca-dir, --no-verify and --pin onto a transferring
// object; with smtp also --auth and --token-env.
void ApplySecurityOptions(const Options& options, Object& object, bool smtp);
// The --verbose option: the event that carries the protocol trace, and one
// line of it printed on standard error as "> " (sent) or "< " (received)
// and the text, control characters shown as \xNN.
inline constexpr eml::runtime::DispatchId kProtocolTraceEvent = 100;
void PrintTraceLine(std::span<const eml::runtime::Variant> args);
// Writes a message file through a temporary file beside target: save
// writes the temporary file (its failure text in why); the file is then
// linked into place (renamed over an existing one when replace), so that a
// failure or Ctrl-C leaves no partial file and, without replace, an existing
// file is kept.
void SaveMessageFile(
    const Options& options, const std::string& target, bool replace,
    const std::function<eml::runtime::Status(const std::string& temp, std::string* why)>& save);
// A command's help text, then the exit statuses.
void PrintHelp(const char* text);

// The text printed for "zepo-mail --help" and after a usage error without a
// command.
extern const char* const kProgramHelp;
// The exit statuses, for every --help.
extern const char* const kExitStatusHelp;

}  // namespace zepo_mail
