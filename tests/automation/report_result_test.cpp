// ReportResult and the method-errors piece: codes, raised failures, the
// thread's error information, and the error-information query, directly
// and through a late-bound call as a host makes it.
#include "automation/report_result.h"

#include <gtest/gtest.h>

#include "automation/dual_object.h"
#include "automation/method_errors.h"
#include "zepo_runtime.h"

namespace eml::automation {
namespace {

using runtime::Ref;

// The error information found on the thread, copied out so that nothing has to be released by the
// tests. When present is false, the other members keep their empty initial values.
struct TakenError {
    bool present = false;
    std::u16string description;
    std::u16string source;
    runtime::Guid iid;
};

// Fetches the thread's error object, copies its three parts and releases it. The caller owns the
// object and both strings, so each string is copied into the result before it is freed.
TakenError TakeError() {
    TakenError taken;
    runtime::ErrorInfo* info = nullptr;
    if (runtime::GetErrorInfo(&info) != runtime::kOk) return taken;
    taken.present = true;
    String text = nullptr;
    info->GetDescription(&text);
    taken.description = runtime::StringView(text);
    runtime::FreeString(text);
    // Cleared because the old pointer has just been freed. If GetSource failed without storing
    // anything, the lines below would otherwise read and free that string a second time.
    text = nullptr;
    info->GetSource(&text);
    taken.source = runtime::StringView(text);
    runtime::FreeString(text);
    info->GetGuid(&taken.iid);
    info->Release();
    return taken;
}

struct Row {
    EngineStatus status;
    std::int16_t code;
    const char16_t* description;  // raised with method errors on; null: never raised
};

// A positive status is its own code and is never raised. Zero and negative ones become 20000 minus
// the status, so -21 gives 20021 and 0 gives 20000. The last three rows have no text of their own
// and get the general sentence with the code in it.
const Row kRows[] = {
    {1, 1, nullptr},
    {2, 2, nullptr},
    {5, 5, nullptr},
    {8, 8, nullptr},
    {-1, 20001, u"ZEPO Error: Failed to allocate memory."},
    {-5, 20005, u"ZEPO Error: The function failed to continue."},
    {-21, 20021, u"ZEPO Error: The operation was canceled by the user."},
    {-100, 20100, u"ZEPO Error: The handle passed is invalid."},
    {-101, 20101, u"ZEPO Error: Failed to initialize the Windows Sockets library (Ws2_32.dll)."},
    {-103, 20103, u"ZEPO Error: Failed to create the dialog box."},
    {0, 20000, u"ZEPO Error: Internal Error 20000 - call ZEPO."},
    {-22, 20022, u"ZEPO Error: Internal Error 20022 - call ZEPO."},
    {-99, 20099, u"ZEPO Error: Internal Error 20099 - call ZEPO."},
};

TEST(ReportResult, EveryStatusWithMethodErrorsOffAndOn) {
    for (const Row& row : kRows) {
        for (bool methodErrors : {false, true}) {
            SCOPED_TRACE(testing::Message() << row.status << (methodErrors ? " on" : " off"));
            // Clears what an earlier round may have left, so that an error found afterwards was
            // raised by this very call.
            runtime::SetErrorInfo(nullptr);
            std::int16_t result = -1;
            const runtime::Status s =
                ReportResult(methodErrors, kSmtpIdentity, row.status, &result);
            // The code is stored whether or not a failure is raised, so a caller can rely on it in
            // both modes.
            EXPECT_EQ(result, row.code);
            const TakenError error = TakeError();
            // Two cases stay silent: the flag is off, or the status is one of the positive ones.
            // Both must return kOk and leave the thread without error information.
            if (!methodErrors || row.description == nullptr) {
                EXPECT_EQ(s, runtime::kOk);
                EXPECT_FALSE(error.present);
                continue;
            }
            // The raised value carries the code in its low 16 bits: 20001 is 0x4E21, which gives
            // 0x800A4E21. The casts to unsigned types keep a sign from spreading into the upper
            // half.
            EXPECT_EQ(static_cast<std::uint32_t>(s),
                      0x800A0000u | static_cast<std::uint16_t>(row.code));
            ASSERT_TRUE(error.present);
            EXPECT_EQ(error.description, row.description);
            EXPECT_EQ(error.source, u"ZEPOeMail.ZEPOSmtp.20");
            EXPECT_EQ(error.iid, IZEPOSmtp::kIid);
        }
    }
}

TEST(ReportResult, SourceIsTheClassProgIdAndNoneForMimeEntities) {
    struct Case {
        const ClassIdentity& who;
        const char16_t* source;
    };
    const Case cases[] = {
        {kSmtpIdentity, u"ZEPOeMail.ZEPOSmtp.20"},
        {kPop3Identity, u"ZEPOeMail.ZEPOPop3.20"},
        {kMessageIdentity, u"ZEPOeMail.ZEPOMessage.20"},
        {kMimeEntityIdentity, u""},
    };
    for (const Case& c : cases) {
        // Without a result parameter the failure is still raised.
        EXPECT_EQ(static_cast<std::uint32_t>(ReportResult(true, c.who, -5, nullptr)), 0x800A4E25u);
        // Taken in each round, so the source and interface compared below belong to this identity.
        // The entity identity has an empty source but still reports its own interface.
        const TakenError error = TakeError();
        ASSERT_TRUE(error.present);
        EXPECT_EQ(error.source, c.source);
        EXPECT_EQ(error.iid, c.who.iid);
        EXPECT_EQ(error.description, u"ZEPO Error: The function failed to continue.");
    }
}

// A small object with method errors: FieldName reports the status it was
// given, as a method would.
class Probe final : public DualObject<Probe, IZHeaderField, MethodErrors<Probe>> {
  public:
    // The identity is deliberately not that of the implemented interface. Errors are reported
    // under kSmtpIdentity, and the error-information query answers for that identity's interface
    // and not for IZHeaderField.
    static constexpr ClassIdentity kIdentity = kSmtpIdentity;
    static constexpr runtime::Guid kExtendedIids[] = {
        runtime::GuidLiteral("5E0D5F1C-2B0C-4C41-9E5B-3D7B8C4A1E01")};
    static constexpr runtime::MemberBinding kBindings[] = {
        runtime::Bind<&IZHeaderField::get_FieldName>(1, runtime::kInvokePropertyGet),
        runtime::Bind<&IZHeaderField::get_FieldBody>(2, runtime::kInvokePropertyGet),
    };
    explicit Probe(EngineStatus status) : status_(status) {}
    // The extended interface, answered by the class itself.
    void* FindMore(const runtime::Guid& iid) noexcept {
        // The cast picks the interface part of the object before the pointer loses its type;
        // returning plain this could give a different address. Null means the interface is not
        // known here.
        return iid == kExtendedIids[0] ? static_cast<IZHeaderField*>(this) : nullptr;
    }
    Status get_FieldName(String* pVal) override {
        // The text is cleared before reporting, so the caller finds a defined value even when the
        // status is raised as a failure.
        if (pVal != nullptr) *pVal = nullptr;
        // There is no result parameter for the code, so with method errors off the status leaves
        // no trace: the getter returns kOk and a null text.
        return Report(status_, nullptr);
    }
    Status get_FieldBody(String* pVal) override {
        if (pVal == nullptr) return runtime::kNullPointer;
        *pVal = runtime::AllocString(u"body");
        return *pVal != nullptr ? runtime::kOk : runtime::kOutOfMemory;
    }

