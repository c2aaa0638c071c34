#pragma once
// Something that can hand out the log it keeps, by callback or at once. The
// result form, content(), turns the callback's pair into either the text or the
// error; a container that reports neither breaks its contract and stops the
// program ("OXLogContainerProtocol called completion block with nil for both
// content and error.").
//
//   logger->content([](const ox::OXLogContainer::Result& r) {
//       if (auto* text = std::get_if<std::string>(&r)) attach(*text);
//   });
//
// Threading: implementations state when and where they call back.

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "platform/core/Error.h"
#include "platform/core/Exception.h"
#include "platform/core/Object.h"

namespace ox {

class OXLogContainer {
    OX_INTERFACE(OXLogContainer)
public:
    using Completion = std::function<void(const std::optional<std::string>& content, const ErrorRef& error)>;
    using Result = std::variant<std::string, ErrorRef>;

    virtual ~OXLogContainer() = default;
    virtual void contentWithCompletion(Completion completion) = 0;
    virtual std::optional<std::string> contentWithError(ErrorRef* error) = 0;

    void content(std::function<void(const Result&)> completion) {
        contentWithCompletion([completion = std::move(completion)](const std::optional<std::string>& content,
                                                                   const ErrorRef& error) {
            if (content) completion(Result(*content));
            else if (error) completion(Result(error));
            else fatalError("OXLogContainerProtocol called completion block with nil for both content and error.");
        });
    }
};

}  // namespace ox
