/*
 * A host in plain C: composes a message with an attachment, saves it, loads
 * it back and prints its subject, its mailboxes and its attachments' names.
 * Exits 0 when every step succeeded.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zepo_email.h"

/* Evaluates the call once and treats anything but EML_S_SUCCESS as failure, positive statuses
   included. A negative status is turned into a code, so -5 prints as 20005; others print
   unchanged. It returns 1 from the enclosing function, so it fits only functions returning int. */
#define CHECK(call)                                                             \
    do {                                                                        \
        EmlStatus status_ = (call);                                             \
        if (status_ != EML_S_SUCCESS) {                                         \
            fprintf(stderr, "%s failed: status %d (code %d)\n", #call, status_, \
                    status_ < 0 ? 20000 - status_ : status_);                   \
            return 1;                                                           \
        }                                                                       \
    } while (0)

/* Reads a text by the two-call rule into a new buffer (caller frees). */
static char* SubjectOf(EmlHandle* message) {
    int32_t size = 0;
    /* The NULL buffer makes this call only report the size needed. CHECK can't be used here
       because this function returns a pointer, so each failure gives NULL instead. */
    if (EmlGetSubject(message, NULL, &size) != EML_S_SUCCESS) return NULL;
    char* text = malloc((size_t)size);
    if (text == NULL) return NULL;
    /* size now tells the library the capacity of text. Nothing was added to it for the malloc, so
       it has to count the terminating zero as well. */
    if (EmlGetSubject(message, text, &size) != EML_S_SUCCESS) {
        free(text);
        return NULL;
    }
    return text;
}

/* Returns 0 when all mailboxes were printed, also when there are none, and 1 through CHECK
   otherwise. */
static int PrintMailboxes(EmlHandle* message, int32_t kind, const char* label) {
    int32_t count = 0;
    CHECK(EmlGetMailboxCount(message, kind, 1, &count));
    for (int32_t i = 0; i < count; ++i) {
        EmlMailbox* mailbox = NULL;
        CHECK(EmlGetMailbox(message, kind, 1, i, &mailbox));
        /* Either field may be NULL, which %s must not receive; a mailbox without a name prints as
           an empty name before the address. */
        printf("%s: %s <%s>\n", label, mailbox->displayName ? mailbox->displayName : "",
               mailbox->address ? mailbox->address : "");
        CHECK(EmlFreeMailboxes(&mailbox, 1));
    }
    return 0;
}

int main(void) {
    const char* attachmentPath = "example-attachment.txt";
    const char* messagePath = "example-message.eml";
    /* Binary mode keeps "\r\n" as two bytes on Windows, where text mode would write "\r\r\n". */
    FILE* file = fopen(attachmentPath, "wb");
    if (file == NULL) return 1;
    fputs("Attached text.\r\n", file);
    /* Closing flushes the text to disk before EmlAddAttachment is given the path. */
    fclose(file);

    EmlHandle* composed = NULL;
    CHECK(EmlCreateMessage(&composed));
    EmlMailbox author = {"alice@example.org", "Alice Example"};
    EmlMailbox to = {"bob@example.org", "Bob"};
    EmlMailbox cc = {"carol@example.org", NULL};
    CHECK(EmlAddAuthor(composed, &author));
    CHECK(EmlAddRecipient(composed, &to, EML_RCPT_TO));
    CHECK(EmlAddRecipient(composed, &cc, EML_RCPT_CC));
    CHECK(EmlSetSubject(composed, "Quarterly report"));
    CHECK(EmlSetTextualBody(composed, "Hello Bob,\r\nthe report is attached.\r\n", EML_FORMAT_PLAIN,
                            NULL, NULL, EML_BODY_ENC_AUTO));
    CHECK(EmlAddAttachment(composed, attachmentPath, EML_ATTACH_ENC_BASE64, NULL, "The report"));
    /* EML_OVERWRITE allows for a message file left by an earlier run that stopped before the
       removal at the end. */
    CHECK(EmlSaveMessage(composed, messagePath, EML_OVERWRITE));
    CHECK(EmlReleaseHandle(&composed));

    /* Loading into a fresh handle means that everything printed below comes from the saved file,
       not from the composed message. */
    EmlHandle* loaded = NULL;
    CHECK(EmlLoadMessage(&loaded, messagePath));
    char* subject = SubjectOf(loaded);
    printf("Subject: %s\n", subject ? subject : "(none)");
    free(subject);
    /* The || chain stops at the first list that fails, whose CHECK has already printed the reason. */
    if (PrintMailboxes(loaded, EML_FIELD_FROM, "From") ||
        PrintMailboxes(loaded, EML_FIELD_TO, "To") || PrintMailboxes(loaded, EML_FIELD_CC, "Cc")) {
        return 1;
    }
    int32_t attachments = 0;
    CHECK(EmlGetAttachmentCount(loaded, &attachments));
    for (int32_t i = 0; i < attachments; ++i) {
        EmlHandle* entity = NULL;
        CHECK(EmlGetAttachment(loaded, i, &entity));
        char name[512];
        /* Set anew in each pass, because the call gets its address and may replace the capacity
           with the length of the name. */
        int32_t size = (int32_t)sizeof name;
        CHECK(EmlGetDispositionParameter(entity, "filename", name, &size));
        printf("Attachment: %s\n", name);
        CHECK(EmlReleaseHandle(&entity));
    }
    CHECK(EmlReleaseHandle(&loaded));
    remove(attachmentPath);
    remove(messagePath);
    /* The message was given one attachment, so loading back 0 or 2 exits with 1 even though each
       call succeeded. */
    return attachments == 1 ? 0 : 1;
}
