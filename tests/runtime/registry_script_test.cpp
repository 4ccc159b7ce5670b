// Registry scripts: replacement keys, registering, removing, and the
// category and type library stand-ins.
#include <gtest/gtest.h>

#include "runtime/registry_script.h"
#include "runtime/type_library.h"

namespace eml::runtime {
namespace {

// Mixes unmarked, NeverRemove and ForceRemove keys with named values, a quoted key name containing
// a space and an unquoted number. Replacement keys stand in key names as well as in values, so the
// same script with the same keys finds its entries again on removal.
constexpr char kScript[] = R"(Classes
{
    %PROGID% = '%NAME%'
    {
        CLSID = '{%CLSID%}'
    }
    NeverRemove CLSID
    {
        ForceRemove {%CLSID%} = '%NAME%'
        {
            InprocServer32 = '%MODULE%'
            {
                value ThreadingModel = 'Apartment'
            }
            'Type Lib' = 7
        }
    }
    NeverRemove Shared
    {
        Common
        {
            value Flag = '1'
        }
    }
}
)";

// ProgId and name differ in case from %PROGID% and %NAME% in the script, so matching must ignore
// case. The apostrophe in MODULE is doubled because the text is inserted before the script is
// parsed; a single one would end the quoted value early.
const Replacements kKeys = {
    {"ProgId", "Demo.Thing.1"},
    {"CLSID", "9463C31F-E763-403D-83A9-3A529A2E27B8"},
    {"name", "Thing Class"},
    {"MODULE", "/opt/it''s/thing.so"},
};

// A doubled percent sign gives one literal sign, so "100%% sure" becomes "100% sure". An unknown
// key and a percent sign without a partner are both refused rather than copied through.
TEST(RegistryScript, ExpandsReplacementKeys) {
    struct Row {
        const char* script;
        Status status;
        // Null in rows that must fail; the output is then not compared.
        const char* expanded;
    } rows[] = {
        {"a %name% b", kOk, "a Thing Class b"}, {"%NAME%%progid%", kOk, "Thing ClassDemo.Thing.1"},
        {"100%% sure", kOk, "100% sure"},       {"%nope%", kInvalidArgument, nullptr},
        {"50% off", kInvalidArgument, nullptr}, {"no keys", kOk, "no keys"},
    };
    for (const Row& row : rows) {
        std::string out;
        EXPECT_EQ(ExpandScript(row.script, kKeys, &out), row.status) << row.script;
        if (row.expanded) {
            EXPECT_EQ(out, row.expanded) << row.script;
        }
    }
}

// Works on a tree in memory, so parsing and key creation are checked without a registry file.
TEST(RegistryScript, RegistersKeysValuesAndQuotedText) {
    RegistryKey root;
    ASSERT_EQ(ApplyScriptTo(&root, kScript, kKeys, ScriptMode::kRegister), kOk);
    RegistryKey* progId = root.Find("Classes\\Demo.Thing.1");
    ASSERT_NE(progId, nullptr);
    EXPECT_EQ(progId->defaultValue, "Thing Class");
    // The braces come from the script's '{%CLSID%}', not from the replacement, which holds the
    // bare id.
    EXPECT_EQ(root.Find("Classes\\Demo.Thing.1\\CLSID")->defaultValue,
              "{9463C31F-E763-403D-83A9-3A529A2E27B8}");
    RegistryKey* server =
        root.Find("Classes\\CLSID\\{9463C31F-E763-403D-83A9-3A529A2E27B8}\\InprocServer32");
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->defaultValue, "/opt/it's/thing.so");  // '' is one apostrophe
    // A "value" line goes into the key's named values, while text after a key name becomes its
    // default value.
    EXPECT_EQ(server->values["ThreadingModel"], "Apartment");
    // The number 7 stands without quotes in the script but is stored as text.
    EXPECT_EQ(
        root.Find("Classes\\CLSID\\{9463C31F-E763-403D-83A9-3A529A2E27B8}\\Type Lib")->defaultValue,
        "7");
}

// The second tree is registered, given an extra subkey and registered again. ForceRemove must
// clear the class key before refilling it, or the extra subkey would remain.
TEST(RegistryScript, RegisteringTwiceRewritesForceRemoveKeys) {
    RegistryKey once;
    ASSERT_EQ(ApplyScriptTo(&once, kScript, kKeys, ScriptMode::kRegister), kOk);
    RegistryKey twice;
    ASSERT_EQ(ApplyScriptTo(&twice, kScript, kKeys, ScriptMode::kRegister), kOk);
    // A stale subkey under the class key is gone after the second run.
    twice.Create("Classes\\CLSID\\{9463C31F-E763-403D-83A9-3A529A2E27B8}\\Stale");
    ASSERT_EQ(ApplyScriptTo(&twice, kScript, kKeys, ScriptMode::kRegister), kOk);
    // Comparing the formatted text covers the whole tree at once, including keys no single lookup
    // would name.
    EXPECT_EQ(FormatRegistry(twice), FormatRegistry(once));
}

