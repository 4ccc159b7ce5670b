/*
 * Tallies a message tree for the tests by reading its properties and adding to the caller's
 * WalkCount. The walk starts from one root message and keeps two work lists, pending messages and
 * pending entities; each object taken off a list has its texts read and its child objects queued,
 * until both lists are empty. Mailboxes and header fields have no children here, so they are read
 * on the spot. Totals are added to, not reset, so a caller passes a fresh WalkCount for each walk.
 */
#include "object_test_util.h"

namespace eml::automation::testing {

namespace {

// A failed read is counted, not reported as a test failure, because a message whose load failed is
// walked too and its text getters may fail. The string is freed only after a successful read.
// Lengths are UTF-16 units: "café" adds 4, though it is 5 bytes in UTF-8.
template <class Object, class Getter>
void Visit(Object* object, Getter getter, WalkCount& count) {
    String s = nullptr;
    if (runtime::Failed((object->*getter)(&s))) {
        ++count.failures;
        return;
    }
    count.textUnits += runtime::StringLength(s);
    runtime::FreeString(s);
}

void VisitFields(IZHeaderFields* fields, WalkCount& count) {
    const std::int32_t n = CountOf(fields);
    // CountOf starts from -1, so a failed count that leaves it untouched gives no rounds.
    for (std::int32_t i = 0; i < n; ++i) {
        Ref<IZHeaderField> field = ItemAt<IZHeaderField>(fields, i);
        Visit(field.get(), &IZHeaderField::get_FieldName, count);
        Visit(field.get(), &IZHeaderField::get_FieldBody, count);
        ++count.fields;
    }
}

void VisitMailboxes(IZMailboxes* mailboxes, WalkCount& count) {
    const std::int32_t n = CountOf(mailboxes);
    for (std::int32_t i = 0; i < n; ++i) {
        Ref<IZMailbox> mailbox = ItemAt<IZMailbox>(mailboxes, i);
        Visit(mailbox.get(), &IZMailbox::get_DisplayName, count);
        Visit(mailbox.get(), &IZMailbox::get_EmailAddress, count);
        ++count.mailboxes;
    }
}

}  // namespace

// Nothing removes duplicates: an entity listed under both Attachments and MimeEntities is visited
// and counted twice, so count.entities is a number of visits.
void WalkTree(IZEPOMessage* root, WalkCount& count) {
    std::vector<Ref<IZEPOMessage>> messages{Ref<IZEPOMessage>(root)};
    std::vector<Ref<IZMimeEntity>> entities;
    auto takeEntities = [&](IZMimeEntities* list) {
        const std::int32_t n = CountOf(list);
        for (std::int32_t i = 0; i < n; ++i) entities.push_back(ItemAt<IZMimeEntity>(list, i));
    };
    while (!messages.empty() || !entities.empty()) {
        if (!messages.empty()) {
            // Moved out before pop_back, so the object stays referenced while its children are
            // pushed onto the same vector.
            Ref<IZEPOMessage> m = std::move(messages.back());
            messages.pop_back();
            ++count.messages;
            for (auto getter :
                 {&IZEPOMessage::get_SenderName, &IZEPOMessage::get_SenderAddress,
                  &IZEPOMessage::get_Date, &IZEPOMessage::get_Subject,
                  &IZEPOMessage::get_ContentType, &IZEPOMessage::get_ContentSubtype,
                  &IZEPOMessage::get_Encoding, &IZEPOMessage::get_TextualBody,
                  &IZEPOMessage::get_TextualBodyFormat, &IZEPOMessage::get_TextualBodyCharSet})
                Visit(m.get(), getter, count);
            // These getters return collections, a different pointer type from the text getters, so
            // they need their own loop. They are expected to succeed even on an empty message.
            for (auto getter :
                 {&IZEPOMessage::get_Authors, &IZEPOMessage::get_ReplyTo, &IZEPOMessage::get_To,
                  &IZEPOMessage::get_CC, &IZEPOMessage::get_BCC}) {
                Ref<IZMailboxes> list;
                EXPECT_EQ((m.get()->*getter)(list.Put()), runtime::kOk);
                VisitMailboxes(list.get(), count);
            }
            Ref<IZHeaderFields> fields;
            EXPECT_EQ(m->get_HeaderFields(fields.Put()), runtime::kOk);
            VisitFields(fields.get(), count);
            Ref<IZMimeEntities> list;
            EXPECT_EQ(m->get_Attachments(list.Put()), runtime::kOk);
            takeEntities(list.get());
            // The attachments must be queued before this call reuses the same Ref.
            EXPECT_EQ(m->get_MimeEntities(list.Put()), runtime::kOk);
            takeEntities(list.get());
            Ref<IZMessages> inner;
            EXPECT_EQ(m->get_EncapsulatedMessages(inner.Put()), runtime::kOk);
            const std::int32_t n = CountOf(inner.get());
            for (std::int32_t i = 0; i < n; ++i)
                messages.push_back(ItemAt<IZEPOMessage>(inner.get(), i));
            // Messages go first: a root with one attachment and one inner message visits root,
            // inner, then attachment.
            continue;
        }
        Ref<IZMimeEntity> e = std::move(entities.back());
        entities.pop_back();
        ++count.entities;
        for (auto getter :
             {&IZMimeEntity::get_ContentType, &IZMimeEntity::get_ContentSubtype,
              &IZMimeEntity::get_Description, &IZMimeEntity::get_Encoding,
              &IZMimeEntity::get_DispositionType, &IZMimeEntity::get_ContentID,
              &IZMimeEntity::get_CharSet, &IZMimeEntity::get_Filename, &IZMimeEntity::get_RawBody})
            Visit(e.get(), getter, count);
        Ref<IZHeaderFields> fields;
        EXPECT_EQ(e->get_HeaderFields(fields.Put()), runtime::kOk);
        VisitFields(fields.get(), count);
        Ref<IZMimeEntities> children;
        EXPECT_EQ(e->get_MimeEntities(children.Put()), runtime::kOk);
        takeEntities(children.get());
    }
}

}  // namespace eml::automation::testing
