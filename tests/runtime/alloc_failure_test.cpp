// Memory exhaustion at every allocation of the runtime's operations: each
// either completes or reports kOutOfMemory, leaves its input unchanged, and
// leaks nothing (checked in the sanitizer build).
#include <gtest/gtest.h>
#include <functional>

#include "runtime/registry_script.h"
#include "runtime/type_library.h"
#include "support/alloc_failure.h"
#include "zepo_runtime.h"

namespace eml::runtime {
namespace {

using eml::testing::AllocFailureScope;

// Runs op with the nth allocation failing, for n = 1, 2, ... until op runs
// through; returns how many failure points there were. prepare runs before
// each attempt with allocation still working.
int EveryFailurePoint(const char* what, const std::function<Status()>& op,
                      const std::function<void()>& prepare = {}) {
    // The count starts at 1, the first allocation inside op. The upper limit stops an op that
    // fails at every n from looping for ever and turns that into a test failure below.
    for (int n = 1; n < 100000; ++n) {
        Status s;
        bool triggered;
        // It runs outside the scope, so its own allocations are neither counted nor made to fail.
        if (prepare) prepare();
        {
            // The scope closes before the checks below, because building their messages may
            // allocate too. That is why s and triggered are declared outside the block.
            AllocFailureScope scope(static_cast<std::size_t>(n));
            s = op();
            triggered = scope.Triggered();
        }
        // An untriggered scope means that op made fewer than n allocations and ran undisturbed.
        // With 12 allocations, n = 13 is the first such run, and 12 is returned.
        if (!triggered) {
            EXPECT_TRUE(Succeeded(s)) << what << " without failures";
            return n - 1;
        }
        // An op that swallows the failed allocation and reports success fails here as well. Being
        // an EXPECT, it lets the loop go on to the remaining failure points.
        EXPECT_EQ(s, kOutOfMemory) << what << " failing allocation " << n;
    }
    ADD_FAILURE() << what << " never finished";
    return 0;
}

constexpr char kLibrary[] = R"(library L {B73D9D12-0955-4EDF-A383-92632BC32B5A} 1.0
enum E
  E_ONE = 1
end
interface I {462F3C65-26F0-48E4-9641-575B7FAF83F0} dual
  method 1 M(E nValue, optional variant v, out retval string p)
  propget 2 P(out retval I pp)
end
class C {9463C31F-E763-403D-83A9-3A529A2E27B8}
  default interface I
end
)";

TEST(AllocFailure, TypeLibraryParsing) {
    // Both references live inside op, so each attempt starts with empty ones and drops whatever a
    // failed attempt had already built.
    int points = EveryFailurePoint("ParseTypeLibrary", [] {
        Ref<TypeLibrary> lib;
        Status s = ParseTypeLibrary(kLibrary, lib.Put());
        if (Failed(s)) return s;
        Ref<TypeInfo> info;
        s = lib->GetTypeInfoOfName("I", info.Put());
        return s;
    });
    // Without a lower bound, a scope that never triggers would return 0 points and the test would
    // pass without testing anything.
    EXPECT_GT(points, 10);
}

TEST(AllocFailure, RegistryScriptsLeaveTheTreeAlone) {
    RegistryKey root;
    root.Create("Classes\\CLSID\\{X}")->SetDefault("kept");
    const std::string before = FormatRegistry(root);
    const char* script =
        "Classes\n{\n  NeverRemove CLSID\n  {\n    ForceRemove {%ID%} = 'Thing'\n    {\n"
        "      value A = 'b'\n    }\n  }\n}\n";
    const Replacements keys = {{"ID", "1"}};
    RegistryKey work;
    bool unchanged = true;
    auto check = [&] {
        // The previous attempt's outcome, checked with allocation working.
        if (!unchanged) ADD_FAILURE() << "a failed script changed the tree";
        ParseRegistry(before, &work);
    };
    // The first call of prepare finds kOk here and so compares nothing, as no attempt has touched
    // the tree yet.
    Status last = kOk;
    int points = EveryFailurePoint(
        "ApplyScriptTo",
        [&] {
            last = ApplyScriptTo(&work, script, keys, ScriptMode::kRegister);
            return last;
        },
        [&] {
            // FormatRegistry itself needs memory, so the comparison waits for the next prepare
            // instead of running inside op. The last failing attempt is checked by the prepare of
            // the run that succeeds.
            if (last == kOutOfMemory) unchanged = FormatRegistry(work) == before;
            check();
        });
    EXPECT_GT(points, 10);
}

TEST(AllocFailure, ObjectsOfTheRuntime) {
    ErrorFields fields;
    // Built once outside op, so the allocation for this text is not one of the failure points.
    fields.description = u"a description long enough to need the heap, surely";
    EveryFailurePoint("CreateErrorInfo", [&] {
        Ref<ErrorInfo> info;
        return CreateErrorInfo(fields, info.Put());
    });
    EveryFailurePoint("CreateEventSink", [] {
        Ref<Dispatch> sink;
        return CreateEventSink(
            Dispatch::kIid, [](DispatchId, std::span<const Variant>) {}, sink.Put());
    });
    EveryFailurePoint("CreateVariantEnumerator", [] {
        Variant items[3];
        for (Variant& v : items) {
            v.type = kVarInt32;
            v.int32 = 1;
        }
        Ref<VariantEnumerator> e;
        Status s = CreateVariantEnumerator(items, e.Put());
        if (Failed(s)) return s;
        // Cloning inside the same op covers a failure at the second object while the first one
        // exists, which e must then release.
        Ref<VariantEnumerator> clone;
        return e->Clone(clone.Put());
    });
    EveryFailurePoint("ChangeVariantType", [] {
        // The text is built inside op, so an allocation made by its constructor may be the one
        // that fails. The op must still end in kOutOfMemory, although a constructor returns no
        // status.
        OwnedVariant text(u"12345");
        OwnedVariant number;
        return ChangeVariantType(&number, text, kVarInt32);
    });
}

}  // namespace
}  // namespace eml::runtime
