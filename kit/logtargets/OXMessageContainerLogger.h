#pragma once
// A log target that keeps the last n lines, in the standard layout, in its own
// OXVolatileMessageContainer and hands them out as one text (OXLogContainer):
// for attaching recent logs to a report.
//
//   auto recent = std::make_shared<ox::OXMessageContainerLogger>(200);
//   ox::OXLogger::sharedLogger().registerTarget(recent, ox::OXLogLevel::Debug);
//   std::optional<std::string> log = recent->contentWithError(nullptr);   // never fails
//
// A capacity of 0 raises the bounded queue's parameter assertion.
//
// Threading: any thread; contentWithCompletion calls back at once on the caller's thread.

#include <memory>

#include "kit/logging/OXLoggerTarget.h"
#include "kit/logtargets/OXLogContainer.h"
#include "kit/logtargets/OXVolatileMessageContainer.h"

namespace ox {

class OXMessageContainerLogger : public OXLoggerTarget, public OXLogContainer {
public:
    explicit OXMessageContainerLogger(std::uint64_t capacity);

    void outputString(std::string_view message, const char* file, std::int32_t line, OXLogLevel logLevel,
                      std::string_view category) override;
    std::string messageLog() const { return messageContainer_->messageLog(); }
    std::vector<std::string> messages() const { return messageContainer_->messages(); }
    const std::shared_ptr<OXVolatileMessageContainer>& messageContainer() const { return messageContainer_; }

    void contentWithCompletion(Completion completion) override;
    std::optional<std::string> contentWithError(ErrorRef* error) override;

private:
    std::shared_ptr<OXVolatileMessageContainer> messageContainer_;
};

}  // namespace ox
