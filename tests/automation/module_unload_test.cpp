// The component module as a host loads it: it carries its type libraries,
// answers through its exports, and unloads completely once its objects are
// gone, so a host can load and unload it again in the same process.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include "runtime/resources.h"
#include "zepo_email.h"
#include "zepo_email_automation.h"
#include "zepo_runtime.h"

namespace eml::automation {
namespace {

using runtime::Ref;

bool Loaded() {
    void* handle = ::dlopen(EML_MODULE_PATH, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
}

// One round: load, check the type library, use an entry point and an
// object, release, ask whether it may unload, unload.
void LoadUseUnload() {
    ASSERT_FALSE(Loaded());
    void* module = ::dlopen(EML_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << ::dlerror();

    Ref<runtime::TypeLibrary> library;
    ASSERT_EQ(runtime::LoadModuleTypeLibrary(module, library.Put()), runtime::kOk);
    EXPECT_EQ(library->Describe().name, "ZPEmlLib");
    EXPECT_EQ(library->Describe().guid, kLibraryId);
    std::string_view variantLibrary;
    EXPECT_TRUE(runtime::FindResource(module, "TYPELIB", 2, &variantLibrary));

    auto* create =
        reinterpret_cast<decltype(&EmlCreateMessage)>(::dlsym(module, "EmlCreateMessage"));
    auto* release =
        reinterpret_cast<decltype(&EmlReleaseHandle)>(::dlsym(module, "EmlReleaseHandle"));
    ASSERT_NE(create, nullptr);
    ASSERT_NE(release, nullptr);
    EmlHandle* message = nullptr;
    EXPECT_EQ(create(&message), 1);
    EXPECT_EQ(release(&message), 1);

    auto* canUnload =
        reinterpret_cast<runtime::CanUnloadNowFunction>(::dlsym(module, "DllCanUnloadNow"));
    ASSERT_NE(canUnload, nullptr);
    EXPECT_EQ(canUnload(), runtime::kOk);

    library.Reset();
    ASSERT_EQ(::dlclose(module), 0);
    EXPECT_FALSE(Loaded()) << "the module stayed loaded after its last dlclose";
}

TEST(ComponentModule, LoadsUsesAndUnloadsTwice) {
    LoadUseUnload();
    LoadUseUnload();
}

}  // namespace
}  // namespace eml::automation
