/*
 * Writes each standard-layout line into its own bounded container and serves the joined text as
 * log content.
 */
#include "kit/logtargets/OXMessageContainerLogger.h"

#include "kit/logtargets/internal/OXLogLine.h"

namespace ox {

OXMessageContainerLogger::OXMessageContainerLogger(std::uint64_t capacity)
    : messageContainer_(std::make_shared<OXVolatileMessageContainer>(capacity)) {}

void OXMessageContainerLogger::outputString(std::string_view message, const char* file, std::int32_t line,
                                            OXLogLevel logLevel, std::string_view category) {
    messageContainer_->addMessage(detail::standardLogLine(message, file, line, logLevel, category));
}

void OXMessageContainerLogger::contentWithCompletion(Completion completion) {
    // Calls back at once with the text and a null error, so content() never reaches its fatal
    // branch.
    completion(messageLog(), nullptr);
}

// Never writes the error slot, so a null pointer is accepted.
std::optional<std::string> OXMessageContainerLogger::contentWithError(ErrorRef*) { return messageLog(); }

}  // namespace ox
