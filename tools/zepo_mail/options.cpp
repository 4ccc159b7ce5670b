// Parsing of one command's options.
#include "options.h"

#include <charconv>

#include "automation_host.h"

namespace zepo_mail {

// Reads the words once from left to right into given_ (options, with repeats, in order) and
// operands_. The first mistake ends the program through Usage, which can already name the command
// because command_ is initialised before the body runs.
Options::Options(std::string command, std::span<char* const> args,
                 std::span<const OptionSpec> specs)
    : command_(std::move(command)) {
    bool operandsOnly = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // Comes before the tests for options, so that after "--" even "--help" is an operand. A
        // lone "-" counts as an operand too.
        if (operandsOnly || arg == "-" || !arg.starts_with("-")) {
            operands_.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            operandsOnly = true;
            continue;
        }
        // Recorded without consulting specs, so Has("help") works for "-h" in every command.
        if (arg == "-h") {
            given_.emplace_back("help", "");
            continue;
        }
        if (!arg.starts_with("--")) Usage("unknown option " + std::string(arg));
        std::string_view name = arg.substr(2);
        std::string_view value;
        // Only the first '=' separates: "--user=a=b" gives the name "user" and the value "a=b".
        const std::size_t equals = name.find('=');
        const bool inlineValue = equals != std::string_view::npos;
        if (inlineValue) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
        }
        const OptionSpec* spec = nullptr;
        for (const OptionSpec& s : specs) {
            if (name == s.name) spec = &s;
        }
        if (spec == nullptr) Usage("unknown option --" + std::string(name));
        if (spec->takesValue && !inlineValue) {
            // The next word is taken whatever it looks like, so "--get --delete" makes "--delete"
            // the value of get. The increment keeps the loop from reading that word again.
            if (i + 1 >= args.size()) Usage("--" + std::string(name) + " needs a value");
            value = args[++i];
        } else if (!spec->takesValue && inlineValue) {
            Usage("--" + std::string(name) + " takes no value");
        }
        // A switch is stored with an empty value, so Has is the way to test for it, not Value.
        given_.emplace_back(std::string(name), std::string(value));
    }
}

bool Options::Has(std::string_view name) const {
    for (const auto& [n, v] : given_) {
        if (n == name) return true;
    }
    return false;
}

std::string Options::Value(std::string_view name, std::string fallback) const {
    // Searches from the back so that a repeated option's last value wins. An option given as
    // "--name=" yields the empty string, not the fallback.
    for (auto it = given_.rbegin(); it != given_.rend(); ++it) {
        if (it->first == name) return it->second;
    }
    return fallback;
}

std::vector<std::string> Options::Values(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [n, v] : given_) {
        if (n == name) values.push_back(v);
    }
    return values;
}

void Options::Usage(const std::string& why) const {
    Fail(kExitUsage,
         "zepo-mail " + command_ + ": " + why + " (see 'zepo-mail " + command_ + " --help')");
}

std::int64_t Options::Number(std::string_view name, std::int64_t fallback, std::int64_t min,
                             std::int64_t max) const {
    if (!Has(name)) return fallback;
    const std::string text = Value(name);
    std::int64_t n = 0;
    // from_chars stops at the first character that does not fit, hence the comparison of end with
    // the end of the text: "30s" stops at the "s" and is refused. Overflow arrives as an error
    // code. The fallback above is returned without a range check.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error != std::errc() || end != text.data() + text.size() || n < min || n > max) {
        Usage("--" + std::string(name) + " wants a whole number from " + std::to_string(min) +
              " to " + std::to_string(max) + ", not '" + text + "'");
    }
    return n;
}

}  // namespace zepo_mail
