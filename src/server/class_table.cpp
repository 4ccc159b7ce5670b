/*
 * Builds each class's registry script at compile time and lists the scripts, with the data needed
 * to create and register the classes, in one constant table. ClassScript joins three shared text
 * pieces around a ProgID, View turns the resulting array into a string_view, and the rows store
 * that view. The accessors return spans over static arrays, so callers may keep them. A row's
 * position matters too, since the class factory cache uses it as its index.
 */
#include "server/class_table.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "automation/email_library.h"
#include "automation/message_object.h"
#include "automation/pop3_object.h"
#include "automation/smtp_object.h"
#include "automation/variant_container.h"
#include "zepo_email_automation.h"

namespace eml::server {

namespace {

using automation::kLibraryId;
using automation::kVariantLibraryId;

// One class's registry script, written around its version-independent
// ProgID; everything else comes from the replacement keys. The class key
// and its "Programmable" subkey are removed and rewritten whole; the
// "CLSID" root stays on removal.
constexpr char kScriptHead[] = R"(Classes
{
    %VER_OBJECT_ID% = '%VER_OBJECT_NAME%'
    {
        CLSID = '{%VER_OBJECT_UID%}'
    }
    )";
// Starts directly after the ProgID that names the key and ends inside an open apostrophe, where
// ClassScript inserts the same ProgID again as a value.
constexpr char kScriptMiddle[] = R"( = '%VER_OBJECT_NAME%'
    {
        CLSID = '{%VER_OBJECT_UID%}'
        CurVer = '%VER_OBJECT_ID%'
    }
    NeverRemove CLSID
    {
        ForceRemove {%VER_OBJECT_UID%} = '%VER_OBJECT_NAME%'
        {
            ProgID = '%VER_OBJECT_ID%'
            VersionIndependentProgID = ')";
// The first apostrophe closes the value opened at the end of kScriptMiddle. %Module% stands
// between apostrophes as well, so a path put there needs its own apostrophes doubled, which
// ScriptKeys does.
constexpr char kScriptTail[] = R"('
            ForceRemove 'Programmable'
            InprocServer32 = '%Module%'
            {
                value ThreadingModel = 'Apartment'
            }
            'TypeLib' = '{%VER_LIB_UID%}'
        }
    }
}
)";

// The texts of string literals joined, without their NULs.
template <std::size_t... N>
consteval auto Join(const char (&... parts)[N]) {
    // N counts a literal's closing NUL, hence N - 1: "ab" and "c" have N of 3 and 2 and give an
    // array of 3 characters.
    std::array<char, ((N - 1) + ...)> out{};
    // The comma fold below runs left to right, so at holds the end of the previous part when the
    // next one is copied.
    std::size_t at = 0;
    ((std::copy_n(parts, N - 1, out.begin() + at), at += N - 1), ...);
    return out;
}

template <std::size_t N>
consteval auto ClassScript(const char (&independentProgId)[N]) {
    // The ProgID goes in twice, so the key's name and the VersionIndependentProgID value cannot
    // differ.
    return Join(kScriptHead, independentProgId, kScriptMiddle, independentProgId, kScriptTail);
}

// The array has no closing NUL, so the length must come from N. The view points into the array,
// which has to outlive it.
template <std::size_t N>
constexpr std::string_view View(const std::array<char, N>& text) {
    return {text.data(), N};
}

// These arrays have static storage, which keeps the views in kClasses valid.
constexpr auto kSmtpScript = ClassScript("ZEPOeMail.ZEPOSmtp");
constexpr auto kPop3Script = ClassScript("ZEPOeMail.ZEPOPop3");
constexpr auto kMessageScript = ClassScript("ZEPOeMail.ZEPOMessage");
constexpr auto kMailboxScript = ClassScript("ZEPOeMail.ZMailbox");
constexpr auto kHeaderFieldScript = ClassScript("ZEPOeMail.ZHeaderField");
constexpr auto kMailboxesScript = ClassScript("ZEPOeMail.ZMailboxes");
constexpr auto kHeaderFieldsScript = ClassScript("ZEPOeMail.ZHeaderFields");
constexpr auto kMimeEntityScript = ClassScript("ZEPOeMail.ZMimeEntity");
constexpr auto kMimeEntitiesScript = ClassScript("ZEPOeMail.ZMimeEntities");
constexpr auto kMessagesScript = ClassScript("ZEPOeMail.ZMessages");
constexpr auto kVariantContainerScript = ClassScript("ZEPOeMail.VariantContainer");

// A class the component makes only itself.
constexpr ClassRow Subordinate(const char* name, std::int32_t number, std::string_view script) {
    // Fields not named here keep their null defaults, so code walking the table must check
    // creatable before it dereferences clsid or libraryId.
    return ClassRow{.name = name, .creatable = false, .scriptNumber = number, .script = script};
}

// The last field of a creatable row is its creation function (nullptr
// until the class is built).
const ClassRow kClasses[] = {
    {"ZEPOSmtp", true, 101, View(kSmtpScript), &automation::kZEPOSmtpClassId,
     automation::kZEPOSmtpProgId, automation::kZEPOSmtpIndependentProgId, "ZEPOSmtp Class",
     &kLibraryId, &automation::CreateSmtpObject},
    {"ZEPOPop3", true, 102, View(kPop3Script), &automation::kZEPOPop3ClassId,
     automation::kZEPOPop3ProgId, automation::kZEPOPop3IndependentProgId, "ZEPOPop3 Class",
     &kLibraryId, &automation::CreatePop3Object},
    {"ZEPOMessage", true, 109, View(kMessageScript), &automation::kZEPOMessageClassId,
     automation::kZEPOMessageProgId, automation::kZEPOMessageIndependentProgId, "ZEPOMessage Class",
     &kLibraryId, &automation::CreateMessageObject},
    Subordinate("ZMailbox", 103, View(kMailboxScript)),
    Subordinate("ZHeaderField", 104, View(kHeaderFieldScript)),
    Subordinate("ZMailboxes", 105, View(kMailboxesScript)),
    Subordinate("ZHeaderFields", 106, View(kHeaderFieldsScript)),
    Subordinate("ZMimeEntity", 107, View(kMimeEntityScript)),
    Subordinate("ZMimeEntities", 108, View(kMimeEntitiesScript)),
    Subordinate("ZMessages", 110, View(kMessagesScript)),
    // The variant container of the component family, carried by this module.
    {"VariantContainer", true, 111, View(kVariantContainerScript),
     &automation::kVariantContainerClassId, automation::kVariantContainerProgId,
     automation::kVariantContainerIndependentProgId, "VariantContainer Class", &kVariantLibraryId,
     &automation::VariantContainer::CreateInstance},
};

}  // namespace

std::span<const ClassRow, kClassCount> ClassTable() noexcept {
    // The span's fixed extent makes the compiler check the table: a row added without raising
    // kClassCount does not compile.
    return kClasses;
}

std::span<const LibraryRow, kLibraryCount> LibraryTable() noexcept {
    // Filled on the first call, when the two text functions run; later calls reuse the same rows.
    static const LibraryRow libraries[] = {
        {1, automation::EmailLibraryText()},
        {2, automation::VariantLibraryText()},
    };
    return libraries;
}

}  // namespace eml::server
