// ZEPOSmtp without a server: initial values and conversions of the
// properties (late-bound by name and through the C++ interface), the
// methods that need a client, method errors, ApplyProperties as the saved
// file shows it, the body exclusions, the group builder, EncodeHeaderText,
// saving, and creation.
#include <climits>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "automation/smtp_test_util.h"
#include "transport/real_servers.h"

namespace eml::automation {
namespace {

using namespace eml::automation::testing;
using runtime::OwnedVariant;

// Checks what the mail object does on its own: how it converts properties, which codes its methods
// give, and how it composes and saves a message. Most methods write a code through their last
// pointer, 1 for success, and return kOk even on failure, unless EnableMethodErrors turns the code
// into a failing status with a description. Calls go both directly through the interface and
// late-bound by name, where Read, PutProperty and CallByName pass variants. SmtpSaveTest looks at
// the composed message by saving it and searching the file, because the properties are applied to
// the message at that point.
std::string Fixture(const char* name) {
    return std::string(EML_FIXTURES_DIR) + "/" + name;
}

// A property read late-bound: its type and its value as text.
std::string Read(IZEPOSmtp* smtp, std::u16string_view name) {
    OwnedVariant value;
    EXPECT_EQ(runtime::GetProperty(smtp, name, &value), runtime::kOk) << "property";
    switch (value.type) {
        case runtime::kVarString:
            // A null string gives (null) without quotes, while an empty one would give ''. The
            // tables rely on this difference to show that empty text is stored as none.
            if (value.string == nullptr) return "(null)";
            // Each UTF-16 unit is narrowed to one char, which keeps ASCII text intact. Text
            // outside ASCII is therefore tested through the interface and not through this helper.
            return "'" +
                   std::string(runtime::StringView(value.string).begin(),
                               runtime::StringView(value.string).end()) +
                   "'";
        case runtime::kVarInt32:
            return std::to_string(value.int32);
        case runtime::kVarBool:
            // A true variant boolean is -1, not 1, so true reads as "bool -1" and false as "bool
            // 0".
            return "bool " + std::to_string(value.boolean);
        default:
            return "type " + std::to_string(value.type);
    }
}

TEST(SmtpObject, PropertiesStartWithTheirInitialValues) {
    Ref<IZEPOSmtp> smtp = NewSmtp();
    // All rows are read from one untouched object, which works because reading a property changes
    // nothing. Among the text properties TextualBodyCharSet is the one that does not start as
    // null.
    const struct {
        std::u16string_view name;
        std::string value;
    } rows[] = {
        {u"ServerAddress", "(null)"},
        {u"ServerPort", "25"},
        {u"Timeout", "30"},
        {u"UserName", "(null)"},
        {u"Password", "(null)"},
        {u"ServerResponse", "(null)"},
        {u"StopFireSendingStatusEvent", "bool 0"},
        {u"SenderName", "(null)"},
        {u"SenderAddress", "(null)"},
        {u"Subject", "(null)"},
        {u"TextualBody", "(null)"},
        {u"TextualBodyFormat", "1"},
        {u"OtherTextualBodyFormat", "(null)"},
        {u"TextualBodyCharSet", "'US-ASCII'"},
        {u"TextualBodyEncoding", "0"},
        {u"EnableMethodErrors", "bool 0"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Read(smtp.get(), row.name), row.value)
            << std::string(row.name.begin(), row.name.end());
    }
}

TEST(SmtpObject, PropertiesStoreAsTheConversionsSay) {
    // Port and time-out take the absolute value, and the port then keeps its low 16 bits: 70000 -
    // 65536 = 4464. INT_MIN has no positive counterpart and becomes 2147483647, which is the
    // time-out as it stands and 65535 as a port. Booleans turn any nonzero number into -1.
    const struct {
        std::u16string_view name;
        OwnedVariant written;
        std::string read;
    } rows[] = {
        {u"ServerAddress", u"mail.example", "'mail.example'"},
        {u"ServerAddress", u"", "(null)"},  // empty is none
        {u"UserName", u"ann", "'ann'"},
        {u"Password", u"pw", "'pw'"},
        {u"SenderName", u"Ann", "'Ann'"},
        {u"SenderAddress", u"ann@a.example", "'ann@a.example'"},
        {u"Subject", u"Hi", "'Hi'"},
        {u"TextualBody", u"Body", "'Body'"},
        {u"OtherTextualBodyFormat", u"x-own", "'x-own'"},
        {u"TextualBodyCharSet", u"", "(null)"},
        {u"ServerPort", std::int32_t{-587}, "587"},    // absolute value
        {u"ServerPort", std::int32_t{70000}, "4464"},  // read as its low 16 bits
        {u"ServerPort", std::int32_t{INT_MIN}, "65535"},
        {u"Timeout", std::int32_t{-45}, "45"},
        {u"Timeout", std::int32_t{INT_MIN}, "2147483647"},
        {u"TextualBodyFormat", std::int32_t{9}, "9"},  // enumerations unchanged
        {u"TextualBodyEncoding", std::int32_t{-3}, "-3"},
        {u"StopFireSendingStatusEvent", std::int16_t{2}, "bool -1"},  // as a boolean
        {u"EnableMethodErrors", std::int32_t{5}, "bool -1"},
    };
    for (const auto& row : rows) {
        // A new object for each row keeps a value written by one row from hiding a failed write in
        // a later row for the same property.
        Ref<IZEPOSmtp> smtp = NewSmtp();
        const std::string name(row.name.begin(), row.name.end());
        ASSERT_EQ(runtime::PutProperty(smtp.get(), row.name, row.written), runtime::kOk) << name;
        EXPECT_EQ(Read(smtp.get(), row.name), row.read) << name;
    }
}

TEST(SmtpObject, TextsCrossInTheCodePageAndAccessorsCheckTheirPointers) {
    Ref<IZEPOSmtp> smtp = NewSmtp();
    ASSERT_EQ(smtp->put_Subject(Bstr(u"Gr\u00fc\u00dfe")), runtime::kOk);
    String subject = nullptr;
    ASSERT_EQ(smtp->get_Subject(&subject), runtime::kOk);
    EXPECT_EQ(Take(subject).wide, u"Gr\u00fc\u00dfe");
    // One getter for each kind of value: text, port, enumeration and booleans. A null result
    // pointer gives an error status even with method errors off, unlike a failing method, which
    // then returns kOk.
    EXPECT_EQ(smtp->get_ServerAddress(nullptr), runtime::kNullPointer);
    EXPECT_EQ(smtp->get_ServerPort(nullptr), runtime::kNullPointer);
    EXPECT_EQ(smtp->get_TextualBodyFormat(nullptr), runtime::kNullPointer);
    EXPECT_EQ(smtp->get_StopFireSendingStatusEvent(nullptr), runtime::kNullPointer);
    EXPECT_EQ(smtp->get_EnableMethodErrors(nullptr), runtime::kNullPointer);
    // Null strings store none, like empty ones.
    ASSERT_EQ(smtp->put_Subject(nullptr), runtime::kOk);
    ASSERT_EQ(smtp->get_Subject(&subject), runtime::kOk);
    EXPECT_EQ(subject, nullptr);
}

TEST(SmtpObject, MethodsThatNeedAClientOrAServerAddress) {
    Ref<IZEPOSmtp> smtp = NewSmtp();
    std::int16_t r = 0;
    // The lambdas capture nothing, so they convert to plain function pointers and calls with
    // different arguments fit in one table. Methods that work on a session give 20005 without a
    // client. Connect and the dialog would make one themselves, so they fail earlier, on the
    // missing server address, with 20014.
    const struct {
        const char* method;
        Status (*call)(IZEPOSmtp*, std::int16_t*);
        std::int16_t code;
    } rows[] = {
        {"Disconnect", [](IZEPOSmtp* s, std::int16_t* p) { return s->Disconnect(p); }, 20005},
        {"Login", [](IZEPOSmtp* s, std::int16_t* p) { return s->Login(p); }, 20005},
        {"SendCommand",
         [](IZEPOSmtp* s, std::int16_t* p) { return s->SendCommand(Bstr("NOOP"), p); }, 20005},
        {"GetLastServerResponse",
         [](IZEPOSmtp* s, std::int16_t* p) { return s->GetLastServerResponse(0, p); }, 20005},
        {"SendMessage", [](IZEPOSmtp* s, std::int16_t* p) { return s->SendMessage(p); }, 20005},
        {"Connect", [](IZEPOSmtp* s, std::int16_t* p) { return s->Connect(p); }, 20014},
        {"ShowSendDialog",
         [](IZEPOSmtp* s, std::int16_t* p) {
             return s->ShowSendDialog(0, nullptr, CDLG_DEFAULT, p);
         },
         20014},
    };
    for (const auto& row : rows) {
        // Cleared before each call, so a method that wrote no code would show as 0 and not pass
        // with the code of the row before.
        r = 0;
        EXPECT_EQ(row.call(smtp.get(), &r), runtime::kOk) << row.method;
        EXPECT_EQ(r, row.code) << row.method;
    }
    // With a server address the dialog's client is made unconnected; the
    // dialog cannot be created here (no toolkit plugin beside this program).
    ASSERT_EQ(smtp->put_ServerAddress(Bstr("127.0.0.1")), runtime::kOk);
    EXPECT_EQ(smtp->ShowSendDialog(0, Bstr("Compose"), CDLG_DEFAULT, &r), runtime::kOk);
    // Code 20103 in place of 20014 shows that the address check was passed and that the call
    // failed only at creating the dialog.
    EXPECT_EQ(r, 20103);
}

TEST(SmtpObject, MethodErrorsRaiseTheCodeWithItsDescription) {
    Ref<IZEPOSmtp> smtp = NewSmtp();
    std::int16_t r = 0;
    // Method errors are off at first: the failure is visible in r alone, the status is kOk and no
    // description is left behind.
    EXPECT_EQ(smtp->SendMessage(&r), runtime::kOk);
    EXPECT_EQ(r, 20005);
    EXPECT_EQ(runtime::TakeErrorDescription(), u"");

    ASSERT_EQ(smtp->put_EnableMethodErrors(runtime::kVariantTrue), runtime::kOk);
    r = 0;
    // With method errors on, the same failure is returned as the status too. The code is still
    // written to r, so a caller that reads only r keeps working.
    EXPECT_EQ(smtp->SendMessage(&r), runtime::MethodFailure(20005));
    EXPECT_EQ(r, 20005);
    EXPECT_EQ(runtime::TakeErrorDescription(), u"ZEPO Error: The function failed to continue.");

    // Late-bound, the failure arrives with its description and source.
    OwnedVariant result;
    EXPECT_EQ(runtime::CallByName(smtp.get(), u"Connect", {}, &result),
              runtime::MethodFailure(20014));
    EXPECT_EQ(runtime::TakeErrorDescription(), u"ZEPO Error: One or more parameters are invalid.");
    runtime::ExceptionInfo exception;
    runtime::DispatchId id = 0;
    const char16_t* names[] = {u"Connect"};
    ASSERT_EQ(smtp->GetIdsOfNames(names, 1, &id), runtime::kOk);
    EXPECT_EQ(id, 1);
    OwnedVariant out;
    // Invoke itself answers kException and puts the failing status and the source into the
    // exception structure. CallByName above unpacks this and returns the method's own status.
    EXPECT_EQ(smtp->Invoke(id, 0, runtime::kInvokeMethod, {}, &out, &exception, nullptr),
              runtime::kException);
    EXPECT_EQ(exception.code, runtime::MethodFailure(20014));
    EXPECT_EQ(exception.source, u"ZEPOeMail.ZEPOSmtp.20");

    // Success is never raised.
    EXPECT_EQ(smtp->ResetGroup(&r), runtime::kOk);
    EXPECT_EQ(r, 1);
    Ref<runtime::ErrorInfoSupport> support;
    ASSERT_EQ(runtime::QueryAs(smtp.get(), support.Put()), runtime::kOk);
    // Error information is announced for the object's own interface and denied for another one, so
    // a host can tell whether a description belongs to the call it made.
    EXPECT_EQ(support->SupportsErrorInfo(IZEPOSmtp::kIid), runtime::kOk);
    EXPECT_EQ(support->SupportsErrorInfo(IZEPOPop3::kIid), runtime::kFalse);
}

TEST(SmtpObject, EveryMethodIsReachableByName) {
    Ref<IZEPOSmtp> smtp = NewSmtp();
    using Args = std::initializer_list<OwnedVariant>;
    const OwnedVariant yes = true;
    // The rows run in order on one object and depend on each other. AddMimeEntity creates entity
    // 0, so index 1 in the next row gives 20014. The group rows fill the builder, AddReplyToGroup
    // uses it, and ResetGroup empties it, which is why AddRecipientsGroup then gives 20014. Moving
    // a row can change its expected code.
    const struct {
        std::u16string_view name;
        Args args;
        std::int16_t code;
    } rows[] = {
        {u"Connect", {}, 20014},
        {u"Disconnect", {}, 20005},
        {u"Login", {}, 20005},
        {u"SendCommand", {u"NOOP"}, 20005},
        {u"GetLastServerResponse", {std::int32_t{0}}, 20005},
        {u"SendMessage", {}, 20005},
        {u"ShowSendDialog", {std::int32_t{0}, u"", std::int32_t{0}}, 20014},
        {u"AddAuthor", {u"Ann", u"ann@a.example"}, 1},
        {u"AddReplyTo", {u"", u"two@@a.example"}, 20013},
        {u"AddRecipient", {u"", u"bob@b.example", std::int32_t{9}}, 20014},
        {u"AddHeader", {u"To", u"x"}, 20014},
        {u"AddAttachment", {u"/nonexistent/file", std::int32_t{2}, u"", u""}, 20020},
        {u"AddEncapsulatedMessage", {u""}, 20014},
        {u"AddMimeEntity", {u"body", std::int32_t{1}, u"", u"", std::int32_t{1}, u"", u"", yes}, 1},
        {u"AddMimeEntityHeader", {std::int32_t{1}, u"X-A", u"b"}, 20014},
        {u"ClearMessageContents", {std::int32_t{127}}, 1},
        {u"SetGroupName", {u"G"}, 1},
        {u"AddToGroup", {u"", u"g@h.example"}, 1},
        {u"AddReplyToGroup", {yes}, 1},
        {u"ResetGroup", {}, 1},
        {u"AddRecipientsGroup", {std::int32_t{1}, yes}, 20014},
        {u"SaveMessage", {u"", yes}, 20014},
    };
    for (const auto& row : rows) {
        const std::string name(row.name.begin(), row.name.end());
        OwnedVariant result;
        ASSERT_EQ(runtime::CallByName(smtp.get(), row.name, row.args, &result), runtime::kOk)
            << name;
        // The code arrives as a 16-bit result variant, because a late-bound caller passes no
        // pointer for it. The status stays kOk for the failing rows, as method errors are off.
        ASSERT_EQ(result.type, runtime::kVarInt16) << name;
        EXPECT_EQ(result.int16, row.code) << name;
    }
}

// A composed object that saves into a private directory.
class SmtpSaveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        smtp_ = NewSmtp();
    }
    std::string Path(const char* name) const { return dir_.path() + "/" + name; }
    std::int16_t Call(Status status, std::int16_t r) {
        EXPECT_EQ(status, runtime::kOk);
        return r;
    }
    // Saves as name (replacing) and returns the file's text.
    std::string Save(const char* name = "saved.eml") {
        // Each successful call adds one more X-Unsent line to the message itself, so two saves in
        // a row do not give identical text. A failed save is recorded but does not end the test,
        // and whatever the file holds is returned.
        std::int16_t r = 0;
        EXPECT_EQ(smtp_->SaveMessage(Bstr(Path(name)), runtime::kVariantTrue, &r), runtime::kOk);
        EXPECT_EQ(r, 1);
        return ReadFile(Path(name));
    }
    std::int16_t AddAuthor() {
        // Gives back the code and leaves the fatal check to the caller, since ASSERT macros can be
        // used only in functions that return void. Tests that inspect a saved message call this
        // first, so that it has an author.
        std::int16_t r = 0;
        EXPECT_EQ(smtp_->AddAuthor(Bstr("Ann"), Bstr("ann@a.example"), &r), runtime::kOk);
        return r;
    }

