// Loading a 20 MB message of 200 parts and visiting every object of its tree
// and every property (decoded bodies aside): through ZEPOMessage, whose
// attach builds the whole object tree and whose properties hand out wide
// strings, and through the C interface doing the same walk with handles and
// a reused buffer. The object walk may take at most 1.5 times the C walk.
#include <cstdio>
#include <string>
#include <vector>

#include "api_bench.h"
#include "automation/message_object.h"
#include "zepo_email_automation.h"
#include "zepo_runtime.h"

namespace {

using namespace eml::automation;
using eml::runtime::Ref;

// Upper bound for the object walk's best time divided by the C walk's. The bound itself passes: 90
// ms against 60 ms gives 1.5 and is ok, 91 ms is not.
constexpr double kLimit = 1.5;
constexpr int kRounds = 7;

// ---- The C walk -----------------------------------------------------------------

struct CWalk {
    // Kept as members so that one walk reuses the same buffers for every message and entity. text
    // takes the single values, name and body the header fields that bench::ListFields reads.
    bench::Buffer text, name, body;
    std::int64_t units = 0;
    // Starts true and is only ever cleared. Most failures do not stop the walk; WalkC looks at
    // this flag once, at the end.
    bool ok = true;

    // call is a lambda around one getter, taking a buffer and a size. text.Text runs it and
    // returns a length, and a negative length counts as a failure. That negative value is added to
    // units as well, but by then ok is false and the walk yields -1.
    template <class Call>
    void Text(Call&& call) {
        const std::int64_t n = text.Text(call);
        if (n < 0) ok = false;
        units += n;
    }

    // Reads one address list of the message by index. It gives up at the first failure, so the
    // loop never runs on a count that was not obtained.
    void Mailboxes(EmlHandle* m, std::int32_t kind) {
        std::int32_t count = 0;
        if (EmlGetMailboxCount(m, kind, 1, &count) != EML_S_SUCCESS) {
            ok = false;
            return;
        }
        for (std::int32_t i = 0; i < count; ++i) {
            EmlMailbox* mailbox = nullptr;
            if (EmlGetMailbox(m, kind, 1, i, &mailbox) != EML_S_SUCCESS) {
                ok = false;
                return;
            }
            // Freed at once, so one mailbox is alive at a time. The call takes an array and its
            // length, hence the address and the 1.
            EmlFreeMailboxes(&mailbox, 1);
        }
    }

    // Reads nine texts and the header fields, then pushes the child handles for WalkC to visit and
    // release. ObjectWalk::Entity reads the matching nine properties; a property added to one side
    // only would make the ratio compare different work.
    void Entity(EmlHandle* e, std::vector<EmlHandle*>& entities) {
        Text([&](char* b, std::int32_t* s) { return EmlGetContentType(e, b, s); });
        Text([&](char* b, std::int32_t* s) { return EmlGetContentSubtype(e, b, s); });
        Text([&](char* b, std::int32_t* s) { return EmlGetDescription(e, b, s); });
        Text([&](char* b, std::int32_t* s) { return EmlGetEncoding(e, b, s); });
        Text([&](char* b, std::int32_t* s) { return EmlGetDispositionType(e, b, s); });
        Text([&](char* b, std::int32_t* s) { return EmlGetContentId(e, b, s); });
        Text([&](char* b, std::int32_t* s) { return EmlGetContentParameter(e, "charset", b, s); });
        Text([&](char* b, std::int32_t* s) {
            return EmlGetDispositionParameter(e, "filename", b, s);
        });
        Text([&](char* b, std::int32_t* s) { return EmlGetRawBody(e, b, s); });
        if (bench::ListFields(e, name, body) < 0) ok = false;
        std::int32_t count = 0;
        if (EmlEntityCount(e, &count) != EML_S_SUCCESS) ok = false;
        for (std::int32_t i = 0; i < count; ++i) {
            EmlHandle* child = nullptr;
            if (EmlGetEntity(e, i, &child) != EML_S_SUCCESS) ok = false;
            // A null handle must stay off the list, because WalkC would count it as an object and
            // pass it to the getters.
            if (child != nullptr) entities.push_back(child);
        }
    }

