#pragma once
// The secure item store: generic-password items (access group, service,
// account, data, accessibility) kept in one SQLite database per user, with each
// item's data sealed by AES-256-GCM under a key kept beside the database. Items
// are reached with attribute dictionaries, as on the phone:
//
//   ox::Dictionary item{{ox::kSecClass, ox::kSecClassGenericPassword},
//                       {ox::kSecAttrAccessGroup, "TEAM.com.orrimax.shared"},
//                       {ox::kSecAttrService, "com.orrimax.app"}, {ox::kSecAttrAccount, "token"},
//                       {ox::kSecValueData, ox::Bytes{1, 2, 3}}};
//   ox::OSStatus s = ox::SecItemAdd(item, nullptr);
//   ox::Value result;
//   s = ox::SecItemCopyMatching(query + kSecReturnData, &result);   // result.bytes()
//
// Where it lives: OX_KEYCHAIN_DB, else $XDG_DATA_HOME/ox-keychain/items.db
// (~/.local/share/… without XDG_DATA_HOME); SecureItemStore::setDefaultDatabasePath
// overrides both. The directory is set to mode 0700 (made so, or changed when it
// exists and is ours), the database and the key file ("items.key") are 0600. A
// database path that is the key file's own path is refused (errSecParam). WAL mode and a busy timeout let several processes
// (an application and its extension) use the store at once; every change runs in
// one immediate transaction, and SQL takes values as bound parameters only.
//
// Who may use it: a program may use the access groups its main bundle names in
// Info.plist, as the array "ox-keychain-access-groups", or in a text file (one
// group per line) whose path inside the bundle "ox-keychain-access-groups-file"
// names. Any other group gives errSecMissingEntitlement. A store made with no
// group list serves its owner (the user's repair tool) and may use every group.
//
// This is no boundary between programs of one user: the key lies beside the
// database with the same owner, so any such program can read both and open
// every item, and any program may claim any group by listing it in its own
// Info.plist. Groups keep cooperating programs apart; the file modes keep other
// users out. The key is made only for a database without items: a missing key
// beside items is errSecDecode, never replaced, as a new key would make every
// existing item unreadable for good.
//
// Statuses: errSecItemNotFound when nothing matches, errSecDuplicateItem when an
// add meets an existing item, errSecParam for a malformed dictionary,
// errSecDecode for data whose seal does not open (never other bytes),
// errSecInvalidKeychain for a damaged database (left untouched on disk), errSecIO,
// errSecWrPerm and errSecDiskFull for file failures. Messages: SecStatus.h.
//
// Threading: any thread; a store serialises its own calls, and the database
// serialises writers across processes.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Value.h"
#include "platform/core/SecStatus.h"

namespace ox {

// Attribute and option keys, and their fixed values.
inline constexpr std::string_view kSecClass = "class";
inline constexpr std::string_view kSecClassGenericPassword = "genericPassword";
inline constexpr std::string_view kSecAttrAccessGroup = "accessGroup";
inline constexpr std::string_view kSecAttrService = "service";
inline constexpr std::string_view kSecAttrAccount = "account";
inline constexpr std::string_view kSecAttrAccessible = "accessible";
inline constexpr std::string_view kSecValueData = "valueData";
inline constexpr std::string_view kSecMatchLimit = "matchLimit";
inline constexpr std::string_view kSecMatchLimitOne = "matchLimitOne";
inline constexpr std::string_view kSecMatchLimitAll = "matchLimitAll";
inline constexpr std::string_view kSecReturnData = "returnData";
inline constexpr std::string_view kSecReturnAttributes = "returnAttributes";
// Accessibility values. Linux has no device lock: the value is kept and
// returned with the item. Items added without one get WhenUnlocked.
inline constexpr std::string_view kSecAttrAccessibleWhenUnlocked = "whenUnlocked";
inline constexpr std::string_view kSecAttrAccessibleAfterFirstUnlock = "afterFirstUnlock";
inline constexpr std::string_view kSecAttrAccessibleWhenUnlockedThisDeviceOnly = "whenUnlockedThisDeviceOnly";
inline constexpr std::string_view kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly = "afterFirstUnlockThisDeviceOnly";
inline constexpr std::string_view kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly = "whenPasscodeSetThisDeviceOnly";

class SecureItemStore {
public:
    // A store over the database at `databasePath` (created on first use).
    // `accessGroups` lists the groups its caller may use; absent: every group.
    SecureItemStore(std::filesystem::path databasePath, std::optional<std::vector<std::string>> accessGroups);
    ~SecureItemStore();
    SecureItemStore(const SecureItemStore&) = delete;
    SecureItemStore& operator=(const SecureItemStore&) = delete;

    // The store the Sec* functions use: the default database with the main
    // bundle's groups. Made again when the path or main bundle changes.
    static std::shared_ptr<SecureItemStore> shared();
    static void setDefaultDatabasePath(std::optional<std::filesystem::path> path);
    static std::filesystem::path defaultDatabasePath();
    // The groups the main bundle names (empty when none).
    static std::vector<std::string> mainBundleAccessGroups();

    const std::filesystem::path& databasePath() const { return path_; }

    // Attributes: class, group (absent: the first group the caller may use),
    // service and account (absent: empty), data (required), accessible.
    // With kSecReturnAttributes/kSecReturnData, `result` gets the new item.
    OSStatus add(const Dictionary& attributes, Value* result);
    // Matches by class, group (absent: any group the caller may use), service
    // and account. Without a return option only the match is checked. Match
    // limit one (default) gives one item, all gives an array in the order the
    // items were added: data alone as bytes, otherwise attribute dictionaries.
    // With data asked for, an item whose seal does not open is errSecDecode
    // for limit one; in a listing (limit all) it appears as its attributes
    // without data, or not at all when only data was asked for, so one damaged
    // item does not hide the rest (errSecDecode when no item was readable).
    OSStatus copyMatching(const Dictionary& query, Value* result);
    // Changes group, service, account, data or accessibility of every match.
    OSStatus update(const Dictionary& query, const Dictionary& changes);
    OSStatus remove(const Dictionary& query);
    // Adds the item, or replaces data and accessibility of the existing item
    // with its group, service and account: one transaction, so two writers of a
    // new key cannot make one of them fail.
    OSStatus upsert(const Dictionary& attributes);

    struct Impl;  // the open database; opaque

private:
    OSStatus insert(const Dictionary& attributes, bool replace, Value* result);

    std::filesystem::path path_;
    std::optional<std::vector<std::string>> groups_;
    std::mutex mutex_;
    std::unique_ptr<Impl> impl_;  // guarded by mutex_
};

// The shared store's operations.
OSStatus SecItemAdd(const Dictionary& attributes, Value* result);
OSStatus SecItemCopyMatching(const Dictionary& query, Value* result);
OSStatus SecItemUpdate(const Dictionary& query, const Dictionary& attributesToUpdate);
OSStatus SecItemDelete(const Dictionary& query);
OSStatus SecItemUpsert(const Dictionary& attributes);

}  // namespace ox
