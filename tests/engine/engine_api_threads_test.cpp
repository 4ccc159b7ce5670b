// Several threads at once, each with handles and clients of its own: a
// handle or client is used by one thread at a time, different ones are
// independent. Built a second time under ThreadSanitizer by the test command.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine_api_test_util.h"
#include "zepo_email.h"

namespace {

using eml::testing::EngineFixture;
using eml::testing::HandlePtr;
using eml::testing::ScratchDir;
using eml::testing::Subject;

constexpr int kThreads = 4;

// Runs work(thread index) on kThreads threads at once and counts the
// threads whose work returned false.
template <class Work>
int FailuresOnThreads(Work work) {
    std::atomic<int> failures{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Start together, so that the calls overlap.
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            if (!work(t)) failures.fetch_add(1);
        });
    }
    for (std::thread& thread : threads) thread.join();
    return failures.load();
}

// Each thread composes, saves, loads and reads back its own messages.
TEST(EngineApiThreadsTest, ThreadsComposeSaveAndReadTheirOwnMessages) {
    ScratchDir dir;
    const int failures = FailuresOnThreads([&](int t) {
        for (int round = 0; round < 20; ++round) {
            const std::string subject =
                "Thread " + std::to_string(t) + " round " + std::to_string(round);
            HandlePtr composed;
            if (EmlCreateMessage(composed.out()) != EML_S_SUCCESS) return false;
            const EmlMailbox author{const_cast<char*>("ann@example.org"), nullptr};
            const EmlMailbox to{const_cast<char*>("bob@example.org"), nullptr};
            if (EmlAddAuthor(composed.get(), &author) != EML_S_SUCCESS ||
                EmlAddRecipient(composed.get(), &to, 1) != EML_S_SUCCESS ||
                EmlSetSubject(composed.get(), subject.c_str()) != EML_S_SUCCESS ||
                EmlSetTextualBody(composed.get(), "Text.\r\n", 1, nullptr, nullptr, 0) !=
                    EML_S_SUCCESS) {
                return false;
            }
            for (int h = 0; h < 10; ++h) {
                if (EmlAddHeader(composed.get(), "X-Count", std::to_string(h).c_str()) !=
                    EML_S_SUCCESS) {
                    return false;
                }
            }
            const std::string file = dir.File("t" + std::to_string(t) + ".eml");
            if (EmlSaveMessage(composed.get(), file.c_str(), 1) != EML_S_SUCCESS) return false;
            HandlePtr parsed;
            if (EmlLoadMessage(parsed.out(), file.c_str()) != EML_S_SUCCESS) return false;
            if (Subject(parsed.get()) != subject) return false;
        }
        return true;
    });
    EXPECT_EQ(failures, 0);
}

// Each thread walks its own copy of one parsed message, holding many handles
// at once, so that the table of handles grows and shrinks under all of them.
TEST(EngineApiThreadsTest, ThreadsWalkTheirOwnParsedMessages) {
    const std::string fixture = EngineFixture("browse.eml");
    HandlePtr reference;
    ASSERT_EQ(EmlLoadMessage(reference.out(), fixture.c_str()), EML_S_SUCCESS);
    const std::string subject = Subject(reference.get());
    const int failures = FailuresOnThreads([&](int) {
        for (int round = 0; round < 10; ++round) {
            HandlePtr parsed;
            if (EmlLoadMessage(parsed.out(), fixture.c_str()) != EML_S_SUCCESS) return false;
            std::vector<EmlHandle*> entities(40, nullptr);
            bool ok = true;
            for (EmlHandle*& entity : entities) {
                ok = ok && EmlGetEntity(parsed.get(), 0, &entity) == EML_S_SUCCESS;
                std::int32_t children = -1;
                ok = ok && EmlEntityCount(entity, &children) == EML_S_SUCCESS && children > 0;
            }
            ok = ok && Subject(parsed.get()) == subject;
            for (EmlHandle*& entity : entities) {
                if (entity != nullptr) ok = EmlReleaseHandle(&entity) == EML_S_SUCCESS && ok;
            }
            if (!ok) return false;
        }
        return true;
    });
    EXPECT_EQ(failures, 0);
}

// Each thread opens, sets up and closes clients of its own; a handle made on
// one thread may be released on another once the first is done with it.
TEST(EngineApiThreadsTest, ThreadsOpenAndCloseTheirOwnClients) {
    std::vector<EmlHandle*> handedOver(kThreads, nullptr);
    const int failures = FailuresOnThreads([&](int t) {
        for (int round = 0; round < 50; ++round) {
            EmlSmtpClient* smtp = nullptr;
            EmlPop3Client* pop3 = nullptr;
            if (EmlSmtpOpen(&smtp, "127.0.0.1", 25) != EML_S_SUCCESS) return false;
            if (EmlPop3Open(&pop3, "127.0.0.1", 110) != EML_S_SUCCESS) return false;
            const bool ok = EmlSetTimeout(smtp, 5) == EML_S_SUCCESS &&
                            EmlSetTimeout(pop3, 5) == EML_S_SUCCESS &&
                            EmlSmtpSetCredentials(smtp, "ann", "secret") == EML_S_SUCCESS;
            if (EmlSmtpClose(&smtp) != EML_S_SUCCESS || EmlPop3Close(&pop3) != EML_S_SUCCESS) {
                return false;
            }
            if (!ok || EmlSetTimeout(smtp, 5) != EML_S_INVALID_HANDLE) return false;
        }
        return EmlCreateMessage(&handedOver[static_cast<std::size_t>(t)]) == EML_S_SUCCESS;
    });
    EXPECT_EQ(failures, 0);
    for (EmlHandle*& handle : handedOver) EXPECT_EQ(EmlReleaseHandle(&handle), EML_S_SUCCESS);
}

}  // namespace
