// Helpers of the message and entity object tests: messages made from texts
// and files, host strings read and freed, and a walk over every object of a
// message's tree (by a work list, as deep trees need).
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "automation/message_object.h"
#include "zepo_email_automation.h"
#include "zepo_runtime.h"

namespace eml::automation::testing {

using runtime::Ref;

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string Fixture(const std::string& name) {
    return std::string(EML_FIXTURES_DIR) + "/" + name;
}

// Takes a host string over and frees it.
inline std::u16string Take(String s) {
    std::u16string text(runtime::StringView(s));
    runtime::FreeString(s);
    return text;
}

inline std::u16string Wide(std::string_view ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// A string property read early-bound: its text, or "<status>" on failure.
template <class Object, class Getter>
std::u16string Read(Object* object, Getter getter) {
    String s = nullptr;
    Status status = (object->*getter)(&s);
    if (runtime::Failed(status)) return u"<failed>";
    return Take(s);
}

inline Ref<IZEPOMessageEx> NewMessage() {
    Ref<IZEPOMessageEx> message;
    EXPECT_EQ(CreateMessageObject(nullptr, IZEPOMessageEx::kIid, message.PutVoid()), runtime::kOk);
    return message;
}

// A message object loaded from bytes (byte for byte).
inline Ref<IZEPOMessageEx> MessageOf(std::string_view bytes) {
    Ref<IZEPOMessageEx> message = NewMessage();
    runtime::OwnedVariant text;
    EXPECT_EQ(runtime::CreateByteArray(
                  {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, &text.bytes),
              runtime::kOk);
    text.type = runtime::kVarByteArray;
    std::int16_t result = 0;
    EXPECT_EQ(message->LoadFromText(&text, &result), runtime::kOk);
    EXPECT_EQ(result, EML_SUCCESS);
    return message;
}

inline std::string BytesOf(const runtime::Variant& v) {
    if (v.type != runtime::kVarByteArray || v.bytes == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(v.bytes->data), v.bytes->count);
}

template <class Item, class Collection>
Ref<Item> ItemAt(Collection* collection, std::int32_t index) {
    Ref<Item> item;
    EXPECT_EQ(collection->Item(index, item.Put()), runtime::kOk);
    return item;
}

template <class Collection>
std::int32_t CountOf(Collection* collection) {
    std::int32_t count = -1;
    EXPECT_EQ(collection->get_Count(&count), runtime::kOk);
    return count;
}

// What a walk saw.
struct WalkCount {
    std::int64_t messages = 0;
    std::int64_t entities = 0;
    std::int64_t mailboxes = 0;
    std::int64_t fields = 0;
    std::int64_t textUnits = 0;  // UTF-16 units of every text read
    std::int32_t failures = 0;   // properties that failed
};

// Visits every object of message's tree and reads every property (decoded
// bodies aside), without recursion.
void WalkTree(IZEPOMessage* message, WalkCount& count);

}  // namespace eml::automation::testing
