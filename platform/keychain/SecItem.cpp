/*
 * Keeps generic-password items in a SQLite table, with each item's data sealed by AES-256-GCM
 * under a 32-byte key held in a sibling ".key" file. The SecItem functions go through one shared
 * SecureItemStore, chosen by database path and main bundle. Each store method reads its dictionary
 * with readItemQuery, takes the store mutex, checks access groups through Session, opens the
 * database and key lazily with ensureOpen, then runs cached prepared SQL, inside a Transaction
 * when it writes. An item's group, service and account are bound into its seal, so update must
 * unseal and reseal whenever it changes them. A key is created only while the table holds no
 * items.
 */
#include "platform/keychain/SecItem.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>
#include <utility>

#include "platform/bundle/Bundle.h"
#include "platform/core/CrashPoint.h"
#include "platform/core/RegularFile.h"
#include "platform/core/StaleTemporaryFiles.h"

namespace ox {

namespace fs = std::filesystem;

namespace {

// Key length for AES-256; the nonce is the 12-byte GCM IV and the tag is the full 16-byte GCM tag,
// so a sealed value is always 28 bytes longer than its data.
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// Serves both as SQLite's busy wait and as the deadline for retrying the first setup in
// ensureOpen.
constexpr int kBusyTimeoutMs = 30000;
// Upper bound on the bytes read from a bundle's access-groups file (64 KiB).
constexpr std::uint64_t kGroupsFileCap = 64 * 1024;

OSStatus statusForSQLite(int rc) {
    // Extended result codes are turned on in ensureOpen, so the low byte picks the primary code:
    // for example SQLITE_CONSTRAINT_UNIQUE (2067) becomes 19, SQLITE_CONSTRAINT, and maps to
    // errSecDuplicateItem. SQLITE_BUSY and any other code fall to errSecIO.
    switch (rc & 0xff) {
        case SQLITE_OK:
        case SQLITE_DONE:
        case SQLITE_ROW: return errSecSuccess;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_SCHEMA:
        case SQLITE_ERROR: return errSecInvalidKeychain;
        case SQLITE_FULL: return errSecDiskFull;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH: return errSecWrPerm;
        case SQLITE_NOMEM: return errSecAllocate;
        case SQLITE_CONSTRAINT: return errSecDuplicateItem;
        default: return errSecIO;
    }
}

OSStatus statusForErrno(int e) {
    // Any errno not listed, including ENOENT, maps to errSecIO.
    switch (e) {
        case EACCES:
        case EPERM:
        case EROFS: return errSecWrPerm;
        case ENOSPC:
        case EDQUOT: return errSecDiskFull;
        case ENOMEM: return errSecAllocate;
        default: return errSecIO;
    }
}

// The item's identity, bound into its seal so that sealed data copied to
// another row does not open there.
Bytes identityOf(std::string_view group, std::string_view service, std::string_view account) {
    // Each part is written as its length in 8 little-endian bytes followed by its bytes, so
    // boundaries cannot shift: ("ab","c") and ("a","bc") give different identities. For group "g"
    // the output begins 01 00 00 00 00 00 00 00 'g'.
    Bytes out;
    for (std::string_view part : {group, service, account}) {
        std::uint64_t n = part.size();
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

struct CipherContext {
    // The context may be null when allocation fails; seal and unseal test for that. The destructor
    // frees it on every return path.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

// Output layout is nonce | ciphertext | tag; a 5-byte input gives 12 + 5 + 16 = 33 bytes. A fresh
// random nonce is drawn for each call, so sealing the same data twice gives different bytes.
std::optional<Bytes> seal(const Bytes& key, const Bytes& identity, const Bytes& plain) {
    Bytes out(kNonceSize + plain.size() + kTagSize);
    if (RAND_bytes(out.data(), static_cast<int>(kNonceSize)) != 1) return std::nullopt;
    CipherContext c;
    int len = 0;
    // The identity goes in as additional authenticated data (null output buffer): it is not
    // stored, but unsealing needs the same identity.
    if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
        EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key.data(), out.data()) != 1 ||
        EVP_EncryptUpdate(c.ctx, nullptr, &len, identity.data(), static_cast<int>(identity.size())) != 1) {
        return std::nullopt;
    }
    int written = 0;
    // Empty data skips the update; `written` stays 0 and only the tag follows the nonce.
    if (!plain.empty() && EVP_EncryptUpdate(c.ctx, out.data() + kNonceSize, &written, plain.data(),
                                            static_cast<int>(plain.size())) != 1) {
        return std::nullopt;
    }
    // GCM's final step emits no bytes; the tag is placed right after the ciphertext, at nonce size
    // plus data size.
    if (EVP_EncryptFinal_ex(c.ctx, out.data() + kNonceSize + written, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            out.data() + kNonceSize + plain.size()) != 1) {
        return std::nullopt;
    }
    return out;
}

std::optional<Bytes> unseal(const Bytes& key, const Bytes& identity, const std::uint8_t* sealed, std::size_t size) {
    // Anything shorter than nonce plus tag cannot be a sealed value; the upper bound keeps the
    // ciphertext length within the int the OpenSSL calls take.
    if (size < kNonceSize + kTagSize || size - kNonceSize - kTagSize > static_cast<std::size_t>(INT32_MAX)) {
        return std::nullopt;
    }
    const std::size_t n = size - kNonceSize - kTagSize;
    Bytes plain(n);
    CipherContext c;
    int len = 0;
    // The tag is copied out because setting it takes a writable pointer while `sealed` is const.
    Bytes tag(sealed + kNonceSize + n, sealed + size);
    if (!c.ctx || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
        EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key.data(), sealed) != 1 ||
        EVP_DecryptUpdate(c.ctx, nullptr, &len, identity.data(), static_cast<int>(identity.size())) != 1) {
        return std::nullopt;
    }
    int written = 0;
    if (n > 0 && EVP_DecryptUpdate(c.ctx, plain.data(), &written, sealed + kNonceSize, static_cast<int>(n)) != 1) {
        return std::nullopt;
    }
    // The final step fails when key, nonce, identity, ciphertext or tag differ from sealing time;
    // callers report that as errSecDecode.
    if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1 ||
        EVP_DecryptFinal_ex(c.ctx, plain.data() + written, &len) != 1) {
        return std::nullopt;
    }
    return plain;
}

bool isAccessibility(std::string_view v) {
    // Only these five accessibility constants are accepted; any other string fails the query with
    // errSecParam.
    for (std::string_view a : {kSecAttrAccessibleWhenUnlocked, kSecAttrAccessibleAfterFirstUnlock,
                               kSecAttrAccessibleWhenUnlockedThisDeviceOnly,
                               kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly,
                               kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly}) {
        if (v == a) return true;
    }
    return false;
}

// A dictionary's entries, read and checked once.
struct ItemQuery {
    // An empty optional means the attribute was absent: it then places no condition on a match,
    // and insert fills in a default.
    std::optional<std::string> group, service, account, accessible;
    std::optional<Bytes> data;
    bool limitAll = false, returnData = false, returnAttributes = false;
};

// Bits that widen which keys readItemQuery accepts; class, group, service, account and
// accessibility are accepted under every mask.
enum Allow : unsigned { kMatch = 1, kReturn = 2, kData = 4, kNoClass = 8 };

// Stops at the first entry whose key is unknown, not allowed by `allow`, or of the wrong value
// type, returning errSecParam. A class entry, when present, must be the generic-password class
// even under kNoClass; kNoClass only makes it optional.
OSStatus readItemQuery(const Dictionary& d, unsigned allow, ItemQuery& s) {
    bool sawClass = false;
    for (const auto& entry : d) {
        const std::string& key = entry.first;
        const Value& value = entry.second;
        const auto text = [&](std::optional<std::string>& into) {
            if (!value.string()) return false;
            into = *value.string();
            return true;
        };
        const auto flag = [&](bool& into) {
            auto b = value.boolValue();
            if (!b) return false;
            into = *b;
            return true;
        };
        bool ok;
        if (key == kSecClass) {
            ok = value.string() && *value.string() == kSecClassGenericPassword;
            sawClass = true;
        } else if (key == kSecAttrAccessGroup) {
            ok = text(s.group);
        } else if (key == kSecAttrService) {
            ok = text(s.service);
        } else if (key == kSecAttrAccount) {
            ok = text(s.account);
        } else if (key == kSecAttrAccessible) {
            ok = text(s.accessible) && isAccessibility(*s.accessible);
        } else if (key == kSecValueData && (allow & kData)) {
            ok = value.bytes() != nullptr;
            if (ok) s.data = *value.bytes();
        } else if (key == kSecMatchLimit && (allow & kMatch)) {
            // Only One or All are valid limits; limitAll is set just for All, so One and an absent
            // limit behave alike.
            ok = value.string() && (*value.string() == kSecMatchLimitOne || *value.string() == kSecMatchLimitAll);
            s.limitAll = ok && *value.string() == kSecMatchLimitAll;
        } else if (key == kSecReturnData && (allow & kReturn)) {
            ok = flag(s.returnData);
        } else if (key == kSecReturnAttributes && (allow & kReturn)) {
            ok = flag(s.returnAttributes);
        } else {
            ok = false;
        }
        if (!ok) return errSecParam;
    }
    if (!sawClass && !(allow & kNoClass)) return errSecParam;
    return errSecSuccess;
}

// Binds parameters in call order: `next` starts at 1 because SQLite numbers parameters from 1.
// Statements are owned by Impl's cache, so the destructor only resets and clears bindings,
// readying the statement for the next caller.
struct Statement {
    sqlite3_stmt* stmt = nullptr;
    int next = 1;
    explicit Statement(sqlite3_stmt* s) : stmt(s) {}
    ~Statement() {
        if (stmt) {
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
        }
    }
    // A null data pointer would bind SQL NULL, which the NOT NULL columns refuse; "" keeps an
    // empty value a zero-length blob.
    void blob(std::string_view v) { sqlite3_bind_blob(stmt, next++, v.data() ? v.data() : "", static_cast<int>(v.size()), SQLITE_TRANSIENT); }
    void blob(const Bytes& v) {
        sqlite3_bind_blob(stmt, next++, v.empty() ? static_cast<const void*>("") : v.data(), static_cast<int>(v.size()),
                          SQLITE_TRANSIENT);
    }
    // Text binding is used only for the accessibility column, which the table declares as TEXT.
    void text(std::string_view v) { sqlite3_bind_text(stmt, next++, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT); }
    void integer(sqlite3_int64 v) { sqlite3_bind_int64(stmt, next++, v); }
    std::string column(int i) const {
        const void* p = sqlite3_column_blob(stmt, i);
        int n = sqlite3_column_bytes(stmt, i);
        // SQLite returns a null pointer for an empty blob as well as for NULL; both read as an
        // empty string.
        return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
    }
};

}  // namespace

