// The component module as a host loads it: every entry point declared in
// the public header is exported by the shared library, and a few of them
// work when reached only through the loaded module.

#include <dlfcn.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zepo_email.h"

namespace {

// The names of the header's entry points, read from the header itself so
// that a new declaration is checked without editing this test.
std::vector<std::string> DeclaredEntryPoints() {
    std::ifstream in(std::string(EML_SOURCE_DIR) + "/include/zepo_email.h");
    std::stringstream text;
    text << in.rdbuf();
    const std::string header = text.str();
    const std::regex declaration(R"(EML_API\s+EmlStatus\s+(Eml[A-Za-z0-9]+)\s*\()");
    std::vector<std::string> names;
    for (auto it = std::sregex_iterator(header.begin(), header.end(), declaration);
         it != std::sregex_iterator(); ++it) {
        names.push_back((*it)[1]);
    }
    return names;
}

class EngineApiModuleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        module_ = ::dlopen(EML_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module_, nullptr) << ::dlerror();
    }
    void TearDown() override {
        if (module_ != nullptr) ::dlclose(module_);
    }
    template <class F>
    F* Find(const char* name) {
        return reinterpret_cast<F*>(::dlsym(module_, name));
    }
    void* module_ = nullptr;
};

TEST_F(EngineApiModuleTest, ExportsEveryDeclaredEntryPoint) {
    const std::vector<std::string> names = DeclaredEntryPoints();
    EXPECT_EQ(names.size(), 92u);
    for (const std::string& name : names) {
        EXPECT_NE(::dlsym(module_, name.c_str()), nullptr) << name << " is not exported";
    }
}

TEST_F(EngineApiModuleTest, EntryPointsWorkThroughTheLoadedModule) {
    auto* create = Find<decltype(EmlCreateMessage)>("EmlCreateMessage");
    auto* setSubject = Find<decltype(EmlSetSubject)>("EmlSetSubject");
    auto* encode = Find<decltype(EmlEncodeHeaderText)>("EmlEncodeHeaderText");
    auto* release = Find<decltype(EmlReleaseHandle)>("EmlReleaseHandle");
    ASSERT_TRUE(create && setSubject && encode && release);

    EmlHandle* message = nullptr;
    ASSERT_EQ(create(&message), EML_S_SUCCESS);
    EXPECT_EQ(message->kind, EML_KIND_OUTGOING);
    EXPECT_EQ(setSubject(message, "Through the module"), EML_S_SUCCESS);
    EXPECT_EQ(setSubject(nullptr, "x"), EML_S_INVALID_HANDLE);
    char text[64];
    std::int32_t size = sizeof text;
    ASSERT_EQ(encode("\xE9t\xE9", "ISO-8859-1", 2, text, &size), EML_S_SUCCESS);
    EXPECT_EQ(std::string(text), "=?ISO-8859-1?B?6XTp?=");
    EXPECT_EQ(release(&message), EML_S_SUCCESS);
    EXPECT_EQ(message, nullptr);
}

}  // namespace
