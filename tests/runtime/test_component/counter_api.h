// The interfaces of the test component "ZepoTest.Counter": what a host
// includes, besides zepo_runtime.h, to call it bound at compile time.
#pragma once

#include "zepo_runtime.h"

namespace counter_test {

using eml::runtime::Guid;
using eml::runtime::GuidLiteral;
using eml::runtime::Status;
using eml::runtime::String;
using eml::runtime::Variant;
using eml::runtime::VariantBool;

inline constexpr Guid kLibraryId = GuidLiteral("B73D9D12-0955-4EDF-A383-92632BC32B5A");
inline constexpr Guid kCounterClassId = GuidLiteral("{9463C31F-E763-403D-83A9-3A529A2E27B8}");
inline constexpr const char* kCounterProgId = "ZepoTest.Counter.1";
inline constexpr const char* kCounterIndependentProgId = "ZepoTest.Counter";

class ICounterItems : public eml::runtime::Dispatch {
  public:
    static constexpr Guid kIid = GuidLiteral("FB14E792-ECEC-428D-8FCC-9A53A555B609");
    virtual Status Item(std::int32_t nIndex, Variant* pItem) = 0;
    virtual Status get_Count(std::int32_t* pVal) = 0;
    virtual Status get__NewEnum(eml::runtime::Unknown** ppEnum) = 0;
};

class ICounter : public eml::runtime::Dispatch {
  public:
    static constexpr Guid kIid = GuidLiteral("462F3C65-26F0-48E4-9641-575B7FAF83F0");
    // Adds nValue to the total and records it in Items.
    virtual Status Add(std::int32_t nValue, std::int32_t* pTotal) = 0;
    virtual Status get_Total(std::int32_t* pVal) = 0;
    virtual Status get_Name(String* pVal) = 0;
    virtual Status put_Name(String newVal) = 0;
    virtual Status get_Enabled(VariantBool* pVal) = 0;
    virtual Status put_Enabled(VariantBool newVal) = 0;
    // Fails with the method failure of nCode and error information
    // "Counter Error: code <nCode>."; pReturnVal receives nCode.
    virtual Status Fail(std::int32_t nCode, std::int16_t* pReturnVal) = 0;
    // Fires Ticked(i, total) for i = 1 .. nTimes.
    virtual Status Fire(std::int32_t nTimes) = 0;
    virtual Status get_Items(ICounterItems** ppItems) = 0;
    // prefix + Name, then the optional suffix when given.
    virtual Status Describe(String bstrPrefix, Variant* vSuffix, String* pText) = 0;
    // Doubles *pValue in place.
    virtual Status Twice(std::int32_t* pValue) = 0;
    // *pHalf = nValue / 2, *pRest = nValue % 2 (an out and a retval result).
    virtual Status Split(std::int32_t nValue, std::int32_t* pHalf, std::int32_t* pRest) = 0;
    // Hands back the object's own ICounter through the given one (null: kInvalidArgument).
    virtual Status Echo(ICounter* pOther, ICounter** ppSame) = 0;
};

// The event interface: a pure dispatch interface, Ticked has dispatch id 1.
inline constexpr Guid kCounterEventsIid = GuidLiteral("A11FAB36-935B-480E-9165-6EFC34C1406D");

}  // namespace counter_test
