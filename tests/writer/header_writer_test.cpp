/*
 * Pins the exact text of written header fields, from single names, mailboxes and groups up to
 * whole rendered header sections. The formatting tests are tables that pass in a starting column
 * and compare both the text and the column left behind, because the next piece of a field goes on
 * from there. The rendering tests fill an OutgoingMessage, call RenderMessage and read the result
 * with GetMessageText; its second argument is true for saving, which skips the checks and writes
 * no Date or Message-ID, and false for sending. The identifier tests fix the clock and the host
 * name, so that all but the sequence and process numbers is known.
 */
#include "writer/header_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host_name.h"
#include "writer/mime_writer.h"
#include "writer/writer_clock.h"

namespace eml {
namespace {

// A null name is handed on to Assign as it is; the folding table expects such a mailbox to come
// out without a name part.
Mailbox Mb(const char* address, const char* name = nullptr) {
    Mailbox mailbox;
    mailbox.address.Assign(address);
    mailbox.displayName.Assign(name);
    return mailbox;
}

// Takes the members by value and moves them one at a time into the array of the group. `disclose`
// decides whether FormatGroup writes them at all.
AddressGroup Group(const char* name, std::vector<Mailbox> members, bool disclose) {
    AddressGroup group;
    group.name.Assign(name);
    for (Mailbox& m : members) group.members.push_back(std::move(m));
    group.disclose = disclose;
    return group;
}

// Printable form of a text with its CR LF made visible, for failure output.
std::string Show(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// After trimming, a name ends in one of three ways: nothing for a blank one, the stored text when
// it already reads as one phrase, or the whole text in quotes with inner quotes and backslashes
// escaped. "Smith, =?X?Q?J?=" is quoted although it holds an encoded word, because its bare comma
// would split the address list.
TEST(QuotedName, QuotesAndEscapesOnlyPlainNames) {
    struct Row {
        const char* name;
        const char* want;
    } rows[] = {
        {"Sales", "\"Sales\""},
        {"  John Smith  ", "\"John Smith\""},                    // spaces trimmed
        {"\tTab\t", "\"\tTab\t\""},                              // tabs are not trimmed
        {"5\" screen", "\"5\\\" screen\""},                      // inner quote escaped
        {"back\\slash", "\"back\\\\slash\""},                    // backslash escaped
        {"\"Already\" quoted", "\"Already\" quoted"},            // begins with a quote: as stored
        {"=?ISO-8859-1?Q?Caf=E9?=", "=?ISO-8859-1?Q?Caf=E9?="},  // encoded words: as stored
        {"Re =?X?Q?a?= b", "Re =?X?Q?a?= b"},
        {"=?X?Z?not a word?=", "\"=?X?Z?not a word?=\""},  // decodes to itself: quoted
        // As stored only when it reads back as one phrase: quoted strings
        // and comments closed, nothing outside them that ends or splits an
        // address. Anything else is quoted whole, with escapes.
        {"\"Third\" Author", "\"Third\" Author"},
        {"\"A\" (a comment) B.", "\"A\" (a comment) B."},
        {"\"Unclosed", "\"\\\"Unclosed\""},
        {" \"Ends in a backslash\\", "\"\\\"Ends in a backslash\\\\\""},
        {"\"A\" (unclosed", "\"\\\"A\\\" (unclosed\""},
        {"\"A\" <x@y.example>, \"B\"", "\"\\\"A\\\" <x@y.example>, \\\"B\\\"\""},
        {"\"A\" B; C", "\"\\\"A\\\" B; C\""},
        {"=?X?Q?a?= \"b", "\"=?X?Q?a?= \\\"b\""},
        {"Smith, =?X?Q?J?=", "\"Smith, =?X?Q?J?=\""},
        // A fold left at the end by the trimming goes too: the closing
        // quote must not begin a line of its own.
        {"Author\r\n ", "\"Author\""},
        {"Author\r\n \r\n  ", "\"Author\""},
        {"\"Quoted\"\r\n ", "\"Quoted\""},
        {"=?X?Q?a?=\r\n ", "=?X?Q?a?="},
        {"Folded\r\n name", "\"Folded\r\n name\""},
        // and one left at the start, which could meet a fold of the writer
        // and leave a line of spaces only
        {" \r\n =?X?Q?a?=", "=?X?Q?a?="},
        {"\r\n\tTab", "\"\tTab\""},
        {"Tab fold\r\n\t", "\"Tab fold\r\n\t\""},
        {"   ", ""},
        {"", ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(QuotedName(row.name), row.want) << "name [" << row.name << "]";
    }
}

// A piece may end at column 78 at most, and the name part counts with the space after it. "Abcdef"
// in quotes and that space take 9 columns: from 70 they would end at 79 and move, from 69 they end
// at 78 and stay. The address is then measured by itself: 78 + 7 = 85 is too far, so it moves
// alone.
TEST(FormatMailbox, FoldingArithmetic) {
    struct Row {
        const char* address;
        const char* name;
        // Characters already on the line when the mailbox begins, such as 6 after "From: " or 4
        // after "To: ".
        int column;
        int indent;
        const char* want;
        // Where the last line ends afterwards, counted from its own start. In the first row 6 + 8
        // for the quoted name and its space + 19 for the address give 33.
        int wantColumn;
    } rows[] = {
        {"sales@example.com", "Sales", 6, 6, "\"Sales\" <sales@example.com>", 33},
        {"a@b.c", nullptr, 4, 4, "<a@b.c>", 11},
        {" <a@b.c> ", nullptr, 4, 4, "<a@b.c>", 11},  // bracketed already, trimmed
        {"  a@b.c ", "  ", 4, 4, "<a@b.c>", 11},      // blank name: no name part
        {"", nullptr, 4, 4, "<>", 6},
        {nullptr, nullptr, 4, 4, "<>", 6},
        // The name part would end at 79: it moves, the address follows it.
        {"x@y.z", "Abcdef", 70, 4, "\r\n    \"Abcdef\" <x@y.z>", 20},
        // The name part ends exactly at 78 and stays; the address moves alone.
        {"x@y.z", "Abcdef", 69, 4, "\"Abcdef\" \r\n    <x@y.z>", 11},
        // An address ending exactly at 78 stays; one column more moves it.
        {"x@y.z", nullptr, 71, 4, "<x@y.z>", 78},
        {"x@y.z", nullptr, 72, 4, "\r\n    <x@y.z>", 11},
        {"x@y.z", nullptr, 72, 10, "\r\n          <x@y.z>", 17},
        // A name longer than a line moves, and so does the address after it.
        {"x@y.z",
         "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn", 4, 4,
         "\r\n    "
         "\"nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn\" "
         "\r\n    <x@y.z>",
         11},
        // After a separator took the line to 80, a mailbox without a name
        // folds once, even when its address alone overfills the new line
        // (no continuation line of spaces only).
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa@b.com", nullptr,
         80, 4,
         "\r\n    <aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa@b.com>",
         82},
        // Escapes count in the column.
        {"x@y.z", "5\" screen", 4, 4, "\"5\\\" screen\" <x@y.z>", 24},
        {"x@y.z", "=?ISO-8859-1?Q?Caf=E9?=", 4, 4, "=?ISO-8859-1?Q?Caf=E9?= <x@y.z>", 35},
        {"x@y.z", "Sales\r\n ", 6, 6, "\"Sales\" <x@y.z>", 21},
        {"x@y.z", " \r\n =?X?Q?a?=", 75, 4, "\r\n    =?X?Q?a?= <x@y.z>", 21},
    };
    for (const Row& row : rows) {
        // FormatMailbox changes the column it is given, so it works on a copy and the row keeps
        // the starting value for the failure text.
        int column = row.column;
        const std::string got = FormatMailbox(Mb(row.address, row.name), column, row.indent);
        EXPECT_EQ(Show(got), Show(row.want))
            << "address [" << (row.address ? row.address : "none") << "] column " << row.column;
        EXPECT_EQ(column, row.wantColumn)
            << "address [" << (row.address ? row.address : "none") << "] column " << row.column;
    }
}

// The closing ";" obeys the limit of 78 as well. From column 60, the name with its colon and space
// reaches 65; a member of 13 characters ends at 78 and pushes the ";" to a new line, while one of
// 12 leaves room for it at 78. Members that are not disclosed leave no trace, not even the space
// after the colon, whereas a disclosed group without members keeps that space.
TEST(FormatGroup, NamesMembersAndClosingSemicolon) {
    struct Row {
        const char* label;
        AddressGroup group;
        int column;
        const char* want;
        // Includes the ";", which is why the next separator of a field can go straight on from
        // here: "\"Friends\":;" has 11 characters and ends at 4 + 11 = 15.
        int wantColumn;
    } rows[] = {
        {"undisclosed", Group("Friends", {Mb("a@b.c")}, false), 4, "\"Friends\":;", 15},
        {"disclosed", Group(" Friends ", {Mb("a@b.c"), Mb("b@b.c", "Bo")}, true), 4,
         "\"Friends\": <a@b.c>, \"Bo\" <b@b.c>;", 37},
        {"disclosed, no members", Group("Friends", {}, true), 4, "\"Friends\": ;", 16},
        // The members end at 78; the ";" moves to a line of its own.
        {"semicolon moves", Group("G", {Mb("abcdefg@b.c")}, true), 60,
         "\"G\": <abcdefg@b.c>\r\n    ;", 5},
        {"semicolon stays at 78", Group("G", {Mb("abcdef@b.c")}, true), 60, "\"G\": <abcdef@b.c>;",
         78},
        {"name moves", Group("G", {Mb("a@b.c")}, false), 75, "\r\n    \"G\":;", 9},
        {"member moves", Group("G", {Mb("a@b.c"), Mb("abcdefghij@b.c")}, true), 50,
         "\"G\": <a@b.c>, \r\n    <abcdefghij@b.c>;", 21},
        {"quote inside", Group("A\"B", {Mb("a@b.c")}, false), 4, "\"A\\\"B\":;", 12},
        {"quoted already", Group("\"Team\"", {Mb("a@b.c")}, false), 4, "\"Team\":;", 12},
        {"unclosed quote", Group("\"Team", {Mb("a@b.c")}, false), 4, "\"\\\"Team\":;", 14},
        {"encoded words", Group("=?ISO-8859-1?Q?Caf=E9?=", {Mb("a@b.c")}, false), 4,
         "=?ISO-8859-1?Q?Caf=E9?=:;", 29},
    };
    for (const Row& row : rows) {
        int column = row.column;
        // The indent is fixed at 4, so a ";" on a line of its own ends at column 5.
        const std::string got = FormatGroup(row.group, column, 4);
        EXPECT_EQ(Show(got), Show(row.want)) << row.label;
        EXPECT_EQ(column, row.wantColumn) << row.label;
    }
}

// The address fields of a rendered header section, for the line rules.
std::vector<std::string> FieldLines(const std::string& text, const std::string& fieldName) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    bool inField = false;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        // Text without a final CR LF still yields its last line; `start` then passes the end and
        // stops the loop.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // The empty line closes the header section, so body text that resembles a field is not
        // collected.
        if (line.empty()) break;
        // Matches only at the start of a line, so "To: " does not pick up "Reply-To: ".
        if (line.rfind(fieldName, 0) == 0) {
            inField = true;
        } else if (line[0] != ' ') {
            // Any line that does not begin with a space counts as a new field. This suits the
            // address fields, whose continuation lines are indented with spaces.
            inField = false;
        }
        if (inField) lines.push_back(line);
        start = end + 2;
    }
    return lines;
}

TEST(AddressFields, TwentyNamedRecipientsFoldUnderTheFirstMailbox) {
    OutgoingMessage message;
    for (int i = 0; i < 20; ++i) {
        const std::string name = "Recipient Number " + std::to_string(i);
        const std::string address = "recipient" + std::to_string(i) + "@example.com";
        message.to.push_back(Mb(address.c_str(), name.c_str()));
    }
    ASSERT_EQ(RenderMessage(message, true), 1);
    const std::vector<std::string> lines = FieldLines(std::string(GetMessageText(message)), "To: ");
    // Makes sure that the field was really folded; otherwise the checks on continuation lines
    // would hardly run.
    ASSERT_GT(lines.size(), 5u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // The limit here is 80 and not 78, because the separator of two characters is added after
        // the mailbox has been measured.
        EXPECT_LE(line.size(), 80u) << "line " << i << ": " << line;
        if (i > 0) {
            // Four spaces, the width of "To: ", put each continuation line under the first
            // mailbox. The next check rules out a deeper indent.
            EXPECT_EQ(line.rfind("    ", 0), 0u) << "line " << i;
            EXPECT_NE(line[4], ' ') << "line " << i;
        }
        if (i + 1 < lines.size()) {
            // A line may break in two places only: after the ", " between mailboxes, or after a
            // quoted name and its space when the address alone did not fit.
            const bool separator = line.size() >= 2 && line.substr(line.size() - 2) == ", ";
            const bool nameMoved = line.back() == ' ' && line[line.size() - 2] == '"';
            EXPECT_TRUE(separator || nameMoved) << "line " << i << ": [" << line << "]";
        }
    }
    // Every recipient survives the folding intact.
    std::string unfolded;
    // The lines are joined with their indents kept, so an address cut in two by a fold would have
    // spaces inside and would not be found.
    for (const std::string& line : lines) unfolded += line;
    for (int i = 0; i < 20; ++i) {
        EXPECT_NE(unfolded.find("<recipient" + std::to_string(i) + "@example.com>"),
                  std::string::npos);
    }
}

TEST(AddressFields, SeparatorNeverMovesSoALineMayReachEighty) {
    // "To: " (4) and an address of 74 characters end at column 78, which
    // stays; the separator follows on the same line, making it 80, and the
    // next mailbox moves.
    OutgoingMessage message;
    // This gives 66 characters; with "@b.com" and the two brackets the address has the 74 it
    // needs.
    const std::string local(74 - 2 - 6, 'a');  // "<" + local + "@b.com" + ">"
    message.to.push_back(Mb((local + "@b.com").c_str()));
    message.to.push_back(Mb("x@y.z"));
    ASSERT_EQ(RenderMessage(message, true), 1);
    std::vector<std::string> lines = FieldLines(std::string(GetMessageText(message)), "To: ");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "To: <" + local + "@b.com>, ");
    EXPECT_EQ(lines[0].size(), 80u);
    EXPECT_EQ(lines[1], "    <x@y.z>");
}

