/*
 * Runs OXKeychainStorage against a secure item store kept as a database file in a per-test
 * temporary directory, with a main bundle written as an Info.plist in the same directory. SetUp
 * chooses a bundle and a database path, and TearDown resets both, so the tests do not depend on
 * each other's items. The tests cover round trips, services kept apart within one group, default
 * groups derived from the bundle identifier, error records from a damaged database, secure
 * decoding of archived objects, and concurrent upserts.
 */
#include "kit/storage/OXKeychainStorage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <atomic>
#include <functional>
#include <thread>

#include "kit/foundation/OXExecutionResultStatus.h"
#include "kit/storage/LogCapture_test.h"
#include "platform/keychain/SecItem.h"
#include "testing/Raised.h"
#include "testing/TempDir.h"

namespace ox {
namespace testing {
// Lets a test choose the bundle directory that main-bundle lookups read; TearDown passes nullopt
// to drop the choice.
void chooseMainBundle(std::optional<std::filesystem::path> path);
}
namespace {

namespace fs = std::filesystem;

// Written as the AppIdentifierPrefix of each test bundle and put in front of every entitled group,
// so expected group identifiers are built from it.
constexpr const char* kPrefix = "ABCDE12345.";

// Copies the characters as bytes without a terminator, so "one" gives three bytes.
Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A main bundle with the given Info.plist entries (raw XML inside <dict>).
fs::path writeBundle(const fs::path& dir, const std::string& entries) {
    fs::create_directories(dir);
    // Entries go into the XML unescaped, so identifiers passed here must not contain markup
    // characters.
    std::ofstream(dir / "Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                      << entries << "</dict></plist>";
    return dir;
}

// Builds the entitlement array, for example {"A", "B"} gives the key followed by
// <array><string>A</string><string>B</string></array>.
std::string groupsEntry(std::initializer_list<std::string> groups) {
    std::string xml = "<key>ox-keychain-access-groups</key><array>";
    for (const std::string& g : groups) xml += "<string>" + g + "</string>";
    return xml + "</array>";
}

class OXKeychainStorageTest : public ::testing::Test {
protected:
    // Each test gets a new fixture, and with it a new TempDir, so every test starts with an empty
    // database.
    void SetUp() override {
        useBundle("com.orrimax.app");
        SecureItemStore::setDefaultDatabasePath(dir.path() / "kc" / "items.db");
    }
    // Resets both globals, so code that runs after this test does not read the temporary directory
    // once it is removed.
    void TearDown() override {
        SecureItemStore::setDefaultDatabasePath(std::nullopt);
        testing::chooseMainBundle(std::nullopt);
    }
    // The directory name depends on withPrefix, so a bundle without a prefix never overwrites the
    // prefixed one with the same identifier. The entitled groups are always the shared group, the
    // enterprise shared group and the private group named after the identifier.
    void useBundle(const std::string& identifier, bool withPrefix = true) {
        const fs::path path = dir.path() / (identifier + (withPrefix ? ".bundle" : ".noprefix.bundle"));
        writeBundle(path, "<key>CFBundleIdentifier</key><string>" + identifier + "</string>" +
                              (withPrefix ? std::string("<key>AppIdentifierPrefix</key><string>") + kPrefix + "</string>"
                                          : std::string()) +
                              groupsEntry({std::string(kPrefix) + "com.orrimax.shared",
                                           std::string(kPrefix) + "com.orrimax.enterprise.shared",
                                           std::string(kPrefix) + identifier}));
        testing::chooseMainBundle(path);
    }
    // Resolved from whichever bundle is current at each call.
    std::shared_ptr<OXKeychainAccessGroup> shared() { return OXKeychainAccessGroup::defaultSharedGroup(); }

    testing::TempDir dir;
};

// Asks the store for the item's attributes instead of its bytes, so the test can inspect
// kSecAttrAccessible.
Dictionary withAttributes(Dictionary q) {
    q.insert_or_assign(std::string(kSecReturnAttributes), Value(true));
    return q;
}

TEST_F(OXKeychainStorageTest, WritesReadsAndDeletes) {
    OXKeychainStorage storage("svc", shared());
    ErrorRef error;
    // Seeded with a value, so the next check proves that a miss clears the output rather than
    // leaving it unchanged.
    std::optional<Bytes> data = Bytes{9};
    ASSERT_TRUE(storage.dataForKey("token", &data, &error));
    EXPECT_EQ(data, std::nullopt);
    std::optional<Value> object = Value(1);
    ASSERT_TRUE(storage.objectForKey("token", &object, {"NSString"}, &error));
    EXPECT_EQ(object, std::nullopt);
    EXPECT_TRUE(storage.setData(std::nullopt, "token", &error));  // deleting nothing succeeds

    ASSERT_TRUE(storage.setData(bytesOf("one"), "token", &error));
    // The second write to an existing key replaces the bytes instead of failing as a duplicate.
    ASSERT_TRUE(storage.setData(bytesOf("two"), "token", &error));
    EXPECT_EQ(storage.data("token"), bytesOf("two"));
    Value attributes;
    ASSERT_EQ(SecItemCopyMatching(withAttributes(storage.basicQueryDictionaryWithKey("token")), &attributes),
              errSecSuccess);
    EXPECT_EQ(*attributes.find(kSecAttrAccessible), Value(kSecAttrAccessibleAfterFirstUnlock));

    EXPECT_TRUE(storage.setData(std::nullopt, "token", &error));
    EXPECT_EQ(storage.data("token"), std::nullopt);
}

// Two services in the same access group: listing and deleting are scoped by service, and listing
// services spans the whole group.
TEST_F(OXKeychainStorageTest, StoragesOfOneGroupKeepTheirServicesApart) {
    OXKeychainStorage a("service-a", shared()), b("service-b", shared());
    ErrorRef error;
    EXPECT_EQ(a.allKeysWithError(&error), std::vector<std::string>{});
    ASSERT_TRUE(a.setData(bytesOf("1"), "k1", &error));
    ASSERT_TRUE(a.setData(bytesOf("2"), "k2", &error));
    ASSERT_TRUE(b.setData(bytesOf("3"), "k1", &error));
    EXPECT_EQ(a.allKeysWithError(&error), (std::vector<std::string>{"k1", "k2"}));
    EXPECT_EQ(b.allKeysWithError(&error), (std::vector<std::string>{"k1"}));
    EXPECT_EQ(a.allItemsWithError(&error), (std::map<std::string, Bytes>{{"k1", bytesOf("1")}, {"k2", bytesOf("2")}}));
    EXPECT_EQ(OXKeychainStorage::allServicesWithAccessGroup(*shared(), &error),
              (std::set<std::string>{"service-a", "service-b"}));

    // Deleting everything removes only a's items; b's item under the same key survives.
    ASSERT_TRUE(a.deleteAllItemsWithError(&error));
    EXPECT_EQ(a.allKeysWithError(&error), std::vector<std::string>{});
    EXPECT_EQ(b.data("k1"), bytesOf("3"));
    // When nothing matches, the delete still succeeds, because "not found" is never a failure.
    EXPECT_TRUE(a.deleteAllItemsWithError(&error));  // nothing left to delete
}

// The expected groups show that the enterprise shared group is chosen when the identifier begins
// with "com.orrimax.enterprise", even with no dot after it ("enterprisey"). An identifier that
// only contains that text further in gets the ordinary shared group.
TEST_F(OXKeychainStorageTest, DefaultGroupsFollowTheMainBundle) {
    const struct {
        const char* bundleIdentifier;
        std::string shared;
    } cases[] = {
        {"com.orrimax.enterprise.tools", std::string(kPrefix) + "com.orrimax.enterprise.shared"},
        {"com.orrimax.enterprise", std::string(kPrefix) + "com.orrimax.enterprise.shared"},
        {"com.orrimax.app", std::string(kPrefix) + "com.orrimax.shared"},
        {"com.orrimax.enterprisey", std::string(kPrefix) + "com.orrimax.enterprise.shared"},
        {"org.example.com.orrimax.enterprise", std::string(kPrefix) + "com.orrimax.shared"},
    };
    for (const auto& c : cases) {
        useBundle(c.bundleIdentifier);
        EXPECT_EQ(OXKeychainAccessGroup::defaultSharedGroup()->identifier(), c.shared) << c.bundleIdentifier;
        // The private group is the prefix followed by the full bundle identifier.
        EXPECT_EQ(OXKeychainAccessGroup::defaultPrivateGroup()->identifier(), kPrefix + std::string(c.bundleIdentifier));
    }
    EXPECT_EQ(OXKeychainAccessGroup::nameByAddingAppIdentifierPrefixToSuffix("x"), kPrefix + std::string("x"));
    // A group built from the same identifier string compares equal to the default shared group.
    EXPECT_TRUE(OXKeychainAccessGroup(std::string(kPrefix) + "com.orrimax.shared").isEqual(*shared()));

    // Same groups, but no AppIdentifierPrefix key, so deriving the default group must raise.
    useBundle("com.orrimax.app", false);
    auto e = testing::raised([] { OXKeychainAccessGroup::defaultSharedGroup(); });
    EXPECT_EQ(e.name(), NSInternalInconsistencyException);
    EXPECT_NE(e.reason().find("Cannot find AppIdentifierPrefix in the application's main bundle plist"),
              std::string::npos);
}

// Naming a group missing from the entitlements raises. When the store itself cannot answer the
// entitlement check, the group is still created and only a log line records it.
TEST_F(OXKeychainStorageTest, AGroupOutsideTheEntitlementsRaisesAndStoreFailuresOnlyLog) {
    auto e = testing::raised([] { OXKeychainAccessGroup group("OTHER.com.example"); });
    EXPECT_EQ(e.name(), NSInternalInconsistencyException);
    EXPECT_NE(e.reason().find("status != errSecMissingEntitlement"), std::string::npos);
    EXPECT_NE(e.reason().find("Entitlement missing for access group: OTHER.com.example"), std::string::npos);

    fs::create_directories(dir.path() / "kc");
    // 2048 bytes of filler in place of the database make every query of the store fail.
    std::ofstream(dir.path() / "kc" / "items.db") << std::string(2048, 'z');
    testing::LogCapture log;
    auto group = std::make_shared<OXKeychainAccessGroup>(std::string(kPrefix) + "com.orrimax.shared");
    EXPECT_EQ(group->identifier(), std::string(kPrefix) + "com.orrimax.shared");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Failed checking whether entitlement exists for access group: " +
                                                    std::string(kPrefix) + "com.orrimax.shared"});
}

// Every operation on a damaged database fails with code 16 around the store's
// status and its text; nothing is thrown or crashes.
TEST_F(OXKeychainStorageTest, StoreFailuresCarryTheStatusAndItsText) {
    auto group = shared();
    fs::create_directories(dir.path() / "damaged");
    std::ofstream(dir.path() / "damaged" / "items.db") << std::string(2048, 'z');
    SecureItemStore::setDefaultDatabasePath(dir.path() / "damaged" / "items.db");
    OXKeychainStorage storage("svc", group);
    // Each entry pairs the outer description that is expected with a call that must fail against
    // the damaged database, including the add and update steps called directly.
    const std::pair<const char*, std::function<bool(ErrorRef*)>> calls[] = {
        {"Unable to add or update keychain item with key k",
         [&](ErrorRef* e) { return storage.setData(bytesOf("x"), "k", e); }},
        {"Unable to add keychain item with key k", [&](ErrorRef* e) { return storage.addItemWithData(bytesOf("x"), "k", e); }},
        {"Unable to update keychain item with key k",
         [&](ErrorRef* e) { return storage.updateItemWithData(bytesOf("x"), "k", e); }},
        {"Unable to fetch from keychain item with key k",
         [&](ErrorRef* e) { std::optional<Bytes> d; return storage.dataForKey("k", &d, e); }},
        {"Unable to fetch from keychain", [&](ErrorRef* e) { return storage.allKeysWithError(e).has_value(); }},
        {"Unable to fetch from keychain", [&](ErrorRef* e) { return storage.allItemsWithError(e).has_value(); }},
        {"Unable to fetch from keychain",
         [&](ErrorRef* e) { return OXKeychainStorage::allServicesWithAccessGroup(*group, e).has_value(); }},
        {"Unable to delete from keychain item with key k", [&](ErrorRef* e) { return storage.deleteItemForKey("k", e); }},
        {"Unable to delete all items from keychain", [&](ErrorRef* e) { return storage.deleteAllItemsWithError(e); }},
    };
    // Every failure must give code 16, the listed description, and an inner record that carries
    // errSecInvalidKeychain together with the store's own text for it.
    for (const auto& [description, call] : calls) {
        ErrorRef error;
        EXPECT_FALSE(call(&error)) << description;
        ASSERT_TRUE(error) << description;
        EXPECT_EQ(error->code(), OXErrorCodeKeychainStorageOperationFailed);
        EXPECT_EQ(ox_errorDescription(error), description);
        ErrorRef inner = ox_underlyingError(error);
        ASSERT_TRUE(inner) << description;
        EXPECT_EQ(inner->code(), errSecInvalidKeychain);
        EXPECT_EQ(ox_errorDescription(inner), SecCopyErrorMessageString(errSecInvalidKeychain));
    }
    // The typed read reports the same failure by throwing. The lambda returns an empty record when
    // nothing is thrown, so the assertion below catches that case.
    auto thrown = [&] {
        try {
            storage.data("k");
        } catch (const ErrorException& e) {
            return e.error();
        }
        return ErrorRef();
    }();
    ASSERT_TRUE(thrown);
    EXPECT_EQ(thrown->code(), OXErrorCodeKeychainStorageOperationFailed);
}

TEST_F(OXKeychainStorageTest, ObjectsAreArchivedAndReadBackSecurely) {
    OXKeychainStorage storage("svc", shared());
    ErrorRef error;
    ASSERT_TRUE(storage.setObject(Value("hello"), "text", &error));
    ASSERT_TRUE(storage.setObject(Value(42), "number", &error));
    // A kit object is archived under its runtime class and decoded back as the same class.
    ASSERT_TRUE(storage.setObject(Value(OXExecutionResultStatus::retryableFailure()), "status", &error));
    EXPECT_EQ(storage.object<std::string>("text"), "hello");
    EXPECT_EQ(storage.object<std::int64_t>("number"), 42);
    auto status = storage.object<std::shared_ptr<OXExecutionResultStatus>>("status");
    ASSERT_TRUE(status && *status);
    EXPECT_TRUE((*status)->isEqual(*OXExecutionResultStatus::retryableFailure()));
    // A missing key gives nullopt from a typed read instead of throwing.
    EXPECT_EQ(storage.object<std::string>("missing"), std::nullopt);

    // A class outside the allowed set is refused by the unarchiver, inside containers too.
    ASSERT_TRUE(storage.setObject(Value(Array{Value(OXExecutionResultStatus::success())}), "list", &error));
    // The number is refused when only NSString is allowed, and the kit status object is refused
    // when only strings and numbers are. The list is allowed as an NSArray, but its kit element is
    // refused.
    for (const auto& [key, classes] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"number", {"NSString"}}, {"status", {"NSString", "NSNumber"}}, {"list", {"NSArray", "NSString"}}}) {
        std::optional<Value> object;
        EXPECT_FALSE(storage.objectForKey(key, &object, classes, &error)) << key;
        EXPECT_EQ(object, std::nullopt);
        EXPECT_EQ(error->code(), OXErrorCodeKeychainStorageOperationFailed);
        EXPECT_EQ(ox_errorDescription(error), std::nullopt);
        ASSERT_TRUE(ox_underlyingError(error));
        EXPECT_EQ(ox_underlyingError(error)->domain(), NSCocoaErrorDomain);
    }
    try {
        // Only NSString is allowed here, so the unarchiver refuses the number before any type
        // check, and the error comes from the archiver domain.
        storage.object<std::string>("number");
        ADD_FAILURE() << "a number read as text";
    } catch (const ErrorException& e) {
        EXPECT_EQ(e.error()->code(), OXErrorCodeKeychainStorageOperationFailed);
        EXPECT_EQ(ox_underlyingError(e.error())->domain(), NSCocoaErrorDomain);
    }
    // Allowed and decoded, but not the type asked for.
    ASSERT_TRUE(storage.setObject(Value(1.5), "fraction", &error));
    try {
        // NSNumber is allowed, so 1.5 decodes, but the Int conversion accepts only integer kinds
        // and so throws the "not of type" error.
        storage.object<std::int64_t>("fraction");
        ADD_FAILURE() << "1.5 read as an integer";
    } catch (const ErrorException& e) {
        EXPECT_EQ(ox_errorDescription(e.error()), "Stored object is not of type Int");
    }

    // Allowing NSObject, which does not support secure coding, raises instead of returning an
    // error.
    auto raised = testing::raised([&] {
        std::optional<Value> object;
        storage.objectForKey("text", &object, {"NSString", "NSObject"}, &error);
    });
    EXPECT_EQ(raised.name(), NSInvalidArgumentException);
    EXPECT_TRUE(storage.setObject(Value(), "text", &error));  // the null marker deletes
    EXPECT_EQ(storage.data("text"), std::nullopt);
}