    // Reads the message's own values and queues what hangs below it. Ownership of each queued
    // handle passes to the two lists, which WalkC empties. Nothing is deduplicated: a part
    // reachable as an attachment and as an entity is visited once for each, and the object walk
    // does the same.
    void Message(EmlHandle* m, std::vector<EmlHandle*>& messages,
                 std::vector<EmlHandle*>& entities) {
        for (std::int32_t kind : {1, 3, 4, 5, 6}) Mailboxes(m, kind);
        Mailboxes(m, 2);
        Text([&](char* b, std::int32_t* s) { return EmlGetDate(m, 0, b, s); });
        Text([&](char* b, std::int32_t* s) { return EmlGetSubject(m, b, s); });
        Text([&](char* b, std::int32_t* s) { return EmlGetContentType(m, b, s); });
        Text([&](char* b, std::int32_t* s) { return EmlGetContentSubtype(m, b, s); });
        Text([&](char* b, std::int32_t* s) { return EmlGetEncoding(m, b, s); });
        Text([&](char* b, std::int32_t* s) { return EmlGetTextualBody(m, 1, nullptr, b, s); });
        Text(
            [&](char* b, std::int32_t* s) { return EmlGetTextualBodyFormat(m, 1, nullptr, b, s); });
        Text([&](char* b, std::int32_t* s) {
            return EmlGetTextualBodyCharSet(m, 1, nullptr, b, s);
        });
        if (bench::ListFields(m, name, body) < 0) ok = false;
        std::int32_t count = 0;
        EmlGetAttachmentCount(m, &count);
        for (std::int32_t i = 0; i < count; ++i) {
            EmlHandle* e = nullptr;
            if (EmlGetAttachment(m, i, &e) != EML_S_SUCCESS) ok = false;
            if (e != nullptr) entities.push_back(e);
        }
        EmlGetEncapsulatedCount(m, &count);
        for (std::int32_t i = 0; i < count; ++i) {
            EmlHandle* inner = nullptr;
            if (EmlGetEncapsulated(m, i, &inner) != EML_S_SUCCESS) ok = false;
            // Inner messages go on their own list, so that WalkC sends them to Message and not to
            // Entity.
            if (inner != nullptr) messages.push_back(inner);
        }
        EmlEntityCount(m, &count);
        for (std::int32_t i = 0; i < count; ++i) {
            EmlHandle* e = nullptr;
            if (EmlGetEntity(m, i, &e) != EML_S_SUCCESS) ok = false;
            if (e != nullptr) entities.push_back(e);
        }
    }
};

// Objects visited, -1 on a failure.
std::int64_t WalkC(const std::string& path) {
    CWalk walk;
    // messages starts with one null slot, which EmlLoadMessage fills with the root handle.
    std::vector<EmlHandle*> messages(1), entities;
    if (EmlLoadMessage(&messages[0], path.c_str()) != EML_S_SUCCESS) return -1;
    std::int64_t visited = 0;
    // Depth-first walk with explicit stacks instead of recursion. Waiting messages go before
    // waiting entities. A root with 2 attachments and 3 entities, none with children, gives 1 + 2
    // + 3 = 6 visits.
    while (!messages.empty() || !entities.empty()) {
        // Fixed before the pop: once the last message is popped, messages.empty() would be true
        // and a message handle would go to Entity.
        const bool message = !messages.empty();
        EmlHandle* h = message ? messages.back() : entities.back();
        (message ? messages : entities).pop_back();
        if (message)
            walk.Message(h, messages, entities);
        else
            walk.Entity(h, entities);
        // The handle is released once its children are queued, so the walk relies on child handles
        // staying usable after their parent's release.
        EmlReleaseHandle(&h);
        ++visited;
    }
    return walk.ok ? visited : -1;
}

// ---- The object walk --------------------------------------------------------------

struct ObjectWalk {
    std::int64_t units = 0;
    bool ok = true;