// In each field the single mailboxes come before the groups whatever the order of adding, and a
// group followed by another entry gives ";, ". A group alone is enough for a field to appear, as
// with Cc.
TEST(AddressFields, MailboxesThenGroupsInEachField) {
    OutgoingMessage message;
    message.authors.push_back(Mb("a1@x.y", "Ann"));
    message.authors.push_back(Mb("a2@x.y"));
    message.sender = Mb("s@x.y", "Sam");
    message.to.push_back(Mb("t@x.y"));
    message.toGroups.push_back(Group("Team", {Mb("m1@x.y"), Mb("m2@x.y", "Mo")}, true));
    message.toGroups.push_back(Group("Hidden", {Mb("h@x.y")}, false));
    message.ccGroups.push_back(Group("Only", {Mb("o@x.y")}, false));
    // Neither this mailbox nor the disclosed group in the next line may show up: the expected text
    // has no Bcc field at all.
    message.bcc.push_back(Mb("secret@x.y"));
    message.bccGroups.push_back(Group("Secret", {Mb("s2@x.y")}, true));
    message.replyTo.push_back(Mb("r@x.y"));
    message.replyToGroups.push_back(Group("Replies", {Mb("r2@x.y")}, true));
    message.subject.Assign("Hello");
    ASSERT_EQ(RenderMessage(message, true), 1);
    EXPECT_EQ(Show(std::string(GetMessageText(message))),
              Show("From: \"Ann\" <a1@x.y>, <a2@x.y>\r\n"
                   "Sender: \"Sam\" <s@x.y>\r\n"
                   "To: <t@x.y>, \"Team\": <m1@x.y>, \"Mo\" <m2@x.y>;, \"Hidden\":;\r\n"
                   "Cc: \"Only\":;\r\n"
                   "Reply-To: <r@x.y>, \"Replies\": <r2@x.y>;\r\n"
                   "Subject: Hello\r\n"
                   "\r\n"));
}

