// The enumerations of the public header are the engine's own: a value that
// drifts on either side stops the build.
#include "compose/outgoing_message.h"
#include "parser/address_lists.h"
#include "parser/date_parser.h"
#include "zepo_email.h"

namespace eml {
namespace {

// Checks at compile time that public constants equal the engine's. Of turns the scoped
// AddressListKind into its number, Same compares two numbers, and the static_asserts below feed
// them pair by pair. No state or run-time work is involved, and a mismatch ends compilation.
constexpr std::int32_t Of(AddressListKind kind) {
    // The cast is needed because a scoped enumeration does not convert implicitly; std::int32_t is
    // its underlying type, so no value is lost.
    return static_cast<std::int32_t>(kind);
}

// Compared as numbers: the two sides are different enumeration types.
constexpr bool Same(std::int32_t publicValue, std::int32_t engineValue) {
    return publicValue == engineValue;
}

// These names convert to std::int32_t implicitly, so they go to Same without Of.
static_assert(Same(EML_RCPT_TO, RCPT_TO) && Same(EML_RCPT_CC, RCPT_CC) &&
              Same(EML_RCPT_BCC, RCPT_BCC));
// Of(AddressListKind::kTo) is 4, so EML_FIELD_TO must be 4. Renumbering both sides together would
// pass here yet break AddressList and kFieldNames, which use the literal numbers 1 to 6.
static_assert(Same(EML_FIELD_FROM, Of(AddressListKind::kFrom)) &&
              Same(EML_FIELD_SENDER, Of(AddressListKind::kSender)) &&
              Same(EML_FIELD_REPLY_TO, Of(AddressListKind::kReplyTo)) &&
              Same(EML_FIELD_TO, Of(AddressListKind::kTo)) &&
              Same(EML_FIELD_CC, Of(AddressListKind::kCc)) &&
              Same(EML_FIELD_BCC, Of(AddressListKind::kBcc)));
// Body, attachment and entity encodings are checked as separate families; a shared suffix such as
// BASE64 does not prove equal numbers across them.
static_assert(Same(EML_BODY_ENC_AUTO, BODY_ENC_AUTO) && Same(EML_BODY_ENC_7BIT, BODY_ENC_7BIT) &&
              Same(EML_BODY_ENC_BASE64, BODY_ENC_BASE64) &&
              Same(EML_BODY_ENC_QUOTEDPRINTABLE, BODY_ENC_QUOTEDPRINTABLE));
static_assert(Same(EML_ATTACH_ENC_BASE64, ATTACH_ENC_BASE64) &&
              Same(EML_ATTACH_ENC_QUOTEDPRINTABLE, ATTACH_ENC_QUOTEDPRINTABLE));
static_assert(Same(EML_ENTITY_ENC_AUTO, ENTITY_ENC_AUTO) &&
              Same(EML_ENTITY_ENC_7BIT, ENTITY_ENC_7BIT) &&
              Same(EML_ENTITY_ENC_BASE64, ENTITY_ENC_BASE64) &&
              Same(EML_ENTITY_ENC_QUOTEDPRINTABLE, ENTITY_ENC_QUOTEDPRINTABLE) &&
              Same(EML_ENTITY_ENC_OTHER, ENTITY_ENC_OTHER));
// Only the pairs written out are compared, so a constant added to both sides needs its own Same
// term.
static_assert(Same(EML_MSG_CLEAR_AUTHORS, MSG_CLEAR_AUTHORS) &&
              Same(EML_MSG_CLEAR_REPLYTO, MSG_CLEAR_REPLYTO) &&
              Same(EML_MSG_CLEAR_RECIPIENTS, MSG_CLEAR_RECIPIENTS) &&
              Same(EML_MSG_CLEAR_HEADERS, MSG_CLEAR_HEADERS) &&
              Same(EML_MSG_CLEAR_ATTACHMENTS, MSG_CLEAR_ATTACHMENTS) &&
              Same(EML_MSG_CLEAR_MESSAGES, MSG_CLEAR_MESSAGES) &&
              Same(EML_MSG_CLEAR_ENTITIES, MSG_CLEAR_ENTITIES) &&
              Same(EML_MSG_CLEAR_ALL, MSG_CLEAR_ALL));
static_assert(Same(EML_DATE_DEFAULT, DATE_DEFAULT) && Same(EML_DATE_NO_TIME, DATE_NO_TIME) &&
              Same(EML_DATE_USE_LONGDAYNAME, DATE_USE_LONGDAYNAME) &&
              Same(EML_DATE_USE_LONGMONTHNAME, DATE_USE_LONGMONTHNAME) &&
              Same(EML_DATE_INCLUDE_SECONDS, DATE_INCLUDE_SECONDS) &&
              Same(EML_DATE_INCLUDE_TIMEZONE, DATE_INCLUDE_TIMEZONE));

}  // namespace
}  // namespace eml
