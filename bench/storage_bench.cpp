// Storage against what a user would write by hand: the keychain's set + get of
// a 64-byte value (sealed, through the store) against the same statements on
// SQLite directly; summing a 256 MB file through OXMMInputFile against read()
// into a 1 MiB buffer; appending 3 query items against curl_url calls.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "kit/storage/OXKeychainStorage.h"
#include "kit/storage/OXMMFile.h"
#include "kit/storage/URL+OX.h"
#include "platform/bundle/Bundle.h"
#include "platform/keychain/SecItem.h"

namespace fs = std::filesystem;

namespace {

// mkdtemp replaces the XXXXXX in place, so the string's buffer must be writable; the process
// aborts if the directory cannot be made, since no benchmark could run. The static gives all
// benchmarks one directory, which main removes at exit.
const fs::path& scratch() {
    static const fs::path dir = [] {
        std::string t = (fs::temp_directory_path() / "ox-storage-bench-XXXXXX").string();
        if (!::mkdtemp(t.data())) std::abort();
        return fs::path(t);
    }();
    return dir;
}

// A new value each time, as a real write brings: SQLite skips a write that
// leaves a row's bytes as they were.
ox::Bytes nextValue(std::uint64_t& counter) {
    // 64 bytes of 0x5a whose first eight bytes hold the counter after its increment, least
    // significant byte first; the first call turns counter 0 into 1, so v[0] is 1 and v[1] to v[7]
    // are 0.
    ox::Bytes v(64, 0x5a);
    ++counter;
    for (int i = 0; i < 8; ++i) v[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(counter >> (8 * i));
    return v;
}

void BM_OXKeychainStorage_SetGet(benchmark::State& state) {
    // The Info.plist declares the access group B.bench, the same group the storage below is built
    // with; the bundle path and the database path are set before the storage is constructed.
    const fs::path bundle = scratch() / "Bench.bundle";
    fs::create_directories(bundle);
    std::ofstream(bundle / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>com.orrimax.bench</string>"
           "<key>ox-keychain-access-groups</key><array><string>B.bench</string></array></dict></plist>";
    ox::Bundle::setMainBundlePath(bundle);
    ox::SecureItemStore::setDefaultDatabasePath(scratch() / "kc" / "items.db");
    ox::OXKeychainStorage storage("svc", std::make_shared<ox::OXKeychainAccessGroup>("B.bench"));
    std::uint64_t counter = 0;
    for (auto _ : state) {
        // Every iteration writes a fresh value and reads it back by the same key, so each one pays
        // for one set and one get.
        if (!storage.setData(nextValue(counter), "key", nullptr)) state.SkipWithError("set failed");
        std::optional<ox::Bytes> out;
        if (!storage.dataForKey("key", &out, nullptr) || !out) state.SkipWithError("get failed");
        benchmark::DoNotOptimize(out);
    }
}

// The store's statements with the store's settings, without sealing.
void BM_SQLite_SetGet(benchmark::State& state) {
    // Mirrors the store's settings: WAL journaling and a table whose UNIQUE (agrp, svce, acct)
    // constraint is the target of the upsert's ON CONFLICT.
    const fs::path path = scratch() / "raw.db";
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) state.SkipWithError("cannot open");
    // With a 30-second busy timeout, a step that meets a lock waits for it rather than failing at
    // once with SQLITE_BUSY.
    sqlite3_busy_timeout(db, 30000);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL;"
                 "CREATE TABLE IF NOT EXISTS items (agrp BLOB NOT NULL, svce BLOB NOT NULL, acct BLOB NOT NULL,"
                 " pdmn TEXT NOT NULL, data BLOB NOT NULL, UNIQUE (agrp, svce, acct))",
                 nullptr, nullptr, nullptr);
    // The statements are prepared once outside the loop and reset after each step so that they can
    // run again; only stepping and binding are timed.
    sqlite3_stmt *upsert = nullptr, *select = nullptr, *begin = nullptr, *commit = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO items (agrp, svce, acct, pdmn, data) VALUES (?, ?, ?, ?, ?)"
                       " ON CONFLICT (agrp, svce, acct) DO UPDATE SET pdmn = excluded.pdmn, data = excluded.data",
                       -1, &upsert, nullptr);
    sqlite3_prepare_v2(db, "SELECT data FROM items WHERE agrp = ? AND svce = ? AND acct = ? LIMIT 1", -1, &select,
                       nullptr);
    // BEGIN IMMEDIATE takes the write lock when the transaction starts, so the upsert inside it
    // cannot be refused the lock partway through.
    sqlite3_prepare_v2(db, "BEGIN IMMEDIATE", -1, &begin, nullptr);
    sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr);
    std::uint64_t counter = 0;
    for (auto _ : state) {
        const ox::Bytes value = nextValue(counter);
        if (sqlite3_step(begin) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
        sqlite3_reset(begin);
        // SQLITE_STATIC tells SQLite not to copy the bytes: the literals last for the whole
        // program, and value lives until after the step that reads it.
        sqlite3_bind_blob(upsert, 1, "B.bench", 7, SQLITE_STATIC);
        sqlite3_bind_blob(upsert, 2, "svc", 3, SQLITE_STATIC);
        sqlite3_bind_blob(upsert, 3, "key", 3, SQLITE_STATIC);
        sqlite3_bind_text(upsert, 4, "afterFirstUnlock", -1, SQLITE_STATIC);
        sqlite3_bind_blob(upsert, 5, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
        if (sqlite3_step(upsert) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
        sqlite3_reset(upsert);
        if (sqlite3_step(commit) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
        sqlite3_reset(commit);
        sqlite3_bind_blob(select, 1, "B.bench", 7, SQLITE_STATIC);
        sqlite3_bind_blob(select, 2, "svc", 3, SQLITE_STATIC);
        sqlite3_bind_blob(select, 3, "key", 3, SQLITE_STATIC);
        // The read runs after the commit, outside any explicit transaction, like a separate get.
        if (sqlite3_step(select) != SQLITE_ROW) state.SkipWithError("select failed");
        // The blob pointer stays valid only until the statement is reset, so the bytes are copied
        // into out before sqlite3_reset.
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(select, 0));
        ox::Bytes out(p, p + sqlite3_column_bytes(select, 0));
        benchmark::DoNotOptimize(out);
        sqlite3_reset(select);
    }
    // Every statement is finalized before sqlite3_close, which otherwise returns SQLITE_BUSY and
    // leaves the connection open.
    for (sqlite3_stmt* s : {upsert, select, begin, commit}) sqlite3_finalize(s);
    sqlite3_close(db);
}

// 256 << 20 is 268,435,456 bytes.
constexpr std::size_t kBigFile = 256u << 20;

// Written once, on first use, as 256 copies of one 1 MiB block; each byte is i * 131 + 7 truncated
// to char, so byte 1 is 138.
const std::string& bigFile() {
    static const std::string path = [] {
        const std::string p = (scratch() / "big.bin").string();
        std::ofstream out(p, std::ios::binary);
        std::vector<char> block(1 << 20);
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
        for (std::size_t n = 0; n < kBigFile; n += block.size()) out.write(block.data(), static_cast<std::streamsize>(block.size()));
        return p;
    }();
    return path;
}

// A 64-bit total cannot overflow here: at most 255 × 2^28, which is below 2^36.
std::uint64_t sum(const std::uint8_t* p, std::size_t n) {
    std::uint64_t s = 0;
    for (std::size_t i = 0; i < n; ++i) s += p[i];
    return s;
}

// Each iteration maps the file anew, so mapping and unmapping are inside the timed region, just as
// open and close are on the read side.
void BM_OXMMInputFile_Sum(benchmark::State& state) {
    const std::string& path = bigFile();
    for (auto _ : state) {
        auto in = ox::OXMMInputFile::initWithPath(path, nullptr);
        if (!in) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(sum(static_cast<const std::uint8_t*>(in->data()), in->size()));
    }
    // Reporting iterations × 256 MiB as bytes processed makes the output show throughput as well
    // as time.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigFile));
}

void BM_read_Sum(benchmark::State& state) {
    const std::string& path = bigFile();
    std::vector<std::uint8_t> buffer(1 << 20);
    for (auto _ : state) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::uint64_t s = 0;
        // read returns 0 at end of file and -1 on error, and either ends the loop; a short read
        // sums only the n bytes it delivered.
        for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) s += sum(buffer.data(), static_cast<std::size_t>(n));
        ::close(fd);
        benchmark::DoNotOptimize(s);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigFile));
}