// The checks run in the order authors, sender, recipients, and the first failure decides: two
// authors with neither sender nor recipients give kNoSender. A single author needs no sender, and
// a group counts as a recipient even when it has no members.
TEST(CheckSendable, StatusesInOrder) {
    struct Row {
        const char* label;
        int authors;
        bool sender;
        // Numbers of entries to add; `groups` go to the Bcc groups, the least visible place a
        // recipient can have.
        int to, cc, bcc, groups;
        EngineStatus want;
    } rows[] = {
        {"nothing", 0, false, 0, 0, 0, 0, status::kNoAuthors},
        {"no author, recipients", 0, true, 1, 0, 0, 0, status::kNoAuthors},
        {"two authors, no sender", 2, false, 1, 0, 0, 0, status::kNoSender},
        {"two authors, no sender, no recipients", 2, false, 0, 0, 0, 0, status::kNoSender},
        {"two authors, sender", 2, true, 1, 0, 0, 0, status::kSuccess},
        {"one author, no recipients", 1, false, 0, 0, 0, 0, status::kNoRecipients},
        {"cc only", 1, false, 0, 1, 0, 0, status::kSuccess},
        {"bcc only", 1, false, 0, 0, 1, 0, status::kSuccess},
        {"group without members only", 1, false, 0, 0, 0, 1, status::kSuccess},
    };
    for (const Row& row : rows) {
        OutgoingMessage message;
        for (int i = 0; i < row.authors; ++i) message.authors.push_back(Mb("a@x.y"));
        if (row.sender) message.sender = Mb("s@x.y");
        for (int i = 0; i < row.to; ++i) message.to.push_back(Mb("t@x.y"));
        for (int i = 0; i < row.cc; ++i) message.cc.push_back(Mb("c@x.y"));
        for (int i = 0; i < row.bcc; ++i) message.bcc.push_back(Mb("b@x.y"));
        for (int i = 0; i < row.groups; ++i) message.bccGroups.push_back(Group("G", {}, false));
        EXPECT_EQ(CheckSendable(message), row.want) << row.label;
        // Starts from the success value, so that a refused rendering has to overwrite it with the
        // status that CheckSendable gives.
        message.status = 1;
        const int rendered = RenderMessage(message, false);
        EXPECT_EQ(rendered, row.want == status::kSuccess ? 1 : 0) << row.label;
        EXPECT_EQ(message.status, row.want == status::kSuccess ? 1 : row.want) << row.label;
        // A refused message must be left without any text.
        if (!rendered) {
            EXPECT_TRUE(message.messageText.IsNone()) << row.label;
        }
        // Saving makes no checks.
        EXPECT_EQ(RenderMessage(message, true), 1) << row.label;
    }
}

