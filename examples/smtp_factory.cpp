// How the example gets its ZEPOSmtp: through the runtime by ProgID when the
// component is registered; otherwise it makes the object in-process from
// the automation library it is linked with, so it also runs where nothing
// is registered.
#include "automation/smtp_object.h"
#include "zepo_email_automation.h"
#include "zepo_runtime.h"

eml::runtime::Status MakeSmtp(eml::automation::IZEPOSmtp** out) {
    using namespace eml;
    if (runtime::Succeeded(runtime::CreateObject(automation::kZEPOSmtpProgId, out))) {
        return runtime::kOk;
    }
    return automation::CreateSmtpObject(nullptr, automation::IZEPOSmtp::kIid,
                                        reinterpret_cast<void**>(out));
}