  private:
    EngineStatus status_;
};

TEST(MethodErrors, FlagStartsOffAndStoresWhetherNonzero) {
    Ref<IZHeaderField> probe;
    ASSERT_EQ(Probe::Create(IZHeaderField::kIid, probe.PutVoid(), -5), runtime::kOk);
    // The flag's accessors are not part of IZHeaderField, so the test needs the class itself. The
    // cast is valid because Create made a Probe.
    auto* object = static_cast<Probe*>(probe.get());
    // 7 is neither of the two boolean values, so the first read must really store something.
    VariantBool flag = 7;
    EXPECT_EQ(object->GetEnableMethodErrors(&flag), runtime::kOk);
    EXPECT_EQ(flag, runtime::kVariantFalse);
    // Each nonzero value is read back as the one true value; the number written is not kept.
    for (VariantBool written : {VariantBool{1}, VariantBool{-1}, VariantBool{2}}) {
        object->PutEnableMethodErrors(written);
        object->GetEnableMethodErrors(&flag);
        EXPECT_EQ(flag, runtime::kVariantTrue);
    }
    object->PutEnableMethodErrors(0);
    object->GetEnableMethodErrors(&flag);
    EXPECT_EQ(flag, runtime::kVariantFalse);
    EXPECT_EQ(object->GetEnableMethodErrors(nullptr), runtime::kNullPointer);
}

TEST(MethodErrors, ErrorInfoQueryAnswersForTheOwnDualInterfaceOnly) {
    Ref<IZHeaderField> probe;
    ASSERT_EQ(Probe::Create(IZHeaderField::kIid, probe.PutVoid(), -5), runtime::kOk);
    Ref<runtime::ErrorInfoSupport> support;
    ASSERT_EQ(runtime::QueryAs(probe.get(), support.Put()), runtime::kOk);
    EXPECT_EQ(support->SupportsErrorInfo(IZEPOSmtp::kIid), runtime::kOk);
    // An extended interface counts as the object's own, although it differs from the interface in
    // the identity.
    EXPECT_EQ(support->SupportsErrorInfo(Probe::kExtendedIids[0]), runtime::kOk);
    for (const runtime::Guid& other :
         {IZHeaderField::kIid, runtime::Dispatch::kIid, runtime::Unknown::kIid, IZEPOPop3::kIid})
        EXPECT_EQ(support->SupportsErrorInfo(other), runtime::kFalse);
}

TEST(MethodErrors, HostReadsTheDescriptionOfALateBoundFailure) {
    Ref<IZHeaderField> probe;
    // The status -13 stands for code 20013, which is 0x4E2D, hence the value 0x800A4E2D expected
    // once failures are raised.
    ASSERT_EQ(Probe::Create(IZHeaderField::kIid, probe.PutVoid(), -13), runtime::kOk);
    runtime::OwnedVariant value;
    // Off: the call succeeds.
    EXPECT_EQ(runtime::GetProperty(probe.get(), u"FieldName", &value), runtime::kOk);
    EXPECT_EQ(runtime::TakeErrorDescription(), u"");
    static_cast<Probe*>(probe.get())->PutEnableMethodErrors(runtime::kVariantTrue);
    // The name is written in lower case here and as FieldName above; both reach the same member,
    // so the lookup ignores case.
    EXPECT_EQ(static_cast<std::uint32_t>(runtime::GetProperty(probe.get(), u"fieldname", &value)),
              0x800A4E2Du);
    EXPECT_EQ(runtime::TakeErrorDescription(), u"ZEPO Error: Invalid email address.");
    // A member that succeeds afterwards leaves no stale description.
    EXPECT_EQ(runtime::GetProperty(probe.get(), u"FieldBody", &value), runtime::kOk);
    EXPECT_EQ(runtime::StringView(value.string), u"body");
    EXPECT_EQ(runtime::TakeErrorDescription(), u"");
}

TEST(DualObject, ObjectsHoldTheModuleLockWhileTheyLive) {
    // Counts are compared with this starting value, since the lock count belongs to the whole
    // module and not to this test.
    const std::int32_t before = ModuleLocks().Count();
    {
        Ref<IZHeaderField> probe;
        ASSERT_EQ(Probe::Create(IZHeaderField::kIid, probe.PutVoid(), 1), runtime::kOk);
        EXPECT_EQ(ModuleLocks().Count(), before + 1);
        // Every interface of the object shares one identity.
        Ref<runtime::Unknown> a, b;
        // The pointer for Unknown is what tells whether two interfaces belong to one object. It is
        // asked for once from the main interface and once from the error-information part, and
        // must be the same.
        ASSERT_EQ(runtime::QueryAs(probe.get(), a.Put()), runtime::kOk);
        Ref<runtime::ErrorInfoSupport> support;
        ASSERT_EQ(runtime::QueryAs(probe.get(), support.Put()), runtime::kOk);
        ASSERT_EQ(runtime::QueryAs(support.get(), b.Put()), runtime::kOk);
        EXPECT_EQ(a.get(), b.get());
        Ref<runtime::ConnectionPointContainer> none;
        // Probe is built without an events part, so the query for connection points has to fail.
        EXPECT_EQ(runtime::QueryAs(probe.get(), none.Put()), runtime::kNoInterface);
        Ref<runtime::Unknown> extended;
        EXPECT_EQ(probe->Query(Probe::kExtendedIids[0], extended.PutVoid()), runtime::kOk);
        // FindMore answers with the IZHeaderField part, so both pointers hold one address.
        EXPECT_EQ(static_cast<void*>(extended.get()), static_cast<void*>(probe.get()));
    }
    // Leaving the block dropped each reference taken in it. One that was not released would keep
    // the object alive and the count one too high.
    EXPECT_EQ(ModuleLocks().Count(), before);
}

// A binding table that misses a member of the interface is a build fault
// the first creation reports, rather than a member that cannot be called.
class Incomplete final : public DualObject<Incomplete, IZHeaderField> {
  public:
    // get_FieldBody is left out of the table on purpose. The class still overrides it below, so it
    // compiles, and the gap shows only when the table is compared with the interface.
    static constexpr runtime::MemberBinding kBindings[] = {
        runtime::Bind<&IZHeaderField::get_FieldName>(1, runtime::kInvokePropertyGet),
    };
    Status get_FieldName(String*) override { return runtime::kOk; }
    Status get_FieldBody(String*) override { return runtime::kOk; }
};

TEST(DualObject, AClassWhoseBindingsMissAMemberIsNotCreated) {
    Ref<IZHeaderField> none;
    // The check can be asked for without an object, and Create gives the same answer while leaving
    // the caller's pointer null.
    EXPECT_EQ(Incomplete::TypesReady(), runtime::kFailure);
    EXPECT_EQ(Incomplete::Create(IZHeaderField::kIid, none.PutVoid()), runtime::kFailure);
    EXPECT_FALSE(none);
}

}  // namespace
}  // namespace eml::automation