// Owns the connection, the sealing key and the prepared statements; `db` is null until ensureOpen
// succeeds and again after close.
struct SecureItemStore::Impl {
    sqlite3* db = nullptr;
    Bytes key;
    // Keyed by SQL text; std::less<> allows lookups without building a key string.
    std::map<std::string, sqlite3_stmt*, std::less<>> statements;

    ~Impl() { close(); }

    void close() {
        // Statements are finalized before the connection closes; clearing the map keeps a later
        // ensureOpen from reusing handles of the closed connection.
        for (auto& [sql, stmt] : statements) sqlite3_finalize(stmt);
        statements.clear();
        if (db) sqlite3_close_v2(db);
        db = nullptr;
    }

    // A prepared statement for fixed SQL text; values are bound by the caller.
    sqlite3_stmt* prepare(const std::string& sql, int* rc) {
        // A cached statement is shared by every call with the same SQL, so each user must reset it
        // after use, as Statement's destructor does.
        if (auto it = statements.find(sql); it != statements.end()) {
            *rc = SQLITE_OK;
            return it->second;
        }
        sqlite3_stmt* stmt = nullptr;
        *rc = sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                 nullptr);
        // A failed preparation is not cached, so the next call with this SQL tries again.
        if (*rc != SQLITE_OK) {
            sqlite3_finalize(stmt);
            return nullptr;
        }
        statements.emplace(sql, stmt);
        return stmt;
    }

    // Used for transaction control and setup; results are ignored and only the return code is
    // kept.
    int exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
};

