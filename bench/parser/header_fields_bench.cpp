// SplitHeader plus the distinct-name queries (every name, every occurrence)
// on a header of 10,000 and of 20,000 fields, and ParseParameters on a
// field of 2,000 and of 4,000 parameters. Each must grow linearly: the
// doubled input may cost at most 2.2 times as much.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "parser/header_fields.h"
#include "parser/header_parameters.h"

namespace {

constexpr double kLimit = 2.2;
constexpr int kRounds = 31;

// Fields of a realistic mix: repeated trace fields, folded address fields,
// a few hundred distinct extension names.
std::string MakeHeader(int fields) {
    std::string text;
    text.reserve(static_cast<std::size_t>(fields) * 60);
    for (int i = 0; i < fields; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 5) {
            case 0:
                text += "Received: from host" + n + " by relay; Tue, 3 Jun 2003 09:05:07 +0100\r\n";
                break;
            case 1:
                text += "To: user" + n + "@example.com,\r\n other" + n + "@example.com\r\n";
                break;
            case 2:
                text += "X-Extension-" + std::to_string(i % 400) + ": value " + n + "\r\n";
                break;
            case 3:
                text += "x-extension-" + std::to_string(i % 400) + ":\tvalue " + n + "\r\n";
                break;
            default:
                text += "Comments: (a comment) text " + n + "\r\n";
                break;
        }
    }
    text += "\r\nbody\r\n";
    return text;
}

std::string MakeParameters(int parameters) {
    std::string text = "multipart/mixed";
    for (int i = 0; i < parameters; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 3) {
            case 0:
                text += "; name" + n + "=value" + n;
                break;
            case 1:
                text += ";\r\n\tquoted" + n + "=\"a;b \\\"" + n + "\\\"\"";
                break;
            default:
                text += "; (comment " + n + ") spaced" + n + " = v" + n;
                break;
        }
    }
    return text;
}

template <class F>
double Best(F job) {
    double best = 1e30;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        job();
        const auto stop = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(stop - start).count());
    }
    return best;
}

double TimeHeader(int fields) {
    const std::string text = MakeHeader(fields);
    std::size_t seen = 0;
    const double ms = Best([&] {
        eml::MimeEntityNode node;
        node.text.Assign(text);
        eml::SplitHeader(node, false);
        eml::HeaderFieldIndex index;
        index.Build(node.fields);
        seen = 0;
        for (std::int32_t i = 0; i < index.Count(); ++i) {
            (void)index.Name(i);
            for (std::int32_t n = 0; index.Body(i, n) != nullptr; ++n) ++seen;
        }
    });
    if (seen != static_cast<std::size_t>(fields))
        std::printf("saw %zu of %d fields\n", seen, fields);
    return ms;
}

double TimeParameters(int parameters) {
    const std::string text = MakeParameters(parameters);
    std::size_t parsed = 0;
    const double ms = Best([&] {
        eml::HeaderValue value;
        eml::ParseContentType(value, text);
        parsed = value.parameters.size();
    });
    if (parsed != static_cast<std::size_t>(parameters)) {
        std::printf("parsed %zu of %d parameters\n", parsed, parameters);
    }
    return ms;
}

// The two sizes are timed in alternating rounds, so that both meet the same
// load of the machine.
bool Report(const char* name, const char* unit, int size, double (*time)(int)) {
    double small = 1e30;
    double large = 1e30;
    for (int round = 0; round < 5; ++round) {
        small = std::min(small, time(size));
        large = std::min(large, time(2 * size));
    }
    const double ratio = large / small;
    const bool ok = ratio <= kLimit;
    std::printf(
        "%s: %d %s %.3f ms (%.0f ns each), %d %s %.3f ms (%.0f ns each), ratio %.2f (limit %.1f) "
        "%s\n",
        name, size, unit, small, small * 1e6 / size, 2 * size, unit, large,
        large * 1e6 / (2 * size), ratio, kLimit, ok ? "ok" : "TOO SLOW");
    std::printf("SUMMARY %s %d %s | %.3f ms | %d %s %.3f ms | %.2f\n", name, 2 * size, unit, large,
                size, unit, small, ratio);
    return ok;
}

}  // namespace

int main() {
    // Freed memory stays with the allocator, so that the figures measure the
    // parse rather than the kernel's page faults for memory returned to it
    // between rounds (which otherwise favours whichever size ran last).
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    bool ok = Report("SplitHeader + distinct names", "fields", 10000, TimeHeader);
    ok = Report("ParseContentType + ParseParameters", "parameters", 2000, TimeParameters) && ok;
    return ok ? 0 : 1;
}
