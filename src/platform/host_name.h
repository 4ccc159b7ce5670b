// The local host name, as the writer and the SMTP client use it. Tests fix it.
#pragma once

#include <string>

namespace eml::platform {

// The machine's host name; empty when it cannot be read.
std::string LocalHostName();

// The official name of the local host: LocalHostName() resolved through the
// name resolver (its canonical name). Empty when either step fails. A name
// fixed for testing is returned as it is, without asking the resolver. The
// resolver's answer (or its failure) is kept for a minute while the local
// name stays the same.
std::string OfficialHostName();

// Test hook: a fixed name; an empty text restores the real one.
void SetHostNameForTesting(std::string name);

// The process id, for identifiers that must differ between processes.
unsigned long ProcessId();

}  // namespace eml::platform
