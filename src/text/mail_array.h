// Growable arrays of records: they own their elements, keep insertion order
// and release everything when destroyed. The standard vector does all of
// that; TryAppend turns its allocation failure into a false result.
#pragma once

#include <new>
#include <utility>
#include <vector>

namespace eml {

template <class T>
using MailArray = std::vector<T>;

// Appends one element; false (the array unchanged) when memory is exhausted.
template <class T, class U>
bool TryAppend(MailArray<T>& array, U&& element) noexcept {
    try {
        array.push_back(std::forward<U>(element));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace eml
