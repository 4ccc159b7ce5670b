// Throughput of the Base64 and quoted-printable codecs, next to the same
// jobs done by GMime 3's step functions and OpenSSL's block functions in the
// same run on the same data. Prints MB/s of input and the ratios, and one
// SUMMARY line per target.
//
//   codecs_bench [--quick]      --quick: smaller data, fewer repetitions

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "codecs/base64.h"
#include "codecs/quoted_printable.h"

#if EML_BENCH_GMIME
#include <gmime/gmime.h>
#endif
#if EML_BENCH_OPENSSL
#include <openssl/evp.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Timed rounds for each measurement, read by MeasureMBps. main lowers it to 3 for --quick, before
// anything is measured.
int g_repetitions = 9;

// Best of several runs, in MB/s of `inputBytes` (1 MB = 1e6 bytes). The
// contenders of one job take turns in every round, so that a change in the
// machine's speed during the run falls on all of them alike.
std::vector<double> MeasureMBps(std::size_t inputBytes,
                                const std::vector<std::function<std::size_t()>>& jobs) {
    // Larger than any real duration, so the first timed round always replaces it.
    std::vector<double> best(jobs.size(), 1e100);
    // Volatile, so that the compiler must keep each job's result and cannot drop the job as unused
    // work.
    volatile std::size_t sink = 0;
    for (const auto& job : jobs) sink = sink + job();  // warm-up
    for (int r = 0; r < g_repetitions; ++r) {
        for (std::size_t k = 0; k < jobs.size(); ++k) {
            auto start = Clock::now();
            sink = sink + jobs[k]();
            std::chrono::duration<double> took = Clock::now() - start;
            // The shortest time counts, since interruptions can only make a run longer.
            if (took.count() < best[k]) best[k] = took.count();
        }
    }
    std::vector<double> mbps;
    // 50,000,000 bytes in 0.025 s give 2000 MB/s. Rates are returned in the order of jobs, which
    // Run depends on to assign them.
    for (double seconds : best) mbps.push_back(static_cast<double>(inputBytes) / seconds / 1e6);
    return mbps;
}

// Reproducible data: the same seed gives the same bytes in every run. Whole 8-byte words are
// filled first, then the tail byte by byte. For length 13 the first loop writes bytes 0 to 7 and
// the second starts at 13 / 8 * 8 = 8 and writes 8 to 12.
std::string RandomBytes(std::size_t length, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::string s(length, '\0');
    for (std::size_t i = 0; i + 8 <= length; i += 8) {
        std::uint64_t v = rng();
        std::memcpy(&s[i], &v, 8);
    }
    for (std::size_t i = length / 8 * 8; i < length; ++i) s[i] = static_cast<char>(rng());
    return s;
}

// Mostly-ASCII text: words and punctuation, about 2% 8-bit bytes, long
// lines (up to about 2000 characters) ended by CR LF.
std::string MostlyAsciiText(std::size_t length, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s;
    // The loop overshoots by one byte at most, when a CR LF is added at length - 1, so the string
    // never has to grow.
    s.reserve(length + 64);
    // The first line ends after 100 to 1999 characters, later ones after 40 to 1999.
    std::size_t lineEnd = 100 + rng() % 1900;
    while (s.size() < length) {
        // Picks the kind of character in thousandths: 20 for 8-bit bytes, 160 for spaces, 20 for
        // punctuation, 30 for capitals, 20 for digits and the remaining 750 for small letters.
        // When a line end is due, the draw is discarded.
        unsigned r = rng() % 1000;
        if (s.size() >= lineEnd) {
            s += "\r\n";
            lineEnd = s.size() + 40 + rng() % 1960;
        } else if (r < 20) {
            // Any value from 0x80 to 0xFF, with no regard for UTF-8 sequences.
            s += static_cast<char>(0x80 + rng() % 0x80);
        } else if (r < 180) {
            s += ' ';
        } else if (r < 200) {
            s += ".,;:-!?'()"[rng() % 10];
        } else if (r < 230) {
            s += static_cast<char>('A' + rng() % 26);
        } else if (r < 250) {
            s += static_cast<char>('0' + rng() % 10);
        } else {
            s += static_cast<char>('a' + rng() % 26);
        }
    }
    // Cuts to the exact length, which may split a final CR LF.
    s.resize(length);
    return s;
}

