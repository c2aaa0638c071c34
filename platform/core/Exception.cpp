#include "platform/core/Exception.h"

#include <cstdio>
#include <cstdlib>

namespace ox {

void raiseParameterAssertion(std::string_view condition, std::string_view operation, std::string_view file, int line,
                             std::string_view message) {
    throw Exception(std::string(NSInvalidArgumentException),
                    stringWithFormat("Parameter assertion failure: %s in %s on line %s:%d. %@", condition, operation,
                                     file, line, message));
}

void raiseAssertion(std::string_view condition, std::string_view operation, std::string_view file, int line,
                    std::string_view message) {
    throw Exception(std::string(NSInternalInconsistencyException),
                    stringWithFormat("Assertion failure: %s in %s on line %s:%d. %@", condition, operation, file, line,
                                     message));
}

void fatalError(std::string_view message, std::source_location where) {
    std::string line = stringWithFormat("Fatal error: %@: file %s, line %u\n", message,
                                        detail::fileName(where.file_name()), static_cast<unsigned>(where.line()));
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    std::abort();
}

namespace detail {
std::string_view fileName(const char* path) {
    std::string_view p(path);
    if (auto slash = p.rfind('/'); slash != std::string_view::npos) p.remove_prefix(slash + 1);
    if (auto dot = p.rfind('.'); dot != std::string_view::npos && dot > 0) p = p.substr(0, dot);
    return p;
}
}  // namespace detail

}  // namespace ox
