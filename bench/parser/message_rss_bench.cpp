// Peak memory of loading a 100 MB message that carries a 75 MB base64
// attachment and walking it without decoding anything: every field, every
// entity and child, every attachment and encapsulated message taken as a
// handle. Measured as the peak resident size of a child process that does
// only that (target: at most 1.3 times the file's size), next to a child
// that does nothing and, when present, GMime doing the same walk. Then the
// same load with the big attachment decoded into a buffer of the host's
// own by the two-call rule (target: at most 2.0 times the file's size).
// The message is written by the benchmark and removed after it.
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "api_bench.h"

#ifdef EML_BENCH_GMIME
#include "gmime_anchor.h"
#endif

namespace {

constexpr double kTarget = 1.3;
constexpr double kDecodeTarget = 2.0;

// Deterministic bytes (splitmix64), fast enough for tens of megabytes.
std::string PseudoRandom(std::size_t length, std::uint64_t seed) {
    std::string out(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        if (i % 8 == 0) {
            seed += 0x9E3779B97F4A7C15ull;
            std::uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            seed ^= z ^ (z >> 31);
        }
        out[i] = static_cast<char>(seed >> (8 * (i % 8)));
    }
    return out;
}

// About textLength characters of base64 text, in lines of 76 characters.
void AppendBase64(std::string& out, std::size_t textLength, std::uint64_t seed) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::size_t groups = textLength / 78 * 19;  // 19 groups of 4 in each line of 76 + CR LF
    const std::string data = PseudoRandom(groups * 3, seed);
    out.reserve(out.size() + groups * 4 + groups / 19 * 2 + 4);
    for (std::size_t g = 0; g < groups; ++g) {
        const auto* p = reinterpret_cast<const unsigned char*>(data.data() + 3 * g);
        const std::uint32_t v = (p[0] << 16) | (p[1] << 8) | p[2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
        if (g % 19 == 18) out += "\r\n";
    }
}

void AppendText(std::string& out, std::size_t length, int seed) {
    const std::string line = "A line of the message's text part " + std::to_string(seed) +
                             ", long enough to look like prose in a mail.\r\n";
    while (length >= line.size()) {
        out += line;
        length -= line.size();
    }
}

void AppendAttachment(std::string& out, const std::string& boundary, int n,
                      std::size_t textLength) {
    out += "--" + boundary + "\r\nContent-Type: application/octet-stream; name=\"file" +
           std::to_string(n) +
           ".bin\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; "
           "filename=\"file" +
           std::to_string(n) + ".bin\"\r\n\r\n";
    AppendBase64(out, textLength, static_cast<std::uint64_t>(n) + 1);
}

// About 100 MB: text and HTML parts, an alternative, ten 1.5 MB
// attachments, an encapsulated message of 3 MB, and the 75 MB attachment.
std::string MakeMessage() {
    constexpr std::size_t kMB = 1000 * 1000;
    std::string out;
    out.reserve(101 * kMB);
    out +=
        "From: Big <big@example.com>\r\nTo: a@example.com, b@example.com\r\nSubject: large "
        "attachment\r\nDate: Tue, 3 Jun 2003 09:05:07 +0100\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"=_big\"\r\n\r\nPreamble.\r\n";
    out += "--=_big\r\nContent-Type: multipart/alternative; boundary=\"=_alt\"\r\n\r\n";
    out += "--=_alt\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n";
    AppendText(out, 2 * kMB, 1);
    out += "--=_alt\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n<html><body>\r\n";
    AppendText(out, 3 * kMB, 2);
    out += "</body></html>\r\n--=_alt--\r\n";
    for (int n = 0; n < 10; ++n) AppendAttachment(out, "=_big", n, 3 * kMB / 2);
    out +=
        "--=_big\r\nContent-Type: message/rfc822\r\n\r\nFrom: Inner <inner@example.com>\r\n"
        "Subject: inner\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; "
        "boundary=\"=_inner\"\r\n\r\n--=_inner\r\nContent-Type: text/plain\r\n\r\n";
    AppendText(out, kMB, 3);
    AppendAttachment(out, "=_inner", 100, 2 * kMB);
    out += "--=_inner--\r\n";
    AppendAttachment(out, "=_big", 200, 75 * kMB);
    return out + "--=_big--\r\n";
}

// Every field, entity, child, attachment and encapsulated message, as a
// host browsing the message's structure does; no body is decoded.
void WalkEntity(EmlHandle* entity, bench::Buffer& name, bench::Buffer& body) {
    bench::ListFields(entity, name, body);
    std::int32_t children = 0;
    if (EmlEntityCount(entity, &children) != EML_S_SUCCESS) return;
    for (std::int32_t i = 0; i < children; ++i) {
        bench::Handle child;
        if (EmlGetEntity(entity, i, child.out()) == EML_S_SUCCESS) WalkEntity(child.h, name, body);
    }
}

void WalkMessage(EmlHandle* message, bench::Buffer& name, bench::Buffer& body) {
    bench::ListFields(message, name, body);
    std::int32_t count = 0;
    if (EmlEntityCount(message, &count) == EML_S_SUCCESS) {
        for (std::int32_t i = 0; i < count; ++i) {
            bench::Handle entity;
            if (EmlGetEntity(message, i, entity.out()) == EML_S_SUCCESS)
                WalkEntity(entity.h, name, body);
        }
    }
    if (EmlGetAttachmentCount(message, &count) == EML_S_SUCCESS) {
        for (std::int32_t i = 0; i < count; ++i) {
            bench::Handle attachment;
            EmlGetAttachment(message, i, attachment.out());
        }
    }
    if (EmlGetEncapsulatedCount(message, &count) == EML_S_SUCCESS) {
        for (std::int32_t i = 0; i < count; ++i) {
            bench::Handle inner;
            if (EmlGetEncapsulated(message, i, inner.out()) == EML_S_SUCCESS)
                WalkMessage(inner.h, name, body);
        }
    }
}

int EngineWalk(const char* path) {
    bench::Buffer name;
    bench::Buffer body;
    bench::Handle message;
    if (EmlLoadMessage(message.out(), path) != EML_S_SUCCESS) return 1;
    WalkMessage(message.h, name, body);
    return 0;
}

// Loads the message and decodes its largest attachment into a buffer of
// the host's own, by the two-call rule.
int EngineDecode(const char* path) {
    bench::Handle message;
    if (EmlLoadMessage(message.out(), path) != EML_S_SUCCESS) return 1;
    std::int32_t count = 0;
    if (EmlGetAttachmentCount(message.h, &count) != EML_S_SUCCESS) return 1;
    std::int32_t largest = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        bench::Handle attachment;
        if (EmlGetAttachment(message.h, i, attachment.out()) != EML_S_SUCCESS) return 1;
        std::int32_t size = 0;
        if (EmlGetDecodedBody(attachment.h, nullptr, &size) != EML_S_SUCCESS) return 1;
        if (size <= largest) continue;
        largest = size;
        std::unique_ptr<char[]> buffer(new char[static_cast<std::size_t>(size)]);
        if (EmlGetDecodedBody(attachment.h, buffer.get(), &size) != EML_S_SUCCESS) return 1;
        if (size != largest) return 1;
    }
    return largest > 50 * 1000 * 1000 ? 0 : 1;  // the 75 MB of base64 text hold 56 MB
}

