// The note written before the first part of every multipart body the
// engine writes, for readers that do not understand MIME.
#pragma once

#include <string_view>

namespace eml {

inline constexpr std::string_view kMimeNote =
    "Note: This message is in MIME format. If you are reading this note,\r\n"
    "then your mail reader doesn't understand messages in this format, and\r\n"
    "so, some or all of this message may not be readable.\r\n";

}  // namespace eml
