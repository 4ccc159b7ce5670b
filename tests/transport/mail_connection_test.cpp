/*
 * Drives a plain MailConnection against a scripted server on the loopback address, and checks the
 * bytes sent, the text received, the progress calls, the status and whether the connection
 * survives. A typical test gives the server a script, connects, sends or receives, and calls
 * Heard, which closes the client before it collects the server's bytes. The progress callbacks are
 * plain functions that reach the running test's log through g_log, so SetUp must set that pointer
 * and TearDown clears it. The last two tests turn to the platform layer below: the counted start
 * of the socket library and the parsing of dotted addresses.
 */
#include "transport/mail_connection.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/sockets.h"
#include "transport/script_server.h"

namespace eml {
namespace {

using testing::ScriptServer;
using namespace eml::testing;

// Records every progress call a connection makes.
struct ProgressLog {
    // Pairs of the bytes sent so far and the total.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sends;
    std::vector<std::uint32_t> receives;
    // With -1 no call is cancelled, since the index of a call is never negative.
    int cancelAtCall = -1;  // 0-based call that returns zero
};
ProgressLog* g_log = nullptr;

std::int32_t RecordSend(MailConnection*, std::uint32_t sent, std::uint32_t total,
                        ProgressUserData data) {
    // The sending tests register 77 and the receiving test 78, so user data that is lost or handed
    // to the wrong callback shows up here.
    EXPECT_EQ(data, 77u);
    g_log->sends.emplace_back(sent, total);
    // After the append, size() - 1 is the index of this call: with cancelAtCall at 1, the first
    // call returns 1 and the second returns 0. The cast keeps the comparison signed, as -1 is a
    // valid setting.
    return static_cast<int>(g_log->sends.size()) - 1 == g_log->cancelAtCall ? 0 : 1;
}

std::int32_t RecordReceive(MailConnection*, std::uint32_t received, ProgressUserData data) {
    EXPECT_EQ(data, 78u);
    g_log->receives.push_back(received);
    return static_cast<int>(g_log->receives.size()) - 1 == g_log->cancelAtCall ? 0 : 1;
}

class MailConnectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.Listening());
        g_log = &log_;
        connection_.SetServerAddress("127.0.0.1");
        connection_.SetServerPort(server_.Port());
        connection_.SetTimeout(1);
    }
    void TearDown() override {
        g_log = nullptr;
        // The replaced resolver holds a reference to a local variable of its test, so it must not
        // stay installed once that test is over.
        platform::SetResolverForTesting(nullptr);
    }
    // Closes the client side, then collects what the server heard.
    std::string Heard() {
        // Closing comes first, because a server step that waits for input ends only when the
        // client side is closed.
        connection_.Disconnect();
        return server_.Finish();
    }

    ScriptServer server_;
    MailConnection connection_;
    ProgressLog log_;
};

TEST_F(MailConnectionTest, InitialValuesAndSetters) {
    MailConnection fresh;
    EXPECT_EQ(fresh.Port(), 0);
    EXPECT_EQ(fresh.Timeout(), 30);
    EXPECT_FALSE(fresh.IsConnected());
    EXPECT_EQ(fresh.Status(), 1);
    EXPECT_TRUE(fresh.LastResponse().IsNone());
    EXPECT_TRUE(fresh.ServerAddress().IsNone());

    // Negative values are ignored and keep the old limit, while zero is a real setting: -1 leaves
    // 30, 0 is stored, and -5 leaves that 0.
    fresh.SetTimeout(-1);
    EXPECT_EQ(fresh.Timeout(), 30);
    fresh.SetTimeout(0);
    fresh.SetTimeout(-5);
    EXPECT_EQ(fresh.Timeout(), 0);

    EXPECT_EQ(fresh.SetServerAddress("mail.example"), 1);
    EXPECT_EQ(fresh.ServerAddress().view(), "mail.example");
    // A null address is accepted and clears the old one, which makes it none rather than an empty
    // text.
    EXPECT_EQ(fresh.SetServerAddress(nullptr), 1);
    EXPECT_TRUE(fresh.ServerAddress().IsNone());

    // Each setter returns the callback it replaces: null the first time, then the one just
    // registered.
    EXPECT_EQ(fresh.SetSendProgress(RecordSend, 1), nullptr);
    EXPECT_EQ(fresh.SetSendProgress(nullptr, 0), &RecordSend);
    EXPECT_EQ(fresh.SetReceiveProgress(RecordReceive, 1), nullptr);
    EXPECT_EQ(fresh.SetReceiveProgress(nullptr, 0), &RecordReceive);
}

