// Header section parsing (RFC 2822 section 2.2): cuts an entity's text into
// its header fields and body, answers field queries by name (ignoring ASCII
// letter case) and the plain-text field accessors.
//
// Only CR LF is a line break. Deliberate deviations from RFC 2822: a line
// without a colon inside the header is dropped rather than ending the
// header; exactly one space (not all white space) after the colon is
// removed from the body.
//
// The field accessors give views or owned strings (the entry points copy
// them out) and take the node non-const only to record a failure in its
// status.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "parser/mime_tree.h"
#include "parser/shared_text.h"
#include "text/mail_array.h"
#include "text/mail_string.h"

namespace eml {

// Replaces the node's fields and body from its unparsed text, then releases
// the text. dropBody keeps no body.
void SplitHeader(MimeEntityNode& node, bool dropBody) noexcept;
// The same from a text given apart (the node's text is left alone): fields
// and body become views into text's buffer. Memory exhaustion sets the
// node's status to -1 and keeps the fields stored so far.
void SplitHeaderText(MimeEntityNode& node, const SharedText& text, bool dropBody) noexcept;
// The step underneath both: appends the fields of text to fields and
// returns the body, a text in text's buffer (none when there is none).
// May throw std::bad_alloc.
SharedText SplitHeaderFields(MailArray<ParsedField>& fields, const SharedText& text, bool dropBody);

// Body of the n-th (from 0) field named name; negative n counts as its
// absolute value. Null when name is null or there are fewer such fields.
const SharedText* GetFieldBody(const MimeEntityNode& node, const char* name,
                               std::int32_t n) noexcept;
const SharedText* GetFieldBody(const MailArray<ParsedField>& fields, std::string_view name,
                               std::int64_t n) noexcept;

// Distinct field names in order of first appearance, spelled as first
// written. The node builds its HeaderFieldIndex on the first question and
// keeps it, so each later one costs O(1). The count is -1 when memory for
// the index runs out; names and bodies are then still found, by a slower
// walk that needs no memory.
std::int32_t DistinctFieldNameCount(const MimeEntityNode& node) noexcept;
const SharedText* DistinctFieldName(const MimeEntityNode& node, std::int32_t i) noexcept;
const SharedText* DistinctFieldBody(const MimeEntityNode& node, std::int32_t i,
                                    std::int32_t n) noexcept;

// Index of the distinct names of one field list, built in one pass; every
// query then costs O(1). It refers to the field list, which must outlive it
// unchanged.
class HeaderFieldIndex {
  public:
    // false when memory ran out (the index is then empty).
    bool Build(const MailArray<ParsedField>& fields) noexcept;
    std::int32_t Count() const noexcept { return static_cast<std::int32_t>(names_.size()); }
    const SharedText* Name(std::int32_t i) const noexcept;
    const SharedText* Body(std::int32_t i, std::int32_t n) const noexcept;
    // Whether it was built from fields as they are now (the list may have
    // moved since: positions do not change with it).
    bool Describes(const MailArray<ParsedField>& fields) const noexcept {
        return fields.data() == built_ && fields.size() == builtSize_;
    }
    void Rebind(const MailArray<ParsedField>& fields) noexcept { fields_ = &fields; }

  private:
    const MailArray<ParsedField>* fields_ = nullptr;
    const ParsedField* built_ = nullptr;
    std::size_t builtSize_ = 0;
    std::vector<std::vector<std::int32_t>> names_;  // field positions per name
};

// Structured-field clean-up: comments removed (nested, "\" escapes, a
// comment left open removes the rest), CR LF pairs removed, tabs made
// spaces, ends trimmed, space runs outside quoted strings collapsed.
// May throw std::bad_alloc.
std::string NormalizeFieldText(std::string_view text);
// Comments removed only (quoted strings and escapes respected).
std::string RemoveComments(std::string_view text);

// Field accessors; an absent field gives an empty text. Those that make a
// text return 1, or 0 with the node's status -1 when memory runs out.
// Subject: first "Subject", CR LF pairs removed, encoded words decoded.
int SubjectText(MimeEntityNode& message, std::string& out) noexcept;
// First "Content-Description" unchanged.
std::string_view DescriptionText(const MimeEntityNode& entity) noexcept;
// First "Content-ID": comments and CR LF pairs removed, quoting backslashes
// removed.
int ContentIDText(MimeEntityNode& entity, std::string& out) noexcept;
// First "Content-Transfer-Encoding", normalized, letter case kept.
int EncodingText(MimeEntityNode& entity, std::string& out) noexcept;

}  // namespace eml
