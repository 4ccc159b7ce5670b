// zepo-mail as its users run it: each command against real servers on
// loopback (aiosmtpd, Dovecot) or a scripted one, --help of every command,
// a send cancelled by SIGINT, the session printed by --verbose without a
// secret, and a table of bad input with its one error
// line and exit status.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/base64.h"
#include "stalling_server.h"
#include "tool_runner.h"
#include "transport/real_servers.h"

namespace eml::testing {
namespace {

namespace fs = std::filesystem;

// Binary mode writes LF and CRLF exactly as given, and an existing file is replaced. The temporary
// stream closes at the end of the statement, so a child started afterwards reads the whole text.
void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Each test has a folder of its own for the child's working directory, its registry file and the
// files it reads and writes, so the tests do not depend on their order.
class ZepoMailTest : public ::testing::Test {
  protected:
    // Names in args are relative to the test's folder. With the default input nothing is written
    // to the child's standard input, which is at end of file at once.
    ToolResult Zepo(std::vector<std::string> args, std::string input = {}) {
        ToolRun run;
        run.args = std::move(args);
        run.folder = dir_.path();
        run.env = {{"ZEPO_REGISTRY_FILE", Registry()}, {"MAIL_PASSWORD", "s3cret pass"}};
        run.input = std::move(input);
        return RunTool(run);
    }
    // The test process runs in another directory than the child: what the child calls "draft.eml"
    // is Path("draft.eml") here.
    std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
    std::string Registry() const { return dir_.path() + "/registry.txt"; }
    // Files of the folder whose name starts with prefix.
    int CountFiles(const std::string& prefix) const {
        int n = 0;
        // Looks at the folder itself only, not at the folders inside it.
        for (const auto& entry : fs::directory_iterator(dir_.path())) {
            if (entry.path().filename().string().starts_with(prefix)) ++n;
        }
        return n;
    }

    TempDir dir_;
};

// --- help and version ---

TEST_F(ZepoMailTest, EveryCommandHasHelpWithItsUsageAndTheExitStatuses) {
    // The list serves twice: for the help of each command, and for the check that the general help
    // names them all. A new command belongs here.
    const char* commands[] = {"send", "save",          "fetch",    "show",
                              "dump", "encode-header", "register", "unregister"};
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        ToolResult r = Zepo({command, "--help"});
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.out.starts_with(std::string("Usage: zepo-mail ") + command)) << r.out;
        EXPECT_TRUE(Contains(r.out, "130 cancelled by Ctrl-C")) << r.out;
        EXPECT_EQ(r.err, "");
    }
    ToolResult r = Zepo({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* command : commands) EXPECT_TRUE(Contains(r.out, command)) << command;
    r = Zepo({"--version"});
    EXPECT_EQ(r.status, 0);
    // Only the major version is fixed, so a new minor version does not break the test.
    EXPECT_TRUE(r.out.starts_with("zepo-mail 2.")) << r.out;
    // No command at all: the overview, as a usage error.
    r = Zepo({});
    // Help that was asked for goes to standard output with status 0; the same overview for a
    // missing command goes to standard error with status 2.
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Contains(r.err, "Usage: zepo-mail COMMAND"));
}

// --- send ---

class ZepoMailSmtpTest : public ZepoMailTest {
  protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the tests can use port_
        // without checking the server again.
        if (!smtp_.Start()) GTEST_SKIP() << smtp_.Why();
        port_ = std::to_string(smtp_.Port());
    }
    SmtpTestServer smtp_;
    std::string port_;
};