// Plain text: this repository's C++ sources, lines ended by CR LF,
// repeated up to length bytes.
std::string PlainText(std::size_t length) {
    std::string all;
    // The directory order is unspecified and the text changes with the sources, so this input,
    // unlike the seeded ones, can differ between machines and revisions.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(EML_SOURCE_DIR "/src")) {
        const std::string path = entry.path().string();
        if (!entry.is_regular_file() || (!path.ends_with(".cpp") && !path.ends_with(".h")))
            continue;
        std::ifstream file(path, std::ios::binary);
        // getline drops the LF, and CR LF is put in its place, also after a last line that had
        // none.
        for (std::string line; std::getline(file, line);) all += line + "\r\n";
    }
    // Without this fallback an empty source tree would leave all empty, and the loop below would
    // append nothing for ever.
    if (all.empty()) all = "plain text\r\n";
    std::string s;
    // The last append can overshoot by less than one copy of all, so this reserve avoids any
    // reallocation.
    s.reserve(length + all.size());
    while (s.size() < length) s += all;
    s.resize(length);
    return s;
}

// Filled in two steps: measureAll gives the name and the targets, Run the rates and kept. The
// braced initializers in measureAll follow the field order, so moving a field means changing each
// of them.
struct Result {
    std::string name;
    double ours;
    double gmime;    // 0: not measured
    double openssl;  // 0: not measured
    // Least acceptable ratio of our rate to GMime's. 0 means there is no target; the same holds
    // for targetOpenssl.
    double targetGmime;
    double targetOpenssl;
    bool kept = false;  // measured with freed memory kept mapped: for scale only
};

// Set by main before its second pass and copied into each Result by Run.
bool g_kept = false;

// Filled by Report in measuring order and read by Summaries after all passes.
std::vector<Result> g_results;

// Prints the row at once, so progress shows during a long run, and keeps a copy for Summaries. The
// tests for > 0 leave out absent anchors and also guard the divisions.
void Report(const Result& r) {
    std::printf("%-34s %9.0f MB/s", r.name.c_str(), r.ours);
    if (r.gmime > 0) std::printf("   GMime %7.0f MB/s (x%.2f)", r.gmime, r.ours / r.gmime);
    if (r.openssl > 0) std::printf("   OpenSSL %7.0f MB/s (x%.2f)", r.openssl, r.ours / r.openssl);
    std::printf("\n");
    g_results.push_back(r);
}

using Job = std::function<std::size_t()>;

// Measures this system's codec and the anchors that are present, in turns.
void Run(Result r, std::size_t inputBytes, const Job& ours, const Job& gmime, const Job& openssl) {
    // Our codec always comes first. An empty Job stands for a library that is not built in and is
    // left out.
    std::vector<Job> jobs{ours};
    if (gmime) jobs.push_back(gmime);
    if (openssl) jobs.push_back(openssl);
    std::vector<double> mbps = MeasureMBps(inputBytes, jobs);
    // k follows the order in which the jobs were pushed. With GMime absent and OpenSSL present,
    // jobs holds two entries and mbps[1] is OpenSSL's rate; fixed indices would mix them up.
    std::size_t k = 0;
    r.kept = g_kept;
    if (r.kept) r.name += " [kept memory]";
    r.ours = mbps[k++];
    if (gmime) r.gmime = mbps[k++];
    if (openssl) r.openssl = mbps[k++];
    Report(r);
}

