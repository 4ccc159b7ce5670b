/*
 * Keeps a byte vector together with a type code that says whether the vector counts as content. A
 * filler either sets the type code, then the count, then each element, in that order, or hands
 * over everything through SetElements, which sets all three at once. Setting the type code or the
 * count discards earlier bytes.
 */
#include "automation/variant_container.h"

namespace eml::automation {

runtime::Status VariantContainer::get_Value(Variant* pVal) {
    if (pVal == nullptr) return runtime::kNullPointer;
    runtime::ClearVariant(pVal);
    if (typeCode_ != kTypeCodeByteArray) return runtime::kOk;  // nothing set: empty
    // The type is set only after the copy succeeds, so a failed copy is never labelled as a byte
    // array.
    runtime::Status s = runtime::CreateByteArray(bytes_, &pVal->bytes);
    if (runtime::Succeeded(s)) pVal->type = runtime::kVarByteArray;
    return s;
}

runtime::Status VariantContainer::get_TypeCode(std::int32_t* pVal) {
    if (pVal == nullptr) return runtime::kNullPointer;
    *pVal = typeCode_;
    return runtime::kOk;
}

runtime::Status VariantContainer::put_TypeCode(std::int32_t newVal) {
    if (newVal != kTypeCodeByteArray) return runtime::kInvalidArgument;
    typeCode_ = newVal;
    // Setting the same code again also empties the container; a refused code leaves it unchanged.
    bytes_.clear();
    return runtime::kOk;
}

runtime::Status VariantContainer::get_Count(std::int32_t* pVal) {
    if (pVal == nullptr) return runtime::kNullPointer;
    *pVal = static_cast<std::int32_t>(bytes_.size());
    return runtime::kOk;
}

runtime::Status VariantContainer::put_Count(std::int32_t newVal) {
    if (typeCode_ != kTypeCodeByteArray) return runtime::kFailure;
    if (newVal < 0) return runtime::kInvalidArgument;
    try {
        // Replaces rather than resizes: going from 3 elements to 5 gives five zeros. A count of 0
        // is valid.
        bytes_.assign(static_cast<std::size_t>(newVal), 0);
    } catch (...) {
        bytes_.clear();
        return runtime::kOutOfMemory;
    }
    return runtime::kOk;
}

runtime::Status VariantContainer::SetElement(std::int32_t nIndex, Variant* vValue) {
    if (vValue == nullptr) return runtime::kNullPointer;
    if (!InRange(nIndex)) return runtime::kInvalidArgument;
    // Converting into a local keeps the old byte when the value does not fit.
    Variant byte;
    runtime::Status s = runtime::ChangeVariantType(&byte, *vValue, runtime::kVarUInt8);
    if (runtime::Failed(s)) return s;  // kTypeMismatch, or kOverflow outside 0-255
    bytes_[static_cast<std::size_t>(nIndex)] = byte.uint8;
    return runtime::kOk;
}

runtime::Status VariantContainer::GetElement(std::int32_t nIndex, Variant* pValue) {
    if (pValue == nullptr) return runtime::kNullPointer;
    if (!InRange(nIndex)) return runtime::kInvalidArgument;
    runtime::ClearVariant(pValue);
    pValue->type = runtime::kVarUInt8;
    pValue->uint8 = bytes_[static_cast<std::size_t>(nIndex)];
    return runtime::kOk;
}

runtime::Status VariantContainer::SetElements(Variant* vElements) {
    if (vElements == nullptr) return runtime::kNullPointer;
    const Variant* value = vElements;
    // Unwraps one level of reference, whose target may be null, hence the null test that follows.
    if (value->type == (runtime::kVarByRef | runtime::kVarVariant)) value = value->refVariant;
    if (value == nullptr || value->type != runtime::kVarByteArray) return runtime::kTypeMismatch;
    const runtime::ByteArray* array = value->bytes;
    const std::size_t count = array == nullptr ? 0 : array->count;
    // Keeps the size within what get_Count can return as a 32-bit signed number.
    if (count > 0x7FFFFFFFu) return runtime::kInvalidArgument;
    try {
        // Copies first and swaps after, so exhaustion leaves the old content in place.
        std::vector<std::uint8_t> bytes;
        if (count != 0) bytes.assign(array->data, array->data + count);
        bytes_.swap(bytes);
    } catch (...) {
        return runtime::kOutOfMemory;
    }
    typeCode_ = kTypeCodeByteArray;
    return runtime::kOk;
}

}  // namespace eml::automation
