/*
 * Builds POSIX-domain error records that carry the failing path, a description and a reason.
 */
#include "platform/bundle/internal/FileIO.h"

#include <cstring>

namespace ox::bundle_detail {

ErrorRef posixError(int code, const std::filesystem::path& path, std::string description,
                    std::optional<std::string> reason) {
    // When no reason is given, strerror(code) supplies one, so errno from the failing call yields
    // the system's text.
    return Error::make(std::string(NSPOSIXErrorDomain), code,
                       Dictionary{{std::string(NSFilePathErrorKey), path.string()},
                                  {std::string(NSLocalizedDescriptionKey), std::move(description)},
                                  {std::string(NSLocalizedFailureReasonErrorKey),
                                   reason ? std::move(*reason) : std::string(std::strerror(code))}});
}

}  // namespace ox::bundle_detail