namespace {

// The store's folder, private to its owner whether it is made now or was
// made before (by an older version, by hand, under a wider umask).
OSStatus makeDirectory(const fs::path& dir) {
    struct stat st {};
    // Creation is attempted only when the folder cannot be stat-ed; errors from making parent
    // folders are dropped here and surface through mkdir.
    if (::stat(dir.c_str(), &st) != 0) {
        std::error_code ec;
        if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
        // EEXIST is tolerated when another process made the folder between the stat and the mkdir.
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return statusForErrno(errno);
        if (::stat(dir.c_str(), &st) != 0) return statusForErrno(errno);
    }
    // A file or other non-folder at this path is refused.
    if (!S_ISDIR(st.st_mode)) return errSecIO;
    // A shared folder (another owner's, such as /tmp) is used as it is.
    if ((st.st_mode & 07777) != 0700 && st.st_uid == ::geteuid() && ::chmod(dir.c_str(), 0700) != 0)
        return statusForErrno(errno);
    return errSecSuccess;
}

// Reads the sealing key, creating it on first use (`mayCreate`: the database
// holds no item yet). A missing key for a database that holds items is an
// error: a new key would make every existing item unreadable for good. A new
// key is written to a private temporary file and linked into place, so that
// two processes starting at once agree on one key.
OSStatus loadKey(const fs::path& keyPath, Bytes& key, bool mayCreate) {
    // The second pass reads the key that a link, this process's or a concurrent one's, put in
    // place; if no key is there even then, the loop ends with errSecIO.
    for (int attempt = 0; attempt < 2; ++attempt) {
        FileReadFailure failure;
        if (auto bytes = readRegularFile(keyPath, 4096, &failure)) {
            // A key file of any length other than 32 bytes, up to the 4096-byte read cap, is
            // refused rather than used or replaced.
            if (bytes->size() != kKeySize) return errSecDecode;
            key = std::move(*bytes);
            return errSecSuccess;
        }
        if (failure.code != ENOENT) return statusForErrno(failure.code);
        // With items present and no key, the items could never be opened again, so no key is made.
        if (!mayCreate) return errSecDecode;
        Bytes fresh(kKeySize);
        if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1) return errSecAllocate;
        // Named for its process, so that one left by a writer killed before the
        // link can be told from a live one and removed.
        removeStaleTemporaryFiles(keyPath);
        // mkostemp replaces the trailing XXXXXX; the pid in the name is what lets stale
        // temporaries be recognised.
        std::string tmp = keyPath.string() + ".tmp-" + std::to_string(::getpid()) + "-XXXXXX";
        int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
        if (fd < 0) return statusForErrno(errno);
        ::fchmod(fd, 0600);
        // Success needs the whole key written and flushed to disk before it can be linked; errno
        // is saved before close can change it.
        bool written = ::write(fd, fresh.data(), fresh.size()) == static_cast<ssize_t>(fresh.size()) &&
                       ::fsync(fd) == 0;
        int saved = errno;
        ::close(fd);
        if (!written) {
            ::unlink(tmp.c_str());
            return statusForErrno(saved);
        }
        CrashPoint::reached("keychain.key.linking");
        // link never replaces an existing file: if another process placed its key first, this
        // fails with EEXIST and the next pass reads that key. The temporary name is removed either
        // way.
        int linked = ::link(tmp.c_str(), keyPath.c_str());
        saved = errno;
        ::unlink(tmp.c_str());
        if (linked != 0 && saved != EEXIST) return statusForErrno(saved);
    }
    return errSecIO;
}

}  // namespace

