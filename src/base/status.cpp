// Ties the C interface's status values to the status table.
#include "base/status.h"

#include "zepo_email.h"

namespace eml {

#define EML_STATUS_TIE(name, value, publicName, text) \
    static_assert(status::name == publicName, #publicName " differs from the status table");
EML_STATUS_TABLE(EML_STATUS_TIE)
#undef EML_STATUS_TIE

// The dialog outcomes the C interface names.
static_assert(status::kMessageSent == EML_S_COMPDLG_MESSAGE_SENT);
static_assert(status::kMessageUpdated == EML_S_COMPDLG_MESSAGE_UPDATED);
static_assert(status::kComposeCanceled == EML_S_COMPDLG_CANCELED);
static_assert(status::kViewReply == EML_S_VIEWDLG_REPLY);
static_assert(status::kViewReplyAll == EML_S_VIEWDLG_REPLYALL);
static_assert(status::kViewForward == EML_S_VIEWDLG_FORWARD);
static_assert(status::kViewClosed == EML_S_VIEWDLG_CLOSED);
static_assert(status::kInvalidWindow == EML_S_INVALID_WND_HANDLE);
static_assert(status::kCreateDialogFailed == EML_S_CREATE_DLG_FAILED);

}  // namespace eml
