/*
 * Registers a target with the shared logger at level Error on construction and unregisters it on
 * destruction, collecting the messages logged in between.
 */
#pragma once
// Collects the shared logger's ERROR lines while alive, for tests of lines the
// storage classes write.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kit/logging/OXLogger.h"

namespace ox::testing {

class LogCapture {
public:
    LogCapture() { OXLogger::sharedLogger().registerTarget(target_, OXLogLevel::Error); }
    ~LogCapture() { OXLogger::sharedLogger().unregisterTarget(target_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Returns a copy taken under the mutex that outputString also holds, so a read never overlaps
    // an append.
    std::vector<std::string> lines() const {
        std::lock_guard lock(target_->mutex);
        return target_->lines;
    }

private:
    struct Target : OXLoggerTarget {
        void outputString(std::string_view message, const char*, std::int32_t, OXLogLevel, std::string_view) override {
            std::lock_guard lock(mutex);
            lines.emplace_back(message);
        }
        mutable std::mutex mutex;
        std::vector<std::string> lines;
    };
    std::shared_ptr<Target> target_ = std::make_shared<Target>();
};

}  // namespace ox::testing