// Only stores its arguments; nothing is opened until the first call. Groups of nullopt leave the
// store unrestricted, while an empty list allows no group.
SecureItemStore::SecureItemStore(fs::path databasePath, std::optional<std::vector<std::string>> accessGroups)
    : path_(std::move(databasePath)), groups_(std::move(accessGroups)) {}

SecureItemStore::~SecureItemStore() = default;

namespace {

// The mutex guards the other fields: an explicit path, the cached shared store and the bundle it
// was built for.
struct SharedState {
    std::mutex mutex;
    std::optional<fs::path> explicitPath;
    std::shared_ptr<SecureItemStore> store;
    std::shared_ptr<Bundle> bundle;
};

SharedState& sharedState() {
    // Never deleted, so it stays valid even while other static objects are destroyed.
    static SharedState* s = new SharedState();
    return *s;
}

// Caller holds `s.mutex`. Order: explicit path, then a non-empty OX_KEYCHAIN_DB, then an absolute
// XDG_DATA_HOME, then HOME, then the password entry's home, then "/". With only HOME=/h set the
// result is /h/.local/share/ox-keychain/items.db.
fs::path defaultPathLocked(const SharedState& s) {
    if (s.explicitPath) return *s.explicitPath;
    if (const char* p = std::getenv("OX_KEYCHAIN_DB"); p && *p) return p;
    fs::path data;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') {
        data = x;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) {
            if (const passwd* pw = ::getpwuid(::getuid())) home = pw->pw_dir;
        }
        data = fs::path(home ? home : "/") / ".local" / "share";
    }
    return data / "ox-keychain" / "items.db";
}

}  // namespace

std::shared_ptr<SecureItemStore> SecureItemStore::shared() {
    // Read before taking the lock; the bundle pointer is compared to the one the cached store was
    // built for.
    std::shared_ptr<Bundle> bundle = Bundle::main();
    SharedState& s = sharedState();
    std::lock_guard lock(s.mutex);
    fs::path path = defaultPathLocked(s);
    // A new store is built when the resolved path or the main bundle changed, for example after
    // OX_KEYCHAIN_DB is changed; otherwise every caller shares one store, its mutex and its
    // connection.
    if (!s.store || s.store->databasePath() != path || s.bundle != bundle) {
        // The group list is always passed as a value, so the shared store always restricts groups;
        // an empty list blocks every call that checks groups.
        s.store = std::make_shared<SecureItemStore>(path, mainBundleAccessGroups());
        s.bundle = bundle;
    }
    return s.store;
}

void SecureItemStore::setDefaultDatabasePath(std::optional<fs::path> path) {
    SharedState& s = sharedState();
    std::lock_guard lock(s.mutex);
    // Callers still holding the old store keep using it; the next shared() call builds one for the
    // new path. nullopt restores the environment-based choice.
    s.explicitPath = std::move(path);
    s.store.reset();
}

fs::path SecureItemStore::defaultDatabasePath() {
    SharedState& s = sharedState();
    std::lock_guard lock(s.mutex);
    // Resolves like shared() but opens nothing.
    return defaultPathLocked(s);
}

std::vector<std::string> SecureItemStore::mainBundleAccessGroups() {
    std::shared_ptr<Bundle> bundle = Bundle::main();
    std::vector<std::string> groups;
    const Dictionary& info = bundle->infoDictionary();
    // Non-string and empty array entries are skipped; order is kept and the first group becomes
    // the default for add.
    if (auto it = info.find("ox-keychain-access-groups"); it != info.end() && it->second.array()) {
        for (const Value& v : *it->second.array()) {
            if (v.string() && !v.string()->empty()) groups.push_back(*v.string());
        }
    }
    if (auto it = info.find("ox-keychain-access-groups-file"); it != info.end() && it->second.string()) {
        // Normalising first means "a/../../x" becomes "../x" and is refused, so the file is read
        // only from inside the bundle folder.
        fs::path relative = fs::path(*it->second.string()).lexically_normal();
        bool inside = !relative.empty() && relative.is_relative() && *relative.begin() != "..";
        if (inside) {
            // When the file cannot be read or exceeds the cap, no groups come from it and no error
            // is reported.
            if (auto bytes = readRegularFile(bundle->bundlePath() / relative, kGroupsFileCap)) {
                std::string text(bytes->begin(), bytes->end());
                std::size_t start = 0;
                // `<=` lets a last line without a newline be read; a trailing newline leaves an
                // empty final segment, which is skipped.
                while (start <= text.size()) {
                    std::size_t end = text.find('\n', start);
                    if (end == std::string::npos) end = text.size();
                    std::string line = text.substr(start, end - start);
                    // Trailing CR, space and tab and leading space and tab are trimmed: "  grp.a
                    // \r" gives "grp.a". Blank lines and lines starting with '#' add nothing;
                    // duplicates are kept.
                    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
                        line.pop_back();
                    std::size_t first = line.find_first_not_of(" \t");
                    if (first != std::string::npos && line[first] != '#') groups.push_back(line.substr(first));
                    start = end + 1;
                }
            }
        }
    }
    return groups;
}

