// The mailboxes of one "To" field of 10,000 and of 20,000 mailboxes, taken
// one by one through the C interface: as plain mailboxes, and as groups of
// ten (every group's name and members, then every mailbox with the group
// members counted in). Each job loads the message from its file first and
// must grow linearly: the doubled input may cost at most 2.2 times as much.
#include <cstdio>
#include <string>

#include "api_bench.h"

namespace {

constexpr double kLimit = 2.2;
constexpr int kRounds = 7;
constexpr std::int32_t kTo = 4;

// A folded field body mixing the usual forms: quoted names with commas,
// plain names, bare addresses with comments, encoded words.
std::string MakeField(int mailboxes, int groupSize) {
    std::string text;
    text.reserve(static_cast<std::size_t>(mailboxes) * 48);
    for (int i = 0; i < mailboxes; ++i) {
        const bool groupStart = groupSize > 0 && i % groupSize == 0;
        const bool groupEnd =
            groupSize > 0 && (i % groupSize == groupSize - 1 || i + 1 == mailboxes);
        if (groupStart) text += "List " + std::to_string(i / groupSize) + ": ";
        const std::string n = std::to_string(i);
        switch (i % 4) {
            case 0:
                text += "\"User, " + n + "\" <user" + n + "@example.com>";
                break;
            case 1:
                text += "Plain Name <plain" + n + "@example.com>";
                break;
            case 2:
                text += "bare" + n + "@example.com (comment " + n + ")";
                break;
            default:
                text += "=?ISO-8859-1?Q?Andr=E9_" + n + "?= <andre" + n + "@example.com>";
                break;
        }
        if (groupEnd) text += ";";
        if (i + 1 < mailboxes) text += (i % 3 == 2) ? ",\r\n " : ", ";
    }
    return "From: a@example.com\r\nTo: " + text + "\r\nSubject: many\r\n\r\nbody\r\n";
}

// Every mailbox of the "To" list by index: the number taken, -1 on a
// failed call.
std::int64_t Mailboxes(EmlHandle* message, bool withGroupMembers) {
    std::int32_t count = 0;
    if (EmlGetMailboxCount(message, kTo, withGroupMembers, &count) != EML_S_SUCCESS) return -1;
    std::int64_t taken = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        EmlMailbox* mailbox = nullptr;
        if (EmlGetMailbox(message, kTo, withGroupMembers, i, &mailbox) != EML_S_SUCCESS) return -1;
        if (mailbox->address != nullptr) ++taken;
        EmlFreeMailboxes(&mailbox, 1);
    }
    return taken;
}

// Every group's name and members, then every mailbox with the members:
// the members taken, -1 on a failed call.
std::int64_t Groups(EmlHandle* message, bench::Buffer& name) {
    std::int32_t groups = 0;
    if (EmlGetGroupCount(message, kTo, &groups) != EML_S_SUCCESS) return -1;
    std::int64_t members = 0;
    for (std::int32_t i = 0; i < groups; ++i) {
        if (name.Text([&](char* b, std::int32_t* s) {
                return EmlGetGroupName(message, kTo, i, b, s);
            }) < 0) {
            return -1;
        }
        EmlMailbox* records = nullptr;
        std::int32_t count = 0;
        if (EmlGetGroupMembers(message, kTo, i, &records, &count) != EML_S_SUCCESS) return -1;
        members += count;
        EmlFreeMailboxes(&records, count);
    }
    const std::int64_t all = Mailboxes(message, true);
    return all == members ? members : -1;
}

std::int64_t Job(const std::string& path, bool groups) {
    bench::Buffer name;
    bench::Handle message;
    if (EmlLoadMessage(message.out(), path.c_str()) != EML_S_SUCCESS) return -1;
    return groups ? Groups(message.h, name) : Mailboxes(message.h, false);
}

bool Report(const char* title, int size, int groupSize) {
    std::string paths[2];
    for (int i = 0; i < 2; ++i) {
        const int mailboxes = (i + 1) * size;
        paths[i] = bench::WriteData(
            "to_" + std::to_string(mailboxes) + "_groups_" + std::to_string(groupSize) + ".eml",
            MakeField(mailboxes, groupSize));
    }
    return bench::ReportDoubling(title, "mailboxes", size, kRounds, kLimit, [&](int n) {
        return Job(paths[n == size ? 0 : 1], groupSize > 0);
    });
}

}  // namespace

int main() {
    bool ok = Report("EmlGetMailbox", 10000, 0);
    ok = Report("EmlGetGroupMembers, groups of 10", 10000, 10) && ok;
    return ok ? 0 : 1;
}
