#include "platform/archive/KeyedArchiver.h"

#include <plist/plist.h>

#include <cstdint>
#include <limits>
#include <memory>

#include "platform/archive/internal/BinaryPropertyListWriter.h"
#include "platform/core/Format.h"
#include "platform/core/NestingDepth.h"

namespace ox {

namespace {

// No deeper than the unarchiver reads back.
constexpr int kEncodeMaxDepth = static_cast<int>(kMaximumNestingDepth);

// The platform classes' records: the class then its superclasses.
const std::vector<std::string>* platformHierarchy(std::string_view name) {
    static const std::map<std::string, std::vector<std::string>, std::less<>> records = {
        {"NSArray", {"NSArray", "NSObject"}},
        {"NSDictionary", {"NSDictionary", "NSObject"}},
        {"NSDate", {"NSDate", "NSObject"}},
        {"NSURL", {"NSURL", "NSObject"}},
        {"NSUUID", {"NSUUID", "NSObject"}},
        {"NSNull", {"NSNull", "NSObject"}},
        {"NSSet", {"NSSet", "NSObject"}},
        {"NSError", {"NSError", "NSObject"}},
    };
    auto it = records.find(name);
    return it == records.end() ? nullptr : &it->second;
}

// What makes two values one archived object: text, numbers, dates, UUIDs and
// the null marker by value (numbers keep their kind, so true and 1 stay
// apart), everything shared by pointer (arrays, dictionaries, sets, bytes,
// URLs, errors, objects) by identity, as the platform's archiver does.
std::string identityOf(const Value& v, bool& byPointer) {
    auto tagged = [](char tag, const void* p, std::size_t n) {
        std::string key(1, tag);
        key.append(static_cast<const char*>(p), n);
        return key;
    };
    auto pointer = [&](char tag, const void* p) {
        byPointer = true;
        return tagged(tag, &p, sizeof p);
    };
    byPointer = false;
    switch (v.kind()) {
        case Value::Kind::Null: return "n";
        case Value::Kind::Bool: return *v.boolValue() ? "b1" : "b0";
        case Value::Kind::Int: {
            std::int64_t i = *v.intValue();
            return tagged('i', &i, sizeof i);
        }
        case Value::Kind::UInt: {
            std::uint64_t u = *v.uintValue();
            return tagged('u', &u, sizeof u);
        }
        case Value::Kind::Double: {
            double d = *v.doubleValue();
            return tagged('d', &d, sizeof d);
        }
        case Value::Kind::String: return "s" + *v.string();
        case Value::Kind::Date: return tagged('D', &v.date()->timeIntervalSince1970, sizeof(double));
        case Value::Kind::UUID: return tagged('U', v.uuid()->bytes().data(), 16);
        case Value::Kind::Bytes: return pointer('B', v.bytes());
        case Value::Kind::URL: return pointer('L', v.url());
        case Value::Kind::Array: return pointer('A', v.array());
        case Value::Kind::Dictionary: return pointer('M', v.dictionary());
        case Value::Kind::Set: return pointer('S', v.set());
        case Value::Kind::Error: return pointer('E', v.error().get());
        case Value::Kind::Object: return pointer('O', v.object().get());
    }
    return {};
}

}  // namespace

KeyedArchiver::KeyedArchiver(bool requiringSecureCoding)
    : secure_(requiringSecureCoding) {
    objects_.push_back(plist_new_string("$null"));
}

KeyedArchiver::~KeyedArchiver() {
    for (void* object : objects_) plist_free(static_cast<plist_t>(object));
}

void* KeyedArchiver::references(std::vector<std::uint64_t> uids) {
    plist_t node = plist_new_array();
    references_.emplace(node, std::move(uids));
    return node;
}

std::uint64_t KeyedArchiver::append(void* node) {
    objects_.push_back(node);
    return objects_.size() - 1;
}

void KeyedArchiver::failWithReason(std::string reason) {
    if (!failure_) failure_ = std::move(reason);
}

std::uint64_t KeyedArchiver::classReference(const Class* cls, std::string_view platformName) {
    std::string name = cls ? cls->name() : std::string(platformName);
    if (auto it = classes_.find(name); it != classes_.end()) return it->second;
    plist_t record = plist_new_dict();
    plist_t chain = plist_new_array();
    if (cls) {
        for (const Class* c = cls; c; c = c->superclass()) plist_array_append_item(chain, plist_new_string(c->name().c_str()));
    } else {
        for (const std::string& n : *platformHierarchy(platformName)) plist_array_append_item(chain, plist_new_string(n.c_str()));
    }
    plist_dict_set_item(record, "$classes", chain);
    plist_dict_set_item(record, "$classname", plist_new_string(name.c_str()));
    std::uint64_t uid = append(record);
    classes_.emplace(std::move(name), uid);
    return uid;
}

std::uint64_t KeyedArchiver::encodeElement(const Value& v) {
    // Collections cannot hold "nothing": a null element is the NSNull object.
    return v.isNull() ? encodeInstanceOfNull() : encodeValue(v);
}

std::uint64_t KeyedArchiver::encodeInstanceOfNull() {
    if (auto it = shared_.find("n"); it != shared_.end()) return it->second;
    plist_t dict = plist_new_dict();
    std::uint64_t uid = append(dict);
    plist_dict_set_item(dict, "$class", plist_new_uid(classReference(nullptr, "NSNull")));
    shared_.emplace("n", uid);
    return uid;
}

bool KeyedArchiver::isArchivable(const Value& v) const {
    KeyedArchiver trial(secure_);
    trial.encodeElement(v);
    return !trial.failure_;
}

std::uint64_t KeyedArchiver::encodeValue(const Value& v) {
    if (failure_) return 0;
    if (v.isNull()) return 0;
    bool byPointer = false;
    std::string identity = identityOf(v, byPointer);
    if (auto it = shared_.find(identity); it != shared_.end()) return it->second;
    if (++depth_ > kEncodeMaxDepth) {
        --depth_;
        failWithReason("nesting too deep to archive");
        return 0;
    }
    struct Leave {
        int& d;
        ~Leave() { --d; }
    } leave{depth_};

    // Entered before the members are written, so a later reference to the same
    // object finds it.
    auto store = [&](plist_t n) {
        std::uint64_t uid = append(n);
        shared_.emplace(identity, uid);
        // Held so that no later value can reuse the address while archiving.
        if (byPointer) held_.push_back(v);
        return uid;
    };
    auto instance = [&](std::string_view platformName) {
        plist_t dict = plist_new_dict();
        std::uint64_t uid = store(dict);
        plist_dict_set_item(dict, "$class", plist_new_uid(classReference(nullptr, platformName)));
        return std::pair{dict, uid};
    };
    auto referencesTo = [&](const auto& values) {
        std::vector<std::uint64_t> uids;
        uids.reserve(values.size());
        for (const Value& e : values) uids.push_back(encodeElement(e));
        return static_cast<plist_t>(references(std::move(uids)));
    };
    switch (v.kind()) {
        case Value::Kind::Null: return 0;
        case Value::Kind::Bool: return store(plist_new_bool(*v.boolValue()));
        case Value::Kind::Int: return store(plist_new_uint(static_cast<std::uint64_t>(*v.intValue())));
        case Value::Kind::UInt: {
            // The format's integers are signed 64-bit.
            if (*v.uintValue() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                failWithReason("unsigned integer beyond the archive's signed 64-bit range");
                return 0;
            }
            return store(plist_new_uint(*v.uintValue()));
        }
        case Value::Kind::Double: return store(plist_new_real(*v.doubleValue()));
        case Value::Kind::String:
            // The format's strings end at a NUL: refuse rather than cut the text short.
            if (v.string()->find('\0') != std::string::npos) {
                failWithReason("text holding a NUL character is not archivable");
                return 0;
            }
            return store(plist_new_string(v.string()->c_str()));
        case Value::Kind::Bytes: {
            const Bytes& b = *v.bytes();
            return store(plist_new_data(reinterpret_cast<const char*>(b.data()), b.size()));
        }
        case Value::Kind::Date: {
            auto [dict, uid] = instance("NSDate");
            const double since2001 = v.date()->timeIntervalSince1970 - Date::kReferenceDateSince1970;
            plist_dict_set_item(dict, "NS.time", plist_new_real(since2001));
            return uid;
        }
        case Value::Kind::URL: {
            auto [dict, uid] = instance("NSURL");
            plist_dict_set_item(dict, "NS.base", plist_new_uid(0));
            plist_dict_set_item(dict, "NS.relative", plist_new_uid(encodeValue(Value(v.url()->absoluteString()))));
            return uid;
        }
        case Value::Kind::UUID: {
            auto [dict, uid] = instance("NSUUID");
            const auto& bytes = v.uuid()->bytes();
            plist_dict_set_item(dict, "NS.uuidbytes", plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            return uid;
        }
        case Value::Kind::Array: {
            auto [dict, uid] = instance("NSArray");
            plist_dict_set_item(dict, "NS.objects", referencesTo(*v.array()));
            return uid;
        }
        case Value::Kind::Set: {
            auto [dict, uid] = instance("NSSet");
            plist_dict_set_item(dict, "NS.objects", referencesTo(*v.set()));
            return uid;
        }
        case Value::Kind::Dictionary: {
            auto [dict, uid] = instance("NSDictionary");
            std::vector<std::uint64_t> keys, objects;
            keys.reserve(v.dictionary()->size());
            objects.reserve(v.dictionary()->size());
            for (const auto& [k, e] : *v.dictionary()) {
                keys.push_back(encodeValue(Value(k)));
                objects.push_back(encodeElement(e));
            }
            plist_dict_set_item(dict, "NS.keys", static_cast<plist_t>(references(std::move(keys))));
            plist_dict_set_item(dict, "NS.objects", static_cast<plist_t>(references(std::move(objects))));
            return uid;
        }
        case Value::Kind::Error: {
            ErrorRef error = v.error();
            auto [dict, uid] = instance("NSError");
            plist_dict_set_item(dict, "NSCode", plist_new_uint(static_cast<std::uint64_t>(error->code())));
            plist_dict_set_item(dict, "NSDomain", plist_new_uid(encodeValue(Value(error->domain()))));
            std::uint64_t info = 0;
            if (const Dictionary* userInfo = error->userInfo()) {
                // Only what can be archived travels; the rest of the record still does.
                Dictionary kept;
                for (const auto& [k, e] : *userInfo)
                    if (isArchivable(e)) kept.emplace(k, e);
                info = encodeValue(Value(std::move(kept)));
            }
            plist_dict_set_item(dict, "NSUserInfo", plist_new_uid(info));
            return uid;
        }
        case Value::Kind::Object: {
            ObjectRef object = v.object();
            const Class& cls = object->objectClass();
            const auto* coding = dynamic_cast<const NSCoding*>(object.get());
            if (!coding) {
                failWithReason(stringWithFormat("class %@ does not adopt NSCoding", cls.name()));
                return 0;
            }
            if (secure_ && !cls.supportsSecureCoding()) {
                failWithReason(stringWithFormat("class %@ does not support secure coding", cls.name()));
                return 0;
            }
            plist_t dict = plist_new_dict();
            std::uint64_t uid = store(dict);
            plist_dict_set_item(dict, "$class", plist_new_uid(classReference(&cls, {})));
            void* outer = current_;
            current_ = dict;
            coding->encodeWithCoder(*this);
            current_ = outer;
            return uid;
        }
    }
    return 0;
}

void KeyedArchiver::encodeObject(const Value& object, std::string_view key) {
    if (!current_) return failWithReason("encodeObject outside encodeWithCoder");
    std::uint64_t uid = encodeValue(object);
    plist_dict_set_item(static_cast<plist_t>(current_), std::string(key).c_str(), plist_new_uid(uid));
}

void KeyedArchiver::encodeInt64(std::int64_t value, std::string_view key) {
    if (!current_) return failWithReason("encodeInt64 outside encodeWithCoder");
    plist_dict_set_item(static_cast<plist_t>(current_), std::string(key).c_str(),
                        plist_new_uint(static_cast<std::uint64_t>(value)));
}

void KeyedArchiver::encodeBool(bool value, std::string_view key) {
    if (!current_) return failWithReason("encodeBool outside encodeWithCoder");
    plist_dict_set_item(static_cast<plist_t>(current_), std::string(key).c_str(), plist_new_bool(value));
}

void KeyedArchiver::encodeDouble(double value, std::string_view key) {
    if (!current_) return failWithReason("encodeDouble outside encodeWithCoder");
    plist_dict_set_item(static_cast<plist_t>(current_), std::string(key).c_str(), plist_new_real(value));
}

std::optional<Bytes> KeyedArchiver::archivedDataWithRootObject(const Value& rootObject, bool requiringSecureCoding,
                                                                ErrorRef* error) {
    KeyedArchiver archiver(requiringSecureCoding);
    std::uint64_t root = archiver.encodeValue(rootObject);
    if (archiver.failure_) {
        if (error)
            *error = Error::make(std::string(NSCocoaErrorDomain), NSCoderInvalidValueError,
                                 Dictionary{{std::string(NSDebugDescriptionErrorKey), *archiver.failure_}});
        return std::nullopt;
    }
    plist_t top = plist_new_dict();
    plist_dict_set_item(top, "root", plist_new_uid(root));
    plist_t archive = plist_new_dict();
    plist_dict_set_item(archive, "$archiver", plist_new_string("NSKeyedArchiver"));
    // The object list and the reference lists are spliced in as written.
    internal::SplicedArrays spliced;
    plist_t objects = plist_new_array();
    plist_dict_set_item(archive, "$objects", objects);
    spliced.nodes.emplace(objects, std::move(archiver.objects_));
    archiver.objects_.clear();
    spliced.references = std::move(archiver.references_);
    plist_dict_set_item(archive, "$top", top);
    plist_dict_set_item(archive, "$version", plist_new_uint(100000));
    std::string problem;
    std::optional<Bytes> out = internal::writeBinaryPropertyList(archive, &problem, &spliced);
    plist_free(archive);
    for (plist_t object : spliced.nodes[objects]) plist_free(object);
    if (!out && error)
        *error = Error::make(std::string(NSCocoaErrorDomain), NSCoderInvalidValueError,
                             Dictionary{{std::string(NSDebugDescriptionErrorKey), "property list writing failed: " + problem}});
    return out;
}

}  // namespace ox
