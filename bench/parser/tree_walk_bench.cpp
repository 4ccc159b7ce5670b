// Walking a MIME tree one entity at a time through the C interface: the
// 2,000 and 4,000 parts of one multipart (the message's own, and one nested
// inside it), taken by index one by one; and a chain of 200 and 400 nested
// multiparts, descended level by level. Each job loads the message from its
// file first. The doubled input may cost at most 2.2 times as much.
#include <cstdio>
#include <string>

#include "api_bench.h"

namespace {

constexpr double kLimit = 2.2;
constexpr int kRounds = 5;

const std::string kHeader =
    "From: Walker <walker@example.com>\r\nTo: tree@example.com\r\nSubject: tree walk\r\n"
    "MIME-Version: 1.0\r\n";

std::string Part(int n) {
    return "Content-Type: text/plain; charset=us-ascii\r\n\r\nPart " + std::to_string(n) +
           " of the flat multipart, one short line.\r\n";
}

// n parts in the message's own multipart (nested clear) or in a multipart
// that is the only part of the message's (nested set).
std::string FlatMessage(int parts, bool nested) {
    std::string inner = "Content-Type: multipart/mixed; boundary=\"flat\"\r\n\r\n";
    for (int i = 0; i < parts; ++i) inner += "--flat\r\n" + Part(i);
    inner += "--flat--\r\n";
    if (!nested) return kHeader + inner;
    return kHeader + "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n--outer\r\n" +
           inner + "--outer--\r\n";
}

// A chain of levels multiparts: each holds a text part and the next one;
// the last holds a text part only.
std::string NestedMessage(int levels) {
    std::string text = kHeader;
    std::string closing;
    for (int level = 0; level < levels; ++level) {
        const std::string boundary =
            "level-" + std::to_string(level) + "-x";  // none a prefix of another
        text += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n--" +
                boundary + "\r\nContent-Type: text/plain\r\n\r\n";
        for (int line = 0; line < 8; ++line) {
            text += "Level " + std::to_string(level) +
                    " text, a line of some length to give every level a body.\r\n";
        }
        text += "--" + boundary + "\r\n";
        closing = "\r\n--" + boundary + "--\r\n" + closing;
    }
    text += "Content-Type: text/plain\r\n\r\nThe deepest part.";
    return text + closing;
}

// Every child of parent by index, its content type read: the count walked,
// -1 on a failed call.
int WalkChildren(EmlHandle* parent, bench::Buffer& text) {
    std::int32_t count = 0;
    if (EmlEntityCount(parent, &count) != EML_S_SUCCESS) return -1;
    for (std::int32_t i = 0; i < count; ++i) {
        bench::Handle child;
        if (EmlGetEntity(parent, i, child.out()) != EML_S_SUCCESS) return -1;
        if (text.Text([&](char* b, std::int32_t* s) { return EmlGetContentType(child.h, b, s); }) <
            0) {
            return -1;
        }
    }
    return count;
}

int FlatJob(const std::string& path, bool nested) {
    bench::Buffer text;
    bench::Handle message;
    if (EmlLoadMessage(message.out(), path.c_str()) != EML_S_SUCCESS) return -1;
    if (!nested) return WalkChildren(message.h, text);
    bench::Handle multipart;
    if (EmlGetEntity(message.h, 0, multipart.out()) != EML_S_SUCCESS) return -1;
    return WalkChildren(multipart.h, text);
}

// Takes every child of each level and goes down through the last one:
// the number of multipart levels passed, -1 on a failed call.
int NestedJob(const std::string& path) {
    bench::Buffer text;
    bench::Handle message;
    if (EmlLoadMessage(message.out(), path.c_str()) != EML_S_SUCCESS) return -1;
    bench::Handle level;
    std::int32_t count = 0;
    if (EmlEntityCount(message.h, &count) != EML_S_SUCCESS || count == 0) return -1;
    if (EmlGetEntity(message.h, count - 1, level.out()) != EML_S_SUCCESS) return -1;
    int depth = 1;
    for (;;) {
        if (EmlEntityCount(level.h, &count) != EML_S_SUCCESS) return -1;
        if (count == 0) return depth;
        bench::Handle next;
        for (std::int32_t i = 0; i < count; ++i) {
            bench::Handle child;
            if (EmlGetEntity(level.h, i, child.out()) != EML_S_SUCCESS) return -1;
            if (i + 1 == count) std::swap(next.h, child.h);
        }
        std::swap(level.h, next.h);
        ++depth;
    }
}

template <class Make, class Job>
bool Measure(const char* name, const char* unit, int size, Make make, Job job) {
    const std::string paths[2] = {make(size), make(2 * size)};
    return bench::ReportDoubling(name, unit, size, kRounds, kLimit,
                                 [&](int n) { return job(paths[n == size ? 0 : 1]); });
}

}  // namespace

int main() {
    bool ok = Measure(
        "entities of the message by index", "parts", 2000,
        [](int n) {
            return bench::WriteData("flat_" + std::to_string(n) + ".eml", FlatMessage(n, false));
        },
        [](const std::string& path) { return FlatJob(path, false); });
    ok = Measure(
             "children of a nested multipart by index", "parts", 2000,
             [](int n) {
                 return bench::WriteData("nested_flat_" + std::to_string(n) + ".eml",
                                         FlatMessage(n, true));
             },
             [](const std::string& path) { return FlatJob(path, true); }) &&
         ok;
    ok = Measure(
             "descending nested multiparts", "levels", 200,
             [](int n) {
                 return bench::WriteData("chain_" + std::to_string(n) + ".eml", NestedMessage(n));
             },
             NestedJob) &&
         ok;
    return ok ? 0 : 1;
}
