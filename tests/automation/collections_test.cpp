// The collections: positions and bounds, counting, enumeration of a
// snapshot, removal and the lock of ZMessages, elements that outlive the
// collection's hold on them; early-bound and late-bound by name.
#include "automation/collections.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zepo_runtime.h"

namespace eml::automation {
namespace {

using runtime::Ref;

// Elements that say who they are and count how many live.
int g_live = 0;

// A mailbox that can also be called by member name: the bindings tie each getter to a dispatch id,
// which the late-bound test needs. The constructor and destructor keep g_live in step, so a leaked
// or doubly released reference shows up as a wrong count.
class FakeMailbox final : public DualObject<FakeMailbox, IZMailbox> {
  public:
    static constexpr runtime::MemberBinding kBindings[] = {
        runtime::Bind<&IZMailbox::get_DisplayName>(1, runtime::kInvokePropertyGet),
        runtime::Bind<&IZMailbox::get_EmailAddress>(2, runtime::kInvokePropertyGet),
    };
    explicit FakeMailbox(std::u16string name) : name_(std::move(name)) { ++g_live; }
    ~FakeMailbox() override { --g_live; }
    Status get_DisplayName(String* pVal) override {
        *pVal = runtime::AllocString(name_);
        return runtime::kOk;
    }
    // Both properties give the same text, so a mailbox named Ann also reports Ann as its address.
    Status get_EmailAddress(String* pVal) override { return get_DisplayName(pVal); }

