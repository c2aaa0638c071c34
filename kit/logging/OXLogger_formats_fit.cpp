// Formats that fit their arguments, and formats that are no literals: all compile.
#include <optional>
#include <string>

#include "kit/logging/OXLogger.h"

// An enum with an unsigned char base, passed below to %hhu.
enum class Mode : unsigned char { plain };
// A type with description(), passed below to %@.
struct Described {
    std::string description() const { return "described"; }
};

void literals(const std::string& text, const void* address, std::optional<int> maybe, const ox::Value& value) {
    OX_LOG_CATEGORY(ox::OXLogLevel::Info, "eco", "%d", 7);
    OX_LOG_INFO("plain text, 100%% sure");
    OX_LOG_ERROR("%@ [%s] %5.2f %-*d %.*s %p %c %lu %llx %hhu %zu %@ %@ %@", value, text, 1.5, 4, -3, 2, "abc", address,
                 'c', 9ul, 10ull, Mode::plain, std::size_t{3}, maybe, Described{}, ox::OXLogLevel::Debug);
    // An optional<int> fits both %d and %@.
    OX_LOG_WARNING("%d or %@ (either may hold)", maybe, maybe);
    ox::OXLogger::sharedLogger().logWithFormat("%s has %u", ox::OXLogLevel::Info, "F", 1, "C", text, 3u);
}

// Formats that are not literals compile with any arguments. They are checked only when formatted,
// and here only if some target wants Info.
void notLiterals(const std::string& format, std::string_view view, const char* pointer) {
    char writable[8] = "%d";
    OX_LOG_INFO(format, "checked when formatted");
    OX_LOG_INFO(view, 1, 2);
    OX_LOG_INFO(pointer);
    OX_LOG_INFO(writable, "x");
}
