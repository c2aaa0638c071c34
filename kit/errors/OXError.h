#pragma once
// The kit's error domain and its error records: construction (the
// ox_errorWithCode family), the read accessors, the walk over causes, and the
// typed error family OXError over OXErrorCode.
//
//   ox::ErrorRef e = ox::ox_errorWithCodePathDescription(ox::OXErrorCodeFileNotFound, path, "No file at %@", path);
//   ox::ox_path(e);                     // the path
//   ox::ox_errorCodeDescription(e);     // "OXErrorCodeFileNotFound"
//   bool cancelled = ox::ox_causedByErrorSatisfyingBlock(e, [](const ox::ErrorRef& c) {
//       return c->code() == ox::OXErrorCodeOperationCancelled; });
//
// Missing arguments are kept visible: a missing path, URL, description or list
// of causes becomes the null marker, a missing single cause becomes the
// null-value error (code 9); the accessors read the null marker as absent.
// Formats are printf-style with %@ (ox::stringWithFormat); a null format is a
// missing description.
//
// Threading: records are immutable and may be shared; construction reads the
// shared code registry.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kit/errors/OXErrorCode.h"
#include "kit/errors/OXErrorCodesRegistry.h"
#include "platform/core/Error.h"
#include "platform/core/Exception.h"
#include "platform/core/Format.h"
#include "platform/core/Value.h"

namespace ox {

inline constexpr std::string_view OXErrorDomain = "com.orrimax";
inline constexpr std::string_view OXUnderlyingErrorsKey = "UnderlyingErrors";
inline constexpr std::string_view OXErrorDescriptionKey = "ErrorDescription";
inline constexpr std::string_view OXExceptionNameKey = "ExceptionName";
inline constexpr std::string_view OXSystemErrorKey = "SystemError";
inline constexpr std::string_view OXSystemErrorMessageKey = "SystemErrorMessage";

using ErrorList = std::vector<ErrorRef>;

// ---- Construction ----

// The dictionary with the code's registered description added (replacing any
// value under that key), or the dictionary unchanged when the code has none.
std::optional<Dictionary> ox_userInfoWithCodeDescription(std::optional<Dictionary> userInfo, std::int64_t code);

ErrorRef ox_errorWithCode(std::int64_t code);
ErrorRef ox_errorWithCodeUserInfo(std::int64_t code, std::optional<Dictionary> userInfo);
ErrorRef ox_errorWithCodeUnderlyingError(std::int64_t code, ErrorRef underlyingError);
ErrorRef ox_errorWithCodeUnderlyingErrors(std::int64_t code, std::optional<ErrorList> underlyingErrors);
ErrorRef ox_errorWithCodePath(std::int64_t code, std::optional<std::string> path);
ErrorRef ox_errorWithCodePathUnderlyingError(std::int64_t code, std::optional<std::string> path,
                                             ErrorRef underlyingError);
ErrorRef ox_errorWithCodePathUnderlyingErrors(std::int64_t code, std::optional<std::string> path,
                                              std::optional<ErrorList> underlyingErrors);
ErrorRef ox_errorWithCodeURL(std::int64_t code, std::optional<URL> url);
ErrorRef ox_errorWithCodeURLUnderlyingError(std::int64_t code, std::optional<URL> url, ErrorRef underlyingError);
ErrorRef ox_errorWithException(const Exception& exception);
// Code 7 with the current errno and its text; carries no registered description.
ErrorRef ox_errorWithSystemError();
ErrorRef ox_nullValueGivenError();

namespace detail {
// Formatted text, or the null marker for a missing format.
template <class... A>
Value formattedOrNull(const char* format, const A&... args) {
    if (!format) return Value();
    return Value(stringWithFormat(format, args...));
}
ErrorRef errorWithEntries(std::int64_t code, std::initializer_list<std::pair<std::string_view, Value>> entries);
Value causeOrNullValueError(ErrorRef e);
Value listOrNull(const std::optional<ErrorList>& errors);
Value pathOrNull(const std::optional<std::string>& path);
Value urlOrNull(const std::optional<URL>& url);
ErrorRef keychainError(std::int32_t status, std::string message);
}  // namespace detail

template <class... A>
ErrorRef ox_errorWithCodeDescription(std::int64_t code, const char* format, const A&... args) {
    return detail::errorWithEntries(code, {{OXErrorDescriptionKey, detail::formattedOrNull(format, args...)}});
}

template <class... A>
ErrorRef ox_errorWithCodeUnderlyingErrorDescription(std::int64_t code, ErrorRef underlyingError, const char* format,
                                                    const A&... args) {
    return detail::errorWithEntries(code, {{OXErrorDescriptionKey, detail::formattedOrNull(format, args...)},
                                           {NSUnderlyingErrorKey, detail::causeOrNullValueError(underlyingError)}});
}

template <class... A>
ErrorRef ox_errorWithCodeUnderlyingErrorsDescription(std::int64_t code, std::optional<ErrorList> underlyingErrors,
                                                     const char* format, const A&... args) {
    return detail::errorWithEntries(code, {{OXUnderlyingErrorsKey, detail::listOrNull(underlyingErrors)},
                                           {OXErrorDescriptionKey, detail::formattedOrNull(format, args...)}});
}

template <class... A>
ErrorRef ox_errorWithCodePathDescription(std::int64_t code, std::optional<std::string> path, const char* format,
                                         const A&... args) {
    return detail::errorWithEntries(code, {{NSFilePathErrorKey, detail::pathOrNull(path)},
                                           {OXErrorDescriptionKey, detail::formattedOrNull(format, args...)}});
}

template <class... A>
ErrorRef ox_errorWithCodeURLDescription(std::int64_t code, std::optional<URL> url, const char* format,
                                        const A&... args) {
    return detail::errorWithEntries(code, {{NSURLErrorKey, detail::urlOrNull(url)},
                                           {OXErrorDescriptionKey, detail::formattedOrNull(format, args...)}});
}

// Code 16 around an inner record whose code is the keychain status and whose
// description is the security service's text for it.
template <class... A>
ErrorRef ox_keychainOperationErrorWithStatus(std::int32_t status, const char* format, const A&... args) {
    return detail::keychainError(status, format ? stringWithFormat(format, args...) : std::string());
}

// The security service's message for a keychain status, absent when unknown.
// The secure item store uses the same table.
std::optional<std::string> ox_securityStatusMessage(std::int32_t status);

// ---- Reading ----

// The value under key, or null when the key is missing or holds the null marker.
const Value* ox_valueOrNilForKey(const ErrorRef& error, std::string_view key);
ErrorRef ox_underlyingError(const ErrorRef& error);
std::optional<ErrorList> ox_underlyingErrors(const ErrorRef& error);
std::optional<std::string> ox_errorDescription(const ErrorRef& error);
std::optional<std::string> ox_errorCodeDescription(const ErrorRef& error);
std::optional<std::string> ox_path(const ErrorRef& error);
std::optional<URL> ox_url(const ErrorRef& error);
std::optional<std::int32_t> ox_systemError(const ErrorRef& error);
std::optional<std::string> ox_systemErrorMessage(const ErrorRef& error);

bool ox_isOXDomain(const ErrorRef& error);
// Depth first: the error itself, then its single cause's chain, then each of its
// listed causes' chains in order.
bool ox_causedByErrorSatisfyingBlock(const ErrorRef& error, const std::function<bool(const ErrorRef&)>& predicate);

// ---- Typed errors ----

// One cause or several.
struct OXUnderlyingError {
    enum class Kind { Single, Multiple };
    Kind kind;
    ErrorRef single;
    ErrorList multiple;
    static OXUnderlyingError makeSingle(ErrorRef e) { return {Kind::Single, std::move(e), {}}; }
    static OXUnderlyingError makeMultiple(ErrorList l) { return {Kind::Multiple, nullptr, std::move(l)}; }
};

// A typed error family: an enumeration of codes bound to an error record of the
// kit's domain. Absent arguments are left out of the record (no null markers).
template <class Code>
class OXTypedError {
public:
    explicit OXTypedError(Code code, std::optional<std::string> description = std::nullopt,
                          ErrorRef underlyingError = nullptr, std::optional<std::string> path = std::nullopt,
                          std::optional<URL> url = std::nullopt)
        : OXTypedError(code, build(description, path, url, underlyingError ? Value(underlyingError) : Value(),
                                   underlyingError != nullptr)) {}
    OXTypedError(Code code, std::optional<std::string> description, ErrorList underlyingErrors,
                 std::optional<std::string> path = std::nullopt, std::optional<URL> url = std::nullopt)
        : OXTypedError(code, buildList(description, path, url, std::move(underlyingErrors))) {}
    OXTypedError(Code code, std::optional<Dictionary> userInfo)
        : code_(code), error_(ox_errorWithCodeUserInfo(static_cast<std::int64_t>(code), std::move(userInfo))) {}