namespace {

// What a call needs from the store once it is open.
class Session {
public:
    // Holds a reference to the store's group list, so it must not outlive the store; its methods
    // only read.
    explicit Session(const std::optional<std::vector<std::string>>& groups) : groups_(groups) {}

    OSStatus checkGroup(const std::optional<std::string>& group) const {
        // An unrestricted store allows everything. A named group must be in the list; with no
        // group named, the call is allowed only when the list is non-empty, and where() then
        // limits it to the listed groups.
        if (!groups_) return errSecSuccess;
        if (group) {
            return std::find(groups_->begin(), groups_->end(), *group) != groups_->end() ? errSecSuccess
                                                                                          : errSecMissingEntitlement;
        }
        return groups_->empty() ? errSecMissingEntitlement : errSecSuccess;
    }

    // The WHERE clause of a query, from fixed fragments; `bind` binds its values.
    std::string where(const ItemQuery& q) const {
        // "WHERE 1" lets every condition be appended with AND. With groups ["a","b"] and a service
        // given, the clause is " WHERE 1 AND agrp IN (?,?) AND svce = ?".
        std::string sql = " WHERE 1";
        if (q.group) {
            sql += " AND agrp = ?";
        } else if (groups_) {
            sql += " AND agrp IN (";
            for (std::size_t i = 0; i < groups_->size(); ++i) sql += i ? ",?" : "?";
            sql += ")";
        }
        if (q.service) sql += " AND svce = ?";
        if (q.account) sql += " AND acct = ?";
        if (q.accessible) sql += " AND pdmn = ?";
        return sql;
    }
    // Must add values in exactly the order and under the same conditions as where(), or each later
    // value lands on the wrong placeholder.
    void bind(Statement& st, const ItemQuery& q) const {
        if (q.group) {
            st.blob(std::string_view(*q.group));
        } else if (groups_) {
            for (const std::string& g : *groups_) st.blob(std::string_view(g));
        }
        if (q.service) st.blob(std::string_view(*q.service));
        if (q.account) st.blob(std::string_view(*q.account));
        if (q.accessible) st.text(*q.accessible);
    }

    std::optional<std::string> defaultGroup() const {
        // insert uses this when no group was given; an unrestricted store has none.
        if (groups_ && !groups_->empty()) return groups_->front();
        return std::nullopt;
    }

private:
    const std::optional<std::vector<std::string>>& groups_;
};

class Transaction {
public:
    // IMMEDIATE takes the write lock at once, waiting up to the busy timeout, so update's
    // read-then-write cannot interleave with another writer.
    explicit Transaction(SecureItemStore::Impl& impl) : impl_(impl) { rc_ = impl_.exec("BEGIN IMMEDIATE"); }
    ~Transaction() {
        // Any early return after a successful BEGIN rolls back, undoing rows written so far.
        if (rc_ == SQLITE_OK && !done_) impl_.exec("ROLLBACK");
    }
    int begun() const { return rc_; }
    int commit() {
        // Marked done even when COMMIT fails, in which case the explicit ROLLBACK leaves no
        // transaction open on the connection.
        done_ = true;
        int rc = impl_.exec("COMMIT");
        if (rc != SQLITE_OK) impl_.exec("ROLLBACK");
        return rc;
    }

private:
    SecureItemStore::Impl& impl_;
    int rc_;
    bool done_ = false;
};

Dictionary attributesOf(const std::string& group, const std::string& service, const std::string& account,
                        const std::string& accessible) {
    // Always reports the generic-password class, the only class the store accepts.
    return Dictionary{{std::string(kSecClass), Value(kSecClassGenericPassword)},
                      {std::string(kSecAttrAccessGroup), Value(group)},
                      {std::string(kSecAttrService), Value(service)},
                      {std::string(kSecAttrAccount), Value(account)},
                      {std::string(kSecAttrAccessible), Value(accessible)}};
}

}  // namespace