// Bytes written with setData that are not a keyed archive make objectForKey fail with code 16
// rather than throw.
TEST_F(OXKeychainStorageTest, AnItemThatIsNoArchiveFailsToDecode) {
    OXKeychainStorage storage("svc", shared());
    ErrorRef error;
    ASSERT_TRUE(storage.setData(bytesOf("bplist00 but not really"), "k", &error));
    std::optional<Value> object;
    EXPECT_FALSE(storage.objectForKey("k", &object, {"NSString"}, &error));
    EXPECT_EQ(error->code(), OXErrorCodeKeychainStorageOperationFailed);
}

TEST_F(OXKeychainStorageTest, CreationRefusesAnAbsentServiceOrGroup) {
    auto e = testing::raised([&] { OXKeychainStorage s(std::nullopt, shared()); });
    EXPECT_EQ(e.name(), NSInternalInconsistencyException);
    EXPECT_NE(e.reason().find("keychain service cannot be nil"), std::string::npos);
    // A null group raises NSInvalidArgumentException, and the one-argument constructor takes the
    // fixture bundle's identifier as its service.
    EXPECT_EQ(testing::raised([] { OXKeychainStorage s("svc", nullptr); }).name(), NSInvalidArgumentException);
    EXPECT_EQ(OXKeychainStorage(shared()).service(), "com.orrimax.app");
}

// Writers of one new key at once all succeed: the write is one upsert.
TEST_F(OXKeychainStorageTest, ConcurrentWritersOfANewKeyAllSucceed) {
    auto group = shared();
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // Eight threads, each with its own storage object, write the same 50 new keys. Since every
    // write is one upsert, a race between adds never surfaces as a duplicate-item failure.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            OXKeychainStorage storage("svc", group);
            for (int i = 0; i < 50; ++i) {
                if (!storage.setData(bytesOf(std::to_string(t)), "key-" + std::to_string(i), nullptr)) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    // There are 50 keys rather than 400, because all threads share the keys and each key holds a
    // single item.
    EXPECT_EQ(OXKeychainStorage("svc", group).allKeysWithError(nullptr)->size(), 50u);
}

}  // namespace
}  // namespace ox
