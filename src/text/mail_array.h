// Growable arrays of records: they own their elements, keep insertion order
// and release everything when destroyed. The standard vector does all of
// that; its allocation failure propagates like any other (base/no_memory.h).
#pragma once

#include <vector>

namespace eml {

template <class T>
using MailArray = std::vector<T>;

}  // namespace eml