TEST_F(MailConnectionTest, ConnectsAndDisconnects) {
    // With no steps to play, the test covers nothing but opening and closing.
    server_.Play({});
    ASSERT_EQ(connection_.Connect(), 1);
    EXPECT_TRUE(connection_.IsConnected());
    EXPECT_EQ(connection_.Disconnect(), 1);
    EXPECT_FALSE(connection_.IsConnected());
    EXPECT_EQ(connection_.Disconnect(), 1);  // nothing to close: success
    EXPECT_EQ(connection_.Status(), 1);
}

TEST_F(MailConnectionTest, ConnectFailures) {
    struct Row {
        const char* name;
        const char* address;
        bool closedPort;
        EngineStatus expected;
    };
    // The resolver is replaced: it knows one name and counts its calls.
    int lookups = 0;
    // Knows only known.test, which it maps to the loopback address; for any other name it reports
    // failure. The count shows whether a lookup took place at all.
    platform::SetResolverForTesting([&lookups](const char* name, platform::ResolvedHost& host) {
        ++lookups;
        if (std::string(name) != "known.test") return false;
        platform::ParseDottedAddress("127.0.0.1", host.firstAddress);
        host.officialName = name;
        return true;
    });
    // The rows separate a failed lookup from a failed connect. Those that expect kResolveFailed
    // use the open port, so the port cannot be the cause, and a known name with a closed port must
    // give the socket error instead.
    const Row rows[] = {
        {"closed port", "127.0.0.1", true, status::kSocketError},
        {"unknown name", "unknown.test", false, status::kResolveFailed},
        {"no address", nullptr, false, status::kResolveFailed},
        {"known name, closed port", "known.test", true, status::kSocketError},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A connection of its own for each row, so no status is left over from the row before.
        MailConnection connection;
        connection.SetServerAddress(row.address);
        connection.SetServerPort(row.closedPort ? ClosedPort() : server_.Port());
        EXPECT_EQ(connection.Connect(), 0);
        EXPECT_EQ(connection.Status(), row.expected);
        EXPECT_FALSE(connection.IsConnected());
    }
    // The rows above have already made lookups, so counting starts again here.
    lookups = 0;
    server_.Play({});
    connection_.SetServerAddress("127.0.0.1");
    ASSERT_EQ(connection_.Connect(), 1);
    EXPECT_EQ(lookups, 0) << "a dotted address is used without a lookup";
    Heard();
    server_.Play({});
    connection_.SetServerAddress("known.test");
    ASSERT_EQ(connection_.Connect(), 1);
    // One connect by name costs exactly one lookup.
    EXPECT_EQ(lookups, 1);
    Heard();
}

TEST_F(MailConnectionTest, SendTextInChunksWithProgress) {
    std::string text(70000, 'x');
    // A changing letter at every 100th byte makes a lost, repeated or misplaced chunk visible:
    // position 100 gets 100 % 26 = 22, a 'w'. The last letter stands at 69900, clear of the line
    // end written over the final two bytes.
    for (std::size_t i = 0; i < text.size(); i += 100) text[i] = static_cast<char>('a' + i % 26);
    text.replace(text.size() - 2, 2, "\r\n");
    server_.Play({HearUntil(text)});
    ASSERT_EQ(connection_.Connect(), 1);
    connection_.SetSendProgress(RecordSend, 77);
    ASSERT_EQ(connection_.SendText(text, true), 1);
    // One call comes before each chunk of 32768 bytes with the count so far, and one more at the
    // end with the full count. The last chunk has 70000 - 65536 = 4464 bytes.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
        {0, 70000}, {32768, 70000}, {65536, 70000}, {70000, 70000}};
    EXPECT_EQ(log_.sends, expected);
    std::string heard = Heard();
    EXPECT_EQ(heard.size(), text.size());
    // Compared inside EXPECT_TRUE so that a failure does not print 70000 bytes twice.
    EXPECT_TRUE(heard == text) << "the bytes differ";

    // Without withProgress the callback is not called.
    log_.sends.clear();
    // The same connection object is used again after Heard closed it, and its callback is still
    // registered. Only the false argument keeps it silent.
    server_.Play({Hear()});
    ASSERT_EQ(connection_.Connect(), 1);
    ASSERT_EQ(connection_.SendText("NOOP\r\n", false), 1);
    EXPECT_TRUE(log_.sends.empty());
    EXPECT_EQ(Heard(), "NOOP\r\n");
}

