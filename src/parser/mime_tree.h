// The engine's model of a received message and its MIME entities (RFC 2045,
// RFC 2046 section 5.1): a message is a node (header fields and raw body)
// plus its top-level entities, sorted into textual candidates, attachments
// and encapsulated messages, and its six address lists.
//
// The bytes of a message are held once (parser/shared_text.h): fields,
// bodies and entities are views into that buffer and keep it alive, so a
// copy of a node or a message copies nodes, never bytes, and outlives the
// original. Records are values all the same: a copy never changes when the
// original is edited or released.
//
// A node keeps what is derived from it on first request (its children, the
// index of its field names); copies start without and derive again.
//
// Core operations return 1 on success and 0 on failure, leaving the reason
// in the node's status (-14 bad index, -1 memory exhausted). They never
// throw: inside them std::bad_alloc propagates, and each catches it once
// (base/no_memory.h). Nested multiparts and encapsulated messages are not descended into
// while parsing: their parts are reached through the child and encapsulated
// queries, one level per call, and kept children are released with a work
// list, so depth never costs stack.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/status.h"
#include "codecs/base64.h"
#include "parser/mailbox_list.h"
#include "parser/shared_text.h"
#include "text/mail_array.h"

namespace eml {

struct ChildList;
class HeaderFieldIndex;
template <class Text>
struct KeptText;

// What a node derives on request and keeps: its children, its field index
// and its body's UTF-8 text. Copies start empty (a copy derives its own); moves take it along.
// Each part checks that the node's body and fields are still the ones it
// was derived from. Kept children are released with an explicit work list,
// however deep they nest. Const queries fill it too: a node, like every
// engine object, is used by one thread at a time.
struct EntityCache {
    EntityCache() noexcept;
    EntityCache(const EntityCache&) noexcept;
    EntityCache(EntityCache&& other) noexcept;
    EntityCache& operator=(const EntityCache&) noexcept;
    EntityCache& operator=(EntityCache&& other) noexcept;
    ~EntityCache();
    void Reset() noexcept;

    std::unique_ptr<ChildList> children;
    std::unique_ptr<HeaderFieldIndex> fieldIndex;
    // The node's decoded body converted to UTF-8 (unicode_texts.h).
    std::unique_ptr<KeptText<std::string>> keptUtf8;
};

// One message or one part.
struct MimeEntityNode {
    SharedText text;                         // unparsed text; SplitHeader consumes it
    MailArray<ParsedField> fields;           // header fields in order
    SharedText body;                         // raw body, still transfer-encoded
    EngineStatus status = status::kSuccess;  // last failure on this node
    mutable EntityCache cache;               // derived on request, not part of the value
};

// A whole text derived from one entity's body (its decoded bytes, or those
// converted to UTF-8), kept so that the size query of the two-call rule and
// the copy call after it derive it once, and so that a property read again
// is not derived again. It names its source by the entity's index (0 for a
// node's own body), by the body, whose buffer it holds so that no other
// text can take that address while it is kept, and by the fields its
// encoding and charset come from. Copies start without (a copy derives
// again); moves take it along.
template <class Text>
struct KeptText {
    KeptText() noexcept = default;
    KeptText(const KeptText&) noexcept {}
    KeptText(KeptText&& other) noexcept { *this = std::move(other); }
    KeptText& operator=(const KeptText& other) noexcept {
        if (this != &other) Release();
        return *this;
    }
    KeptText& operator=(KeptText&& other) noexcept {
        if (this == &other) return *this;
        entity = other.entity;
        body = std::move(other.body);
        fields = other.fields;
        fieldCount = other.fieldCount;
        text = std::move(other.text);
        other.Release();
        return *this;
    }
    ~KeptText() = default;

    // Whether text was derived from node, entity index of its message.
    bool Describes(std::int32_t index, const MimeEntityNode& node) const noexcept;
    // Names node as the source of text, which the caller has just set.
    void Keep(std::int32_t index, const MimeEntityNode& node) noexcept;
    void Release() noexcept {
        entity = -1;
        body.Clear();
        fields = nullptr;
        fieldCount = 0;
        text = Text();
    }

