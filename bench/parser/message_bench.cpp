// Loading a ~20 MB multipart/mixed message of ~200 parts (made by
// make_large_message.py), walking its whole tree through the entity, child
// and encapsulated entry points and decoding every leaf. Reports MB/s, the
// same job done with GMime 3 when it is present (target: at least twice its
// throughput), and linear growth on 2x and 4x the message (at most 2.2x and
// 4.4x the time). Both jobs start from the file, with the allocator's
// default settings: blocks larger than its mapping threshold (at most
// 32 MB) go back to the kernel when freed, so a job that allocates them
// anew each time pays page faults that grow with the message.
//
//   message_bench [--profile]   --profile: the engine's job alone, repeated
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "api_bench.h"

#ifdef EML_BENCH_GMIME
#include "gmime_anchor.h"
#endif

namespace {

constexpr int kRounds = 9;
constexpr double kTarget = 2.0;

struct Totals {
    std::size_t leaves = 0;
    std::size_t decodedBytes = 0;
    bool failed = false;
};

bool IsMessageType(EmlHandle* entity, bench::Buffer& text) {
    const std::int64_t length = text.Text(
        [&](char* buffer, std::int32_t* size) { return EmlGetContentType(entity, buffer, size); });
    return length == 7 && strncasecmp(text.data(), "message", 7) == 0;
}

// Multiparts are walked through their children; a top-level encapsulated
// message is walked through the encapsulated entry point (in this message
// every encapsulated message is a top-level entity); leaves are decoded
// into one reused buffer, one call each.
void WalkEntity(EmlHandle* entity, bool topLevel, Totals& totals, bench::Buffer& buffer) {
    std::int32_t children = 0;
    if (EmlEntityCount(entity, &children) != EML_S_SUCCESS) {
        totals.failed = true;
        return;
    }
    for (std::int32_t i = 0; i < children; ++i) {
        bench::Handle child;
        if (EmlGetEntity(entity, i, child.out()) != EML_S_SUCCESS) {
            totals.failed = true;
            continue;
        }
        WalkEntity(child.h, false, totals, buffer);
    }
    if (children > 0 || (topLevel && IsMessageType(entity, buffer))) return;
    const std::int64_t decoded = buffer.DecodedBody(entity);
    if (decoded < 0) {
        totals.failed = true;
        return;
    }
    ++totals.leaves;
    totals.decodedBytes += static_cast<std::size_t>(decoded);
}

void WalkMessage(EmlHandle* message, Totals& totals, bench::Buffer& buffer) {
    std::int32_t entities = 0;
    std::int32_t encapsulated = 0;
    if (EmlEntityCount(message, &entities) != EML_S_SUCCESS ||
        EmlGetEncapsulatedCount(message, &encapsulated) != EML_S_SUCCESS) {
        totals.failed = true;
        return;
    }
    for (std::int32_t i = 0; i < entities; ++i) {
        bench::Handle entity;
        if (EmlGetEntity(message, i, entity.out()) != EML_S_SUCCESS) {
            totals.failed = true;
            continue;
        }
        WalkEntity(entity.h, true, totals, buffer);
    }
    for (std::int32_t i = 0; i < encapsulated; ++i) {
        bench::Handle inner;
        if (EmlGetEncapsulated(message, i, inner.out()) != EML_S_SUCCESS) {
            totals.failed = true;
            continue;
        }
        WalkMessage(inner.h, totals, buffer);
    }
}

Totals EngineJob(const char* path) {
    Totals totals;
    bench::Buffer buffer;
    bench::Handle message;
    if (EmlLoadMessage(message.out(), path) != EML_S_SUCCESS) {
        totals.failed = true;
        return totals;
    }
    WalkMessage(message.h, totals, buffer);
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

Totals GmimeJob(const char* path) {
    Totals totals;
    GMimeMessage* message = bench::GmimeLoad(path);
    if (message == nullptr) {
        totals.failed = true;
        return totals;
    }
    GMimeStream* sink = g_mime_stream_mem_new();
    GmimeWalkMessage(message, totals, sink);
    g_object_unref(sink);
    g_object_unref(message);
    return totals;
}
#endif

double MBps(std::size_t bytes, double ms) {
    return bytes / 1e6 / (ms / 1e3);
}

bool Exists(const char* path, std::size_t& size) {
    struct stat info {};
    if (stat(path, &info) != 0) {
        std::printf("cannot read %s (made by make_large_message.py)\n", path);
        return false;
    }
    size = static_cast<std::size_t>(info.st_size);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const char* paths[3] = {EML_BENCH_MESSAGE_1X, EML_BENCH_MESSAGE_2X, EML_BENCH_MESSAGE_4X};
    std::size_t sizes[3];
    for (int i = 0; i < 3; ++i) {
        if (!Exists(paths[i], sizes[i])) return 1;
    }
    if (argc > 1 && std::string(argv[1]) == "--profile") {
        const double ms = bench::BestMs(kRounds, [&] { EngineJob(paths[0]); })[0];
        std::printf("whole job %.2f ms\n", ms);
        for (int i = 0; i < 20; ++i) EngineJob(paths[0]);
        return 0;
    }
    bool ok = true;
    Totals totals;
#ifdef EML_BENCH_GMIME
    g_mime_init();
    Totals gmimeTotals;
    const std::vector<double> best = bench::BestMs(
        kRounds, [&] { totals = EngineJob(paths[0]); }, [&] { gmimeTotals = GmimeJob(paths[0]); });
    const double ms = best[0];
#else
    const double ms = bench::BestMs(kRounds, [&] { totals = EngineJob(paths[0]); })[0];
#endif
    const double engine = MBps(sizes[0], ms);
    std::printf("engine: %.1f MB message, %zu leaves, %.1f MB decoded, %.2f ms, %.0f MB/s%s\n",
                sizes[0] / 1e6, totals.leaves, totals.decodedBytes / 1e6, ms, engine,
                totals.failed ? " (A CALL FAILED)" : "");
    ok = ok && !totals.failed;
#ifdef EML_BENCH_GMIME
    const double gmime = MBps(sizes[0], best[1]);
    const double ratio = engine / gmime;
    std::printf("GMime 3: %zu leaves, %.1f MB decoded, %.2f ms, %.0f MB/s\n", gmimeTotals.leaves,
                gmimeTotals.decodedBytes / 1e6, best[1], gmime);
    std::printf("throughput ratio engine/GMime %.2f (target %.1f) %s\n", ratio, kTarget,
                ratio >= kTarget ? "ok" : "BELOW TARGET");
    std::printf("SUMMARY parse+walk+decode 20 MB | %.0f MB/s | GMime %.0f MB/s | %.2f\n", engine,
                gmime, ratio);
    ok = ok && ratio >= kTarget;
#else
    std::printf("GMime 3 not found by pkg-config: its anchor is skipped\n");
    std::printf("SUMMARY parse+walk+decode 20 MB | %.0f MB/s | GMime skipped | -\n", engine);
#endif
    // The anchor's growth is shown beside, for the same allocator.
    double gmimeGrowth[2] = {0, 0};
#ifdef EML_BENCH_GMIME
    const std::vector<double> anchor = bench::BestMs(
        kRounds, [&] { GmimeJob(paths[0]); }, [&] { GmimeJob(paths[2]); });
    gmimeGrowth[0] = anchor[0];
    gmimeGrowth[1] = anchor[1];
#endif
    const std::vector<double> growth = bench::BestMs(
        kRounds, [&] { EngineJob(paths[0]); }, [&] { EngineJob(paths[1]); },
        [&] { EngineJob(paths[2]); });
    const double r2 = growth[1] / growth[0];
    const double r4 = growth[2] / growth[0];
    const bool linear = r2 <= 2.2 && r4 <= 4.4;
    std::printf(
        "growth: 1x %.2f ms, 2x %.2f ms (ratio %.2f, limit 2.2), 4x %.2f ms (ratio %.2f, limit "
        "4.4) %s\n",
        growth[0], growth[1], r2, growth[2], r4, linear ? "ok" : "TOO SLOW");
    if (gmimeGrowth[0] > 0) {
        std::printf("GMime 3 growth: 1x %.2f ms, 4x %.2f ms (ratio %.2f)\n", gmimeGrowth[0],
                    gmimeGrowth[1], gmimeGrowth[1] / gmimeGrowth[0]);
    }
    std::printf("SUMMARY parse+walk+decode 4x | %.2f ms | 1x %.2f ms | %.2f\n", growth[2],
                growth[0], r4);
#ifdef EML_BENCH_GMIME
    g_mime_shutdown();
#endif
    return ok && linear ? 0 : 1;
}
