/*
 * Turns a message's text into header fields, address lists and top-level entities, and answers
 * later queries on them. A parse drops what was derived before, splits off the header, reads the
 * address fields, then adds either the message itself as entity 0 or one entity for each part of
 * its multipart body. Each entity is filed in one of three index lists. Deeper parts are split
 * when a child is first asked for and kept in the node's cache, which is matched against the body
 * and fields it came from. Helpers may throw std::bad_alloc; the entry points run them under
 * GuardNoMemory, which records the failure in a status.
 */
#include "parser/mime_tree.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "base/no_memory.h"
#include "parser/address_lists.h"
#include "parser/header_fields.h"
#include "parser/header_parameters.h"
#include "parser/part_scanner.h"

namespace eml {

namespace {

// The delimiter of a multipart node, or false when the node cannot be split
// (not multipart, no boundary, or an encoding other than 7bit, 8bit or
// binary).
bool MultipartDelimiter(const MimeEntityNode& node, std::string& delimiter) {
    TransferEncoding encoding = GetTransferEncoding(node);
    if (encoding != TransferEncoding::k7bit && encoding != TransferEncoding::k8bit &&
        encoding != TransferEncoding::kBinary) {
        return false;
    }
    const SharedText* field = GetFieldBody(node.fields, "Content-Type", 0);
    if (field == nullptr) return false;
    HeaderValue value;
    ParseContentType(value, field);
    if (!EqualsNoCase(value.type.view(), "multipart")) return false;
    const MailString* boundary = GetParameter(value, "boundary");
    if (boundary == nullptr) return false;
    // RFC 2046 does not let a boundary end in a space, so trailing spaces are dropped: a parameter
    // "abc  " gives the delimiter "--abc".
    std::string_view trimmed = boundary->view();
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
    delimiter.assign("--");
    delimiter.append(trimmed);
    return true;
}

// Index list by the sorting table.
enum class Destination { kTextual, kAttachments, kEncapsulated };

// A missing disposition, one without a type and "inline" all pass as text. Once one part has been
// taken as textual, later ones go to the attachments whatever their disposition.
Destination FirstTextRule(const MimeEntityNode& child, bool textualTaken) {
    DispositionKind disposition = GetDispositionKind(child);
    bool isAttachment =
        disposition == DispositionKind::kAttachment || disposition == DispositionKind::kOther;
    return !textualTaken && !isAttachment ? Destination::kTextual : Destination::kAttachments;
}

// The encoding is tested before the type, so even a message part goes to the attachments when its
// encoding is unknown. Under an alternative parent a text part is textual whatever its disposition
// or its predecessors, since the parts are versions of one text. Under a digest an untyped part
// counts as a message, the default type RFC 2046 gives there. A nested multipart falls to the
// default case and is filed whole.
Destination SortChild(ContentKind parent, const MimeEntityNode& child, bool textualTaken) {
    if (!HasRecognisedEncoding(child)) return Destination::kAttachments;
    switch (GetContentKind(child)) {
        case ContentKind::kNoField:
        case ContentKind::kNoType:
            if (parent == ContentKind::kAlternative) return Destination::kTextual;
            if (parent == ContentKind::kDigest) return Destination::kEncapsulated;
            return FirstTextRule(child, textualTaken);
        case ContentKind::kText:
            if (parent == ContentKind::kAlternative) return Destination::kTextual;
            return FirstTextRule(child, textualTaken);
        case ContentKind::kMessage:
            return Destination::kEncapsulated;
        default:
            return Destination::kAttachments;
    }
}

MailArray<std::int32_t>& IndexList(ParsedMessage& message, Destination destination) noexcept {
    switch (destination) {
        case Destination::kTextual:
            return message.textual;
        case Destination::kEncapsulated:
            return message.encapsulated;
        default:
            return message.attachments;
    }
}

// Fields, body, text, status and original are left alone: ParseMessage with parseHeaderFirst clear
// still reads the fields and body after this call. The index lists are emptied together with the
// entities, so no index is left that names a removed one.
void ResetDerived(ParsedMessage& message) noexcept {
    message.cache.Reset();
    message.keptTextualBody.Release();
    message.keptTextualUtf8.Release();
    message.entities.clear();
    message.textual.clear();
    message.attachments.clear();
    message.encapsulated.clear();
    message.entitiesFromSplit = false;
    for (MailboxList* list : {&message.from, &message.sender, &message.replyTo, &message.to,
                              &message.cc, &message.bcc}) {
        list->fieldText.Clear();
        list->mailboxes.clear();
        list->groups.clear();
    }
}

// Steps 4-6 of the parse: the message's body (none when it has none) made
// into its entities. May throw std::bad_alloc; what was stored before stays
// consistent.
class MessageParser {
  public:
    explicit MessageParser(ParsedMessage& message) noexcept : message_(message) {}

