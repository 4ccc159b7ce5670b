// Status values: what every runtime function and interface method returns,
// success or failure, with the common failure codes and the dispatch errors.
#pragma once

#include <cstdint>

namespace eml::runtime {

// Zero and positive values are success, negative ones failure.
using Status = std::int32_t;

inline constexpr Status kOk = 0;
inline constexpr Status kFalse = 1;
inline constexpr Status kNotImplemented = static_cast<Status>(0x80004001);
inline constexpr Status kNoInterface = static_cast<Status>(0x80004002);
inline constexpr Status kNullPointer = static_cast<Status>(0x80004003);
inline constexpr Status kFailure = static_cast<Status>(0x80004005);
inline constexpr Status kOutOfMemory = static_cast<Status>(0x8007000E);
inline constexpr Status kInvalidArgument = static_cast<Status>(0x80070057);
inline constexpr Status kNoAggregation = static_cast<Status>(0x80040110);
inline constexpr Status kClassNotAvailable = static_cast<Status>(0x80040111);
inline constexpr Status kClassNotRegistered = static_cast<Status>(0x80040154);
inline constexpr Status kChangedMode = static_cast<Status>(0x80010106);
inline constexpr Status kNoConnection = static_cast<Status>(0x80040200);
inline constexpr Status kCannotConnect = static_cast<Status>(0x80040202);
// Dispatch errors.
inline constexpr Status kUnknownName = static_cast<Status>(0x80020006);
inline constexpr Status kMemberNotFound = static_cast<Status>(0x80020003);
inline constexpr Status kParamNotFound = static_cast<Status>(0x80020004);
inline constexpr Status kTypeMismatch = static_cast<Status>(0x80020005);
inline constexpr Status kException = static_cast<Status>(0x80020009);
inline constexpr Status kOverflow = static_cast<Status>(0x8002000A);
inline constexpr Status kBadParamCount = static_cast<Status>(0x8002000E);
inline constexpr Status kElementNotFound = static_cast<Status>(0x8002802B);

constexpr bool Succeeded(Status s) noexcept {
    return s >= 0;
}
constexpr bool Failed(Status s) noexcept {
    return s < 0;
}
// The failure value of an automation method that reports result code `code`.
constexpr Status MethodFailure(std::int32_t code) noexcept {
    return static_cast<Status>(0x800A0000u | static_cast<std::uint32_t>(code & 0xFFFF));
}

}  // namespace eml::runtime
