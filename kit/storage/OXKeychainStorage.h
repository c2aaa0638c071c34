#pragma once
// Small secrets of an application (tokens, identifiers, archived objects) as
// generic-password items of the secure item store: one item per key, every item
// of a storage sharing its service and access group. Values are bytes; objects
// are stored as keyed archives (platform/archive) and read back with secure
// decoding, naming the classes the caller accepts.
//
//   ox::OXKeychainStorage storage("com.orrimax.app", ox::OXKeychainAccessGroup::defaultSharedGroup());
//   ox::ErrorRef error;
//   storage.setData(ox::Bytes{1, 2}, "token", &error);
//   std::optional<ox::Bytes> token;
//   storage.dataForKey("token", &token, &error);        // absent when no item has the key
//   std::optional<std::string> name = storage.object<std::string>("name");   // throws ox::ErrorException
//
// Failures are error records with OXErrorCodeKeychainStorageOperationFailed (16)
// around an inner record whose code is the store's status and whose description
// is the store's message for it. Descriptions of the outer record:
//   write       "Unable to add or update keychain item with key <key>"
//   add/update  "Unable to add keychain item with key <key>", "Unable to update keychain item with key <key>"
//   read one    "Unable to fetch from keychain item with key <key>",
//               "Keychain value for key <key> is not NSData" (inner code 0)
//   listings    "Unable to fetch from keychain"
//   delete      "Unable to delete from keychain item with key <key>", "Unable to delete all items from keychain"
//   typed read  "Stored object is not of type <T>"
//   (un)archive no description; the archiver's error is the inner record
// Not found is never a failure: reading gives absent, listing empty, deleting
// succeeds. A write is one upsert in the store, so two writers of the same new
// key both succeed (the later one's bytes stay). An absent service raises
// NSInternalInconsistencyException "keychain service cannot be nil"; reading an
// object with a class that does not support secure coding raises
// NSInvalidArgumentException.
//
// Threading: immutable; any thread. The store orders concurrent calls.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kit/errors/OXError.h"
#include "kit/storage/OXKeychainAccessGroup.h"
#include "platform/core/Value.h"

namespace ox {

// How a C++ type is read from a keyed archive: its archive class and its
// unqualified name for messages.
template <class T>
struct OXArchivedType;
template <>
struct OXArchivedType<std::string> {
    static constexpr std::string_view className = "NSString", typeName = "String";
    static std::optional<std::string> from(const Value& v) { return v.string() ? std::optional(*v.string()) : std::nullopt; }
};
template <>
struct OXArchivedType<Bytes> {
    static constexpr std::string_view className = "NSData", typeName = "Data";
    static std::optional<Bytes> from(const Value& v) { return v.bytes() ? std::optional(*v.bytes()) : std::nullopt; }
};
template <>
struct OXArchivedType<std::int64_t> {
    static constexpr std::string_view className = "NSNumber", typeName = "Int";
    static std::optional<std::int64_t> from(const Value& v) {
        return v.kind() == Value::Kind::Int || v.kind() == Value::Kind::UInt ? v.intValue() : std::nullopt;
    }
};
template <>
struct OXArchivedType<double> {
    static constexpr std::string_view className = "NSNumber", typeName = "Double";
    static std::optional<double> from(const Value& v) {
        return v.kind() == Value::Kind::Bool ? std::nullopt : v.doubleValue();
    }
};
template <>
struct OXArchivedType<bool> {
    static constexpr std::string_view className = "NSNumber", typeName = "Bool";
    static std::optional<bool> from(const Value& v) { return v.kind() == Value::Kind::Bool ? v.boolValue() : std::nullopt; }
};
template <>
struct OXArchivedType<Array> {
    static constexpr std::string_view className = "NSArray", typeName = "Array";
    static std::optional<Array> from(const Value& v) { return v.array() ? std::optional(*v.array()) : std::nullopt; }
};
template <>
struct OXArchivedType<Dictionary> {
    static constexpr std::string_view className = "NSDictionary", typeName = "Dictionary";
    static std::optional<Dictionary> from(const Value& v) {
        return v.dictionary() ? std::optional(*v.dictionary()) : std::nullopt;
    }
};
template <>
struct OXArchivedType<Date> {
    static constexpr std::string_view className = "NSDate", typeName = "Date";
    static std::optional<Date> from(const Value& v) { return v.date() ? std::optional(*v.date()) : std::nullopt; }
};
template <>
struct OXArchivedType<URL> {
    static constexpr std::string_view className = "NSURL", typeName = "URL";
    static std::optional<URL> from(const Value& v) { return v.url() ? std::optional(*v.url()) : std::nullopt; }
};
template <>
struct OXArchivedType<UUID> {
    static constexpr std::string_view className = "NSUUID", typeName = "UUID";
    static std::optional<UUID> from(const Value& v) { return v.uuid() ? std::optional(*v.uuid()) : std::nullopt; }
};
// Kit classes: their runtime class.
template <class C>
    requires std::is_base_of_v<Object, C>
struct OXArchivedType<std::shared_ptr<C>> {
    static std::string_view classNameOf() { return C::staticClass().name(); }
    static std::optional<std::shared_ptr<C>> from(const Value& v) {
        auto o = std::dynamic_pointer_cast<C>(v.object());
        return o ? std::optional(o) : std::nullopt;
    }
};

namespace detail {
template <class T>
std::string_view archivedClassName() {
    if constexpr (requires { OXArchivedType<T>::className; }) {
        return OXArchivedType<T>::className;
    } else {
        return OXArchivedType<T>::classNameOf();
    }
}
template <class T>
std::string_view archivedTypeName() {
    if constexpr (requires { OXArchivedType<T>::typeName; }) {
        return OXArchivedType<T>::typeName;
    } else {
        return OXArchivedType<T>::classNameOf();
    }
}
[[noreturn]] void throwNotOfType(std::string_view typeName);
}  // namespace detail

// What every keychain storage offers; the typed reads are built on it.
class OXKeychainStoring {
public:
    virtual ~OXKeychainStoring() = default;

