// Automation variants: clear, copy and the conversions between types.
#include <gtest/gtest.h>

#include "zepo_runtime.h"

namespace eml::runtime {
namespace {

// Each row converts into a fresh variant and checks the status first, then either the converted
// value or, on failure, that the result stayed empty.
TEST(Variant, ChangeTypeTable) {
    struct Row {
        OwnedVariant in;
        std::uint16_t to;
        Status status;
        std::int32_t number;   // expected value for numeric targets
        const char16_t* text;  // expected value for string targets
    };
    // Range and syntax faults are kept apart: 40000 exceeds the int16 maximum of 32767 and -1 lies
    // below the uint8 minimum, so both overflow, while "12a" is a type mismatch. An empty variant
    // converts to 0 or to an empty string, but an empty string is no number and is refused.
    const Row rows[] = {
        {std::int32_t{42}, kVarInt16, kOk, 42, nullptr},
        {std::int32_t{40000}, kVarInt16, kOverflow, 0, nullptr},
        {std::int32_t{-1}, kVarUInt8, kOverflow, 0, nullptr},
        {std::int32_t{255}, kVarUInt8, kOk, 255, nullptr},
        {std::int16_t{-7}, kVarInt32, kOk, -7, nullptr},
        {true, kVarInt32, kOk, -1, nullptr},
        {false, kVarInt16, kOk, 0, nullptr},
        {std::int32_t{5}, kVarBool, kOk, -1, nullptr},
        {std::int32_t{0}, kVarBool, kOk, 0, nullptr},
        {u" 123 ", kVarInt32, kOk, 123, nullptr},
        {u"+9", kVarInt16, kOk, 9, nullptr},
        {u"True", kVarBool, kOk, -1, nullptr},
        {u"false", kVarInt32, kOk, 0, nullptr},
        {u"12a", kVarInt32, kTypeMismatch, 0, nullptr},
        {u"", kVarInt32, kTypeMismatch, 0, nullptr},
        {u"99999999999", kVarInt32, kOverflow, 0, nullptr},
        {std::int32_t{-12}, kVarString, kOk, 0, u"-12"},
        {true, kVarString, kOk, 0, u"True"},
        {OwnedVariant(), kVarString, kOk, 0, u""},
        {OwnedVariant(), kVarInt32, kOk, 0, nullptr},
        {std::int32_t{1}, kVarDispatch, kTypeMismatch, 0, nullptr},
    };
    // Rows have no names, so the running index is what identifies a failing one.
    int index = 0;
    for (const Row& row : rows) {
        OwnedVariant out;
        Status s = ChangeVariantType(&out, row.in, row.to);
        EXPECT_EQ(s, row.status) << "row " << index;
        if (s == kOk) {
            EXPECT_EQ(out.type, row.to) << "row " << index;
            if (row.to == kVarString) {
                EXPECT_EQ(StringView(out.string), row.text) << "row " << index;
            } else if (row.to == kVarInt16 || row.to == kVarBool) {
                // A boolean is read through the int16 field, where true is -1 and not 1. That is
                // why 5 converted to a boolean expects -1.
                EXPECT_EQ(out.int16, row.number) << "row " << index;
            } else if (row.to == kVarUInt8) {
                EXPECT_EQ(out.uint8, row.number) << "row " << index;
            } else {
                EXPECT_EQ(out.int32, row.number) << "row " << index;
            }
        } else {
            // A failed conversion must leave the result empty and not with a type whose value was
            // never set.
            EXPECT_EQ(out.type, kVarEmpty) << "row " << index;
        }
        ++index;
    }
}

TEST(Variant, ByReferenceIsReadThroughAndInPlaceChangeWorks) {
    std::int32_t value = 77;
    Variant ref;
    // The by-reference flag is combined with the value's type. The variant merely points at the
    // local integer, which has to outlive the conversion.
    ref.type = kVarInt32 | kVarByRef;
    ref.refInt32 = &value;
    OwnedVariant out;
    ASSERT_EQ(ChangeVariantType(&out, ref, kVarString), kOk);
    EXPECT_EQ(StringView(out.string), u"77");

    // Two steps are needed here: the reference leads to another variant, and the string "15"
    // inside that one is then parsed into an int16.
    OwnedVariant inner(u"15");
    Variant refVar;
    refVar.type = kVarVariant | kVarByRef;
    refVar.refVariant = &inner;
    OwnedVariant number;
    ASSERT_EQ(ChangeVariantType(&number, refVar, kVarInt16), kOk);
    EXPECT_EQ(number.int16, 15);

    // dest == src: the string is replaced by its number and freed.
    OwnedVariant self(u"31");
    // Source and target are one object, so the conversion has to finish reading the string before
    // it clears the target.
    ASSERT_EQ(ChangeVariantType(&self, self, kVarInt32), kOk);
    EXPECT_EQ(self.type, kVarInt32);
    EXPECT_EQ(self.int32, 31);
}

// Counts references to check that copies add and clears release them.
class Counted final : public Dispatch {
  public:
    // Both interface ids get the same pointer, as Dispatch derives from Unknown. Success adds a
    // reference that the caller must release; refusal sets the result to null.
    Status Query(const Guid& iid, void** out) override {
        if (iid == Unknown::kIid || iid == Dispatch::kIid) {
            ++refs;
            *out = this;
            return kOk;
        }
        *out = nullptr;
        return kNoInterface;
    }
    std::uint32_t AddRef() override { return ++refs; }
    // Reaching zero deletes nothing, because the object is a local of the test and its count is
    // read after the variants are gone.
    std::uint32_t Release() override { return --refs; }
    // This method and the ones below are there just to make the class concrete; the variant test
    // needs nothing but the reference counting and Query.
    Status GetTypeInfoCount(std::uint32_t*) override { return kNotImplemented; }
    Status GetTypeInfo(std::uint32_t, TypeInfo**) override { return kNotImplemented; }
    Status GetIdsOfNames(const char16_t* const*, std::uint32_t, DispatchId*) override {
        return kNotImplemented;
    }
    Status Invoke(DispatchId, std::uint32_t, std::uint16_t, const CallArgs&, Variant*,
                  ExceptionInfo*, std::uint32_t*) override {
        return kNotImplemented;
    }
    // Starts at 1 for the test itself, so a return to 1 means that each added reference was
    // released.
    std::uint32_t refs = 1;
};

// The count runs 1, 2 for the first variant, 3 for its copy, 4 for the converted one, still 4
// after the move, and back to 1 when the block ends.
TEST(Variant, CopyAndClearBalanceReferencesAndStrings) {
    Counted object;
    {
        OwnedVariant a(&object);
        EXPECT_EQ(object.refs, 2u);
        OwnedVariant b = a;
        EXPECT_EQ(object.refs, 3u);
        OwnedVariant unknown;
        // Changing to the unknown type yields a second holder of the object, so it needs a
        // reference of its own.
        ASSERT_EQ(ChangeVariantType(&unknown, a, kVarUnknown), kOk);
        EXPECT_EQ(unknown.unknown, static_cast<Unknown*>(&object));
        EXPECT_EQ(object.refs, 4u);
        // A move hands over the reference without touching the count. The source must end up
        // empty, or its destructor would release the same reference again.
        OwnedVariant moved = std::move(b);
        EXPECT_EQ(b.type, kVarEmpty);
        EXPECT_EQ(object.refs, 4u);
    }
    // The three variants still holding the object released it on leaving the block: 4 - 3 = 1.
    EXPECT_EQ(object.refs, 1u);

    OwnedVariant s(u"text");
    // Each variant frees its own string, so a copy that shared the pointer would have it freed
    // twice.
    OwnedVariant copy = s;
    EXPECT_NE(copy.string, s.string);  // a new string, not a shared one
    EXPECT_EQ(StringView(copy.string), u"text");
    ClearVariant(&copy);
    EXPECT_EQ(copy.type, kVarEmpty);
}

TEST(Variant, MissingArgumentMarker) {
    // An omitted argument is passed as an error variant with this code, which keeps it distinct
    // from an empty value.
    OwnedVariant missing = OwnedVariant::Missing();
    EXPECT_EQ(missing.type, kVarError);
    EXPECT_EQ(missing.error, kParamNotFound);
}

}  // namespace
}  // namespace eml::runtime
