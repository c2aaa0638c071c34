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
// full). An append killed part-way leaves a line without its newline; the
// next append cuts that unacknowledged fragment off first, so every record
// starts on a line boundary. Reading takes a shared lock and skips a damaged
// line (reporting it), returning every whole record.
// With a size limit the newest lines are written to a new file beside the
// spool ("<spool>.tmp-<pid>-<n>"), flushed and renamed over it, so a kill at
// any point leaves the old spool or the new one whole; every append checks
// after taking the lock that the file it locked is still the one at the path,
// so all processes sharing a spool keep appending to the one file. What a
// killed rotation left beside the spool is removed at the next rotation.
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

    // Every whole record in order; empty when the file does not exist. Absent,
    // with a NSPOSIXErrorDomain record, when the file cannot be read. A line
    // that is not JSON, or nests too deeply, is skipped; `damagedLines` then
    // receives a "NSCocoaErrorDomain" 3840 record per such line ("Line 2 of the
    // spool is not valid JSON." / "Line 2 of the spool nests deeper than 512 levels.").
    std::optional<std::vector<Value>> readAll(ErrorRef* error = nullptr,
                                              std::vector<ErrorRef>* damagedLines = nullptr) const;

private:
    std::filesystem::path path_;
    std::uint64_t sizeLimit_;
    std::mutex mutex_;
};

}  // namespace ox
