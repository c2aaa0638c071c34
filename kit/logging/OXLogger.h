#pragma once
// The kit's one shared logger. It keeps, for each of the four levels, the set of
// targets that want lines of that level, and hands every line to them with its
// source file, line, level and category. It formats nothing beyond the
// caller's message.
//
//   auto target = std::make_shared<ox::OXOutputLogger>();
//   ox::OXLogger::sharedLogger().registerTarget(target, ox::OXLogLevel::Warning);
//   OX_LOG_ERROR("Failed to open %@", path);           // kit call sites: category "DEDiv"
//   OX_LOG_ERROR("Failed after %d tries", "three");    // does not compile: %d needs an integer
//   ox::Log::error("Disk full", "MyModule/Storage", __LINE__);   // façade
//
// Levels above 3: registering at such a level adds the target nowhere, and a
// line of such a level is ignored (no target has asked for it).
//
// Threading: any thread may log, register or unregister. One re-entrant lock
// guards the sets and is held while a line is handed to its targets, so every
// target sees whole lines in the same order.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kit/logging/OXLogLevel.h"
#include "kit/logging/OXLoggerTarget.h"
#include "platform/core/Exception.h"
#include "platform/core/Format.h"
#include "platform/core/FormatString.h"

namespace ox {

class OXLogger {
public:
    using TargetRef = std::shared_ptr<OXLoggerTarget>;
    using TargetSet = std::vector<TargetRef>;  // each target at most once

    OXLogger() = default;
    OXLogger(const OXLogger&) = delete;
    OXLogger& operator=(const OXLogger&) = delete;

    static OXLogger& sharedLogger();

    // Adds the target to every level from minimalLogLevel up to ERROR; a later
    // registration at a lower level adds the missing levels, never removes any.
    void registerTarget(const TargetRef& target, OXLogLevel minimalLogLevel);
    void unregisterTarget(const TargetRef& target);

    // Formats first, outside the lock, then logs. A literal format that does not
    // fit its arguments does not compile (see FormatString.h); any other format is
    // checked when formatted. A line of a level nobody wants is not formatted at
    // all (so a bad format there that is no literal goes unnoticed).
    template <class... A>
    void logWithFormat(FormatString<std::type_identity_t<A>...> format, OXLogLevel logLevel, const char* file,
                       std::int32_t line, std::string_view category, const A&... args) {
        if (!wants(logLevel)) return;
        std::string message = stringWithFormat(format.text(), args...);
        logWithString(message, logLevel, file, line, category);
    }
    void logWithString(std::string_view message, OXLogLevel logLevel, const char* file, std::int32_t line,
                       std::string_view category) {
        if (!wants(logLevel)) return;  // would reach nobody: spare the call and the lock
        deliver(message, logLevel, file, line, category);
    }

    // A snapshot of the four sets, indexed by level.
    std::array<TargetSet, 4> targets() const;

    // True when some target wants lines of the level. Read without the lock: a
    // line racing a registration may or may not reach the new target, as it
    // might have either way.
    bool wants(OXLogLevel level) const {
        const auto index = static_cast<std::uint64_t>(level);
        return index <= 3 && index >= lowestWanted_.load(std::memory_order_acquire);
    }

private:
    void deliver(std::string_view message, OXLogLevel logLevel, const char* file, std::int32_t line,
                 std::string_view category);
    void updateLowestWanted();  // under lock_

    mutable std::recursive_mutex lock_;
    std::array<TargetSet, 4> targets_;
    // The lowest level whose set is not empty, 4 when all are: every set holds
    // the ones below it, so a line of this level or above reaches someone.
    std::atomic<std::uint64_t> lowestWanted_{4};
};

// Façade: one call per level. The file identifier "Module/File" splits into the
// category "Module" and the file "File"; any other form is the file, with an
// empty category.
struct Log {
    static void debug(std::string_view message, std::string_view file, std::int32_t line);
    static void info(std::string_view message, std::string_view file, std::int32_t line);
    static void warning(std::string_view message, std::string_view file, std::int32_t line);
    static void error(std::string_view message, std::string_view file, std::int32_t line);
    static void log(OXLogLevel level, std::string_view message, std::string_view file, std::int32_t line);
};

inline constexpr std::string_view OXKitLogCategory = "DEDiv";

}  // namespace ox

namespace ox::detail {
template <class... A>
void logAt(OXLogLevel level, const char* file, std::int32_t line, std::string_view category,
           FormatString<std::type_identity_t<A>...> format, const A&... args) {
    OXLogger::sharedLogger().logWithFormat(format, level, file, line, category, args...);
}
}  // namespace ox::detail

// Kit call sites: the calling file's name (without directory and extension),
// the calling line, and the kit's category.
#define OX_LOG_CATEGORY(level, category, ...)                                                   \
    do {                                                                                        \
        static const std::string ox_log_file_{::ox::detail::fileName(__FILE__)};                \
        ::ox::detail::logAt(level, ox_log_file_.c_str(), __LINE__, category, __VA_ARGS__);      \
    } while (0)
#define OX_LOG(level, ...) OX_LOG_CATEGORY(level, ::ox::OXKitLogCategory, __VA_ARGS__)
#define OX_LOG_DEBUG(...) OX_LOG(::ox::OXLogLevel::Debug, __VA_ARGS__)
#define OX_LOG_INFO(...) OX_LOG(::ox::OXLogLevel::Info, __VA_ARGS__)
#define OX_LOG_WARNING(...) OX_LOG(::ox::OXLogLevel::Warning, __VA_ARGS__)
#define OX_LOG_ERROR(...) OX_LOG(::ox::OXLogLevel::Error, __VA_ARGS__)
