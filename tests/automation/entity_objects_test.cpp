// ZMimeEntity, ZMailbox and ZHeaderField through their interfaces: the
// content fields and parameters, header fields up to the first empty body,
// children, decoded bodies into each kind of container (and a container
// that fails), saving to files, method errors that children do not take
// over, attaching a handle, and trees nested 10,000 levels deep.
#include "automation/entity_objects.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "automation/variant_container.h"
#include "object_test_util.h"
#include "zepo_email.h"

namespace eml::automation {
namespace {

using namespace testing;
using runtime::Ref;

// The getter is passed as a member pointer, so the same helper serves get_Attachments and
// get_MimeEntities. The checks here are EXPECT because an ASSERT needs a function that returns
// void. The list is released on return; the item is held by the returned reference.
Ref<IZMimeEntity> EntityAt(IZEPOMessage* m, Status (IZEPOMessage::*list)(IZMimeEntities**),
                           std::int32_t index) {
    Ref<IZMimeEntities> entities;
    EXPECT_EQ((m->*list)(entities.Put()), runtime::kOk);
    return ItemAt<IZMimeEntity>(entities.get(), index);
}

// Separates the two results of a method: the status must be kOk, and the code the method stores in
// its last parameter is handed back for the test to judge. The caller keeps ownership of the
// argument string and frees it after the call.
std::int16_t Call(IZMimeEntity* e, Status (IZMimeEntity::*method)(String, std::int16_t*),
                  std::u16string_view argument) {
    String arg = runtime::AllocString(argument);
    std::int16_t result = 0;
    EXPECT_EQ((e->*method)(arg, &result), runtime::kOk);
    runtime::FreeString(arg);
    return result;
}

TEST(MimeEntityObject, ContentFieldsAndParameters) {
    Ref<IZEPOMessageEx> m = MessageOf(ReadFile(Fixture("engine/browse.eml")));
    // The message's attachment 0 is the multipart alternative and attachment 1 the file, so the
    // index decides which kind of entity is under test.
    Ref<IZMimeEntity> file = EntityAt(m.get(), &IZEPOMessage::get_Attachments, 1);
    struct Row {
        Status (IZMimeEntity::*getter)(String*);
        std::u16string want;
    };
    // RawBody is expected still in base64, since decoding belongs to GetDecodedBody. An absent
    // charset reads as an empty string, with a successful status.
    const Row rows[] = {
        {&IZMimeEntity::get_ContentType, u"application"},
        {&IZMimeEntity::get_ContentSubtype, u"octet-stream"},
        {&IZMimeEntity::get_Description, u"The menu"},
        {&IZMimeEntity::get_Encoding, u"base64"},
        {&IZMimeEntity::get_DispositionType, u"attachment"},
        {&IZMimeEntity::get_ContentID, u"<menu@example.org>"},
        {&IZMimeEntity::get_CharSet, u""},
        {&IZMimeEntity::get_Filename, u"menu.bin"},
        {&IZMimeEntity::get_RawBody, u"AAECA/8="},
    };
    for (const Row& row : rows) EXPECT_EQ(Read(file.get(), row.getter), row.want);
    // The plain part inside the alternative: a charset, no disposition.
    Ref<IZMimeEntity> alternative = EntityAt(m.get(), &IZEPOMessage::get_Attachments, 0);
    Ref<IZMimeEntities> parts;
    ASSERT_EQ(alternative->get_MimeEntities(parts.Put()), runtime::kOk);
    ASSERT_EQ(CountOf(parts.get()), 2);
    Ref<IZMimeEntity> plain = ItemAt<IZMimeEntity>(parts.get(), 0);
    EXPECT_EQ(Read(plain.get(), &IZMimeEntity::get_DispositionType), u"");
    EXPECT_EQ(Read(plain.get(), &IZMimeEntity::get_Filename), u"");
    // Reading a parameter takes two steps: the method looks it up and keeps the value in the
    // object, and the property returns that value. The order matters, because each lookup replaces
    // the last value.
    EXPECT_EQ(Call(plain.get(), &IZMimeEntity::GetContentParameter, u"charset"), EML_SUCCESS);
    EXPECT_EQ(Read(plain.get(), &IZMimeEntity::get_ContentParameterValue), u"iso-8859-1");
    // A lookup that yields nothing still reports success. The empty value shows that iso-8859-1
    // from the lookup before is not left behind.
    EXPECT_EQ(Call(plain.get(), &IZMimeEntity::GetContentParameter, u"format"), EML_SUCCESS);
    EXPECT_EQ(Read(plain.get(), &IZMimeEntity::get_ContentParameterValue), u"");
    // The name is given in capitals to check that parameter names match regardless of case.
    EXPECT_EQ(Call(file.get(), &IZMimeEntity::GetDispositionParameter, u"FILENAME"), EML_SUCCESS);
    EXPECT_EQ(Read(file.get(), &IZMimeEntity::get_DispositionParameterValue), u"menu.bin");
    // A leaf has no children.
    Ref<IZMimeEntities> none;
    ASSERT_EQ(plain->get_MimeEntities(none.Put()), runtime::kOk);
    EXPECT_EQ(CountOf(none.get()), 0);
}

// The empty body ends the fields of that name, not the whole list. Of the part's four fields, "by
// one" is kept, the empty Received and "by three" after it are dropped, and Content-Type still
// follows, which makes two.
TEST(MimeEntityObject, HeaderFieldsStopAtTheFirstEmptyBody) {
    Ref<IZEPOMessageEx> m = MessageOf(
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nReceived: by one\r\n"
        "Received:\r\nReceived: by three\r\nContent-Type: text/plain\r\n\r\ntext\r\n--b--\r\n");
    Ref<IZMimeEntity> part = EntityAt(m.get(), &IZEPOMessage::get_MimeEntities, 0);
    Ref<IZHeaderFields> fields;
    ASSERT_EQ(part->get_HeaderFields(fields.Put()), runtime::kOk);
    ASSERT_EQ(CountOf(fields.get()), 2);
    Ref<IZHeaderField> received = ItemAt<IZHeaderField>(fields.get(), 0);
    EXPECT_EQ(Read(received.get(), &IZHeaderField::get_FieldName), u"Received");
    EXPECT_EQ(Read(received.get(), &IZHeaderField::get_FieldBody), u"by one");
    EXPECT_EQ(Read(ItemAt<IZHeaderField>(fields.get(), 1).get(), &IZHeaderField::get_FieldName),
              u"Content-Type");
}

// A container known only through IVariantContainer (not the bulk
// operation), which may fail at one element.
class PlainContainer final : public DualObject<PlainContainer, IVariantContainer> {
  public:
    static constexpr LibraryFunction kLibrary = &VariantLibrary;
    // Ties each function to its dispatch id and kind for calls by name or id. The get and put of a
    // property share one id, as with 1 for TypeCode, and the kind tells them apart.
    static constexpr runtime::MemberBinding kBindings[] = {
        runtime::Bind<&IVariantContainer::get_Value>(0, runtime::kInvokePropertyGet),
        runtime::Bind<&IVariantContainer::get_TypeCode>(1, runtime::kInvokePropertyGet),
        runtime::Bind<&IVariantContainer::put_TypeCode>(1, runtime::kInvokePropertyPut),
        runtime::Bind<&IVariantContainer::get_Count>(2, runtime::kInvokePropertyGet),
        runtime::Bind<&IVariantContainer::put_Count>(2, runtime::kInvokePropertyPut),
        runtime::Bind<&IVariantContainer::SetElement>(3, runtime::kInvokeMethod),
        runtime::Bind<&IVariantContainer::GetElement>(4, runtime::kInvokeMethod),
    };
    // Takes the index at which SetElement fails; -1 matches no element, so such a container
    // accepts them all.
    explicit PlainContainer(std::int32_t failAt) : failAt_(failAt) {}
    // Not implemented on purpose of the test: filling a container must succeed without reading its
    // value back.
    Status get_Value(Variant*) override { return runtime::kNotImplemented; }
    Status get_TypeCode(std::int32_t* pVal) override {
        *pVal = typeCode_;
        return runtime::kOk;
    }
    Status put_TypeCode(std::int32_t v) override {
        typeCode_ = v;
        return runtime::kOk;
    }
    Status get_Count(std::int32_t* pVal) override {
        *pVal = static_cast<std::int32_t>(bytes.size());
        return runtime::kOk;
    }
    // Sizes the buffer and fills it with zeros, discarding earlier contents. It has to run before
    // SetElement, which writes in place and does not grow the buffer.
    Status put_Count(std::int32_t v) override {
        bytes.assign(static_cast<std::size_t>(v), '\0');
        return runtime::kOk;
    }
    // The failing index is tested before anything is stored or counted, so calls holds the number
    // of elements stored, not the number of attempts.
    Status SetElement(std::int32_t i, Variant* v) override {
        if (i == failAt_) return runtime::kOutOfMemory;
        if (v->type != runtime::kVarUInt8) return runtime::kTypeMismatch;
        bytes[static_cast<std::size_t>(i)] = static_cast<char>(v->uint8);
        ++calls;
        return runtime::kOk;
    }
    Status GetElement(std::int32_t, Variant*) override { return runtime::kNotImplemented; }

