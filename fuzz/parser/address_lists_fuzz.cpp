// Fuzz target: any bytes as the body of every address field, parsed and then
// walked through every query, valid or not. Checks that each index the
// counts promise can be fetched and that texts are handed out consistently.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/parsed_text_out.h"
#include "parser/address_lists.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

// Runs the two-call protocol on one text query: a null buffer asks for the size, terminator
// included, and the second call fills a buffer of exactly that size and returns the length without
// the terminator. A five-character text gives 6, then 5. The buffer starts full of 'x', so a
// terminator that was never written, or a NUL inside the text, makes strlen differ from needed -
// 1.
void CheckText(std::int32_t (*read)(const eml::ParsedMessage&, char*, std::int64_t),
               const eml::ParsedMessage& message) {
    const std::int32_t needed = read(message, nullptr, 0);
    Check(needed >= 1);
    std::string buffer(static_cast<std::size_t>(needed), 'x');
    Check(read(message, buffer.data(), needed) == needed - 1);
    Check(std::strlen(buffer.c_str()) == static_cast<std::size_t>(needed - 1));
}

void WalkQueries(eml::ParsedMessage& message) {
    // Starts and ends outside the accepted kinds 1 to 6, so that -1, 0 and 7 show that an unknown
    // kind gives a negative count and a failed copy.
    for (std::int32_t kind = -1; kind <= 7; ++kind) {
        for (bool withMembers : {false, true}) {
            const std::int32_t count = eml::MailboxCount(message, kind, withMembers);
            Check((kind >= 1 && kind <= 6) == (count >= 0));
            eml::MailArray<eml::Mailbox> all;
            const int copied = eml::CopyMailboxes(message, kind, withMembers, all);
            Check(copied == (count >= 0 ? 1 : 0));
            if (copied == 1) Check(all.size() == static_cast<std::size_t>(count));
            // Tries one index before and one after the valid range; both must be refused. With
            // three mailboxes, i runs from -1 to 3 and only 0, 1 and 2 may succeed.
            for (std::int32_t i = -1; i <= count; ++i) {
                eml::Mailbox mailbox;
                const int got = eml::MailboxAt(message, i, kind, withMembers, mailbox);
                Check(got == (i >= 0 && i < count ? 1 : 0));
                if (got == 1) Check(mailbox.address.IsPresent() || mailbox.displayName.IsPresent());
            }
        }
        const std::int32_t groups = eml::GroupCount(message, kind);
        // Groups are answered for kinds 3 to 6 only, so kinds 1 and 2 must be refused here
        // although MailboxCount accepts them.
        Check((kind >= 3 && kind <= 6) == (groups >= 0));
        for (std::int32_t i = -1; i <= groups; ++i) {
            const bool valid = i >= 0 && i < groups;
            const std::int32_t needed = eml::GroupNameAt(message, i, kind, nullptr, 0);
            // A valid group needs at least 1 even when its name is empty, because the size counts
            // the terminator.
            Check(valid == (needed >= 1));
            if (valid) {
                std::string name(static_cast<std::size_t>(needed), 'x');
                Check(eml::GroupNameAt(message, i, kind, name.data(), needed) == needed - 1);
            }
            eml::MailArray<eml::Mailbox> members;
            const std::int32_t memberCount = eml::GroupMembersAt(message, i, kind, members);
            // A group without members is still valid and gives 0, so only a negative count means a
            // refused index.
            Check(valid == (memberCount >= 0));
        }
    }
    CheckText(eml::SenderName, message);
    CheckText(eml::SenderAddress, message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    eml::ParsedMessage message;
    // Each of the six kinds gets its own field holding the same bytes, so one input reaches the
    // handling of every kind. The fields must be in place before ParseAddressFields runs.
    for (std::int32_t kind = 1; kind <= 6; ++kind) {
        eml::HeaderField field;
        field.name.Assign(eml::AddressFieldName(kind));
        field.body.Assign(text);
        message.fields.push_back(std::move(field));
    }
    eml::ParseAddressFields(message);
    WalkQueries(message);

    // The same bytes are also given directly to the parsers of a single mailbox and a single
    // group. Their results are ignored, since arbitrary input may or may not parse; these calls
    // only look for crashes.
    eml::Mailbox mailbox;
    eml::ParseMailbox(text, mailbox);
    eml::MailboxGroup group;
    eml::ParseGroup(text, group);
    return 0;
}
