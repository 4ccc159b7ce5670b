// Thread initialisation, per-thread error information and enumerators.
#include <gtest/gtest.h>
#include <thread>

#include "zepo_runtime.h"

namespace eml::runtime {
namespace {

TEST(ThreadInit, CountsSameModeAndRefusesTheOther) {
    // A new thread starts without a mode, so the result does not depend on what the test runner's
    // thread has done.
    std::thread([] {
        EXPECT_EQ(InitializeThread(Concurrency::kSingleThreaded), kOk);
        EXPECT_EQ(InitializeThread(Concurrency::kSingleThreaded), kFalse);
        EXPECT_EQ(InitializeThread(Concurrency::kMultiThreaded), kChangedMode);
        // The calls that returned kOk and kFalse both count and need one release each. The refused
        // call does not count, so two releases are enough.
        UninitializeThread();
        UninitializeThread();
        // Fully released: the thread may now choose the other mode.
        EXPECT_EQ(InitializeThread(Concurrency::kMultiThreaded), kOk);
        UninitializeThread();
        UninitializeThread();  // one too many is harmless
        EXPECT_EQ(InitializeThread(Concurrency::kSingleThreaded), kOk);
        UninitializeThread();
    }).join();
    // Another thread has its own state.
    std::thread([] {
        EXPECT_EQ(InitializeThread(Concurrency::kMultiThreaded), kOk);
        UninitializeThread();
    }).join();
}

std::u16string Description(ErrorInfo* info) {
    // The text is copied into out before the string is freed, because the view only points into
    // it.
    String s = nullptr;
    EXPECT_EQ(info->GetDescription(&s), kOk);
    std::u16string out(StringView(s));
    FreeString(s);
    return out;
}

TEST(ErrorInformation, SetThenTakeOnceOnTheSameThreadOnly) {
    ErrorFields fields;
    fields.description = u"ZEPO Error: Invalid format.";
    fields.iid = Dispatch::kIid;
    fields.source = u"ZEPOeMail.ZEPOSmtp.20";
    fields.helpContext = 9;
    Ref<ErrorInfo> info;
    ASSERT_EQ(CreateErrorInfo(fields, info.Put()), kOk);
    ASSERT_EQ(SetErrorInfo(info.get()), kOk);

    std::thread([] {
        // Starts as a pointer that is not null, so the check below proves that GetErrorInfo clears
        // it when there is nothing to take. It is never dereferenced.
        ErrorInfo* other = reinterpret_cast<ErrorInfo*>(1);
        EXPECT_EQ(GetErrorInfo(&other), kFalse);
        EXPECT_EQ(other, nullptr);
    }).join();

    Ref<ErrorInfo> taken;
    ASSERT_EQ(GetErrorInfo(taken.Put()), kOk);
    // Taking hands back the very object that was set, not a copy.
    EXPECT_EQ(taken.get(), info.get());
    EXPECT_EQ(Description(taken.get()), u"ZEPO Error: Invalid format.");
    Guid iid;
    EXPECT_EQ(taken->GetGuid(&iid), kOk);
    EXPECT_EQ(iid, Dispatch::kIid);
    String text = nullptr;
    EXPECT_EQ(taken->GetSource(&text), kOk);
    EXPECT_EQ(StringView(text), u"ZEPOeMail.ZEPOSmtp.20");
    FreeString(text);
    text = AllocString(u"x");
    FreeString(text);
    text = nullptr;
    EXPECT_EQ(taken->GetHelpFile(&text), kOk);
    EXPECT_EQ(text, nullptr);  // no help file: a null string
    std::uint32_t context = 0;
    EXPECT_EQ(taken->GetHelpContext(&context), kOk);
    EXPECT_EQ(context, 9u);

    Ref<ErrorInfo> again;
    EXPECT_EQ(GetErrorInfo(again.Put()), kFalse);  // taken means gone
    EXPECT_FALSE(again);

    // Setting replaces; setting nullptr clears.
    SetErrorInfo(info.get());
    // Without this call the object set just above would still be there to take.
    SetErrorInfo(nullptr);
    EXPECT_EQ(GetErrorInfo(again.Put()), kFalse);
}

// Reads in blocks of step until Next returns something other than kOk. The step must not exceed 4,
// the size of the local array. Five items with step 2 arrive as 2, 2 and 1, and the short last
// block comes with kFalse, so its items are collected before the status is looked at. With step 1
// the end shows as an empty block.
std::vector<std::int32_t> Drain(VariantEnumerator* e, std::uint32_t step) {
    std::vector<std::int32_t> out;
    while (true) {
        Variant items[4];
        std::uint32_t fetched = 99;
        Status s = e->Next(step, items, &fetched);
        for (std::uint32_t i = 0; i < fetched; ++i) {
            out.push_back(items[i].int32);
            ClearVariant(&items[i]);
        }
        if (s != kOk) {
            EXPECT_EQ(s, kFalse);
            EXPECT_LT(fetched, step);
            return out;
        }
    }
}

TEST(Enumerator, NextSkipResetCloneOverASnapshot) {
    std::vector<Variant> items(5);
    for (int i = 0; i < 5; ++i) {
        items[i].type = kVarInt32;
        items[i].int32 = 10 + i;
    }
    Ref<VariantEnumerator> e;
    ASSERT_EQ(CreateVariantEnumerator(items, e.Put()), kOk);
    items[0].int32 = -1;  // the snapshot does not see later changes
    EXPECT_EQ(Drain(e.get(), 2), (std::vector<std::int32_t>{10, 11, 12, 13, 14}));
    ASSERT_EQ(e->Reset(), kOk);
    EXPECT_EQ(e->Skip(3), kOk);
    Ref<VariantEnumerator> clone;
    // The clone starts at the current position, after three items, and moves independently:
    // draining the original does not use up the clone's items.
    ASSERT_EQ(e->Clone(clone.Put()), kOk);
    EXPECT_EQ(Drain(e.get(), 1), (std::vector<std::int32_t>{13, 14}));
    EXPECT_EQ(Drain(clone.get(), 3), (std::vector<std::int32_t>{13, 14}));
    EXPECT_EQ(e->Skip(1), kFalse);
    ASSERT_EQ(e->Reset(), kOk);
    // Skipping six of five items reports kFalse and leaves the enumerator at its end, so nothing
    // is left to drain.
    EXPECT_EQ(e->Skip(6), kFalse);
    EXPECT_EQ(Drain(e.get(), 1), std::vector<std::int32_t>{});
    // Strings are copied into the snapshot and out of it.
    OwnedVariant text(u"abc");
    Ref<VariantEnumerator> strings;
    ASSERT_EQ(CreateVariantEnumerator(
                  std::span<const Variant>(static_cast<const Variant*>(&text), 1), strings.Put()),
              kOk);
    OwnedVariant out;
    // The fetched count may be null here, where one item is asked for.
    ASSERT_EQ(strings->Next(1, &out, nullptr), kOk);
    EXPECT_EQ(StringView(out.string), u"abc");
    // The pointers must differ because both variants own their strings, and a shared one would be
    // freed twice.
    EXPECT_NE(out.string, text.string);
}

}  // namespace
}  // namespace eml::runtime