    eml::testing::TempDir dir_;
    Ref<IZEPOSmtp> smtp_;
};

TEST_F(SmtpSaveTest, EachSaveAddsOneUnsentMarkAndTheFileHasNoDateOrId) {
    ASSERT_EQ(AddAuthor(), 1);
    ASSERT_EQ(smtp_->put_Subject(Bstr("Saved")), runtime::kOk);
    std::string first = Save();
    EXPECT_EQ(Count(first, "X-Unsent: 1\r\n"), 1);
    EXPECT_EQ(first.find("Date:"), std::string::npos);
    EXPECT_EQ(first.find("Message-ID:"), std::string::npos);
    EXPECT_NE(first.find("Subject: Saved\r\n"), std::string::npos);
    // The mark stays in the message and not just in the file, so a second save writes it twice
    // although the file was replaced.
    EXPECT_EQ(Count(Save(), "X-Unsent: 1\r\n"), 2);

    // Refused saves add no mark: a missing name, or a file that exists
    // without bOverwrite.
    std::int16_t r = 0;
    EXPECT_EQ(smtp_->SaveMessage(nullptr, runtime::kVariantTrue, &r), runtime::kOk);
    EXPECT_EQ(r, 20014);
    // The name is valid and the file exists from the saves above, so the refusal with 20005 comes
    // from the false overwrite flag. A missing name gives 20014 instead.
    EXPECT_EQ(smtp_->SaveMessage(Bstr(Path("saved.eml")), runtime::kVariantFalse, &r),
              runtime::kOk);
    EXPECT_EQ(r, 20005);
    // Any nonzero bOverwrite replaces.
    EXPECT_EQ(smtp_->SaveMessage(Bstr(Path("saved.eml")), 2, &r), runtime::kOk);
    EXPECT_EQ(r, 1);
    // Three saves have succeeded by now and two were refused. The check sets only a lower limit
    // for the marks.
    EXPECT_GE(Count(ReadFile(Path("saved.eml")), "X-Unsent: 1\r\n"), 3);
}

