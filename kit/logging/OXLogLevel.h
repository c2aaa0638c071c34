#pragma once
// The four log levels, ordered by value. Values outside the table exist (the
// type is a plain 64-bit enumeration) and are named "DEBUG".
//
//   ox::OXLogLevelName(ox::OXLogLevel::Warning);   // "WARNING"
//
// Threading: any thread.

#include <array>
#include <cstdint>
#include <string_view>

namespace ox {

enum class OXLogLevel : std::uint64_t { Debug = 0, Info = 1, Warning = 2, Error = 3 };

inline constexpr std::array<OXLogLevel, 4> OXLogLevelAllCases = {OXLogLevel::Debug, OXLogLevel::Info,
                                                                 OXLogLevel::Warning, OXLogLevel::Error};

constexpr std::string_view OXLogLevelName(OXLogLevel level) {
    switch (level) {
        case OXLogLevel::Info: return "INFO";
        case OXLogLevel::Warning: return "WARNING";
        case OXLogLevel::Error: return "ERROR";
        default: return "DEBUG";
    }
}

// The level's text form is its name (so it prints with %@).
inline std::string_view describe(OXLogLevel level) { return OXLogLevelName(level); }

}  // namespace ox