    Code code() const { return code_; }
    const ErrorRef& nsError() const { return error_; }
    std::optional<std::string> errorDescription() const { return ox_errorDescription(error_); }
    std::optional<std::string> errorCodeDescription() const { return ox_errorCodeDescription(error_); }
    std::optional<std::string> path() const { return ox_path(error_); }
    std::optional<URL> url() const { return ox_url(error_); }
    ErrorRef underlyingNSError() const { return ox_underlyingError(error_); }
    std::optional<ErrorList> underlyingNSErrors() const { return ox_underlyingErrors(error_); }
    std::optional<OXUnderlyingError> underlyingError() const {
        if (auto e = ox_underlyingError(error_)) return OXUnderlyingError::makeSingle(e);
        if (auto l = ox_underlyingErrors(error_)) return OXUnderlyingError::makeMultiple(*l);
        return std::nullopt;
    }

private:
    static Dictionary base(const std::optional<std::string>& description, const std::optional<std::string>& path,
                           const std::optional<URL>& url) {
        Dictionary info;
        if (description) info.emplace(OXErrorDescriptionKey, *description);
        if (path) info.emplace(NSFilePathErrorKey, *path);
        if (url) info.emplace(NSURLErrorKey, *url);
        return info;
    }
    static Dictionary build(const std::optional<std::string>& description, const std::optional<std::string>& path,
                            const std::optional<URL>& url, Value cause, bool hasCause) {
        Dictionary info = base(description, path, url);
        if (hasCause) info.emplace(NSUnderlyingErrorKey, std::move(cause));
        return info;
    }
    static Dictionary buildList(const std::optional<std::string>& description, const std::optional<std::string>& path,
                                const std::optional<URL>& url, ErrorList causes) {
        Dictionary info = base(description, path, url);
        Array list;
        for (auto& e : causes) list.emplace_back(std::move(e));
        info.emplace(OXUnderlyingErrorsKey, std::move(list));
        return info;
    }

    Code code_;
    ErrorRef error_;
};

using OXError = OXTypedError<OXErrorCode>;

// The one exception type that carries an error record, for the kit's throwing forms.
class ErrorException : public std::runtime_error {
public:
    explicit ErrorException(ErrorRef error)
        : std::runtime_error(error ? error->description() : std::string("(null error)")), error_(std::move(error)) {}
    const ErrorRef& error() const { return error_; }

private:
    ErrorRef error_;
};

}  // namespace ox