TEST_F(SmtpSaveTest, PropertiesAreAppliedAsTheFormatAndEncodingSay) {
    // The subtype "x-own" counts only with FORMAT_OTHER: the row with format 9 sets it too and
    // still gives text/plain. Encoding 7 is unknown and falls back to the automatic choice, which
    // is 7bit for the ASCII text Hello.
    const struct {
        std::int32_t format;
        const char* other;
        std::int32_t encoding;
        const char* contentType;
        const char* transferEncoding;
    } rows[] = {
        {FORMAT_PLAIN, nullptr, BODY_ENC_AUTO, "text/plain", "7bit"},
        {FORMAT_HTML, nullptr, BODY_ENC_BASE64, "text/html", "base64"},
        {FORMAT_ENRICHED, nullptr, BODY_ENC_QUOTEDPRINTABLE, "text/enriched", "quoted-printable"},
        {FORMAT_OTHER, "x-own", BODY_ENC_7BIT, "text/x-own", "7bit"},
        {9, "x-own", 7, "text/plain", "7bit"},  // other values: plain, auto
        {0, nullptr, -2, "text/plain", "7bit"},
    };
    ASSERT_EQ(AddAuthor(), 1);
    ASSERT_EQ(smtp_->put_TextualBody(Bstr("Hello")), runtime::kOk);
    // One object goes through all the rows, so each save must replace the content type and
    // encoding that the previous save had applied. The "x-own" text is also set back to null where
    // a row has none.
    for (const auto& row : rows) {
        // The cast lets numbers outside the enumeration reach the setter, which accepts them. They
        // are interpreted when the message is saved.
        ASSERT_EQ(smtp_->put_TextualBodyFormat(static_cast<BODYFORMAT>(row.format)), runtime::kOk);
        ASSERT_EQ(smtp_->put_OtherTextualBodyFormat(row.other ? Bstr(row.other) : Bstr(nullptr)),
                  runtime::kOk);
        ASSERT_EQ(smtp_->put_TextualBodyEncoding(static_cast<BODYENCODING>(row.encoding)),
                  runtime::kOk);
        const std::string text = Save();
        EXPECT_NE(text.find(std::string("Content-Type: ") + row.contentType), std::string::npos)
            << row.format << "\n"
            << text;
        EXPECT_NE(text.find(std::string("Content-Transfer-Encoding: ") + row.transferEncoding),
                  std::string::npos)
            << row.format << "\n"
            << text;
    }
    // The sender appears once set; a refused subject is the save's result.
    ASSERT_EQ(smtp_->put_SenderAddress(Bstr("desk@a.example")), runtime::kOk);
    EXPECT_NE(Save().find("Sender: <desk@a.example>\r\n"), std::string::npos);
    // Cleared again, it leaves the message too.
    ASSERT_EQ(smtp_->put_SenderAddress(nullptr), runtime::kOk);
    EXPECT_EQ(Save().find("Sender:"), std::string::npos);
    // A sender name is stored without complaint, but the field depends on the address, so the name
    // alone writes nothing.
    ASSERT_EQ(smtp_->put_SenderName(Bstr("Desk")), runtime::kOk);
    EXPECT_EQ(Save().find("Sender:"), std::string::npos) << "a name without an address";
    // The setter accepts the bare line feed with kOk. The text is checked when the save applies
    // it, so the error 20015 comes from SaveMessage.
    ASSERT_EQ(smtp_->put_Subject(Bstr("bare\nline")), runtime::kOk);
    std::int16_t r = 0;
    EXPECT_EQ(smtp_->SaveMessage(Bstr(Path("refused.eml")), runtime::kVariantTrue, &r),
              runtime::kOk);
    EXPECT_EQ(r, 20015);
}