    // Calls one string getter through a member pointer. The string belongs to this function and is
    // freed whether or not the getter succeeded, so every property read has its own free, where
    // the C walk goes on using one buffer.
    template <class Object, class Getter>
    void Text(Object* object, Getter getter) {
        eml::runtime::String s = nullptr;
        if (eml::runtime::Failed((object->*getter)(&s))) ok = false;
        units += eml::runtime::StringLength(s);
        eml::runtime::FreeString(s);
    }

    // Counterpart of bench::ListFields in the C walk, but each header field arrives as an object
    // of its own, with two strings to fetch.
    void Fields(IZHeaderFields* fields) {
        std::int32_t count = 0;
        fields->get_Count(&count);
        for (std::int32_t i = 0; i < count; ++i) {
            Ref<IZHeaderField> field;
            if (eml::runtime::Failed(fields->Item(i, field.Put()))) ok = false;
            Text(field.get(), &IZHeaderField::get_FieldName);
            Text(field.get(), &IZHeaderField::get_FieldBody);
        }
    }

    // Appends every item of a list object to into without clearing it, which lets attachments and
    // child entities share one stack. Both template types are deduced from the arguments.
    template <class Item, class List>
    void Take(List* list, std::vector<Ref<Item>>& into) {
        std::int32_t count = 0;
        list->get_Count(&count);
        for (std::int32_t i = 0; i < count; ++i) {
            Ref<Item> item;
            if (eml::runtime::Failed(list->Item(i, item.Put()))) ok = false;
            into.push_back(std::move(item));
        }
    }

    // Queues attachments, then encapsulated messages, then entities, the order CWalk::Message
    // uses, so both walks take the tree in the same sequence.
    void Message(IZEPOMessage* m, std::vector<Ref<IZEPOMessage>>& messages,
                 std::vector<Ref<IZMimeEntity>>& entities) {
        for (auto list : {&IZEPOMessage::get_Authors, &IZEPOMessage::get_ReplyTo,
                          &IZEPOMessage::get_To, &IZEPOMessage::get_CC, &IZEPOMessage::get_BCC}) {
            Ref<IZMailboxes> mailboxes;
            (m->*list)(mailboxes.Put());
            // Holds all mailboxes of one list together until their strings are read, while the C
            // walk frees each before fetching the next.
            std::vector<Ref<IZMailbox>> each;
            Take(mailboxes.get(), each);
            for (auto& mailbox : each) {
                Text(mailbox.get(), &IZMailbox::get_DisplayName);
                Text(mailbox.get(), &IZMailbox::get_EmailAddress);
            }
        }
        // The getters share one signature, so a list of member pointers can drive them all through
        // Text.
        for (auto getter :
             {&IZEPOMessage::get_SenderName, &IZEPOMessage::get_SenderAddress,
              &IZEPOMessage::get_Date, &IZEPOMessage::get_Subject, &IZEPOMessage::get_ContentType,
              &IZEPOMessage::get_ContentSubtype, &IZEPOMessage::get_Encoding,
              &IZEPOMessage::get_TextualBody, &IZEPOMessage::get_TextualBodyFormat,
              &IZEPOMessage::get_TextualBodyCharSet})
            Text(m, getter);
        Ref<IZHeaderFields> fields;
        m->get_HeaderFields(fields.Put());
        Fields(fields.get());
        Ref<IZMimeEntities> list;
        m->get_Attachments(list.Put());
        Take(list.get(), entities);
        Ref<IZMessages> inner;
        m->get_EncapsulatedMessages(inner.Put());
        Take(inner.get(), messages);
        m->get_MimeEntities(list.Put());
        Take(list.get(), entities);
    }

