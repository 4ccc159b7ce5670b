// What the test component's DllRegisterServer and DllUnregisterServer write
// into and remove from the registry, also with two processes at once.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "counter_api.h"
#include "runtime/registry.h"
#include "runtime/registry_script.h"
#include "runtime/resources.h"

namespace eml::runtime {
namespace {

// The braces are part of the key name, and each doubled backslash is a single path separator. The
// tests use this both as a path to look up and as a prefix for the keys below it.
constexpr char kClassKey[] = "Classes\\CLSID\\{9463C31F-E763-403D-83A9-3A529A2E27B8}";

// Gives each test its own temporary directory, a registry file path inside it and the loaded
// component module. The module's register functions and the test's own ReadRegistry and
// UpdateRegistry calls work on the same file, so a test can register through the module and then
// read back what was written.
class ModuleRegistration : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/zepo_reg_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // Only the path is set here; no file is created, so the first registration starts from
        // nothing. It must come before any registry call, and forked children inherit it.
        setenv("ZEPO_REGISTRY_FILE", (dir_ + "/registry.txt").c_str(), 1);
        // RTLD_NOW resolves the module's undefined functions at load time, so a missing one fails
        // here with the dlerror text instead of in the middle of a test.
        module_ = dlopen(COUNTER_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module_, nullptr) << dlerror();
        register_ = reinterpret_cast<RegisterServerFunction>(dlsym(module_, "DllRegisterServer"));
        unregister_ =
            reinterpret_cast<RegisterServerFunction>(dlsym(module_, "DllUnregisterServer"));
        ASSERT_NE(register_, nullptr);
        ASSERT_NE(unregister_, nullptr);
    }
    // GoogleTest calls this even after a fatal failure in SetUp, which is why module_ may still be
    // null. After dlclose the two function pointers must not be called.
    void TearDown() override {
        if (module_) dlclose(module_);
        unsetenv("ZEPO_REGISTRY_FILE");
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    // Returns a marker for a missing key, so that a key with an empty default value, such as
    // Programmable, can be told apart from one that was never written.
    static std::string Value(const RegistryKey& root, const std::string& path) {
        const RegistryKey* k = const_cast<RegistryKey&>(root).Find(path);
        return k == nullptr ? "<absent>" : k->defaultValue;
    }

    std::string dir_;
    void* module_ = nullptr;
    RegisterServerFunction register_ = nullptr;
    RegisterServerFunction unregister_ = nullptr;
};

TEST_F(ModuleRegistration, WritesTheClassKeys) {
    ASSERT_EQ(register_(), kOk);
    RegistryKey root;
    ASSERT_EQ(ReadRegistry(&root), kOk);
    const std::string cls = kClassKey;
    struct Row {
        std::string path;
        std::string value;
    } rows[] = {
        {"Classes\\ZepoTest.Counter.1", "Counter Class"},
        {"Classes\\ZepoTest.Counter.1\\CLSID", "{9463C31F-E763-403D-83A9-3A529A2E27B8}"},
        {"Classes\\ZepoTest.Counter\\CurVer", "ZepoTest.Counter.1"},
        {cls, "Counter Class"},
        {cls + "\\ProgID", "ZepoTest.Counter.1"},
        {cls + "\\VersionIndependentProgID", "ZepoTest.Counter"},
        {cls + "\\Programmable", ""},
        {cls + "\\InprocServer32", COUNTER_MODULE_PATH},  // the path holds an apostrophe
        {cls + "\\TypeLib", "{B73D9D12-0955-4EDF-A383-92632BC32B5A}"},
        {cls + "\\Implemented Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}", ""},
        {cls + "\\Implemented Categories\\{7DD95802-9882-11CF-9FA9-00AA006C42C4}", ""},
        {"Classes\\TypeLib\\{B73D9D12-0955-4EDF-A383-92632BC32B5A}\\1.0", "ZepoTestLib"},
    };
    // A non-fatal check lets one run report each wrong row, with its path.
    for (const Row& row : rows) EXPECT_EQ(Value(root, row.path), row.value) << row.path;

    // A ProgID that names only its current version leads to that version's class.
    UpdateRegistry([](RegistryKey& r) {
        // Alias.Counter gets no CLSID key of its own, so the lookup has to go from CurVer to
        // ZepoTest.Counter.1 and take the class id from there.
        r.Create("Classes\\Alias.Counter\\CurVer")->SetDefault("ZepoTest.Counter.1");
        return kOk;
    });
    Guid clsid;
    ASSERT_EQ(ClassIdFromProgId("Alias.Counter", &clsid), kOk);
    EXPECT_EQ(clsid, counter_test::kCounterClassId);
    EXPECT_EQ(root.Find(cls + "\\InprocServer32")->values["ThreadingModel"], "Apartment");
    // Guards the test itself: the InprocServer32 row proves that an apostrophe survives the
    // script's quoting only while the module path really contains one.
    EXPECT_NE(std::string(COUNTER_MODULE_PATH).find('\''), std::string::npos);
}

TEST_F(ModuleRegistration, TwiceLeavesOneCopyAndUnregisterKeepsTheRoot) {
    ASSERT_EQ(register_(), kOk);
    RegistryKey once;
    ASSERT_EQ(ReadRegistry(&once), kOk);
    UpdateRegistry([](RegistryKey& root) {
        // If the second registration merged into the existing class key, this subkey would survive
        // and the two formatted trees would differ.
        root.Create(std::string(kClassKey) + "\\Stale");  // left by an older version
        return kOk;
    });
    ASSERT_EQ(register_(), kOk);
    RegistryKey twice;
    ASSERT_EQ(ReadRegistry(&twice), kOk);
    EXPECT_EQ(FormatRegistry(twice), FormatRegistry(once));

    UpdateRegistry([](RegistryKey& root) {
        root.Create(
            "Classes\\CLSID\\{00000000-0000-0000-0000-000000000001}");  // someone else's class
        return kOk;
    });
    ASSERT_EQ(unregister_(), kOk);
    ASSERT_EQ(unregister_(), kOk);  // nothing left to remove: still success
    RegistryKey after;
    ASSERT_EQ(ReadRegistry(&after), kOk);
    // The component's own keys must be gone, while the shared CLSID root and the foreign class
    // below it must remain.
    EXPECT_EQ(after.Find(kClassKey), nullptr);
    EXPECT_EQ(after.Find("Classes\\ZepoTest.Counter.1"), nullptr);
    EXPECT_EQ(after.Find("Classes\\ZepoTest.Counter"), nullptr);
    EXPECT_EQ(after.Find("Classes\\TypeLib\\{B73D9D12-0955-4EDF-A383-92632BC32B5A}"), nullptr);
    EXPECT_NE(after.Find("Classes\\CLSID"), nullptr);
    EXPECT_NE(after.Find("Classes\\CLSID\\{00000000-0000-0000-0000-000000000001}"), nullptr);

    // With nothing else registered, the "CLSID" root itself stays.
    std::system(("rm -f '" + dir_ + "/registry.txt'").c_str());
    ASSERT_EQ(register_(), kOk);
    ASSERT_EQ(unregister_(), kOk);
    // The tree still holds the foreign class from the earlier read, so the empty check below also
    // relies on ReadRegistry replacing the old content.
    ASSERT_EQ(ReadRegistry(&after), kOk);
    RegistryKey* clsid = after.Find("Classes\\CLSID");
    ASSERT_NE(clsid, nullptr);
    EXPECT_TRUE(clsid->subkeys.empty());
}

TEST_F(ModuleRegistration, ResourcesByTypeAndNumber) {
    std::string_view data;
    EXPECT_TRUE(FindResource(module_, "REGISTRY", 101, &data));
    // The resource still has its replacement key between percent signs: expansion happens when the
    // script is applied, not when it is stored.
    EXPECT_NE(data.find("%VER_OBJECT_ID%"), std::string_view::npos);
    EXPECT_TRUE(FindResource(module_, "typelib", 1, &data));  // types compare without case
    EXPECT_EQ(data.substr(0, 1), "#");
    // Type and number must both match: REGISTRY exists with 101 but not 102, and 101 does not
    // exist under DIALOG.
    EXPECT_FALSE(FindResource(module_, "REGISTRY", 102, &data));
    EXPECT_FALSE(FindResource(module_, "DIALOG", 101, &data));
    EXPECT_EQ(ModulePath(module_), COUNTER_MODULE_PATH);

    // The type library loads from the module file, or from a text file.
    Ref<TypeLibrary> lib;
    ASSERT_EQ(LoadTypeLibrary(COUNTER_MODULE_PATH, lib.Put()), kOk);
    EXPECT_EQ(lib->Describe().name, "ZepoTestLib");
    // Fetched again because the failed lookups above were given the same output variable.
    ASSERT_TRUE(FindResource(module_, "TYPELIB", 1, &data));
    const std::string tlb = dir_ + "/counter.tlb";
    FILE* f = fopen(tlb.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Written by length, since a string_view need not end in a null character. The file is closed
    // before loading so that buffered bytes reach it.
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
    Ref<TypeLibrary> fromFile;
    ASSERT_EQ(LoadTypeLibrary(tlb.c_str(), fromFile.Put()), kOk);
    EXPECT_EQ(fromFile->Describe().guid, lib->Describe().guid);
    EXPECT_EQ(LoadTypeLibrary((dir_ + "/missing.tlb").c_str(), fromFile.Put()), kElementNotFound);
}

// One process registers the test component while another registers a
// different class; repeated, so that the updates overlap.
TEST_F(ModuleRegistration, TwoProcessesRegisteringAtOnceBothLand) {
    // With N = 3 this makes Other.Thing.3 and the class key {3}. Both processes add children under
    // the same CLSID key, so their updates meet in one parent.
    constexpr char kOtherScript[] = R"(Classes
{
    Other.Thing.%N% = 'Other'
    NeverRemove CLSID
    {
        ForceRemove {%N%} = 'Other'
    }
}
)";
    for (int round = 0; round < 5; ++round) {
        std::system(("rm -f '" + dir_ + "/registry.txt'").c_str());
        // The child inherits the loaded module and the environment variable, so register_ is valid
        // there and writes to the same file.
        pid_t a = fork();
        ASSERT_GE(a, 0);
        if (a == 0) {
            int failures = 0;
            for (int i = 0; i < 10; ++i) failures += Failed(register_());
            // _exit leaves without running the parent's exit handlers or the rest of the test in
            // the child. A status of 0 means that all ten calls succeeded.
            _exit(failures);
        }
        pid_t b = fork();
        ASSERT_GE(b, 0);
        if (b == 0) {
            int failures = 0;
            for (int i = 0; i < 10; ++i) {
                Replacements keys = {{"N", std::to_string(i)}};
                failures += Failed(ApplyRegistryScript(kOtherScript, keys, ScriptMode::kRegister));
            }
            _exit(failures);
        }
        // Both children must end before the file is read. WIFEXITED also makes a child killed by a
        // signal count as a failure.
        for (pid_t child : {a, b}) {
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        }
        RegistryKey root;
        ASSERT_EQ(ReadRegistry(&root), kOk);
        // If one process wrote back a tree it had read before the other's update, keys would be
        // missing here or in the loop below, even though each call reported success.
        EXPECT_EQ(Value(root, std::string(kClassKey) + "\\InprocServer32"), COUNTER_MODULE_PATH)
            << "round " << round;
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(Value(root, "Classes\\Other.Thing." + std::to_string(i)), "Other")
                << "round " << round;
            EXPECT_EQ(Value(root, "Classes\\CLSID\\{" + std::to_string(i) + "}"), "Other")
                << "round " << round;
        }
    }
}

}  // namespace
}  // namespace eml::runtime