TEST_F(SmtpSaveTest, EntitiesAndTheTextualBodyExcludeEachOther) {
    ASSERT_EQ(AddAuthor(), 1);
    // Set before the entity is added, so that the test can see AddMimeEntity empty it and can
    // check that these words are missing from the saved file.
    ASSERT_EQ(smtp_->put_TextualBody(Bstr("Plain words")), runtime::kOk);
    std::int16_t r = 0;
    ASSERT_EQ(smtp_->AddMimeEntity(Bstr("<p>Own</p>"), FORMAT_HTML, nullptr, Bstr("UTF-8"),
                                   ENTITY_ENC_AUTO, nullptr, nullptr, runtime::kVariantFalse, &r),
              runtime::kOk);
    ASSERT_EQ(r, 1);
    String body = nullptr;
    ASSERT_EQ(smtp_->get_TextualBody(&body), runtime::kOk);
    EXPECT_EQ(body, nullptr) << "AddMimeEntity empties TextualBody";
    ASSERT_EQ(smtp_->AddMimeEntityHeader(0, Bstr("X-Part"), Bstr("one"), &r), runtime::kOk);
    EXPECT_EQ(r, 1);
    // One entity exists, so 0 is the last valid index and 1 is already out of range.
    EXPECT_EQ(smtp_->AddMimeEntityHeader(1, Bstr("X-Part"), Bstr("two"), &r), runtime::kOk);
    EXPECT_EQ(r, 20014) << "entity indexes are 0-based";
    std::string text = Save();
    EXPECT_NE(text.find("<p>Own</p>"), std::string::npos);
    EXPECT_NE(text.find("X-Part: one"), std::string::npos);
    EXPECT_EQ(text.find("Plain words"), std::string::npos);

    // Setting the body afterwards removes the entity from the message.
    ASSERT_EQ(smtp_->put_TextualBody(Bstr("Back to words")), runtime::kOk);
    text = Save();
    EXPECT_EQ(text.find("<p>Own</p>"), std::string::npos) << text;
    EXPECT_NE(text.find("Back to words"), std::string::npos);
    EXPECT_EQ(smtp_->AddMimeEntityHeader(0, Bstr("X-Part"), Bstr("one"), &r), runtime::kOk);
    // The entity went when the body was set and saved, so index 0, which worked above, is now
    // refused just like an index that never existed.
    EXPECT_EQ(r, 20014);
}

