// The component object runtime that hosts and the component module share:
// identities, reference-counted interfaces, automation strings and variants,
// late-bound dispatch described by a type library, events through connection
// points, per-thread error information, and activation of classes through
// the registry. A host program needs only this header and libzeporuntime.
//
// Every function and interface method reports through a Status (see
// zepo_runtime_status.h); nothing throws, except std::bad_alloc from the few
// functions that return a std::string or std::u16string. Interface pointers
// handed out carry one reference that the receiver releases; Strings handed
// out are freed by the receiver.
//
// This header includes one header per concept; a source may include only
// those it uses.
#pragma once

#include "zepo_runtime_activation.h"
#include "zepo_runtime_class_factory.h"
#include "zepo_runtime_code_page.h"
#include "zepo_runtime_connection_point.h"
#include "zepo_runtime_dispatch.h"
#include "zepo_runtime_enumerator.h"
#include "zepo_runtime_error_info.h"
#include "zepo_runtime_guid.h"
#include "zepo_runtime_host.h"
#include "zepo_runtime_status.h"
#include "zepo_runtime_string.h"
#include "zepo_runtime_thread.h"
#include "zepo_runtime_type_info.h"
#include "zepo_runtime_unknown.h"
#include "zepo_runtime_variant.h"
