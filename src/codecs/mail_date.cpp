#include "codecs/mail_date.h"

namespace eml {

void MailDate::Clear() noexcept {}
void MailDate::SetToNow() noexcept {}
std::int32_t MailDate::FormatDatePart(char*, std::int64_t, bool, bool) const noexcept { return -1; }
std::int32_t MailDate::FormatTimePart(char*, std::int64_t, bool, bool, bool) const noexcept {
    return -1;
}
std::int32_t MailDate::FormatDate(char*, std::int64_t, bool, bool, bool, bool, bool) const noexcept {
    return -1;
}

}  // namespace eml
