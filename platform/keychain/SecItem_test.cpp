/*
 * Tests drive SecureItemStore through its member operations on a fresh temporary database per
 * test, and the shared store through the Sec* functions. The fixture opens one store entitled to
 * "T.shared" and "T.app"; helpers build item dictionaries and read data back. Other tests reach
 * past the store with stat, raw SQLite access, forked processes and an armed crash point to check
 * file modes, damaged seals, a damaged database or key file, a kill while the key is made, and two
 * concurrent writers. The main-bundle test sets the default database path and main bundle path,
 * then resets both so later code sees the defaults again.
 */
#include "platform/keychain/SecItem.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "platform/bundle/Bundle.h"
#include "platform/core/CrashPoint.h"
#include "testing/TempDir.h"

namespace ox {
namespace {

namespace fs = std::filesystem;

// Sets all four identity attributes; tests erase an entry when they need it absent, because an
// absent group or account matches differently from an empty one.
Dictionary item(std::string group, std::string service, std::string account) {
    return Dictionary{{std::string(kSecClass), Value(kSecClassGenericPassword)},
                      {std::string(kSecAttrAccessGroup), Value(std::move(group))},
                      {std::string(kSecAttrService), Value(std::move(service))},
                      {std::string(kSecAttrAccount), Value(std::move(account))}};
}

// Takes the dictionary by value and returns the copy, so nested calls such as with(with(q, a), b)
// add several keys without changing q; insert_or_assign also overwrites, which the malformed cases
// use to replace class or account.
Dictionary with(Dictionary d, std::string_view key, Value v) {
    d.insert_or_assign(std::string(key), std::move(v));
    return d;
}

// Copies every char in the view, embedded NULs included, so the 10-character NUL test string keeps
// its full length as data.
Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Reads the whole file as raw bytes; a file that cannot be opened reads as an empty string.
std::string fileContents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SecItemTest : public ::testing::Test {
protected:
    // The "kc" directory does not exist when the store is made, so the store's own directory
    // creation and mode setting are what the tests observe.
    fs::path db() const { return dir.path() / "kc" / "items.db"; }
    SecureItemStore& store() { return *store_; }
    // Adds kSecReturnData to the query and returns nullopt both on a failing status and when the
    // result is not bytes; callers pass `status` to tell errSecDecode from errSecItemNotFound.
    std::optional<Bytes> read(SecureItemStore& s, const Dictionary& query, OSStatus* status = nullptr) {
        Value v;
        OSStatus st = s.copyMatching(with(query, kSecReturnData, Value(true)), &v);
        if (status) *status = st;
        if (st != errSecSuccess || !v.bytes()) return std::nullopt;
        return *v.bytes();
    }

    // Declared before store_, so the directory exists when store_'s initializer calls db(), and
    // the store is destroyed before the directory is removed.
    testing::TempDir dir;
    // "T.shared" comes first in the list, which decides the default group checked in the
    // entitlement test.
    std::unique_ptr<SecureItemStore> store_ =
        std::make_unique<SecureItemStore>(db(), std::vector<std::string>{"T.shared", "T.app"});
};

TEST_F(SecItemTest, AddReadUpdateDeleteWithStatuses) {
    const Dictionary key = item("T.shared", "svc", "token");
    // With a null result and no return option, copyMatching only checks whether anything matches.
    EXPECT_EQ(store().copyMatching(key, nullptr), errSecItemNotFound);
    EXPECT_EQ(store().add(with(key, kSecValueData, Value(bytesOf("one"))), nullptr), errSecSuccess);
    // The rejected second add must leave the first data in place, as the next read confirms.
    EXPECT_EQ(store().add(with(key, kSecValueData, Value(bytesOf("two"))), nullptr), errSecDuplicateItem);
    EXPECT_EQ(read(store(), key), bytesOf("one"));

    // One update may change data and accessibility together.
    EXPECT_EQ(store().update(key, {{std::string(kSecValueData), Value(bytesOf("three"))},
                                   {std::string(kSecAttrAccessible), Value(kSecAttrAccessibleAfterFirstUnlock)}}),
              errSecSuccess);
    Value attrs;
    // Asking for both attributes and data yields a dictionary that carries the data under
    // kSecValueData.
    ASSERT_EQ(store().copyMatching(with(with(key, kSecReturnAttributes, Value(true)), kSecReturnData, Value(true)),
                                   &attrs),
              errSecSuccess);
    ASSERT_TRUE(attrs.dictionary());
    EXPECT_EQ(*attrs.find(kSecAttrAccessible), Value(kSecAttrAccessibleAfterFirstUnlock));
    EXPECT_EQ(*attrs.find(kSecValueData), Value(bytesOf("three")));

    EXPECT_EQ(store().remove(key), errSecSuccess);
    // After deletion, both a second remove and an update report errSecItemNotFound rather than
    // success.
    EXPECT_EQ(store().remove(key), errSecItemNotFound);
    EXPECT_EQ(store().update(key, {{std::string(kSecValueData), Value(bytesOf("x"))}}), errSecItemNotFound);
}

TEST_F(SecItemTest, UpsertAddsThenReplacesInPlace) {
    const Dictionary a = item("T.app", "svc", "a"), b = item("T.app", "svc", "b");
    ASSERT_EQ(store().upsert(with(a, kSecValueData, Value(bytesOf("1")))), errSecSuccess);
    ASSERT_EQ(store().upsert(with(b, kSecValueData, Value(bytesOf("2")))), errSecSuccess);
    // The third upsert hits the existing identity of `a`, so it replaces data and the listing for
    // `a` below holds one element.
    ASSERT_EQ(store().upsert(with(a, kSecValueData, Value(bytesOf("3")))), errSecSuccess);
    Value all;
    ASSERT_EQ(store().copyMatching(with(with(item("T.app", "svc", "a"), kSecMatchLimit, Value(kSecMatchLimitAll)),
                                        kSecReturnData, Value(true)),
                                   &all),
              errSecSuccess);
    ASSERT_TRUE(all.array());
    EXPECT_EQ(*all.array(), (Array{Value(bytesOf("3"))}));
    // The listing keeps the order of first addition.
    Dictionary svc = item("T.app", "svc", "");
    // Erasing the account widens the query to every account of the service; an empty account would
    // match only the item whose account is "".
    svc.erase(std::string(kSecAttrAccount));
    ASSERT_EQ(store().copyMatching(with(with(svc, kSecMatchLimit, Value(kSecMatchLimitAll)), kSecReturnAttributes,
                                        Value(true)),
                                   &all),
              errSecSuccess);
    // Two items, with "a" first although it was rewritten last: replacing keeps the item's place
    // in addition order.
    ASSERT_EQ(all.array()->size(), 2u);
    EXPECT_EQ(*(*all.array())[0].find(kSecAttrAccount), Value("a"));
    EXPECT_EQ(*(*all.array())[1].find(kSecAttrAccount), Value("b"));
}

TEST_F(SecItemTest, KeysAndServicesAreStoredExactly) {
    // Each string is used as service, account and data at once: embedded NUL, quotes, SQL text,
    // LIKE wildcards, invalid UTF-8 and the empty string must all round-trip byte for byte.
    const std::string hostile[] = {std::string("nul\0inside", 10), "quote ' \" `", "'; DROP TABLE items; --",
                                   "%_* LIKE", std::string("\xff\xfe\x80 not utf-8"), ""};
    for (const std::string& k : hostile) {
        ASSERT_EQ(store().add(with(item("T.app", k, k), kSecValueData, Value(bytesOf(k))), nullptr), errSecSuccess)
            << k;
    }
    for (const std::string& k : hostile) {
        EXPECT_EQ(read(store(), item("T.app", k, k)), bytesOf(k)) << k;
    }
    // A key with a NUL is not its prefix.
    EXPECT_EQ(store().copyMatching(item("T.app", "nul", "nul"), nullptr), errSecItemNotFound);
}

TEST_F(SecItemTest, EntitlementsAndMalformedDictionaries) {
    // "T.other" is not in the fixture's group list, so add, match and remove are each refused
    // before touching items.
    EXPECT_EQ(store().add(with(item("T.other", "s", "k"), kSecValueData, Value(bytesOf("x"))), nullptr),
              errSecMissingEntitlement);
    EXPECT_EQ(store().copyMatching(item("T.other", "s", "k"), nullptr), errSecMissingEntitlement);
    EXPECT_EQ(store().remove(item("T.other", "s", "k")), errSecMissingEntitlement);

    // Without a group an item lands in the first group, and queries see only entitled groups.
    Dictionary noGroup = item("", "s", "k");
    noGroup.erase(std::string(kSecAttrAccessGroup));
    Value added;
    ASSERT_EQ(store().add(with(with(noGroup, kSecValueData, Value(bytesOf("x"))), kSecReturnAttributes, Value(true)),
                          &added),
              errSecSuccess);
    // The added item reports the first group in the store's list.
    EXPECT_EQ(*added.find(kSecAttrAccessGroup), Value("T.shared"));
    // A second store on the same database but entitled only to "T.other" cannot see the item,
    // while the owner store made with no group list can.
    SecureItemStore other(db(), std::vector<std::string>{"T.other"});
    EXPECT_EQ(other.copyMatching(noGroup, nullptr), errSecItemNotFound);
    SecureItemStore owner(db(), std::nullopt);
    EXPECT_EQ(owner.copyMatching(noGroup, nullptr), errSecSuccess);

    const Dictionary bad[] = {
        {},                                                                    // no class
        with(item("T.app", "s", "k"), kSecClass, Value("internetPassword")),  // other class
        with(item("T.app", "s", "k"), kSecAttrAccount, Value(7)),             // account not text
        with(item("T.app", "s", "k"), kSecMatchLimit, Value("many")),
        with(item("T.app", "s", "k"), "unknownKey", Value(true)),
        with(item("T.app", "s", "k"), kSecAttrAccessible, Value("sometimes")),
    };
    // Each malformed dictionary, from an empty one to an unknown key or accessibility value, is
    // errSecParam; the description names the failing case in the test output.
    for (const Dictionary& d : bad) EXPECT_EQ(store().copyMatching(d, nullptr), errSecParam) << Value(d).description();
    // An add without kSecValueData is malformed, and so is an update with no changes.
    EXPECT_EQ(store().add(item("T.app", "s", "k"), nullptr), errSecParam);  // no data
    EXPECT_EQ(store().update(item("T.app", "s", "k"), {}), errSecParam);
}

TEST_F(SecItemTest, FilesArePrivate) {
    ASSERT_EQ(store().add(with(item("T.app", "s", "k"), kSecValueData, Value(bytesOf("secret"))), nullptr),
              errSecSuccess);
    struct stat st {};
    ASSERT_EQ(::stat(db().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The key path is taken as the database path with its extension replaced by ".key", i.e.
    // items.db gives items.key; neither file may contain the plaintext.
    for (const fs::path& p : {db(), fs::path(db()).replace_extension(".key")}) {
        ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
        EXPECT_EQ(fileContents(p).find("secret"), std::string::npos) << p;
    }
    // While the store is open in WAL mode the write-ahead log exists and must be 0600 as well.
    ASSERT_EQ(::stat((db().string() + "-wal").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    store_.reset();  // checkpoints the log into the database
    EXPECT_EQ(fileContents(db()).find("secret"), std::string::npos);

    // A folder made before, with wider access, is made private too.
    ASSERT_EQ(::chmod(db().parent_path().c_str(), 0755), 0);
    SecureItemStore again(db(), std::vector<std::string>{"T.app"});
    EXPECT_EQ(read(again, item("T.app", "s", "k")), bytesOf("secret"));
    ASSERT_EQ(::stat(db().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A database at the key's own path would be written over the key.
TEST_F(SecItemTest, ADatabasePathThatIsTheKeyPathIsRefused) {
    // Both names end in ".key", so each database path coincides with its own key path; the add is
    // refused and nothing is created at that path.
    for (const char* name : {"items.key", "other.key"}) {
        const fs::path path = dir.path() / "kc" / name;
        SecureItemStore s(path, std::nullopt);
        EXPECT_EQ(s.add(with(item("T.app", "s", "k"), kSecValueData, Value(bytesOf("x"))), nullptr), errSecParam);
        EXPECT_FALSE(fs::exists(path)) << name;
    }
}

// Raw access to the database, as someone tampering with it would have.
void execRaw(const fs::path& path, const char* sql) {
    // Opens the database directly, bypassing the store; a failed ASSERT returns early from this
    // void helper, and SQL errors are reported with sqlite3_errmsg.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

TEST_F(SecItemTest, ASealThatDoesNotOpenReadsAsDecodeFailure) {
    ASSERT_EQ(store().add(with(item("T.app", "s", "a"), kSecValueData, Value(bytesOf("alpha"))), nullptr),
              errSecSuccess);
    ASSERT_EQ(store().add(with(item("T.app", "s", "b"), kSecValueData, Value(bytesOf("beta"))), nullptr),
              errSecSuccess);
    // Closes the fixture's connection before the raw edit so the tampering is done with no store
    // open.
    store_.reset();
    // b's sealed bytes moved onto a, and c given bytes that were never sealed.
    execRaw(db(),
            "UPDATE items SET data = (SELECT data FROM items WHERE acct = X'62') WHERE acct = X'61';"
            "INSERT INTO items (agrp, svce, acct, pdmn, data) VALUES (X'542E617070', X'73', X'63', 'whenUnlocked', "
            "X'00');");
    // A fresh store reopens the tampered file; `a` now holds bytes sealed for `b`, and the
    // expected errSecDecode shows a seal made for one item does not open under another.
    SecureItemStore s(db(), std::vector<std::string>{"T.app"});
    OSStatus status;
    EXPECT_EQ(read(s, item("T.app", "s", "a"), &status), std::nullopt);
    EXPECT_EQ(status, errSecDecode);
    EXPECT_EQ(read(s, item("T.app", "s", "c"), &status), std::nullopt);
    EXPECT_EQ(status, errSecDecode);
    // The undamaged item still reads, so a decode failure stays with the damaged items.
    EXPECT_EQ(read(s, item("T.app", "s", "b")), bytesOf("beta"));
    // A listing shows every item that opens, and the others by their attributes alone;
    // one damaged item once made the whole listing fail.
    const Dictionary everything{{std::string(kSecClass), Value(kSecClassGenericPassword)},
                                {std::string(kSecMatchLimit), Value(kSecMatchLimitAll)},
                                {std::string(kSecReturnData), Value(true)}};
    Value all;
    // With attributes and data asked for, all three items are listed and only "b" carries data.
    ASSERT_EQ(s.copyMatching(with(everything, kSecReturnAttributes, Value(true)), &all), errSecSuccess);
    ASSERT_TRUE(all.array());
    ASSERT_EQ(all.array()->size(), 3u);
    for (const Value& listed : *all.array()) {
        const bool opens = *listed.find(kSecAttrAccount) == Value("b");
        EXPECT_EQ(listed.find(kSecValueData) != nullptr, opens) << listed.description();
    }
    // With data alone asked for, the damaged items are left out entirely, leaving one element.
    ASSERT_EQ(s.copyMatching(everything, &all), errSecSuccess);
    EXPECT_EQ(all, Value(Array{Value(bytesOf("beta"))}));
    // Attributes still list, so the damaged items can be found and deleted.
    EXPECT_EQ(s.copyMatching(with(item("T.app", "s", "a"), kSecReturnAttributes, Value(true)), nullptr), errSecSuccess);
    EXPECT_EQ(s.remove(item("T.app", "s", "a")), errSecSuccess);
}

// A file that is no database, and a database whose table page is overwritten:
// every call reports the damage, and the file keeps its bytes.
TEST_F(SecItemTest, ADamagedDatabaseIsReportedAndLeftAlone) {
    const Dictionary key = item("T.app", "s", "k");
    // Rebuilds the directory each time: either a file of 4096 'x' bytes and text with no database
    // header, or a real database whose bytes 4096 to 8191 are overwritten.
    const auto damage = [&](bool wholeFile) {
        std::error_code ec;
        fs::remove_all(db().parent_path(), ec);
        if (wholeFile) {
            fs::create_directories(db().parent_path());
            std::ofstream(db(), std::ios::binary) << std::string(4096, 'x') << "not a database";
            return;
        }
        {
            SecureItemStore s(db(), std::vector<std::string>{"T.app"});
            // Twenty 300-byte items make the file reach past the first 4096 bytes, so the
            // overwrite lands inside the database rather than past its end.
            for (int i = 0; i < 20; ++i) {
                ASSERT_EQ(s.add(with(item("T.app", "s", std::to_string(i)), kSecValueData, Value(Bytes(300, 1))),
                                nullptr),
                          errSecSuccess);
            }
        }
        // The store in the block above has already been destroyed, so the overwrite happens with
        // no connection open.
        std::fstream f(db(), std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(4096);
        f << std::string(4096, '\xee');
    };
    for (bool wholeFile : {true, false}) {
        damage(wholeFile);
        // Snapshotted so the test can prove no call repairs, rewrites or truncates the damaged
        // file.
        const std::string before = fileContents(db());
        SecureItemStore s(db(), std::vector<std::string>{"T.app"});
        // Two rounds show that the first failing call changes nothing that would let a later call
        // act differently.
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(s.copyMatching(with(key, kSecMatchLimit, Value(kSecMatchLimitAll)), nullptr),
                      errSecInvalidKeychain);
            EXPECT_EQ(s.add(with(key, kSecValueData, Value(bytesOf("x"))), nullptr), errSecInvalidKeychain);
            EXPECT_EQ(s.upsert(with(key, kSecValueData, Value(bytesOf("x")))), errSecInvalidKeychain);
            EXPECT_EQ(s.update(key, {{std::string(kSecValueData), Value(bytesOf("x"))}}), errSecInvalidKeychain);
            EXPECT_EQ(s.remove(key), errSecInvalidKeychain);
        }
        EXPECT_EQ(fileContents(db()), before) << wholeFile;
    }
    // errSecInvalidKeychain must have a message in SecStatus.
    EXPECT_TRUE(SecCopyErrorMessageString(errSecInvalidKeychain).has_value());
}

TEST_F(SecItemTest, ADamagedKeyFileFailsEveryCallWithoutReplacingIt) {
    ASSERT_EQ(store().add(with(item("T.app", "s", "k"), kSecValueData, Value(bytesOf("x"))), nullptr), errSecSuccess);
    store_.reset();
    const fs::path keyPath = fs::path(db()).replace_extension(".key");
    const std::string key = fileContents(keyPath);
    // Truncating the key to five bytes damages it; matching an existing item is then errSecDecode
    // and the file keeps its damaged bytes.
    std::ofstream(keyPath, std::ios::binary | std::ios::trunc) << "short";
    SecureItemStore s(db(), std::vector<std::string>{"T.app"});
    EXPECT_EQ(s.copyMatching(item("T.app", "s", "k"), nullptr), errSecDecode);
    EXPECT_EQ(fileContents(keyPath), "short");

    // A missing key was once replaced by a new one, and every item failed for good.
    fs::remove(keyPath);
    SecureItemStore missing(db(), std::vector<std::string>{"T.app"});
    EXPECT_EQ(missing.copyMatching(item("T.app", "s", "k"), nullptr), errSecDecode);
    // With items present and no key, even an add of a new item fails instead of making a fresh
    // key, and no key file appears.
    EXPECT_EQ(missing.add(with(item("T.app", "s", "other"), kSecValueData, Value(bytesOf("y"))), nullptr), errSecDecode);
    EXPECT_FALSE(fs::exists(keyPath));
    // Writing back the saved key bytes makes the old item open again.
    std::ofstream(keyPath, std::ios::binary) << key;  // restored, the items open again
    SecureItemStore restored(db(), std::vector<std::string>{"T.app"});
    EXPECT_EQ(read(restored, item("T.app", "s", "k")), bytesOf("x"));

    // A database without items may start with a new key.
    ASSERT_EQ(restored.remove(item("T.app", "s", "k")), errSecSuccess);
    fs::remove(keyPath);
    SecureItemStore empty(db(), std::vector<std::string>{"T.app"});
    EXPECT_EQ(empty.add(with(item("T.app", "s", "k"), kSecValueData, Value(bytesOf("z"))), nullptr), errSecSuccess);
    EXPECT_EQ(read(empty, item("T.app", "s", "k")), bytesOf("z"));
}

// A process killed while making the first key leaves no key and a temporary
// file, which the next process removes before it makes the key.
TEST_F(SecItemTest, AKillWhileMakingTheKeyLeavesAStoreThatStartsCleanly) {
    // The fixture's store is dropped before forking so parent and child share no store object.
    store_.reset();
    pid_t maker = ::fork();
    ASSERT_GE(maker, 0);
    if (maker == 0) {
        // The child is expected to be killed with SIGKILL at this crash point during key creation;
        // add never returns normally, and _exit runs only if the point never fires.
        CrashPoint::armForTesting("keychain.key.linking");
        SecureItemStore s(db(), std::vector<std::string>{"T.app"});
        s.add(with(item("T.app", "s", "k"), kSecValueData, Value(bytesOf("lost"))), nullptr);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(maker, &status, 0), maker);
    // A normal exit would mean the crash point was never reached, which would make the checks
    // below meaningless.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    auto names = [&] {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(db().parent_path())) out.insert(e.path().filename().string());
        return out;
    };
    // The kill must leave no key and exactly one temporary file with the "items.key.tmp-" prefix.
    const std::set<std::string> left = names();
    EXPECT_FALSE(left.contains("items.key"));
    EXPECT_EQ(std::count_if(left.begin(), left.end(), [](const std::string& n) { return n.starts_with("items.key.tmp-"); }),
              1);

    // The next store must remove that leftover, make the key, and store and read an item.
    SecureItemStore s(db(), std::vector<std::string>{"T.app"});
    ASSERT_EQ(s.add(with(item("T.app", "s", "k"), kSecValueData, Value(bytesOf("kept"))), nullptr), errSecSuccess);
    EXPECT_EQ(read(s, item("T.app", "s", "k")), bytesOf("kept"));
    for (const std::string& n : names()) EXPECT_FALSE(n.starts_with("items.key.tmp-")) << n;
}

TEST_F(SecItemTest, UpdateMovesAnItemAndRefusesACollision) {
    ASSERT_EQ(store().add(with(item("T.app", "s", "a"), kSecValueData, Value(bytesOf("A"))), nullptr), errSecSuccess);
    ASSERT_EQ(store().add(with(item("T.app", "s", "b"), kSecValueData, Value(bytesOf("B"))), nullptr), errSecSuccess);
    // Renaming "a" to the existing account "b" is errSecDuplicateItem, and "a" keeps its data
    // unchanged.
    EXPECT_EQ(store().update(item("T.app", "s", "a"), {{std::string(kSecAttrAccount), Value("b")}}),
              errSecDuplicateItem);
    EXPECT_EQ(read(store(), item("T.app", "s", "a")), bytesOf("A"));
    EXPECT_EQ(store().update(item("T.app", "s", "a"), {{std::string(kSecAttrAccount), Value("c")}}), errSecSuccess);
    EXPECT_EQ(read(store(), item("T.app", "s", "c")), bytesOf("A"));  // resealed under its new identity
    // An update may not move an item into a group the store is not entitled to.
    EXPECT_EQ(store().update(item("T.app", "s", "c"), {{std::string(kSecAttrAccessGroup), Value("T.other")}}),
              errSecMissingEntitlement);
}

// Two processes write 1,000 keys each, half of them the same keys, through
// their own connections: no call fails and no write is lost.
TEST_F(SecItemTest, TwoProcessesWriteAtOnceWithoutLosingUpdates) {
    constexpr int kKeys = 1000;
    int ready[2];
    // The pipe is a start gate: each child blocks reading one byte until the parent writes, so
    // both begin writing at about the same time.
    ASSERT_EQ(::pipe(ready), 0);
    pid_t children[2];
    for (int p = 0; p < 2; ++p) {
        children[p] = ::fork();
        ASSERT_GE(children[p], 0);
        if (children[p] == 0) {
            ::close(ready[1]);
            char go;
            // If the parent closes the pipe without writing, the read fails and the child exits
            // with 3 instead of writing.
            if (::read(ready[0], &go, 1) != 1) ::_exit(3);
            // Each child makes its own store after the fork, so the processes write through
            // separate database connections.
            SecureItemStore s(db(), std::vector<std::string>{"T.app"});
            int failures = 0;
            for (int i = 0; i < kKeys; ++i) {
                std::string own = "p" + std::to_string(p) + "-" + std::to_string(i);
                // Odd indexes give keys private to each process; even indexes give "shared-<i>"
                // keys that both processes upsert.
                const std::string key = (i % 2) ? own : "shared-" + std::to_string(i);
                // Any non-success upsert is counted, and the exit status 1 makes the parent's
                // check fail.
                if (s.upsert(with(item("T.app", "s", key), kSecValueData, Value(bytesOf(own)))) != errSecSuccess)
                    ++failures;
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
    }
    ::close(ready[0]);
    // Two bytes, one for each child's read.
    ASSERT_EQ(::write(ready[1], "gg", 2), 2);  // both start together
    ::close(ready[1]);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    Value all;
    Dictionary svc = item("T.app", "s", "");
    svc.erase(std::string(kSecAttrAccount));
    ASSERT_EQ(store().copyMatching(with(with(with(svc, kSecMatchLimit, Value(kSecMatchLimitAll)), kSecReturnData,
                                             Value(true)),
                                        kSecReturnAttributes, Value(true)),
                                   &all),
              errSecSuccess);
    std::set<std::string> keys;
    for (const Value& v : *all.array()) {
        const std::string account = *v.find(kSecAttrAccount)->string();
        const Bytes data = *v.find(kSecValueData)->bytes();
        const std::string text(data.begin(), data.end());
        keys.insert(account);
        // A shared key must hold the value written by one of the two processes for the same index,
        // never a mix or another index's value.
        if (account.rfind("shared-", 0) == 0) {
            const std::string i = account.substr(7);
            EXPECT_TRUE(text == "p0-" + i || text == "p1-" + i) << account << " " << text;
        } else {
            // A private key's data equals its own account name, such as "p1-3".
            EXPECT_EQ(text, account);
        }
    }
    // 500 shared keys plus 500 private keys from each of two processes: 500 * 2 + 500 = 1500
    // distinct accounts.
    EXPECT_EQ(keys.size(), static_cast<std::size_t>(kKeys / 2 * 2 + kKeys / 2));
}

TEST(SecItemMainBundle, GroupsComeFromInfoPlistAndTheFileItNames) {
    testing::TempDir dir;
    const fs::path bundle = dir.path() / "App.bundle";
    fs::create_directories(bundle / "config");
    std::ofstream(bundle / "Info.plist") << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>com.orrimax.test</string>
<key>ox-keychain-access-groups</key><array><string>T.one</string></array>
<key>ox-keychain-access-groups-file</key><string>config/groups.txt</string>
</dict></plist>)";
    // The file mixes a "#" line, a padded group and a blank line; the expected list shows comments
    // and blanks skipped, spaces trimmed, and plist groups listed before file groups.
    std::ofstream(bundle / "config" / "groups.txt") << "# groups\nT.two\n  T.three  \n\n";
    Bundle::setMainBundlePath(bundle);
    // Points the shared store at the temporary directory so the Sec* calls below use a test
    // database.
    SecureItemStore::setDefaultDatabasePath(dir.path() / "items.db");
    EXPECT_EQ(SecureItemStore::mainBundleAccessGroups(), (std::vector<std::string>{"T.one", "T.two", "T.three"}));
    // SecItemAdd goes through the shared store, whose groups come from the main bundle, so
    // "T.three" is allowed and "T.four" is not.
    EXPECT_EQ(SecItemAdd(with(item("T.three", "s", "k"), kSecValueData, Value(bytesOf("v"))), nullptr),
              errSecSuccess);
    EXPECT_EQ(SecItemAdd(with(item("T.four", "s", "k"), kSecValueData, Value(bytesOf("v"))), nullptr),
              errSecMissingEntitlement);
    EXPECT_EQ(SecItemDelete(item("T.three", "s", "k")), errSecSuccess);
    // Clearing both settings lets the shared store be made again from the defaults for any later
    // test.
    SecureItemStore::setDefaultDatabasePath(std::nullopt);
    Bundle::setMainBundlePath(std::nullopt);
}

}  // namespace
}  // namespace ox
