// Long header lines: a line of a header field holds at most 998 characters,
// CR LF not counted (RFC 5322 section 2.1.1). An unstructured body whose
// line would be longer is folded at white space (RFC 5322 section 2.2.3);
// the check of what is stored and the writer share this one rule.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace eml {

inline constexpr std::size_t kMaxHeaderLine = 998;

// Folds each line of body that would exceed kMaxHeaderLine by a CR LF before
// the last space or tab that keeps it within the limit, never leaving a line
// of white space only; shorter lines are kept as they are. column is how
// many characters precede the body on its first line (the field name and
// ": "). Appends the result to out when out is not null. false when a line
// cannot be folded so; that line's rest is then appended unfolded.
bool FoldLongHeaderLines(std::string_view body, std::size_t column, std::string* out);

}  // namespace eml