const char* kURL = "https://gateway.example.com/usage/v2?client=ios&build=1234";

// The items include a space, in "push received", so that encoding is part of the timed work on
// both sides.
void BM_URLQuery_Append3(benchmark::State& state) {
    const ox::URL url = *ox::URL::parse(kURL);
    const std::vector<ox::URLQueryItem> items{{"a", "1"}, {"event", "push received"}, {"id", "ABC-123"}};
    for (auto _ : state) benchmark::DoNotOptimize(ox::ox_URLByAppendingQueryItems(url, items));
}

// Each iteration parses the URL text, appends the three items with APPENDQUERY and URLENCODE, and
// parses the result back into an ox::URL, so both sides produce the same type; text is released
// with curl_free and the handle with curl_url_cleanup.
void BM_curl_url_Append3(benchmark::State& state) {
    const ox::URL url = *ox::URL::parse(kURL);
    for (auto _ : state) {
        CURLU* u = curl_url();
        curl_url_set(u, CURLUPART_URL, url.absoluteString().c_str(), 0);
        curl_url_set(u, CURLUPART_QUERY, "a=1", CURLU_APPENDQUERY | CURLU_URLENCODE);
        curl_url_set(u, CURLUPART_QUERY, "event=push received", CURLU_APPENDQUERY | CURLU_URLENCODE);
        curl_url_set(u, CURLUPART_QUERY, "id=ABC-123", CURLU_APPENDQUERY | CURLU_URLENCODE);
        char* text = nullptr;
        curl_url_get(u, CURLUPART_URL, &text, 0);
        std::optional<ox::URL> result = ox::URL::parse(text);
        benchmark::DoNotOptimize(result);
        curl_free(text);
        curl_url_cleanup(u);
    }
}

BENCHMARK(BM_OXKeychainStorage_SetGet);
BENCHMARK(BM_SQLite_SetGet);
// Milliseconds, because each iteration covers the whole 256 MiB file.
BENCHMARK(BM_OXMMInputFile_Sum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_Sum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_URLQuery_Append3);
BENCHMARK(BM_curl_url_Append3);

}  // namespace

// Removal takes an error_code so that a failure does not throw, and the benchmarks' status is
// returned either way.
int main(int argc, char** argv) {
    const int rc = ox::bench::runWithRatios(argc, argv,
                                            {{"BM_OXKeychainStorage_SetGet", "BM_SQLite_SetGet"},
                                             {"BM_OXMMInputFile_Sum", "BM_read_Sum"},
                                             {"BM_URLQuery_Append3", "BM_curl_url_Append3"}});
    std::error_code ec;
    fs::remove_all(scratch(), ec);
    return rc;
}
