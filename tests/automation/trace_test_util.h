// Helpers for the protocol trace tests of ZEPOSmtp and ZEPOPop3: a sink of
// an extended event interface that writes down what it hears, in order, and
// the base64 form of a secret to search the trace for.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/base64.h"
#include "zepo_email_automation.h"
#include "zepo_runtime.h"

namespace eml::automation::testing {

// Every event in arrival order: a trace line as "> text" (sent) or
// "< text" (received), a progress event as "# n" or "# n m".
struct HeardSession {
    std::vector<std::string> events;
    std::string traced;  // the trace lines only, each ending in LF

    // The position of the first event equal to entry at or after from;
    // events.size() when there is none.
    std::size_t Find(std::string_view entry, std::size_t from = 0) const {
        for (std::size_t i = from; i < events.size(); ++i) {
            if (events[i] == entry) return i;
        }
        return events.size();
    }
    bool Has(std::string_view entry) const { return Find(entry) < events.size(); }
};

inline void Record(HeardSession* heard, runtime::DispatchId id,
                   std::span<const runtime::Variant> args) {
    if (id == kDispidProtocolTrace) {
        ASSERT_EQ(args.size(), 2u);
        ASSERT_EQ(args[0].type, runtime::kVarInt32);
        ASSERT_EQ(args[1].type, runtime::kVarString);
        ASSERT_TRUE(args[0].int32 == 0 || args[0].int32 == 1) << args[0].int32;
        const std::u16string_view wide = runtime::StringView(args[1].string);
        std::string entry = args[0].int32 == 0 ? "> " : "< ";
        for (char16_t c : wide) entry += static_cast<char>(c);
        heard->traced += entry + "\n";
        heard->events.push_back(std::move(entry));
        return;
    }
    ASSERT_EQ(id, 1) << "an event of neither kind";
    std::string entry = "#";
    for (const runtime::Variant& v : args) {
        EXPECT_EQ(v.type, runtime::kVarInt32);
        entry += " " + std::to_string(v.int32);
    }
    heard->events.push_back(std::move(entry));
}

// Connects a recording sink of iid to source; extra runs after each event.
inline void Listen(runtime::Unknown* source, const runtime::Guid& iid, HeardSession* heard,
                   std::function<void(runtime::DispatchId)> extra = {}) {
    runtime::Ref<runtime::Dispatch> sink;
    ASSERT_EQ(runtime::CreateEventSink(
                  iid,
                  [heard, extra](runtime::DispatchId id, std::span<const runtime::Variant> args) {
                      Record(heard, id, args);
                      if (extra) extra(id);
                  },
                  sink.Put()),
              runtime::kOk);
    std::uint32_t cookie = 0;
    ASSERT_EQ(runtime::ConnectEvents(source, iid, sink.get(), &cookie), runtime::kOk);
}

inline std::string Base64(std::string_view text) {
    EncodedText encoded;
    EXPECT_TRUE(Base64Encode(encoded, text, true));
    return std::string(encoded.view());
}

// Fails for each secret (as given and in base64) found in the trace.
inline void ExpectNoSecret(const HeardSession& heard, std::initializer_list<std::string> secrets) {
    for (const std::string& secret : secrets) {
        for (const std::string& form : {secret, Base64(secret)}) {
            EXPECT_EQ(heard.traced.find(form), std::string::npos) << form << " in\n"
                                                                  << heard.traced;
        }
    }
}

}  // namespace eml::automation::testing
