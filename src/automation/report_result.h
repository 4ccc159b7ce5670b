// ReportResult: how every automation method ends. The engine status becomes
// the public result code in the method's 16-bit result parameter; with the
// object's method errors enabled, a failure also sets the thread's error
// information ("ZEPO Error: <text>.") and fails the call with
// 0x800A0000 | code. Dialog outcomes (2-8) are success and never raised.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "zepo_email_automation.h"
#include "zepo_runtime_guid.h"
#include "zepo_runtime_status.h"

namespace eml::automation {

// Who reports: the class, the dual interface its errors name, and the
// ProgID they carry as source (none for a class without one).
struct ClassIdentity {
    runtime::Guid clsid;
    runtime::Guid iid;
    const char* progId;  // nullptr: no source
};

inline constexpr ClassIdentity kSmtpIdentity{kZEPOSmtpClassId, IZEPOSmtp::kIid, kZEPOSmtpProgId};
inline constexpr ClassIdentity kPop3Identity{kZEPOPop3ClassId, IZEPOPop3::kIid, kZEPOPop3ProgId};
inline constexpr ClassIdentity kMessageIdentity{kZEPOMessageClassId, IZEPOMessage::kIid,
                                                kZEPOMessageProgId};
inline constexpr ClassIdentity kMimeEntityIdentity{kZMimeEntityClassId, IZMimeEntity::kIid,
                                                   nullptr};

// pReturnVal may be null. Returns kOk, or the raised failure value.
runtime::Status ReportResult(bool methodErrors, const ClassIdentity& who, EngineStatus status,
                             std::int16_t* pReturnVal) noexcept;

}  // namespace eml::automation
