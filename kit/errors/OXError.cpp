/*
 * Builds errors in the OX domain and reads their fields back. Every constructor ends in
 * ox_errorWithCodeUserInfo, which adds the registry's description for the code. The detail helpers
 * turn key/value pairs into the user-info dictionary: a null cause becomes a null-value-given
 * error, and an absent path, URL or list becomes a null Value. Every reader goes through
 * ox_valueOrNilForKey, so a missing key and a stored null read the same, and then checks the
 * value's kind before using it.
 */
#include "kit/errors/OXError.h"

#include <cerrno>
#include <cstring>

#include "kit/logging/OXNullability.h"
#include "platform/core/SecStatus.h"

// The XSI form reports a too-small buffer (the GNU form silently truncates).
extern "C" int __xpg_strerror_r(int errnum, char* buf, std::size_t buflen);

namespace ox {

// When the registry has no description, userInfo comes back untouched, even as nullopt. Otherwise
// the description replaces any kCFErrorDescriptionKey entry already there, and an absent userInfo
// becomes a dictionary holding only that entry.
std::optional<Dictionary> ox_userInfoWithCodeDescription(std::optional<Dictionary> userInfo, std::int64_t code) {
    auto description = OXErrorCodesRegistry::sharedRegistry().descriptionForErrorCode(code);
    if (!description) return userInfo;
    Dictionary copy = userInfo ? std::move(*userInfo) : Dictionary{};
    copy.insert_or_assign(std::string(kCFErrorDescriptionKey), Value(*description));
    return copy;
}

ErrorRef ox_errorWithCodeUserInfo(std::int64_t code, std::optional<Dictionary> userInfo) {
    return Error::make(std::string(OXErrorDomain), code, ox_userInfoWithCodeDescription(std::move(userInfo), code));
}

ErrorRef ox_errorWithCode(std::int64_t code) { return ox_errorWithCodeUserInfo(code, std::nullopt); }

ErrorRef ox_nullValueGivenError() { return ox_errorWithCode(OXErrorCodeNullValueGiven); }

namespace detail {

// A repeated key keeps its last value. The dictionary is always passed as present, so the
// description step has somewhere to add its entry.
ErrorRef errorWithEntries(std::int64_t code, std::initializer_list<std::pair<std::string_view, Value>> entries) {
    Dictionary info;
    for (const auto& [key, value] : entries) info.insert_or_assign(std::string(key), value);
    return ox_errorWithCodeUserInfo(code, std::move(info));
}

// The underlying-error entry is never null, so ox_underlyingError on the result always finds a
// cause, the null-value-given error if nothing was given.
Value causeOrNullValueError(ErrorRef e) { return Value(e ? std::move(e) : ox_nullValueGivenError()); }

// nullopt gives a null Value, which readers treat as absent. An empty list gives an empty array,
// which ox_underlyingErrors returns as an empty list rather than nullopt.
Value listOrNull(const std::optional<ErrorList>& errors) {
    if (!errors) return Value();
    Array list;
    list.reserve(errors->size());
    for (const auto& e : *errors) list.emplace_back(e);
    return Value(std::move(list));
}

Value pathOrNull(const std::optional<std::string>& path) { return path ? Value(*path) : Value(); }

Value urlOrNull(const std::optional<URL>& url) { return url ? Value(*url) : Value(); }

// Builds two levels. The inner error takes the raw status as its code and the security framework's
// text as its description. The outer error takes the keychain-failure code, `message` as its
// description and the inner error as its cause.
ErrorRef keychainError(std::int32_t status, std::string message) {
    auto statusText = ox_securityStatusMessage(status);
    ErrorRef inner = ox_errorWithCodeDescription(static_cast<std::int64_t>(status), "%@", statusText);
    return ox_errorWithCodeUnderlyingErrorDescription(OXErrorCodeKeychainStorageOperationFailed, inner, "%@", message);
}

}  // namespace detail

ErrorRef ox_errorWithCodeUnderlyingError(std::int64_t code, ErrorRef underlyingError) {
    return detail::errorWithEntries(code, {{NSUnderlyingErrorKey, detail::causeOrNullValueError(underlyingError)}});
}

ErrorRef ox_errorWithCodeUnderlyingErrors(std::int64_t code, std::optional<ErrorList> underlyingErrors) {
    return detail::errorWithEntries(code, {{OXUnderlyingErrorsKey, detail::listOrNull(underlyingErrors)}});
}

ErrorRef ox_errorWithCodePath(std::int64_t code, std::optional<std::string> path) {
    return detail::errorWithEntries(code, {{NSFilePathErrorKey, detail::pathOrNull(path)}});
}

ErrorRef ox_errorWithCodePathUnderlyingError(std::int64_t code, std::optional<std::string> path,
                                             ErrorRef underlyingError) {
    return detail::errorWithEntries(code, {{NSFilePathErrorKey, detail::pathOrNull(path)},
                                           {NSUnderlyingErrorKey, detail::causeOrNullValueError(underlyingError)}});
}

ErrorRef ox_errorWithCodePathUnderlyingErrors(std::int64_t code, std::optional<std::string> path,
                                              std::optional<ErrorList> underlyingErrors) {
    return detail::errorWithEntries(code, {{NSFilePathErrorKey, detail::pathOrNull(path)},
                                           {OXUnderlyingErrorsKey, detail::listOrNull(underlyingErrors)}});
}

ErrorRef ox_errorWithCodeURL(std::int64_t code, std::optional<URL> url) {
    return detail::errorWithEntries(code, {{NSURLErrorKey, detail::urlOrNull(url)}});
}

ErrorRef ox_errorWithCodeURLUnderlyingError(std::int64_t code, std::optional<URL> url, ErrorRef underlyingError) {
    return detail::errorWithEntries(code, {{NSURLErrorKey, detail::urlOrNull(url)},
                                           {NSUnderlyingErrorKey, detail::causeOrNullValueError(underlyingError)}});
}

// The exception's own user info is kept, but its name, description and reason replace any entries
// with the same keys.
ErrorRef ox_errorWithException(const Exception& exception) {
    Dictionary info = exception.userInfo().value_or(Dictionary{});
    info.insert_or_assign(std::string(OXExceptionNameKey), Value(exception.name()));
    info.insert_or_assign(std::string(OXErrorDescriptionKey), Value(exception.description()));
    info.insert_or_assign(std::string(NSLocalizedFailureReasonErrorKey), Value(exception.reason()));
    return ox_errorWithCodeUserInfo(OXErrorCodeExceptionRaised, std::move(info));
}

ErrorRef ox_errorWithSystemError() {
    // errno is copied before anything can change it: the vector allocation and strerror may
    // overwrite it.
    int number = errno;
    int forText = errno;
    std::optional<std::string> text;
    std::vector<char> buffer(1024);
    for (;;) {
        buffer[0] = '\0';
        int rc = __xpg_strerror_r(forText, buffer.data(), buffer.size());
        // The buffer doubles while the call reports ERANGE: 1024, 2048 and so on up to 1<<20. At
        // that size the condition fails, the loop falls through with rc == ERANGE, and no text is
        // kept.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // An unknown number fails with EINVAL yet still fills the buffer
        // ("Unknown error 9999"); that text is the best there is.
        if (rc == 0 || (rc != ERANGE && buffer[0] != '\0')) text = std::string(buffer.data());
        break;
    }
    Dictionary info;
    info.emplace(std::string(OXSystemErrorKey), Value(static_cast<std::int64_t>(number)));
    if (!ox_checkNonnull(text)) {
        // The entry stays absent.
    } else {
        info.emplace(std::string(OXSystemErrorMessageKey), Value(*text));
    }
    // Puts back the caller's errno, which the allocation and strerror call may have changed.
    errno = number;
    return Error::make(std::string(OXErrorDomain), OXErrorCodePOSIX, std::move(info));
}

std::optional<std::string> ox_securityStatusMessage(std::int32_t status) {
    return SecCopyErrorMessageString(status);
}

// A null error, a missing key and a stored null all give nullptr, so callers need only one check.
const Value* ox_valueOrNilForKey(const ErrorRef& error, std::string_view key) {
    if (!error) return nullptr;
    const Value* v = error->infoValue(key);
    if (!v || v->isNull()) return nullptr;
    return v;
}

ErrorRef ox_underlyingError(const ErrorRef& error) {
    const Value* v = ox_valueOrNilForKey(error, NSUnderlyingErrorKey);
    return v ? v->error() : nullptr;
}

// Array items that are not errors are skipped. An array with no errors in it gives an empty list,
// not nullopt.
std::optional<ErrorList> ox_underlyingErrors(const ErrorRef& error) {
    const Value* v = ox_valueOrNilForKey(error, OXUnderlyingErrorsKey);
    if (!v || !v->array()) return std::nullopt;
    ErrorList list;
    for (const Value& e : *v->array())
        if (auto err = e.error()) list.push_back(err);
    return list;
}

namespace {
std::optional<std::string> textFor(const ErrorRef& error, std::string_view key) {
    const Value* v = ox_valueOrNilForKey(error, key);
    if (!v || !v->string()) return std::nullopt;
    return *v->string();
}
}  // namespace

std::optional<std::string> ox_errorDescription(const ErrorRef& e) { return textFor(e, OXErrorDescriptionKey); }
std::optional<std::string> ox_errorCodeDescription(const ErrorRef& e) { return textFor(e, kCFErrorDescriptionKey); }
std::optional<std::string> ox_path(const ErrorRef& e) { return textFor(e, NSFilePathErrorKey); }
std::optional<std::string> ox_systemErrorMessage(const ErrorRef& e) { return textFor(e, OXSystemErrorMessageKey); }

// Takes a stored URL as it is. A stored string is parsed with URL(string). Any other kind gives
// nullopt.
std::optional<URL> ox_url(const ErrorRef& error) {
    const Value* v = ox_valueOrNilForKey(error, NSURLErrorKey);
    if (!v) return std::nullopt;
    if (v->url()) return *v->url();
    if (v->string()) return URL(*v->string());
    return std::nullopt;
}

// A non-integer value gives nullopt. An integer is cast to 32 bits, so a value outside that range
// does not come back as stored.
std::optional<std::int32_t> ox_systemError(const ErrorRef& error) {
    const Value* v = ox_valueOrNilForKey(error, OXSystemErrorKey);
    if (!v) return std::nullopt;
    auto i = v->intValue();
    if (!i) return std::nullopt;
    return static_cast<std::int32_t>(*i);
}

bool ox_isOXDomain(const ErrorRef& error) { return error && error->domain() == OXErrorDomain; }

// Searches depth first: the error itself, then its single underlying error, then each listed
// underlying error in order. It stops at the first match, so the predicate is not called on later
// causes.
bool ox_causedByErrorSatisfyingBlock(const ErrorRef& error, const std::function<bool(const ErrorRef&)>& predicate) {
    if (!error) return false;
    if (predicate(error)) return true;
    if (auto cause = ox_underlyingError(error); cause && ox_causedByErrorSatisfyingBlock(cause, predicate)) return true;
    if (auto causes = ox_underlyingErrors(error)) {
        for (const auto& c : *causes)
            if (ox_causedByErrorSatisfyingBlock(c, predicate)) return true;
    }
    return false;
}

}  // namespace ox
