// ParseAddressList on one "To" field of 10,000 and of 20,000 mailboxes, as
// plain mailboxes and as groups of ten. The parse must grow linearly: the
// 20,000 figure may cost at most 2.2 times the 10,000 one.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "parser/address_lists.h"

namespace {

constexpr double kLimit = 2.2;
constexpr int kRounds = 11;

// A folded field body mixing the usual forms: quoted names with commas,
// plain names, bare addresses with comments, encoded words.
std::string MakeField(int mailboxes, int groupSize) {
    std::string text;
    text.reserve(static_cast<std::size_t>(mailboxes) * 48);
    for (int i = 0; i < mailboxes; ++i) {
        const bool groupStart = groupSize > 0 && i % groupSize == 0;
        const bool groupEnd = groupSize > 0 && (i % groupSize == groupSize - 1 || i + 1 == mailboxes);
        if (groupStart) text += "List " + std::to_string(i / groupSize) + ": ";
        const std::string n = std::to_string(i);
        switch (i % 4) {
            case 0: text += "\"User, " + n + "\" <user" + n + "@example.com>"; break;
            case 1: text += "Plain Name <plain" + n + "@example.com>"; break;
            case 2: text += "bare" + n + "@example.com (comment " + n + ")"; break;
            default: text += "=?ISO-8859-1?Q?Andr=E9_" + n + "?= <andre" + n + "@example.com>"; break;
        }
        if (groupEnd) text += ";";
        if (i + 1 < mailboxes) text += (i % 3 == 2) ? ",\r\n " : ", ";
    }
    return text;
}

// Best of several rounds, in milliseconds; checks the count parsed.
double TimeParse(int mailboxes, int groupSize) {
    eml::MailboxList list;
    list.fieldText.Assign(MakeField(mailboxes, groupSize));
    double best = 1e30;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        eml::ParseAddressList(list);
        const auto stop = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(stop - start).count());
    }
    std::size_t parsed = list.mailboxes.size();
    for (const auto& group : list.groups) parsed += group.members.size();
    if (parsed != static_cast<std::size_t>(mailboxes)) {
        std::printf("parsed %zu of %d mailboxes\n", parsed, mailboxes);
    }
    return best;
}

bool Report(const char* name, int groupSize) {
    const double small = TimeParse(10000, groupSize);
    const double large = TimeParse(20000, groupSize);
    const double ratio = large / small;
    const bool ok = ratio <= kLimit;
    std::printf("%s: 10000 mailboxes %.3f ms (%.0f ns each), 20000 mailboxes %.3f ms (%.0f ns each), "
                "ratio %.2f (limit %.1f) %s\n",
                name, small, small * 1e6 / 10000, large, large * 1e6 / 20000, ratio, kLimit,
                ok ? "ok" : "TOO SLOW");
    std::printf("SUMMARY %s 20000 mailboxes | %.3f ms | 10000 mailboxes %.3f ms | %.2f\n", name,
                large, small, ratio);
    return ok;
}

}  // namespace

int main() {
    bool ok = Report("ParseAddressList", 0);
    ok = Report("ParseAddressList groups of 10", 10) && ok;
    return ok ? 0 : 1;
}