    // This and the next two fields are public so that a test can read what arrived without going
    // through the interface.
    std::int32_t typeCode_ = 0;
    std::string bytes;
    int calls = 0;

  private:
    std::int32_t failAt_;
};

TEST(MimeEntityObject, DecodedBodyFillsEveryKindOfContainer) {
    Ref<IZEPOMessageEx> m = MessageOf(ReadFile(Fixture("automation/image.eml")));
    Ref<IZMimeEntity> image = EntityAt(m.get(), &IZEPOMessage::get_Attachments, 0);
    const std::string png = ReadFile(Fixture("automation/image.png"));
    ASSERT_FALSE(png.empty());
    std::int16_t result = 0;
    // Our container: one call with every byte.
    Ref<IVariantContainer> ours;
    ASSERT_EQ(VariantContainer::Create(IVariantContainer::kIid, ours.PutVoid()), runtime::kOk);
    // The container is handed over inside a variant as a Dispatch pointer, so GetDecodedBody has
    // to find out for itself which interface it supports.
    runtime::OwnedVariant holder(static_cast<runtime::Dispatch*>(ours.get()));
    ASSERT_EQ(image->GetDecodedBody(&holder, &result), runtime::kOk);
    EXPECT_EQ(result, EML_SUCCESS);
    std::int32_t typeCode = 0;
    ours->get_TypeCode(&typeCode);
    EXPECT_EQ(typeCode, kTypeCodeByteArray);
    runtime::OwnedVariant value;
    ASSERT_EQ(ours->get_Value(&value), runtime::kOk);
    EXPECT_EQ(BytesOf(value), png);
    // Another container, by reference: type code, count, then each element.
    Ref<IVariantContainer> plain;
    ASSERT_EQ(PlainContainer::Create(IVariantContainer::kIid, plain.PutVoid(), -1), runtime::kOk);
    runtime::OwnedVariant inner(static_cast<runtime::Dispatch*>(plain.get()));
    // A variant that refers to another variant, the form in which some script callers pass their
    // variables. It does not own inner, which must outlive the call.
    runtime::Variant byRef;
    byRef.type = runtime::kVarByRef | runtime::kVarVariant;
    byRef.refVariant = &inner;
    ASSERT_EQ(image->GetDecodedBody(&byRef, &result), runtime::kOk);
    EXPECT_EQ(result, EML_SUCCESS);
    // The cast down is valid because this very object was made by PlainContainer::Create above.
    auto* filled = static_cast<PlainContainer*>(plain.get());
    EXPECT_EQ(filled->typeCode_, kTypeCodeByteArray);
    EXPECT_EQ(filled->bytes, png);
    // One stored element for each byte of the picture shows that nothing was set twice or left
    // out.
    EXPECT_EQ(filled->calls, static_cast<int>(png.size()));
    // A container that fails stops the method, which reports it.
    Ref<IVariantContainer> failing;
    // Failing at index 3 lets elements 0, 1 and 2 through, hence three calls below. The
    // container's kOutOfMemory comes back as EML_ERROR_ALLOC_MEMORY_FAILED in the result, while
    // the method's own status stays kOk.
    ASSERT_EQ(PlainContainer::Create(IVariantContainer::kIid, failing.PutVoid(), 3), runtime::kOk);
    runtime::OwnedVariant failingHolder(static_cast<runtime::Dispatch*>(failing.get()));
    ASSERT_EQ(image->GetDecodedBody(&failingHolder, &result), runtime::kOk);
    EXPECT_EQ(result, EML_ERROR_ALLOC_MEMORY_FAILED);
    EXPECT_EQ(static_cast<PlainContainer*>(failing.get())->calls, 3);
    // No container: success, nothing done.
    runtime::OwnedVariant empty;
    EXPECT_EQ(image->GetDecodedBody(&empty, &result), runtime::kOk);
    EXPECT_EQ(result, EML_SUCCESS);
    EXPECT_EQ(image->GetDecodedBody(nullptr, &result), runtime::kOk);
    EXPECT_EQ(result, EML_SUCCESS);
}

TEST(MimeEntityObject, DecodedBodyLateBound) {
    Ref<IZEPOMessageEx> m = MessageOf(ReadFile(Fixture("automation/image.eml")));
    Ref<IZMimeEntity> image = EntityAt(m.get(), &IZEPOMessage::get_Attachments, 0);
    Ref<IVariantContainer> ours;
    ASSERT_EQ(VariantContainer::Create(IVariantContainer::kIid, ours.PutVoid()), runtime::kOk);
    runtime::OwnedVariant result;
    // Called by name, the method takes just the container. The result code, an output parameter in
    // C++, arrives as the return value of the call.
    ASSERT_EQ(runtime::CallByName(
                  image.get(), u"GetDecodedBody",
                  {runtime::OwnedVariant(static_cast<runtime::Dispatch*>(ours.get()))}, &result),
              runtime::kOk);
    EXPECT_EQ(result.int16, EML_SUCCESS);
    runtime::OwnedVariant value;
    ASSERT_EQ(runtime::GetProperty(ours.get(), u"Value", &value), runtime::kOk);
    EXPECT_EQ(BytesOf(value), ReadFile(Fixture("automation/image.png")));
}

TEST(MimeEntityObject, SaveToFileHonoursOverwrite) {
    Ref<IZEPOMessageEx> m = MessageOf(ReadFile(Fixture("automation/image.eml")));
    Ref<IZMimeEntity> image = EntityAt(m.get(), &IZEPOMessage::get_Attachments, 0);
    // The process id keeps test runs that go on at the same time from sharing a file. The remove
    // that follows matters as well: a file left over from an earlier run would make the first save
    // fail, as overwriting is off.
    const std::string path = "/tmp/eml_entity_" + std::to_string(getpid()) + ".png";
    std::remove(path.c_str());
    String name = runtime::AllocString(Wide(path));
    std::int16_t result = 0;
    EXPECT_EQ(image->SaveToFile(name, runtime::kVariantFalse, &result), runtime::kOk);
    EXPECT_EQ(result, EML_SUCCESS);
    const std::string png = ReadFile(Fixture("automation/image.png"));
    EXPECT_EQ(ReadFile(path), png);
    // Overwrite off: the existing file stays as it is.
    Ref<IZMimeEntity> text = EntityAt(m.get(), &IZEPOMessage::get_MimeEntities, 0);
    // A different entity is saved here, so an unwanted overwrite would show as changed contents.
    // The refusal is reported in the result code, not in the status.
    EXPECT_EQ(text->SaveToFile(name, runtime::kVariantFalse, &result), runtime::kOk);
    EXPECT_EQ(result, EML_ERROR_FAILED);
    EXPECT_EQ(ReadFile(path), png);
    EXPECT_EQ(text->SaveToFile(name, runtime::kVariantTrue, &result), runtime::kOk);
    EXPECT_EQ(result, EML_SUCCESS);
    EXPECT_EQ(ReadFile(path), "See the picture.");
    runtime::FreeString(name);
    std::remove(path.c_str());
    // A null name is a failure of the operation as well: the status stays kOk and the result
    // tells.
    EXPECT_EQ(text->SaveToFile(nullptr, runtime::kVariantTrue, &result), runtime::kOk);
    EXPECT_EQ(result, EML_ERROR_FAILED);
}

TEST(MimeEntityObject, MethodErrorsAreTheObjectsOwn) {
    Ref<IZEPOMessageEx> m = MessageOf(ReadFile(Fixture("engine/browse.eml")));
    Ref<IZMimeEntity> alternative = EntityAt(m.get(), &IZEPOMessage::get_Attachments, 0);
    // Switched on before the children are fetched, so a child that copied the setting from its
    // parent would show it.
    ASSERT_EQ(alternative->put_EnableMethodErrors(runtime::kVariantTrue), runtime::kOk);
    Ref<IZMimeEntities> parts;
    ASSERT_EQ(alternative->get_MimeEntities(parts.Put()), runtime::kOk);
    Ref<IZMimeEntity> child = ItemAt<IZMimeEntity>(parts.get(), 0);
    // Starts as true, the opposite of what is expected, so a getter that writes nothing is caught.
    VariantBool flag = runtime::kVariantTrue;
    EXPECT_EQ(child->get_EnableMethodErrors(&flag), runtime::kOk);
    EXPECT_EQ(flag, runtime::kVariantFalse);
    // Without the toolkit plugin beside the program the viewing dialog
    // cannot be made: -103, raised by the parent only, with no source (the
    // class has no ProgID).
    std::int16_t result = 0;
    // The same failure takes two forms. With method errors off, the child returns kOk and puts the
    // code in result; with them on, the parent returns a failing status. Its low word 0x4E87 is
    // 20103, that is 20000 plus the 103 of the code -103.
    EXPECT_EQ(child->ShowViewDialog(0, nullptr, VDLG_DEFAULT, &result), runtime::kOk);
    EXPECT_EQ(result, EML_ERROR_CREATE_DLG_FAILED);
    EXPECT_EQ(
        static_cast<std::uint32_t>(alternative->ShowViewDialog(0, nullptr, VDLG_DEFAULT, &result)),
        0x800A4E87u);
    // Read right after the failing call, since the description belongs to the error that call has
    // just raised.
    EXPECT_EQ(runtime::TakeErrorDescription(), u"ZEPO Error: Failed to create the dialog box.");
}

TEST(MimeEntityObject, EmptyEntityAndAttachedHandle) {
    ZMimeEntity* empty = nullptr;
    // New and Attach answer with their own codes, 1 for success, and not with a Status, so they
    // are not compared with kOk.
    ASSERT_EQ(ZMimeEntity::New(&empty), 1);
    // The reference takes over the object made by New and releases it at the end of the test. The
    // plain pointer stays in use for Attach, which is called on the class itself.
    Ref<IZMimeEntity> owned = Ref<IZMimeEntity>::Adopt(empty);
    String s = nullptr;
    // With no handle attached, properties fail through their status, whereas the method below
    // returns kOk and reports the failure in its result.
    EXPECT_EQ(empty->get_ContentType(&s), runtime::kFailure);
    EXPECT_EQ(empty->get_RawBody(&s), runtime::kFailure);
    Ref<IZHeaderFields> fields;
    EXPECT_EQ(empty->get_HeaderFields(fields.Put()), runtime::kFailure);
    std::int16_t result = 0;
    // An attached entity reports success for a null container, as
    // DecodedBodyFillsEveryKindOfContainer checks. Here the missing handle is what makes it fail.
    EXPECT_EQ(empty->GetDecodedBody(nullptr, &result), runtime::kOk);
    EXPECT_EQ(result, EML_ERROR_FAILED);
    EXPECT_EQ(empty->Attach(nullptr), -100);
    // A kind-3 handle from the engine: the object takes it over.
    EmlHandle* message = nullptr;
    const std::string path = Fixture("engine/browse.eml");
    ASSERT_EQ(EmlLoadMessage(&message, path.c_str()), EML_S_SUCCESS);
    EmlHandle* entity = nullptr;
    ASSERT_EQ(EmlGetAttachment(message, 0, &entity), EML_S_SUCCESS);
    ASSERT_EQ(empty->Attach(entity), 1);
    // After a successful Attach the handle is the object's, so the caller's release is refused.
    // The message handle was not handed over and still has to be released here.
    EXPECT_EQ(EmlReleaseHandle(&entity), EML_S_INVALID_HANDLE);
    EXPECT_EQ(EmlReleaseHandle(&message), EML_S_SUCCESS);
    // Read after the message handle is gone, which shows that the attached entity does not depend
    // on it.
    EXPECT_EQ(Read(empty, &IZMimeEntity::get_ContentSubtype), u"alternative");
    Ref<IZMimeEntities> parts;
    ASSERT_EQ(empty->get_MimeEntities(parts.Put()), runtime::kOk);
    EXPECT_EQ(CountOf(parts.get()), 2);
}

// Depth costs no stack: 10,000 multiparts in multiparts, and 10,000
// messages encapsulated in each other, attached, walked and released.
constexpr int kDepth = 10000;

// Opens the multiparts from the outside in and closes them from the inside out. For a depth of 2
// the delimiters come in the order --b0z, --b1z, the text part, --b1z--, --b0z--.
std::string NestedMultiparts(int depth) {
    std::string text;
    // No boundary is the beginning of another ("b1z" is not one of "b10z").
    auto boundary = [](int i) { return "b" + std::to_string(i) + "z"; };
    for (int i = 0; i < depth; ++i)
        text += "Content-Type: multipart/mixed; boundary=" + boundary(i) + "\r\n\r\n--" +
                boundary(i) + "\r\n";
    text += "Content-Type: text/plain\r\n\r\nbottom\r\n";
    for (int i = depth - 1; i >= 0; --i) text += "--" + boundary(i) + "--\r\n";
    return text;
}

// Runs body on a thread with a stack of 512 KB, far less than a level per
// frame would need at this depth.
void OnSmallStack(void (*body)()) {
    // The size has to be set in the attributes before the thread is created, as it cannot be
    // changed for a running one.
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 512 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* f) -> void* {
                      // The function pointer travels through the thread's void* argument, so body
                      // can be a plain function or a lambda without captures, but not one with
                      // captures.
                      reinterpret_cast<void (*)()>(f)();
                      return nullptr;
                  },
                  reinterpret_cast<void*>(body)),
              0);
    // Waits for the body to end, so its checks are recorded before the calling test finishes.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(ObjectTree, DeepTreesNeedNoStackPerLevel) {
    // 512 KB over 10,000 levels leaves about 52 bytes a level, too little for a recursive call.
    // The message is a local of the body, so its release runs on the small stack too, not just the
    // parsing.
    OnSmallStack([] {
        Ref<IZEPOMessageEx> m = MessageOf(NestedMultiparts(kDepth));
        Ref<IZMimeEntities> entities;
        EXPECT_EQ(m->get_MimeEntities(entities.Put()), runtime::kOk);
        EXPECT_EQ(CountOf(entities.get()), 1);
    });
}

