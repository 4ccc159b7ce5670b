// Ties the C interface's status values to the status table.
#include "base/status.h"

#include "zepo_email.h"

namespace eml {

#define EML_STATUS_TIE(name, value, publicName, text) \
    static_assert(status::name == publicName, #publicName " differs from the status table");
EML_STATUS_TABLE(EML_STATUS_TIE)
#undef EML_STATUS_TIE

}  // namespace eml
