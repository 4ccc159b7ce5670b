// Hostile servers: scripts that drip replies, flood them, shape them wrong or
// stop reading, played against the clients, which must end each call with
// the right status within their time limit.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "transport/pop3_client.h"
#include "transport/script_server.h"
#include "transport/smtp_client.h"

namespace eml {
namespace {

using namespace eml::testing;

// Each row's client gets this limit. The drip scripts last several times as long, so a client that
// restarted its clock at each piece would overrun the row's maxSeconds.
constexpr std::int32_t kLimitSeconds = 1;

std::string Repeat(std::string_view piece, std::size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) text.append(piece);
    return text;
}

// The POP3 conversation of a login, up to the command after it.
std::vector<ScriptStep> Pop3LoggedIn(std::vector<ScriptStep> then) {
    // The last Hear takes the first command after the login, so the steps passed in must begin
    // with the reply to that command.
    std::vector<ScriptStep> script = {Say("+OK ready\r\n"), Hear(), Say("+OK\r\n"), Hear(),
                                      Say("+OK\r\n"),       Hear()};
    script.insert(script.end(), then.begin(), then.end());
    return script;
}

// Both clients are built for every row, though a row uses only one. The other never connects.
struct Clients {
    SmtpClient smtp;
    Pop3Client pop3;
};

// Folds the outcome into one number: 1 for success, otherwise the client's status. The rows expect
// -4 when the limit runs out and -7 for a reply that is too long or out of shape.
int SmtpGreeting(Clients& clients) {
    return clients.smtp.Connect() ? 1 : clients.smtp.Status();
}

int SmtpHello(Clients& clients) {
    if (!clients.smtp.Connect()) return clients.smtp.Status();
    return clients.smtp.Hello() ? 1 : clients.smtp.Status();
}

// Connects, then sends far more than the socket buffers hold.
int SmtpFlood(Clients& clients) {
    if (!clients.smtp.Connect()) return clients.smtp.Status();
    // 64 MiB. A server that never reads lets the buffers fill, after which the send can make no
    // more progress and must give up by itself.
    const std::string flood(64 * 1024 * 1024, 'x');
    if (!clients.smtp.SendText(flood, false)) return clients.smtp.Status();
    return 1;
}

int Pop3Greeting(Clients& clients) {
    return clients.pop3.Connect() ? 1 : clients.pop3.Status();
}

int Pop3Retrieve(Clients& clients) {
    Pop3Client& pop3 = clients.pop3;
    // Login runs only after a successful Connect, and whichever fails first supplies the status.
    if (!pop3.Connect() || !pop3.Login()) return pop3.Status();
    std::string text;
    if (!pop3.RetrieveText(1, false, false, text)) return pop3.Status();
    // A 0 marks a retrieval that succeeded with the wrong text, distinct from 1 and from the
    // failure statuses. The expected text ends before the line with the single dot.
    return text == "Subject: a\r\n\r\nbody\r\n" ? 1 : 0;
}

int Pop3Noop(Clients& clients) {
    Pop3Client& pop3 = clients.pop3;
    if (!pop3.Connect() || !pop3.Login()) return pop3.Status();
    return pop3.SendNoop() ? 1 : pop3.Status();
}

// The script is a function rather than a list of steps, so the large replies are built only when
// their row is played. Lambdas without captures convert to these pointers.
struct Row {
    const char* name;
    std::vector<ScriptStep> (*script)();
    int (*call)(Clients&);
    int expected;                                        // 1 or the failure status
    double maxSeconds;                                   // how long the call may take
    enum class After { kOpen, kClosed, kEither } after;  // the connection after the call
};

// A reply is due whole within the limit; message data only has to keep
// moving, and a send has to make progress.
const Row kTimeRows[] = {
    {"greeting dripped line by line",
     [] { return std::vector{SayInPieces(Repeat("220-x\r\n", 16), 7, 250)}; }, SmtpGreeting, -4,
     2.5, Row::After::kEither},
    {"EHLO reply dripped line by line",
     [] {
         // Each "250-x\r\n" is 7 bytes, so a piece is one whole line. Sixteen pieces 250 ms apart
         // take about 4 s: no single gap reaches the 1 s limit, but the reply as a whole does.
         return std::vector{Say("220 hi\r\n"), Hear(),
                            SayInPieces(Repeat("250-x\r\n", 16), 7, 250)};
     },
     SmtpHello, -4, 2.5, Row::After::kEither},
    {"POP3 greeting dripped byte by byte",
     [] { return std::vector{SayInPieces("+OK " + std::string(40, 'x') + "\r\n", 1, 100)}; },
     Pop3Greeting, -4, 2.5, Row::After::kEither},
    {"POP3 status line dripped byte by byte",
     [] { return Pop3LoggedIn({SayInPieces("+OK " + std::string(40, 'x') + "\r\n", 1, 100)}); },
     Pop3Noop, -4, 2.5, Row::After::kEither},
    {"RETR status line dripped byte by byte",
     [] {
         // The status line is 4 + 40 + 2 = 46 bytes, about 4.6 s at 100 ms a byte. The call must
         // fail on that line, before the message that follows it is sent.
         return Pop3LoggedIn({SayInPieces("+OK " + std::string(40, 'x') + "\r\n", 1, 100),
                              Say("Subject: a\r\n\r\nbody\r\n.\r\n")});
     },
     Pop3Retrieve, -4, 2.5, Row::After::kEither},
    {"RETR body dripped byte by byte within the limit of each wait",
     [] {
         // The status line comes whole, then 23 bytes of message at 100 ms each, about 2.3 s. That
         // is over the limit in total, yet the row expects success, because each wait for data
         // stays far below one second.
         return Pop3LoggedIn(
             {Say("+OK\r\n"), SayInPieces("Subject: a\r\n\r\nbody\r\n.\r\n", 1, 100)});
     },
     Pop3Retrieve, 1, 6.0, Row::After::kOpen},
    {"server that stops reading",
     [] {
         // The pause outlasts the 2.5 s allowed, so the client must stop before the server does
         // anything more. The connection has to be closed, since a later command would land in the
         // middle of the unfinished text.
         return std::vector{Say("220 hi\r\n"), Pause(3000)};
     },
     SmtpFlood, -4, 2.5, Row::After::kClosed},
};

// Times stay under 0.9 s, below the 1 s limit, so a time-out cannot pass for a cap. The line cap
// leaves out the line end: 4 + 65532 = 65536 bytes pass and 65537 fail. The cap on a whole reply
// is tested from both sides with 7-byte lines: 160 * 1024 of them make 1,146,880 bytes, over
// 1,048,576, and 140 * 1024 make 1,003,520, under it.
const Row kCapRows[] = {
    {"greeting line over 64 KB without a line end",
     [] { return std::vector{Say("220 " + std::string(200 * 1024, 'x'))}; }, SmtpGreeting, -7, 0.9,
     Row::After::kClosed},
    {"greeting line of 64 KB and one byte",
     [] { return std::vector{Say("220 " + std::string(64 * 1024 - 3, 'x') + "\r\n")}; },
     SmtpGreeting, -7, 0.9, Row::After::kClosed},
    {"greeting line of exactly 64 KB",
     [] { return std::vector{Say("220 " + std::string(64 * 1024 - 4, 'x') + "\r\n")}; },
     SmtpGreeting, 1, 0.9, Row::After::kOpen},
    {"continuation line over 64 KB",
     [] {
         // The long line stands in the middle and the whole reply is far below 1 MB, so only the
         // cap on a single line can refuse it.
         return std::vector{Say("220-a\r\n220-" + std::string(70 * 1024, 'x') + "\r\n220 b\r\n")};
     },
     SmtpGreeting, -7, 0.9, Row::After::kClosed},
    {"greeting of more than 1 MB in short lines",
     [] { return std::vector{Say(Repeat("220-x\r\n", 160 * 1024) + "220 ok\r\n")}; }, SmtpGreeting,
     -7, 0.9, Row::After::kClosed},
    {"greeting of just under 1 MB in short lines",
     [] { return std::vector{Say(Repeat("220-x\r\n", 140 * 1024) + "220 ok\r\n")}; }, SmtpGreeting,
     1, 0.9, Row::After::kOpen},
    {"POP3 greeting over 64 KB",
     [] { return std::vector{Say("+OK " + std::string(70 * 1024, 'x') + "\r\n")}; }, Pop3Greeting,
     -7, 0.9, Row::After::kClosed},
    {"RETR status line over 64 KB",
     [] {
         // The login replies are short, so the failure has to come from the RETR status line. The
         // valid message after it must not rescue the call.
         return Pop3LoggedIn({Say("+OK " + std::string(70 * 1024, 'x') + "\r\n"),
                              Say("Subject: a\r\n\r\nbody\r\n.\r\n")});
     },
     Pop3Retrieve, -7, 0.9, Row::After::kClosed},
};

// Reply lines out of shape end the call at once.
const Row kShapeRows[] = {
    {"four digits", [] { return std::vector{Say("2200 hi\r\n")}; }, SmtpGreeting, -7, 0.9,
     Row::After::kEither},
    {"a sign before the code", [] { return std::vector{Say("-220 hi\r\n")}; }, SmtpGreeting, -7,
     0.9, Row::After::kEither},
    {"continuation that loses its code", [] { return std::vector{Say("220-a\r\nb\r\n")}; },
     SmtpGreeting, -7, 0.9, Row::After::kEither},
    {"continuation with a letter after the code",
     [] { return std::vector{Say("220-a\r\n220x b\r\n")}; }, SmtpGreeting, -7, 0.9,
     Row::After::kEither},
    {"code alone", [] { return std::vector{Say("220\r\n")}; }, SmtpGreeting, 1, 0.9,
     Row::After::kOpen},
    {"code and continuation", [] { return std::vector{Say("220-a\r\n220 b\r\n")}; }, SmtpGreeting,
     1, 0.9, Row::After::kOpen},
};

// Plays each row with a server and clients of its own, so a connection broken by one row cannot
// affect the next. N is deduced, which lets tables of different lengths share this code.
template <std::size_t N>
void PlayRows(const Row (&rows)[N]) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptServer server;
        // A failed ASSERT returns from this function, so the remaining rows of the table are
        // skipped as well.
        ASSERT_TRUE(server.Listening());
        Clients clients;
        for (MailConnection* connection :
             std::vector<MailConnection*>{&clients.smtp, &clients.pop3}) {
            connection->SetServerAddress("127.0.0.1");
            connection->SetServerPort(server.Port());
            connection->SetTimeout(kLimitSeconds);
        }
        clients.pop3.SetUserName("u");
        clients.pop3.SetPassword("p");
        server.Play(row.script());
        // The steady clock is not moved by changes to the system time. Only the call itself is
        // measured, not the setup or the closing.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(row.call(clients), row.expected);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took.count(), row.maxSeconds);
        // At most one client has connected, so this gives the state of the one the row used.
        const bool connected = clients.smtp.IsConnected() || clients.pop3.IsConnected();
        if (row.after != Row::After::kEither) {
            EXPECT_EQ(connected, row.after == Row::After::kOpen);
        }
        // Closing the client ends the script: a dripping server's next
        // piece then meets a closed connection.
        clients.smtp.MailConnection::Disconnect();
        // The qualified call runs the base class version, which closes the socket without a
        // protocol command. For the client that never connected there is nothing to close.
        clients.pop3.MailConnection::Disconnect();
        // Comes after both clients are closed, since a script still waiting for input ends only
        // then.
        server.Finish();
    }
}

TEST(HostileServerTest, RepliesAreDueWholeWithinTheTimeLimit) {
    PlayRows(kTimeRows);
}

TEST(HostileServerTest, RepliesBeyondTheirCapsEndTheCall) {
    PlayRows(kCapRows);
}

TEST(HostileServerTest, ReplyLinesOutOfShapeEndTheCallAtOnce) {
    // The table also holds two valid edge cases, a bare "220" and a continuation ended by "220 b",
    // so that a stricter check cannot pass by refusing everything unusual.
    PlayRows(kShapeRows);
}

}  // namespace
}  // namespace eml