    // Absent bytes delete the item (a failed deletion is reported by the flag alone).
    virtual bool setData(const std::optional<Bytes>& data, std::string_view key, ErrorRef* error) = 0;
    // The bytes, or absent when no item has the key.
    virtual bool dataForKey(std::string_view key, std::optional<Bytes>* data, ErrorRef* error) = 0;
    // The null marker deletes the item.
    virtual bool setObject(const Value& object, std::string_view key, ErrorRef* error) = 0;
    virtual bool objectForKey(std::string_view key, std::optional<Value>* object,
                              const std::vector<std::string>& classes, ErrorRef* error) = 0;
    virtual std::optional<std::vector<std::string>> allKeysWithError(ErrorRef* error) = 0;
    virtual std::optional<std::map<std::string, Bytes>> allItemsWithError(ErrorRef* error) = 0;
    virtual bool deleteAllItemsWithError(ErrorRef* error) = 0;

    // Typed reads: the error record travels in ox::ErrorException.
    std::optional<Bytes> data(std::string_view key);
    std::optional<Value> object(std::string_view key, const std::vector<std::string>& classes);
    // Reads with T as the only allowed class; a decoded value that is still no T
    // fails with "Stored object is not of type <T>".
    template <class T>
    std::optional<T> object(std::string_view key) {
        std::optional<Value> v = object(key, {std::string(detail::archivedClassName<T>())});
        if (!v) return std::nullopt;
        std::optional<T> typed = OXArchivedType<T>::from(*v);
        if (!typed) detail::throwNotOfType(detail::archivedTypeName<T>());
        return typed;
    }
};

class OXKeychainStorage : public OXKeychainStoring {
public:
    // The service is the main bundle's identifier.
    explicit OXKeychainStorage(std::shared_ptr<const OXKeychainAccessGroup> accessGroup);
    // An absent service or group raises.
    OXKeychainStorage(std::optional<std::string> service, std::shared_ptr<const OXKeychainAccessGroup> accessGroup);

    const std::string& service() const { return service_; }
    const std::shared_ptr<const OXKeychainAccessGroup>& accessGroup() const { return accessGroup_; }

    // The main bundle's identifier (nullability check when it has none).
    static std::optional<std::string> defaultService();

    bool setData(const std::optional<Bytes>& data, std::string_view key, ErrorRef* error) override;
    bool dataForKey(std::string_view key, std::optional<Bytes>* data, ErrorRef* error) override;
    bool setObject(const Value& object, std::string_view key, ErrorRef* error) override;
    bool objectForKey(std::string_view key, std::optional<Value>* object, const std::vector<std::string>& classes,
                      ErrorRef* error) override;
    std::optional<std::vector<std::string>> allKeysWithError(ErrorRef* error) override;
    std::optional<std::map<std::string, Bytes>> allItemsWithError(ErrorRef* error) override;
    bool deleteItemForKey(std::string_view key, ErrorRef* error);
    bool deleteAllItemsWithError(ErrorRef* error) override;

    static std::optional<std::set<std::string>> allServicesWithAccessGroup(const OXKeychainAccessGroup& group,
                                                                          ErrorRef* error);
    // The keyed archive of the object with secure coding required; the null
    // marker gives absent data and success.
    static bool dataWithObject(const Value& object, std::optional<Bytes>* data, ErrorRef* error);

    // The steps of the operations above.
    static std::optional<Array> fetchAllWithQuery(const Dictionary& query, ErrorRef* error);
    bool fetchItemForKey(std::string_view key, std::optional<Bytes>* data, ErrorRef* error) const;
    bool addItemWithData(const Bytes& data, std::string_view key, ErrorRef* error) const;
    bool updateItemWithData(const Bytes& data, std::string_view key, ErrorRef* error) const;
    Dictionary basicQueryDictionary() const;
    Dictionary basicQueryDictionaryWithKey(std::string_view key) const;
    static Dictionary basicQueryDictionaryWithAccessGroupID(const std::string& accessGroupID,
                                                            const std::optional<std::string>& service,
                                                            const std::optional<std::string>& key);

private:
    std::string service_;
    std::shared_ptr<const OXKeychainAccessGroup> accessGroup_;
};

}  // namespace ox