TEST_F(SmtpSaveTest, AttachmentsAndEncapsulatedMessages) {
    ASSERT_EQ(AddAuthor(), 1);
    // The same file is attached twice below, with different encodings, so both ways of encoding
    // can be found in one saved message.
    WriteFile(Path("notes.txt"), "line one\r\nline two\r\n");
    std::int16_t r = 0;
    // Every encoding but quoted-printable becomes base64.
    ASSERT_EQ(smtp_->AddAttachment(Bstr(Path("notes.txt")), static_cast<ATTACHENCODING>(7), nullptr,
                                   Bstr("Notes"), &r),
              runtime::kOk);
    ASSERT_EQ(r, 1);
    ASSERT_EQ(smtp_->AddAttachment(Bstr(Path("notes.txt")), ATTACH_ENC_QUOTEDPRINTABLE,
                                   Bstr("second.txt"), nullptr, &r),
              runtime::kOk);
    ASSERT_EQ(r, 1);
    ASSERT_EQ(smtp_->AddEncapsulatedMessage(Bstr(Fixture("parser/plain.eml")), &r), runtime::kOk);
    ASSERT_EQ(r, 1);
    const std::string text = Save();
    // No name was given for the first attachment, so its file name is taken from the path without
    // the directory. Encoding 7 is unknown and came out as base64.
    EXPECT_NE(text.find("Content-Transfer-Encoding: base64\r\n"
                        "Content-Disposition: attachment; filename=notes.txt\r\n"
                        "Content-Description: Notes\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Content-Transfer-Encoding: quoted-printable"), std::string::npos);
    EXPECT_NE(text.find("message/rfc822"), std::string::npos);
    // This subject can come only from the enclosed fixture, since the test sets none of its own.
    // It shows that the message was included with its header.
    EXPECT_NE(text.find("Subject: Plain\r\n"), std::string::npos);

    // A missing file is reported differently by the two methods: 20020 for an attachment and 20005
    // for an enclosed message. A null message name is a parameter error, 20014. The directory is
    // passed as an argument because a lambda with captures would not convert to a function
    // pointer.
    const struct {
        const char* what;
        std::int16_t code;
        Status (*call)(IZEPOSmtp*, const std::string&, std::int16_t*);
    } refused[] = {
        {"no attachment file", 20020,
         [](IZEPOSmtp* s, const std::string& dir, std::int16_t* p) {
             return s->AddAttachment(Bstr(dir + "/missing.bin"), ATTACH_ENC_BASE64, nullptr,
                                     nullptr, p);
         }},
        {"no message file name", 20014,
         [](IZEPOSmtp* s, const std::string&, std::int16_t* p) {
             return s->AddEncapsulatedMessage(nullptr, p);
         }},
        {"no message file", 20005,
         [](IZEPOSmtp* s, const std::string& dir, std::int16_t* p) {
             return s->AddEncapsulatedMessage(Bstr(dir + "/missing.eml"), p);
         }},
    };
    for (const auto& row : refused) {
        r = 0;
        EXPECT_EQ(row.call(smtp_.get(), dir_.path(), &r), runtime::kOk) << row.what;
        EXPECT_EQ(r, row.code) << row.what;
    }
}

