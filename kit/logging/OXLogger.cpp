/*
 * Keeps the four per-level target sets behind a re-entrant lock, plus the lock-free threshold that
 * wants() reads. Registering and unregistering edit the sets and then recompute lowestWanted_.
 * Delivery takes the same lock and calls each target of the line's level in registration order.
 * The façade splits its file identifier into a category and a file name, then passes the line to
 * the shared logger.
 */
#include "kit/logging/OXLogger.h"

#include <algorithm>

namespace ox {

namespace {
constexpr std::size_t levelIndex(OXLogLevel level) { return static_cast<std::size_t>(level); }
constexpr bool inTable(OXLogLevel level) { return levelIndex(level) <= 3; }
}  // namespace

OXLogger& OXLogger::sharedLogger() {
    // Never destroyed: lines logged from other static destructors still find it.
    static OXLogger* shared = new OXLogger;
    return *shared;
}

void OXLogger::registerTarget(const TargetRef& target, OXLogLevel minimalLogLevel) {
    if (!target || !inTable(minimalLogLevel)) return;
    std::lock_guard guard(lock_);
    // Filling every set from the minimal level up keeps the sets nested. Warning (2) fills sets 2
    // and 3, and a later Info (1) adds only set 1, because find skips sets that already hold the
    // target.
    for (std::size_t i = levelIndex(minimalLogLevel); i < 4; ++i) {
        TargetSet& set = targets_[i];
        if (std::find(set.begin(), set.end(), target) == set.end()) set.push_back(target);
    }
    updateLowestWanted();
}

void OXLogger::unregisterTarget(const TargetRef& target) {
    std::lock_guard guard(lock_);
    for (TargetSet& set : targets_) std::erase(set, target);
    updateLowestWanted();
}

void OXLogger::updateLowestWanted() {
    std::uint64_t lowest = 0;
    while (lowest < 4 && targets_[lowest].empty()) ++lowest;
    lowestWanted_.store(lowest, std::memory_order_release);
}

void OXLogger::deliver(std::string_view message, OXLogLevel logLevel, const char* file, std::int32_t line,
                       std::string_view category) {
    std::lock_guard guard(lock_);
    if (!inTable(logLevel)) return;
    const TargetSet& set = targets_[levelIndex(logLevel)];
    // The lock stays held here, so a target that logs again re-enters the recursive mutex on the
    // same thread.
    for (const TargetRef& target : set) target->outputString(message, file, line, logLevel, category);
}

std::array<OXLogger::TargetSet, 4> OXLogger::targets() const {
    std::lock_guard guard(lock_);
    return targets_;
}

void Log::log(OXLogLevel level, std::string_view message, std::string_view file, std::int32_t line) {
    if (!OXLogger::sharedLogger().wants(level)) return;
    std::string_view pieces[2];
    int count = 0;
    std::size_t pos = 0;
    // Counts the non-empty pieces between slashes and keeps the first two: "/M//F/" gives "M" and
    // "F", while "a/b/c" counts 3.
    while (pos <= file.size()) {
        std::size_t slash = file.find('/', pos);
        std::string_view piece = file.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
        if (!piece.empty()) {
            if (count < 2) pieces[count] = piece;
            ++count;
        }
        if (slash == std::string_view::npos) break;
        pos = slash + 1;
    }
    std::string fileName;
    std::string_view category;
    if (count == 2) {
        category = pieces[0];
        fileName = std::string(pieces[1]);
    } else {
        fileName = std::string(file);
    }
    OXLogger::sharedLogger().logWithString(message, level, fileName.c_str(), line, category);
}

void Log::debug(std::string_view m, std::string_view f, std::int32_t l) { log(OXLogLevel::Debug, m, f, l); }
void Log::info(std::string_view m, std::string_view f, std::int32_t l) { log(OXLogLevel::Info, m, f, l); }
void Log::warning(std::string_view m, std::string_view f, std::int32_t l) { log(OXLogLevel::Warning, m, f, l); }
void Log::error(std::string_view m, std::string_view f, std::int32_t l) { log(OXLogLevel::Error, m, f, l); }

}  // namespace ox
