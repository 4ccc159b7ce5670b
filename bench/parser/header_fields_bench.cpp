// Listing every field of a header of 5,000 and of 10,000 fields through the
// distinct-name entry points (the name count, then every occurrence of
// every name), and reading parameters of a "Content-Type" of 2,000 and of
// 4,000 parameters. Each job loads the message from its file first and
// must grow linearly: the doubled input may cost at most 2.2 times as much.
#include <cstdio>
#include <string>

#include "api_bench.h"

namespace {

constexpr double kLimit = 2.2;
constexpr int kRounds = 7;

// Fields of a realistic mix: repeated trace fields, folded address fields,
// a few hundred distinct extension names in two letter cases.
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
                text += "Comments: user" + n + "@example.com,\r\n other" + n + "@example.com\r\n";
                break;
            case 2:
                text += "X-Extension-" + std::to_string(i % 400) + ": value " + n + "\r\n";
                break;
            case 3:
                text += "x-extension-" + std::to_string(i % 400) + ":\tvalue " + n + "\r\n";
                break;
            default:
                text += "Keywords: (a comment) text " + n + "\r\n";
                break;
        }
    }
    return text + "\r\nbody\r\n";
}

std::string MakeParameters(int parameters) {
    std::string text = "Content-Type: text/plain";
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
    return "From: a@example.com\r\nMIME-Version: 1.0\r\n" + text + "\r\n\r\nbody\r\n";
}

// Fields listed, -1 on a failed call.
std::int64_t ListJob(const std::string& path) {
    bench::Buffer name;
    bench::Buffer body;
    bench::Handle message;
    if (EmlLoadMessage(message.out(), path.c_str()) != EML_S_SUCCESS) return -1;
    return bench::ListFields(message.h, name, body);
}

// The first, the last and an absent parameter, as a host asks for the few
// it needs: the number found, -1 on a failed call.
std::int64_t ParameterJob(const std::string& path, int parameters) {
    bench::Buffer value;
    bench::Handle message;
    if (EmlLoadMessage(message.out(), path.c_str()) != EML_S_SUCCESS) return -1;
    const int last = parameters - 1;
    const std::string lastName = (last % 3 == 0   ? "name"
                                  : last % 3 == 1 ? "quoted"
                                                  : "spaced") +
                                 std::to_string(last);
    std::int64_t found = 0;
    for (const std::string& name : {std::string("name0"), lastName, std::string("absent")}) {
        const std::int64_t length = value.Text([&](char* b, std::int32_t* s) {
            return EmlGetContentParameter(message.h, name.c_str(), b, s);
        });
        if (length < 0) return -1;
        if (length > 0) ++found;
    }
    return found;
}

bool Fields(int size) {
    const std::string paths[2] = {
        bench::WriteData("fields_" + std::to_string(size) + ".eml", MakeHeader(size)),
        bench::WriteData("fields_" + std::to_string(2 * size) + ".eml", MakeHeader(2 * size))};
    return bench::ReportDoubling("EmlGetField, every field", "fields", size, kRounds, kLimit,
                                 [&](int n) { return ListJob(paths[n == size ? 0 : 1]); });
}

// Counted as n parameters when the two present ones were found.
bool Parameters(int size) {
    const std::string paths[2] = {
        bench::WriteData("parameters_" + std::to_string(size) + ".eml", MakeParameters(size)),
        bench::WriteData("parameters_" + std::to_string(2 * size) + ".eml",
                         MakeParameters(2 * size))};
    return bench::ReportDoubling(
        "EmlGetContentParameter", "parameters", size, kRounds, kLimit, [&](int n) {
            return ParameterJob(paths[n == size ? 0 : 1], n) == 2 ? std::int64_t{n} : -1;
        });
}

}  // namespace

int main() {
    bool ok = Fields(5000);
    ok = Parameters(2000) && ok;
    return ok ? 0 : 1;
}