namespace {

// Swaps the extension: items.db gives items.key, and a name without an extension gets ".key"
// added.
fs::path keyPathOf(const fs::path& databasePath) { return fs::path(databasePath).replace_extension(".key"); }

// Opens the database and key when they are not open yet. Nothing is written to
// a file that is not a keychain database.
OSStatus ensureOpen(std::unique_ptr<SecureItemStore::Impl>& impl, const fs::path& path) {
    // An open connection is reused; after a failed open `db` is null and the next call starts
    // again from scratch.
    if (impl && impl->db) return errSecSuccess;
    impl = std::make_unique<SecureItemStore::Impl>();
    // "items.key" as the database would have SQLite write over the key.
    if (path.empty() || path == keyPathOf(path)) return errSecParam;
    if (path.has_parent_path()) {
        if (OSStatus s = makeDirectory(path.parent_path()); s != errSecSuccess) return s;
    }
    // O_NOFOLLOW refuses a symlink as the final component, O_CREAT makes a missing file with mode
    // 0600, and the regular-file check refuses devices, FIFOs and folders before SQLite touches
    // the path.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return statusForErrno(errno);
    bool regular = isRegularFile(fd);
    ::close(fd);
    if (!regular) return errSecIO;

    // No create flag, as the file exists by now. NOMUTEX leaves serialisation to the store's
    // mutex, which every method holds while using the connection.
    int rc = sqlite3_open_v2(path.c_str(), &impl->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        impl->close();
        return statusForSQLite(rc);
    }
    sqlite3_extended_result_codes(impl->db, 1);
    sqlite3_busy_timeout(impl->db, kBusyTimeoutMs);
    // SQLite answers "busy" without waiting where waiting could deadlock two
    // connections setting up one new file (both holding a shared lock and
    // asking for more): the setup is retried until the busy timeout.
    const auto setUp = [&] {
        int rc;
        // The header is read (and a damaged file refused) before anything is written.
        rc = impl->exec("SELECT count(*) FROM sqlite_schema");
        if (rc == SQLITE_OK) {
            // Damage a query may never touch would otherwise read as missing items:
            // the whole file is checked once per connection (a keychain is small).
            sqlite3_stmt* check = nullptr;
            // quick_check(1) yields "ok" or the first problem found; anything but "ok" becomes
            // SQLITE_CORRUPT, reported as errSecInvalidKeychain.
            rc = sqlite3_prepare_v2(impl->db, "PRAGMA quick_check(1)", -1, &check, nullptr);
            if (rc == SQLITE_OK) {
                rc = sqlite3_step(check);
                const unsigned char* verdict = rc == SQLITE_ROW ? sqlite3_column_text(check, 0) : nullptr;
                rc = rc == SQLITE_ROW ? (verdict && std::strcmp(reinterpret_cast<const char*>(verdict), "ok") == 0
                                             ? SQLITE_OK
                                             : SQLITE_CORRUPT)
                                      : rc;
            }
            sqlite3_finalize(check);
        }
        if (rc == SQLITE_OK) rc = impl->exec("PRAGMA journal_mode=WAL");
        if (rc == SQLITE_OK) {
            // The UNIQUE triple makes a second add of one identity fail with SQLITE_CONSTRAINT,
            // and gives upsert its conflict target.
            rc = impl->exec(
                "CREATE TABLE IF NOT EXISTS items ("
                " agrp BLOB NOT NULL, svce BLOB NOT NULL, acct BLOB NOT NULL,"
                " pdmn TEXT NOT NULL, data BLOB NOT NULL, UNIQUE (agrp, svce, acct))");
        }
        return rc;
    };
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    // Waits grow 1, 2, 4, 8, 16, 32, then 50 ms each; only busy codes are retried, and any other
    // result ends the loop.
    for (auto pause = std::chrono::milliseconds(1);; pause = std::min(pause * 2, std::chrono::milliseconds(50))) {
        rc = setUp();
        if ((rc & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= giveUp) break;
        std::this_thread::sleep_for(pause);
    }
    OSStatus status = statusForSQLite(rc);
    // Whether the table holds no item decides if loadKey may create a key; a failed check leaves
    // it false.
    bool empty = false;
    if (status == errSecSuccess) {
        sqlite3_stmt* any = nullptr;
        rc = sqlite3_prepare_v2(impl->db, "SELECT EXISTS (SELECT 1 FROM items)", -1, &any, nullptr);
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(any);
            empty = rc == SQLITE_ROW && sqlite3_column_int(any, 0) == 0;
            rc = rc == SQLITE_ROW ? SQLITE_OK : rc;
            sqlite3_finalize(any);
        }
        status = statusForSQLite(rc);
    }
    if (status == errSecSuccess) status = loadKey(keyPathOf(path), impl->key, empty);
    // Closing on any failure leaves `db` null so the next call retries the whole open.
    if (status != errSecSuccess) impl->close();
    return status;
}

}  // namespace

