// Parsing a ~20 MB multipart/mixed message of ~200 parts (made by
// make_large_message.py), walking its whole tree through the child and
// encapsulated queries and decoding every leaf. Reports MB/s, the same job
// done with GMime 3 when it is present (anchor: at least 1.5 times its
// throughput), and linear growth on 2x and 4x the message (at most 2.2x and
// 4.4x the time).
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "parser/mime_tree.h"
#include "parser/textual_body.h"
#include "platform/files.h"

#ifdef EML_BENCH_GMIME
#include <gmime/gmime.h>
#endif

namespace {

constexpr int kRounds = 9;

struct Totals {
    std::size_t leaves = 0;
    std::size_t decodedBytes = 0;
};

void WalkMessage(eml::ParsedMessage& message, Totals& totals, std::string& buffer);

// Leaves are decoded into one reused buffer; multiparts are walked through
// their child queries, encapsulated messages are parsed from their body.
void WalkEntity(eml::MimeEntityNode& entity, Totals& totals, std::string& buffer) {
    (void)buffer;
    const std::int32_t children = eml::ChildCount(entity);
    if (children > 0) {
        for (std::int32_t i = 0; i < children; ++i) {
            eml::MimeEntityNode child;
            if (eml::ChildAt(entity, i, child) == 1) WalkEntity(child, totals, buffer);
        }
        return;
    }
    if (eml::GetContentKind(entity) == eml::ContentKind::kMessage) {
        eml::ParsedMessage inner;
        if (eml::ParseMessageText(inner, entity.body.view()) == 1)
            WalkMessage(inner, totals, buffer);
        return;
    }
    // One decode per leaf, as a caller that keeps the bytes does (the
    // two-call accessor would decode once for the size and once to copy).
    eml::DecodedData holder;
    std::string_view decoded;
    if (eml::DecodeBody(entity, holder, decoded) == 0) return;
    ++totals.leaves;
    totals.decodedBytes += decoded.size();
}

void WalkMessage(eml::ParsedMessage& message, Totals& totals, std::string& buffer) {
    for (std::int32_t i = 0; i < eml::EntityCount(message); ++i) {
        WalkEntity(message.entities[static_cast<std::size_t>(i)], totals, buffer);
    }
}

Totals EngineJob(const std::string& text) {
    Totals totals;
    std::string buffer;
    eml::ParsedMessage message;
    eml::ParseMessageText(message, text);
    WalkMessage(message, totals, buffer);
    return totals;
}

#ifdef EML_BENCH_GMIME
void GmimeWalk(GMimeObject* object, Totals& totals, GMimeStream* sink);

void GmimeWalkMessage(GMimeMessage* message, Totals& totals, GMimeStream* sink) {
    GMimeObject* body = g_mime_message_get_mime_part(message);
    if (body != nullptr) GmimeWalk(body, totals, sink);
}

void GmimeWalk(GMimeObject* object, Totals& totals, GMimeStream* sink) {
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        const int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i)
            GmimeWalk(g_mime_multipart_get_part(multipart, i), totals, sink);
        return;
    }
    if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (inner != nullptr) GmimeWalkMessage(inner, totals, sink);
        return;
    }
    if (!GMIME_IS_PART(object)) return;
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
    if (content == nullptr) return;
    g_mime_stream_reset(sink);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink));
    g_byte_array_set_size(bytes, 0);
    g_mime_data_wrapper_write_to_stream(content, sink);
    ++totals.leaves;
    totals.decodedBytes += bytes->len;
}

Totals GmimeJob(GByteArray* text) {
    Totals totals;
    GMimeStream* stream = g_mime_stream_mem_new();
    g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream), FALSE);
    g_mime_stream_mem_set_byte_array(GMIME_STREAM_MEM(stream), text);
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    GMimeStream* sink = g_mime_stream_mem_new();
    if (message != nullptr) {
        GmimeWalkMessage(message, totals, sink);
        g_object_unref(message);
    }
    g_object_unref(sink);
    g_object_unref(parser);
    g_object_unref(stream);
    return totals;
}
#endif

template <class F>
double BestMs(F job, int rounds = kRounds) {
    double best = 1e30;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        job();
        const auto stop = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(stop - start).count());
    }
    return best;
}

double MBps(std::size_t bytes, double ms) {
    return bytes / 1e6 / (ms / 1e3);
}

