// Fuzz target: any bytes as an address field, parsed with display names as
// carried and in UTF-8. Both parses must list the same items in the same
// places, and every converted name must be valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/charset_conversion.h"
#include "parser/address_lists.h"
#include "parser/unicode_texts.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    eml::ParsedMessage message;
    message.to.fieldText.Assign(std::string(reinterpret_cast<const char*>(data), size));
    if (!eml::ParseAddressList(message.to)) return 0;
    for (bool members : {false, true}) {
        std::vector<eml::Utf8Name> names;
        if (eml::MailboxNamesUtf8(message, 4, members, names) != 1) return 0;
        eml::MailArray<eml::Mailbox> bytes;
        Check(eml::CopyMailboxes(message, 4, members, bytes) == 1);
        Check(names.size() == bytes.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            Check(names[i].present == bytes[i].displayName.IsPresent());
            if (names[i].converted) Check(eml::IsValidUtf8(names[i].text));
            Check(names[i].text.find('\0') == std::string::npos);
        }
    }
    eml::MailboxList utf8;
    utf8.fieldText = message.to.fieldText;
    if (!eml::ParseAddressListUtf8(utf8)) return 0;
    Check(utf8.groups.size() == message.to.groups.size());
    for (std::size_t g = 0; g < utf8.groups.size(); ++g) {
        Check(utf8.groups[g].members.size() == message.to.groups[g].members.size());
        Check(utf8.groups[g].name.empty() || !message.to.groups[g].name.empty());
    }
    return 0;
}