    void Run(const SharedText& body) {
        // A message without a body gets no entity at all. After that the encoding decides before
        // the type, as in SortChild.
        if (body.IsNone()) return;
        if (!HasRecognisedEncoding(message_)) return AddSelf(body, Destination::kAttachments);
        ContentKind kind = GetContentKind(message_);
        switch (kind) {
            case ContentKind::kNoField:
            case ContentKind::kNoType:
            case ContentKind::kText: {
                // The message is its own sole entity here, so there is no earlier textual part to
                // ask about and the disposition alone decides.
                DispositionKind disposition = GetDispositionKind(message_);
                bool attachment = disposition == DispositionKind::kAttachment ||
                                  disposition == DispositionKind::kOther;
                return AddSelf(body,
                               attachment ? Destination::kAttachments : Destination::kTextual);
            }
            case ContentKind::kMessage:
                return AddSelf(body, Destination::kEncapsulated);
            case ContentKind::kMultipart:
            case ContentKind::kAlternative:
            case ContentKind::kDigest:
                return AddParts(kind, body);
            default:
                return AddSelf(body, Destination::kAttachments);
        }
    }

  private:
    // Entity 0 is the message itself: its fields and body, shared.
    void AddSelf(const SharedText& body, Destination destination) {
        MimeEntityNode self;
        self.fields = message_.fields;
        self.status = message_.status;
        // Both callers of the parse have emptied the message's own body by now, so the body is
        // held by entity 0 and not by the message node as well.
        self.body = body;
        Append(std::move(self), destination);
    }

    // Files the parts in the order they are scanned. For a mixed body of two plain texts without a
    // disposition and an image, the first text becomes textual entity 0, the second is an
    // attachment because textualTaken is set by then, and the image is one by its type: textual is
    // [0], attachments is [1, 2].
    void AddParts(ContentKind kind, const SharedText& body) {
        std::string delimiter;
        if (!MultipartDelimiter(message_, delimiter))
            return AddSelf(body, Destination::kAttachments);
        bool textualTaken = false;
        PartScanner scanner(body, delimiter);
        std::string_view part;
        while (scanner.Next(part)) {
            MimeEntityNode child;
            // Sub narrows the shared body to the part, so the child's fields and body stay views
            // of the same buffer and no bytes are copied.
            child.body = SplitHeaderFields(child.fields, body.Sub(part), false);
            Destination destination = SortChild(kind, child, textualTaken);
            Append(std::move(child), destination);
            if (destination == Destination::kTextual) textualTaken = true;
            // Set inside the loop, so a body that yields no part leaves the flag false.
            message_.entitiesFromSplit = true;
        }
        // Nothing to split into: keep the unsplit body so that saving the
        // message writes it back.
        if (message_.entities.empty()) message_.body = body;
    }