TEST_F(SmtpSaveTest, GroupBuilderStaysForTheNextGroup) {
    ASSERT_EQ(AddAuthor(), 1);
    std::int16_t r = 0;
    // A name without members, and members without a name, are refused.
    ASSERT_EQ(smtp_->SetGroupName(Bstr("Team"), &r), runtime::kOk);
    EXPECT_EQ(smtp_->AddRecipientsGroup(RCPT_TO, runtime::kVariantTrue, &r), runtime::kOk);
    EXPECT_EQ(r, 20014);
    // Drops the name Team, so that the next attempt has a member but no name and tests the other
    // half of the rule.
    ASSERT_EQ(smtp_->ResetGroup(&r), runtime::kOk);
    ASSERT_EQ(smtp_->AddToGroup(Bstr("Eve"), Bstr("eve@c.example"), &r), runtime::kOk);
    EXPECT_EQ(smtp_->AddReplyToGroup(runtime::kVariantTrue, &r), runtime::kOk);
    EXPECT_EQ(r, 20014);

    // The refused call above left Eve in the builder. Adding the name and fay completes the group,
    // so the saved To field lists both Eve and fay, although just one member was added here.
    ASSERT_EQ(smtp_->SetGroupName(Bstr("Team"), &r), runtime::kOk);
    ASSERT_EQ(smtp_->AddToGroup(nullptr, Bstr("fay@c.example"), &r), runtime::kOk);
    ASSERT_EQ(smtp_->AddRecipientsGroup(RCPT_TO, runtime::kVariantTrue, &r), runtime::kOk);
    EXPECT_EQ(r, 1);
    // The same group is used again without setting it up anew. The false flag hides the members,
    // so the Cc field is written as an empty group, "Team":; with nothing between colon and
    // semicolon.
    ASSERT_EQ(smtp_->AddRecipientsGroup(RCPT_CC, runtime::kVariantFalse, &r), runtime::kOk);
    EXPECT_EQ(r, 1);
    ASSERT_EQ(smtp_->AddReplyToGroup(runtime::kVariantTrue, &r), runtime::kOk);
    EXPECT_EQ(r, 1);
    const std::string text = Save();
    EXPECT_NE(text.find("To: \"Team\": \"Eve\" <eve@c.example>, <fay@c.example>;\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Cc: \"Team\":;\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Reply-To: \"Team\": \"Eve\" <eve@c.example>, <fay@c.example>;\r\n"),
              std::string::npos);

    // Members are checked when the group is added; a bad kind after them.
    ASSERT_EQ(smtp_->AddToGroup(nullptr, Bstr("two@@c.example"), &r), runtime::kOk);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(smtp_->AddRecipientsGroup(RCPT_BCC, runtime::kVariantTrue, &r), runtime::kOk);
    EXPECT_EQ(r, 20013);
    // The bad member is still in the builder after the refusal. Without this reset the next group
    // would fail again with 20013, because members are checked before the recipient kind, and the
    // expected 20014 would not show.
    ASSERT_EQ(smtp_->ResetGroup(&r), runtime::kOk);
    ASSERT_EQ(smtp_->SetGroupName(Bstr("Team"), &r), runtime::kOk);
    ASSERT_EQ(smtp_->AddToGroup(nullptr, Bstr("gil@d.example"), &r), runtime::kOk);
    EXPECT_EQ(smtp_->AddRecipientsGroup(static_cast<RECIPIENTTYPE>(4), runtime::kVariantTrue, &r),
              runtime::kOk);
    EXPECT_EQ(r, 20014);
}

