// Writer benchmarks:
//  1. a message with a text body and one 50 MB base64 attachment, against a
//     bare Base64Encode of the same data in the same run (target: at most
//     1.3 times), with the process's peak resident size (target: at most 4
//     times the attachment);
//  2. a header of 10,000 To recipients and 1,000 extra fields, and of twice
//     that (target: doubling costs at most 2.2 times).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "codecs/base64.h"
#include "compose/outgoing_message.h"
#include "writer/mime_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double BestSeconds(int runs, F&& run) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

double PeakResidentMb() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

eml::Mailbox Mb(const std::string& address, const std::string& name = std::string()) {
    eml::Mailbox mailbox;
    mailbox.address.Assign(address);
    if (!name.empty()) mailbox.displayName.Assign(name);
    return mailbox;
}

std::string RandomBytes(std::size_t size) {
    std::string data(size, '\0');
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        data[i] = static_cast<char>(x >> 24);
    }
    return data;
}

bool AttachmentBenchmark() {
    constexpr std::size_t kSize = 50u * 1024u * 1024u;
    constexpr double kMb = static_cast<double>(kSize) / (1024.0 * 1024.0);
    eml::OutgoingMessage message;
    message.authors.push_back(Mb("author@example.com", "Author"));
    message.to.push_back(Mb("to@example.com"));
    message.subject.Assign("Large attachment");
    message.body.Assign("The file is attached.\r\n");
    message.bodySubtype.Assign("plain");
    message.bodyCharset.Assign("US-ASCII");
    message.bodyEncoding = 1;
    eml::FileAttachment attachment;
    attachment.data = RandomBytes(kSize);
    attachment.length = static_cast<std::uint32_t>(kSize);
    attachment.encoding = 2;
    attachment.displayName.Assign("large.bin");
    message.attachments.push_back(std::move(attachment));
    const std::string& data = message.attachments[0].data;

    // Bare encoding and rendering take turns, so that drift in the
    // machine's speed touches both alike; the best run of each counts.
    std::size_t encodedSize = 0;
    std::size_t textSize = 0;
    bool ok = true;
    double bare = 1e30;
    double render = 1e30;
    for (int round = 0; round < 9; ++round) {
        bare = std::min(bare, BestSeconds(1, [&] {
                            eml::EncodedText encoded;
                            eml::Base64Encode(encoded, data.data(),
                                              static_cast<std::uint32_t>(data.size()), false);
                            encodedSize = encoded.size();
                        }));
        render = std::min(render, BestSeconds(1, [&] {
                              ok = ok && eml::RenderMessage(message, false) == 1;
                              textSize = eml::GetMessageText(message).size();
                              eml::ClearMessageText(message);
                          }));
    }
    const double peak = PeakResidentMb();
    const double ratio = render / bare;
    std::printf("attachment render: %.1f MB attachment, %zu bytes of text (%zu encoded)\n", kMb,
                textSize, encodedSize);
    std::printf("  bare Base64Encode %.1f ms (%.0f MB/s), RenderMessage %.1f ms (%.0f MB/s)\n",
                bare * 1e3, kMb / bare, render * 1e3, kMb / render);
    std::printf("  render / bare encode = %.2f (target <= 1.30)\n", ratio);
    std::printf("  peak resident size %.1f MB = %.2f x attachment (target <= 4.00)\n", peak,
                peak / kMb);
    std::printf("SUMMARY writer_attachment_render | %.0f MB/s | base64 %.0f MB/s | %.2f\n",
                kMb / render, kMb / bare, ratio);
    std::printf("SUMMARY writer_attachment_peak_rss | %.1f MB | attachment %.1f MB | %.2f\n", peak,
                kMb, peak / kMb);
    return ok && ratio <= 1.3 && peak / kMb <= 4.0;
}

eml::OutgoingMessage HeaderHeavyMessage(int recipients, int fields) {
    eml::OutgoingMessage message;
    message.authors.push_back(Mb("author@example.com", "Author"));
    for (int i = 0; i < recipients; ++i) {
        message.to.push_back(Mb("recipient" + std::to_string(i) + "@example.com",
                                "Recipient Number " + std::to_string(i)));
    }
    for (int i = 0; i < fields; ++i) {
        eml::HeaderField field;
        field.name.Assign("X-Field-" + std::to_string(i));
        field.body.Assign("value of extra field number " + std::to_string(i));
        message.headers.push_back(std::move(field));
    }
    message.body.Assign("Body\r\n");
    message.bodySubtype.Assign("plain");
    message.bodyCharset.Assign("US-ASCII");
    message.bodyEncoding = 1;
    return message;
}

bool RecipientsBenchmark() {
    double seconds[2] = {1e30, 1e30};
    std::size_t sizes[2] = {};
    bool ok = true;
    eml::OutgoingMessage messages[2] = {HeaderHeavyMessage(10000, 1000),
                                        HeaderHeavyMessage(20000, 2000)};
    // The two sizes take turns, so that drift in the machine's speed touches
    // both alike; the best run of each counts.
    for (int round = 0; round < 25; ++round) {
        for (int k = 0; k < 2; ++k) {
            seconds[k] = std::min(seconds[k], BestSeconds(1, [&] {
                                      ok = ok && eml::RenderMessage(messages[k], false) == 1;
                                      sizes[k] = eml::GetMessageText(messages[k]).size();
                                      eml::ClearMessageText(messages[k]);
                                  }));
        }
    }
    const double ratio = seconds[1] / seconds[0];
    std::printf(
        "header render: 10,000 To + 1,000 fields %.2f ms (%zu bytes), "
        "20,000 + 2,000 %.2f ms (%zu bytes)\n",
        seconds[0] * 1e3, sizes[0], seconds[1] * 1e3, sizes[1]);
    std::printf("  doubling costs %.2f x (target <= 2.20)\n", ratio);
    std::printf("SUMMARY writer_header_doubling | %.2f ms | %.2f ms | %.2f\n", seconds[1] * 1e3,
                seconds[0] * 1e3, ratio);
    return ok && ratio <= 2.2;
}

}  // namespace

int main() {
    // The header benchmark runs first so that the attachment's peak
    // resident size is the process's own peak.
    const bool headers = RecipientsBenchmark();
    const bool attachment = AttachmentBenchmark();
    std::printf("writer benchmarks: %s\n", headers && attachment ? "targets met" : "TARGET MISSED");
    return headers && attachment ? 0 : 1;
}
