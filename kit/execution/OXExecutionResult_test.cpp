/*
 * Tests both forms of the execution result. It checks object-to-value round trips for each status,
 * the refusals of failures without an error and of unknown statuses, and value equality by case
 * and error content. It also checks that the retry configuration converts field for field.
 * Refusals are observed through testing::raised, whose reason() and name() the checks read.
 */
#include "kit/execution/OXExecutionResult.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kit/errors/OXError.h"
#include "testing/Raised.h"

namespace ox {
namespace {

using Case = OXExecutionResultValue::Case;

TEST(ExecutionResult, ObjectAndValueFormsConvertBothWays) {
    auto e = ox_errorWithCode(OXErrorCodeDownloadFailed);
    struct Row {
        const char* name;
        std::uint64_t status;
        ErrorRef error;
        Case expected;
    } rows[] = {
        {"success", OXExecutionResultStatusSuccess, nullptr, Case::success},
        {"success ignores its error", OXExecutionResultStatusSuccess, e, Case::success},
        {"retryable", OXExecutionResultStatusRetryableFailure, e, Case::retryableFailure},
        {"non-retryable", OXExecutionResultStatusNonRetryableFailure, e, Case::nonRetryableFailure},
    };
    // Each row goes object → value → object → value: the status value survives, a success drops
    // any error it held, and the second value equals the first.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        OXExecutionResult object(OXExecutionResultStatus::enumWithValue(row.status), row.error);
        auto value = OXExecutionResultValue::fromObject(object);
        EXPECT_EQ(value.kind(), row.expected);
        auto back = value.objcResult();
        EXPECT_EQ(back->statusValue(), row.status);
        // A success comes back from objcResult without an error even when the original object held
        // e.
        EXPECT_EQ(back->error(), row.expected == Case::success ? nullptr : row.error);
        EXPECT_EQ(OXExecutionResultValue::fromObject(*back), value);
    }
    EXPECT_EQ(OXExecutionResult::retryableFailure(e)->statusValue(), 1u);
    EXPECT_EQ(OXExecutionResult::nonRetryableFailure(e)->status()->rawValue(),
              OXExecutionResultStatusNonRetryableFailure);
    EXPECT_EQ(OXExecutionResult::success()->error(), nullptr);
}

TEST(ExecutionResult, FailuresWithoutAnErrorOrUnknownStatusesHaveNoValueForm) {
    // Both failure statuses without an error hit the failure factories' assertion inside
    // fromObject, raised as NSInvalidArgumentException.
    for (auto status : {OXExecutionResultStatusRetryableFailure, OXExecutionResultStatusNonRetryableFailure}) {
        OXExecutionResult object(OXExecutionResultStatus::enumWithValue(status), nullptr);
        auto raised = testing::raised([&] { OXExecutionResultValue::fromObject(object); });
        EXPECT_THAT(raised.reason(), ::testing::EndsWith("Error must be non-nil"));
        EXPECT_EQ(raised.name(), NSInvalidArgumentException);
    }
    // Status 7 lies outside 0–2 and reaches the assertion after the switch; the error it carries
    // does not change that.
    OXExecutionResult unknown(OXExecutionResultStatus::enumWithValue(7), ox_errorWithCode(OXErrorCodeFileNotFound));
    EXPECT_THAT(testing::raised([&] { OXExecutionResultValue::fromObject(unknown); }).reason(),
                ::testing::EndsWith("Unknown execution result status 7"));
}

TEST(ExecutionResult, ValuesAreEqualWhenCasesAndErrorContentsMatch) {
    auto a = ox_errorWithCode(OXErrorCodeDownloadFailed);
    // A distinct error object with the same code, so the equality below must come from comparing
    // contents, not pointers.
    auto sameContent = ox_errorWithCode(OXErrorCodeDownloadFailed);
    auto other = ox_errorWithCode(OXErrorCodeFileNotFound);
    EXPECT_EQ(OXExecutionResultValue::success(), OXExecutionResultValue::success());
    EXPECT_EQ(OXExecutionResultValue::retryableFailure(a), OXExecutionResultValue::retryableFailure(sameContent));
    EXPECT_NE(OXExecutionResultValue::retryableFailure(a), OXExecutionResultValue::retryableFailure(other));
    EXPECT_NE(OXExecutionResultValue::retryableFailure(a), OXExecutionResultValue::nonRetryableFailure(a));
    EXPECT_NE(OXExecutionResultValue::success(), OXExecutionResultValue::nonRetryableFailure(a));
}

TEST(DelayedRetryConfiguration, FormsCarryTheSameFields) {
    OXDelayedRetryConfiguration object(1.5, 4);
    auto value = OXDelayedRetryConfigurationValue::fromObject(object);
    // The defaulted equality compares the delay and the retry count field by field.
    EXPECT_EQ(value, (OXDelayedRetryConfigurationValue{1.5, 4}));
    auto back = value.objcConfiguration();
    EXPECT_EQ(back->initialRetryDelay(), 1.5);
    EXPECT_EQ(back->retryCount(), 4u);
}

}  // namespace
}  // namespace ox
