#pragma once
// The outcome of work that can fail transiently: success, a failure worth
// retrying, or one that is not. It comes as an immutable object
// (OXExecutionResult, status as an enumeration class plus an optional error)
// and as a tagged value (OXExecutionResultValue), with conversions both ways;
// the retry configuration likewise (OXDelayedRetryConfiguration and its plain
// value form).
//
//   auto r = ox::OXExecutionResult::retryableFailure(ox::ox_errorWithCode(ox::OXErrorCodeDownloadFailed));
//   ox::OXExecutionResultValue v = ox::OXExecutionResultValue::fromObject(*r);   // retryableFailure(e)
//   auto back = v.objcResult();                                                   // status 1, e
//
// Converting an object whose status is a failure but which has no error raises
// the parameter-assertion exception with "Error must be non-nil"; a status
// value other than 0, 1 and 2 raises it with "Unknown execution result status %lu".
//
// Threading: both forms are immutable; any thread.

#include <cstdint>
#include <memory>

#include "kit/foundation/OXExecutionResultStatus.h"
#include "platform/core/Error.h"
#include "platform/core/Object.h"

namespace ox {

class OXExecutionResult : public Object {
    OX_CLASS(OXExecutionResult, Object)
public:
    using Ref = std::shared_ptr<const OXExecutionResult>;

    // initWithExecutionResultStatus:error: — unchecked.
    OXExecutionResult(OXExecutionResultStatus::Ref status, ErrorRef error);

    static Ref success();
    static Ref retryableFailure(ErrorRef error);
    static Ref nonRetryableFailure(ErrorRef error);

    const OXExecutionResultStatus::Ref& status() const { return status_; }
    // The status's value (0, 1, 2, or whatever an unchecked status holds).
    std::uint64_t statusValue() const { return status_ ? status_->value() : OXExecutionResultStatusSuccess; }
    const ErrorRef& error() const { return error_; }
    std::string description() const override;

private:
    OXExecutionResultStatus::Ref status_;
    ErrorRef error_;
};

// Value form: equal when the cases match and, for failures, the error records are equal.
class OXExecutionResultValue {
public:
    enum class Case { success, retryableFailure, nonRetryableFailure };

    static OXExecutionResultValue success() { return OXExecutionResultValue(Case::success, nullptr); }
    static OXExecutionResultValue retryableFailure(ErrorRef error);
    static OXExecutionResultValue nonRetryableFailure(ErrorRef error);
    // Raises for a failure without an error and for an unknown status value.
    static OXExecutionResultValue fromObject(const OXExecutionResult& result);

    Case kind() const { return case_; }
    // None for success.
    const ErrorRef& error() const { return error_; }
    OXExecutionResult::Ref objcResult() const;

    friend bool operator==(const OXExecutionResultValue& a, const OXExecutionResultValue& b);

private:
    OXExecutionResultValue(Case c, ErrorRef error) : case_(c), error_(std::move(error)) {}
    Case case_;
    ErrorRef error_;
};

class OXDelayedRetryConfiguration : public Object {
    OX_CLASS(OXDelayedRetryConfiguration, Object)
public:
    using Ref = std::shared_ptr<const OXDelayedRetryConfiguration>;
    // Stored unchecked; the retry driver refuses a delay that is negative or not finite.
    OXDelayedRetryConfiguration(double initialRetryDelay, std::uint64_t retryCount)
        : initialRetryDelay_(initialRetryDelay), retryCount_(retryCount) {}
    double initialRetryDelay() const { return initialRetryDelay_; }
    std::uint64_t retryCount() const { return retryCount_; }

private:
    double initialRetryDelay_;
    std::uint64_t retryCount_;
};

struct OXDelayedRetryConfigurationValue {
    double initialRetryDelay = 0;
    std::uint64_t retryCount = 0;

    static OXDelayedRetryConfigurationValue fromObject(const OXDelayedRetryConfiguration& c) {
        return {c.initialRetryDelay(), c.retryCount()};
    }
    OXDelayedRetryConfiguration::Ref objcConfiguration() const {
        return std::make_shared<OXDelayedRetryConfiguration>(initialRetryDelay, retryCount);
    }
    friend bool operator==(const OXDelayedRetryConfigurationValue&, const OXDelayedRetryConfigurationValue&) = default;
};

}  // namespace ox