    // The entity is stored before its index. If the second push_back throws, an entity is left
    // that no list names, which is harmless; the other order could leave an index pointing past
    // the end.
    void Append(MimeEntityNode&& entity, Destination destination) {
        auto index = static_cast<std::int32_t>(message_.entities.size());
        message_.entities.push_back(std::move(entity));
        IndexList(message_, destination).push_back(index);
    }

    ParsedMessage& message_;
};

// Steps 3-7 once the fields are in place.
int ParseDerived(ParsedMessage& message, const SharedText& body) noexcept {
    // The result of the address fields is held back until the body has been handled, so a failure
    // there does not stop the entities from being built. It still makes the whole parse return 0
    // with status -1.
    const bool complete = GuardNoMemory(message.status, [&] {
        bool addresses = ParseAddressFields(message);
        MessageParser(message).Run(body);
        return addresses;
    });
    if (!complete) {
        message.status = status::kNoMemory;
        return 0;
    }
    return 1;
}

// Steps 1-7 of a text: its fields, then what they derive.
// The text as read: a text that views a whole buffer up to its first NUL
// is widened to every byte of the buffer.
SharedText OriginalOf(const SharedText& text) noexcept {
    if (text.IsNone() || text.buffer() == nullptr) return text;
    const std::string_view bytes = text.buffer()->bytes();
    // A part of the buffer (an encapsulated message's body) is its own
    // original: found without looking at the rest of the buffer.
    if (text.view().data() != bytes.data()) return text;
    // Texts hold no NUL: the text reaches the first one when the byte after
    // it is one, or it ends the buffer.
    if (text.size() != bytes.size() && bytes[text.size()] != '\0') return text;
    // With 10 bytes and the first NUL at offset 6, a text of 6 bytes is widened to all 10. A text
    // of the first 4 bytes has no NUL after it and was returned unchanged above.
    return SharedText::Of(text.buffer(), bytes);
}

// The text must not be one that message itself holds, because the clearing below comes before the
// text is split. ParseMessage moves its own text into a local for this reason.
int ParseWholeText(ParsedMessage& message, const SharedText& text) noexcept {
    ResetDerived(message);
    message.original = OriginalOf(text);
    message.text.Clear();
    message.fields.clear();
    message.body.Clear();
    SharedText body;
    bool split = GuardNoMemory(message.status, [&] {
        body = SplitHeaderFields(message.fields, text, false);
        return true;
    });
    if (!split) return 0;  // status -1; the fields stored so far are kept
    return ParseDerived(message, body);
}

TransferEncoding EncodingByName(std::string_view name) noexcept {
    if (EqualsNoCase(name, "7bit")) return TransferEncoding::k7bit;
    if (EqualsNoCase(name, "8bit")) return TransferEncoding::k8bit;
    if (EqualsNoCase(name, "binary")) return TransferEncoding::kBinary;
    if (EqualsNoCase(name, "quoted-printable")) return TransferEncoding::kQuotedPrintable;
    if (EqualsNoCase(name, "base64")) return TransferEncoding::kBase64;
    // An empty name ends here too, so a field without a value is unrecognised, while a missing
    // field is taken as 7bit by GetTransferEncoding.
    return TransferEncoding::kUnrecognised;
}

}  // namespace

ContentKind GetContentKind(const MimeEntityNode& node) {
    const SharedText* field = GetFieldBody(node.fields, "Content-Type", 0);
    if (field == nullptr) return ContentKind::kNoField;
    HeaderValue value;
    // The result is not looked at: it is 0 when the subtype is missing, even if a type was found.
    // The type is enough here, and "multipart" without a subtype is classed as kMultipart.
    ParseContentType(value, field);
    std::string_view type = value.type.view();
    if (type.empty()) return ContentKind::kNoType;
    if (EqualsNoCase(type, "text")) return ContentKind::kText;
    if (EqualsNoCase(type, "image") || EqualsNoCase(type, "audio") || EqualsNoCase(type, "video") ||
        EqualsNoCase(type, "application")) {
        return ContentKind::kDiscrete;
    }
    if (EqualsNoCase(type, "message")) return ContentKind::kMessage;
    if (EqualsNoCase(type, "multipart")) {
        if (EqualsNoCase(value.subtype.view(), "alternative")) return ContentKind::kAlternative;
        if (EqualsNoCase(value.subtype.view(), "digest")) return ContentKind::kDigest;
        return ContentKind::kMultipart;
    }
    return ContentKind::kOther;
}

DispositionKind GetDispositionKind(const MimeEntityNode& node) {
    const SharedText* field = GetFieldBody(node.fields, "Content-Disposition", 0);
    if (field == nullptr) return DispositionKind::kNoField;
    HeaderValue value;
    ParseDisposition(value, field);
    std::string_view type = value.type.view();
    if (type.empty()) return DispositionKind::kNoType;
    if (EqualsNoCase(type, "inline")) return DispositionKind::kInline;
    if (EqualsNoCase(type, "attachment")) return DispositionKind::kAttachment;
    return DispositionKind::kOther;
}

TransferEncoding GetTransferEncoding(const MimeEntityNode& node) {
    const SharedText* field = GetFieldBody(node.fields, "Content-Transfer-Encoding", 0);
    if (field == nullptr) return TransferEncoding::k7bit;
    return EncodingByName(NormalizeFieldText(field->view()));
}

bool HasRecognisedEncoding(const MimeEntityNode& node) {
    return GetTransferEncoding(node) != TransferEncoding::kUnrecognised;
}

int ParseMessage(ParsedMessage& message, bool parseHeaderFirst) noexcept {
    if (parseHeaderFirst) {
        SharedText text = std::move(message.text);
        message.text.Clear();
        return ParseWholeText(message, text);
    }
    ResetDerived(message);
    // The body is taken out of the node because the parse decides where it goes: into entity 0,
    // into the parts, or back into the node when a multipart gives no part. The fields stay in
    // place, and original keeps its earlier value on this path.
    SharedText body = std::move(message.body);
    message.body.Clear();
    return ParseDerived(message, body);
}

int ParseMessageText(ParsedMessage& message, const SharedText& text) noexcept {
    return ParseWholeText(message, text);
}

int ParseMessageText(ParsedMessage& message, std::string_view text) noexcept {
    SharedText copy;
    const bool copied = GuardNoMemory(message.status, [&] {
        copy.Assign(text);
        return true;
    });
    if (copied) return ParseWholeText(message, copy);
    // Parsing a text that is none removes the previous message, so a failed copy does not leave
    // old content behind. The status is set after it because this parse works on the same status.
    ParseWholeText(message, SharedText());
    message.status = status::kNoMemory;
    return 0;
}

// The children of a node, split once and kept by its cache. A list also
// links the lists still to be released while one is destroyed.
struct ChildList {
    MailArray<MimeEntityNode> nodes;
    bool splittable = false;  // a multipart with a usable boundary and encoding
    std::string_view body;    // the body and fields it was split from
    const ParsedField* fields = nullptr;
    std::size_t fieldCount = 0;
    std::unique_ptr<ChildList> nextToRelease;