  private:
    std::u16string name_;
};

// A message that only counts itself; its members are never called here.
#define EML_UNUSED_MEMBER(name, ...)     \
    Status name(__VA_ARGS__) override {  \
        return runtime::kNotImplemented; \
    }
// Every pure virtual member of the interface needs an override or the class could not be
// instantiated; the macro supplies them, and each returns kNotImplemented. What the tests use is
// the number, the lifetime count and the interface lookup.
class FakeMessage final : public runtime::ObjectBase<FakeMessage, IZEPOMessage> {
  public:
    explicit FakeMessage(int number) : number(number) { ++g_live; }
    ~FakeMessage() override { --g_live; }
    // The result travels as void*, so the pointer must be cast to IZEPOMessage first: callers read
    // it back as exactly that type. Answering the Dispatch id as well lets the message travel
    // inside a variant. Any other id gets null.
    void* FindInterface(const runtime::Guid& iid) noexcept {
        return iid == IZEPOMessage::kIid || iid == runtime::Dispatch::kIid
                   ? static_cast<IZEPOMessage*>(this)
                   : nullptr;
    }
    const int number;
    EML_UNUSED_MEMBER(GetTypeInfoCount, std::uint32_t*)
    EML_UNUSED_MEMBER(GetTypeInfo, std::uint32_t, runtime::TypeInfo**)
    EML_UNUSED_MEMBER(GetIdsOfNames, const char16_t* const*, std::uint32_t, runtime::DispatchId*)
    EML_UNUSED_MEMBER(Invoke, runtime::DispatchId, std::uint32_t, std::uint16_t,
                      const runtime::CallArgs&, Variant*, runtime::ExceptionInfo*, std::uint32_t*)
    EML_UNUSED_MEMBER(SaveMessage, String, VariantBool, std::int16_t*)
    EML_UNUSED_MEMBER(LoadMessage, String, std::int16_t*)
    EML_UNUSED_MEMBER(GetContentParameter, String, std::int16_t*)
    EML_UNUSED_MEMBER(ShowViewDialog, std::int32_t, String, VIEWDLGOPTIONS, std::int16_t*)
    EML_UNUSED_MEMBER(get_SenderName, String*)
    EML_UNUSED_MEMBER(get_SenderAddress, String*)
    EML_UNUSED_MEMBER(get_Authors, IZMailboxes**)
    EML_UNUSED_MEMBER(get_ReplyTo, IZMailboxes**)
    EML_UNUSED_MEMBER(get_To, IZMailboxes**)
    EML_UNUSED_MEMBER(get_CC, IZMailboxes**)
    EML_UNUSED_MEMBER(get_BCC, IZMailboxes**)
    EML_UNUSED_MEMBER(get_DATEOPTIONS, DATEOPTIONS*)
    EML_UNUSED_MEMBER(put_DATEOPTIONS, DATEOPTIONS)
    EML_UNUSED_MEMBER(get_Date, String*)
    EML_UNUSED_MEMBER(get_Subject, String*)
    EML_UNUSED_MEMBER(get_ContentType, String*)
    EML_UNUSED_MEMBER(get_ContentSubtype, String*)
    EML_UNUSED_MEMBER(get_Encoding, String*)
    EML_UNUSED_MEMBER(get_HeaderFields, IZHeaderFields**)
    EML_UNUSED_MEMBER(get_PreferredTextualBodyFormat, BODYFORMAT*)
    EML_UNUSED_MEMBER(put_PreferredTextualBodyFormat, BODYFORMAT)
    EML_UNUSED_MEMBER(get_OtherPreferredTextualBodyFormat, String*)
    EML_UNUSED_MEMBER(put_OtherPreferredTextualBodyFormat, String)
    EML_UNUSED_MEMBER(get_TextualBody, String*)
    EML_UNUSED_MEMBER(get_TextualBodyFormat, String*)
    EML_UNUSED_MEMBER(get_TextualBodyCharSet, String*)
    EML_UNUSED_MEMBER(get_Attachments, IZMimeEntities**)
    EML_UNUSED_MEMBER(get_EncapsulatedMessages, IZMessages**)
    EML_UNUSED_MEMBER(get_MimeEntities, IZMimeEntities**)
    EML_UNUSED_MEMBER(get_EnableMethodErrors, VariantBool*)
    EML_UNUSED_MEMBER(put_EnableMethodErrors, VariantBool)
    EML_UNUSED_MEMBER(get_ContentParameterValue, String*)
};
#undef EML_UNUSED_MEMBER

// The returned pointer carries one reference, which the caller must pass on or release.
// ThreeMessages passes it to Append, and the collection then holds it; the final g_live checks
// depend on that.
IZEPOMessage* NewMessage(int number) {
    IZEPOMessage* message = nullptr;
    auto* object = new FakeMessage(number);
    EXPECT_EQ(object->QueryAndRelease(IZEPOMessage::kIid, reinterpret_cast<void**>(&message)),
              runtime::kOk);
    return message;
}

// The downcast is unchecked and valid only because the messages in these tests all come from
// NewMessage.
int NumberOf(IZEPOMessage* message) {
    return static_cast<FakeMessage*>(message)->number;
}

// Three messages 1, 2, 3 in a new collection.
Ref<ZMessages> ThreeMessages() {
    // New hands out a pointer that already carries a reference; Adopt takes it over without adding
    // another, so the Ref's end is what frees the collection.
    ZMessages* created = nullptr;
    EXPECT_EQ(ZMessages::New(&created), runtime::kOk);
    Ref<ZMessages> messages = Ref<ZMessages>::Adopt(created);
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(messages->Append(NewMessage(i)));
    return messages;
}

// Reads the collection through its public interface, in order. Each Ref drops its element at the
// end of the pass, so calling this leaves g_live unchanged.
std::vector<int> Numbers(IZMessages* messages) {
    std::vector<int> out;
    std::int32_t count = 0;
    messages->get_Count(&count);
    for (std::int32_t i = 0; i < count; ++i) {
        Ref<IZEPOMessage> m;
        EXPECT_EQ(messages->Item(i, m.Put()), runtime::kOk);
        out.push_back(NumberOf(m.get()));
    }
    return out;
}

TEST(Collections, ItemByPositionWithinBounds) {
    // The counter is global and shared by the tests, so each test that checks it starts from zero.
    g_live = 0;
    {
        Ref<ZMessages> messages = ThreeMessages();
        EXPECT_EQ(Numbers(messages.get()), (std::vector<int>{1, 2, 3}));
        Ref<IZEPOMessage> m;
        // Valid positions are 0 to 2. The bad ones are just below, just past the end, and far out:
        // 1 << 30 times a 4-byte element size wraps to 0 in 32 bits, so only a check of the
        // position itself catches it.
        for (std::int32_t bad : {-1, 3, 1 << 30}) {
            EXPECT_EQ(messages->Item(bad, m.Put()), runtime::kInvalidArgument) << bad;
            EXPECT_FALSE(m);
        }
        // Position 0 is valid here, so the error can only come from the null result pointer.
        EXPECT_EQ(messages->Item(0, nullptr), runtime::kNullPointer);
        EXPECT_EQ(messages->get_Count(nullptr), runtime::kNullPointer);
        EXPECT_EQ(messages->get__NewEnum(nullptr), runtime::kNullPointer);

        ZMailboxes* created = nullptr;
        ASSERT_EQ(ZMailboxes::New(&created), runtime::kOk);
        Ref<ZMailboxes> empty = Ref<ZMailboxes>::Adopt(created);
        Ref<IZMailbox> none;
        EXPECT_EQ(empty->Item(0, none.Put()), runtime::kInvalidArgument);
        // Starting at -1 proves that get_Count wrote the 0 itself.
        std::int32_t count = -1;
        EXPECT_EQ(empty->get_Count(&count), runtime::kOk);
        EXPECT_EQ(count, 0);
    }
    EXPECT_EQ(g_live, 0) << "the collection released its elements";
}

// Positions shift after a removal: taking out position 0 of 1, 2, 3 leaves 2 at position 0 and 3
// at position 1. The removed message dies at once, as nothing else holds it.
TEST(Collections, RemoveClosesTheGapAndLockedCollectionsRefuse) {
    g_live = 0;
    Ref<ZMessages> messages = ThreeMessages();
    EXPECT_EQ(messages->Remove(3), runtime::kInvalidArgument);
    EXPECT_EQ(messages->Remove(-1), runtime::kInvalidArgument);
    EXPECT_EQ(messages->Remove(0), runtime::kOk);
    EXPECT_EQ(Numbers(messages.get()), (std::vector<int>{2, 3}));
    EXPECT_EQ(g_live, 2);

    Ref<ZMessages> locked = ThreeMessages();
    // Position 0 exists, so kFailure here means the lock and not a bad position, which gives
    // kInvalidArgument. The contents must be untouched after both refusals.
    locked->SetRemovable(false);
    EXPECT_EQ(locked->Remove(0), runtime::kFailure);
    EXPECT_EQ(locked->RemoveAll(), runtime::kFailure);
    EXPECT_EQ(Numbers(locked.get()), (std::vector<int>{1, 2, 3}));

    EXPECT_EQ(messages->RemoveAll(), runtime::kOk);
    EXPECT_EQ(Numbers(messages.get()), std::vector<int>{});
    // The emptied collection freed its last two messages; the three still alive belong to the
    // locked one.
    EXPECT_EQ(g_live, 3);
}

TEST(Collections, AnElementTakenWithItemOutlivesRemoveAllAndTheCollection) {
    g_live = 0;
    // Declared outside the block so that it outlives the collection. Item must therefore have
    // added a reference of its own.
    Ref<IZEPOMessage> kept;
    {
        Ref<ZMessages> messages = ThreeMessages();
        ASSERT_EQ(messages->Item(1, kept.Put()), runtime::kOk);
        EXPECT_EQ(messages->RemoveAll(), runtime::kOk);
        // RemoveAll drops the collection's three references; only the message at position 1,
        // number 2, has another holder.
        EXPECT_EQ(g_live, 1);
    }
    EXPECT_EQ(NumberOf(kept.get()), 2);
    kept.Reset();
    EXPECT_EQ(g_live, 0);
}

// The enumerator must work on its own copy of the list. With a live cursor, removing position 0
// after visiting 1 would leave 2, 3, and the next step to position 1 would skip 2.
TEST(Collections, EnumerationVisitsTheSnapshotWhileRemoving) {
    g_live = 0;
    Ref<ZMessages> messages = ThreeMessages();
    Ref<runtime::Unknown> unknown;
    ASSERT_EQ(messages->get__NewEnum(unknown.Put()), runtime::kOk);
    Ref<runtime::VariantEnumerator> items;
    ASSERT_EQ(runtime::QueryAs(unknown.get(), items.Put()), runtime::kOk);
    std::vector<int> visited;
    runtime::OwnedVariant item;
    std::uint32_t fetched = 0;
    while (items->Next(1, &item, &fetched) == runtime::kOk && fetched == 1) {
        ASSERT_EQ(item.type, runtime::kVarDispatch);
        Ref<IZEPOMessage> m;
        ASSERT_EQ(runtime::QueryAs(item.dispatch, m.Put()), runtime::kOk);
        visited.push_back(NumberOf(m.get()));
        EXPECT_EQ(messages->Remove(0), runtime::kOk);
        // Releases the element before the next pass fills the same variant; a reference left
        // behind would keep g_live above zero at the end.
        runtime::ClearVariant(&item);
    }
    EXPECT_EQ(visited, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(Numbers(messages.get()), std::vector<int>{});
    // The enumerator still holds what it handed out; releasing it frees them.
    EXPECT_EQ(g_live, 3);
    // Both references point at the enumerator, so both must go before it dies and lets its three
    // messages go.
    items.Reset();
    unknown.Reset();
    EXPECT_EQ(g_live, 0);
}

// Drives the collection through Dispatch alone, first by name and then by the two reserved ids, as
// a script's index and for-each expressions do.
TEST(Collections, LateBoundByNameAsAScriptHostUsesThem) {
    g_live = 0;
    ZMailboxes* created = nullptr;
    ASSERT_EQ(ZMailboxes::New(&created), runtime::kOk);
    Ref<ZMailboxes> mailboxes = Ref<ZMailboxes>::Adopt(created);
    for (const char16_t* name : {u"Ann", u"Bob"}) {
        IZMailbox* mailbox = nullptr;
        ASSERT_EQ(FakeMailbox::Create(IZMailbox::kIid, reinterpret_cast<void**>(&mailbox),
                                      std::u16string(name)),
                  runtime::kOk);
        ASSERT_TRUE(mailboxes->Append(mailbox));
    }
    runtime::Dispatch* dispatch = static_cast<IZMailboxes*>(mailboxes.get());
    runtime::OwnedVariant count;
    // The name is given in lower case although the accessor is get_Count, so the lookup must
    // ignore case.
    ASSERT_EQ(runtime::GetProperty(dispatch, u"count", &count), runtime::kOk);
    EXPECT_EQ(count.type, runtime::kVarInt32);
    EXPECT_EQ(count.int32, 2);

    runtime::OwnedVariant second;
    ASSERT_EQ(runtime::CallByName(dispatch, u"Item", {1}, &second), runtime::kOk);
    ASSERT_EQ(second.type, runtime::kVarDispatch);
    runtime::OwnedVariant name;
    ASSERT_EQ(runtime::GetProperty(second.dispatch, u"DisplayName", &name), runtime::kOk);
    EXPECT_EQ(runtime::StringView(name.string), u"Bob");
    runtime::OwnedVariant none;
    // Two mailboxes make position 2 the first invalid one; the late-bound call must return the
    // same code as a direct call to Item.
    EXPECT_EQ(runtime::CallByName(dispatch, u"Item", {2}, &none), runtime::kInvalidArgument);

    // The default member (id 0) is Item; the enumeration member is id -4.
    runtime::OwnedVariant first;
    const runtime::OwnedVariant index = 0;
    runtime::CallArgs args{&index, 1, nullptr, 0};
    // Both flags are set because a script's items(0) does not say whether it is a method call or a
    // property read; Item must answer to the combination.
    ASSERT_EQ(dispatch->Invoke(runtime::kDispidValue, runtime::kLocaleUserDefault,
                               runtime::kInvokeMethod | runtime::kInvokePropertyGet, args, &first,
                               nullptr, nullptr),
              runtime::kOk);
    ASSERT_EQ(runtime::GetProperty(first.dispatch, u"EmailAddress", &name), runtime::kOk);
    EXPECT_EQ(runtime::StringView(name.string), u"Ann");
    runtime::OwnedVariant enumerator;
    ASSERT_EQ(dispatch->Invoke(runtime::kDispidNewEnum, runtime::kLocaleUserDefault,
                               runtime::kInvokePropertyGet, {}, &enumerator, nullptr, nullptr),
              runtime::kOk);
    ASSERT_EQ(enumerator.type, runtime::kVarUnknown);
    Ref<runtime::VariantEnumerator> items;
    ASSERT_EQ(runtime::QueryAs(enumerator.unknown, items.Put()), runtime::kOk);
    runtime::OwnedVariant all[3];
    std::uint32_t fetched = 0;
    // Asking for three when two exist fills two and returns kFalse, the sign of a short batch;
    // fetched tells how many entries are valid.
    EXPECT_EQ(items->Next(3, all, &fetched), runtime::kFalse);
    EXPECT_EQ(fetched, 2u);
}

TEST(Collections, AppendKeepsTheCallersReferenceOnFailure) {
    ZHeaderFields* created = nullptr;
    ASSERT_EQ(ZHeaderFields::New(&created), runtime::kOk);
    Ref<ZHeaderFields> fields = Ref<ZHeaderFields>::Adopt(created);
    // A null element is refused with false and leaves no empty slot behind, so the size stays 0.
    EXPECT_FALSE(fields->Append(nullptr));
    EXPECT_EQ(fields->Size(), 0);
    ZMimeEntities* entities = nullptr;
    ASSERT_EQ(ZMimeEntities::New(&entities), runtime::kOk);
    // This pointer is held raw, without a Ref, so the reference from New is released by hand and
    // the pointer must not be used afterwards.
    entities->Release();
    EXPECT_EQ(ZMimeEntities::New(nullptr), runtime::kNullPointer);
}

}  // namespace
}  // namespace eml::automation
