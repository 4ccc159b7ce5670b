// POP3 servers that answer out of shape: data after a message's end marker,
// numbers that are not numbers, a NUL between digits, and unique-ids taken
// from beyond their status line. Each script is a loopback server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transport/pop3_client.h"
#include "transport/script_server.h"

namespace eml {
namespace {

using namespace eml::testing;

using namespace std::string_literals;  // replies that hold NUL bytes

// Feeds a Pop3Client malformed or surplus replies and checks both what it hands out and whether
// the next command still gets its own answer. Each row calls PlayAnswer to connect, log in and
// queue the reply, then issues one command, then calls ExpectInStep. One server and one client
// serve all rows of a test, so ExpectInStep has to close each conversation before the next
// PlayAnswer starts another. A refused reply must leave the caller's output as it was.
class HostilePop3Test : public ::testing::Test {
  protected:
    // Address, port and login are set once here; PlayAnswer reconnects for each row and relies on
    // the client keeping them.
    void SetUp() override {
        ASSERT_TRUE(server_.Listening());
        client_.SetServerAddress("127.0.0.1");
        client_.SetServerPort(server_.Port());
        client_.SetTimeout(5);
        client_.SetUserName("user");
        client_.SetPassword("secret");
    }
    // Greeting and login, then the reply to one command and a NOOP after
    // it, which shows whether the session is still in step.
    void PlayAnswer(const std::string& reply) {
        // The four Hear steps take the two login commands, the command under test and the NOOP.
        // The NOOP's answer is sent only after the NOOP is heard, so whatever the client reads
        // before that comes from reply.
        server_.Play({Say("+OK ready\r\n"), Hear(), Say("+OK\r\n"), Hear(), Say("+OK in\r\n"),
                      Hear(), Say(reply), Hear(), Say("+OK noop\r\n")});
        ASSERT_EQ(client_.Connect(), 1) << client_.Status();
        ASSERT_EQ(client_.Login(), 1) << client_.Status();
    }
    void ExpectInStep() {
        EXPECT_EQ(client_.SendNoop(), 1) << client_.Status();
        // The exact text matters: a leftover "+OK\r\n" from the previous reply would also count as
        // success for SendNoop, and only this comparison tells the two apart.
        EXPECT_EQ(client_.LastResponse().view(), "+OK noop\r\n");
        // The base class's Disconnect is named explicitly; the script has used its last step by
        // now, so a further command would get no answer.
        client_.MailConnection::Disconnect();
        server_.Finish();
    }