    // Compares addresses and sizes, not contents, so the check costs the same for a body of any
    // length. A node given another body or field array no longer matches, and its children are
    // split again.
    bool Describes(const MimeEntityNode& node) const noexcept {
        return body.data() == node.body.view().data() && body.size() == node.body.size() &&
               fields == node.fields.data() && fieldCount == node.fields.size();
    }
};

namespace {

// Releases a list of children and everything kept below it without
// recursion: each list's grandchildren lists are unlinked onto a chain
// before the list itself goes, so no destructor meets a kept list.
void ReleaseChildren(std::unique_ptr<ChildList> list) noexcept {
    while (list != nullptr) {
        for (MimeEntityNode& child : list->nodes) {
            std::unique_ptr<ChildList>& below = child.cache.children;
            if (below == nullptr) continue;
            // The rest of the chain is hung behind the new list before the head is replaced, so no
            // list is lost. If list A has children keeping B and then C, the chain after A becomes
            // C, B; A is destroyed with its children's caches already empty, and the loop goes on
            // with C, whose own lower lists are put in front of B.
            below->nextToRelease = std::move(list->nextToRelease);
            list->nextToRelease = std::move(below);
        }
        std::unique_ptr<ChildList> next = std::move(list->nextToRelease);
        list.reset();
        list = std::move(next);
    }
}

// The node's kept children, split in one pass on first use. May throw
// std::bad_alloc (nothing is kept then).
ChildList& KeptChildren(const MimeEntityNode& node) {
    std::unique_ptr<ChildList>& kept = node.cache.children;
    if (kept != nullptr && kept->Describes(node)) return *kept;
    // The list is built apart and installed at the end, so a std::bad_alloc on the way discards it
    // whole and the next request starts again.
    auto list = std::make_unique<ChildList>();
    list->body = node.body.view();
    list->fields = node.fields.data();
    list->fieldCount = node.fields.size();
    std::string delimiter;
    // A node that cannot be split also gets a list, empty and with splittable false, so asking
    // again does not parse its header fields again.
    if (MultipartDelimiter(node, delimiter)) {
        list->splittable = true;
        PartScanner scanner(node.body, delimiter);
        std::string_view part;
        while (scanner.Next(part)) {
            MimeEntityNode child;
            child.body = SplitHeaderFields(child.fields, node.body.Sub(part), false);
            list->nodes.push_back(std::move(child));
        }
    }
    // The move leaves kept null, so the stale list and everything below it are gone before the new
    // one takes its place.
    ReleaseChildren(std::move(kept));
    kept = std::move(list);
    return *kept;
}

}  // namespace

// The special members are defined here because the header merely declares ChildList, and
// destroying a unique_ptr needs the complete type.
EntityCache::EntityCache() noexcept = default;
EntityCache::EntityCache(const EntityCache&) noexcept {}
EntityCache::EntityCache(EntityCache&& other) noexcept = default;
EntityCache::~EntityCache() {
    Reset();
}

EntityCache& EntityCache::operator=(const EntityCache& other) noexcept {
    // What was derived from the target's former value is dropped and nothing is taken from other.
    // Assigning a node to itself changes nothing, so its cache stays.
    if (this != &other) Reset();
    return *this;
}

EntityCache& EntityCache::operator=(EntityCache&& other) noexcept {
    if (this == &other) return *this;
    Reset();
    children = std::move(other.children);
    fieldIndex = std::move(other.fieldIndex);
    keptUtf8 = std::move(other.keptUtf8);
    return *this;
}

void EntityCache::Reset() noexcept {
    // Moving children out first leaves the member null while the lists are being released.
    ReleaseChildren(std::move(children));
    fieldIndex.reset();
    keptUtf8.reset();
}

// A result of 0 covers both a node that cannot be split and exhausted memory; the node's status
// tells them apart.
int SplitMultipart(EntityWithParts& entity, bool parseHeaderFirst) noexcept {
    entity.children.clear();
    if (parseHeaderFirst) SplitHeader(entity.node, false);
    return GuardNoMemory(entity.node.status, [&] {
        const ChildList& list = KeptChildren(entity.node);
        if (!list.splittable) return 0;
        // This copies the nodes, not the bytes. The kept list stays with entity.node, and each
        // copy starts with an empty cache.
        entity.children = list.nodes;
        return 1;
    });
}

namespace {

// The index counts positions in the list, and the list gives the position in entities: with
// attachments [1, 2], index 0 returns entity 1.
const MimeEntityNode* ByIndexList(ParsedMessage& message, const MailArray<std::int32_t>& list,
                                  std::int32_t index) noexcept {
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) {
        message.status = status::kInvalidParameter;
        return nullptr;
    }
    return EntityAt(message, list[index]);
}

}  // namespace

