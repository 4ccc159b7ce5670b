/*
 * Translates between the message as the engine holds it and the text shown in the dialog's fields.
 * ImportanceOf and RecipientBoxText read the message for display; RecipientTokens,
 * IsRecipientToken, FromWidget, BodyCharset and PriorityText serve the way back. None of them
 * keeps state or changes the message, so they can be called in any order, except that BodyCharset
 * names the default code page and therefore belongs after FromWidget.
 */
#include "dialogs/composition_rules.h"

#include <strings.h>

#include <climits>

#include "runtime/code_page.h"
#include "zepo_runtime_code_page.h"

namespace eml::dialogs {

namespace {

// The body read as a decimal integer: white space and one sign may stand in
// front, reading stops at the first non-digit, no digits give 0. False for a
// number that does not fit in 32 bits.
bool ReadDecimal(std::string_view text, std::int64_t& value) {
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value * 10 + (text[at] - '0');
        // Checked after each digit, so the 64-bit value cannot overflow however long the input is.
        // The limit is one above INT32_MAX because the sign is applied later: 2147483648 passes
        // here, and the final range test accepts it only with a minus.
        if (value > std::int64_t{INT32_MAX} + 1) return false;
    }
    if (negative) value = -value;
    return value >= INT32_MIN && value <= INT32_MAX;
}

// Writes level only when it returns true, so a field that decides nothing leaves the caller's
// value alone.
bool Decisive(const HeaderField& field, Importance& level) {
    if (field.body.IsNone() || field.body.empty()) return false;
    const std::string_view body = field.body.view();
    if (strcasecmp(field.name.c_str(), "X-Priority") == 0) {
        std::int64_t value = 0;
        // Trailing text is ignored, so "1 (Highest)" reads as 1 and gives High. A value such as 0
        // or 9 is not decisive, and the search moves on to the next field.
        if (!ReadDecimal(body, value)) return false;
        if (value == 1 || value == 2)
            level = Importance::kHigh;
        else if (value == 3)
            level = Importance::kNormal;
        else if (value == 4 || value == 5)
            level = Importance::kLow;
        else
            return false;
        return true;
    }
    if (strcasecmp(field.name.c_str(), "Importance") == 0) {
        const char* names[] = {"Low", "Normal", "High"};
        // The index is cast to Importance, so the names must stay in the order of the enum. The
        // whole body is compared: "High" matches, "High " does not.
        for (std::int32_t i = 0; i < 3; ++i) {
            if (strcasecmp(field.body.c_str(), names[i]) == 0) {
                level = static_cast<Importance>(i);
                return true;
            }
        }
    }
    return false;
}

}  // namespace

Importance ImportanceOf(const MailArray<HeaderField>& fields) noexcept {
    Importance level = Importance::kNormal;
    for (const HeaderField& field : fields) {
        if (Decisive(field, level)) return level;
    }
    return Importance::kNormal;
}

const char* PriorityText(Importance level) noexcept {
    switch (level) {
        case Importance::kLow:
            return "4";
        case Importance::kHigh:
            return "1";
        default:
            return "3";
    }
}

// Only addresses are written, not display names. A kind other than RCPT_TO and RCPT_CC selects the
// Bcc lists.
std::string RecipientBoxText(const OutgoingMessage& message, std::int32_t kind) {
    const MailArray<Mailbox>* plain = kind == RCPT_TO   ? &message.to
                                      : kind == RCPT_CC ? &message.cc
                                                        : &message.bcc;
    const MailArray<AddressGroup>* groups = kind == RCPT_TO   ? &message.toGroups
                                            : kind == RCPT_CC ? &message.ccGroups
                                                              : &message.bccGroups;
    std::string text;
    for (const Mailbox& mailbox : *plain) {
        text += mailbox.address.view();
        text += "; ";
    }
    for (const AddressGroup& group : *groups) {
        if (!group.disclose) continue;
        for (const Mailbox& member : group.members) {
            text += member.address.view();
            text += "; ";
        }
    }
    return text;
}

// The tokens are views into box, which must outlive them. "ab; cd; " gives "ab" and "cd": the
// search after "cd" finds only separators and ends the loop, so the trailing "; " adds no empty
// token.
std::vector<std::string_view> RecipientTokens(std::string_view box) {
    std::vector<std::string_view> tokens;
    std::size_t at = 0;
    while (at < box.size()) {
        at = box.find_first_not_of("; ", at);
        if (at == std::string_view::npos) break;
        std::size_t end = box.find_first_of("; ", at);
        if (end == std::string_view::npos) end = box.size();
        tokens.push_back(box.substr(at, end - at));
        at = end;
    }
    return tokens;
}

bool IsRecipientToken(std::string_view token) noexcept {
    const std::size_t first = token.find('@');
    return first != std::string_view::npos && token.find('@', first + 1) == std::string_view::npos;
}

// Both conversion steps must succeed; otherwise the text keeps its original bytes and only its
// line ends are changed.
std::string FromWidget(std::string_view text) {
    std::u16string wide;
    std::string converted;
    const std::string_view* source = &text;
    std::string_view view;
    if (runtime::CharsetToWide(text, "UTF-8", &wide) == runtime::kOk &&
        runtime::WideToCharset(wide, runtime::DefaultCodePage(), &converted) == runtime::kOk) {
        view = converted;
        source = &view;
    }
    std::string out;
    // Room for about one added CR per 32 bytes: 320 bytes reserve 332. Shorter lines merely make
    // the string grow.
    out.reserve(source->size() + source->size() / 32 + 2);
    for (std::size_t at = 0; at < source->size();) {
        const std::size_t lf = source->find('\n', at);
        const std::size_t end = lf == std::string_view::npos ? source->size() : lf;
        std::size_t runEnd = end;
        // Without this, a line that already ends in CR LF would come out with two CRs.
        if (runEnd > at && (*source)[runEnd - 1] == '\r') --runEnd;  // already CR LF
        out.append(source->substr(at, runEnd - at));
        if (lf == std::string_view::npos) break;
        out += "\r\n";
        at = lf + 1;
    }
    return out;
}

std::string BodyCharset(std::string_view body) {
    for (const char c : body) {
        // The cast is needed where char is signed, as bytes above 127 would then compare as
        // negative. An empty body gives "US-ASCII".
        if (static_cast<unsigned char>(c) > 127) return runtime::DefaultCodePage();
    }
    return "US-ASCII";
}

}  // namespace eml::dialogs
