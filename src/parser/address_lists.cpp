#include "parser/address_lists.h"

#include <algorithm>
#include <array>
#include <new>
#include <string>

#include "base/no_memory.h"
#include "codecs/encoded_words.h"
#include "parser/header_fields.h"
#include "text/lexical_tokens.h"

namespace eml {
namespace {

constexpr std::size_t kNotFound = std::string_view::npos;

constexpr std::array<std::string_view, 7> kFieldNames = {"",   "From", "Sender", "Reply-To",
                                                         "To", "Cc",   "Bcc"};

bool IsListKind(std::int32_t kind) noexcept {
    return kind >= 1 && kind <= 6;
}
// Only Reply-To, To, Cc and Bcc keep groups.
bool IsGroupKind(std::int32_t kind) noexcept {
    return kind >= 3 && kind <= 6;
}

// Position of the first unescaped `wanted` outside quoted strings (and
// outside domain literals when skipLiterals), or kNotFound.
std::size_t FindOutside(std::string_view text, char wanted, bool skipLiterals) noexcept {
    const unsigned pieces = kQuotedStrings | (skipLiterals ? kDomainLiterals : 0u);
    return eml::FindOutside(text, std::string_view(&wanted, 1), pieces);
}

// Appends the bytes of run except double quotes.
void AppendWithoutQuotes(std::string& out, std::string_view run) {
    std::size_t start = 0;
    std::size_t quote;
    while ((quote = run.find('"', start)) != std::string_view::npos) {
        out.append(run.substr(start, quote - start));
        start = quote + 1;
    }
    out.append(run.substr(start));
}

// Spaces removed at both ends without a new allocation.
void TrimInPlace(std::string& text) noexcept {
    const std::size_t last = text.find_last_not_of(' ');
    if (last == std::string::npos) {
        text.clear();
        return;
    }
    text.erase(last + 1);
    text.erase(0, text.find_first_not_of(' '));
}

// How a list's display names and group names are stored: the decoded
// bytes as carried, or converted to UTF-8.
enum class PhraseForm { kBytes, kUtf8 };

// Display names and group names: unescaped double quotes removed, quoting
// backslashes removed, trimmed, encoded words decoded. Left unset when that
// gives nothing. In UTF-8 form a name that does not convert is left unset
// too. Returns whether the name has content in its byte form, so that both
// forms keep the same items. May throw std::bad_alloc.
bool SetPhrase(std::string_view text, MailString& out, PhraseForm form) {
    out.Clear();
    std::string plain;
    plain.reserve(text.size());
    LexicalScanner scanner(text, kQuotedPairsOnly);
    LexicalToken token;
    while (scanner.Next(token)) {
        if (token.kind == TokenKind::kRun) {
            AppendWithoutQuotes(plain, token.text);
        } else {
            plain.append(QuotedByte(token.text));
        }
    }
    TrimInPlace(plain);
    if (plain.empty()) return false;
    // A text without "=?" holds no encoded word: decoding would copy it
    // unchanged.
    const bool hasWords = plain.find("=?") != std::string::npos;
    bool hasContent = true;
    if (hasWords) {
        DecodedData decoded;
        if (DecodeHeaderText(decoded, plain.c_str()) != 1) throw std::bad_alloc();
        hasContent = !decoded.view().empty();
        if (form == PhraseForm::kBytes) {
            if (hasContent) out.Set(decoded.view());
            return hasContent;
        }
    }
    if (form == PhraseForm::kBytes) {
        out.Adopt(std::move(plain));
        return true;
    }
    std::string utf8;
    if (hasContent && DecodeHeaderTextToUtf8(plain, utf8)) {
        utf8.erase(std::min(utf8.size(), utf8.find('\0')));  // texts hold no NUL
        if (!utf8.empty()) out.Adopt(std::move(utf8));
    }
    return hasContent;
}

// The address between the angle brackets: unescaped double quotes dropped
// except inside a domain literal, which is copied as written; quoting
// backslashes removed everywhere; trimmed. May throw std::bad_alloc.
std::string CleanAddress(std::string_view text) {
    std::string address;
    address.reserve(text.size());
    LexicalScanner scanner(text, kDomainLiterals);
    LexicalToken token;
    while (scanner.Next(token)) {
        switch (token.kind) {
            case TokenKind::kRun:
                AppendWithoutQuotes(address, token.text);
                break;
            case TokenKind::kDomainLiteral:
                AppendUnescaped(address, token.text);
                break;
            default:
                address.append(QuotedByte(token.text));
                break;
        }
    }
    TrimInPlace(address);
    return address;
}

// Members of all the list's groups.
std::size_t GroupMemberCount(const MailboxList& list) noexcept {
    if (list.groups.empty()) return 0;
    const MailboxGroup& last = list.groups.back();
    return last.membersBefore + last.members.size();
}

// ParseMailbox and ParseGroup, which may throw std::bad_alloc. Each
// returns whether the item has content (and so is kept in a list).
bool ReadMailbox(std::string_view text, Mailbox& mailbox, PhraseForm form) {
    mailbox.address.Clear();
    mailbox.displayName.Clear();
    bool named = false;
    std::size_t addressStart = 0;
    const std::size_t open = FindOutside(text, '<', true);
    if (open != kNotFound) {
        if (open > 0) named = SetPhrase(text.substr(0, open), mailbox.displayName, form);
        addressStart = open + 1;
    }
    std::string_view rest = text.substr(addressStart);
    const std::size_t close = FindOutside(rest, '>', false);
    if (close != kNotFound) rest = rest.substr(0, close);
    std::string address = CleanAddress(rest);
    if (!address.empty()) mailbox.address.Adopt(std::move(address));
    return named || mailbox.address.IsPresent();
}

bool ReadGroup(std::string_view text, MailboxGroup& group, PhraseForm form) {
    group.name.Clear();
    group.members.clear();
    group.membersBefore = 0;
    bool named = false;
    std::string_view members = text;
    const std::size_t colon = FindOutside(text, ':', true);
    if (colon != kNotFound) {
        named = SetPhrase(text.substr(0, colon), group.name, form);
        members = text.substr(colon + 1);
    }
    const std::size_t end = FindOutside(members, ';', false);
    if (end != kNotFound) members = members.substr(0, end);

    // Members are split at commas outside quotes and domain literals.
    while (true) {
        const std::size_t comma = FindOutside(members, ',', true);
        Mailbox member;
        if (ReadMailbox(members.substr(0, comma), member, form)) {
            group.members.push_back(std::move(member));
        }
        if (comma == kNotFound) break;
        members = members.substr(comma + 1);
    }
    return named || !group.members.empty();
}

// One item of the list walk, stored by the rules of its kind. May throw
// std::bad_alloc.
void AppendItem(MailboxList& list, std::string_view item, bool inGroup, PhraseForm form) {
    if (inGroup) {
        MailboxGroup group;
        if (!ReadGroup(item, group, form)) return;
        group.membersBefore = GroupMemberCount(list);
        list.groups.push_back(std::move(group));
        return;
    }
    Mailbox mailbox;
    if (ReadMailbox(item, mailbox, form)) list.mailboxes.push_back(std::move(mailbox));
}

// The walk of ParseAddressList. May throw std::bad_alloc.
void ReadAddressList(MailboxList& list, PhraseForm form) {
    const std::string normalized = NormalizeFieldText(list.fieldText.view());
    const std::string_view text = TrimSpaces(normalized);

    // Each comma ends an item; the walk then goes on from the trimmed text
    // after it with inGroup cleared, which is where a fresh walk of the
    // remaining text would begin.
    std::size_t start = 0;
    std::size_t i = 0;
    bool inGroup = false;
    while ((i = eml::FindOutside(text, ":,", kQuotedStrings | kDomainLiterals, i)) < text.size()) {
        if (text[i] == ':') {
            // Commas inside a group do not split it. The ";" that ends the
            // group is looked for outside quoted strings, as ParseGroup
            // does, so a quoted ";" in a member's name cannot end it early.
            inGroup = true;
            const std::size_t end = eml::FindOutside(text, ";", kQuotedStrings, i + 1);
            i = end == kNotFound ? text.size() : end + 1;
        } else {
            AppendItem(list, text.substr(start, i - start), inGroup, form);
            inGroup = false;
            start = i + 1;
            while (start < text.size() && text[start] == ' ') ++start;
            i = start;
        }
    }
    if (start < text.size()) AppendItem(list, text.substr(start), inGroup, form);
}

// Index i of the combined sequence (plain mailboxes, then group members);
// null when out of range.
const Mailbox* FindMailbox(const MailboxList& list, std::int32_t index,
                           bool withGroupMembers) noexcept {
    if (index < 0) return nullptr;
    auto rest = static_cast<std::size_t>(index);
    if (rest < list.mailboxes.size()) return &list.mailboxes[rest];
    if (!withGroupMembers) return nullptr;
    rest -= list.mailboxes.size();
    // The last group whose members start at or before rest: its members
    // hold rest unless rest is past the last member (empty groups before it
    // start where it does, so they are skipped).
    const auto after = std::upper_bound(
        list.groups.begin(), list.groups.end(), rest,
        [](std::size_t wanted, const MailboxGroup& group) { return wanted < group.membersBefore; });
    if (after == list.groups.begin()) return nullptr;
    const MailboxGroup& group = *(after - 1);
    rest -= group.membersBefore;
    return rest < group.members.size() ? &group.members[rest] : nullptr;
}

const MailboxGroup* FindGroup(ParsedMessage& message, std::int32_t index,
                              std::int32_t kind) noexcept {
    const MailboxList* list = IsGroupKind(kind) ? AddressList(message, kind) : nullptr;
    if (list == nullptr || index < 0 || static_cast<std::size_t>(index) >= list->groups.size()) {
        message.status = status::kInvalidParameter;
        return nullptr;
    }
    return &list->groups[static_cast<std::size_t>(index)];
}

std::int32_t ClampCount(std::size_t count) noexcept {
    constexpr std::size_t kMax = 0x7fffffff;
    return static_cast<std::int32_t>(count < kMax ? count : kMax);
}

}  // namespace

std::string_view AddressFieldName(std::int32_t kind) noexcept {
    return IsListKind(kind) ? kFieldNames[static_cast<std::size_t>(kind)] : std::string_view();
}

MailboxList* AddressList(ParsedMessage& message, std::int32_t kind) noexcept {
    switch (kind) {
        case 1:
            return &message.from;
        case 2:
            return &message.sender;
        case 3:
            return &message.replyTo;
        case 4:
            return &message.to;
        case 5:
            return &message.cc;
        case 6:
            return &message.bcc;
        default:
            return nullptr;
    }
}

const MailboxList* AddressList(const ParsedMessage& message, std::int32_t kind) noexcept {
    return AddressList(const_cast<ParsedMessage&>(message), kind);
}

bool ParseAddressList(MailboxList& list) noexcept {
    list.mailboxes.clear();
    list.groups.clear();
    if (list.fieldText.IsNone()) return true;
    return RanWithoutExhaustion([&] { ReadAddressList(list, PhraseForm::kBytes); });
}

bool ParseAddressListUtf8(MailboxList& list) noexcept {
    list.mailboxes.clear();
    list.groups.clear();
    if (list.fieldText.IsNone()) return true;
    return RanWithoutExhaustion([&] { ReadAddressList(list, PhraseForm::kUtf8); });
}

bool ParseAddressFields(ParsedMessage& message) noexcept {
    bool complete = true;
    for (std::int32_t kind = 1; kind <= 6; ++kind) {
        MailboxList& list = *AddressList(message, kind);
        const SharedText* body = GetFieldBody(message.fields, AddressFieldName(kind), 0);
        list.fieldText = body != nullptr ? *body : SharedText();
        if (!ParseAddressList(list)) complete = false;
    }
    return complete;
}

int ParseMailbox(std::string_view text, Mailbox& mailbox) noexcept {
    if (RanWithoutExhaustion([&] { ReadMailbox(text, mailbox, PhraseForm::kBytes); })) return 1;
    mailbox.address.Clear();
    mailbox.displayName.Clear();
    return 0;
}

int ParseGroup(std::string_view text, MailboxGroup& group) noexcept {
    if (RanWithoutExhaustion([&] { ReadGroup(text, group, PhraseForm::kBytes); })) return 1;
    group.name.Clear();
    group.members.clear();
    return 0;
}

std::int32_t MailboxCount(ParsedMessage& message, std::int32_t kind,
                          bool withGroupMembers) noexcept {
    const MailboxList* list = AddressList(message, kind);
    if (list == nullptr) {
        message.status = status::kInvalidParameter;
        return -1;
    }
    std::size_t count = list->mailboxes.size();
    if (withGroupMembers && IsGroupKind(kind)) count += GroupMemberCount(*list);
    return ClampCount(count);
}

int MailboxAt(ParsedMessage& message, std::int32_t index, std::int32_t kind, bool withGroupMembers,
              Mailbox& mailbox) noexcept {
    const MailboxList* list = AddressList(message, kind);
    const Mailbox* found = list == nullptr
                               ? nullptr
                               : FindMailbox(*list, index, withGroupMembers && IsGroupKind(kind));
    if (found == nullptr) {
        message.status = status::kInvalidParameter;
        return 0;
    }
    const int copied = GuardNoMemory(message.status, [&] {
        mailbox = *found;
        return 1;
    });
    if (copied == 0) mailbox = Mailbox();
    return copied;
}

int CopyMailboxes(ParsedMessage& message, std::int32_t kind, bool withGroupMembers,
                  MailArray<Mailbox>& mailboxes) noexcept {
    mailboxes.clear();
    const MailboxList* list = AddressList(message, kind);
    if (list == nullptr) {
        message.status = status::kInvalidParameter;
        return 0;
    }
    const bool members = withGroupMembers && IsGroupKind(kind);
    const int copied = GuardNoMemory(message.status, [&] {
        mailboxes.reserve(list->mailboxes.size() + (members ? GroupMemberCount(*list) : 0));
        mailboxes.assign(list->mailboxes.begin(), list->mailboxes.end());
        if (members) {
            for (const MailboxGroup& group : list->groups) {
                mailboxes.insert(mailboxes.end(), group.members.begin(), group.members.end());
            }
        }
        return 1;
    });
    if (copied == 0) mailboxes.clear();
    return copied;
}

std::int32_t GroupCount(ParsedMessage& message, std::int32_t kind) noexcept {
    if (!IsGroupKind(kind)) {
        message.status = status::kInvalidParameter;
        return -1;
    }
    return ClampCount(AddressList(message, kind)->groups.size());
}

const MailString* GroupName(ParsedMessage& message, std::int32_t index,
                            std::int32_t kind) noexcept {
    const MailboxGroup* group = FindGroup(message, index, kind);
    return group == nullptr ? nullptr : &group->name;
}

std::int32_t GroupMembersAt(ParsedMessage& message, std::int32_t index, std::int32_t kind,
                            MailArray<Mailbox>& members) noexcept {
    members.clear();
    const MailboxGroup* group = FindGroup(message, index, kind);
    if (group == nullptr) return -1;
    if (GuardNoMemory(message.status, [&] {
            members = group->members;
            return true;
        })) {
        return ClampCount(members.size());
    }
    members.clear();
    return -1;
}

std::string_view SenderNameText(const ParsedMessage& message) noexcept {
    const auto& mailboxes = message.sender.mailboxes;
    return mailboxes.empty() ? std::string_view() : mailboxes[0].displayName.view();
}

std::string_view SenderAddressText(const ParsedMessage& message) noexcept {
    const auto& mailboxes = message.sender.mailboxes;
    return mailboxes.empty() ? std::string_view() : mailboxes[0].address.view();
}

}  // namespace eml