#ifdef EML_BENCH_GMIME
void GmimeWalk(GMimeObject* object) {
    GMimeHeaderList* headers = g_mime_object_get_header_list(object);
    for (int i = 0; i < g_mime_header_list_get_count(headers); ++i) {
        GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
        (void)g_mime_header_get_name(header);
        (void)g_mime_header_get_value(header);
    }
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i)
            GmimeWalk(g_mime_multipart_get_part(multipart, i));
    } else if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (inner != nullptr) GmimeWalk(GMIME_OBJECT(inner));
    } else if (GMIME_IS_MESSAGE(object)) {
        GMimeObject* body = g_mime_message_get_mime_part(GMIME_MESSAGE(object));
        if (body != nullptr) GmimeWalk(body);
    }
}

int GmimeWalkFile(const char* path) {
    g_mime_init();
    GMimeMessage* message = bench::GmimeLoad(path);
    if (message == nullptr) return 1;
    GmimeWalk(GMIME_OBJECT(message));
    g_object_unref(message);
    return 0;
}
#endif

// Runs walk(path) in a child process: its peak resident size in bytes, or
// -1 when the child failed.
template <class Walk>
long long ChildPeak(Walk walk, const char* path) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) _exit(walk(path));
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return static_cast<long long>(usage.ru_maxrss) * 1024;  // ru_maxrss is in KiB
}

}  // namespace

int main() {
    const std::string path = bench::DataPath("rss_message.eml");
    if (!bench::WriteFile(path, MakeMessage())) {
        std::printf("cannot write %s\n", path.c_str());
        return 1;
    }
    struct stat info {};
    stat(path.c_str(), &info);
    const double fileMB = info.st_size / 1e6;
    const long long idle = ChildPeak([](const char*) { return 0; }, path.c_str());
    const long long engine = ChildPeak(EngineWalk, path.c_str());
    std::printf("file %.1f MB; a child that does nothing: peak %.1f MB\n", fileMB, idle / 1e6);
    if (engine < 0) {
        std::printf("the engine's walk failed\n");
        std::remove(path.c_str());
        return 1;
    }
    const double ratio = engine / 1e6 / fileMB;
    const bool ok = ratio <= kTarget;
    std::printf(
        "engine: load + walk without decoding, peak %.1f MB, %.2f x the file (target %.1f) %s\n",
        engine / 1e6, ratio, kTarget, ok ? "ok" : "TOO LARGE");
    const long long decoding = ChildPeak(EngineDecode, path.c_str());
    const double decodeRatio = decoding / 1e6 / fileMB;
    const bool decodeOk = decoding >= 0 && decodeRatio <= kDecodeTarget;
    if (decoding < 0) {
        std::printf("engine: load + decode failed\n");
    } else {
        std::printf(
            "engine: load + decode the 75 MB attachment (56 MB decoded) into the host's buffer, "
            "peak %.1f MB, "
            "%.2f x the file (target %.1f) %s\n",
            decoding / 1e6, decodeRatio, kDecodeTarget, decodeOk ? "ok" : "TOO LARGE");
        std::printf(
            "SUMMARY peak RSS, load+decode into the host's buffer %.0f MB | %.1f MB | file %.1f "
            "MB | %.2f (target <= %.1f)\n",
            fileMB, decoding / 1e6, fileMB, decodeRatio, kDecodeTarget);
    }
#ifdef EML_BENCH_GMIME
    const long long gmime = ChildPeak(GmimeWalkFile, path.c_str());
    if (gmime >= 0) {
        std::printf("GMime 3: the same walk, peak %.1f MB, %.2f x the file\n", gmime / 1e6,
                    gmime / 1e6 / fileMB);
    }
#endif
    std::printf("SUMMARY peak RSS, load+walk %.0f MB | %.1f MB | file %.1f MB | %.2f\n", fileMB,
                engine / 1e6, fileMB, ratio);
    std::remove(path.c_str());
    return ok && decodeOk ? 0 : 1;
}