// Adds the item or, with `replace`, replaces the data and accessibility of
// the item with its identity.
OSStatus SecureItemStore::insert(const Dictionary& attributes, bool replace, Value* result) {
    ItemQuery s;
    // add accepts return flags and data; upsert accepts data only. Neither accepts a match limit.
    if (OSStatus st = readItemQuery(attributes, replace ? kData : kReturn | kData, s); st != errSecSuccess) return st;
    if (!s.data) return errSecParam;
    std::lock_guard lock(mutex_);
    Session session(groups_);
    if (!s.group) s.group = session.defaultGroup();
    // With no group given and none to default to, an unrestricted store reports errSecParam and a
    // store with an empty group list reports errSecMissingEntitlement.
    if (!s.group) return groups_ ? errSecMissingEntitlement : errSecParam;
    if (OSStatus st = session.checkGroup(s.group); st != errSecSuccess) return st;
    if (OSStatus st = ensureOpen(impl_, path_); st != errSecSuccess) return st;
    // Absent service and account are stored as empty values, and accessibility defaults to
    // WhenUnlocked; the seal uses these stored values, so copyMatching rebuilds the same identity
    // from the row.
    const std::string service = s.service.value_or(""), account = s.account.value_or("");
    const std::string accessible = s.accessible.value_or(std::string(kSecAttrAccessibleWhenUnlocked));
    auto sealed = seal(impl_->key, identityOf(*s.group, service, account), *s.data);
    if (!sealed) return errSecAllocate;
    Transaction tx(*impl_);
    if (tx.begun() != SQLITE_OK) return statusForSQLite(tx.begun());
    int rc;
    sqlite3_stmt* stmt =
        impl_->prepare(replace ? "INSERT INTO items (agrp, svce, acct, pdmn, data) VALUES (?, ?, ?, ?, ?)"
                                 " ON CONFLICT (agrp, svce, acct) DO UPDATE SET pdmn = excluded.pdmn, data = excluded.data"
                               : "INSERT INTO items (agrp, svce, acct, pdmn, data) VALUES (?, ?, ?, ?, ?)",
                       &rc);
    if (!stmt) return statusForSQLite(rc);
    {
        // The block ends Statement's life, resetting the cached statement before the commit.
        Statement st(stmt);
        st.blob(std::string_view(*s.group));
        st.blob(std::string_view(service));
        st.blob(std::string_view(account));
        st.text(accessible);
        st.blob(*sealed);
        rc = sqlite3_step(stmt);
    }
    if (rc != SQLITE_DONE) return statusForSQLite(rc);
    if (rc = tx.commit(); rc != SQLITE_OK) return statusForSQLite(rc);
    // The result is built from the caller's own input, not read back; the data returned is the
    // unsealed input.
    if (result) {
        if (s.returnAttributes) {
            Dictionary d = attributesOf(*s.group, service, account, accessible);
            if (s.returnData) d.insert_or_assign(std::string(kSecValueData), Value(*s.data));
            *result = Value(std::move(d));
        } else if (s.returnData) {
            *result = Value(*s.data);
        } else {
            *result = Value();
        }
    }
    return errSecSuccess;
}

OSStatus SecureItemStore::add(const Dictionary& attributes, Value* result) { return insert(attributes, false, result); }

OSStatus SecureItemStore::upsert(const Dictionary& attributes) { return insert(attributes, true, nullptr); }

OSStatus SecureItemStore::copyMatching(const Dictionary& query, Value* result) {
    ItemQuery q;
    // Match limit and return flags are accepted; data is not.
    if (OSStatus st = readItemQuery(query, kMatch | kReturn, q); st != errSecSuccess) return st;
    std::lock_guard lock(mutex_);
    Session session(groups_);
    if (OSStatus st = session.checkGroup(q.group); st != errSecSuccess) return st;
    if (OSStatus st = ensureOpen(impl_, path_); st != errSecSuccess) return st;
    // rowid order is insertion order, so a limit of one returns the oldest match.
    std::string sql = "SELECT agrp, svce, acct, pdmn, data FROM items" + session.where(q) + " ORDER BY rowid";
    if (!q.limitAll) sql += " LIMIT 1";
    int rc;
    sqlite3_stmt* stmt = impl_->prepare(sql, &rc);
    if (!stmt) return statusForSQLite(rc);
    Array items;
    bool undecodable = false;
    {
        Statement st(stmt);
        session.bind(st, q);
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            std::string group = st.column(0), service = st.column(1), account = st.column(2);
            std::optional<Bytes> data;
            if (q.returnData) {
                data = unseal(impl_->key, identityOf(group, service, account),
                              static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, 4)),
                              static_cast<std::size_t>(sqlite3_column_bytes(stmt, 4)));
                if (!data) {
                    // With a limit of one, a damaged item fails the whole call.
                    if (!q.limitAll) return errSecDecode;
                    // One damaged item does not hide the others: it lists by its
                    // attributes alone, or not at all when only data was asked for.
                    undecodable = true;
                    if (!q.returnAttributes) continue;
                }
            }
            if (q.returnAttributes) {
                const char* pdmn = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3));
                Dictionary d = attributesOf(group, service, account, pdmn ? pdmn : "");
                if (data) d.insert_or_assign(std::string(kSecValueData), Value(std::move(*data)));
                items.emplace_back(std::move(d));
            } else if (data) {
                items.emplace_back(std::move(*data));
            } else {
                // With neither return flag a placeholder is kept per row so that `items` is
                // non-empty and the call reports success.
                items.emplace_back();
            }
        }
    }
    if (rc != SQLITE_DONE) return statusForSQLite(rc);
    // When every match was damaged and only data was asked for, the error is errSecDecode rather
    // than not-found: three rows with one damaged yield two items, but one damaged row alone
    // yields errSecDecode.
    if (items.empty()) return undecodable ? errSecDecode : errSecItemNotFound;
    if (result) {
        if (!q.returnData && !q.returnAttributes) {
            *result = Value();
        } else if (q.limitAll) {
            *result = Value(std::move(items));
        } else {
            *result = std::move(items.front());
        }
    }
    return errSecSuccess;
}

