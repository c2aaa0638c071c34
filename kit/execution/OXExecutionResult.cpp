/*
 * Implements both forms of the execution result. Factories build the immutable object with a fixed
 * status, and the file also gives its description, the value form's checked failure factories,
 * conversions both ways and equality. fromObject maps the status value to a case and relies on the
 * failure factories' assertion to refuse a failure without an error. objcResult maps back through
 * the object factories, so a round trip keeps the status and, for failures, the same error
 * reference.
 */
#include "kit/execution/OXExecutionResult.h"

#include "platform/core/Exception.h"
#include "platform/core/Format.h"

namespace ox {

OX_REGISTER_CLASS(OXExecutionResult, c) {}
OX_REGISTER_CLASS(OXDelayedRetryConfiguration, c) {}

// Stores status and error without checks, so a failure without an error or an unknown status can
// exist here; only fromObject refuses them.
OXExecutionResult::OXExecutionResult(OXExecutionResultStatus::Ref status, ErrorRef error)
    : status_(std::move(status)), error_(std::move(error)) {}

OXExecutionResult::Ref OXExecutionResult::success() {
    return std::make_shared<OXExecutionResult>(OXExecutionResultStatus::enumWithValue(OXExecutionResultStatusSuccess),
                                               nullptr);
}

OXExecutionResult::Ref OXExecutionResult::retryableFailure(ErrorRef error) {
    return std::make_shared<OXExecutionResult>(
        OXExecutionResultStatus::enumWithValue(OXExecutionResultStatusRetryableFailure), std::move(error));
}

OXExecutionResult::Ref OXExecutionResult::nonRetryableFailure(ErrorRef error) {
    return std::make_shared<OXExecutionResult>(
        OXExecutionResultStatus::enumWithValue(OXExecutionResultStatusNonRetryableFailure), std::move(error));
}

// Prints the status value (0 for a null status, via statusValue) and the error's description, or
// "(null)".
std::string OXExecutionResult::description() const {
    return stringWithFormat("<OXExecutionResult: %p, status: %lu, error: %@>", static_cast<const void*>(this),
                            statusValue(), error_ ? error_->description() : std::string("(null)"));
}

OXExecutionResultValue OXExecutionResultValue::retryableFailure(ErrorRef error) {
    OX_PARAMETER_ASSERT(error != nullptr, "Error must be non-nil");
    return OXExecutionResultValue(Case::retryableFailure, std::move(error));
}

OXExecutionResultValue OXExecutionResultValue::nonRetryableFailure(ErrorRef error) {
    OX_PARAMETER_ASSERT(error != nullptr, "Error must be non-nil");
    return OXExecutionResultValue(Case::nonRetryableFailure, std::move(error));
}

// Success ignores any error the object holds; e.g. status 0 with an error still gives success().
OXExecutionResultValue OXExecutionResultValue::fromObject(const OXExecutionResult& result) {
    const std::uint64_t status = result.statusValue();
    switch (status) {
        case OXExecutionResultStatusSuccess:
            return success();
        case OXExecutionResultStatusRetryableFailure:
            return retryableFailure(result.error());
        case OXExecutionResultStatusNonRetryableFailure:
            return nonRetryableFailure(result.error());
        default:
            break;
    }
    // Reached only for a status above 2, so the assertion raises with that value, e.g. "Unknown
    // execution result status 7".
    OX_PARAMETER_ASSERT(status <= OXExecutionResultStatusNonRetryableFailure, "Unknown execution result status %lu",
                        status);
    return success();  // not reached
}

// The switch covers all three cases; the final return only gives every path a value.
OXExecutionResult::Ref OXExecutionResultValue::objcResult() const {
    switch (case_) {
        case Case::success:
            return OXExecutionResult::success();
        case Case::retryableFailure:
            return OXExecutionResult::retryableFailure(error_);
        case Case::nonRetryableFailure:
            return OXExecutionResult::nonRetryableFailure(error_);
    }
    return OXExecutionResult::success();
}

// Two successes are equal whatever their errors; failures match on the same pointer first, then on
// equal error contents.
bool operator==(const OXExecutionResultValue& a, const OXExecutionResultValue& b) {
    if (a.case_ != b.case_) return false;
    if (a.case_ == OXExecutionResultValue::Case::success) return true;
    return a.error_ == b.error_ || (a.error_ && b.error_ && *a.error_ == *b.error_);
}

}  // namespace ox
