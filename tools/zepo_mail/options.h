// Command-line options of one command: long options ("--name VALUE" or
// "--name=VALUE"), switches, "-h" for "--help", "--" before operands that
// start with "-". Anything else that starts with "-" is a usage error.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zepo_mail {

struct OptionSpec {
    const char* name;  // without the leading "--"
    bool takesValue;
};

class Options {
  public:
    Options(std::string command, std::span<char* const> args, std::span<const OptionSpec> specs);

    bool Has(std::string_view name) const;
    // The last value given, or fallback.
    std::string Value(std::string_view name, std::string fallback = {}) const;
    std::vector<std::string> Values(std::string_view name) const;
    const std::vector<std::string>& Operands() const { return operands_; }
    const std::string& Command() const { return command_; }

    // Usage errors of this command (exit status 2).
    [[noreturn]] void Usage(const std::string& why) const;
    // A whole number in [min, max] given with the option, or fallback.
    std::int64_t Number(std::string_view name, std::int64_t fallback, std::int64_t min,
                        std::int64_t max) const;

  private:
    std::string command_;
    std::vector<std::pair<std::string, std::string>> given_;
    std::vector<std::string> operands_;
};

}  // namespace zepo_mail