TEST_F(MailConnectionTest, SendCancelledOnSecondCallback) {
    std::string text(70000, 'y');
    server_.Play({WaitForClose()});
    ASSERT_EQ(connection_.Connect(), 1);
    connection_.SetSendProgress(RecordSend, 77);
    // The second call comes after the first chunk and before the second, so 32768 bytes have gone
    // out when the send is cancelled.
    log_.cancelAtCall = 1;
    EXPECT_EQ(connection_.SendText(text, true), 0);
    EXPECT_EQ(connection_.Status(), status::kCancelled);
    // Cancelling closes the connection, as the server is left with only part of the text.
    EXPECT_FALSE(connection_.IsConnected());
    EXPECT_EQ(log_.sends.size(), 2u);
    // The client side is already closed, so Finish can be called directly.
    std::string heard = server_.Finish();
    EXPECT_EQ(heard.size(), 32768u) << "exactly one chunk went out";
    EXPECT_TRUE(heard == std::string(32768, 'y'));
}

TEST_F(MailConnectionTest, SendEdgeCases) {
    // Without a connection both directions fail with kFailed and do not try to connect.
    EXPECT_EQ(connection_.SendText("x", false), 0);
    EXPECT_EQ(connection_.Status(), status::kFailed);
    EXPECT_EQ(connection_.ReceiveText("\r\n", false), 0);
    EXPECT_EQ(connection_.Status(), status::kFailed);

    server_.Play({});
    ASSERT_EQ(connection_.Connect(), 1);
    connection_.SetSendProgress(RecordSend, 77);
    // A null text counts as an empty one: success, nothing sent and no progress call, not even the
    // one with zero bytes.
    EXPECT_EQ(connection_.SendText(static_cast<const char*>(nullptr), true), 1);
    EXPECT_EQ(connection_.SendText("", true), 1);
    EXPECT_TRUE(log_.sends.empty()) << "an empty text reports no progress";
    EXPECT_EQ(Heard(), "");
}

// Input left over from before a command must not be taken for its reply, so sending first throws
// away what has already arrived.
TEST_F(MailConnectionTest, SendDiscardsPendingInput) {
    server_.Play({Say("stale line\r\n"), Hear(), Say("fresh\r\n")});
    ASSERT_EQ(connection_.Connect(), 1);
    // Let the stale line arrive, unread.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(connection_.SendText("CMD\r\n", false), 1);
    ASSERT_EQ(connection_.ReceiveText("\r\n", false), 1);
    // If the pending input had been kept, this would be the stale line, and every later reply
    // would be one step behind.
    EXPECT_EQ(connection_.LastResponse().view(), "fresh\r\n");
    EXPECT_EQ(Heard(), "CMD\r\n");
}

