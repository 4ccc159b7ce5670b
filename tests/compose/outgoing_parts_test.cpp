/*
 * Runs OutgoingMessage through tables of inputs, one group each for the textual body, file
 * attachments, encapsulated messages and MIME entities. A typical row builds a new message, seeds
 * it, makes one call and checks that the returned bool, the status and the stored values agree,
 * with status 1 meaning success. For refused attachments, entities and entity headers, the Dump
 * text taken before the call must equal the one taken after it; Dump leaves out the status, so
 * only that may differ. Rows with several bad arguments pin down which check comes first. The last
 * test covers what the groups do to each other: which parts of the message survive each operation.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "compose/outgoing_message.h"
#include "compose/outgoing_test_util.h"

namespace eml {
namespace {

using test::Dump;

std::string Show(const char* text) {
    return text == nullptr ? std::string("<absent>") : "'" + std::string(text) + "'";
}

// A single line of 79 ASCII characters. Its length alone makes the automatic choice store encoding
// 2 and makes a 7bit request fail with -17. It lives at namespace scope, so the c_str() pointers
// held in the tables stay valid.
const std::string kLine79(79, 'x');

// One SetTextualBody call and its outcome. The stored values are read only when want is 1; refused
// rows fill them with null and 0.
struct BodyRow {
    const char* body;
    const char* subtype;
    const char* charset;
    std::int32_t encoding;
    EngineStatus want;
    const char* storedSubtype;
    const char* storedCharset;
    std::int32_t storedEncoding;
};

TEST(OutgoingBody, StatusesAndStoredValues) {
    // Groups follow the order of the checks, and rows with several faults prove it. An 8-bit body
    // with subtype "text/plain", charset a"b and 7bit gives -17, not -18 or -19; "pl ain" with a
    // bad charset and encoding 9 gives -18; a bad charset with encoding 9 gives -19. In accepted
    // rows a null subtype becomes "plain", a null charset becomes "US-ASCII", and a charset with a
    // space is stored in quotes.
    const BodyRow rows[] = {
        {"Hi", nullptr, nullptr, BODY_ENC_AUTO, 1, "plain", "US-ASCII", 1},
        {"Hi", "html", "utf-8", BODY_ENC_QUOTEDPRINTABLE, 1, "html", "utf-8", 3},
        {"Hi", "enriched", nullptr, BODY_ENC_BASE64, 1, "enriched", "US-ASCII", 2},
        {"Hi", nullptr, nullptr, BODY_ENC_7BIT, 1, "plain", "US-ASCII", 1},
        {kLine79.c_str(), nullptr, nullptr, BODY_ENC_AUTO, 1, "plain", "US-ASCII", 2},
        {"caf\xc3\xa9", nullptr, "utf-8", BODY_ENC_AUTO, 1, "plain", "utf-8", 2},
        {"bare\nLF", nullptr, nullptr, BODY_ENC_AUTO, 1, "plain", "US-ASCII", 2},
        {nullptr, nullptr, nullptr, BODY_ENC_AUTO, 1, "plain", "US-ASCII", 1},
        {"Hi", nullptr, "iso 8859-1", BODY_ENC_AUTO, 1, "plain", "\"iso 8859-1\"", 1},
        {"Hi", nullptr, "\"quoted\"", BODY_ENC_AUTO, 1, "plain", "\"quoted\"", 1},
        // 2. 7bit needs a 7-bit clean body
        {kLine79.c_str(), nullptr, nullptr, BODY_ENC_7BIT, -17, nullptr, nullptr, 0},
        {"caf\xc3\xa9", nullptr, nullptr, BODY_ENC_7BIT, -17, nullptr, nullptr, 0},
        {"caf\xc3\xa9", "text/plain", "a\"b", BODY_ENC_7BIT, -17, nullptr, nullptr, 0},
        // 3. the subtype
        {"Hi", "text/plain", nullptr, BODY_ENC_AUTO, -18, nullptr, nullptr, 0},
        {"Hi", "", nullptr, BODY_ENC_AUTO, -18, nullptr, nullptr, 0},
        {"Hi", "pl ain", "a\"b", 9, -18, nullptr, nullptr, 0},
        // 4. the charset
        {"Hi", nullptr, "a\"b", BODY_ENC_AUTO, -19, nullptr, nullptr, 0},
        {"Hi", nullptr, "\xc3\xa9", BODY_ENC_AUTO, -19, nullptr, nullptr, 0},
        {"Hi", nullptr, "a\r\nb", BODY_ENC_AUTO, -19, nullptr, nullptr, 0},
        {"Hi", nullptr, "a\"b", 9, -19, nullptr, nullptr, 0},
        // 5. the encoding, last; only 7bit asks for a clean body
        {"Hi", nullptr, nullptr, 4, -14, nullptr, nullptr, 0},
        {"Hi", nullptr, nullptr, -1, -14, nullptr, nullptr, 0},
        {"caf\xc3\xa9", nullptr, nullptr, 4, -14, nullptr, nullptr, 0},
    };
    int index = 0;
    for (const BodyRow& row : rows) {
        OutgoingMessage m;
        // Seeds values that differ from the defaults, so a row with null arguments shows that
        // "html" and "utf-8" are replaced rather than left over.
        ASSERT_TRUE(m.SetTextualBody("Old body", "html", "utf-8", BODY_ENC_BASE64));
        const bool ok = m.SetTextualBody(row.body, row.subtype, row.charset, row.encoding);
        EXPECT_EQ(ok, row.want == 1) << "row " << index;
        EXPECT_EQ(m.status, row.want) << "row " << index;
        if (row.want == 1) {
            // A null body is accepted and must stay absent instead of turning into an empty text;
            // row 7 covers this.
            EXPECT_EQ(m.body.OrNull() == nullptr, row.body == nullptr) << "row " << index;
            // The comparison below would build a string view from the row's pointer, which must
            // not be null.
            if (row.body) {
                EXPECT_EQ(m.body.view(), row.body) << "row " << index;
            }
            EXPECT_EQ(m.bodySubtype.view(), row.storedSubtype) << "row " << index;
            EXPECT_EQ(m.bodyCharset.view(), row.storedCharset) << "row " << index;
            EXPECT_EQ(m.bodyEncoding, row.storedEncoding) << "row " << index;
        } else {
            // The old body is gone even though the new one was refused.
            EXPECT_TRUE(m.body.IsNone()) << "row " << index;
            // The seed stored 2 for base64, so 0 shows that a refused call resets the encoding
            // along with the body.
            EXPECT_EQ(m.bodyEncoding, 0) << "row " << index;
        }
        ++index;
    }
}

// Files with awkward names, made on construction and removed on destruction. Member order matters:
// dir must exist before the initialisers that call dir.Write, and contents before report, which
// writes it. The object must outlive any use of its paths.
struct AttachmentFiles {
    test::ScratchDir dir;
    // The explicit length of 14 keeps the bytes after the NUL; without it the string would end
    // after "%PDF", at 4 bytes.
    const std::string contents{"%PDF\0\x80\xff\r\nbytes", 14};
    std::string report = dir.Write("report.pdf", contents);
    std::string spaced = dir.Write("my report.txt", "text");
    std::string quoted = dir.Write("odd\"name.txt", "text");
    std::string backslash = dir.Write("back\\slash.txt", "text");
    std::string lineBreak = dir.Write("line\r\nbreak.txt", "text");
    std::string tab = dir.Write("tab\tname.txt", "text");
    // 0x7f is the control byte just above the printable ASCII range, and 0x1f in the next name is
    // the one just below the space, so the two test both edges.
    std::string del = dir.Write("del\x7f.txt", "text");
    std::string unitSeparator = dir.Write("unit\x1f.txt", "text");
    std::string eightBit = dir.Write("caf\xc3\xa9.txt", "text");
    std::string empty = dir.Write("empty.txt", "");
    // Only a path: nothing is written there, so opening it fails although its directory exists.
    std::string missing = dir.path() + "/missing.txt";
};

// One AddAttachment call and its outcome. want is the expected status, and storedDisplayName is
// read only when it is 1.
struct AttachmentRow {
    // A pointer to member lets a row name a file although its full path is known only once the
    // scratch directory exists.
    const std::string AttachmentFiles::*file;  // null: no path at all
    std::int32_t encoding;
    const char* displayName;
    const char* description;
    EngineStatus want;
    const char* storedDisplayName;
};

TEST(OutgoingAttachment, StatusesAndDisplayNames) {
    AttachmentFiles files;
    // ScratchDir leaves its path empty when mkdtemp fails; stopping here avoids a string of
    // misleading row failures.
    ASSERT_FALSE(files.dir.path().empty());
    using F = AttachmentFiles;
    // A display name taken from the file name is quoted and escaped when needed: odd"name.txt is
    // stored as "odd\"name.txt" with its outer quotes. A given display name is judged more
    // strictly, so 8-bit bytes pass in a file name but give -12 when passed in. Combined faults
    // show the order: unreadable file -20, encoding -14, display name -12, description -15. The
    // last row shows that a tab and 0x7f are allowed in a description.
    const AttachmentRow rows[] = {
        {&F::report, 2, nullptr, nullptr, 1, "report.pdf"},
        {&F::report, 3, nullptr, "Quarterly report", 1, "report.pdf"},
        {&F::spaced, 2, nullptr, nullptr, 1, "\"my report.txt\""},
        {&F::quoted, 2, nullptr, nullptr, 1, "\"odd\\\"name.txt\""},
        {&F::backslash, 2, nullptr, nullptr, 1, "\"back\\\\slash.txt\""},
        {&F::eightBit, 2, nullptr, nullptr, 1, "\"caf\xc3\xa9.txt\""},
        {&F::empty, 2, nullptr, nullptr, 1, "empty.txt"},
        {&F::report, 2, "Report 2026", nullptr, 1, "\"Report 2026\""},
        {&F::report, 2, "\"Already quoted\"", nullptr, 1, "\"Already quoted\""},
        {&F::report, 2, "plain.pdf", nullptr, 1, "plain.pdf"},
        // A file name with a control byte is refused unless a display name is given.
        {&F::lineBreak, 2, nullptr, nullptr, -12, nullptr},
        {&F::tab, 2, nullptr, nullptr, -12, nullptr},
        {&F::del, 2, nullptr, nullptr, -12, nullptr},
        {&F::unitSeparator, 2, nullptr, nullptr, -12, nullptr},
        {&F::lineBreak, 2, "break.txt", nullptr, 1, "break.txt"},
        // 2. reading the file comes first
        {&F::missing, 2, nullptr, nullptr, -20, nullptr},
        {&F::missing, 9, "a\"b", "x\ny", -20, nullptr},
        {nullptr, 2, nullptr, nullptr, -20, nullptr},
        // 3. the encoding
        {&F::report, 1, nullptr, nullptr, -14, nullptr},
        {&F::report, 0, nullptr, nullptr, -14, nullptr},
        {&F::report, 4, "a\"b", "x\ny", -14, nullptr},
        // 4. a given display name
        {&F::report, 2, "a\"b", nullptr, -12, nullptr},
        {&F::report, 2, "caf\xc3\xa9", nullptr, -12, nullptr},
        {&F::report, 2, "two\r\nlines", nullptr, -12, nullptr},
        {&F::report, 2, "a\"b", "x\ny", -12, nullptr},
        // 5. the description
        {&F::report, 2, nullptr, "two\r\nlines", -15, nullptr},
        {&F::report, 2, nullptr, "bare\nLF", -15, nullptr},
        {&F::report, 2, nullptr, "bare\rCR", -15, nullptr},
        {&F::report, 2, nullptr, "caf\xc3\xa9", -15, nullptr},
        {&F::report, 2, nullptr, "tab\tand\x7f", 1, "report.pdf"},
    };
    int index = 0;
    for (const AttachmentRow& row : rows) {
        OutgoingMessage m;
        ASSERT_TRUE(m.SetTextualBody("Body", nullptr, nullptr, BODY_ENC_AUTO));
        // The pointer refers to a string inside files, so it stays valid for the whole iteration.
        const char* path = row.file ? (files.*row.file).c_str() : nullptr;
        const std::string before = Dump(m);
        const bool ok = m.AddAttachment(path, row.encoding, row.displayName, row.description);
        const std::string where = "row " + std::to_string(index) + " " + Show(path);
        EXPECT_EQ(ok, row.want == 1) << where;
        EXPECT_EQ(m.status, row.want) << where;
        if (row.want != 1) {
            // A refused attachment changes nothing here because the message holds only a body.
            // Entities would be dropped even on refusal, as the Exclusions test shows.
            EXPECT_EQ(Dump(m), before) << where;
            // The continue below skips the increment at the end of the loop, so the index has to
            // advance here to keep the row labels right.
            ++index;
            continue;
        }
        // Guards the access to element 0. A failed ASSERT ends the whole test, not just this row.
        ASSERT_EQ(m.attachments.size(), 1u) << where;
        const FileAttachment& a = m.attachments[0];
        EXPECT_EQ(a.displayName.view(), row.storedDisplayName) << where;
        EXPECT_EQ(a.path.view(), path) << where;
        // The file name keeps its plain form even where the display name is quoted or supplied by
        // the caller. The expected value comes from platform::BaseName; other tests compare with
        // literal names.
        EXPECT_EQ(a.fileName.view(), platform::BaseName(path)) << where;
        EXPECT_EQ(a.encoding, row.encoding) << where;
        EXPECT_EQ(Dump(a.description), row.description ? Show(row.description) : "<none>") << where;
        // Adding a file stores its raw bytes and leaves the encoded text unset. Dump does not
        // print this member, so it needs its own check.
        EXPECT_TRUE(a.encodedText.IsNone()) << where;
        EXPECT_EQ(m.body.view(), "Body") << "an attachment keeps the body, " << where;
        ++index;
    }
}

TEST(OutgoingAttachment, KeepsTheWholeFile) {
    AttachmentFiles files;
    OutgoingMessage m;
    ASSERT_TRUE(m.AddAttachment(files.report.c_str(), ATTACH_ENC_BASE64, nullptr, nullptr));
    // An empty file is a valid attachment; it is stored with length 0 rather than refused as
    // unreadable.
    ASSERT_TRUE(m.AddAttachment(files.empty.c_str(), ATTACH_ENC_QUOTEDPRINTABLE, nullptr, nullptr));
    ASSERT_EQ(m.AttachmentCount(), 2);
    EXPECT_EQ(m.attachments[0].data, files.contents);  // NUL and 8-bit bytes included
    // The length is stored apart from the data and must agree with it, here 14.
    EXPECT_EQ(m.attachments[0].length, files.contents.size());
    EXPECT_EQ(m.attachments[1].length, 0u);
    EXPECT_EQ(m.attachments[1].fileName.view(), "empty.txt");
}

TEST(OutgoingAttachment, ADirectoryIsNotReadable) {
    test::ScratchDir dir;
    OutgoingMessage m;
    // The encoding and the display name "x" are both acceptable, which leaves the path as the only
    // reason for refusal.
    EXPECT_FALSE(m.AddAttachment(dir.path().c_str(), ATTACH_ENC_BASE64, "x", nullptr));
    EXPECT_EQ(m.status, -20);
}

TEST(OutgoingAttachment, AFifoIsRefusedWithoutWaitingForAWriter) {
    // Opening a FIFO for reading would wait for a writer that never comes.
    test::ScratchDir dir;
    // The FIFO is not made through ScratchDir::Write, so the directory does not know of it. The
    // test must unlink it before the destructor runs, since rmdir fails on a directory that is not
    // empty.
    const std::string path = dir.path() + "/pipe";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    OutgoingMessage m;
    // If the call waited for a writer, the test would hang here rather than fail. EXPECT is used
    // from here on so that a failure still reaches the unlink.
    EXPECT_FALSE(m.AddAttachment(path.c_str(), ATTACH_ENC_BASE64, "x", nullptr));
    EXPECT_EQ(m.status, -20);
    ::unlink(path.c_str());
}

TEST(OutgoingAttachment, FixtureFileByRelativeName) {
    // Paths with folders and without: the base name is what follows the last '/'.
    test::ScratchDir dir;
    const std::string path = dir.Write("notes.v2.txt", "notes\r\n");
    OutgoingMessage m;
    ASSERT_TRUE(m.AddAttachment(path.c_str(), ATTACH_ENC_QUOTEDPRINTABLE, nullptr, "Notes"));
    // Only the folders are cut off: both dots stay, and since the name needs no quoting the
    // display name is identical.
    EXPECT_EQ(m.attachments[0].fileName.view(), "notes.v2.txt");
    EXPECT_EQ(m.attachments[0].displayName.view(), "notes.v2.txt");
}

TEST(OutgoingEncapsulated, AppendsDeepCopiesInOrder) {
    OutgoingMessage m;
    ParsedMessage first = test::SampleParsedMessage("first body");
    ASSERT_TRUE(m.AddEncapsulatedMessage(first));
    // The argument is a temporary that is gone after this statement, so the message must keep its
    // own copy.
    ASSERT_TRUE(m.AddEncapsulatedMessage(test::SampleParsedMessage("second body")));
    // Alters the source at three depths: its own body, the body of a nested entity and the field
    // list. A copy that shared one of them would show the change in the checks below.
    first.body.Assign("changed");
    first.entities[0].body.Assign("changed");
    first.fields.clear();
    ASSERT_EQ(m.EncapsulatedCount(), 2);
    EXPECT_EQ(m.encapsulated[0].body.view(), "first body");
    EXPECT_EQ(m.encapsulated[0].entities[0].body.view(), "the only entity of the sample message");
    EXPECT_EQ(m.encapsulated[0].fields.size(), 1u);
    EXPECT_EQ(m.encapsulated[1].body.view(), "second body");
}

// One AddMimeEntity call and its outcome. The two stored members are read only when want is 1.
struct EntityRow {
    const char* body;
    const char* subtype;
    const char* charset;
    std::int32_t encoding;
    const char* displayName;
    const char* description;
    EngineStatus want;
    std::int32_t storedEncoding;
    const char* stored;  // Dump of charset|displayName|description
};

TEST(OutgoingEntities, StatusesAndStoredValues) {
    // Encoding 0 picks 1 for "Hi" and 2 for 8-bit text or the 79-character line. Unlike
    // SetTextualBody, which refuses codes 4 and -1 with -14, unknown codes such as 4, 9 and -3 are
    // accepted and stored as -1, provided the body would pass as 7bit; otherwise the result is
    // -17. A null subtype or charset stays absent instead of getting a default. The body is
    // checked first: a bare LF with subtype "a/b" gives -17, not -18.
    const EntityRow rows[] = {
        {"Hi", "plain", nullptr, 0, nullptr, nullptr, 1, 1, "<none>|<none>|<none>"},
        {"caf\xc3\xa9", "plain", "utf-8", 0, nullptr, nullptr, 1, 2, "'utf-8'|<none>|<none>"},
        {kLine79.c_str(), nullptr, nullptr, 0, nullptr, nullptr, 1, 2, "<none>|<none>|<none>"},
        {"caf\xc3\xa9", nullptr, nullptr, 2, nullptr, nullptr, 1, 2, "<none>|<none>|<none>"},
        {"caf\xc3\xa9", nullptr, nullptr, 3, nullptr, nullptr, 1, 3, "<none>|<none>|<none>"},
        {"Hi", nullptr, nullptr, 1, nullptr, nullptr, 1, 1, "<none>|<none>|<none>"},
        {"Hi", nullptr, nullptr, 4, nullptr, nullptr, 1, -1, "<none>|<none>|<none>"},
        {"Hi", nullptr, nullptr, 9, nullptr, nullptr, 1, -1, "<none>|<none>|<none>"},
        {"Hi", nullptr, nullptr, -3, nullptr, nullptr, 1, -1, "<none>|<none>|<none>"},
        {"Hi", "html", "iso 8859-1", 0, "my page.html", "A page", 1, 1,
         "'\"iso 8859-1\"'|'\"my page.html\"'|'A page'"},
        {"Hi", nullptr, nullptr, 0, "data.bin", nullptr, 1, 1, "<none>|'data.bin'|<none>"},
        // 2. only 0, 2 and 3 may carry what 7bit cannot
        {"caf\xc3\xa9", nullptr, nullptr, 1, nullptr, nullptr, -17, 0, nullptr},
        {"caf\xc3\xa9", nullptr, nullptr, 4, nullptr, nullptr, -17, 0, nullptr},
        {kLine79.c_str(), nullptr, nullptr, 9, nullptr, nullptr, -17, 0, nullptr},
        {"bare\nLF", "a/b", nullptr, 1, nullptr, nullptr, -17, 0, nullptr},
        // 3.-7. in order
        {"Hi", "text/plain", "a\"b", 0, nullptr, nullptr, -18, 0, nullptr},
        {"Hi", "", nullptr, 0, nullptr, nullptr, -18, 0, nullptr},
        {"Hi", "plain", "a\"b", 0, "a\"b", nullptr, -19, 0, nullptr},
        {"Hi", "plain", nullptr, 0, "a\"b", "x\ny", -12, 0, nullptr},
        {"Hi", "plain", nullptr, 0, "caf\xc3\xa9", nullptr, -12, 0, nullptr},
        {"Hi", "plain", nullptr, 0, nullptr, "x\r\ny", -15, 0, nullptr},
        {"Hi", "plain", nullptr, 0, nullptr, "caf\xc3\xa9", -15, 0, nullptr},
    };
    int index = 0;
    for (const EntityRow& row : rows) {
        OutgoingMessage m;
        // The first entity gives a refused call something to damage and puts an accepted one at
        // index 1. Its alternative flag is false and the tested one's is true, so the checks can
        // tell them apart.
        ASSERT_TRUE(m.AddMimeEntity("First", nullptr, nullptr, 0, nullptr, nullptr, false));
        const std::string before = Dump(m);
        const bool ok = m.AddMimeEntity(row.body, row.subtype, row.charset, row.encoding,
                                        row.displayName, row.description, true);
        EXPECT_EQ(ok, row.want == 1) << "row " << index;
        EXPECT_EQ(m.status, row.want) << "row " << index;
        if (row.want != 1) {
            // The existing entity must survive and no half-built one may be added. The other body
            // parts are empty here, so their removal, which happens even on refusal, does not
            // show.
            EXPECT_EQ(Dump(m), before) << "row " << index;
            ++index;
            continue;
        }
        ASSERT_EQ(m.EntityCount(), 2) << "row " << index;
        const OutgoingEntity& e = m.entities[1];
        // No row has a null body, so the comparison needs no guard.
        EXPECT_EQ(e.body.view(), row.body) << "row " << index;
        EXPECT_EQ(Dump(e.textSubtype), row.subtype ? Show(row.subtype) : "<none>")
            << "row " << index;
        EXPECT_EQ(e.encoding, row.storedEncoding) << "row " << index;
        // Joins three optional texts for one comparison. In the "html" row the single quotes come
        // from Dump, while the double quotes around iso 8859-1 and my page.html are part of the
        // stored values.
        EXPECT_EQ(Dump(e.charset) + "|" + Dump(e.displayName) + "|" + Dump(e.description),
                  row.stored)
            << "row " << index;
        EXPECT_TRUE(e.fields.empty());
        EXPECT_TRUE(e.alternative);
        EXPECT_FALSE(m.entities[0].alternative);
        ++index;
    }
}

TEST(OutgoingEntities, HeaderStatusesInStepOrder) {
    // The index is checked before the name and the name before the body, so index 2 with "bad
    // name" and a broken body gives -14. Spaces around a name are trimmed, but those around a body
    // are kept. A line break in a body passes when a space follows it, as in "a\r\n b", and gives
    // -15 in "bad\r\nbody".
    struct Row {
        std::int32_t index;
        const char* name;
        const char* body;
        EngineStatus want;
        const char* storedName;
    } rows[] = {
        {0, "X-A", "1", 1, "X-A"},
        {1, "  X-B  ", " spaced body ", 1, "X-B"},
        {1, "Content-Type", "image/png", 1, "Content-Type"},  // the writer sorts these out
        {0, "X-Folded", "a\r\n b", 1, "X-Folded"},
        {0, "X-Empty", nullptr, 1, "X-Empty"},
        {2, "X-A", "1", -14, nullptr},
        {-1, "X-A", "1", -14, nullptr},
        {2, "bad name", "bad\r\nbody", -14, nullptr},
        {0, nullptr, "1", -16, nullptr},
        {0, "   ", "1", -16, nullptr},
        {0, "X:A", "1", -16, nullptr},
        {0, "X A", "1", -16, nullptr},
        {0, "\tX-A", "1", -16, nullptr},  // only spaces are trimmed
        {0, "X:A", "bad\r\nbody", -16, nullptr},
        {0, "X-A", "bad\r\nbody", -15, nullptr},
        {0, "X-A", "caf\xc3\xa9", -15, nullptr},
    };
    for (const Row& row : rows) {
        OutgoingMessage m;
        // Two entities make 0 and 1 the valid indexes, so the rows with 2 and -1 sit just outside
        // either end.
        ASSERT_TRUE(m.AddMimeEntity("One", nullptr, nullptr, 0, nullptr, nullptr, false));
        ASSERT_TRUE(m.AddMimeEntity("Two", nullptr, nullptr, 0, nullptr, nullptr, false));
        const std::string before = Dump(m);
        EXPECT_EQ(m.AddMimeEntityHeader(row.index, row.name, row.body), row.want == 1)
            << row.index << " " << Show(row.name);
        EXPECT_EQ(m.status, row.want) << row.index << " " << Show(row.name);
        if (row.want != 1) {
            EXPECT_EQ(Dump(m), before) << Show(row.name);
            continue;
        }
        // Only accepted rows get this far, and their index is 0 or 1, so the casts are in range
        // and 1 - index names the other entity.
        const OutgoingEntity& target = m.entities[static_cast<std::size_t>(row.index)];
        const OutgoingEntity& other = m.entities[static_cast<std::size_t>(1 - row.index)];
        ASSERT_EQ(target.fields.size(), 1u);
        EXPECT_TRUE(other.fields.empty());
        EXPECT_EQ(target.fields[0].name.view(), row.storedName);
        EXPECT_EQ(Dump(target.fields[0].body), row.body ? Show(row.body) : "<none>");
    }
    // Without any entity even index 0 is out of range.
    OutgoingMessage none;
    EXPECT_FALSE(none.AddMimeEntityHeader(0, "X-A", "1"));
    EXPECT_EQ(none.status, -14);
}

// What each operation leaves of the other body parts, refused or not.
TEST(OutgoingBodyParts, Exclusions) {
    AttachmentFiles files;
    const char* file = files.report.c_str();
    // Builds a message holding all four kinds of body part at once. The entity goes in last
    // because setting a body, adding an attachment or adding an encapsulated message drops the
    // entities, and AddMimeEntity would drop the other three.
    auto withEverything = [&] {
        OutgoingMessage m;
        // EXPECT is needed inside this lambda: ASSERT returns without a value, which does not
        // compile in a function that returns a message.
        EXPECT_TRUE(m.AddAuthor({"a@b.example", nullptr}));
        EXPECT_TRUE(m.AddHeader("X-A", "1"));
        EXPECT_TRUE(m.SetTextualBody("Body", nullptr, nullptr, 0));
        EXPECT_TRUE(m.AddAttachment(file, 2, nullptr, nullptr));
        EXPECT_TRUE(m.AddEncapsulatedMessage(test::SampleParsedMessage("inner")));
        m.entities.push_back(OutgoingEntity());  // directly, to see it go
        return m;
    };
    // Flags: body, attachments, encapsulated, entities.
    auto parts = [](const OutgoingMessage& m) {
        // One character per part in a fixed order, with '-' for an empty one: "BFM-" means that
        // only the entities are gone.
        return std::string(m.body.IsPresent() ? "B" : "-") + (m.attachments.empty() ? "-" : "F") +
               (m.encapsulated.empty() ? "-" : "M") + (m.entities.empty() ? "-" : "E");
    };
    struct Row {
        const char* what;
        // Lambdas without captures convert to this plain function pointer, so the file path is
        // passed as an argument instead of being captured.
        bool (*op)(OutgoingMessage&, const char* file);
        const char* left;
    } rows[] = {
        {"body",
         [](OutgoingMessage& m, const char*) {
             return m.SetTextualBody("New", nullptr, nullptr, 0);
         },
         "BFM-"},
        {"refused body",
         [](OutgoingMessage& m, const char*) { return m.SetTextualBody("New", "a/b", nullptr, 0); },
         "-FM-"},
        {"attachment",
         [](OutgoingMessage& m, const char* f) { return m.AddAttachment(f, 2, nullptr, nullptr); },
         "BFM-"},
        {"refused attachment",
         [](OutgoingMessage& m, const char*) {
             return m.AddAttachment("/nonexistent/x", 2, nullptr, nullptr);
         },
         "BFM-"},
        {"encapsulated",
         [](OutgoingMessage& m, const char*) { return m.AddEncapsulatedMessage(ParsedMessage()); },
         "BFM-"},
        {"entity",
         [](OutgoingMessage& m, const char*) {
             return m.AddMimeEntity("E", nullptr, nullptr, 0, nullptr, nullptr, false);
         },
         "---E"},
        {"refused entity",
         [](OutgoingMessage& m, const char*) {
             return m.AddMimeEntity("E", "a/b", nullptr, 0, nullptr, nullptr, false);
         },
         "---E"},
        {"entity header",
         [](OutgoingMessage& m, const char*) { return m.AddMimeEntityHeader(0, "X-A", "1"); },
         "BFME"},
    };
    for (const Row& row : rows) {
        // Each row starts from a new full message, so no row depends on what an earlier one
        // removed.
        OutgoingMessage m = withEverything();
        // The result is ignored on purpose, as some rows are meant to be refused. Refusal still
        // clears the competing parts: a refused entity leaves "---E", where E is the entity that
        // was there before, and a refused body loses both the old body and the entities.
        row.op(m, file);
        EXPECT_EQ(parts(m), row.left) << row.what;
        // Mailboxes and header fields are never touched by the body parts.
        EXPECT_EQ(m.authors.size(), 1u) << row.what;
        EXPECT_EQ(m.headers.size(), 1u) << row.what;
    }
    // The documented sequence: an entity after an attachment leaves no
    // attachment; a textual body afterwards leaves no entity.
    OutgoingMessage m;
    // Here one message goes through all the steps, so each call meets the state left by the one
    // before.
    ASSERT_TRUE(m.AddAttachment(file, 2, nullptr, nullptr));
    ASSERT_TRUE(m.AddMimeEntity("E", nullptr, nullptr, 0, nullptr, nullptr, false));
    EXPECT_EQ(parts(m), "---E");
    ASSERT_TRUE(m.SetTextualBody("Body", nullptr, nullptr, 0));
    EXPECT_EQ(parts(m), "B---");
}

}  // namespace
}  // namespace eml