// Prints the SUMMARY lines and the verdict. Only results from the default allocator are held to
// targets, and an anchor that was not measured cannot fail one.
void Summaries() {
    std::printf("\n");
    bool allMet = true;
    for (const Result& r : g_results) {
        char figure[64];
        std::snprintf(figure, sizeof figure, "%.0f MB/s", r.ours);
        if (r.kept) {
            if (r.gmime > 0) {
                std::printf("SUMMARY %s | %s | GMime %.0f MB/s | x%.2f (for scale)\n",
                            r.name.c_str(), figure, r.gmime, r.ours / r.gmime);
            }
            // Leaves before the target checks, so kept-memory figures never touch allMet.
            continue;
        }
        if (r.gmime > 0) {
            double ratio = r.ours / r.gmime;
            // With a target of 1.5, 3000 against 1800 MB/s is x1.67 and meets it, while 2600
            // against 1800 is x1.44 and does not.
            bool met = r.targetGmime <= 0 || ratio >= r.targetGmime;
            allMet = allMet && met;
            std::printf("SUMMARY %s | %s | GMime %.0f MB/s | x%.2f (target x%.2f%s)\n",
                        r.name.c_str(), figure, r.gmime, ratio, r.targetGmime,
                        met ? "" : ", NOT MET");
        } else {
            std::printf("SUMMARY %s | %s | GMime not available | -\n", r.name.c_str(), figure);
        }
        if (r.openssl > 0) {
            double ratio = r.ours / r.openssl;
            bool met = r.targetOpenssl <= 0 || ratio >= r.targetOpenssl;
            allMet = allMet && met;
            if (r.targetOpenssl > 0) {
                std::printf("SUMMARY %s | %s | OpenSSL %.0f MB/s | x%.2f (target x%.2f%s)\n",
                            r.name.c_str(), figure, r.openssl, ratio, r.targetOpenssl,
                            met ? "" : ", NOT MET");
            } else {
                std::printf("SUMMARY %s | %s | OpenSSL %.0f MB/s | x%.2f (for scale)\n",
                            r.name.c_str(), figure, r.openssl, ratio);
            }
        }
    }
    std::printf("codecs_bench: %s\n",
                allMet ? "every measured target met" : "some targets NOT met");
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t binaryBytes = 50'000'000;
    std::size_t textBytes = 10'000'000;
    // Only the first argument is looked at; anything else runs the full sizes.
    if (argc > 1 && std::strcmp(argv[1], "--quick") == 0) {
        binaryBytes = 5'000'000;
        textBytes = 1'000'000;
        g_repetitions = 3;
    }
#if EML_BENCH_GMIME
    // GMime has to be initialized before its other functions are used.
    g_mime_init();
#else
    std::printf("codecs_bench: GMime 3 not available, its anchor figures are skipped\n");
#endif
#if !EML_BENCH_OPENSSL
    std::printf("codecs_bench: OpenSSL not available, its anchor figures are skipped\n");
#endif

    // All inputs are built once, outside the timed jobs. The encoded forms come from our own
    // encoders and are fed to every decoder, so all contenders read identical bytes.
    const std::string binary = RandomBytes(binaryBytes, 1);
    const std::string text = MostlyAsciiText(textBytes, 2);
    eml::EncodedText base64Form;
    eml::Base64Encode(base64Form, binary, false);
    eml::EncodedText qpForm;
    eml::QpEncode(qpForm, text, true, false);
    const std::string plain = PlainText(textBytes);
    eml::EncodedText plainQp;
    eml::QpEncode(plainQp, plain, true, false);
    // The C libraries take unsigned char pointers. These point into strings that live until main
    // returns, and the casts to void below quiet unused warnings when an anchor is not built in.
    const auto* bin = reinterpret_cast<const unsigned char*>(binary.data());
    const auto* b64 = reinterpret_cast<const unsigned char*>(base64Form.data());
    const auto* txt = reinterpret_cast<const unsigned char*>(text.data());
    const auto* qp = reinterpret_cast<const unsigned char*>(qpForm.data());
    (void)bin;
    (void)b64;
    (void)txt;
    (void)qp;

    std::printf(
        "data: %zu random bytes; their Base64 form %zu characters (76-character CR LF lines);\n"
        "      %zu bytes of mostly-ASCII text; its quoted-printable form %zu characters;\n"
        "      %zu bytes of plain text (this repository's sources); its quoted-printable form "
        "%zu\n\n",
        binary.size(), base64Form.length(), text.size(), qpForm.length(), plain.size(),
        plainQp.length());

    // The headline figures come with glibc's default allocator, so that
    // every output is fresh memory, as in a program; then again with freed
    // blocks kept mapped, which leaves out the first-touch cost of fresh
    // pages for every contender alike, for scale.
    const auto measureAll = [&] {
        {
            // Allocated and zeroed before timing, so memcpy writes to pages already touched,
            // whereas the codec jobs allocate their output inside the timed part.
            std::vector<char> copy(binary.size());
            double mbps = MeasureMBps(binary.size(), {[&] {
                                          std::memcpy(copy.data(), binary.data(), binary.size());
                                          return static_cast<std::size_t>(copy[binary.size() / 2]);
                                      }})[0];
            std::printf("%-34s %9.0f MB/s (for scale)\n", "memcpy", mbps);
        }

        // Base64 encoding with line breaks.
        {
            // Stay empty when the library is not built in, which tells Run to skip them.
            Job gmime, openssl;
#if EML_BENCH_GMIME
            // The output buffer is allocated inside the job, as our codec's is, so that both pay
            // for their memory.
            gmime = [&] {
                std::unique_ptr<unsigned char[]> out(
                    new unsigned char[GMIME_BASE64_ENCODE_LEN(binary.size())]);
                int state = 0;
                guint32 save = 0;
                return g_mime_encoding_base64_encode_close(bin, binary.size(), out.get(), &state,
                                                           &save);
            };
#endif
#if EML_BENCH_OPENSSL
            openssl = [&] {
                // Four characters for each 3 bytes, plus 8 for a last partial group and the
                // terminating NUL. 50,000,000 bytes give 66,666,664 + 8, and the call writes
                // 66,666,668 characters and the NUL. Its output has no line breaks, while ours
                // does.
                std::unique_ptr<unsigned char[]> out(new unsigned char[binary.size() / 3 * 4 + 8]);
                return static_cast<std::size_t>(
                    EVP_EncodeBlock(out.get(), bin, static_cast<int>(binary.size())));
            };
#endif
            Run(
                {"Base64Encode (CR LF lines)", 0, 0, 0, 1.5, 1.0}, binary.size(),
                [&] {
                    eml::EncodedText out;
                    eml::Base64Encode(out, binary, false);
                    return out.length();
                },
                gmime, openssl);
        }

        // Base64 decoding of CR LF text.
        {
            Job gmime, openssl;
#if EML_BENCH_GMIME
            gmime = [&] {
                // Base64 shrinks when decoded, so the input length is room enough.
                std::unique_ptr<unsigned char[]> out(new unsigned char[base64Form.length()]);
                int state = 0;
                guint32 save = 0;
                return g_mime_encoding_base64_decode_step(b64, base64Form.length(), out.get(),
                                                          &state, &save);
            };
#endif
#if EML_BENCH_OPENSSL
            // The block function refuses line breaks: it is given one line at a
            // time.
            openssl = [&] {
                std::unique_ptr<unsigned char[]> out(new unsigned char[base64Form.length()]);
                std::size_t total = 0;
                std::size_t pos = 0;
                const std::size_t n = base64Form.length();
                while (pos < n) {
                    // A full line of 76 characters decodes to 57 bytes; the last one takes
                    // whatever is left.
                    std::size_t line = n - pos < 76 ? n - pos : 76;
                    int got = EVP_DecodeBlock(out.get() + total, b64 + pos, static_cast<int>(line));
                    // The call returns -1 on bad input, which must not be added. It also counts
                    // padding as decoded zero bytes, so total can slightly exceed the real length;
                    // it only feeds the sink.
                    if (got > 0) total += static_cast<std::size_t>(got);
                    // Steps over the CR LF as well, so lines start at 0, 78, 156 and so on.
                    pos += line + 2;
                }
                return total;
            };
#endif
            // The rate counts encoded characters, not decoded bytes. The final 0 sets no OpenSSL
            // target, so that ratio is printed for scale.
            Run(
                {"Base64Decode (CR LF lines)", 0, 0, 0, 1.5, 0}, base64Form.length(),
                [&] {
                    eml::DecodedData out;
                    eml::Base64Decode(out, base64Form.view());
                    return static_cast<std::size_t>(out.length());
                },
                gmime, openssl);
        }

        // Quoted-printable encoding, content mode, text mode.
        {
            Job gmime;
#if EML_BENCH_GMIME
            gmime = [&] {
                std::unique_ptr<unsigned char[]> out(
                    new unsigned char[GMIME_QP_ENCODE_LEN(text.size())]);
                // GMime's quoted-printable encoder starts from state -1, unlike its Base64
                // functions and its decoders, which start from 0.
                int state = -1;
                guint32 save = 0;
                return g_mime_encoding_quoted_encode_close(txt, text.size(), out.get(), &state,
                                                           &save);
            };
#endif
            // OpenSSL has no quoted-printable codec, so nullptr makes an empty Job for it.
            Run(
                {"QpEncode (content, text mode)", 0, 0, 0, 1.5, 0}, text.size(),
                [&] {
                    eml::EncodedText out;
                    eml::QpEncode(out, text, true, false);
                    return out.length();
                },
                gmime, nullptr);
        }

        // Quoted-printable decoding.
        {
            Job gmime;
#if EML_BENCH_GMIME
            gmime = [&] {
                std::unique_ptr<unsigned char[]> out(new unsigned char[qpForm.length() + 3]);
                int state = 0;
                guint32 save = 0;
                return g_mime_encoding_quoted_decode_step(qp, qpForm.length(), out.get(), &state,
                                                          &save);
            };
#endif
            Run(
                {"QpDecode (content)", 0, 0, 0, 1.5, 0}, qpForm.length(),
                [&] {
                    eml::DecodedData out;
                    eml::QpDecode(out, qpForm.view(), false);
                    return static_cast<std::size_t>(out.length());
                },
                gmime, nullptr);
        }

        // Quoted-printable decoding of plain text encoded by our encoder.
        {
            // The same job as the previous block on other input, so a gap between the two rows
            // comes from the data and not from the code.
            Job gmime;
#if EML_BENCH_GMIME
            gmime = [&] {
                std::unique_ptr<unsigned char[]> out(new unsigned char[plainQp.length() + 3]);
                int state = 0;
                guint32 save = 0;
                return g_mime_encoding_quoted_decode_step(
                    reinterpret_cast<const unsigned char*>(plainQp.data()), plainQp.length(),
                    out.get(), &state, &save);
            };
#endif
            Run(
                {"QpDecode (plain text)", 0, 0, 0, 1.5, 0}, plainQp.length(),
                [&] {
                    eml::DecodedData out;
                    eml::QpDecode(out, plainQp.view(), false);
                    return static_cast<std::size_t>(out.length());
                },
                gmime, nullptr);
        }
    };
    std::printf("with glibc's default allocator:\n");
    measureAll();
#if defined(__GLIBC__)
    // Has to come after the first pass: mallopt changes the allocator for the whole process and
    // would alter the default figures.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    std::printf(
        "\nagain with freed blocks kept mapped (first-touch page cost left out for all):\n");
    // Set before the pass, so that Run labels its results and Summaries keeps them out of the
    // verdict.
    g_kept = true;
    measureAll();
#endif

    Summaries();
    // A missed target shows in the printed verdict only; the exit status stays 0.
    return 0;
}
