// Helpers for the ZEPOPop3 tests: a new object, the messages of the test
// mail drop, and the retrieved messages read back through the collection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "automation/pop3_object.h"
#include "automation/smtp_test_util.h"
#include "zepo_runtime.h"

namespace eml::automation::testing {

inline Ref<IZEPOPop3> NewPop3() {
    Ref<IZEPOPop3> pop3;
    EXPECT_EQ(CreatePop3Object(nullptr, IZEPOPop3::kIid, pop3.PutVoid()), runtime::kOk);
    return pop3;
}

inline std::string TransportFixture(const char* name) {
    return ReadFile(std::string(EML_FIXTURES_DIR) + "/transport/" + name);
}

// The mail drop most tests read: a plain message, one with dot-stuffed
// lines, and a multipart one with an attachment.
inline std::vector<std::string> SeededMessages() {
    return {TransportFixture("plain.eml"), TransportFixture("dots.eml"),
            TransportFixture("multipart.eml")};
}

inline std::int32_t CountOf(IZEPOPop3* pop3) {
    Ref<IZMessages> messages;
    EXPECT_EQ(pop3->get_RetrievedMessages(messages.Put()), runtime::kOk);
    std::int32_t count = -1;
    if (messages) {
        EXPECT_EQ(messages->get_Count(&count), runtime::kOk);
    }
    return count;
}

// Message i (0-based) of RetrievedMessages.
inline Ref<IZEPOMessage> Retrieved(IZEPOPop3* pop3, std::int32_t i) {
    Ref<IZMessages> messages;
    Ref<IZEPOMessage> message;
    EXPECT_EQ(pop3->get_RetrievedMessages(messages.Put()), runtime::kOk);
    if (messages) {
        EXPECT_EQ(messages->Item(i, message.Put()), runtime::kOk);
    }
    return message;
}

}  // namespace eml::automation::testing
