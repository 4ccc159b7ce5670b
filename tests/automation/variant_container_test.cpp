// VariantContainer: filled as GetDecodedBody fills it (type code 13, count,
// elements), read back element by element and whole, early and late bound.
#include "automation/variant_container.h"

#include <gtest/gtest.h>

#include "zepo_runtime.h"

namespace eml::automation {
namespace {

using runtime::Ref;

// Creates the object with a null outer object, the plain case without aggregation. The check is an
// EXPECT because a gtest ASSERT can only be used in a function returning void.
Ref<IVariantContainer> NewContainer() {
    Ref<IVariantContainer> container;
    EXPECT_EQ(
        VariantContainer::CreateInstance(nullptr, IVariantContainer::kIid, container.PutVoid()),
        runtime::kOk);
    return container;
}

TEST(VariantContainer, FilledInTheFillersOrderAndReadBack) {
    Ref<IVariantContainer> container = NewContainer();
    // Starts at -1 so that the 0 below must have been written by the getter.
    std::int32_t value = -1;
    EXPECT_EQ(container->get_TypeCode(&value), runtime::kOk);
    EXPECT_EQ(value, 0);
    ASSERT_EQ(container->put_TypeCode(13), runtime::kOk);
    ASSERT_EQ(container->put_Count(3), runtime::kOk);
    // 200 and 255 lie above the signed 8-bit range, so reading an element back as signed would
    // show: 200 would come back as -56.
    const std::int32_t bytes[] = {0, 200, 255};
    for (std::int32_t i = 0; i < 3; ++i) {
        // The value goes in as a 32-bit integer; the checks below expect it to be held as an
        // unsigned byte.
        runtime::OwnedVariant v = bytes[i];
        ASSERT_EQ(container->SetElement(i, &v), runtime::kOk);
    }
    EXPECT_EQ(container->get_Count(&value), runtime::kOk);
    EXPECT_EQ(value, 3);
    runtime::OwnedVariant element;
    ASSERT_EQ(container->GetElement(1, &element), runtime::kOk);
    EXPECT_EQ(element.type, runtime::kVarUInt8);
    EXPECT_EQ(element.uint8, 200);

    runtime::OwnedVariant whole;
    ASSERT_EQ(container->get_Value(&whole), runtime::kOk);
    // Stops the test on another type, since the lines below follow the bytes pointer.
    ASSERT_EQ(whole.type, runtime::kVarByteArray);
    ASSERT_EQ(whole.bytes->count, 3u);
    EXPECT_EQ(whole.bytes->data[0], 0);
    EXPECT_EQ(whole.bytes->data[1], 200);
    EXPECT_EQ(whole.bytes->data[2], 255);
    // A copy of the whole value is a copy of its bytes.
    runtime::OwnedVariant copy = whole;
    ASSERT_EQ(copy.type, runtime::kVarByteArray);
    // The pointers must differ while the contents agree, so the two variants do not share one
    // array.
    EXPECT_NE(copy.bytes, whole.bytes);
    EXPECT_EQ(copy.bytes->data[2], 255);
}

TEST(VariantContainer, RefusesWhatItCannotHold) {
    Ref<IVariantContainer> container = NewContainer();
    EXPECT_EQ(container->put_Count(2), runtime::kFailure);  // no type code yet
    EXPECT_EQ(container->put_TypeCode(8), runtime::kInvalidArgument);
    ASSERT_EQ(container->put_TypeCode(13), runtime::kOk);
    EXPECT_EQ(container->put_Count(-1), runtime::kInvalidArgument);
    ASSERT_EQ(container->put_Count(2), runtime::kOk);
    struct Row {
        std::int32_t index;
        runtime::OwnedVariant value;
        runtime::Status expected;
    };
    // With a count of 2 the valid indexes are 0 and 1, so 2 and -1 are refused. 256 and -1 lie
    // just outside 0 to 255. Text is accepted when it reads as a number, so "17" is stored as 17
    // and "x" is a type mismatch.
    Row rows[] = {
        {2, 1, runtime::kInvalidArgument}, {-1, 1, runtime::kInvalidArgument},
        {0, 256, runtime::kOverflow},      {0, -1, runtime::kOverflow},
        {0, u"x", runtime::kTypeMismatch}, {0, u"17", runtime::kOk},
    };
    // The rows run in order on one container, and the last is the one that succeeds, which leaves
    // 17 in element 0 for the check below.
    for (Row& row : rows) EXPECT_EQ(container->SetElement(row.index, &row.value), row.expected);
    runtime::OwnedVariant element;
    EXPECT_EQ(container->GetElement(0, &element), runtime::kOk);
    EXPECT_EQ(element.uint8, 17);
    EXPECT_EQ(container->GetElement(2, &element), runtime::kInvalidArgument);
    EXPECT_EQ(container->SetElement(0, nullptr), runtime::kNullPointer);
    // Setting the type code again empties it.
    ASSERT_EQ(container->put_TypeCode(13), runtime::kOk);
    // The getter's status is not checked; the -1 makes a call that writes nothing fail the
    // comparison.
    std::int32_t count = -1;
    container->get_Count(&count);
    EXPECT_EQ(count, 0);
}

TEST(VariantContainer, LateBoundThroughItsOwnLibrary) {
    Ref<IVariantContainer> container = NewContainer();
    runtime::Dispatch* dispatch = container.get();
    ASSERT_EQ(runtime::PutProperty(dispatch, u"TypeCode", 13), runtime::kOk);
    ASSERT_EQ(runtime::PutProperty(dispatch, u"Count", 2), runtime::kOk);
    // The arguments stand in declaration order, index then value: element 1 becomes 65.
    ASSERT_EQ(runtime::CallByName(dispatch, u"SetElement", {1, 65}), runtime::kOk);
    runtime::OwnedVariant element;
    ASSERT_EQ(runtime::CallByName(dispatch, u"GetElement", {1}, &element), runtime::kOk);
    EXPECT_EQ(element.type, runtime::kVarUInt8);
    EXPECT_EQ(element.uint8, 65);
    runtime::OwnedVariant whole;
    ASSERT_EQ(runtime::GetProperty(dispatch, u"Value", &whole), runtime::kOk);
    ASSERT_EQ(whole.type, runtime::kVarByteArray);
    // Element 0 was never set, yet the whole value still has the full count of 2.
    EXPECT_EQ(whole.bytes->count, 2u);
    Ref<runtime::TypeInfo> info;
    ASSERT_EQ(dispatch->GetTypeInfo(0, info.Put()), runtime::kOk);
    Ref<runtime::TypeLibrary> library;
    ASSERT_EQ(info->GetLibrary(library.Put()), runtime::kOk);
    EXPECT_EQ(library->Describe().guid, kVariantLibraryId);
    // Aggregation is offered only for the inner unknown.
    Ref<IVariantContainer> none;
    // A non-null outer object together with the container's own interface id must be refused.
    EXPECT_EQ(VariantContainer::CreateInstance(dispatch, IVariantContainer::kIid, none.PutVoid()),
              runtime::kNoAggregation);
}

}  // namespace
}  // namespace eml::automation
