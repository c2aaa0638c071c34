#pragma once
// An append-only file of JSON lines: one record (an ox::Value, written as one
// JSON text) per line. The analytics and crash-reporter clients keep what they
// record in such spools; readAll() gives the records back, for tests and for
// whatever later ships them.
//
// Appends are whole-line and never interleave, whether the writers are threads
// of one process or separate processes: each append takes the spool's mutex
// and an exclusive flock(2) on the file, writes the line with O_APPEND, and
// cuts the file back to its old length if the write fails part-way (disk
// full), so a failed append leaves no partial line. Reading takes a shared lock.
// With a size limit the file is cut back in place under the same lock, so
// every process sharing it keeps appending to the one file.
//
//   ox::JSONLineSpool spool(dir / "events.jsonl");
//   spool.append(ox::Dictionary{{"name", "opened"}});
//   std::optional<std::vector<ox::Value>> records = spool.readAll();
//
// Threading: every operation is safe from any thread; several spool objects
// and processes may share one file.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/core/Error.h"
#include "platform/core/Value.h"

namespace ox {

class JSONLineSpool {
public:
    // sizeLimit: the size the file may reach; an append that would pass it
    // first drops the oldest whole lines, keeping the newest that fit in three
    // quarters of the limit beside the new one (a record larger than that on
    // its own is kept alone). 0: no limit.
    explicit JSONLineSpool(std::filesystem::path path, std::uint64_t sizeLimit = 0)
        : path_(std::move(path)), sizeLimit_(sizeLimit) {}
    JSONLineSpool(const JSONLineSpool&) = delete;
    JSONLineSpool& operator=(const JSONLineSpool&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Creates the file (mode 0600) when needed; its directory must exist. A
    // symbolic link in the file's place is refused (ELOOP), never followed.
    // False, with a NSPOSIXErrorDomain record, when the file cannot be written.
    bool append(const Value& record, ErrorRef* error = nullptr);

    // Every record in order; empty when the file does not exist. Absent, with
    // a NSPOSIXErrorDomain record when the file cannot be read, or a
    // "NSCocoaErrorDomain" 3840 record naming the line when a line is not JSON.
    std::optional<std::vector<Value>> readAll(ErrorRef* error = nullptr) const;

private:
    std::filesystem::path path_;
    std::uint64_t sizeLimit_;
    std::mutex mutex_;
};

}  // namespace ox
