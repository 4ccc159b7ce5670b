// The two-call rule on a large body: a message with a 20 MB quoted-printable
// textual body, read by a size query and a copy call, against one call into
// a buffer already large enough (a single decode). The text is kept between
// the two calls, so the ratio stays near 1; decoding twice would make it
// about 2. Rows: the body as carried, the body in UTF-8, and an entity's
// decoded text in UTF-8. The host's buffer is allocated once, so first-touch
// faults are not measured. Prints ms (best of several rounds) and one
// SUMMARY line a row.
//
//   textual_body_bench [--quick]      --quick: 3 rounds instead of 7

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "zepo_email.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kBodyBytes = 20u << 20;

// Mostly ASCII prose in UTF-8, quoted-printable as an encoder writes it:
// lines of 76 characters or fewer with soft breaks, "=" and 8-bit bytes
// escaped, CR LF hard breaks every few lines.
std::string QuotedPrintableMessage() {
    std::string body;
    body.reserve(kBodyBytes + 4096);
    const std::string words[] = {"the ",  "message ", "caf=C3=A9 ", "body ", "is ",
                                 "read ", "once ",    "x=3D1 ",     "and ",  "kept "};
    std::size_t line = 0, lines = 0, w = 0;
    while (body.size() < kBodyBytes) {
        const std::string& word = words[w++ % 10];
        if (line + word.size() > 75) {
            body += ++lines % 4 == 0 ? "\r\n" : "=\r\n";
            line = 0;
        }
        body += word;
        line += word.size();
    }
    return "From: a@example.com\r\nSubject: big\r\nContent-Type: text/plain; charset=utf-8\r\n"
           "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
           body + "\r\n";
}

// Best of `rounds` runs, in ms.
double BestMs(int rounds, const std::function<bool()>& run) {
    double best = 1e100;
    if (!run()) return -1;  // warm-up, and a check that the calls work
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        if (!run()) return -1;
        std::chrono::duration<double, std::milli> took = Clock::now() - start;
        if (took.count() < best) best = took.count();
    }
    return best;
}

using Accessor = std::function<EmlStatus(char* buffer, std::int32_t* size)>;

// The two-call rule, into the host's buffer.
bool TwoCalls(const Accessor& get, std::vector<char>& buffer) {
    std::int32_t size = 0;
    if (get(nullptr, &size) != EML_S_SUCCESS || size < 1) return false;
    if (static_cast<std::size_t>(size) > buffer.size()) return false;
    return get(buffer.data(), &size) == EML_S_SUCCESS;
}

bool OneCall(const Accessor& get, std::vector<char>& buffer) {
    auto size = static_cast<std::int32_t>(buffer.size());
    return get(buffer.data(), &size) == EML_S_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int rounds = quick ? 3 : 7;

    const std::string text = QuotedPrintableMessage();
    EmlHandle* message = nullptr;
    EmlHandle* entity = nullptr;
    if (EmlLoadMessageFromMemory(&message, text.data(), static_cast<std::int32_t>(text.size())) !=
            EML_S_SUCCESS ||
        EmlGetEntity(message, 0, &entity) != EML_S_SUCCESS) {
        std::fprintf(stderr, "textual_body_bench: loading the message failed\n");
        return 1;
    }
    std::vector<char> buffer(text.size() + 1);

    const struct {
        const char* name;
        Accessor get;
    } rows[] = {
        {"textual body",
         [&](char* b, std::int32_t* n) { return EmlGetTextualBody(message, 1, nullptr, b, n); }},
        {"textual body UTF-8",
         [&](char* b, std::int32_t* n) {
             return EmlGetTextualBodyUtf8(message, 1, nullptr, b, n);
         }},
        {"entity text UTF-8",
         [&](char* b, std::int32_t* n) { return EmlGetDecodedTextUtf8(entity, b, n); }},
    };
    const auto mib = static_cast<unsigned>(kBodyBytes >> 20);
    int failures = 0;
    for (const auto& row : rows) {
        const double two = BestMs(rounds, [&] { return TwoCalls(row.get, buffer); });
        const double one = BestMs(rounds, [&] { return OneCall(row.get, buffer); });
        if (two < 0 || one < 0) {
            std::fprintf(stderr, "textual_body_bench: %s failed\n", row.name);
            ++failures;
            continue;
        }
        std::printf("%-20s %u MiB QP: two calls %.2f ms, one call %.2f ms\n", row.name, mib, two,
                    one);
        std::printf("SUMMARY two-call %s %u MiB QP | %.2f ms | single decode %.2f ms | %.2f\n",
                    row.name, mib, two, one, two / one);
    }
    EmlReleaseHandle(&entity);
    EmlReleaseHandle(&message);
    return failures == 0 ? 0 : 1;
}