// Words of 99 characters, each followed by a space.
std::string Words99(int count) {
    // Each word with its space takes 100 characters, which keeps the sums of the folding table
    // easy.
    std::string text;
    for (int i = 0; i < count; ++i) text += std::string(99, 'x') + ' ';
    return text;
}

// The same words joined by single spaces, none after the last.
std::string Joined99(int count) {
    std::string text = Words99(count);
    // Needs a count of at least 1, since pop_back on an empty string is undefined.
    text.pop_back();
    return text;
}

// A line may hold 998 characters without its CR LF, field name included: "Subject: " takes 9, so
// 989 more still fit. The fold goes before the white space, which then begins the next line. In
// the last row nine words end at 9 + 899 = 908 and a tenth would reach 1008; a continuation line
// also takes nine, as ten would need 1000, so the 25 words split into 9, 9 and 7.
TEST(UnstructuredFields, LinesBeyond998FoldAtTheLastSpace) {
    const std::string a600(600, 'a');
    const std::string b600(600, 'b');
    struct Row {
        const char* label;
        // The name also shifts the fold: "X-Long: " is one character shorter than "Subject: ".
        const char* name;  // null: the subject
        std::string body;
        std::string want;  // the field as written
    } rows[] = {
        {"998 characters stay one line", nullptr, std::string(989, 's'),
         "Subject: " + std::string(989, 's') + "\r\n"},
        {"998 with spaces stay one line", "X-Long",
         std::string(500, 'x') + " " + std::string(489, 'y'),
         "X-Long: " + std::string(500, 'x') + " " + std::string(489, 'y') + "\r\n"},
        {"one fold", nullptr, a600 + " " + b600, "Subject: " + a600 + "\r\n " + b600 + "\r\n"},
        {"before a tab", "X-Long", a600 + "\t" + b600,
         "X-Long: " + a600 + "\r\n\t" + b600 + "\r\n"},
        {"the last space of a run", nullptr, std::string(500, 'a') + "  " + b600,
         "Subject: " + std::string(500, 'a') + " \r\n " + b600 + "\r\n"},
        {"no fold among trailing white space", nullptr, a600 + " " + std::string(388, 'b') + "  ",
         "Subject: " + a600 + "\r\n " + std::string(388, 'b') + "  \r\n"},
        {"each line measured from its CR LF", "X-Long",
         "short\r\n  " + std::string(500, 'b') + " " + b600,
         "X-Long: short\r\n  " + std::string(500, 'b') + "\r\n " + b600 + "\r\n"},
        {"several folds", nullptr, Words99(25),
         "Subject: " + Joined99(9) + "\r\n " + Joined99(9) + "\r\n " + Words99(7) + "\r\n"},
    };
    for (const Row& row : rows) {
        OutgoingMessage message;
        if (row.name == nullptr) {
            ASSERT_TRUE(message.SetSubject(row.body.c_str())) << row.label;
        } else {
            ASSERT_TRUE(message.AddHeader(row.name, row.body.c_str())) << row.label;
        }
        std::string out;
        // Only one field is set in the message, so `out` holds that field and nothing else, and it
        // can be compared whole.
        ASSERT_EQ(AppendHeaderFields(message, true, out), 1) << row.label;
        EXPECT_EQ(Show(out), Show(row.want)) << row.label;
        // Measures each line again without using the expected text, so a row with a wrong `want`
        // cannot hide a line that is too long.
        std::size_t lineStart = 0;
        for (std::size_t end; (end = out.find("\r\n", lineStart)) != std::string::npos;
             lineStart = end + 2) {
            EXPECT_LE(end - lineStart, 998u) << row.label;
        }
    }
}