std::int32_t EntityCount(const ParsedMessage& message) noexcept {
    return static_cast<std::int32_t>(message.entities.size());
}

const MimeEntityNode* EntityAt(ParsedMessage& message, std::int32_t index) noexcept {
    if (index < 0 || static_cast<std::size_t>(index) >= message.entities.size()) {
        message.status = status::kInvalidParameter;
        return nullptr;
    }
    return &message.entities[index];
}

std::int32_t AttachmentCount(const ParsedMessage& message) noexcept {
    return static_cast<std::int32_t>(message.attachments.size());
}

const MimeEntityNode* AttachmentAt(ParsedMessage& message, std::int32_t index) noexcept {
    return ByIndexList(message, message.attachments, index);
}

std::int32_t EncapsulatedCount(const ParsedMessage& message) noexcept {
    return static_cast<std::int32_t>(message.encapsulated.size());
}

const MimeEntityNode* EncapsulatedAt(ParsedMessage& message, std::int32_t index) noexcept {
    return ByIndexList(message, message.encapsulated, index);
}

// Counting needs no child: one pass finds the delimiters (through the
// buffer's index, which the buffer keeps, when it is large).
std::int32_t ChildCount(MimeEntityNode& entity) noexcept {
    // Starts at -1 and is set after the whole scan, so running out of memory midway does not
    // return a partial count. An entity that is not a splittable multipart gives 0.
    std::int32_t count = -1;
    GuardNoMemory(entity.status, [&] {
        std::string delimiter;
        std::int32_t parts = 0;
        if (MultipartDelimiter(entity, delimiter)) {
            PartScanner scanner(entity.body, delimiter);
            std::string_view part;
            while (scanner.Next(part)) ++parts;
        }
        count = parts;
    });
    return count;
}

