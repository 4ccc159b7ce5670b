// The program's view of the automation objects: made by ProgID through the
// component runtime (or from the module beside the program when nothing is
// registered yet) and driven late-bound by name, as any automation host
// drives them. A failed call becomes a Failure carrying the object's own
// error text ("ZEPO Error: ...").
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "zepo_runtime.h"

namespace zepo_mail {

// Exit statuses of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitCancelled = 130;

// Ends a command: the one line printed on standard error and the exit status.
struct Failure {
    int status;
    std::string line;
};
[[noreturn]] void Fail(int status, std::string line);

// 8-bit text in the locale's character set and wide automation text.
std::u16string Wide(std::string_view text);
std::string Narrow(std::u16string_view text);

using Arg = eml::runtime::OwnedVariant;
// A string argument made from 8-bit text in the locale's character set.
Arg Text(std::string_view text);

class Object {
  public:
    Object() = default;
    explicit Object(eml::runtime::Ref<eml::runtime::Dispatch> d) : d_(std::move(d)) {}
    // A new object of the class of progId, with its method errors enabled.
    static Object Create(std::string_view progId);

    // Calls a method; a failure (a raised error or a result code other than
    // success) becomes a Failure with the object's error text.
    Arg Call(std::u16string_view name, std::initializer_list<Arg> args = {});
    // Like Call, but gives the failure status instead of failing.
    eml::runtime::Status TryCall(std::u16string_view name, std::initializer_list<Arg> args,
                                 Arg* result, std::string* why);
    Arg Get(std::u16string_view name);
    std::string GetText(std::u16string_view name);
    std::int32_t GetNumber(std::u16string_view name);
    Object GetObject(std::u16string_view name);
    void Put(std::u16string_view name, const Arg& value);

    // Collections: Count and Item(i).
    std::int32_t Count() { return GetNumber(u"Count"); }
    Object Item(std::int32_t i);

    eml::runtime::Dispatch* get() const { return d_.get(); }
    explicit operator bool() const { return static_cast<bool>(d_); }

  private:
    eml::runtime::Ref<eml::runtime::Dispatch> d_;
};

// Connects a handler to the object's default event interface for the
// lifetime of this value.
class EventConnection {
  public:
    using Handler =
        std::function<void(eml::runtime::DispatchId, std::span<const eml::runtime::Variant>)>;
    EventConnection(Object& source, Handler handler);
    ~EventConnection();
    EventConnection(const EventConnection&) = delete;
    EventConnection& operator=(const EventConnection&) = delete;

  private:
    Object& source_;
    eml::runtime::Guid iid_{};
    eml::runtime::Ref<eml::runtime::Dispatch> sink_;
    std::uint32_t cookie_ = 0;
    bool connected_ = false;
};

// The component module beside the program (its folder, then ../lib and the
// install's library folder); empty when there is none.
std::string ModuleBesideProgram();
// DllRegisterServer / DllUnregisterServer of that module; a Failure when it
// is missing or refuses.
std::string RegisterModule(bool unregister);

}  // namespace zepo_mail