    std::int32_t entity = -1;  // -1 keeps nothing
    SharedText body;           // the raw body it was derived from
    const ParsedField* fields = nullptr;
    std::size_t fieldCount = 0;
    Text text;
};

template <class Text>
bool KeptText<Text>::Describes(std::int32_t index, const MimeEntityNode& node) const noexcept {
    const std::string_view raw = node.body.view();
    return entity >= 0 && entity == index && body.view().data() == raw.data() &&
           body.size() == raw.size() && fields == node.fields.data() &&
           fieldCount == node.fields.size();
}

template <class Text>
void KeptText<Text>::Keep(std::int32_t index, const MimeEntityNode& node) noexcept {
    entity = index;
    body = node.body;
    fields = node.fields.data();
    fieldCount = node.fields.size();
}

using KeptDecodedBody = KeptText<DecodedData>;
using KeptUtf8Text = KeptText<std::string>;

// A parsed message: its own node followed by what the parse derived.
struct ParsedMessage : MimeEntityNode {
    MailArray<MimeEntityNode> entities;    // top-level entities
    MailArray<std::int32_t> textual;       // indexes into entities
    MailArray<std::int32_t> attachments;   // indexes into entities
    MailArray<std::int32_t> encapsulated;  // indexes into entities
    MailboxList from;
    MailboxList sender;
    MailboxList replyTo;
    MailboxList to;
    MailboxList cc;
    MailboxList bcc;
    // True when entities came from splitting this message's own multipart
    // body (then saving writes delimiters around every entity, however
    // many); false when entity 0 is the message itself. When a multipart
    // body split into no entity, body keeps that unsplit text so saving
    // loses nothing.
    bool entitiesFromSplit = false;
    // The text the message was parsed from, exactly as read: a loaded or
    // retrieved message's whole buffer (a NUL and the bytes after it
    // included, though parsing stops at the NUL), an encapsulated message's
    // body; none for a message built otherwise.
    SharedText original;
    // The textual body as the last size query decoded it (textual_body.h),
    // and converted to UTF-8 (unicode_texts.h).
    KeptDecodedBody keptTextualBody;
    KeptUtf8Text keptTextualUtf8;
};

// A node with its parts, used while splitting a multipart body.
struct EntityWithParts {
    MimeEntityNode node;
    MailArray<MimeEntityNode> children;
};

// Classification of an entity by its first "Content-Type" field.
enum class ContentKind : std::int32_t {
    kNoField = 1,  // no "Content-Type"
    kNoType = 2,   // the field gives no type
    kText = 3,
    kDiscrete = 4,  // image, audio, video, application
    kMessage = 5,
    kMultipart = 6,  // mixed and every other subtype, or none
    kAlternative = 7,
    kDigest = 8,
    kOther = 9,
};

// Classification by the first "Content-Disposition" field.
enum class DispositionKind : std::int32_t {
    kNoField = 1,
    kNoType = 2,
    kInline = 3,
    kAttachment = 4,
    kOther = 5,
};

// The transfer encoding of a node: its first "Content-Transfer-Encoding",
// normalized and compared ignoring case; "7bit" without the field.
enum class TransferEncoding : std::int32_t {
    k7bit,
    k8bit,
    kBinary,
    kQuotedPrintable,
    kBase64,
    kUnrecognised,
};

// These parse the field afresh and may throw std::bad_alloc.
ContentKind GetContentKind(const MimeEntityNode& node);
DispositionKind GetDispositionKind(const MimeEntityNode& node);
TransferEncoding GetTransferEncoding(const MimeEntityNode& node);
bool HasRecognisedEncoding(const MimeEntityNode& node);

// Rebuilds entities, index lists and address lists from the message's text
// (parseHeaderFirst set: SplitHeader runs first) or from its fields and body
// (parseHeaderFirst clear). When memory runs out the parse stops, leaving a
// consistent message (every index names an entity); the result is then 0
// with status -1, so callers know it is incomplete.
int ParseMessage(ParsedMessage& message, bool parseHeaderFirst) noexcept;
// ParseMessage with parseHeaderFirst of a text given apart: a shared text
// (a retrieved or loaded buffer, an entity's body) is parsed in place, its
// buffer shared by the message; a plain view is copied once into a buffer
// of the message's own.
int ParseMessageText(ParsedMessage& message, const SharedText& text) noexcept;
int ParseMessageText(ParsedMessage& message, std::string_view text) noexcept;

// 1 when node is a multipart with a usable boundary and a 7bit, 8bit or
// binary encoding (its children replaced by its parts), 0 otherwise
// (children empty).
int SplitMultipart(EntityWithParts& entity, bool parseHeaderFirst) noexcept;

// Entity queries of a message. A bad index sets the message's status to
// -14 and gives null. Pointers stay valid until the message changes.
std::int32_t EntityCount(const ParsedMessage& message) noexcept;
const MimeEntityNode* EntityAt(ParsedMessage& message, std::int32_t index) noexcept;
std::int32_t AttachmentCount(const ParsedMessage& message) noexcept;
const MimeEntityNode* AttachmentAt(ParsedMessage& message, std::int32_t index) noexcept;
std::int32_t EncapsulatedCount(const ParsedMessage& message) noexcept;
const MimeEntityNode* EncapsulatedAt(ParsedMessage& message, std::int32_t index) noexcept;

// Child queries of an entity. Its body is split once, in one pass, on the
// first request for a child, and the children are kept: asking for child i
// again gives the same object, and walking every child costs the body's
// length once at most. ChildCount only counts, in one pass, building no
// child. In a large message both take the delimiter lines from an index
// the message's buffer keeps (parser/part_scanner.h), so going down a chain
// of nested multiparts costs each level its own lines, not the bytes of
// the levels below. A non-multipart entity has no children. A bad index sets status -14 on the
// entity, memory exhaustion -1 (the split is then tried again next time).
std::int32_t ChildCount(MimeEntityNode& entity) noexcept;  // -1 (status -1): memory
// The kept child, owned by entity; null on failure. Valid while the entity
// lives with the same body and fields.
MimeEntityNode* ChildAt(MimeEntityNode& entity, std::int32_t index) noexcept;
// A copy of the kept child (nodes only: the bytes stay shared).
int ChildAt(MimeEntityNode& entity, std::int32_t index, MimeEntityNode& child) noexcept;
int AllChildren(MimeEntityNode& entity, MailArray<MimeEntityNode>& children) noexcept;

// The encapsulated message at index: out is rebuilt from the body of the
// encapsulated entity, parsed as a whole message in the same buffer. A bad
// index sets the message's status to -14; memory exhaustion -1. out must be
// another object than message.
int EncapsulatedMessageAt(ParsedMessage& message, std::int32_t index, ParsedMessage& out) noexcept;

}  // namespace eml
