#pragma once
// Programming errors: the kit raises ox::Exception (a name, a reason and an
// optional info dictionary) and nothing in the kit catches it. Two helpers build
// the two documented reason formats:
//   parameter assertion  "Parameter assertion failure: %s in %s on line %s:%d. %@"
//   internal assertion   "Assertion failure: %s in %s on line %s:%d. %@"
// with the failed condition, the operation, the file and line, and a message.
// The macros fill in the real condition, function, file and line; call the
// functions directly where those texts are fixed by the documented behaviour.
//
//   OX_PARAMETER_ASSERT(capacity > 0, "Capacity must be positive, got %lu", capacity);
//   ox::raiseParameterAssertion("!keys.count", "-[OXErrorCodesRegistry registerErrorCodes:]",
//                               "OXErrorCodesRegistry", 41, message);
//   ox::fatalError("unreachable state");   // logs and aborts
//
// Threading: any thread.

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Format.h"
#include "platform/core/Value.h"

namespace ox {

inline constexpr std::string_view NSInvalidArgumentException = "NSInvalidArgumentException";
inline constexpr std::string_view NSInternalInconsistencyException = "NSInternalInconsistencyException";
inline constexpr std::string_view NSRangeException = "NSRangeException";
inline constexpr std::string_view NSGenericException = "NSGenericException";

class Exception : public std::exception {
public:
    Exception(std::string name, std::string reason, std::optional<Dictionary> userInfo = std::nullopt)
        : name_(std::move(name)), reason_(std::move(reason)), userInfo_(std::move(userInfo)) {}
    const std::string& name() const { return name_; }
    const std::string& reason() const { return reason_; }
    const std::optional<Dictionary>& userInfo() const { return userInfo_; }
    const char* what() const noexcept override { return reason_.c_str(); }
    std::string description() const { return reason_; }

private:
    std::string name_, reason_;
    std::optional<Dictionary> userInfo_;
};

// Raise NSInvalidArgumentException with the parameter-assertion reason.
[[noreturn]] void raiseParameterAssertion(std::string_view condition, std::string_view operation,
                                          std::string_view file, int line, std::string_view message);
// Raise NSInternalInconsistencyException with the assertion reason.
[[noreturn]] void raiseAssertion(std::string_view condition, std::string_view operation, std::string_view file,
                                 int line, std::string_view message);
// Logs the message to standard error and aborts the process.
// (std::source_location is not available to every compiler we build with.)
[[noreturn]] void fatalError(std::string_view message, const char* file = __builtin_FILE(),
                             int line = __builtin_LINE());

namespace detail {
std::string_view fileName(const char* path);  // last path component without extension
}  // namespace detail

}  // namespace ox

#define OX_PARAMETER_ASSERT(condition, ...)                                                                    \
    do {                                                                                                       \
        if (!(condition))                                                                                      \
            ::ox::raiseParameterAssertion(#condition, __func__, ::ox::detail::fileName(__FILE__), __LINE__,    \
                                          ::ox::stringWithFormat(__VA_ARGS__));                                \
    } while (0)

#define OX_ASSERT(condition, ...)                                                                              \
    do {                                                                                                       \
        if (!(condition))                                                                                      \
            ::ox::raiseAssertion(#condition, __func__, ::ox::detail::fileName(__FILE__), __LINE__,             \
                                 ::ox::stringWithFormat(__VA_ARGS__));                                         \
    } while (0)
