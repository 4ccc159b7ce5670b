// Memory exhaustion at every allocation of loading a message into a message
// object: the load either reports 20001 and leaves the object empty, with
// nothing of a half-built tree left behind (the sanitizer build checks for
// leaks), or, when what failed was a cache the parser rebuilds on demand,
// succeeds with the whole tree.
#include <string>

#include <gtest/gtest.h>

#include "object_test_util.h"
#include "support/alloc_failure.h"

namespace eml::automation {
namespace {

using namespace testing;

TEST(ObjectAllocation, EveryAllocationOfALoadMayFail) {
    const std::string text = ReadFile(Fixture("engine/browse.eml"));
    Ref<IZEPOMessageEx> reference = MessageOf(text);
    WalkCount whole;
    WalkTree(reference.get(), whole);
    int failures = 0;
    for (std::size_t n = 1; n < 100000; ++n) {
        Ref<IZEPOMessageEx> m = NewMessage();
        runtime::OwnedVariant bytes;
        ASSERT_EQ(
            runtime::CreateByteArray(
                {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, &bytes.bytes),
            runtime::kOk);
        bytes.type = runtime::kVarByteArray;
        std::int16_t result = 0;
        bool triggered = false;
        {
            eml::testing::AllocFailureScope scope(n);
            EXPECT_EQ(m->LoadFromText(&bytes, &result), runtime::kOk);
            triggered = scope.Triggered();
        }
        SCOPED_TRACE(n);
        WalkCount seen;
        WalkTree(m.get(), seen);
        if (!triggered) {
            EXPECT_EQ(result, EML_SUCCESS);
            EXPECT_EQ(seen.entities, whole.entities);
            EXPECT_GT(failures, 100);
            return;
        }
        ++failures;
        if (result == EML_SUCCESS) {
            // What failed was not needed for the tree (a cache rebuilt on demand).
            EXPECT_EQ(seen.entities, whole.entities);
            continue;
        }
        EXPECT_EQ(result, EML_ERROR_ALLOC_MEMORY_FAILED);
        String s = nullptr;
        EXPECT_EQ(m->get_Subject(&s), runtime::kFailure);
        EXPECT_EQ(seen.entities + seen.mailboxes + seen.fields, 0);
    }
    FAIL() << "the load never ran to its end";
}

}  // namespace
}  // namespace eml::automation