TEST_F(SmtpSaveTest, ClearMessageContentsLeavesPropertiesAndTheBuilder) {
    std::int16_t r = 0;
    // Clearing before anything has been composed counts as success, so a host may call it without
    // checking first.
    EXPECT_EQ(smtp_->ClearMessageContents(MSG_CLEAR_ALL, &r), runtime::kOk);
    EXPECT_EQ(r, 1) << "no message yet";
    ASSERT_EQ(AddAuthor(), 1);
    ASSERT_EQ(smtp_->AddRecipient(nullptr, Bstr("bob@b.example"), RCPT_TO, &r), runtime::kOk);
    ASSERT_EQ(smtp_->put_Subject(Bstr("Kept")), runtime::kOk);
    // Only the recipients go. The author belongs to the message and stays, while the subject is a
    // property outside the message and is applied again by the save.
    ASSERT_EQ(smtp_->ClearMessageContents(MSG_CLEAR_RECIPIENTS, &r), runtime::kOk);
    EXPECT_EQ(r, 1);
    const std::string text = Save();
    EXPECT_EQ(text.find("bob@b.example"), std::string::npos);
    EXPECT_NE(text.find("From: \"Ann\" <ann@a.example>"), std::string::npos);
    EXPECT_NE(text.find("Subject: Kept"), std::string::npos);
}

TEST(SmtpObject, EncodeHeaderTextGivesEncodedWordsOrARaisedFailure) {
    Ref<IZEPOSmtp> smtp = NewSmtp();
    // In UTF-8 the word is 7 bytes: G, r, C3 BC, C3 9F and e. Base64 makes 12 characters of them,
    // ending in two padding signs. The Q form keeps the ASCII letters and writes the other four
    // bytes as =C3=BC=C3=9F.
    const struct {
        std::u16string_view text;
        const char* charset;
        std::int32_t encoding;
        std::string encoded;
    } rows[] = {
        {u"Gr\u00fc\u00dfe", "UTF-8", HEADER_ENC_BASE64, "=?UTF-8?B?R3LDvMOfZQ==?="},
        {u"Gr\u00fc\u00dfe", "UTF-8", HEADER_ENC_QUOTEDPRINTABLE, "=?UTF-8?Q?Gr=C3=BC=C3=9Fe?="},
        {u"Gr\u00fc\u00dfe", "UTF-8", 9, "=?UTF-8?Q?Gr=C3=BC=C3=9Fe?="},  // Q unless 2
    };
    for (const auto& row : rows) {
        String encoded = nullptr;
        ASSERT_EQ(smtp->EncodeHeaderText(Bstr(row.text), Bstr(row.charset),
                                         static_cast<HEADERENCODING>(row.encoding), &encoded),
                  runtime::kOk);
        EXPECT_EQ(Take(encoded).ascii(), row.encoded);
    }
    // Late-bound, the encoded text is the call's result.
    OwnedVariant result;
    ASSERT_EQ(runtime::CallByName(smtp.get(), u"EncodeHeaderText",
                                  {u"\u00e9", u"UTF-8", std::int32_t{HEADER_ENC_BASE64}}, &result),
              runtime::kOk);
    ASSERT_EQ(result.type, runtime::kVarString);
    // The letter is the two bytes C3 A9, which base64 writes as w6k with one padding sign.
    EXPECT_EQ(runtime::StringView(result.string), u"=?UTF-8?B?w6k=?=");

    // A missing result pointer: nothing to see without method errors.
    EXPECT_EQ(smtp->EncodeHeaderText(Bstr("x"), nullptr, HEADER_ENC_BASE64, nullptr), runtime::kOk);
    ASSERT_EQ(smtp->put_EnableMethodErrors(runtime::kVariantTrue), runtime::kOk);
    EXPECT_EQ(smtp->EncodeHeaderText(Bstr("x"), nullptr, HEADER_ENC_BASE64, nullptr),
              runtime::MethodFailure(20014));
    EXPECT_EQ(runtime::TakeErrorDescription(), u"ZEPO Error: One or more parameters are invalid.");
}