// The date loses its comma, spaces and colons but keeps the point and the sign of the zone. The
// first number follows it directly, then come the sequence and process numbers, each after a
// point. Without a host the first number is repeated after the "@", and without a date the
// identifier begins with that number.
TEST(ComposeMessageId, PiecesInOrder) {
    struct Row {
        const char* date;
        const char* host;
        const char* want;
    } rows[] = {
        {"Fri, 19 Dec 2003 02:15:07.123 -0800", "mail.example.test",
         "<Fri19Dec2003021507.123-080040157333.7.4242@mail.example.test>"},
        {"Fri, 19 Dec 2003 02:15:07.123 -0800", "",
         "<Fri19Dec2003021507.123-080040157333.7.4242@40157333>"},
        {"", "h", "<40157333.7.4242@h>"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ComposeMessageId(row.date, 40157333u, 7u, 4242ul, row.host), row.want)
            << row.date << " / " << row.host;
    }
}

class MessageIdTest : public testing::FixedClockTest {};

// With the clock fixed, date and ticks are the same in both identifiers, so only the sequence
// number can tell them apart.
TEST_F(MessageIdTest, SameMillisecondStillGivesDistinctIdentifiers) {
    const std::string first = MakeMessageId();
    const std::string second = MakeMessageId();
    EXPECT_NE(first, second);
    const std::string prefix = "<Fri19Dec2003021507.123-080040157333.";
    const std::string suffix = "." + std::to_string(platform::ProcessId()) + "@mail.example.test>";
    for (const std::string& id : {first, second}) {
        ASSERT_EQ(id.rfind(prefix, 0), 0u) << id;
        // Must hold before the sequence is cut out: it proves that there is at least one digit,
        // and it keeps the unsigned subtraction below from wrapping.
        ASSERT_GT(id.size(), prefix.size() + suffix.size()) << id;
        EXPECT_EQ(id.substr(id.size() - suffix.size()), suffix) << id;
        const std::string sequence =
            id.substr(prefix.size(), id.size() - prefix.size() - suffix.size());
        // The sequence has no fixed value, since earlier calls in the same process may have
        // advanced it; only its form is checked.
        EXPECT_EQ(sequence.find_first_not_of("0123456789"), std::string::npos) << id;
    }
}

