// ZEPOMessage through its interfaces: a new object, the collections filled
// from a fixture in the Part's order, DATEOPTIONS and the textual body,
// encapsulated messages to any depth, saving and loading, the in-memory
// members, attaching an engine handle, and the same members late-bound.
#include "automation/message_object.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "lc_all_scope.h"
#include "object_test_util.h"
#include "parser/textual_body.h"
#include "zepo_email.h"

namespace eml::automation {
namespace {

using namespace testing;
using runtime::Ref;

constexpr char kBrowse[] = "engine/browse.eml";

// The process id keeps test runs going on at the same time apart. Within one process the names
// passed in must differ.
std::string TempPath(const char* name) {
    return "/tmp/eml_msgobj_" + std::to_string(getpid()) + "_" + name;
}

// Loads a file and checks both answers: the status of the call and the engine's code in result. A
// failure is reported with the path, but the object is returned anyway, so the test goes on with
// an empty message.
Ref<IZEPOMessageEx> Loaded(const std::string& path) {
    Ref<IZEPOMessageEx> message = NewMessage();
    String name = runtime::AllocString(Wide(path));
    std::int16_t result = 0;
    EXPECT_EQ(message->LoadMessage(name, &result), runtime::kOk);
    EXPECT_EQ(result, EML_SUCCESS) << path;
    // The string stays the caller's property across the call and is freed here.
    runtime::FreeString(name);
    return message;
}

TEST(MessageObject, NewObjectHasNoMessage) {
    Ref<IZEPOMessageEx> message = NewMessage();
    using Getter = Status (IZEPOMessageEx::*)(String*);
    // The list is typed for the extended interface. Pointers to members of the base interface
    // convert to it, so one loop can call the getters of both.
    for (Getter getter : std::initializer_list<Getter>{
             &IZEPOMessage::get_SenderName, &IZEPOMessage::get_SenderAddress,
             &IZEPOMessage::get_Date, &IZEPOMessage::get_Subject, &IZEPOMessage::get_ContentType,
             &IZEPOMessage::get_ContentSubtype, &IZEPOMessage::get_Encoding,
             &IZEPOMessage::get_TextualBody, &IZEPOMessage::get_TextualBodyFormat,
             &IZEPOMessage::get_TextualBodyCharSet, &IZEPOMessageEx::get_SavedText}) {
        String s = nullptr;
        // Text getters have no result code to report through, so the missing message shows as a
        // failed status and the string stays null.
        EXPECT_EQ((message.get()->*getter)(&s), runtime::kFailure);
        EXPECT_EQ(s, nullptr);
    }
    // Collections behave differently from the texts: they exist without a message and are just
    // empty.
    Ref<IZMailboxes> authors;
    ASSERT_EQ(message->get_Authors(authors.Put()), runtime::kOk);
    EXPECT_EQ(CountOf(authors.get()), 0);
    std::int16_t result = 0;
    // Methods with a result parameter succeed as calls and put the failure into result. This is
    // the behaviour while EnableMethodErrors is off.
    EXPECT_EQ(message->SaveMessage(nullptr, runtime::kVariantTrue, &result), runtime::kOk);
    EXPECT_EQ(result, EML_ERROR_FAILED);
    EXPECT_EQ(message->GetContentParameter(nullptr, &result), runtime::kOk);
    EXPECT_EQ(result, EML_ERROR_FAILED);
    EXPECT_EQ(message->ShowViewDialog(0, nullptr, VDLG_DEFAULT, &result), runtime::kOk);
    EXPECT_EQ(result, EML_ERROR_FAILED);
    runtime::OwnedVariant bytes;
    EXPECT_EQ(message->get_OriginalBytes(&bytes), runtime::kFailure);
    // The null pointer is noticed first. Otherwise the answer would be kFailure, as for the other
    // getters of an object without a message.
    EXPECT_EQ(message->get_Subject(nullptr), runtime::kNullPointer);
    // Both interfaces and the error-information answer for both.
    Ref<IZEPOMessage> plain;
    EXPECT_EQ(message->Query(IZEPOMessage::kIid, plain.PutVoid()), runtime::kOk);
    Ref<runtime::ErrorInfoSupport> support;
    ASSERT_EQ(runtime::QueryAs(message.get(), support.Put()), runtime::kOk);
    EXPECT_EQ(support->SupportsErrorInfo(IZEPOMessage::kIid), runtime::kOk);
    EXPECT_EQ(support->SupportsErrorInfo(IZEPOMessageEx::kIid), runtime::kOk);
}

TEST(MessageObject, CollectionsFollowTheFieldsInOrder) {
    Ref<IZEPOMessageEx> m = Loaded(Fixture(kBrowse));
    EXPECT_EQ(Read(m.get(), &IZEPOMessage::get_SenderName), u"Office");
    EXPECT_EQ(Read(m.get(), &IZEPOMessage::get_SenderAddress), u"office@example.org");
    // Pairs a getter with the addresses it should yield, in order. An empty list, as for BCC,
    // still requires the getter to succeed.
    struct Row {
        Status (IZEPOMessage::*list)(IZMailboxes**);
        std::vector<std::u16string> addresses;
    };
    // To: the plain mailbox first, then the group members; an empty group
    // adds nothing.
    const Row rows[] = {
        {&IZEPOMessage::get_Authors, {u"jane@example.org"}},
        {&IZEPOMessage::get_ReplyTo, {u"help@example.org"}},
        {&IZEPOMessage::get_To, {u"carl@example.org", u"ann@example.org", u"ben@example.org"}},
        {&IZEPOMessage::get_CC, {u"dora@example.org"}},
        {&IZEPOMessage::get_BCC, {}},
    };
    for (const Row& row : rows) {
        Ref<IZMailboxes> list;
        ASSERT_EQ((m.get()->*row.list)(list.Put()), runtime::kOk);
        // Fatal, because the loop below indexes by the expected length and would run past the end
        // of a shorter collection.
        ASSERT_EQ(CountOf(list.get()), static_cast<std::int32_t>(row.addresses.size()));
        for (std::size_t i = 0; i < row.addresses.size(); ++i) {
            Ref<IZMailbox> mailbox = ItemAt<IZMailbox>(list.get(), static_cast<std::int32_t>(i));
            EXPECT_EQ(Read(mailbox.get(), &IZMailbox::get_EmailAddress), row.addresses[i]);
        }
    }
    Ref<IZMailboxes> authors;
    ASSERT_EQ(m->get_Authors(authors.Put()), runtime::kOk);
    EXPECT_EQ(Read(ItemAt<IZMailbox>(authors.get(), 0).get(), &IZMailbox::get_DisplayName),
              u"Doe, Jane");
    // Header fields: distinct names in order, each name's fields together.
    Ref<IZHeaderFields> fields;
    ASSERT_EQ(m->get_HeaderFields(fields.Put()), runtime::kOk);
    std::vector<std::u16string> names;
    for (std::int32_t i = 0; i < CountOf(fields.get()); ++i)
        names.push_back(
            Read(ItemAt<IZHeaderField>(fields.get(), i).get(), &IZHeaderField::get_FieldName));
    EXPECT_EQ(names, (std::vector<std::u16string>{u"From", u"Sender", u"To", u"Cc", u"Reply-To",
                                                  u"Subject", u"Date", u"X-Note", u"X-Note",
                                                  u"MIME-Version", u"Content-Type"}));
    // Indexes count from zero. The two X-Note fields are at 7 and 8, so 8 is the second of them.
    EXPECT_EQ(Read(ItemAt<IZHeaderField>(fields.get(), 8).get(), &IZHeaderField::get_FieldBody),
              u"second");
    Ref<IZMimeEntities> attachments, entities;
    ASSERT_EQ(m->get_Attachments(attachments.Put()), runtime::kOk);
    ASSERT_EQ(m->get_MimeEntities(entities.Put()), runtime::kOk);
    EXPECT_EQ(CountOf(attachments.get()), 2);  // the alternative and the file
    EXPECT_EQ(CountOf(entities.get()), 3);
    EXPECT_EQ(Read(ItemAt<IZMimeEntity>(attachments.get(), 1).get(), &IZMimeEntity::get_Filename),
              u"menu.bin");
    // Every mixed part is an entity, and the alternative has its two parts.
    Ref<IZMimeEntities> parts;
    // Entity 0 is the alternative part. Its own parts are reached through the same kind of
    // collection, one level down.
    ASSERT_EQ(ItemAt<IZMimeEntity>(entities.get(), 0)->get_MimeEntities(parts.Put()), runtime::kOk);
    EXPECT_EQ(CountOf(parts.get()), 2);
    // No textual entity at the top: empty texts, no failure.
    EXPECT_EQ(Read(m.get(), &IZEPOMessage::get_TextualBody), u"");
    EXPECT_EQ(Read(m.get(), &IZEPOMessage::get_ContentType), u"multipart");
    EXPECT_EQ(Read(m.get(), &IZEPOMessage::get_ContentSubtype), u"mixed");
    std::int16_t result = 0;
    String name = runtime::AllocString(u"BOUNDARY");
    // Looking up a parameter takes two steps: the method reports whether it was found, and the
    // value is then read from ContentParameterValue.
    EXPECT_EQ(m->GetContentParameter(name, &result), runtime::kOk);
    runtime::FreeString(name);
    EXPECT_EQ(result, EML_SUCCESS);
    EXPECT_EQ(Read(m.get(), &IZEPOMessage::get_ContentParameterValue), u"=_outer");
}

// Neither field stands in for the other: a lone Sender leaves the authors empty, and a lone From
// leaves the sender's name and address empty.
TEST(MessageObject, SenderAndFromAreApart) {
    Ref<IZEPOMessageEx> senderOnly =
        MessageOf("Sender: Desk <desk@example.org>\r\nSubject: s\r\n\r\nbody\r\n");
    Ref<IZMailboxes> authors;
    ASSERT_EQ(senderOnly->get_Authors(authors.Put()), runtime::kOk);
    EXPECT_EQ(CountOf(authors.get()), 0);
    EXPECT_EQ(Read(senderOnly.get(), &IZEPOMessage::get_SenderName), u"Desk");
    Ref<IZEPOMessageEx> fromOnly = MessageOf("From: Ann <ann@example.org>\r\n\r\nbody\r\n");
    EXPECT_EQ(Read(fromOnly.get(), &IZEPOMessage::get_SenderName), u"");
    EXPECT_EQ(Read(fromOnly.get(), &IZEPOMessage::get_SenderAddress), u"");
    ASSERT_EQ(fromOnly->get_Authors(authors.Put()), runtime::kOk);
    EXPECT_EQ(CountOf(authors.get()), 1);
}

TEST(MessageObject, DateOptionsChangeTheDateAndALoadResetsThem) {
    const std::string path = Fixture(kBrowse);
    Ref<IZEPOMessageEx> m = Loaded(path);
    EXPECT_EQ(Read(m.get(), &IZEPOMessage::get_Date), u"Tue, 3 Jun 2003 09:05");
    // Combining the options with | gives an integer, which C++ does not turn back into the
    // enumeration without a cast.
    ASSERT_EQ(
        m->put_DATEOPTIONS(static_cast<DATEOPTIONS>(DATE_INCLUDE_SECONDS | DATE_INCLUDE_TIMEZONE)),
        runtime::kOk);
    // Seconds and zone are only added to the text. The time stays 09:05 and is not moved to
    // another zone.
    EXPECT_EQ(Read(m.get(), &IZEPOMessage::get_Date), u"Tue, 3 Jun 2003 09:05:07 +0100");
    // Changed only so that the load below has something to reset besides the date options.
    m->put_PreferredTextualBodyFormat(FORMAT_HTML);
    String name = runtime::AllocString(Wide(path));
    std::int16_t result = 0;
    EXPECT_EQ(m->LoadMessage(name, &result), runtime::kOk);
    runtime::FreeString(name);
    // Starts at a value other than the expected one, as format does below, so a getter that wrote
    // nothing would be caught.
    DATEOPTIONS options = DATE_NO_TIME;
    EXPECT_EQ(m->get_DATEOPTIONS(&options), runtime::kOk);
    EXPECT_EQ(options, DATE_DEFAULT);
    BODYFORMAT format = FORMAT_OTHER;
    EXPECT_EQ(m->get_PreferredTextualBodyFormat(&format), runtime::kOk);
    EXPECT_EQ(format, FORMAT_PLAIN);
    // A date the reader rejects is a general failure.
    Ref<IZEPOMessageEx> bad = MessageOf("Date: 3 Jun 2003\r\n\r\nx\r\n");
    String s = nullptr;
    // The date has no time of day. Only reading the property fails; the message itself was loaded.
    EXPECT_EQ(bad->get_Date(&s), runtime::kFailure);
}

TEST(MessageObject, TextualBodyFollowsThePreferredFormat) {
    Ref<IZEPOMessageEx> m = MessageOf(
        "Content-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\n"
        "Content-Type: text/plain; charset=us-ascii\r\n\r\nplain text\r\n--b\r\n"
        "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n"
        "\r\n<p>ht=\r\nml</p>\r\n--b--\r\n");
    // The line end before a boundary belongs to the boundary, so the body ends right after "text".
    EXPECT_EQ(Read(m.get(), &IZEPOMessage::get_TextualBody), u"plain text");
    EXPECT_EQ(Read(m.get(), &IZEPOMessage::get_TextualBodyFormat), u"plain");
    m->put_PreferredTextualBodyFormat(FORMAT_HTML);
    // The = at the end of a quoted-printable line is a soft break, so "ht" and "ml" join without a
    // line end.
    EXPECT_EQ(Read(m.get(), &IZEPOMessage::get_TextualBody), u"<p>html</p>");
    EXPECT_EQ(Read(m.get(), &IZEPOMessage::get_TextualBodyCharSet), u"utf-8");
    // With FORMAT_OTHER the alternative is picked by the subtype text set next. Naming "plain"
    // leads back to the first part.
    m->put_PreferredTextualBodyFormat(FORMAT_OTHER);
    String other = runtime::AllocString(u"plain");
    EXPECT_EQ(m->put_OtherPreferredTextualBodyFormat(other), runtime::kOk);
    runtime::FreeString(other);
    EXPECT_EQ(Read(m.get(), &IZEPOMessage::get_OtherPreferredTextualBodyFormat), u"plain");
    EXPECT_EQ(Read(m.get(), &IZEPOMessage::get_TextualBody), u"plain text");
}

// The decoded body, and its UTF-8 text where the code page cannot hold its
// bytes, stay with the message: reading the property again derives nothing
// until another alternative is chosen or another message is loaded.
TEST(MessageObject, TextualBodyReadAgainIsNotDecodedAgain) {
    // Has to come before setenv, since it remembers the value it finds. Its destructor restores
    // that value even when a fatal check leaves the test early.
    SavedLcAll savedLcAll;
    setenv("LC_ALL", "C.UTF-8", 1);
    Ref<IZEPOMessageEx> m = MessageOf(
        "Content-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\n"
        "Content-Type: text/plain; charset=ISO-8859-1\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n\r\nGr=FC=DFe=\r\n!\r\n--b\r\n"
        "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n"
        "\r\nPHA+aDwvcD4=\r\n--b--\r\n");
    const struct {
        BODYFORMAT format;
        const char16_t* text;
    } reads[] = {{FORMAT_PLAIN, u"Gr\u00FC\u00DFe!"}, {FORMAT_HTML, u"<p>h</p>"}};
    for (const auto& read : reads) {
        SCOPED_TRACE(static_cast<int>(read.format));
        m->put_PreferredTextualBodyFormat(read.format);
        // The counter must rise on the first read after a format is chosen and then stand still
        // over three more reads. The rise is not given as an exact number, because one read may
        // derive more than one thing.
        std::uint64_t before = DerivedBodyCount();
        EXPECT_EQ(Read(m.get(), &IZEPOMessage::get_TextualBody), read.text);
        EXPECT_GT(DerivedBodyCount(), before);
        before = DerivedBodyCount();
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(Read(m.get(), &IZEPOMessage::get_TextualBody), read.text);
        EXPECT_EQ(DerivedBodyCount(), before);
    }
    std::int16_t result = 0;
    runtime::OwnedVariant text;
    // The escape =3D stands for the equals sign, so a decoded body reads "next=2". The old body or
    // the undecoded one would differ from that.
    const std::string next = "Content-Transfer-Encoding: quoted-printable\r\n\r\nnext=3D2";
    ASSERT_EQ(runtime::CreateByteArray(
                  {reinterpret_cast<const std::uint8_t*>(next.data()), next.size()}, &text.bytes),
              runtime::kOk);
    // Set only once the array exists, so that a failed creation does not leave a variant that
    // claims to hold one.
    text.type = runtime::kVarByteArray;
    ASSERT_EQ(m->LoadFromText(&text, &result), runtime::kOk);
    m->put_PreferredTextualBodyFormat(FORMAT_PLAIN);
    EXPECT_EQ(Read(m.get(), &IZEPOMessage::get_TextualBody), u"next=2");
}

// message/rfc822 inside message/rfc822 inside a mixed message.
constexpr char kNestedMessages[] =
    "Subject: outer\r\nContent-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\n"
    "Content-Type: message/rfc822\r\n\r\nSubject: middle\r\nContent-Type: message/rfc822\r\n\r\n"
    "Subject: inner\r\n\r\ninnermost text\r\n--o--\r\n";

TEST(MessageObject, EncapsulatedMessagesAreFilledToAnyDepthAndLocked) {
    Ref<IZEPOMessageEx> m = MessageOf(kNestedMessages);
    std::vector<std::u16string> subjects;
    // Holds the message of the current depth. It is typed by the plain interface, since that is
    // what the inner collections hand out.
    Ref<IZEPOMessage> level(m.get());
    // Goes down one message at a time and stops at the first without an inner one, after outer,
    // middle and inner. The fatal count check makes sure there is a single way down.
    while (true) {
        subjects.push_back(Read(level.get(), &IZEPOMessage::get_Subject));
        Ref<IZMessages> inner;
        ASSERT_EQ(level->get_EncapsulatedMessages(inner.Put()), runtime::kOk);
        if (CountOf(inner.get()) == 0) break;
        ASSERT_EQ(CountOf(inner.get()), 1);
        // The collection belongs to the message, so both ways of removing are refused, and the
        // count afterwards shows that nothing was taken out.
        EXPECT_EQ(inner->Remove(0), runtime::kFailure);
        EXPECT_EQ(inner->RemoveAll(), runtime::kFailure);
        EXPECT_EQ(CountOf(inner.get()), 1);
        // Takes a reference of its own, so the message outlives the collection variable, which
        // ends with this round.
        level = ItemAt<IZEPOMessage>(inner.get(), 0);
    }
    EXPECT_EQ(subjects, (std::vector<std::u16string>{u"outer", u"middle", u"inner"}));
    EXPECT_EQ(Read(level.get(), &IZEPOMessage::get_TextualBody), u"innermost text");
    // An encapsulated message's original bytes are its part of the parent.
    Ref<IZEPOMessageEx> innermost;
    // OriginalBytes is a member of the extended interface, so the object has to be asked for that
    // one first.
    ASSERT_EQ(level->Query(IZEPOMessageEx::kIid, innermost.PutVoid()), runtime::kOk);
    runtime::OwnedVariant bytes;
    ASSERT_EQ(innermost->get_OriginalBytes(&bytes), runtime::kOk);
    // The line end before the closing boundary is not part of the inner message, so the bytes stop
    // after "text".
    EXPECT_EQ(BytesOf(bytes), "Subject: inner\r\n\r\ninnermost text");
}

TEST(MessageObject, ObjectsHandedOutKeepTheirCopiesAfterAReload) {
    Ref<IZEPOMessageEx> m = MessageOf(kNestedMessages);
    Ref<IZMessages> inner;
    ASSERT_EQ(m->get_EncapsulatedMessages(inner.Put()), runtime::kOk);
    // Refers to the middle message itself rather than to its place in the collection, which the
    // reload below empties.
    Ref<IZEPOMessage> kept = ItemAt<IZEPOMessage>(inner.get(), 0);
    runtime::OwnedVariant text(u"Subject: other\r\n\r\nx\r\n");
    std::int16_t result = 0;
    ASSERT_EQ(m->LoadFromText(&text, &result), runtime::kOk);
    EXPECT_EQ(result, EML_SUCCESS);
    EXPECT_EQ(CountOf(inner.get()), 0);  // the same collection, refilled
    EXPECT_EQ(Read(m.get(), &IZEPOMessage::get_Subject), u"other");
    EXPECT_EQ(Read(kept.get(), &IZEPOMessage::get_Subject), u"middle");
}

TEST(MessageObject, FailedLoadLeavesTheObjectEmpty) {
    Ref<IZEPOMessageEx> m = Loaded(Fixture(kBrowse));
    String name = runtime::AllocString(u"/nonexistent/dir/message.eml");
    std::int16_t result = 0;
    // The object held a message before this call. A failed load does not keep it: afterwards the
    // texts fail and the collections are empty, as in a new object.
    EXPECT_EQ(m->LoadMessage(name, &result), runtime::kOk);
    runtime::FreeString(name);
    EXPECT_EQ(result, EML_ERROR_FAILED);
    String s = nullptr;
    EXPECT_EQ(m->get_Subject(&s), runtime::kFailure);
    Ref<IZMailboxes> to;
    ASSERT_EQ(m->get_To(to.Put()), runtime::kOk);
    EXPECT_EQ(CountOf(to.get()), 0);
    // No file name at all.
    EXPECT_EQ(m->LoadMessage(nullptr, &result), runtime::kOk);
    // A missing name has a code of its own, different from that of a file which cannot be read.
    EXPECT_EQ(result, EML_ERROR_INVALID_PARAMETER);
    // With method errors on the failure is raised, and the code is still given.
    m->put_EnableMethodErrors(runtime::kVariantTrue);
    // The code has its top bit set, so the status is cast to unsigned to compare it with the
    // literal. The raised error does not replace result, which is still filled in.
    EXPECT_EQ(static_cast<std::uint32_t>(m->SaveMessage(nullptr, 0, &result)), 0x800A4E25u);
    EXPECT_EQ(result, EML_ERROR_FAILED);
    EXPECT_EQ(runtime::TakeErrorDescription(), u"ZEPO Error: The function failed to continue.");
}

TEST(MessageObject, SavedTextIsWhatSaveMessageWritesAndOriginalBytesAreAsRead) {
    const std::string input = ReadFile(Fixture(kBrowse));
    Ref<IZEPOMessageEx> m = MessageOf(input);
    runtime::OwnedVariant original, saved;
    ASSERT_EQ(m->get_OriginalBytes(&original), runtime::kOk);
    EXPECT_EQ(BytesOf(original), input);
    ASSERT_EQ(m->get_SavedBytes(&saved), runtime::kOk);
    const std::string path = TempPath("saved.eml");
    // A file left behind by an earlier run would make the first save fail, because it is done with
    // overwriting off.
    std::remove(path.c_str());
    String name = runtime::AllocString(Wide(path));
    std::int16_t result = 0;
    EXPECT_EQ(m->SaveMessage(name, runtime::kVariantFalse, &result), runtime::kOk);
    EXPECT_EQ(result, EML_SUCCESS);
    // SavedBytes was read before the file was written, and both have to give the same bytes.
    EXPECT_EQ(ReadFile(path), BytesOf(saved));
    // Overwrite clear: an existing file makes it fail.
    EXPECT_EQ(m->SaveMessage(name, runtime::kVariantFalse, &result), runtime::kOk);
    EXPECT_EQ(result, EML_ERROR_FAILED);
    EXPECT_EQ(m->SaveMessage(name, runtime::kVariantTrue, &result), runtime::kOk);
    EXPECT_EQ(result, EML_SUCCESS);
    EXPECT_EQ(Read(m.get(), &IZEPOMessageEx::get_SavedText), Wide(BytesOf(saved)));
    // The file loads back to the same saved text.
    Ref<IZEPOMessageEx> again = Loaded(path);
    runtime::OwnedVariant savedAgain;
    ASSERT_EQ(again->get_SavedBytes(&savedAgain), runtime::kOk);
    // Saving is stable: loading the saved form and saving it again changes nothing, even where
    // that form differs from the original input.
    EXPECT_EQ(BytesOf(savedAgain), BytesOf(saved));
    runtime::FreeString(name);
    std::remove(path.c_str());
    // Loading from memory refuses what is neither text nor bytes.
    runtime::OwnedVariant number(std::int32_t{5});
    EXPECT_EQ(m->LoadFromText(&number, &result), runtime::kOk);
    EXPECT_EQ(result, EML_ERROR_INVALID_PARAMETER);
}

TEST(MessageObject, AttachTakesAnEngineHandleOver) {
    EmlHandle* handle = nullptr;
    const std::string path = Fixture(kBrowse);
    ASSERT_EQ(EmlLoadMessage(&handle, path.c_str()), EML_S_SUCCESS);
    Ref<IZEPOMessageEx> m = NewMessage();
    auto* object = static_cast<ZEPOMessage*>(m.get());
    // Attach has its own results, 1 for success and -100 for refusal, apart from the status codes
    // and the EML_ results.
    EXPECT_EQ(object->Attach(nullptr), -100);
    ASSERT_EQ(object->Attach(handle), 1);
    // Once attached, the handle is owned by the object. The caller's copy of the pointer is no
    // longer accepted for release.
    EXPECT_EQ(EmlReleaseHandle(&handle), EML_S_INVALID_HANDLE);  // no longer the caller's
    EXPECT_EQ(Read(m.get(), &IZEPOMessage::get_SenderName), u"Office");
    runtime::OwnedVariant original;
    ASSERT_EQ(m->get_OriginalBytes(&original), runtime::kOk);
    EXPECT_EQ(BytesOf(original), ReadFile(path));
    // A handle of another kind is refused.
    EmlHandle* outgoing = nullptr;
    ASSERT_EQ(EmlCreateMessage(&outgoing), EML_S_SUCCESS);
    // A refusal takes nothing over. The caller still owns the handle and has to release it, which
    // works below.
    EXPECT_EQ(object->Attach(outgoing), -100);
    EXPECT_EQ(EmlReleaseHandle(&outgoing), EML_S_SUCCESS);
}

TEST(MessageObject, LateBoundByName) {
    Ref<runtime::Dispatch> m;
    // Only the dispatch interface is asked for, so everything below goes through names and
    // variants.
    ASSERT_EQ(CreateMessageObject(nullptr, runtime::Dispatch::kIid, m.PutVoid()), runtime::kOk);
    runtime::OwnedVariant result;
    ASSERT_EQ(runtime::CallByName(m.get(), u"LoadFromText",
                                  {runtime::OwnedVariant(u"Subject: late\r\nTo: a@example.org, "
                                                         u"b@example.org\r\n\r\nbody\r\n")},
                                  &result),
              runtime::kOk);
    // The method's result parameter comes back as the return value of the late-bound call, a
    // 16-bit integer.
    EXPECT_EQ(result.int16, EML_SUCCESS);
    runtime::OwnedVariant subject;
    // Written in lower case on purpose: members are found by name regardless of case.
    ASSERT_EQ(runtime::GetProperty(m.get(), u"subject", &subject), runtime::kOk);
    EXPECT_EQ(runtime::StringView(subject.string), u"late");
    runtime::OwnedVariant to;
    ASSERT_EQ(runtime::GetProperty(m.get(), u"To", &to), runtime::kOk);
    // Fatal, since the dispatch member is used right below and is meaningful only for this type.
    ASSERT_EQ(to.type, runtime::kVarDispatch);
    runtime::OwnedVariant second;
    // Items count from zero, so index 1 is the second address of the To field.
    ASSERT_EQ(runtime::CallByName(to.dispatch, u"Item", {runtime::OwnedVariant(std::int32_t{1})},
                                  &second),
              runtime::kOk);
    runtime::OwnedVariant address;
    ASSERT_EQ(runtime::GetProperty(second.dispatch, u"EmailAddress", &address), runtime::kOk);
    EXPECT_EQ(runtime::StringView(address.string), u"b@example.org");
    // DATEOPTIONS is read-write by name; the text of a failure is readable.
    EXPECT_EQ(runtime::PutProperty(m.get(), u"DATEOPTIONS", runtime::OwnedVariant(std::int32_t{8})),
              runtime::kOk);
    EXPECT_EQ(runtime::PutProperty(m.get(), u"EnableMethodErrors", runtime::OwnedVariant(true)),
              runtime::kOk);
    // EnableMethodErrors was switched on just above, so the failure comes back as the status of
    // the call. While it is off, the same method succeeds as a call and reports through result.
    EXPECT_EQ(static_cast<std::uint32_t>(runtime::CallByName(
                  m.get(), u"ShowViewDialog",
                  {runtime::OwnedVariant(std::int32_t{0}), runtime::OwnedVariant(u"Caption"),
                   runtime::OwnedVariant(std::int32_t{0})},
                  &result)),
              0x800A4E87u);
    EXPECT_EQ(runtime::TakeErrorDescription(), u"ZEPO Error: Failed to create the dialog box.");
    runtime::OwnedVariant saved;
    ASSERT_EQ(runtime::GetProperty(m.get(), u"SavedBytes", &saved), runtime::kOk);
    // The message was loaded from host text and not from bytes. Saving gives its characters back
    // unchanged, header lines and line ends included.
    EXPECT_EQ(BytesOf(saved), "Subject: late\r\nTo: a@example.org, b@example.org\r\n\r\nbody\r\n");
}

}  // namespace
}  // namespace eml::automation
