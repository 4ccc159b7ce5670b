// What the parsed-message benchmarks share: they reach the engine through
// its C interface only (zepo_email.h), so they measure what a host sees and
// survive any change of the parser's insides. Timings are the best of
// several rounds; contenders take turns in every round so that a change in
// the machine's load falls on all of them alike.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "zepo_email.h"

namespace bench {

using Clock = std::chrono::steady_clock;

template <class F>
double TimeMs(F&& job) {
    const auto start = Clock::now();
    job();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Best of rounds for each job, the jobs taking turns within every round.
template <class... F>
std::vector<double> BestMs(int rounds, F&&... jobs) {
    std::vector<double> best(sizeof...(jobs), 1e300);
    for (int round = 0; round < rounds; ++round) {
        std::size_t k = 0;
        ((best[k] = std::min(best[k], TimeMs(jobs)), ++k), ...);
    }
    return best;
}

// A handle released when it goes out of scope.
struct Handle {
    EmlHandle* h = nullptr;
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (h != nullptr) EmlReleaseHandle(&h);
    }
    EmlHandle** out() { return &h; }
};

// A reused buffer for the two-call accessors. A caller that keeps one buffer
// makes a single call whenever it is large enough, and a second one after
// growing it; every benchmark fetches texts and bytes this way.
class Buffer {
  public:
    Buffer() : data_(4096) {}

    // call(char* buffer, int32_t* size) of a text accessor; the text's
    // length, or -1 when the call failed.
    template <class Call>
    std::int64_t Text(Call&& call) {
        std::int32_t size = Capacity();
        if (call(data_.data(), &size) != EML_S_SUCCESS) return -1;
        if (size < Capacity()) return size;
        Reserve(size);
        size = Capacity();
        return call(data_.data(), &size) == EML_S_SUCCESS ? size : -1;
    }

    // The same for a byte block: copied when the buffer holds *size bytes.
    std::int64_t DecodedBody(EmlHandle* entity) {
        std::int32_t size = Capacity();
        if (EmlGetDecodedBody(entity, data_.data(), &size) != EML_S_SUCCESS) return -1;
        if (size <= Capacity()) return size;
        Reserve(size);
        size = Capacity();
        return EmlGetDecodedBody(entity, data_.data(), &size) == EML_S_SUCCESS ? size : -1;
    }

    char* data() { return data_.data(); }
    std::int32_t Capacity() const { return static_cast<std::int32_t>(data_.size()); }
    void Reserve(std::int32_t size) {
        if (size > Capacity()) data_.resize(static_cast<std::size_t>(size));
    }

  private:
    std::vector<char> data_;
};

// Name and body of every occurrence of every distinct field name of a
// message or entity: the count of occurrences seen, -1 on a failed call.
// The interface gives no occurrence count: occurrences past the last one
// come back as empty bodies, so the listing of a name ends at the first
// empty body.
inline std::int64_t ListFields(EmlHandle* handle, Buffer& name, Buffer& body) {
    std::int32_t names = 0;
    if (EmlGetFieldNameCount(handle, &names) != EML_S_SUCCESS) return -1;
    std::int64_t seen = 0;
    for (std::int32_t i = 0; i < names; ++i) {
        for (std::int32_t n = 0;; ++n) {
            std::int32_t nameSize = name.Capacity();
            std::int32_t bodySize = body.Capacity();
            if (EmlGetField(handle, i, n, name.data(), &nameSize, body.data(), &bodySize) !=
                EML_S_SUCCESS) {
                return -1;
            }
            if (nameSize >= name.Capacity() || bodySize >= body.Capacity()) {
                name.Reserve(nameSize);
                body.Reserve(bodySize);
                nameSize = name.Capacity();
                bodySize = body.Capacity();
                if (EmlGetField(handle, i, n, name.data(), &nameSize, body.data(), &bodySize) !=
                    EML_S_SUCCESS) {
                    return -1;
                }
            }
            if (bodySize == 0) break;
            ++seen;
        }
    }
    return seen;
}

inline bool WriteFile(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

inline bool ReadFile(const std::string& path, std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    text.clear();
    char chunk[1 << 16];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
    std::fclose(file);
    return true;
}

// A file of the benchmarks' data folder (made at build time, or written
// by the benchmark itself).
inline std::string DataPath(const std::string& name) {
    return std::string(EML_BENCH_DATA_DIR) + "/" + name;
}

// Writes text to a file of the data folder: its path (reported when the
// file cannot be written; the jobs on it then fail).
inline std::string WriteData(const std::string& name, const std::string& text) {
    const std::string path = DataPath(name);
    if (!WriteFile(path, text)) std::printf("cannot write %s\n", path.c_str());
    return path;
}

// Times job(size) and job(2 * size) in alternating rounds and reports the
// doubling ratio against limit, as a figure line and a SUMMARY line. job(n)
// returns what it walked, which must be n; a wrong count is reported and
// fails the benchmark. Rounds stop early once they have taken budgetMs, so
// that a slow (quadratic) job keeps the run short; one round is always run.
template <class Job>
bool ReportDoubling(const char* name, const char* unit, int size, int rounds, double limit,
                    Job&& job, double budgetMs = 3000) {
    double best[2] = {1e300, 1e300};
    double spent = 0;
    bool counted = true;
    for (int round = 0; round < rounds && (round == 0 || spent < budgetMs); ++round) {
        for (int k = 0; k < 2; ++k) {
            const int n = (k + 1) * size;
            std::int64_t walked = 0;
            const double ms = TimeMs([&] { walked = job(n); });
            if (walked != n && counted) {
                std::printf("%s: walked %lld of %d %s\n", name, static_cast<long long>(walked), n,
                            unit);
                counted = false;
            }
            best[k] = std::min(best[k], ms);
            spent += ms;
        }
    }
    const double ratio = best[1] / best[0];
    const bool ok = ratio <= limit && counted;
    std::printf("%s: %d %s %.3f ms, %d %s %.3f ms, ratio %.2f (limit %.1f) %s\n", name, size, unit,
                best[0], 2 * size, unit, best[1], ratio, limit, ok ? "ok" : "TOO SLOW");
    std::printf("SUMMARY %s %d %s | %.3f ms | %d %s %.3f ms | %.2f\n", name, 2 * size, unit,
                best[1], size, unit, best[0], ratio);
    return ok;
}

}  // namespace bench