TEST(ObjectTree, DeepMultipartsAttachWalkAndRelease) {
    Ref<IZEPOMessageEx> m = MessageOf(NestedMultiparts(kDepth));
    Ref<IZMimeEntity> level = EntityAt(m.get(), &IZEPOMessage::get_MimeEntities, 0);
    // Starts at 1 because level is already the first entity inside the message. The message itself
    // is the outermost multipart, so the walk passes 9,999 multiparts and the text part, 10,000 in
    // all.
    int depth = 1;
    while (true) {
        Ref<IZMimeEntities> children;
        ASSERT_EQ(level->get_MimeEntities(children.Put()), runtime::kOk);
        if (CountOf(children.get()) == 0) break;
        level = ItemAt<IZMimeEntity>(children.get(), 0);
        ++depth;
    }
    EXPECT_EQ(depth, kDepth);
    // The line break before the closing delimiter belongs to the delimiter in MIME, so it is not
    // part of the body.
    EXPECT_EQ(Read(level.get(), &IZMimeEntity::get_RawBody), u"bottom");
    // The bottom object outlives the tree above it.
    m.Reset();
    EXPECT_EQ(Read(level.get(), &IZMimeEntity::get_ContentType), u"text");
}

TEST(ObjectTree, DeepEncapsulatedMessagesAttachWalkAndRelease) {
    std::string text;
    // Each message's body is the next message, with the blank line ending its header. No
    // boundaries are involved, so nothing has to be closed at the end.
    for (int i = 0; i < kDepth; ++i)
        text += "Subject: " + std::to_string(i) + "\r\nContent-Type: message/rfc822\r\n\r\n";
    text += "Subject: bottom\r\n\r\ntext\r\n";
    Ref<IZEPOMessageEx> m = MessageOf(text);
    // Holds a reference of its own through the base interface, so that m can be released
    // separately later.
    Ref<IZEPOMessage> level(m.get());
    // Starts at 0 because level is the outermost message itself; it takes 10,000 steps inward to
    // reach the one with the subject "bottom".
    int depth = 0;
    while (true) {
        Ref<IZMessages> inner;
        ASSERT_EQ(level->get_EncapsulatedMessages(inner.Put()), runtime::kOk);
        if (CountOf(inner.get()) == 0) break;
        level = ItemAt<IZEPOMessage>(inner.get(), 0);
        ++depth;
    }
    EXPECT_EQ(depth, kDepth);
    EXPECT_EQ(Read(level.get(), &IZEPOMessage::get_Subject), u"bottom");
    m.Reset();
    // Still readable once the outermost message is released. The line break stays in this body, as
    // no delimiter follows that would claim it.
    EXPECT_EQ(Read(level.get(), &IZEPOMessage::get_TextualBody), u"text\r\n");
}

}  // namespace
}  // namespace eml::automation