MimeEntityNode* ChildAt(MimeEntityNode& entity, std::int32_t index) noexcept {
    return GuardNoMemory(entity.status, [&]() -> MimeEntityNode* {
        // The split comes before the index check, so a request with a bad index also fills the
        // cache and later requests use it.
        ChildList& list = KeptChildren(entity);
        if (index < 0 || static_cast<std::size_t>(index) >= list.nodes.size()) {
            entity.status = status::kInvalidParameter;
            return nullptr;
        }
        return &list.nodes[static_cast<std::size_t>(index)];
    });
}

int ChildAt(MimeEntityNode& entity, std::int32_t index, MimeEntityNode& child) noexcept {
    const MimeEntityNode* kept = ChildAt(entity, index);
    // The other overload has already put the reason in the entity's status.
    if (kept == nullptr) return 0;
    return GuardNoMemory(entity.status, [&] {
        // The copy has no kept children of its own: going further down from it splits its body
        // again, while going down from the kept child uses what is there.
        child = *kept;
        return 1;
    });
}

int AllChildren(MimeEntityNode& entity, MailArray<MimeEntityNode>& children) noexcept {
    children.clear();
    // An entity without children gives 1 and an empty list here, whereas SplitMultipart answers 0
    // for one that cannot be split.
    const int result = GuardNoMemory(entity.status, [&] {
        children = KeptChildren(entity).nodes;
        return 1;
    });
    if (result == 0) children.clear();
    return result;
}

int EncapsulatedMessageAt(ParsedMessage& message, std::int32_t index, ParsedMessage& out) noexcept {
    const MimeEntityNode* entity = EncapsulatedAt(message, index);
    if (entity == nullptr) return 0;
    // A fresh object also drops the old status and caches of out, which a parse alone would not do
    // for the status.
    out = ParsedMessage();
    if (ParseMessageText(out, entity->body) == 1) return 1;
    // Exhausted memory is the one reason the parse returns 0, so it is reported on message, where
    // the caller looks. What was parsed so far stays in out.
    message.status = status::kNoMemory;
    return 0;
}

}  // namespace eml