// Three outcomes are checked: ForceRemove drops a key with whatever is in it, an unmarked key goes
// only if nothing is left inside, and a NeverRemove key stays.
TEST(RegistryScript, RemovalFollowsTheKeyMarks) {
    RegistryKey root;
    root.Create("Classes\\CLSID\\{OTHER}");           // another class: stays
    root.Create("Classes\\Shared\\Common\\Foreign");  // keeps Common alive
    ASSERT_EQ(ApplyScriptTo(&root, kScript, kKeys, ScriptMode::kRegister), kOk);
    root.Create(
        "Classes\\CLSID\\{9463C31F-E763-403D-83A9-3A529A2E27B8}\\Foreign");  // force-removed anyway
    ASSERT_EQ(ApplyScriptTo(&root, kScript, kKeys, ScriptMode::kUnregister), kOk);

    // This unmarked key held only what the script wrote, so after its CLSID child is gone it is
    // empty and goes too.
    EXPECT_EQ(root.Find("Classes\\Demo.Thing.1"), nullptr);
    EXPECT_EQ(root.Find("Classes\\CLSID\\{9463C31F-E763-403D-83A9-3A529A2E27B8}"), nullptr);
    EXPECT_NE(root.Find("Classes\\CLSID\\{OTHER}"), nullptr);
    RegistryKey* common = root.Find("Classes\\Shared\\Common");
    ASSERT_NE(common, nullptr);
    EXPECT_TRUE(common->values.empty());  // the script's value went, the key stays for Foreign

    // Without other content, only never-remove and top-level keys remain.
    RegistryKey bare;
    ASSERT_EQ(ApplyScriptTo(&bare, kScript, kKeys, ScriptMode::kRegister), kOk);
    ASSERT_EQ(ApplyScriptTo(&bare, kScript, kKeys, ScriptMode::kUnregister), kOk);
    // The expected tree is built by a lambda called on the spot. Common is not in it: it has no
    // mark and nothing foreign inside, so it is removed, while its NeverRemove parent Shared
    // stays.
    EXPECT_EQ(FormatRegistry(bare), FormatRegistry([] {
                  RegistryKey k;
                  k.Create("Classes\\CLSID");
                  k.Create("Classes\\Shared");
                  return k;
              }()));
    // Removing what is not there is no failure.
    ASSERT_EQ(ApplyScriptTo(&bare, kScript, kKeys, ScriptMode::kUnregister), kOk);
}

// Keys nested depth deep, one block inside the other.
std::string NestedScript(std::size_t depth) {
    // For depth 2 the result is "k {", "k {", "}", "}" on four lines. Opening and closing parts
    // are collected separately so that the blocks nest instead of standing side by side.
    std::string open, close;
    for (std::size_t i = 0; i < depth; ++i) {
        open += "k {\n";
        close += "}\n";
    }
    return open + close;
}

// Each row breaks one rule of the syntax or the depth limit. A script is accepted or refused as a
// whole, so an error near its end must not leave the keys before it behind.
TEST(RegistryScript, RefusesMalformedScriptsAndChangesNothing) {
    const std::string rows[] = {
        "Classes\n{\n  Key = 'v'\n",       // unclosed block
        "Classes\n{\n  Key = v\n}\n",      // a value neither quoted nor a number
        "Classes\n{\n  Key = 'v\n}\n",     // unterminated text
        "Classes\n{\n  Key =\n}\n",        // no value
        "Classes\n{\n  value = 'x'\n}\n",  // a named value without its name
        "Classes\n{\n  Key = 12a\n}\n",
        "Classes\n{\n  'a\\b' = 'x'\n}\n",  // a key name with a backslash
        "}\n",
        NestedScript(kMaxKeyDepth + 1),  // nested deeper than a tree may be
    };
    for (const std::string& row : rows) {
        RegistryKey root;
        // Most of these scripts start with a valid Classes key. If it were created before the
        // error was found, the tree would have two children instead of just Keep.
        root.Create("Keep");
        EXPECT_EQ(ApplyScriptTo(&root, row, {}, ScriptMode::kRegister), kInvalidArgument) << row;
        EXPECT_EQ(root.subkeys.size(), 1u) << row;
    }
    // The other side of the limit: exactly kMaxKeyDepth levels are accepted, one more is refused
    // above.
    RegistryKey deepest;
    EXPECT_EQ(ApplyScriptTo(&deepest, NestedScript(kMaxKeyDepth), {}, ScriptMode::kRegister), kOk);
    EXPECT_EQ(deepest.subkeys.size(), 1u);
}

