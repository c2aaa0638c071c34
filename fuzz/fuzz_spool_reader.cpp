// A spool file is outside bytes once another process, a crash mid-write or a
// full disk has had its way with it. Whatever the file holds, reading it gives
// records or an error record, never a crash; and every record it gives can be
// appended to another spool and read back from there.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "platform/analytics/JSONLineSpool.h"

namespace {

namespace fs = std::filesystem;

// Files of this process (-jobs and -workers run several), in memory where
// there is a tmpfs: a disk file system flushes a file rewritten in place on
// every close, which would make the fuzzer wait on the disk. Each run removes
// its files again (the fuzzer may end the process without running exit handlers).
fs::path scratch(const char* name) {
    static const fs::path base = [] {
        std::error_code ec;
        return fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    }();
    return base / ("ox-fuzz-spool-" + std::to_string(::getpid()) + "-" + name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path file = scratch("damaged.jsonl"), copy = scratch("copy.jsonl");
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        OX_FUZZ_CHECK(out);
    }
    ox::ErrorRef error;
    auto records = ox::JSONLineSpool(file).readAll(&error);
    std::optional<std::vector<ox::Value>> reread;
    if (records) {
        ox::JSONLineSpool again(copy);
        for (const ox::Value& record : *records) OX_FUZZ_CHECK(again.append(record));
        reread = again.readAll();
    }
    std::error_code ec;
    fs::remove(file, ec);
    fs::remove(copy, ec);
    OX_FUZZ_CHECK(records || error);
    OX_FUZZ_CHECK(!records || (reread && reread->size() == records->size()));
    return 0;
}
