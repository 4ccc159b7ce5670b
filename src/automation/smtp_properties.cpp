// ZEPOSmtp: the properties. Texts are stored as none for a null or empty
// string and read back as a null string; numbers and enumerations are
// stored unchanged except ServerPort and Timeout (absolute values).
#include "automation/smtp_object.h"

namespace eml::automation {

Status ZEPOSmtp::get_ServerAddress(String* pVal) {
    return settings_.GetServerAddress(pVal);
}
Status ZEPOSmtp::put_ServerAddress(String newVal) {
    return settings_.PutServerAddress(newVal);
}
Status ZEPOSmtp::get_ServerPort(std::int32_t* pVal) {
    return settings_.GetServerPort(pVal);
}
Status ZEPOSmtp::put_ServerPort(std::int32_t newVal) {
    return settings_.PutServerPort(newVal);
}
Status ZEPOSmtp::get_Timeout(std::int32_t* pVal) {
    return settings_.GetTimeout(pVal);
}
Status ZEPOSmtp::put_Timeout(std::int32_t newVal) {
    return settings_.PutTimeout(newVal);
}
Status ZEPOSmtp::get_UserName(String* pVal) {
    return settings_.GetUserName(pVal);
}
Status ZEPOSmtp::put_UserName(String newVal) {
    return settings_.PutUserName(newVal);
}
Status ZEPOSmtp::get_Password(String* pVal) {
    return settings_.GetPassword(pVal);
}
Status ZEPOSmtp::put_Password(String newVal) {
    return settings_.PutPassword(newVal);
}

Status ZEPOSmtp::get_ServerResponse(String* pVal) {
    return GetText(serverResponse_, pVal);
}

Status ZEPOSmtp::get_StopFireSendingStatusEvent(VariantBool* pVal) {
    return GetStopFire(pVal);
}
Status ZEPOSmtp::put_StopFireSendingStatusEvent(VariantBool newVal) {
    return PutStopFire(newVal);
}

Status ZEPOSmtp::get_SenderName(String* pVal) {
    return GetText(senderName_, pVal);
}
// Both helpers take the source first and the destination second: GetText starts with the field,
// PutText with the host's text.
Status ZEPOSmtp::put_SenderName(String newVal) {
    return PutText(newVal, senderName_);
}

Status ZEPOSmtp::get_SenderAddress(String* pVal) {
    return GetText(senderAddress_, pVal);
}
Status ZEPOSmtp::put_SenderAddress(String newVal) {
    return PutText(newVal, senderAddress_);
}

Status ZEPOSmtp::get_Subject(String* pVal) {
    return GetText(subject_, pVal);
}
Status ZEPOSmtp::put_Subject(String newVal) {
    return PutText(newVal, subject_);
}

Status ZEPOSmtp::get_TextualBody(String* pVal) {
    return GetText(textualBody_, pVal);
}
// Leaves entities mode and empties the message's body, which also removes
// its entities, before the new text is stored.
Status ZEPOSmtp::put_TextualBody(String newVal) {
    MailString body;
    // Converts the host's text into a local before anything changes, so a failed conversion leaves
    // the message, the mode and the stored text as they were. Every conversion failure is reported
    // as out of memory.
    if (ArgumentFromHost(newVal, &body) != status::kSuccess) return runtime::kOutOfMemory;
    // Without a message there is nothing to empty, so the busy check is skipped too and only the
    // fields below change.
    if (message_ != nullptr) {
        // Must come before the engine call: a busy object refuses the new text with its message
        // still untouched.
        if (Busy()) return runtime::kFailure;
        const EngineStatus s =
            EmlSetTextualBody(message_, nullptr, FORMAT_PLAIN, nullptr, nullptr, BODY_ENC_AUTO);
        // Only exhaustion keeps its own result; any other engine failure, such as kInvalidHandle
        // (-100), reaches the host as kFailure.
        if (s == status::kNoMemory) return runtime::kOutOfMemory;
        if (s != status::kSuccess) return runtime::kFailure;
    }
    // The fields change only once the engine has emptied the body, so after a failure they still
    // hold their old values. The new text goes into textualBody_ alone here; the engine call above
    // was given a null text.
    entitiesMode_ = false;
    textualBody_ = std::move(body);
    return runtime::kOk;
}

Status ZEPOSmtp::get_TextualBodyFormat(BODYFORMAT* pVal) {
    return GetValue(static_cast<BODYFORMAT>(textualBodyFormat_), pVal);
}
Status ZEPOSmtp::put_TextualBodyFormat(BODYFORMAT newVal) {
    // Stored without a range check, so the success result does not mean that the number is a known
    // format. otherTextualBodyFormat_ is a separate field and keeps its text whichever format is
    // set.
    textualBodyFormat_ = newVal;
    return runtime::kOk;
}

Status ZEPOSmtp::get_OtherTextualBodyFormat(String* pVal) {
    return GetText(otherTextualBodyFormat_, pVal);
}
Status ZEPOSmtp::put_OtherTextualBodyFormat(String newVal) {
    return PutText(newVal, otherTextualBodyFormat_);
}

Status ZEPOSmtp::get_TextualBodyCharSet(String* pVal) {
    return GetText(textualBodyCharSet_, pVal);
}
Status ZEPOSmtp::put_TextualBodyCharSet(String newVal) {
    return PutText(newVal, textualBodyCharSet_);
}

Status ZEPOSmtp::get_TextualBodyEncoding(BODYENCODING* pVal) {
    return GetValue(static_cast<BODYENCODING>(textualBodyEncoding_), pVal);
}
Status ZEPOSmtp::put_TextualBodyEncoding(BODYENCODING newVal) {
    // Takes effect on the field only. put_TextualBody does not use it when it empties the message;
    // it passes BODY_ENC_AUTO there.
    textualBodyEncoding_ = newVal;
    return runtime::kOk;
}

Status ZEPOSmtp::get_EnableMethodErrors(VariantBool* pVal) {
    return GetEnableMethodErrors(pVal);
}
Status ZEPOSmtp::put_EnableMethodErrors(VariantBool newVal) {
    return PutEnableMethodErrors(newVal);
}

}  // namespace eml::automation
