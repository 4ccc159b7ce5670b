/*
 * Turns an engine status into what the host sees: a code in the result parameter, and a raised
 * error only when method errors are enabled and the status is below 1.
 */
#include "automation/report_result.h"

#include <new>
#include <string>

#include "automation/result_codes.h"
#include "zepo_runtime_error_info.h"

namespace eml::automation {

namespace {

// Sets the thread's error information; a failure to build it (memory) leaves
// the call's failure value as the only report.
void SetMethodError(const ClassIdentity& who, std::int32_t code) noexcept {
    // Building the strings can throw bad_alloc, which must not leave a noexcept function, as that
    // would terminate the process.
    try {
        runtime::ErrorFields fields;
        const std::string description = ErrorDescription(code);
        fields.description.assign(description.begin(), description.end());
        fields.iid = who.iid;
        if (who.progId != nullptr)
            fields.source.assign(who.progId,
                                 who.progId + std::char_traits<char>::length(who.progId));
        runtime::ErrorInfo* info = nullptr;
        if (runtime::Succeeded(runtime::CreateErrorInfo(fields, &info))) {
            runtime::SetErrorInfo(info);
            info->Release();
        }
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace

runtime::Status ReportResult(bool methodErrors, const ClassIdentity& who, EngineStatus status,
                             std::int16_t* pReturnVal) noexcept {
    const std::int32_t code = CodeOfStatus(status);
    // Stored before deciding whether to raise, so the code is delivered even when the call itself
    // fails.
    if (pReturnVal != nullptr) *pReturnVal = static_cast<std::int16_t>(code);
    if (status >= 1 || !methodErrors) return runtime::kOk;
    SetMethodError(who, code);
    return runtime::MethodFailure(code);
}

}  // namespace eml::automation