bool Load(const char* path, std::string& text) {
    if (eml::platform::ReadWholeFile(path, text) != eml::platform::FileResult::kOk) {
        std::printf("cannot read %s (built by make_large_message.py)\n", path);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // --profile: the engine's job alone, repeated, for a profiler.
    if (argc > 1 && std::string(argv[1]) == "--profile") {
        std::string text;
        if (!Load(EML_BENCH_MESSAGE_1X, text)) return 1;
        const double parseMs = BestMs([&] {
            eml::ParsedMessage message;
            eml::ParseMessageText(message, text);
        });
        const double jobMs = BestMs([&] { EngineJob(text); });
        std::printf("parse only %.2f ms, whole job %.2f ms\n", parseMs, jobMs);
        for (int i = 0; i < 20; ++i) EngineJob(text);
        return 0;
    }
    std::string text[3];
    const char* paths[3] = {EML_BENCH_MESSAGE_1X, EML_BENCH_MESSAGE_2X, EML_BENCH_MESSAGE_4X};
    for (int i = 0; i < 3; ++i) {
        if (!Load(paths[i], text[i])) return 1;
    }
    bool ok = true;

#ifdef EML_BENCH_GMIME
    g_mime_init();
    GByteArray* array = g_byte_array_sized_new(static_cast<guint>(text[0].size()));
    g_byte_array_append(array, reinterpret_cast<const guint8*>(text[0].data()),
                        static_cast<guint>(text[0].size()));
#endif
    // Two passes: with the allocator's default settings, under which freed
    // memory goes back to the kernel at the end of every job and the next
    // job pays page faults for it again; then with freed memory kept
    // (steady heap), which measures the parsing itself. Rounds of the two
    // libraries alternate, so that both meet the same machine load.
    for (const char* heap : {"default heap", "steady heap"}) {
        if (std::string(heap) == "steady heap") {
            mallopt(M_MMAP_THRESHOLD, 64 << 20);
            mallopt(M_TRIM_THRESHOLD, 512 << 20);
        }
        Totals totals;
        double ms = 1e30;
#ifdef EML_BENCH_GMIME
        Totals gmimeTotals;
        double gmimeMs = 1e30;
#endif
        for (int round = 0; round < kRounds; ++round) {
            ms = std::min(ms, BestMs([&] { totals = EngineJob(text[0]); }, 1));
#ifdef EML_BENCH_GMIME
            gmimeMs = std::min(gmimeMs, BestMs([&] { gmimeTotals = GmimeJob(array); }, 1));
#endif
        }
        const double engine = MBps(text[0].size(), ms);
        std::printf(
            "[%s] engine: %.1f MB message, %zu leaves, %.1f MB decoded, %.2f ms, %.0f MB/s\n", heap,
            text[0].size() / 1e6, totals.leaves, totals.decodedBytes / 1e6, ms, engine);
#ifdef EML_BENCH_GMIME
        const double gmime = MBps(text[0].size(), gmimeMs);
        const double ratio = engine / gmime;
        std::printf("[%s] GMime 3: %zu leaves, %.1f MB decoded, %.2f ms, %.0f MB/s\n", heap,
                    gmimeTotals.leaves, gmimeTotals.decodedBytes / 1e6, gmimeMs, gmime);
        std::printf("[%s] throughput ratio engine/GMime %.2f (target 1.5) %s\n", heap, ratio,
                    ratio >= 1.5 ? "ok" : "BELOW TARGET");
        std::printf("SUMMARY parse+walk+decode 20 MB, %s | %.0f MB/s | GMime %.0f MB/s | %.2f\n",
                    heap, engine, gmime, ratio);
        ok = ok && ratio >= 1.5;
#else
        std::printf("GMime 3 not found by pkg-config: its anchor is skipped\n");
        std::printf("SUMMARY parse+walk+decode 20 MB, %s | %.0f MB/s | GMime skipped | -\n", heap,
                    engine);
#endif
        const double ms2 = BestMs([&] { EngineJob(text[1]); });
        const double ms4 = BestMs([&] { EngineJob(text[2]); });
        const double r2 = ms2 / ms;
        const double r4 = ms4 / ms;
        const bool linear = r2 <= 2.2 && r4 <= 4.4;
        std::printf(
            "[%s] growth: 1x %.2f ms, 2x %.2f ms (ratio %.2f, limit 2.2), 4x %.2f ms (ratio %.2f, "
            "limit 4.4) %s\n",
            heap, ms, ms2, r2, ms4, r4, linear ? "ok" : "TOO SLOW");
        std::printf("SUMMARY parse+walk+decode 4x, %s | %.2f ms | 1x %.2f ms | %.2f\n", heap, ms4,
                    ms, r4);
        ok = ok && linear;
    }
#ifdef EML_BENCH_GMIME
    g_byte_array_unref(array);
    g_mime_shutdown();
#endif
    return ok ? 0 : 1;
}
