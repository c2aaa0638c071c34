/*
 * Maps URL error codes to their description sentences and builds the one error record shape the
 * HTTP client uses for transport failures, carrying the failing URL both as a URL value and as
 * text.
 */
#include "platform/net/URLError.h"

namespace ox {

// Any code not listed, NSURLErrorUnknown included, gets the generic sentence.
std::string localizedDescriptionForURLError(std::int64_t code) {
    switch (code) {
    case NSURLErrorCancelled: return "cancelled";
    case NSURLErrorBadURL: return "bad URL";
    case NSURLErrorTimedOut: return "The request timed out.";
    case NSURLErrorUnsupportedURL: return "unsupported URL";
    case NSURLErrorCannotFindHost: return "A server with the specified hostname could not be found.";
    case NSURLErrorCannotConnectToHost: return "Could not connect to the server.";
    case NSURLErrorNetworkConnectionLost: return "The network connection was lost.";
    case NSURLErrorHTTPTooManyRedirects: return "too many HTTP redirects";
    case NSURLErrorBadServerResponse: return "The server returned a bad response.";
    case NSURLErrorCannotDecodeContentData: return "The data could not be decoded.";
    case NSURLErrorAppTransportSecurityRequiresSecureConnection:
        return "The resource could not be loaded because the App Transport Security policy requires the use of a "
               "secure connection.";
    case NSURLErrorDataLengthExceedsMaximum: return "resource exceeds maximum size";
    case NSURLErrorSecureConnectionFailed:
        return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case NSURLErrorCannotCreateFile: return "The file could not be created.";
    case NSURLErrorCannotWriteToFile: return "The file could not be written.";
    default: return "An unknown error occurred.";
    }
}

ErrorRef makeURLError(std::int64_t code, std::string_view failingURL, std::string_view reason) {
    // Both URL keys come from the same failingURL string, and the description always follows the
    // code, so no caller has to supply it.
    Dictionary info{
        {std::string(NSURLErrorKey), Value(URL(std::string(failingURL)))},
        {std::string(NSURLErrorFailingURLStringErrorKey), Value(failingURL)},
        {std::string(NSLocalizedDescriptionKey), Value(localizedDescriptionForURLError(code))},
    };
    // An empty reason adds no key at all, so readers must treat NSLocalizedFailureReasonErrorKey
    // as optional.
    if (!reason.empty()) info.emplace(std::string(NSLocalizedFailureReasonErrorKey), Value(reason));
    return Error::make(std::string(NSURLErrorDomain), code, std::move(info));
}

}  // namespace ox