TEST_F(MessageIdTest, DateThenMessageIdFoldedWhenLong) {
    OutgoingMessage message;
    message.authors.push_back(Mb("a@x.y"));
    message.to.push_back(Mb("t@x.y"));
    ASSERT_EQ(RenderMessage(message, false), 1);
    // A copy, because the message is rendered again below and its text replaced.
    std::string text(GetMessageText(message));
    // The Date field has no milliseconds although the identifier contains them. The identifier
    // stays on the line of its name here: its fixed parts take 37 + 19 = 56 characters, which
    // leaves 10 for the sequence, the point and the process number.
    EXPECT_NE(
        text.find("To: <t@x.y>\r\nDate: Fri, 19 Dec 2003 02:15:07 -0800\r\nMessage-ID: <Fri19Dec"),
        std::string::npos)
        << Show(text);

    // A host name that takes the identifier past 66 characters moves it to
    // a continuation line of its own.
    Fix(testing::kFixedTicks, "a-rather-long-host-name.subdomain.example.test");
    ASSERT_EQ(RenderMessage(message, false), 1);
    text = std::string(GetMessageText(message));
    // "Message-ID: " takes 12 columns, so 66 is what is left of 78. With this host the fixed parts
    // alone are 37 + 48 = 85. The space after the colon stays on the first line, and the next one
    // begins with a single space.
    EXPECT_NE(text.find("\r\nMessage-ID: \r\n <Fri19Dec2003021507.123-080040157333."),
              std::string::npos)
        << Show(text);
    // The empty line directly after it shows that Message-ID is the last field of the section.
    EXPECT_NE(text.find("@a-rather-long-host-name.subdomain.example.test>\r\n\r\n"),
              std::string::npos)
        << Show(text);
}

}  // namespace
}  // namespace eml