TEST(SmtpObject, MailboxChecksComeFromTheMessage) {
    Ref<IZEPOSmtp> smtp = NewSmtp();
    // Each kind of mistake has its own code: 20013 for the address, 20012 for a line feed in the
    // name, 20016 for a malformed field name. A bad recipient kind and a field the object writes
    // itself both give 20014, and the lower-case "subject" shows that field names are compared
    // without regard to case.
    const struct {
        const char* what;
        std::int16_t code;
        Status (*call)(IZEPOSmtp*, std::int16_t*);
    } rows[] = {
        {"two @", 20013,
         [](IZEPOSmtp* s, std::int16_t* p) { return s->AddAuthor(nullptr, Bstr("a@@b"), p); }},
        {"no address", 20013,
         [](IZEPOSmtp* s, std::int16_t* p) { return s->AddReplyTo(Bstr("Ann"), nullptr, p); }},
        {"bare LF in name", 20012,
         [](IZEPOSmtp* s, std::int16_t* p) {
             return s->AddRecipient(Bstr("A\nB"), Bstr("a@b"), RCPT_CC, p);
         }},
        {"bad kind", 20014,
         [](IZEPOSmtp* s, std::int16_t* p) {
             return s->AddRecipient(nullptr, Bstr("a@b"), static_cast<RECIPIENTTYPE>(0), p);
         }},
        {"own field", 20014,
         [](IZEPOSmtp* s, std::int16_t* p) { return s->AddHeader(Bstr("subject"), Bstr("x"), p); }},
        {"field name with colon", 20016,
         [](IZEPOSmtp* s, std::int16_t* p) { return s->AddHeader(Bstr("X:Y"), Bstr("x"), p); }},
        {"good recipient", 1,
         [](IZEPOSmtp* s, std::int16_t* p) {
             return s->AddRecipient(nullptr, Bstr("a@b"), RCPT_BCC, p);
         }},
    };
    // All rows use the same object, and the good recipient comes last, so it also shows that the
    // refused calls before it do not block a valid one.
    for (const auto& row : rows) {
        std::int16_t r = 0;
        EXPECT_EQ(row.call(smtp.get(), &r), runtime::kOk) << row.what;
        EXPECT_EQ(r, row.code) << row.what;
    }
}

TEST(SmtpObject, CreationAggregatesOnlyThroughUnknown) {
    EXPECT_EQ(CreateSmtpObject(nullptr, IZEPOSmtp::kIid, nullptr), runtime::kNullPointer);
    // Starts as a pointer that is not null, so the check below proves that a refused creation sets
    // the result to null and does not merely leave it alone.
    void* out = &out;
    EXPECT_EQ(CreateSmtpObject(nullptr, IZEPOPop3::kIid, &out), runtime::kNoInterface);
    EXPECT_EQ(out, nullptr);

    Outer outer;
    // An outer object may ask only for the Unknown interface at creation, because it needs the
    // inner object's own Unknown to control its lifetime. Asking for IZEPOSmtp directly is
    // refused.
    EXPECT_EQ(CreateSmtpObject(&outer, IZEPOSmtp::kIid, &out), runtime::kNoAggregation);
    ASSERT_EQ(
        CreateSmtpObject(&outer, runtime::Unknown::kIid, reinterpret_cast<void**>(&outer.inner)),
        runtime::kOk);
    IZEPOSmtp* smtp = nullptr;
    // The outer count goes from 1 to 2 here, because interfaces other than the inner Unknown pass
    // their references on to the outer object. Releasing smtp brings it back to 1.
    ASSERT_EQ(outer.inner->Query(IZEPOSmtp::kIid, reinterpret_cast<void**>(&smtp)), runtime::kOk);
    EXPECT_EQ(outer.refs, 2u) << "the aggregated interface counts on the outer object";
    std::int16_t r = 0;
    EXPECT_EQ(smtp->ResetGroup(&r), runtime::kOk);
    EXPECT_EQ(r, 1);
    smtp->Release();
    EXPECT_EQ(outer.refs, 1u);
    // The inner Unknown keeps a count of its own, so it is released separately. This has to come
    // after smtp is released, because smtp points into the same inner object.
    outer.inner->Release();

    // The class names its extended event interface for hosts that bind by name.
    Ref<IZEPOSmtp> made = NewSmtp();
    runtime::Guid events;
    ASSERT_EQ(runtime::DefaultSourceInterface(made.get(), &events), runtime::kOk);
    EXPECT_EQ(events, IZEPOSmtpEventsEx::kIid);
}

}  // namespace
}  // namespace eml::automation