// Points the registry at a file in a new temporary directory for each test, because the functions
// tested here take no tree and work on the file named by the environment variable.
class RegistryStandIns : public ::testing::Test {
  protected:
    void SetUp() override {
        // Must be a writable array, as mkdtemp puts the final name into it.
        char pattern[] = "/tmp/zepo_script_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        setenv("ZEPO_REGISTRY_FILE", (dir_ + "/registry.txt").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("ZEPO_REGISTRY_FILE");
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    std::string dir_;
};

TEST_F(RegistryStandIns, CategoriesAndTypeLibraries) {
    const Guid clsid = GuidLiteral("9463C31F-E763-403D-83A9-3A529A2E27B8");
    const Guid cats[] = {kCategorySafeForScripting, kCategorySafeForInitializing};
    // Each category becomes a subkey of Implemented Categories under the class key, named by its
    // id in braces; two ids give two subkeys.
    ASSERT_EQ(RegisterClassCategories(clsid, cats), kOk);
    RegistryKey root;
    ASSERT_EQ(ReadRegistry(&root), kOk);
    RegistryKey* implemented =
        root.Find("Classes\\CLSID\\{9463C31F-E763-403D-83A9-3A529A2E27B8}\\Implemented Categories");
    ASSERT_NE(implemented, nullptr);
    EXPECT_EQ(implemented->subkeys.size(), 2u);
    EXPECT_NE(implemented->Find("{7DD95801-9882-11CF-9FA9-00AA006C42C4}"), nullptr);
    ASSERT_EQ(UnregisterClassCategories(clsid, cats), kOk);
    // The tree is a copy of the file at the time of reading, so it has to be read again to see the
    // removal. The parent key must be gone too once both categories are.
    ASSERT_EQ(ReadRegistry(&root), kOk);
    EXPECT_EQ(
        root.Find("Classes\\CLSID\\{9463C31F-E763-403D-83A9-3A529A2E27B8}\\Implemented Categories"),
        nullptr);

    Ref<TypeLibrary> lib;
    // The one-line text gives the name, the id and the version, which return below as the default
    // value, the key name and the 2.0 subkey.
    ASSERT_EQ(
        ParseTypeLibrary("library Demo {B73D9D12-0955-4EDF-A383-92632BC32B5A} 2.0\n", lib.Put()),
        kOk);
    ASSERT_EQ(RegisterTypeLibrary(lib.get(), "/opt/demo.so", "/opt"), kOk);
    std::string value;
    // An empty value name asks for the key's default value.
    EXPECT_EQ(ReadRegistryValue("Classes\\TypeLib\\{B73D9D12-0955-4EDF-A383-92632BC32B5A}\\2.0", "",
                                &value),
              kOk);
    EXPECT_EQ(value, "Demo");
    // The path of the library file is stored two levels below the version, under 0 and then the
    // platform name.
    EXPECT_EQ(
        ReadRegistryValue("Classes\\TypeLib\\{B73D9D12-0955-4EDF-A383-92632BC32B5A}\\2.0\\0\\linux",
                          "", &value),
        kOk);
    EXPECT_EQ(value, "/opt/demo.so");
    // 2 and 0 are the two parts of version 2.0. With no other version registered, the library's id
    // key must disappear as well.
    ASSERT_EQ(UnregisterTypeLibrary(lib->Describe().guid, 2, 0), kOk);
    ASSERT_EQ(ReadRegistry(&root), kOk);
    EXPECT_EQ(root.Find("Classes\\TypeLib\\{B73D9D12-0955-4EDF-A383-92632BC32B5A}"), nullptr);
}

// Runs the same script through the file: each call must save its result, since the reads in
// between start from the file and not from a tree held here.
TEST_F(RegistryStandIns, ScriptAppliedToTheFile) {
    ASSERT_EQ(ApplyRegistryScript(kScript, kKeys, ScriptMode::kRegister), kOk);
    std::string value;
    ASSERT_EQ(ReadRegistryValue("Classes\\Demo.Thing.1", "", &value), kOk);
    EXPECT_EQ(value, "Thing Class");
    ASSERT_EQ(ApplyRegistryScript(kScript, kKeys, ScriptMode::kUnregister), kOk);
    // A missing key is reported as kFalse, which differs from both kOk and the error given for a
    // bad script.
    EXPECT_EQ(ReadRegistryValue("Classes\\Demo.Thing.1", "", &value), kFalse);
    EXPECT_EQ(ApplyRegistryScript("Broken {", kKeys, ScriptMode::kRegister), kInvalidArgument);
}

}  // namespace
}  // namespace eml::runtime
