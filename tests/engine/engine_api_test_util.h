// Helpers for the tests of the engine's C interface: handles released when
// they go out of scope, texts read by the two-call rule, scratch files.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zepo_email.h"

namespace eml::testing {

// Owns one handle of the C interface; releases it when destroyed.
class HandlePtr {
  public:
    HandlePtr() = default;
    ~HandlePtr() { Reset(); }
    HandlePtr(const HandlePtr&) = delete;
    HandlePtr& operator=(const HandlePtr&) = delete;
    EmlHandle* get() const { return handle_; }
    EmlHandle** out() { return &handle_; }
    void Reset() {
        if (handle_ != nullptr) {
            EXPECT_EQ(EmlReleaseHandle(&handle_), EML_S_SUCCESS);
        }
        handle_ = nullptr;
    }

  private:
    EmlHandle* handle_ = nullptr;
};

// The text an accessor hands out, read by the two-call rule: first the size
// needed, then the text into a buffer of exactly that size. The status of
// the first failing call goes to *status.
template <class Accessor>
std::string TwoCall(Accessor&& accessor, EmlStatus* status = nullptr) {
    std::int32_t size = 0;
    EmlStatus result = accessor(nullptr, &size);
    if (status != nullptr) *status = result;
    if (result != EML_S_SUCCESS || size < 1) return "<failed>";
    std::string text(static_cast<std::size_t>(size), '\0');
    const std::int32_t given = size;
    result = accessor(text.data(), &size);
    if (status != nullptr) *status = result;
    if (result != EML_S_SUCCESS || size != given - 1) return "<failed>";
    text.resize(static_cast<std::size_t>(size));
    return text;
}

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A fresh directory for one test's files, removed with them afterwards.
class ScratchDir {
  public:
    ScratchDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "eml-engine-api-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

inline std::string Subject(EmlHandle* message) {
    return TwoCall([&](char* b, std::int32_t* n) { return EmlGetSubject(message, b, n); });
}

inline std::string RawBody(EmlHandle* entity) {
    return TwoCall([&](char* b, std::int32_t* n) { return EmlGetRawBody(entity, b, n); });
}

inline std::string DecodedBody(EmlHandle* entity) {
    std::int32_t size = 0;
    if (EmlGetDecodedBody(entity, nullptr, &size) != EML_S_SUCCESS) return "<failed>";
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (EmlGetDecodedBody(entity, bytes.data(), &size) != EML_S_SUCCESS) return "<failed>";
    bytes.resize(static_cast<std::size_t>(size));
    return bytes;
}

// The bodies of every field of the given name, in order, read through the
// distinct-name queries.
inline std::vector<std::string> FieldBodies(EmlHandle* handle, const std::string& wanted) {
    std::vector<std::string> bodies;
    std::int32_t names = 0;
    EXPECT_EQ(EmlGetFieldNameCount(handle, &names), EML_S_SUCCESS);
    for (std::int32_t i = 0; i < names; ++i) {
        char name[128];
        std::int32_t nameSize = sizeof name;
        char body[256];
        std::int32_t bodySize = sizeof body;
        EXPECT_EQ(EmlGetField(handle, i, 0, name, &nameSize, body, &bodySize), EML_S_SUCCESS);
        if (wanted != name) continue;
        for (std::int32_t n = 0; n < 100; ++n) {
            nameSize = sizeof name;
            bodySize = sizeof body;
            EXPECT_EQ(EmlGetField(handle, i, n, name, &nameSize, body, &bodySize), EML_S_SUCCESS);
            if (bodySize == 0) break;
            bodies.push_back(body);
        }
    }
    return bodies;
}

inline std::string EngineFixture(const char* name) {
    return std::string(EML_FIXTURES_DIR) + "/engine/" + name;
}

}  // namespace eml::testing
