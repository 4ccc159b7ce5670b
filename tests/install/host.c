/*
 * A host built out of tree against an installed prefix only: composes a
 * message, saves it, loads it back and checks what it reads, and checks the
 * library's version and a status text. Exits 0 when everything matched.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zepo_email.h>

/* Returns 1 on failure, so calls can be chained with || and stop at the first that fails. If even
   the status text can't be had, the message prints with an empty one. */
static int Check(EmlStatus status, const char* what) {
    if (status == EML_S_SUCCESS) return 0;
    char text[256];
    int32_t size = sizeof text;
    if (EmlGetStatusText(status, text, &size) != EML_S_SUCCESS) text[0] = '\0';
    fprintf(stderr, "%s: %s\n", what, text);
    return 1;
}

int main(void) {
    int32_t major = 0, abi = 0;
    if (Check(EmlGetVersion(&major, NULL, NULL, &abi), "EmlGetVersion")) return 1;
    /* The macros come from the header compiled in, the numbers from the library linked, so a
       prefix that mixes two builds is caught here. */
    if (major != EML_VERSION_MAJOR || abi != EML_ABI_VERSION) {
        fprintf(stderr, "library version %d (ABI %d), header %d (ABI %d)\n", major, abi,
                EML_VERSION_MAJOR, EML_ABI_VERSION);
        return 1;
    }

    char text[256];
    int32_t size = sizeof text;
    /* The status is only looked up, not provoked; no message exists yet. */
    if (Check(EmlGetStatusText(EML_S_NO_AUTHORS, text, &size), "EmlGetStatusText")) return 1;
    if (strcmp(text, "ZEPO Error: No message authors were specified.") != 0) {
        fprintf(stderr, "status text: %s\n", text);
        return 1;
    }

    EmlHandle* message = NULL;
    /* Address first, then display name; NULL below means none. */
    EmlMailbox author = {"alice@example.org", "Alice"};
    EmlMailbox to = {"bob@example.org", NULL};
    /* The order matters: the handle must exist before it is filled, and be saved before it is
       released. EML_OVERWRITE lets a repeated run replace its own file. */
    if (Check(EmlCreateMessage(&message), "EmlCreateMessage") ||
        Check(EmlAddAuthor(message, &author), "EmlAddAuthor") ||
        Check(EmlAddRecipient(message, &to, EML_RCPT_TO), "EmlAddRecipient") ||
        Check(EmlSetSubject(message, "Installed"), "EmlSetSubject") ||
        Check(EmlSetTextualBody(message, "Hello.\r\n", EML_FORMAT_PLAIN, NULL, NULL,
                                EML_BODY_ENC_AUTO),
              "EmlSetTextualBody") ||
        Check(EmlSaveMessage(message, "installed.eml", EML_OVERWRITE), "EmlSaveMessage") ||
        Check(EmlReleaseHandle(&message), "EmlReleaseHandle")) {
        return 1;
    }

    EmlHandle* loaded = NULL;
    int32_t count = 0;
    /* The size is both input and output, so the earlier call may have changed it; the full
       capacity is set again. */
    size = sizeof text;
    if (Check(EmlLoadMessage(&loaded, "installed.eml"), "EmlLoadMessage") ||
        Check(EmlGetSubject(loaded, text, &size), "EmlGetSubject") ||
        Check(EmlGetMailboxCount(loaded, EML_FIELD_TO, 1, &count), "EmlGetMailboxCount")) {
        return 1;
    }
    /* Only bob is in the To field; the author doesn't count. */
    if (strcmp(text, "Installed") != 0 || count != 1) {
        fprintf(stderr, "read back: subject '%s', %d recipients\n", text, count);
        return 1;
    }
    if (Check(EmlReleaseHandle(&loaded), "EmlReleaseHandle")) return 1;
    puts("composed, saved and loaded through the installed library");
    return 0;
}
