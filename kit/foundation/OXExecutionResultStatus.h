#pragma once
// The status of an execution result (success, or a failure that may or may not
// be retried) as a plain 64-bit enumeration, OXExecutionResultStatusRaw, and as
// an enumeration class (OXEnum.h), OXExecutionResultStatus, with its value-box
// operations.
//
//   auto status = ox::OXExecutionResultStatus::retryableFailure();
//   if (status->rawValue() == ox::OXExecutionResultStatusRetryableFailure) retry();
//   ox::ValueBox box = ox::valueWithOXExecutionResultStatus(ox::OXExecutionResultStatusSuccess);
//
// Threading: any thread.

#include "kit/foundation/OXEnum.h"

namespace ox {

enum OXExecutionResultStatusRaw : std::uint64_t {
    OXExecutionResultStatusSuccess = 0,
    OXExecutionResultStatusRetryableFailure = 1,
    OXExecutionResultStatusNonRetryableFailure = 2,
};

class OXExecutionResultStatus : public OXEnumeration<OXExecutionResultStatus, OXExecutionResultStatusRaw> {
    OX_CLASS(OXExecutionResultStatus, Object)
public:
    using OXEnumeration::OXEnumeration;
    static constexpr std::array<Member, 3> members{{
        {"OXExecutionResultStatusSuccess", OXExecutionResultStatusSuccess},
        {"OXExecutionResultStatusRetryableFailure", OXExecutionResultStatusRetryableFailure},
        {"OXExecutionResultStatusNonRetryableFailure", OXExecutionResultStatusNonRetryableFailure},
    }};
    static Ref success() { return enumWithName("OXExecutionResultStatusSuccess"); }
    static Ref retryableFailure() { return enumWithName("OXExecutionResultStatusRetryableFailure"); }
    static Ref nonRetryableFailure() { return enumWithName("OXExecutionResultStatusNonRetryableFailure"); }
};

inline ValueBox valueWithOXExecutionResultStatus(OXExecutionResultStatusRaw value) {
    return OXExecutionResultStatus::box(value);
}
inline OXExecutionResultStatusRaw OXExecutionResultStatusValue(const ValueBox& box) {
    return OXExecutionResultStatus::unbox(box);
}

}  // namespace ox
