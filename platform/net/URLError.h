#pragma once
// Transport errors of the HTTP client: the error codes of NSURLErrorDomain and
// the one place that builds such records, so that every failure carries the
// failing URL (NSURLErrorKey and its text form) and a localized description.
// An HTTP status, whatever its value, is never one of these: a response that
// arrives is a response.
//
//   if (error && error->domain() == ox::NSURLErrorDomain && error->code() == ox::NSURLErrorTimedOut) retry();
//   ox::ErrorRef e = ox::makeURLError(ox::NSURLErrorCancelled, "https://example.com/a");
//
// Threading: any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/Error.h"

namespace ox {

inline constexpr std::int64_t NSURLErrorUnknown = -1;
inline constexpr std::int64_t NSURLErrorCancelled = -999;
inline constexpr std::int64_t NSURLErrorBadURL = -1000;
inline constexpr std::int64_t NSURLErrorTimedOut = -1001;
inline constexpr std::int64_t NSURLErrorUnsupportedURL = -1002;
inline constexpr std::int64_t NSURLErrorCannotFindHost = -1003;
inline constexpr std::int64_t NSURLErrorCannotConnectToHost = -1004;
inline constexpr std::int64_t NSURLErrorNetworkConnectionLost = -1005;
inline constexpr std::int64_t NSURLErrorHTTPTooManyRedirects = -1007;
inline constexpr std::int64_t NSURLErrorBadServerResponse = -1011;
inline constexpr std::int64_t NSURLErrorCannotDecodeContentData = -1016;
inline constexpr std::int64_t NSURLErrorAppTransportSecurityRequiresSecureConnection = -1022;
inline constexpr std::int64_t NSURLErrorDataLengthExceedsMaximum = -1103;
inline constexpr std::int64_t NSURLErrorSecureConnectionFailed = -1200;
inline constexpr std::int64_t NSURLErrorCannotCreateFile = -3000;
inline constexpr std::int64_t NSURLErrorCannotWriteToFile = -3003;

// Info key holding the failing URL as text, beside NSURLErrorKey (the URL value).
inline constexpr std::string_view NSURLErrorFailingURLStringErrorKey = "NSErrorFailingURLStringKey";

// The platform's usual sentence for a code ("The request timed out.").
std::string localizedDescriptionForURLError(std::int64_t code);

// A record in NSURLErrorDomain with the failing URL and the code's sentence;
// `reason`, when given, goes under NSLocalizedFailureReasonErrorKey (the
// transport library's own words, for logs).
ErrorRef makeURLError(std::int64_t code, std::string_view failingURL, std::string_view reason = {});

}  // namespace ox
