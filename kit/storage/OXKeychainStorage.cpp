/*
 * Wraps the secure item store as a key-value store scoped to one access group and one service,
 * with each key held as an item's account attribute. Every query starts from the group, service
 * and key dictionary, with options merged on top. Writes store bytes as generic-password data
 * readable after first unlock. Objects are archived to bytes first and unarchived only into
 * classes the caller lists. Methods report failure by returning false or absent and filling an
 * optional ErrorRef, and the OXKeychainStoring helpers turn those failures into a thrown
 * ErrorException.
 */
#include "kit/storage/OXKeychainStorage.h"

#include <utility>

#include "kit/logging/OXLogger.h"
#include "kit/logging/OXNullability.h"
#include "platform/archive/KeyedArchiver.h"
#include "platform/archive/KeyedUnarchiver.h"
#include "platform/core/Exception.h"
#include "platform/keychain/SecItem.h"

namespace ox {

namespace {

// Callers may pass a null error pointer; the error is then dropped and only the false or absent
// return remains.
void fail(ErrorRef* error, ErrorRef e) {
    if (error) *error = std::move(e);
}

// Takes the base by value and overwrites any key it already has, so an option always wins over the
// basic query.
Dictionary merged(Dictionary base, std::initializer_list<std::pair<std::string_view, Value>> options) {
    for (const auto& [key, value] : options) base.insert_or_assign(std::string(key), value);
    return base;
}

// Platform classes that decode with type checks, in either mutability.
bool isSecureCodable(const std::string& name) {
    // Platform names are accepted only by exact match; mutable and immutable spellings are listed
    // separately.
    for (std::string_view known : {"NSString", "NSMutableString", "NSNumber", "NSData", "NSMutableData", "NSArray",
                                   "NSMutableArray", "NSDictionary", "NSMutableDictionary", "NSSet", "NSMutableSet",
                                   "NSOrderedSet", "NSDate", "NSURL", "NSUUID", "NSNull", "NSValue"}) {
        if (name == known) return true;
    }
    // Any other name must be a registered class that conforms to NSSecureCoding; an unknown name
    // is rejected.
    const Class* c = Class::named(name);
    return c && c->conformsTo(NSSecureCoding::staticInterface());
}

}  // namespace

namespace detail {
// Throws with the keychain-operation code and the message "Stored object is not of type <name>".
void throwNotOfType(std::string_view typeName) {
    throw ErrorException(ox_errorWithCodeDescription(OXErrorCodeKeychainStorageOperationFailed,
                                                     "Stored object is not of type %@", std::string(typeName)));
}
}  // namespace detail

// Absent means no item under the key; a lookup failure throws the error the lookup filled.
std::optional<Bytes> OXKeychainStoring::data(std::string_view key) {
    std::optional<Bytes> bytes;
    ErrorRef error;
    if (!dataForKey(key, &bytes, &error)) throw ErrorException(error);
    return bytes;
}

std::optional<Value> OXKeychainStoring::object(std::string_view key, const std::vector<std::string>& classes) {
    std::optional<Value> value;
    ErrorRef error;
    if (!objectForKey(key, &value, classes, &error)) throw ErrorException(error);
    return value;
}

// Delegates with the main bundle identifier as the service, so a missing identifier reaches the
// assertion below.
OXKeychainStorage::OXKeychainStorage(std::shared_ptr<const OXKeychainAccessGroup> accessGroup)
    : OXKeychainStorage(defaultService(), std::move(accessGroup)) {}

OXKeychainStorage::OXKeychainStorage(std::optional<std::string> service,
                                     std::shared_ptr<const OXKeychainAccessGroup> accessGroup)
    : accessGroup_(std::move(accessGroup)) {
    // The service is checked before the access group, and both failures raise rather than return.
    if (!service) {
        raiseAssertion("service", "-[OXKeychainStorage initWithService:accessGroup:]", "OXKeychainStorage", __LINE__,
                       "keychain service cannot be nil");
    }
    OX_PARAMETER_ASSERT(accessGroup_ != nullptr, "keychain access group cannot be nil");
    service_ = std::move(*service);
}

// An absent service or key is left out of the query, which widens it to every service or every
// account in the group.
Dictionary OXKeychainStorage::basicQueryDictionaryWithAccessGroupID(const std::string& accessGroupID,
                                                                    const std::optional<std::string>& service,
                                                                    const std::optional<std::string>& key) {
    Dictionary query{{std::string(kSecClass), Value(kSecClassGenericPassword)},
                     {std::string(kSecAttrAccessGroup), Value(accessGroupID)}};
    if (service) query.insert_or_assign(std::string(kSecAttrService), Value(*service));
    if (key) query.insert_or_assign(std::string(kSecAttrAccount), Value(*key));
    return query;
}

Dictionary OXKeychainStorage::basicQueryDictionary() const {
    return basicQueryDictionaryWithAccessGroupID(accessGroup_->identifier(), service_, std::nullopt);
}

Dictionary OXKeychainStorage::basicQueryDictionaryWithKey(std::string_view key) const {
    return basicQueryDictionaryWithAccessGroupID(accessGroup_->identifier(), service_, std::string(key));
}

bool OXKeychainStorage::setData(const std::optional<Bytes>& data, std::string_view key, ErrorRef* error) {
    // Absent data deletes the item, and a key with no item still returns true.
    if (!data) return deleteItemForKey(key, nullptr);
    // One upsert: an existence check followed by add or update would let two
    // writers of a new key race, and the second add fail.
    const OSStatus status =
        SecItemUpsert(merged(basicQueryDictionaryWithKey(key),
                             {{kSecValueData, Value(*data)}, {kSecAttrAccessible, Value(kSecAttrAccessibleAfterFirstUnlock)}}));
    // Any status other than success becomes a keychain error carrying that status.
    if (status != errSecSuccess) {
        fail(error, ox_keychainOperationErrorWithStatus(status, "Unable to add or update keychain item with key %@",
                                                        std::string(key)));
        return false;
    }
    return true;
}

// Adds a new item with the same data and accessibility attributes as setData and fails on any
// non-success status.
bool OXKeychainStorage::addItemWithData(const Bytes& data, std::string_view key, ErrorRef* error) const {
    const OSStatus status = SecItemAdd(
        merged(basicQueryDictionaryWithKey(key),
               {{kSecValueData, Value(data)}, {kSecAttrAccessible, Value(kSecAttrAccessibleAfterFirstUnlock)}}),
        nullptr);
    if (status != errSecSuccess) {
        fail(error, ox_keychainOperationErrorWithStatus(status, "Unable to add keychain item with key %@",
                                                        std::string(key)));
        return false;
    }
    return true;
}

// Changes only the data and accessibility of the item matched by group, service and key.
bool OXKeychainStorage::updateItemWithData(const Bytes& data, std::string_view key, ErrorRef* error) const {
    const OSStatus status =
        SecItemUpdate(basicQueryDictionaryWithKey(key),
                      {{std::string(kSecValueData), Value(data)},
                       {std::string(kSecAttrAccessible), Value(kSecAttrAccessibleAfterFirstUnlock)}});
    if (status != errSecSuccess) {
        fail(error, ox_keychainOperationErrorWithStatus(status, "Unable to update keychain item with key %@",
                                                        std::string(key)));
        return false;
    }
    return true;
}

// Asks for at most one match and its data bytes.
bool OXKeychainStorage::fetchItemForKey(std::string_view key, std::optional<Bytes>* data, ErrorRef* error) const {
    Value result;
    const OSStatus status = SecItemCopyMatching(
        merged(basicQueryDictionaryWithKey(key), {{kSecMatchLimit, Value(kSecMatchLimitOne)}, {kSecReturnData, Value(true)}}),
        &result);
    // The output is cleared first, so every return below leaves it absent unless bytes are found.
    if (data) data->reset();
    // A missing item is success with absent data, not an error.
    if (status == errSecItemNotFound) return true;
    if (status != errSecSuccess) {
        fail(error, ox_keychainOperationErrorWithStatus(status, "Unable to fetch from keychain item with key %@",
                                                        std::string(key)));
        return false;
    }
    if (result.isNull()) return true;
    // A result of another type fails with status errSecSuccess and the not-NSData message.
    if (!result.bytes()) {
        fail(error,
             ox_keychainOperationErrorWithStatus(errSecSuccess, "Keychain value for key %@ is not NSData", std::string(key)));
        return false;
    }
    if (data) *data = *result.bytes();
    return true;
}

bool OXKeychainStorage::dataForKey(std::string_view key, std::optional<Bytes>* data, ErrorRef* error) {
    return fetchItemForKey(key, data, error);
}

// A null object produces absent data, so setObject with Value() deletes the item through setData.
bool OXKeychainStorage::dataWithObject(const Value& object, std::optional<Bytes>* data, ErrorRef* error) {
    if (data) data->reset();
    if (object.isNull()) return true;
    ErrorRef archiveError;
    auto archive = KeyedArchiver::archivedDataWithRootObject(object, true, &archiveError);
    if (!archive) {
        // The archiver's error is wrapped as the underlying error of a keychain-operation error.
        fail(error, ox_errorWithCodeUnderlyingError(OXErrorCodeKeychainStorageOperationFailed, archiveError));
        return false;
    }
    if (data) *data = std::move(*archive);
    return true;
}

bool OXKeychainStorage::setObject(const Value& object, std::string_view key, ErrorRef* error) {
    std::optional<Bytes> archive;
    // An archiving failure stops before any store call, so the existing item is left untouched.
    if (!dataWithObject(object, &archive, error)) return false;
    return setData(archive, key, error);
}

bool OXKeychainStorage::objectForKey(std::string_view key, std::optional<Value>* object,
                                     const std::vector<std::string>& classes, ErrorRef* error) {
    // Every class name is checked before the store is touched, and the first name that fails
    // raises a parameter assertion.
    for (const std::string& name : classes) {
        if (!isSecureCodable(name)) {
            raiseParameterAssertion("[aClass conformsToProtocol:@protocol(NSSecureCoding)]",
                                    "-[OXKeychainStorage objectForKey:object:classes:error:]", "OXKeychainStorage",
                                    __LINE__, "");
        }
    }
    if (object) object->reset();
    std::optional<Bytes> bytes;
    if (!fetchItemForKey(key, &bytes, error)) return false;
    // No item gives true with an absent object.
    if (!bytes) return true;
    ErrorRef decodeError;
    // The set of the allowed classes, as the unarchiver takes them.
    const std::set<std::string> allowed(classes.begin(), classes.end());
    // The set sorts the names and removes duplicates: NSString, NSArray, NSString become NSArray,
    // NSString.
    auto value = KeyedUnarchiver::unarchivedObjectOfClasses(std::vector<std::string>(allowed.begin(), allowed.end()),
                                                            *bytes, &decodeError);
    // A decode failure is wrapped with the keychain-operation code, with the unarchiver's error as
    // its cause.
    if (!value) {
        fail(error, ox_errorWithCodeUnderlyingError(OXErrorCodeKeychainStorageOperationFailed, decodeError));
        return false;
    }
    if (object) *object = std::move(*value);
    return true;
}

// Not found yields an empty array rather than an error, and so does a successful result that is
// not an array.
std::optional<Array> OXKeychainStorage::fetchAllWithQuery(const Dictionary& query, ErrorRef* error) {
    Value result;
    const OSStatus status = SecItemCopyMatching(query, &result);
    if (status == errSecItemNotFound) return Array{};
    if (status != errSecSuccess) {
        fail(error, ox_keychainOperationErrorWithStatus(status, "Unable to fetch from keychain"));
        return std::nullopt;
    }
    if (const Array* list = result.array()) return *list;
    return Array{};
}

// Lists the account of every item for this service and group; items whose account is missing or
// not a string are skipped.
std::optional<std::vector<std::string>> OXKeychainStorage::allKeysWithError(ErrorRef* error) {
    auto items = fetchAllWithQuery(
        merged(basicQueryDictionary(), {{kSecMatchLimit, Value(kSecMatchLimitAll)}, {kSecReturnAttributes, Value(true)}}),
        error);
    if (!items) return std::nullopt;
    std::vector<std::string> keys;
    keys.reserve(items->size());
    for (const Value& item : *items) {
        const Value* account = item.find(kSecAttrAccount);
        if (!ox_checkNonnull(account) || !account->string()) continue;
        keys.push_back(*account->string());
    }
    return keys;
}

// Maps each account to its data in one query that returns attributes and data together.
std::optional<std::map<std::string, Bytes>> OXKeychainStorage::allItemsWithError(ErrorRef* error) {
    auto items = fetchAllWithQuery(merged(basicQueryDictionary(), {{kSecMatchLimit, Value(kSecMatchLimitAll)},
                                                                   {kSecReturnAttributes, Value(true)},
                                                                   {kSecReturnData, Value(true)}}),
                                   error);
    if (!items) return std::nullopt;
    // Grouped by key in the store's order; the store keeps keys unique, so a
    // second item under one key means a store that breaks its own rule.
    std::map<std::string, std::vector<Value>> byKey;
    // Records keys in the order they first appear, so duplicate reports follow the store's order;
    // the returned map is still sorted by key.
    std::vector<std::string> order;
    for (const Value& item : *items) {
        const Value* account = item.find(kSecAttrAccount);
        if (!ox_checkNonnull(account) || !account->string()) continue;
        // try_emplace inserts an empty group only for a new key and reports whether it did.
        auto [it, inserted] = byKey.try_emplace(*account->string());
        if (inserted) order.push_back(it->first);
        it->second.push_back(item);
    }
    std::map<std::string, Bytes> out;
    for (const std::string& key : order) {
        // Every key in the order list was inserted above, so this lookup never adds an entry.
        const std::vector<Value>& group = byKey[key];
        // When there are duplicates, the whole group is logged and only the first item's data is
        // kept.
        if (group.size() > 1) OX_LOG_ERROR("multiple items fetched with the same key: %@, %@", key, Value(Array(group)));
        const Value* data = group.front().find(kSecValueData);
        // Items whose data is missing or not bytes are left out of the result.
        if (!ox_checkNonnull(data) || !data->bytes()) continue;
        out.emplace(key, *data->bytes());
    }
    return out;
}

bool OXKeychainStorage::deleteItemForKey(std::string_view key, ErrorRef* error) {
    const OSStatus status = SecItemDelete(basicQueryDictionaryWithKey(key));
    // Deleting a key that has no item counts as success.
    if (status == errSecSuccess || status == errSecItemNotFound) return true;
    fail(error,
         ox_keychainOperationErrorWithStatus(status, "Unable to delete from keychain item with key %@", std::string(key)));
    return false;
}

bool OXKeychainStorage::deleteAllItemsWithError(ErrorRef* error) {
    // The query has no account, so it matches every item of this service in the group.
    const OSStatus status = SecItemDelete(basicQueryDictionary());
    if (status == errSecSuccess || status == errSecItemNotFound) return true;
    fail(error, ox_keychainOperationErrorWithStatus(status, "Unable to delete all items from keychain"));
    return false;
}

// Queries the group with no service or account, so items of all services are read; the set holds
// each service name once, sorted.
std::optional<std::set<std::string>> OXKeychainStorage::allServicesWithAccessGroup(const OXKeychainAccessGroup& group,
                                                                                   ErrorRef* error) {
    auto items = fetchAllWithQuery(merged(basicQueryDictionaryWithAccessGroupID(group.identifier(), std::nullopt,
                                                                                std::nullopt),
                                          {{kSecMatchLimit, Value(kSecMatchLimitAll)}, {kSecReturnAttributes, Value(true)}}),
                                   error);
    if (!items) return std::nullopt;
    std::set<std::string> services;
    for (const Value& item : *items) {
        const Value* service = item.find(kSecAttrService);
        if (!ox_checkNonnull(service) || !service->string()) continue;
        services.insert(*service->string());
    }
    return services;
}

}  // namespace ox