OSStatus SecureItemStore::update(const Dictionary& query, const Dictionary& changes) {
    ItemQuery q, c;
    // The query may carry a match limit; changes may carry data and need no class.
    if (OSStatus st = readItemQuery(query, kMatch, q); st != errSecSuccess) return st;
    if (changes.empty()) return errSecParam;
    if (OSStatus st = readItemQuery(changes, kData | kNoClass, c); st != errSecSuccess) return st;
    std::lock_guard lock(mutex_);
    Session session(groups_);
    if (OSStatus st = session.checkGroup(q.group); st != errSecSuccess) return st;
    // A new group must be allowed as well as the one matched.
    if (c.group) {
        if (OSStatus st = session.checkGroup(c.group); st != errSecSuccess) return st;
    }
    if (OSStatus st = ensureOpen(impl_, path_); st != errSecSuccess) return st;
    // Begun before the SELECT, so the rows read are the rows rewritten.
    Transaction tx(*impl_);
    if (tx.begun() != SQLITE_OK) return statusForSQLite(tx.begun());
    int rc;
    sqlite3_stmt* select =
        impl_->prepare("SELECT rowid, agrp, svce, acct, pdmn, data FROM items" + session.where(q), &rc);
    if (!select) return statusForSQLite(rc);
    struct Row {
        sqlite3_int64 rowid;
        std::string group, service, account, accessible;
        Bytes sealed;
    };
    // All matching rows are collected before any write, so the SELECT is reset before the UPDATE
    // changes the same table.
    std::vector<Row> rows;
    {
        Statement st(select);
        session.bind(st, q);
        while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
            const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(select, 5));
            const char* pdmn = reinterpret_cast<const char*>(sqlite3_column_text(select, 4));
            rows.push_back({sqlite3_column_int64(select, 0), st.column(1), st.column(2), st.column(3),
                            pdmn ? pdmn : "", Bytes(p, p + sqlite3_column_bytes(select, 5))});
        }
    }
    if (rc != SQLITE_DONE) return statusForSQLite(rc);
    if (rows.empty()) return errSecItemNotFound;
    sqlite3_stmt* write =
        impl_->prepare("UPDATE items SET agrp = ?, svce = ?, acct = ?, pdmn = ?, data = ? WHERE rowid = ?", &rc);
    if (!write) return statusForSQLite(rc);
    // Each row is resealed even when only attributes change, because its identity is bound into
    // the seal: data comes from the changes or is unsealed under the old identity, then sealed
    // under the new one.
    for (const Row& row : rows) {
        const std::string group = c.group.value_or(row.group), service = c.service.value_or(row.service),
                          account = c.account.value_or(row.account);
        const Bytes identity = identityOf(group, service, account);
        std::optional<Bytes> plain = c.data;
        if (!plain) {
            plain = unseal(impl_->key, identityOf(row.group, row.service, row.account), row.sealed.data(),
                           row.sealed.size());
            // One undecodable row fails the whole update; the Transaction destructor undoes rows
            // already rewritten.
            if (!plain) return errSecDecode;
        }
        auto sealed = seal(impl_->key, identity, *plain);
        if (!sealed) return errSecAllocate;
        Statement st(write);
        st.blob(std::string_view(group));
        st.blob(std::string_view(service));
        st.blob(std::string_view(account));
        st.text(c.accessible.value_or(row.accessible));
        st.blob(*sealed);
        st.integer(row.rowid);
        rc = sqlite3_step(write);
        // Moving a row onto an identity another row holds fails with errSecDuplicateItem and rolls
        // back, for example when two matched rows are both given the same new account.
        if (rc != SQLITE_DONE) return statusForSQLite(rc);
    }
    return statusForSQLite(tx.commit());
}

OSStatus SecureItemStore::remove(const Dictionary& query) {
    ItemQuery q;
    if (OSStatus st = readItemQuery(query, kMatch, q); st != errSecSuccess) return st;
    std::lock_guard lock(mutex_);
    Session session(groups_);
    if (OSStatus st = session.checkGroup(q.group); st != errSecSuccess) return st;
    if (OSStatus st = ensureOpen(impl_, path_); st != errSecSuccess) return st;
    Transaction tx(*impl_);
    if (tx.begun() != SQLITE_OK) return statusForSQLite(tx.begun());
    int rc;
    sqlite3_stmt* stmt = impl_->prepare("DELETE FROM items" + session.where(q), &rc);
    if (!stmt) return statusForSQLite(rc);
    {
        Statement st(stmt);
        session.bind(st, q);
        // Every matching row is deleted in one step.
        rc = sqlite3_step(stmt);
    }
    if (rc != SQLITE_DONE) return statusForSQLite(rc);
    // Counts only rows changed by this DELETE; with none, the destructor rolls back a transaction
    // that changed nothing.
    if (sqlite3_changes(impl_->db) == 0) return errSecItemNotFound;
    return statusForSQLite(tx.commit());
}

OSStatus SecItemAdd(const Dictionary& attributes, Value* result) {
    // Each call resolves the shared store anew, so a changed default path or main bundle takes
    // effect on the next call.
    return SecureItemStore::shared()->add(attributes, result);
}
OSStatus SecItemCopyMatching(const Dictionary& query, Value* result) {
    return SecureItemStore::shared()->copyMatching(query, result);
}
OSStatus SecItemUpdate(const Dictionary& query, const Dictionary& attributesToUpdate) {
    return SecureItemStore::shared()->update(query, attributesToUpdate);
}
OSStatus SecItemDelete(const Dictionary& query) { return SecureItemStore::shared()->remove(query); }
OSStatus SecItemUpsert(const Dictionary& attributes) { return SecureItemStore::shared()->upsert(attributes); }

}  // namespace ox