// Built on ZepoMailTest and not on the SMTP fixture, because it needs a server started in another
// mode and with a certificate made for this run.
TEST_F(ZepoMailTest, SendsOverStartTlsWithAuthPlain) {
    eml::testing::TestCertificates certificates;
    if (!certificates.Make()) GTEST_SKIP() << certificates.Why();
    SmtpTestServer server;
    if (!server.Start("starttls-required", certificates.Certificate("good"),
                      certificates.Key("good"))) {
        GTEST_SKIP() << server.Why();
    }
    const std::string port = std::to_string(server.Port());
    // Kept in a variable because the same command line runs twice and differs only in --ca-file,
    // so the change from refusal to success can only come from that option.
    std::vector<std::string> args = {"send",
                                     "--server",
                                     "localhost",
                                     "--port",
                                     port,
                                     "--user",
                                     SmtpTestServer::kUser,
                                     "--password-env",
                                     "MAIL_PASSWORD",
                                     "--auth",
                                     "plain",
                                     "--from",
                                     "ann@a.example",
                                     "--to",
                                     "bob@b.example",
                                     "--body",
                                     "secure words",
                                     "--security",
                                     "starttls"};
    // The private authority is no system one: refused until it is given.
    ToolResult refused = Zepo(args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(Contains(refused.err, "certificate could not be verified")) << refused.err;
    args.insert(args.end(), {"--ca-file", certificates.CaFile()});
    ToolResult sent = Zepo(args);
    ASSERT_EQ(sent.status, 0) << sent.err;
    std::string data;
    std::vector<std::string> envelope;
    ASSERT_TRUE(server.Message(1, data, envelope));
    EXPECT_TRUE(Contains(data, "secure words")) << data;

    // "ssl" is no accepted value, which counts as a wrong command line: status 2 and not the 1 of
    // a failed connection, with the option named in the message.
    ToolResult wrong = Zepo({"send", "--server", "localhost", "--from", "ann@a.example", "--to",
                             "bob@b.example", "--security", "ssl"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_TRUE(Contains(wrong.err, "--security")) << wrong.err;
}

TEST_F(ZepoMailSmtpTest, SendsAComposedMessageAfterLoginWithProgress) {
    Write(Path("report.txt"), "Quarter figures\r\n");
    // The file ends with LF as an editor would leave it. The login only succeeds if the tool
    // leaves that LF out of the password.
    Write(Path("pw"), std::string(SmtpTestServer::kPassword) + "\n");
    // Written with bare LF on purpose; the check of the received text further down expects CRLF.
    Write(Path("body.txt"), "Hello Bob,\nthe report is attached.\n");
    ToolResult r = Zepo({"send",
                         "--server",
                         "127.0.0.1",
                         "--port",
                         port_,
                         "--timeout",
                         "20",
                         "--user",
                         SmtpTestServer::kUser,
                         "--password-file",
                         "pw",
                         "--from",
                         "Ann Author <ann@a.example>",
                         "--reply-to",
                         "desk@a.example",
                         "--to",
                         "Bob <bob@b.example>",
                         "--cc",
                         "carol@c.example",
                         "--bcc",
                         "dave@d.example",
                         "--group",
                         "Team: eve@e.example, Fay <fay@f.example>",
                         "--subject",
                         "Grüße aus Köln",
                         "--body-file",
                         "body.txt",
                         "--attach",
                         "report.txt",
                         "--header",
                         "X-Mailer-Test: yes",
                         "--progress",
                         "always"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // The progress line ends at 100 % and its line is closed.
    EXPECT_TRUE(Contains(r.err, "Sending ")) << r.err;
    EXPECT_TRUE(Contains(r.err, "(100%)")) << r.err;
    EXPECT_TRUE(r.err.ends_with("\n"));

    std::string data;
    std::vector<std::string> envelope;
    ASSERT_TRUE(smtp_.Message(1, data, envelope));
    // The sender comes first, then the recipients in the order To, Cc, Bcc and group members.
    // Display names are gone, and the group counts through its members, not its name.
    EXPECT_EQ(envelope,
              (std::vector<std::string>{"ann@a.example", "bob@b.example", "carol@c.example",
                                        "dave@d.example", "eve@e.example", "fay@f.example"}));
    // Stops in the middle of the subject, so the check does not depend on where the rest of it is
    // folded. In UTF-8 ü is C3 BC and ß is C3 9F, which gives Gr=C3=BC=C3=9Fe.
    EXPECT_TRUE(Contains(data, "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe")) << data;
    // The group keeps its name in the header, and a member without a display name appears as a
    // bare address in angle brackets.
    EXPECT_TRUE(Contains(data, "\"Team\": <eve@e.example>, \"Fay\" <fay@f.example>;")) << data;
    EXPECT_TRUE(Contains(data, "X-Mailer-Test: yes\r\n")) << data;
    EXPECT_TRUE(Contains(data, "Hello Bob,\r\nthe report is attached.\r\n")) << data;
    EXPECT_TRUE(Contains(data, "filename=report.txt")) << data;
    // Dave is in the envelope checked above, so he gets the message, but the text that every
    // recipient sees must not name him.
    EXPECT_FALSE(Contains(data, "dave@d.example")) << "Bcc stays out of the text";
}

TEST_F(ZepoMailSmtpTest, PasswordComesFromTheEnvironmentAndHtmlGoesWithTheText) {
    ToolResult r =
        Zepo({"send", "--server", "127.0.0.1", "--port", port_, "--user", SmtpTestServer::kUser,
              "--password-env", "MAIL_PASSWORD", "--from", "ann@a.example", "--to", "bob@b.example",
              "--body", "plain words", "--html", "<p>rich words</p>"});
    ASSERT_EQ(r.status, 0) << r.err;
    // RunTool reads standard error through a pipe, so without --progress the line has to stay
    // away.
    EXPECT_EQ(r.err, "") << "no progress line when standard error is no terminal";
    std::string data;
    std::vector<std::string> envelope;
    ASSERT_TRUE(smtp_.Message(1, data, envelope));
    EXPECT_TRUE(Contains(data, "multipart/alternative")) << data;
    EXPECT_TRUE(Contains(data, "text/html")) << data;
    // In multipart/alternative the parts go from the plainest to the richest, and readers pick the
    // last one they can show, so the plain text has to come first.
    EXPECT_LT(data.find("plain words"), data.find("<p>rich words</p>"));
}

std::string Base64(std::string_view text) {
    EncodedText encoded;
    EXPECT_TRUE(Base64Encode(encoded, text, true));
    // Copied into a string, because the view refers to encoded, which ends with this function.
    return std::string(encoded.view());
}

// Every line --verbose printed is a sent or a received one; none holds a
// secret as given or in base64.
void ExpectTraceWithoutSecrets(const ToolResult& r, const std::vector<std::string>& secrets) {
    for (const std::string& line : r.ErrLines()) {
        EXPECT_TRUE(line.starts_with("> ") || line.starts_with("< ")) << line;
    }
    for (const std::string& secret : secrets) {
        // The login mechanisms send their secrets in base64, so a search for the plain form alone
        // would miss a leak of the encoded one.
        for (const std::string& form : {secret, Base64(secret)}) {
            EXPECT_FALSE(Contains(r.err, form)) << form << " in\n" << r.err;
        }
    }
}

TEST_F(ZepoMailSmtpTest, VerbosePrintsTheSessionWithoutASecretForEachMechanism) {
    const std::string user = SmtpTestServer::kUser;
    const std::string password = SmtpTestServer::kPassword;
    const std::string token = SmtpTestServer::kToken;
    // Besides the password and the token, the list holds the complete PLAIN and XOAUTH2 responses,
    // since encoding a whole response gives other base64 than encoding the password alone. The NUL
    // is added as a character because the literal "\0" would count as an empty string. "\x01"
    // stands apart from "auth" because the escape would otherwise take the a as a further hex
    // digit.
    const std::vector<std::string> secrets = {
        password, token, std::string(1, '\0') + user + '\0' + password,
        "user=" + user + "\x01" + "auth=Bearer " + token + "\x01\x01"};
    struct Row {
        const char* auth;
        const char* command;  // the AUTH line as printed
    };
    // AUTH LOGIN carries nothing secret on the command line itself, so that line is printed in
    // full. The other two send their response along with the command, and there it is replaced.
    const Row rows[] = {{"login", "> AUTH LOGIN"},
                        {"plain", "> AUTH PLAIN <redacted>"},
                        {"xoauth2", "> AUTH XOAUTH2 <redacted>"}};
    int sent = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.auth);
        // Builds its own run instead of calling Zepo, because the child needs MAIL_TOKEN in its
        // environment as well.
        ToolRun run;
        run.args = {"send",
                    "--server",
                    "127.0.0.1",
                    "--port",
                    port_,
                    "--user",
                    user,
                    "--password-env",
                    "MAIL_PASSWORD",
                    "--auth",
                    row.auth,
                    "--token-env",
                    "MAIL_TOKEN",
                    "--from",
                    "ann@a.example",
                    "--to",
                    "bob@b.example",
                    "--body",
                    "Traced.",
                    "--verbose"};
        run.folder = dir_.path();
        run.env = {
            {"ZEPO_REGISTRY_FILE", Registry()}, {"MAIL_PASSWORD", password}, {"MAIL_TOKEN", token}};
        const ToolResult r = RunTool(run);
        ASSERT_EQ(r.status, 0) << r.err;
        ++sent;
        const std::vector<std::string> lines = r.ErrLines();
        // Guards the accesses to the first, second and last line that follow.
        ASSERT_GE(lines.size(), 4u) << r.err;
        EXPECT_TRUE(lines.front().starts_with("< 220 ")) << r.err;
        EXPECT_TRUE(lines[1].starts_with("> EHLO ")) << r.err;
        EXPECT_EQ(lines.back(), "< 221 Bye");
        // Looks for whole lines anywhere in the trace, so this checks what was sent but not in
        // which order.
        for (const char* line : {row.command, "> MAIL FROM:<ann@a.example>",
                                 "> RCPT TO:<bob@b.example>", "> DATA", "> QUIT"}) {
            EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << " in\n"
                                                                                << r.err;
        }
        ExpectTraceWithoutSecrets(r, secrets);
    }
    std::string data;
    std::vector<std::string> envelope;
    // sent is 3 after the loop, so the server must hold a third message: each of the three logins
    // led to a delivery.
    EXPECT_TRUE(smtp_.Message(sent, data, envelope));
}

TEST_F(ZepoMailTest, VerboseShowsControlCharactersOfTheServerEscaped) {
    // The replies contain terminal control sequences, one that clears the screen and one that sets
    // the window title. Printed raw, they would let a server act on the user's terminal.
    StallingServer server("220 x\x1b[2J ready\r\n",
                          {"554 5.0.0 \x1b]0;title\x07 no\r\n", "554 no\r\n", "221 bye\r\n"},
                          StallingServer::Then::kStopReading);
    ASSERT_NE(server.Port(), 0);
    ToolRun run;
    run.args = {
        "send",   "--server",      "127.0.0.1", "--port",        std::to_string(server.Port()),
        "--from", "ann@a.example", "--to",      "bob@b.example", "--timeout",
        "5",      "--verbose"};
    run.folder = dir_.path();
    run.env = {{"ZEPO_REGISTRY_FILE", Registry()}};
    const ToolResult r = RunTool(run);
    server.Finish();
    // The server answers the first command with 554, so the run has to fail; the trace is checked
    // all the same.
    EXPECT_EQ(r.status, 1) << r.err;
    // The doubled backslash makes the test look for the four printed characters \x1B, with
    // upper-case hex digits, in place of the ESC byte. The rest of the line stays readable.
    EXPECT_TRUE(Contains(r.err, "< 220 x\\x1B[2J ready\n")) << r.err;
    EXPECT_TRUE(Contains(r.err, "< 554 5.0.0 \\x1B]0;title\\x07 no\n")) << r.err;
    EXPECT_FALSE(Contains(r.err, "\x1b")) << "no raw escape reaches the terminal";
}

// --- save and encode-header ---

TEST_F(ZepoMailTest, SavesAnUnsentMessageAndKeepsAnExistingFile) {
    ToolResult r = Zepo({"save", "--from", "ann@a.example", "--to", "bob@b.example", "--subject",
                         "Draft", "--body", "first", "draft.eml"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Kept to show later that the refused second save left the file unchanged byte for byte.
    const std::string first = Read(Path("draft.eml"));
    EXPECT_TRUE(Contains(first, "Subject: Draft\r\n")) << first;
    EXPECT_TRUE(Contains(first, "X-Unsent: 1\r\n")) << first;
    EXPECT_TRUE(Contains(first, "\r\n\r\nfirst")) << first;
    // The mode of any new file, not that of a private temporary one.
    Write(Path("plain.txt"), "");
    // Compared with a file this process has just made, not with a fixed mode: the child inherits
    // the same umask, so the two agree whatever it is.
    EXPECT_EQ(fs::status(Path("draft.eml")).permissions(),
              fs::status(Path("plain.txt")).permissions());

    // Without --force an existing file has to stay. The exact comparison of the error lines also
    // rules out any further output on standard error.
    r = Zepo({"save", "--from", "ann@a.example", "--to", "bob@b.example", "--body", "second",
              "draft.eml"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.ErrLines(),
              (std::vector<std::string>{"zepo-mail save: draft.eml exists (--force replaces it)"}));
    EXPECT_EQ(Read(Path("draft.eml")), first);

    r = Zepo({"save", "--force", "--from", "ann@a.example", "--to", "bob@b.example", "--body",
              "second", "draft.eml"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(Read(Path("draft.eml")), "\r\n\r\nsecond"));
    // Covers all three saves, the refused one included.
    EXPECT_EQ(CountFiles(".zepo-mail-"), 0) << "no temporary file is left";
}

TEST_F(ZepoMailTest, EncodesHeaderTextInTheLocalesCharset) {
    // The first two rows name no charset, so it comes from the C.UTF-8 locale that RunTool sets.
    // The third shows that a given name is printed as typed, in lower case, and that a space
    // becomes =20. Grüße has 7 bytes in UTF-8 and so gives 12 base64 characters, the last two of
    // them padding.
    struct Row {
        std::vector<std::string> args;
        std::string out;
    } rows[] = {
        {{"encode-header", "Grüße"}, "=?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\n"},
        {{"encode-header", "--encoding", "b", "Grüße"}, "=?UTF-8?B?R3LDvMOfZQ==?=\n"},
        {{"encode-header", "--charset", "utf-8", "a b"}, "=?utf-8?Q?a=20b?=\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.back());
        ToolResult r = Zepo(row.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, row.out);
    }
}

// --- register and unregister ---

TEST_F(ZepoMailTest, RegistersTheModuleBesideItAndRemovesItAgain) {
    ToolResult r = Zepo({"register"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The slash shows that the module is reported with an absolute path.
    EXPECT_TRUE(r.out.starts_with("Registered /")) << r.out;
    const std::string registry = Read(Registry());
    EXPECT_TRUE(Contains(registry, "ZEPOeMail.ZEPOSmtp.20")) << registry;
    // The registry has to hold the resolved path, so the build's path is made canonical, without
    // links or "..", before the comparison.
    EXPECT_TRUE(Contains(registry, fs::canonical(EML_MODULE_PATH).string())) << registry;
    // Registered, the objects come through the registry.
    r = Zepo({"encode-header", "x"});
    EXPECT_EQ(r.status, 0) << r.err;

    r = Zepo({"unregister"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("Unregistered /")) << r.out;
    // Looks for the entry and not for an empty or missing file, since the registry file itself may
    // remain.
    EXPECT_FALSE(Contains(Read(Registry()), "ZEPOeMail.ZEPOSmtp.20"));
}

// --- cancel ---

TEST_F(ZepoMailTest, CtrlCCancelsASendAndClosesTheSession) {
    // The server stops reading once the message text begins.
    StallingServer server("220 slow.test\r\n",
                          {"250 slow.test\r\n", "250 OK\r\n", "250 OK\r\n", "354 go on\r\n"},
                          StallingServer::Then::kStopReading);
    ASSERT_NE(server.Port(), 0);
    // 12 MiB is far more than the socket buffers usually take, so with a server that reads nothing
    // the client is still in the middle of sending when the signal comes.
    std::string big(12 * 1024 * 1024, 'x');
    // Breaks the text into lines: the first LF is at index 76 and the next at 154, so the first
    // line has 76 characters and the full lines after it 77.
    for (std::size_t i = 76; i < big.size(); i += 78) big[i] = '\n';
    Write(Path("big.txt"), big);
    ToolRun run;
    run.args = {
        "send",   "--server",      "127.0.0.1", "--port",        std::to_string(server.Port()),
        "--from", "ann@a.example", "--to",      "bob@b.example", "--attach",
        "big.txt"};
    run.folder = dir_.path();
    run.env = {{"ZEPO_REGISTRY_FILE", Registry()}};
    bool sawData = false;
    run.whileRunning = [&](pid_t pid) {
        // Waits for the last scripted reply, the 354 after which the message text begins, and then
        // a little longer so that the client is busy sending. The signal goes out even if the wait
        // failed; the child has not been waited for yet, so pid is still its own.
        sawData = server.WaitForTransfer(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::kill(pid, SIGINT);
    };
    ToolResult r = RunTool(run);
    ASSERT_TRUE(sawData) << r.err;
    EXPECT_EQ(r.status, 130) << r.err;
    // A child killed by SIGINT would give 130 as well, through RunTool's 128 + signal rule; this
    // line shows that the tool handled the signal itself.
    EXPECT_EQ(r.ErrLines(), (std::vector<std::string>{"zepo-mail: cancelled"}));
    // Has to come before ClientClosed(), whose plain bool has its final value only once the server
    // is done.
    const std::string received = server.Finish();
    EXPECT_TRUE(server.ClientClosed()) << "the client closed the connection";
    // A line with a single dot ends the message in SMTP. Had the client sent it, the server could
    // have taken the cut-off text as a complete message.
    EXPECT_FALSE(received.ends_with("\r\n.\r\n")) << "the message was not completed";
    // While message text is being sent, the word would count as part of that text and not as a
    // command, so the client has to close without it.
    EXPECT_FALSE(Contains(received, "QUIT"));
}

// --- bad input ---

TEST_F(ZepoMailSmtpTest, BadInputGivesOneErrorLineAndItsExitStatus) {
    Write(Path("wrong-pw"), "not the password\n");
    // The options a send needs besides its server. Rows that use them contain only the one mistake
    // they are named after.
    const std::vector<std::string> message = {"--from", "ann@a.example", "--to", "bob@b.example"};
    // Takes args by value and returns the extended copy, so the shared message list stays the same
    // for each row.
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.end(), message.begin(), message.end());
        return args;
    };
    const std::string server = "127.0.0.1";
    // Status 2 stands for a command line that is wrong in itself, 1 for a command that was
    // understood but failed. Lines that begin with "ZEPO Error:" carry the component's message,
    // the others the tool's own. Only rows that may get as far as the test server pass port_.
    struct Row {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string line;
    } rows[] = {
        {"unknown option", with({"send", "--server", server, "--colour"}), 2,
         "zepo-mail send: unknown option --colour (see 'zepo-mail send --help')"},
        {"unknown command",
         {"post"},
         2,
         "zepo-mail: unknown command 'post' (see 'zepo-mail --help')"},
        {"option without its value",
         {"send", "--server"},
         2,
         "zepo-mail send: --server needs a value (see 'zepo-mail send --help')"},
        {"no server", with({"send"}), 2,
         "zepo-mail send: --server is required (see 'zepo-mail send --help')"},
        {"bad port", with({"send", "--server", server, "--port", "99999"}), 2,
         "zepo-mail send: --port wants a whole number from 1 to 65535, not '99999' (see "
         "'zepo-mail send --help')"},
        {"password on the command line", with({"send", "--server", server, "--password=hunter2"}),
         2,
         "zepo-mail send: passwords are not taken on the command line, where other users can read "
         "them; use --password-file, --password-env or the prompt (see 'zepo-mail send --help')"},
        {"no terminal for the prompt", with({"send", "--server", server, "--user", "u"}), 2,
         "zepo-mail send: no terminal to ask for the password; use --password-file or "
         "--password-env (see 'zepo-mail send --help')"},
        {"missing attachment",
         with({"send", "--server", server, "--port", port_, "--attach", "nowhere.pdf"}), 1,
         "zepo-mail send: cannot read nowhere.pdf: No such file or directory"},
        {"missing password file",
         with({"send", "--server", server, "--user", "u", "--password-file", "none"}), 1,
         "zepo-mail send: cannot read none: No such file or directory"},
        {"unreachable server", with({"send", "--server", server, "--port", "1"}), 1,
         "ZEPO Error: A socket error has occurred."},
        {"refused login",
         with({"send", "--server", server, "--port", port_, "--user", SmtpTestServer::kUser,
               "--password-file", "wrong-pw"}),
         1, "ZEPO Error: The server refused the authentication information."},
        {"malformed address",
         {"send", "--server", server, "--port", port_, "--from", "ann@@a.example", "--to", "b@b"},
         1,
         "ZEPO Error: Invalid email address."},
        {"malformed address in a saved message",
         {"save", "--from", "ann", "--to", "bob@b.example", "out.eml"},
         1,
         "ZEPO Error: Invalid email address."},
        {"missing encapsulated message",
         {"save", "--from", "a@a", "--message", "no.eml", "out.eml"},
         1,
         "zepo-mail save: cannot read no.eml: No such file or directory"},
        {"missing message file",
         {"dump", "none.eml"},
         1,
         "zepo-mail dump: cannot read none.eml: No such file or directory"},
        {"fetch without a user",
         {"fetch", "--server", server},
         2,
         "zepo-mail fetch: --user is required (see 'zepo-mail fetch --help')"},
        {"show without a file",
         {"show"},
         2,
         "zepo-mail show: give one message file (see 'zepo-mail show --help')"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ToolResult r = Zepo(row.args);
        EXPECT_EQ(r.status, row.status) << r.err;
        // Compares the whole list, so a second line, a warning for example, fails the row as much
        // as a wrong text does.
        EXPECT_EQ(r.ErrLines(), std::vector<std::string>{row.line});
        EXPECT_EQ(r.out, "");
        // out.eml is the target of the save rows, and the count below covers the temporary file a
        // failed save might leave behind.
        EXPECT_FALSE(fs::exists(Path("out.eml"))) << "no partial output file";
        EXPECT_EQ(CountFiles(".zepo-mail-"), 0);
    }
    std::string data;
    std::vector<std::string> envelope;
    // Asked once after the whole table: some rows reach the real server, and none of them may have
    // delivered a message.
    EXPECT_FALSE(smtp_.Message(1, data, envelope)) << "nothing was sent";
}

}  // namespace
}  // namespace eml::testing