    void Entity(IZMimeEntity* e, std::vector<Ref<IZMimeEntity>>& entities) {
        for (auto getter :
             {&IZMimeEntity::get_ContentType, &IZMimeEntity::get_ContentSubtype,
              &IZMimeEntity::get_Description, &IZMimeEntity::get_Encoding,
              &IZMimeEntity::get_DispositionType, &IZMimeEntity::get_ContentID,
              &IZMimeEntity::get_CharSet, &IZMimeEntity::get_Filename, &IZMimeEntity::get_RawBody})
            Text(e, getter);
        Ref<IZHeaderFields> fields;
        e->get_HeaderFields(fields.Put());
        Fields(fields.get());
        Ref<IZMimeEntities> children;
        e->get_MimeEntities(children.Put());
        Take(children.get(), entities);
    }
};

// Runs the loop of WalkC over reference-counted objects. Creation is judged by its return code,
// loading by the result value that LoadMessage writes.
std::int64_t WalkObjects(const std::string& path) {
    ObjectWalk walk;
    Ref<IZEPOMessage> root;
    if (eml::runtime::Failed(CreateMessageObject(nullptr, IZEPOMessage::kIid, root.PutVoid())))
        return -1;
    // Widens byte by byte without decoding, which is right for an ASCII path.
    const std::u16string wide(path.begin(), path.end());
    eml::runtime::String name = eml::runtime::AllocString(wide);
    std::int16_t result = 0;
    root->LoadMessage(name, &result);
    eml::runtime::FreeString(name);
    if (result != EML_SUCCESS) return -1;
    std::vector<Ref<IZEPOMessage>> messages{root};
    std::vector<Ref<IZMimeEntity>> entities;
    // The stack now holds the reference this function needs. Keeping root as well would hold the
    // root message until the function returns.
    root.Reset();
    std::int64_t visited = 0;
    while (!messages.empty() || !entities.empty()) {
        if (!messages.empty()) {
            // Moved out before the pop and before the visit: Message pushes onto this same vector,
            // and a reference to its last element would dangle if it grew.
            Ref<IZEPOMessage> m = std::move(messages.back());
            messages.pop_back();
            walk.Message(m.get(), messages, entities);
        } else {
            Ref<IZMimeEntity> e = std::move(entities.back());
            entities.pop_back();
            walk.Entity(e.get(), entities);
        }
        ++visited;
    }
    return walk.ok ? visited : -1;
}

}  // namespace

// Runs each walk once untimed to check that they agree, then times them against each other. The
// exit status is 0 only if the counts match and the ratio is within the limit.
int main() {
    const std::string path = EML_BENCH_MESSAGE_1X;
    const std::int64_t cObjects = WalkC(path);
    const std::int64_t objects = WalkObjects(path);
    // The test for a negative count is needed as well: if both walks failed, -1 would equal -1 and
    // pass for agreement.
    if (cObjects < 0 || objects != cObjects) {
        std::printf("object walk: the walks disagree (C %lld objects, automation %lld)\n",
                    static_cast<long long>(cObjects), static_cast<long long>(objects));
        return 1;
    }
    // Results come in the order of the lambdas: best[0] is the C walk, best[1] the object walk.
    const std::vector<double> best = bench::BestMs(
        kRounds, [&] { WalkC(path); }, [&] { WalkObjects(path); });
    const double ratio = best[1] / best[0];
    const bool ok = ratio <= kLimit;
    std::printf(
        "object walk of 20 MB, %lld objects: automation %.2f ms, C interface %.2f ms, ratio %.2f "
        "(limit %.1f) %s\n",
        static_cast<long long>(objects), best[1], best[0], ratio, kLimit, ok ? "ok" : "TOO SLOW");
    std::printf("SUMMARY object walk 20 MB | %.2f ms | C walk %.2f ms | %.2f\n", best[1], best[0],
                ratio);
    return ok ? 0 : 1;
}
