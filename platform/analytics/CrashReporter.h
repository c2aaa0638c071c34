#pragma once
// The crash-reporter client: one shared instance that carries a user
// identifier, takes log lines and records non-fatal error reports. It is
// configured together with the analytics client (Analytics::configure). This
// implementation records each call as one JSON line in a spool file under the
// configured directory, which recordedEntries() reads back:
//   {"type": "user_id", "user_id": …, "time": …}
//   {"type": "log", "message": …, "time": …, "user_id": …}
//   {"type": "error", "domain": …, "code": …, "user_info": {…}, "time": …, "user_id": …}
// "time" is seconds since 1970; "user_id" appears once an identifier is set.
//
//   auto reporter = ox::CrashReporter::sharedInstance();
//   reporter->setUserID("6F9619FF-8B86-D011-B42D-00C04FC964FF");
//   reporter->log("12:00:00.000 [ERROR] [Service:42] Failed");
//   reporter->recordError(error);
//
// Using the reporter before configuration is a programming error
// (internal-inconsistency ox::Exception); a failed write is reported on
// standard error and the entry dropped.
//
// Threading: every operation is safe from any thread, and several processes
// may share the spool directory.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Error.h"
#include "platform/core/Value.h"

namespace ox {

class CrashReporter {
    struct Key {
        explicit Key() = default;
    };

public:
    static constexpr std::string_view recordsFileName = "crash-reporter.jsonl";

    static std::shared_ptr<CrashReporter> sharedInstance();

    // Later log lines and error reports carry this identifier.
    void setUserID(std::string userID);
    std::optional<std::string> userID() const;

    void log(std::string_view message);
    // A null record is a programming error.
    void recordError(const ErrorRef& error);

    // Every entry in the configured spool, oldest first. Absent, with *error
    // filled, when it cannot be read.
    std::optional<std::vector<Value>> recordedEntries(ErrorRef* error = nullptr) const;

    explicit CrashReporter(Key) {}

private:
    void record(Dictionary entry);

    mutable std::mutex mutex_;
    std::optional<std::string> userID_;
};

}  // namespace ox
