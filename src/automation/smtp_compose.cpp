// ZEPOSmtp: the methods that compose the message, the group builder, the
// header text encoder and saving.
#include <initializer_list>
#include <string>

#include "automation/smtp_object.h"

namespace eml::automation {

namespace {

// One argument still to be converted. Both pointers are borrowed, so the host string and the
// target text must outlive the FromHostAll call; callers pass locals for the targets.
struct Arg {
    const char16_t* text;
    MailString* out;
};

// Converts every host string in order; the first failure (-1) is the result.
EngineStatus FromHostAll(std::initializer_list<Arg> args) noexcept {
    // Texts before the failing one are already converted by then. The callers convert into locals
    // and drop them on failure, so half-read arguments never reach the message or the group.
    for (const Arg& arg : args) {
        const EngineStatus s = ArgumentFromHost(arg.text, arg.out);
        if (s != status::kSuccess) return s;
    }
    return status::kSuccess;
}

}  // namespace

// The pattern the other adding methods follow: convert the texts, refuse while a transfer runs,
// make the message if there is none, call the engine, and report. Each step runs only if s is
// still success, so the first failure is the one reported: a text that cannot be converted gives
// its own status even during a transfer, not -5.
Status ZEPOSmtp::AddAuthor(String bstrName, String bstrAddress, std::int16_t* pReturnVal) {
    MailString name, address;
    EngineStatus s = FromHostAll({Arg{bstrName, &name}, Arg{bstrAddress, &address}});
    if (s == status::kSuccess) s = Busy() ? status::kFailed : EnsureMessage();
    if (s == status::kSuccess) {
        // MailboxOf takes the address first, while the method takes the name first. Both are
        // MailString, so the compiler would not notice a swap. The record only points into the two
        // locals, which live until the engine call has returned.
        const EmlMailbox mailbox = MailboxOf(address, name);
        s = EmlAddAuthor(message_, &mailbox);
    }
    return Report(s, pReturnVal);
}

// Same steps as AddAuthor, but for a single Reply-To mailbox; AddReplyToGroup adds the group built
// with AddToGroup instead.
Status ZEPOSmtp::AddReplyTo(String bstrName, String bstrAddress, std::int16_t* pReturnVal) {
    MailString name, address;
    EngineStatus s = FromHostAll({Arg{bstrName, &name}, Arg{bstrAddress, &address}});
    if (s == status::kSuccess) s = Busy() ? status::kFailed : EnsureMessage();
    if (s == status::kSuccess) {
        const EmlMailbox mailbox = MailboxOf(address, name);
        s = EmlAddReplyTo(message_, &mailbox);
    }
    return Report(s, pReturnVal);
}

// RcptType goes to the engine unchanged; no range is checked here, so a bad value is answered by
// whatever status the engine gives.
Status ZEPOSmtp::AddRecipient(String bstrName, String bstrAddress, RECIPIENTTYPE RcptType,
                              std::int16_t* pReturnVal) {
    MailString name, address;
    EngineStatus s = FromHostAll({Arg{bstrName, &name}, Arg{bstrAddress, &address}});
    if (s == status::kSuccess) s = Busy() ? status::kFailed : EnsureMessage();
    if (s == status::kSuccess) {
        const EmlMailbox mailbox = MailboxOf(address, name);
        s = EmlAddRecipient(message_, &mailbox, RcptType);
    }
    return Report(s, pReturnVal);
}

// An empty name or body counts as none and is handed on as null, so judging a missing field name
// is left to the engine.
Status ZEPOSmtp::AddHeader(String bstrFieldName, String bstrFieldBody, std::int16_t* pReturnVal) {
    MailString name, body;
    EngineStatus s = FromHostAll({Arg{bstrFieldName, &name}, Arg{bstrFieldBody, &body}});
    if (s == status::kSuccess) s = Busy() ? status::kFailed : EnsureMessage();
    if (s == status::kSuccess) s = EmlAddHeader(message_, name.OrNull(), body.OrNull());
    return Report(s, pReturnVal);
}

// An attachment puts the object back into textual body mode: with entitiesMode_ false,
// ApplyProperties writes the TextualBody property into the message again at the next send or save.
Status ZEPOSmtp::AddAttachment(String bstrPath, ATTACHENCODING Encoding, String bstrDisplayName,
                               String bstrDescription, std::int16_t* pReturnVal) {
    MailString path, displayName, description;
    EngineStatus s = FromHostAll({Arg{bstrPath, &path}, Arg{bstrDisplayName, &displayName},
                                  Arg{bstrDescription, &description}});
    // Busy is tested before entitiesMode_ is touched, so a handler that re-enters during a
    // transfer cannot change the mode.
    if (s == status::kSuccess && Busy()) s = status::kFailed;
    if (s == status::kSuccess) {
        entitiesMode_ = false;
        s = EnsureMessage();
    }
    if (s == status::kSuccess) {
        // Anything other than quoted-printable falls back to base64, so an unknown number from the
        // host is not an error.
        const std::int32_t encoding =
            Encoding == ATTACH_ENC_QUOTEDPRINTABLE ? ATTACH_ENC_QUOTEDPRINTABLE : ATTACH_ENC_BASE64;
        s = EmlAddAttachment(message_, path.OrNull(), encoding, displayName.OrNull(),
                             description.OrNull());
    }
    return Report(s, pReturnVal);
}

// Like AddAttachment, this returns the object to textual body mode before the message is added.
Status ZEPOSmtp::AddEncapsulatedMessage(String bstrFilename, std::int16_t* pReturnVal) {
    MailString fileName;
    EngineStatus s = ArgumentFromHost(bstrFilename, &fileName);
    if (s == status::kSuccess && Busy()) s = status::kFailed;
    if (s == status::kSuccess) {
        entitiesMode_ = false;
        s = EnsureMessage();
    }
    if (s == status::kSuccess) {
        // Loaded into a temporary parsed message, copied in, discarded.
        EmlHandle* parsed = nullptr;
        // The parsed message is released only after a successful load, and whether or not the
        // adding worked; s keeps the status of the adding, since the release does not assign it.
        s = EmlLoadMessage(&parsed, fileName.OrNull());
        if (s == status::kSuccess) {
            s = EmlAddEncapsulatedMessage(message_, parsed);
            EmlReleaseHandle(&parsed);
        }
    }
    return Report(s, pReturnVal);
}

// Switches the object to entity mode, in which the host builds the body from entities and
// ApplyProperties stops after the subject. The TextualBody property is cleared as well, so a later
// return to textual mode does not bring back the old text.
Status ZEPOSmtp::AddMimeEntity(String bstrEntityBody, BODYFORMAT Format, String bstrOtherFormat,
                               String bstrCharSet, ENTITYENCODING Encoding, String bstrDisplayName,
                               String bstrDescription, VariantBool bAlternative,
                               std::int16_t* pReturnVal) {
    MailString body, otherFormat, charset, displayName, description;
    EngineStatus s = FromHostAll({Arg{bstrEntityBody, &body}, Arg{bstrOtherFormat, &otherFormat},
                                  Arg{bstrCharSet, &charset}, Arg{bstrDisplayName, &displayName},
                                  Arg{bstrDescription, &description}});
    if (s == status::kSuccess && Busy()) s = status::kFailed;
    if (s == status::kSuccess) {
        entitiesMode_ = true;
        textualBody_.Clear();
        s = EnsureMessage();
    }
    if (s == status::kSuccess) {
        // The engine maps the format as for the textual body (anything but
        // 1-4 makes a non-textual entity); the encoding passes unchanged.
        const EmlEntityRecord entity{body.OrNull(),       Format,   otherFormat.OrNull(),
                                     charset.OrNull(),    Encoding, displayName.OrNull(),
                                     description.OrNull()};
        // A host's true is usually -1, so any nonzero value is turned into the 1 the engine is
        // given.
        s = EmlAddMimeEntity(message_, &entity, bAlternative != 0 ? 1 : 0);
    }
    return Report(s, pReturnVal);
}

// nIndex is passed through as the host gave it. If no message exists yet, one is made first, so
// the engine is the one to answer for an index that matches no entity.
Status ZEPOSmtp::AddMimeEntityHeader(std::int32_t nIndex, String bstrFieldName,
                                     String bstrFieldBody, std::int16_t* pReturnVal) {
    MailString name, body;
    EngineStatus s = FromHostAll({Arg{bstrFieldName, &name}, Arg{bstrFieldBody, &body}});
    if (s == status::kSuccess) s = Busy() ? status::kFailed : EnsureMessage();
    if (s == status::kSuccess) {
        s = EmlAddMimeEntityHeader(message_, nIndex, name.OrNull(), body.OrNull());
    }
    return Report(s, pReturnVal);
}

// Without a message there is nothing to clear, and that counts as success; no message is made just
// to be emptied. Options goes to the engine unchanged.
Status ZEPOSmtp::ClearMessageContents(MSGCLEAROPTIONS Options, std::int16_t* pReturnVal) {
    if (Busy()) return Report(status::kFailed, pReturnVal);
    // The properties and the group builder are left alone.
    const EngineStatus s =
        message_ != nullptr ? EmlClearMessageContents(message_, Options) : status::kSuccess;
    return Report(s, pReturnVal);
}

// ---- The group builder ------------------------------------------------------

Status ZEPOSmtp::SetGroupName(String bstrGroupName, std::int16_t* pReturnVal) {
    return Report(ArgumentFromHost(bstrGroupName, &groupName_), pReturnVal);
}

// Only the builder in this object is touched, neither message nor client, so there is no Busy test
// and no message is made. AddGroup reads the list later.
Status ZEPOSmtp::AddToGroup(String bstrName, String bstrAddress, std::int16_t* pReturnVal) {
    // Members are checked when the group is added.
    GroupMember member;
    // GroupMember holds the address first, while the arguments come name first, so the fields are
    // named explicitly here.
    EngineStatus s =
        FromHostAll({Arg{bstrName, &member.displayName}, Arg{bstrAddress, &member.address}});
    // Growing the list may run out of memory. The exception must not reach the host, so it is
    // turned into -1, and the list keeps the members it had.
    if (s == status::kSuccess &&
        !RanWithoutExhaustion([&] { groupMembers_.push_back(std::move(member)); })) {
        s = status::kNoMemory;
    }
    return Report(s, pReturnVal);
}

// Empties the builder only. Groups already added to the message stay there.
Status ZEPOSmtp::ResetGroup(std::int16_t* pReturnVal) {
    groupName_.Clear();
    groupMembers_.clear();
    return Report(status::kSuccess, pReturnVal);
}

// The kind of recipient means nothing for Reply-To; the 0 fills the parameter and AddGroup does
// not pass it on in this case.
Status ZEPOSmtp::AddReplyToGroup(VariantBool bDisclose, std::int16_t* pReturnVal) {
    return Report(AddGroup(true, 0, bDisclose), pReturnVal);
}

Status ZEPOSmtp::AddRecipientsGroup(RECIPIENTTYPE Type, VariantBool bDisclose,
                                    std::int16_t* pReturnVal) {
    return Report(AddGroup(false, Type, bDisclose), pReturnVal);
}

// Shared by both group methods: turns the builder's name and members into engine records and adds
// them as one group. Nothing is removed from the builder, whatever the result.
EngineStatus ZEPOSmtp::AddGroup(bool replyTo, std::int32_t kind, VariantBool bDisclose) noexcept {
    if (Busy()) return status::kFailed;
    EngineStatus s = EnsureMessage();
    if (s != status::kSuccess) return s;
    // The builder stays as it is, so the same group can be added elsewhere.
    std::vector<EmlMailbox> members;
    if (!RanWithoutExhaustion([&] {
            members.reserve(groupMembers_.size());
            for (const GroupMember& m : groupMembers_) {
                // Each record points into the texts of groupMembers_, so that list must not change
                // before the engine call below returns.
                members.push_back(MailboxOf(m.address, m.displayName));
            }
        })) {
        return status::kNoMemory;
    }
    // An empty group is passed as a null pointer with count 0, since data() of an empty vector
    // need not be null.
    const EmlMailbox* first = members.empty() ? nullptr : members.data();
    const auto count = static_cast<std::int32_t>(members.size());
    const std::int32_t disclose = bDisclose != 0 ? 1 : 0;
    return replyTo
               ? EmlAddReplyToGroup(message_, groupName_.OrNull(), first, count, disclose)
               : EmlAddRecipientsGroup(message_, groupName_.OrNull(), first, count, kind, disclose);
}

// ---- Header text and saving -------------------------------------------------

Status ZEPOSmtp::EncodeHeaderText(String bstrText, String bstrCharSet, HEADERENCODING Encoding,
                                  String* pEncodedText) {
    // No 16-bit result: a failure shows only as a raised error.
    return Report(EncodeHeaderTextSteps(bstrText, bstrCharSet, Encoding, pEncodedText), nullptr);
}

// Works on its arguments alone, so it needs no message or client and may run during a transfer.
// The result is set to null before anything else can fail, so the host never reads a stale pointer
// after an error.
EngineStatus ZEPOSmtp::EncodeHeaderTextSteps(String bstrText, String bstrCharSet,
                                             HEADERENCODING Encoding,
                                             String* pEncodedText) noexcept {
    if (pEncodedText == nullptr) return status::kInvalidParameter;
    *pEncodedText = nullptr;
    MailString text, charset;
    EngineStatus s = FromHostAll({Arg{bstrText, &text}, Arg{bstrCharSet, &charset}});
    if (s != status::kSuccess) return s;
    // B for HEADER_ENC_BASE64, Q for every other value.
    const std::int32_t encoding =
        Encoding == HEADER_ENC_BASE64 ? HEADER_ENC_BASE64 : HEADER_ENC_QUOTEDPRINTABLE;
    std::int32_t size = 0;
    // The first call has no buffer and only asks for the size; the second fills a buffer of that
    // size. Both must get the same text, charset and encoding, or the size would not fit.
    s = EmlEncodeHeaderText(text.OrNull(), charset.OrNull(), encoding, nullptr, &size);
    if (s != status::kSuccess) return s;
    std::string encoded;
    if (!RanWithoutExhaustion([&] { encoded.resize(static_cast<std::size_t>(size)); })) {
        return status::kNoMemory;
    }
    s = EmlEncodeHeaderText(text.OrNull(), charset.OrNull(), encoding, encoded.data(), &size);
    if (s != status::kSuccess) return s;
    // Cut to the size the second call reports, so that spare room in the buffer does not become
    // part of the host's string.
    encoded.resize(static_cast<std::size_t>(size));
    if (runtime::Failed(TextToHost(encoded, pEncodedText))) return status::kNoMemory;
    return status::kSuccess;
}

// Needs no client. The sender, subject and body live in properties until ApplyProperties copies
// them into the message, so that step must come before the engine writes the file, or they would
// be missing or out of date.
Status ZEPOSmtp::SaveMessage(String bstrFilename, VariantBool bOverwrite,
                             std::int16_t* pReturnVal) {
    MailString fileName;
    EngineStatus s = ArgumentFromHost(bstrFilename, &fileName);
    if (s == status::kSuccess) s = Busy() ? status::kFailed : EnsureMessage();
    if (s == status::kSuccess) s = ApplyProperties();
    // The engine adds one more "X-Unsent: 1" to the message, then saves it
    // rendered for a file (no Date, no Message-ID).
    if (s == status::kSuccess) {
        s = EmlSaveMessage(message_, fileName.OrNull(), bOverwrite != 0 ? 1 : 0);
    }
    return Report(s, pReturnVal);
}

}  // namespace eml::automation