    ScriptServer server_;
    Pop3Client client_;
};

TEST_F(HostilePop3Test, TheFirstEndMarkerEndsTheMessage) {
    struct Row {
        const char* name;
        std::string reply;
        const char* text;
    };
    // Surplus after the first marker is not an error: the retrieval succeeds and the rest is
    // dropped. In the last row "..a" loses one dot and gives ".a", the lone dot ends the message,
    // and "..b" never reaches the text.
    const Row rows[] = {
        {"a second message after the first",
         "+OK\r\nSubject: 1\r\n\r\none\r\n.\r\n+OK\r\nSubject: 2\r\n\r\ntwo\r\n.\r\n",
         "Subject: 1\r\n\r\none\r\n"},
        {"an empty message, then a marker", "+OK\r\n.\r\nA: b\r\n.\r\n", ""},
        {"a dot-stuffed line after the marker", "+OK\r\n..a\r\n.\r\n..b\r\n.\r\n", ".a\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PlayAnswer(row.reply);
        std::string text;
        ASSERT_EQ(client_.RetrieveText(1, false, false, text), 1) << client_.Status();
        EXPECT_EQ(text, row.text);
        ExpectInStep();
    }
}

TEST_F(HostilePop3Test, StatAndListNumbers) {
    struct Row {
        const char* name;
        // Held as std::string so that NULs inside a reply are sent too. Two literals are split
        // after \0 because a digit following it would join the octal escape: "\01200" would be a
        // line feed and "00".
        std::string reply;
        bool ok;
        std::int32_t first, second;  // STAT's count and size
    };
    // A NUL between digits separates fields as a space does, so "1", NUL, "2 300" reads as 1 and
    // 2, with 300 left as trailing text. A number past 2147483647 is refused, not wrapped, and
    // both numbers must stand on the status line.
    const Row rows[] = {
        {"plain", "+OK 3 1200\r\n", true, 3, 1200},
        {"text after the numbers", "+OK 3 1200 octets\r\n", true, 3, 1200},
        {"the 32-bit maximum", "+OK 2147483647 0\r\n", true, 2147483647, 0},
        {"negative numbers", "+OK -1 -5\r\n", false, 0, 0},
        {"words", "+OK abc def\r\n", false, 0, 0},
        {"a letter after the digits", "+OK 3 12x\r\n", false, 0, 0},
        {"a sign", "+OK +3 12\r\n", false, 0, 0},
        {"past 32 bits", "+OK 3 2147483648\r\n", false, 0, 0},
        {"far past 32 bits", "+OK 99999999999 1\r\n", false, 0, 0},
        {"a space and nothing", "+OK 3 \r\n", false, 0, 0},
        {"numbers on the next line", "+OK\r\n3 1200\r\n", false, 0, 0},
        {"the second on the next line", "+OK 3\r\n1200\r\n", false, 0, 0},
        {"a NUL between digits",
         "+OK 1\0"
         "2 300\r\n"s,
         true, 1, 2},
        {"a NUL for the space",
         "+OK 3\0"
         "1200\r\n"s,
         true, 3, 1200},
        {"a NUL inside the mark", "+O\0K 3 1200\r\n"s, true, 3, 1200},
        {"a NUL before the line end", "+OK 3 1200\r\0\n"s, true, 3, 1200},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PlayAnswer(row.reply);
        // No row contains -9, so a value that was left alone can be told from one that was
        // written, including the valid size 0.
        std::int32_t count = -9, size = -9;
        if (row.ok) {
            ASSERT_EQ(client_.Stat(&count, &size), 1) << client_.Status();
            EXPECT_EQ(count, row.first);
            EXPECT_EQ(size, row.second);
        } else {
            EXPECT_EQ(client_.Stat(&count, &size), 0);
            EXPECT_EQ(client_.Status(), status::kFailed);
            EXPECT_EQ(count, -9) << "nothing is handed out from an unreadable reply";
            EXPECT_EQ(size, -9);
        }
        // Refused replies can leave data behind too: after "+OK\r\n3 1200\r\n" the second line
        // must be gone before the NOOP's answer is read.
        ExpectInStep();
    }
    // LIST n reads the same two numbers: the message number and its size.
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("LIST ") + row.name);
        PlayAnswer(row.reply);
        std::int32_t size = -9;
        // Message 3 is asked for in each row, yet replies that start with 1 or 2147483647 succeed
        // as well, so the number in the reply is not matched against the request.
        EXPECT_EQ(client_.ListSize(3, &size), row.ok ? 1 : 0);
        EXPECT_EQ(size, row.ok ? row.second : -9);
        if (!row.ok) {
            EXPECT_EQ(client_.Status(), status::kFailed);
        }
        ExpectInStep();
    }
}

// The first number is good here and only the size is a word, whereas the table's row of words
// already fails on its first field.
TEST_F(HostilePop3Test, ListSizeThatIsNotANumber) {
    PlayAnswer("+OK 1 x\r\n");
    std::int32_t size = -9;
    EXPECT_EQ(client_.ListSize(1, &size), 0);
    EXPECT_EQ(client_.Status(), status::kFailed);
    EXPECT_EQ(size, -9);
    ExpectInStep();
}

TEST_F(HostilePop3Test, UniqueIdFromTheStatusLineOnly) {
    struct Row {
        const char* name;
        std::string reply;
        const char* uniqueId;  // nullptr: -5
    };
    // The id may hold bytes from "!" to "~"; a tab, a lone CR, 0x7f or a byte above ASCII refuses
    // the whole reply instead of shortening the id. A space or NUL ends it, so "ab", NUL, "cd"
    // gives "ab", but an id with nothing before its end is refused.
    const Row rows[] = {
        {"plain", "+OK 2 QhdPYR:00WBw1Ph7x7\r\n", "QhdPYR:00WBw1Ph7x7"},
        {"the printable ends", "+OK 2 !~\r\n", "!~"},
        {"a second field", "+OK 2 abc def\r\n", "abc"},
        {"the listing on the next line", "+OK\r\n2 abc\r\n", nullptr},
        {"the id on the next line", "+OK 2\r\nabc\r\n", nullptr},
        {"an empty id", "+OK 2 \r\n", nullptr},
        {"control bytes", "+OK 2 \x01\x02\x03\r\n", nullptr},
        {"a control byte inside",
         "+OK 2 ab\x7f"
         "cd\r\n",
         nullptr},
        {"a tab inside", "+OK 2 ab\tcd\r\n", nullptr},
        {"a byte above ASCII", "+OK 2 ab\xc3\xa9\r\n", nullptr},
        {"a lone CR inside", "+OK 2 ab\rcd\r\n", nullptr},
        {"NULs only", "+OK 2 \0\0\r\n"s, nullptr},
        {"a NUL ends the id", "+OK 2 ab\0cd\r\n"s, "ab"},
        {"a number that is not one", "+OK 2x abc\r\n", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PlayAnswer(row.reply);
        // A fresh record for each row keeps an earlier id from passing as this row's; the refused
        // rows expect uniqueId to be still empty.
        UniqueIdRecord record;
        record.number = -9;
        if (row.uniqueId != nullptr) {
            ASSERT_EQ(client_.UniqueId(2, record), 1) << client_.Status();
            EXPECT_EQ(record.number, 2);
            EXPECT_STREQ(record.uniqueId, row.uniqueId);
        } else {
            EXPECT_EQ(client_.UniqueId(2, record), 0);
            EXPECT_EQ(client_.Status(), status::kFailed);
            EXPECT_EQ(record.number, -9);
            EXPECT_STREQ(record.uniqueId, "");
        }
        ExpectInStep();
    }
}

}  // namespace
}  // namespace eml