TEST_F(MailConnectionTest, ReceiveUntilTerminator) {
    struct Row {
        const char* name;
        std::vector<ScriptStep> script;
        const char* terminator;
        const char* expected;
    };
    const std::string reply = "+OK here\r\nline\r\n.\r\n";
    // In "terminator split over reads" the end mark starts with the CRLF of the first read, so the
    // search has to reach back into text already stored. Bytes that arrive together with the
    // terminator stay in the response. A null terminator returns after one read, so "def" is not
    // waited for. The text with NULs is given its length, 8, because otherwise it would stop at
    // the first NUL.
    const Row rows[] = {
        {"whole", {Say(reply)}, "\r\n.\r\n", "+OK here\r\nline\r\n.\r\n"},
        {"one byte at a time", {SayInPieces(reply, 1)}, "\r\n.\r\n", "+OK here\r\nline\r\n.\r\n"},
        {"terminator split over reads",
         {Say("+OK\r\n"), Pause(50), Say(".\r\n")},
         "\r\n.\r\n",
         "+OK\r\n.\r\n"},
        {"dots that are not the end, in pieces of 3",
         {SayInPieces("+OK\r\n.a\r\nb.\r\n..\r\n\r\n.\r\n", 3)},
         "\r\n.\r\n",
         "+OK\r\n.a\r\nb.\r\n..\r\n\r\n.\r\n"},
        {"terminator of line ends only", {SayInPieces("a\r\n\r\n", 1)}, "\r\n\r\n", "a\r\n\r\n"},
        {"bytes after the terminator stay", {Say("250 ok\r\nextra")}, "\r\n", "250 ok\r\nextra"},
        {"no terminator: one read", {Say("abc"), Pause(50), Say("def\r\n")}, nullptr, "abc"},
        {"NUL bytes dropped, terminator after them found",
         {Say(std::string("a\0b\0\0c\r\n", 8))},
         "\r\n",
         "abc\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server_.Play(row.script);
        ASSERT_EQ(connection_.Connect(), 1);
        ASSERT_EQ(connection_.ReceiveText(row.terminator, false), 1) << connection_.Status();
        EXPECT_EQ(connection_.LastResponse().view(), row.expected);
        Heard();
    }
}

// Message data drops its NULs and looks for its terminator in one pass:
// NULs inside, before and after the terminator, and across reads.
TEST_F(MailConnectionTest, ReceiveDropsNulsAroundTheTerminator) {
    struct Row {
        const char* name;
        std::vector<ScriptStep> script;
        const char* expected;
    };
    using namespace std::string_literals;
    // The s suffix keeps the NULs in the literals. They count as absent even in the middle of the
    // terminator, so "\r\n\0.\r\0\n" ends the reply, while ".\0a" becomes ".a", a line of text and
    // not the end. The long row gives 170,008 bytes once its two NULs are dropped.
    const Row rows[] = {
        {"NUL inside the terminator", {Say("+OK\r\n\0.\r\0\n"s)}, "+OK\r\n.\r\n"},
        {"NUL after the terminator", {Say("+OK\r\n.\r\n\0x"s)}, "+OK\r\n.\r\nx"},
        {"NULs before dots that do not end it, in pieces of 3",
         {SayInPieces("+OK\r\n.\0a\r\n\0\r\n.\r\n"s, 3)},
         "+OK\r\n.a\r\n\r\n.\r\n"},
        {"terminator split by a NUL over reads",
         {Say("+OK\r\n.\0"s), Pause(50), Say("\0\r\n"s)},
         "+OK\r\n.\r\n"},
        {"a long text with NULs here and there",
         {Say(std::string(100000, 'a') + "\0b\r\n"s + std::string(70000, 'c') + "\r\n\0.\r\n"s)},
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server_.Play(row.script);
        ASSERT_EQ(connection_.Connect(), 1);
        ASSERT_EQ(connection_.ReceiveText("\r\n.\r\n", false), 1) << connection_.Status();
        // A null in the row stands for the long text, which is built here.
        const std::string expected =
            row.expected != nullptr
                ? std::string(row.expected)
                : std::string(100000, 'a') + "b\r\n" + std::string(70000, 'c') + "\r\n.\r\n";
        EXPECT_TRUE(connection_.LastResponse().view() == expected);
        Heard();
    }
}

TEST_F(MailConnectionTest, ReceiveFailures) {
    struct Row {
        const char* name;
        std::vector<ScriptStep> script;
        std::int32_t timeout;
        EngineStatus expected;
        bool staysConnected;
    };
    // A time-out of 0 looks once and does not wait, so the 300 ms pause is enough to make it fail.
    // An orderly close and a reset give different statuses. None of these failures closes the
    // client side, unlike a cancel: that is left to the caller.
    const Row rows[] = {
        {"silence past the time-out", {Pause(1500)}, 1, status::kTimeout, true},
        {"time-out 0, nothing waiting", {Pause(300)}, 0, status::kTimeout, true},
        {"closed mid-reply",
         {Say("+OK part"), Pause(20), Hangup()},
         1,
         status::kConnectionClosed,
         true},
        {"reset mid-reply",
         {Say("+OK part"), Pause(20), ResetConnection()},
         1,
         status::kSocketError,
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server_.Play(row.script);
        // Set before every Connect because the rows share one connection, and the row with 0 would
        // otherwise shorten the next one.
        connection_.SetTimeout(row.timeout);
        ASSERT_EQ(connection_.Connect(), 1);
        EXPECT_EQ(connection_.ReceiveText("\r\n", false), 0);
        EXPECT_EQ(connection_.Status(), row.expected);
        // The part that did arrive, "+OK part", is not offered as a response.
        EXPECT_TRUE(connection_.LastResponse().IsNone());
        EXPECT_EQ(connection_.IsConnected(), row.staysConnected);
        Heard();
    }
}

TEST_F(MailConnectionTest, TimeOutZeroWithDataWaiting) {
    connection_.SetTimeout(0);
    server_.Play({Say("ready\r\n")});
    ASSERT_EQ(connection_.Connect(), 1);
    // Gives the line time to arrive. With a limit of 0 the receive succeeds only if the data is
    // already there.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(connection_.ReceiveText("\r\n", false), 1);
    EXPECT_EQ(connection_.LastResponse().view(), "ready\r\n");
    Heard();
}

TEST_F(MailConnectionTest, StatusSurvivesSuccess) {
    // 1200 ms is past the limit of one second, so the first receive fails and the line arrives
    // during the second.
    server_.Play({Pause(1200), Say("late\r\n")});
    ASSERT_EQ(connection_.Connect(), 1);
    EXPECT_EQ(connection_.ReceiveText("\r\n", false), 0);
    EXPECT_EQ(connection_.Status(), status::kTimeout);
    connection_.SetTimeout(3);
    // A time-out leaves the connection usable, and the late line can still be read.
    ASSERT_EQ(connection_.ReceiveText("\r\n", false), 1);
    EXPECT_EQ(connection_.LastResponse().view(), "late\r\n");
    // Success does not reset the status, so callers must look at the return value first and at the
    // status only after a failure.
    EXPECT_EQ(connection_.Status(), status::kTimeout);
    Heard();
}

TEST_F(MailConnectionTest, ReceiveProgressAndCancel) {
    server_.Play({Say("12345"), Pause(50), Say("6789\r\n")});
    ASSERT_EQ(connection_.Connect(), 1);
    connection_.SetReceiveProgress(RecordReceive, 78);
    ASSERT_EQ(connection_.ReceiveText("\r\n", true), 1);
    // One call before anything has arrived, then one after each read with the running total: 5 for
    // "12345" and 5 + 6 = 11 after "6789\r\n".
    std::vector<std::uint32_t> expected = {0, 5, 11};
    EXPECT_EQ(log_.receives, expected);
    Heard();

    // The log has to be emptied, since RecordReceive takes the index of a call from its size. Call
    // 1 is then the one that reports 5 bytes.
    log_.receives.clear();
    log_.cancelAtCall = 1;
    server_.Play({Say("12345"), Pause(50), Say("6789\r\n")});
    ASSERT_EQ(connection_.Connect(), 1);
    EXPECT_EQ(connection_.ReceiveText("\r\n", true), 0);
    EXPECT_EQ(connection_.Status(), status::kCancelled);
    EXPECT_FALSE(connection_.IsConnected());
    // The five bytes already read are dropped with the cancelled receive.
    EXPECT_TRUE(connection_.LastResponse().IsNone());
    server_.Finish();
}

TEST_F(MailConnectionTest, WritingToAResetPeerRaisesNoSignal) {
    // With the default SIGPIPE action a write to a reset connection would
    // end this process; the send must fail with -2 instead.
    server_.Play({ResetConnection()});
    ASSERT_EQ(connection_.Connect(), 1);
    // Lets the reset arrive before the first write.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string text(200000, 'x');
    int result = 1;
    // A send can still succeed when its bytes only reach the local buffer, so the error may show
    // up on a later one. Five attempts bound the loop.
    for (int attempt = 0; attempt < 5 && result == 1; ++attempt)
        result = connection_.SendText(text, false);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(connection_.Status(), status::kSocketError);
    Heard();
}

// Signals that interrupt blocking calls (no SA_RESTART), every 5 ms.
class InterruptingTimer {
  public:
    InterruptingTimer() {
        // The braces set all fields to zero, including the flags, so SA_RESTART is off and
        // blocking calls return early. The empty handler is needed as well, because the default
        // action of SIGALRM ends the process.
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        sigaction(SIGALRM, &action, &old_);
        // Both values are 5000 microseconds, the first for the repeat and the second for the first
        // signal. A zero in the second would leave the timer off.
        itimerval every{{0, 5000}, {0, 5000}};
        setitimer(ITIMER_REAL, &every, nullptr);
    }
    ~InterruptingTimer() {
        itimerval off{};
        // The timer must stop before the old handler returns. In the other order a late signal
        // could meet the default action and end the process.
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &old_, nullptr);
    }

  private:
    struct sigaction old_ {};
};

TEST_F(MailConnectionTest, InterruptedCallsResumeAndKeepTheTimeLimit) {
    server_.Play({Pause(300), Say("late but whole\r\n"), Hear(), Pause(1500)});
    ASSERT_EQ(connection_.Connect(), 1);
    // Started after Connect, so only the receives, the send and the closing are interrupted. It
    // runs until the end of the test.
    InterruptingTimer timer;
    // The 300 ms wait meets some 60 signals, and none of them may end it or be reported as an
    // error.
    ASSERT_EQ(connection_.ReceiveText("\r\n", false), 1) << connection_.Status();
    EXPECT_EQ(connection_.LastResponse().view(), "late but whole\r\n");
    // More than three chunks of 32768 bytes, so an interrupted write must go on from where it
    // stopped.
    ASSERT_EQ(connection_.SendText(std::string(100000, 'y') + "\r\n", false), 1);
    // The wait lasts its whole second despite some 200 interruptions.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connection_.ReceiveText("\r\n", false), 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(connection_.Status(), status::kTimeout);
    // Catches a wait that takes an interruption for the end of the time limit. The script's last
    // pause of 1500 ms keeps the server silent meanwhile.
    EXPECT_GE(waited, std::chrono::milliseconds(1000));
    Heard();
}

TEST(SocketLibraryTest, CountedStartAndVersionHook) {
    // The count belongs to the whole process, so the test compares against the value it finds
    // rather than against zero.
    const int before = platform::SocketLibraryStartCount();
    ASSERT_TRUE(platform::StartSocketLibrary11());
    ASSERT_TRUE(platform::StartSocketLibrary11());
    EXPECT_EQ(platform::SocketLibraryStartCount(), before + 2);
    platform::ReleaseSocketLibrary();
    platform::ReleaseSocketLibrary();
    EXPECT_EQ(platform::SocketLibraryStartCount(), before);

    // Makes the start itself fail. A failed start must not be counted, and the caller has nothing
    // to release.
    platform::SetSocketLibraryStartForTesting(true, {1, 1});
    EXPECT_FALSE(platform::StartSocketLibrary11());
    EXPECT_EQ(platform::SocketLibraryStartCount(), before);

    // Here the start succeeds but reports version 2.2. StartSocketLibrary accepts that, passes the
    // version on and counts the start, so it has to be released. StartSocketLibrary11 insists on
    // 1.1 and must undo its own start when it refuses.
    platform::SetSocketLibraryStartForTesting(false, {2, 2});
    platform::SocketLibraryVersion version;
    ASSERT_TRUE(platform::StartSocketLibrary(1, 1, version));
    EXPECT_EQ(version.major, 2);
    EXPECT_EQ(version.minor, 2);
    platform::ReleaseSocketLibrary();
    EXPECT_FALSE(platform::StartSocketLibrary11()) << "another version is refused and released";
    EXPECT_EQ(platform::SocketLibraryStartCount(), before);
    // Without this the false version would stay in force for every later start in the process.
    platform::ResetSocketLibraryForTesting();
    ASSERT_TRUE(platform::StartSocketLibrary11());
    platform::ReleaseSocketLibrary();
}

TEST(SocketsTest, DottedAddresses) {
    struct Row {
        const char* text;
        bool valid;
    };
    // Refused are a part above 255, an address with only three parts, a host name, an empty text
    // and a null. Connect relies on this answer to decide whether a name needs a lookup.
    const Row rows[] = {{"127.0.0.1", true}, {"10.1.2.3", true},      {"256.1.1.1", false},
                        {"1.2.3", false},    {"mail.example", false}, {"", false},
                        {nullptr, false}};
    for (const Row& row : rows) {
        platform::Ipv4Address address = 0;
        EXPECT_EQ(platform::ParseDottedAddress(row.text, address), row.valid)
            << (row.text ? row.text : "(null)");
    }
}

}  // namespace
}  // namespace eml
