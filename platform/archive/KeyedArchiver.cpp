/*
 * Builds a keyed archive by walking the Value graph depth-first in encodeValue. Each archived
 * object gets a UID, its index in objects_, and a slot reserved before its members are written.
 * Its dictionary entries build up in pending_, which works as a stack of frames: an inner object
 * pushes its entries above the outer ones and truncates them back when it finishes. Objects
 * already written are found again through uidOf_, byAddress_ or shared_, and class records through
 * classes_. Kit objects call back into encodeObject and the other encode methods, which write into
 * the frame that starts at current_. The first failure stops further work, and
 * archivedDataWithRootObject wraps objects_ in the top-level dictionary and writes it.
 */
#include "platform/archive/KeyedArchiver.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string_view>

#include "platform/archive/internal/BinaryPropertyListWriter.h"
#include "platform/core/Format.h"
#include "platform/core/NestingDepth.h"

namespace ox {

namespace {

// No deeper than the unarchiver reads back.
constexpr int kEncodeMaxDepth = static_cast<int>(kMaximumNestingDepth);

// The platform classes' records: the class then its superclasses.
const std::vector<std::string>* platformHierarchy(std::string_view name) {
    // classReference dereferences this lookup without checking it, so each platform name it is
    // given must appear here.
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
    // The transparent std::less<> lets a string_view be looked up without building a std::string.
    auto it = records.find(name);
    return it == records.end() ? nullptr : &it->second;
}

// What makes two values one archived object: text, numbers, dates, UUIDs and
// the null marker by value (numbers keep their kind, so true and 1 stay
// apart), everything shared by pointer (arrays, dictionaries, sets, bytes,
// URLs, errors, objects) by identity, as the platform's archiver does. Text
// and numbers are their property-list node, which is one per value; shared
// values are their address and kind; dates and UUIDs this text.
std::string identityOf(const Value& v) {
    // The tag keeps a date and a UUID with equal bytes apart: a date key is 'D' plus 8 bytes (9 in
    // all) and a UUID key is 'U' plus 16 bytes, so an identity key is never empty.
    auto tagged = [](char tag, const void* p, std::size_t n) {
        std::string key(1, tag);
        key.append(static_cast<const char*>(p), n);
        return key;
    };
    // Dates are keyed by the raw bits of the double, so two dates match only when their bit
    // patterns match.
    if (v.kind() == Value::Kind::Date) return tagged('D', &v.date()->timeIntervalSince1970, sizeof(double));
    return tagged('U', v.uuid()->bytes().data(), 16);
}

// Gives the shared storage behind the value, which encodeValue combines with the kind so that one
// address used by two kinds yields two keys; value kinds get nullptr.
const void* addressOf(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Bytes: return v.bytes();
        case Value::Kind::URL: return v.url();
        case Value::Kind::Array: return v.array();
        case Value::Kind::Dictionary: return v.dictionary();
        case Value::Kind::Set: return v.set();
        case Value::Kind::Error: return v.error().get();
        case Value::Kind::Object: return v.object().get();
        default: return nullptr;
    }
}

}  // namespace

KeyedArchiver::KeyedArchiver(bool requiringSecureCoding)
    : secure_(requiringSecureCoding), list_(std::make_unique<internal::PropertyListBuilder>()) {
    // Slot 0 is the "$null" text, so UID 0 stands for nothing, and encodeValue returns 0 for both
    // null and failure.
    objects_.push_back(list_->text("$null"));
}

KeyedArchiver::~KeyedArchiver() = default;

std::uint64_t KeyedArchiver::reserve() {
    // Placeholder node; the caller overwrites objects_[uid] once the object's contents are known.
    objects_.push_back(0);
    return objects_.size() - 1;
}

// A key set again keeps its place and takes the new value.
void KeyedArchiver::setEntry(std::string_view key, std::uint64_t node) {
    // The key is cut at its first NUL, and a key without one is kept whole. Because one text node
    // is made per text, comparing nodes compares keys.
    const std::uint64_t k = list_->text(key.substr(0, key.find('\0')));
    // Steps two at a time from current_, the "$class" key of the object being written, so i always
    // lands on a key; entries of enclosing objects below current_ are not searched.
    for (std::size_t i = current_; i < pending_.size(); i += 2) {
        if (pending_[i] == k) {
            pending_[i + 1] = node;
            return;
        }
    }
    pending_.push_back(k);
    pending_.push_back(node);
}

void KeyedArchiver::failWithReason(std::string reason) {
    // Only the first reason is kept; later failures do not overwrite it.
    if (!failure_) failure_ = std::move(reason);
}

std::uint64_t KeyedArchiver::classReference(const Class* cls, std::string_view platformName) {
    std::string name = cls ? cls->name() : std::string(platformName);
    // One class record per name, so all instances of a class share one UID.
    if (auto it = classes_.find(name); it != classes_.end()) return it->second;
    std::vector<std::uint64_t> chain;
    if (cls) {
        // Walks superclass links until null, giving the class first and its root last.
        for (const Class* c = cls; c; c = c->superclass()) chain.push_back(list_->text(c->name()));
    } else {
        for (const std::string& n : *platformHierarchy(platformName)) chain.push_back(list_->text(n));
    }
    const std::uint64_t record[] = {list_->text("$classes"), list_->array(chain), list_->text("$classname"),
                                    list_->text(name)};
    // Reserved only after the chain nodes exist; the record itself is filled in on the next line.
    std::uint64_t uid = reserve();
    objects_[uid] = list_->dictionary(record);
    classes_.emplace(std::move(name), uid);
    return uid;
}

std::uint64_t KeyedArchiver::encodeElement(const Value& v) {
    // Collections cannot hold "nothing": a null element is the NSNull object.
    return v.isNull() ? encodeInstanceOfNull() : encodeValue(v);
}

std::uint64_t KeyedArchiver::encodeInstanceOfNull() {
    // The one-character key "n" cannot match a date or UUID identity, which are 9 or 17 characters
    // long, so each archive has at most one NSNull object.
    if (auto it = shared_.find("n"); it != shared_.end()) return it->second;
    std::uint64_t uid = reserve();
    shared_.emplace("n", uid);
    const std::uint64_t entries[] = {list_->text("$class"), list_->uid(classReference(nullptr, "NSNull"))};
    objects_[uid] = list_->dictionary(entries);
    return uid;
}

bool KeyedArchiver::isArchivable(const Value& v) const {
    // Encodes the whole value into a throwaway archiver with the same secure setting, only to
    // learn whether it fails; nothing from the trial reaches this archive.
    KeyedArchiver trial(secure_);
    trial.encodeElement(v);
    return !trial.failure_;
}

std::uint64_t KeyedArchiver::encodeValue(const Value& v) {
    // Once failed, every call returns 0 at once, so the recursion unwinds without doing more work.
    if (failure_) return 0;
    if (v.isNull()) return 0;
    std::uint64_t node = kNoNode;  // text and numbers
    std::uint64_t address = 0;     // shared values
    std::string identity;          // dates and UUIDs
    switch (v.kind()) {
        case Value::Kind::Bool: node = list_->boolean(*v.boolValue()); break;
        // A negative number keeps its two's-complement bits in the unsigned node value; -1 becomes
        // 0xFFFFFFFFFFFFFFFF.
        case Value::Kind::Int: node = list_->integer(static_cast<std::uint64_t>(*v.intValue())); break;
        case Value::Kind::UInt:
            // The format's integers are signed 64-bit.
            if (*v.uintValue() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                node = list_->integer(*v.uintValue());
            break;
        case Value::Kind::Double: node = list_->real(*v.doubleValue()); break;
        case Value::Kind::String:
            // Readers end the format's strings at a NUL: refuse rather than cut the text short.
            if (v.string()->find('\0') == std::string::npos) node = list_->text(*v.string());
            break;
        case Value::Kind::Date:
        case Value::Kind::UUID: identity = identityOf(v); break;
        // Every other non-null kind is shared storage; its key is the address shifted left 4 bits
        // with the kind in the low bits.
        default: address = reinterpret_cast<std::uintptr_t>(addressOf(v)) << 4 | static_cast<std::uint64_t>(v.kind());
    }
    // kNoNode is larger than any vector size, so kinds without a node skip this test.
    if (node < uidOf_.size() && uidOf_[node] != kNoNode) return uidOf_[node];
    if (address) {
        if (auto it = byAddress_.find(address); it != byAddress_.end()) return it->second;
    } else if (!identity.empty()) {
        if (auto it = shared_.find(identity); it != shared_.end()) return it->second;
    }
    // Checked after the dedup lookups, so a reference to an object already written does not count
    // against the depth.
    if (++depth_ > kEncodeMaxDepth) {
        --depth_;
        failWithReason("nesting too deep to archive");
        return 0;
    }
    struct Leave {
        int& d;
        // Undoes the increment on every return below, including early failures.
        ~Leave() { --d; }
    } leave{depth_};

    // Entered before the members are written, so a later reference to the same
    // object finds it.
    auto store = [&](std::uint64_t object) {
        std::uint64_t uid = objects_.size();
        objects_.push_back(object);
        if (node != kNoNode) {
            // Grows to at least twice the old size; from size 6, node 7 grows the table to 12, and
            // from size 0, node 5 grows it to 6.
            if (node >= uidOf_.size()) uidOf_.resize(std::max<std::size_t>(node + 1, 2 * uidOf_.size()), kNoNode);
            uidOf_[node] = uid;
        } else if (address) {
            byAddress_.emplace(address, uid);
            // Held so that no later value can reuse the address while archiving.
            held_.push_back(v);
        } else {
            shared_.emplace(std::move(identity), uid);
        }
        return uid;
    };
    // An instance of a platform class: its UID, and where its entries start
    // (after "$class") in pending_ until finish() makes its dictionary.
    struct Instance {
        std::uint64_t uid;
        std::size_t start;
    };
    auto instance = [&](std::string_view platformName) {
        // The UID is taken before the members are encoded, so a member that refers back to this
        // object finds it already stored.
        const std::uint64_t uid = store(0);
        const std::size_t start = pending_.size();
        pending_.push_back(list_->text("$class"));
        pending_.push_back(list_->uid(classReference(nullptr, platformName)));
        return Instance{uid, start};
    };
    auto entry = [&](std::string_view key, std::uint64_t node) {
        pending_.push_back(list_->text(key));
        pending_.push_back(node);
    };
    auto finish = [&](const Instance& in) {
        // Nested objects have truncated their own entries by now, so everything from in.start up
        // belongs to this object.
        objects_[in.uid] = list_->dictionary(std::span(pending_).subspan(in.start));
        pending_.resize(in.start);
        return in.uid;
    };
    // The references to the values as an array node; elements are written first.
    auto referencesTo = [&](const auto& values) {
        const std::size_t start = pending_.size();
        // Each element is fully encoded, and its frames are popped, before its reference is
        // pushed, so the references stay contiguous.
        for (const Value& e : values) pending_.push_back(list_->uid(encodeElement(e)));
        const std::uint64_t node = list_->array(std::span(pending_).subspan(start));
        pending_.resize(start);
        return node;
    };
    switch (v.kind()) {
        case Value::Kind::Null: return 0;
        case Value::Kind::Bool:
        case Value::Kind::Int:
        // Text and numbers are stored inline: the object at the UID is the node itself.
        case Value::Kind::Double: return store(node);
        case Value::Kind::UInt:
            if (node == kNoNode) {
                failWithReason("unsigned integer beyond the archive's signed 64-bit range");
                return 0;
            }
            return store(node);
        case Value::Kind::String:
            if (node == kNoNode) {
                failWithReason("text holding a NUL character is not archivable");
                return 0;
            }
            return store(node);
        case Value::Kind::Bytes: {
            const Bytes& b = *v.bytes();
            return store(list_->data(std::string_view(reinterpret_cast<const char*>(b.data()), b.size())));
        }
        case Value::Kind::Date: {
            const Instance in = instance("NSDate");
            // Moves the epoch by subtracting Date::kReferenceDateSince1970 seconds.
            const double since2001 = v.date()->timeIntervalSince1970 - Date::kReferenceDateSince1970;
            entry("NS.time", list_->real(since2001));
            return finish(in);
        }
        case Value::Kind::URL: {
            const Instance in = instance("NSURL");
            // UID 0 is the "$null" object.
            entry("NS.base", list_->uid(0));
            // The text goes through encodeValue, so equal URL texts and other equal strings share
            // one UID.
            entry("NS.relative", list_->uid(encodeValue(Value(v.url()->absoluteString()))));
            return finish(in);
        }
        case Value::Kind::UUID: {
            const Instance in = instance("NSUUID");
            const auto& bytes = v.uuid()->bytes();
            entry("NS.uuidbytes", list_->data(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
            return finish(in);
        }
        case Value::Kind::Array: {
            const Instance in = instance("NSArray");
            const std::uint64_t objects = referencesTo(*v.array());
            entry("NS.objects", objects);
            return finish(in);
        }
        case Value::Kind::Set: {
            const Instance in = instance("NSSet");
            const std::uint64_t objects = referencesTo(*v.set());
            entry("NS.objects", objects);
            return finish(in);
        }
        case Value::Kind::Dictionary: {
            const Instance in = instance("NSDictionary");
            // Keys then values, each pair written in turn as the platform does.
            const std::size_t start = pending_.size();
            const std::size_t count = v.dictionary()->size();
            // Fills slots in place: keys in the first half and objects in the second, so 2 entries
            // give [k0, k1, o0, o1]. Nested encoding pushes entries above these slots and
            // truncates them back, and indices stay valid even if pending_ reallocates.
            pending_.resize(start + 2 * count);
            std::size_t i = 0;
            for (const auto& [k, e] : *v.dictionary()) {
                // Keys are encoded as text values, so a key equal to a string elsewhere shares its
                // UID.
                const std::uint64_t key = list_->uid(encodeValue(Value(k)));
                const std::uint64_t object = list_->uid(encodeElement(e));
                pending_[start + i] = key;
                pending_[start + count + i] = object;
                ++i;
            }
            const std::uint64_t keys = list_->array(std::span(pending_).subspan(start, count));
            const std::uint64_t objects = list_->array(std::span(pending_).subspan(start + count, count));
            pending_.resize(start);
            entry("NS.keys", keys);
            entry("NS.objects", objects);
            return finish(in);
        }
        case Value::Kind::Error: {
            ErrorRef error = v.error();
            const Instance in = instance("NSError");
            entry("NSCode", list_->integer(static_cast<std::uint64_t>(error->code())));
            const std::uint64_t domain = list_->uid(encodeValue(Value(error->domain())));
            entry("NSDomain", domain);
            // With no info dictionary this stays 0, a reference to "$null".
            std::uint64_t info = 0;
            if (const Dictionary* userInfo = error->userInfo()) {
                // Only what can be archived travels; the rest of the record still does.
                Dictionary kept;
                for (const auto& [k, e] : *userInfo)
                    if (isArchivable(e)) kept.emplace(k, e);
                // A fresh dictionary, so it never matches an earlier one by address.
                info = encodeValue(Value(std::move(kept)));
            }
            entry("NSUserInfo", list_->uid(info));
            return finish(in);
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
            // Built by hand rather than through instance(), because the class record comes from
            // the runtime class chain and not from the platform table.
            const Instance in{store(0), pending_.size()};
            pending_.push_back(list_->text("$class"));
            pending_.push_back(list_->uid(classReference(&cls, {})));
            const std::size_t outer = current_;
            // Points setEntry and the encode methods at this object's frame; the saved value is
            // restored afterwards so that an enclosing kit object resumes writing its own entries.
            current_ = in.start;
            coding->encodeWithCoder(*this);
            current_ = outer;
            return finish(in);
        }
    }
    return 0;
}

void KeyedArchiver::encodeObject(const Value& object, std::string_view key) {
    // current_ is kNoObject unless an encodeWithCoder call is running.
    if (current_ == kNoObject) return failWithReason("encodeObject outside encodeWithCoder");
    // A null value or a failure gives UID 0, which is stored as a reference to "$null".
    const std::uint64_t uid = encodeValue(object);
    setEntry(key, list_->uid(uid));
}

void KeyedArchiver::encodeInt64(std::int64_t value, std::string_view key) {
    if (current_ == kNoObject) return failWithReason("encodeInt64 outside encodeWithCoder");
    // Negative values are passed as their two's-complement bits, as in encodeValue.
    setEntry(key, list_->integer(static_cast<std::uint64_t>(value)));
}

void KeyedArchiver::encodeBool(bool value, std::string_view key) {
    if (current_ == kNoObject) return failWithReason("encodeBool outside encodeWithCoder");
    setEntry(key, list_->boolean(value));
}

void KeyedArchiver::encodeDouble(double value, std::string_view key) {
    if (current_ == kNoObject) return failWithReason("encodeDouble outside encodeWithCoder");
    setEntry(key, list_->real(value));
}

std::optional<Bytes> KeyedArchiver::archivedDataWithRootObject(const Value& rootObject, bool requiringSecureCoding,
                                                                ErrorRef* error) {
    KeyedArchiver archiver(requiringSecureCoding);
    // A null root gives UID 0, so "$top" then refers to "$null".
    std::uint64_t root = archiver.encodeValue(rootObject);
    if (archiver.failure_) {
        if (error)
            *error = Error::make(std::string(NSCocoaErrorDomain), NSCoderInvalidValueError,
                                 Dictionary{{std::string(NSDebugDescriptionErrorKey), *archiver.failure_}});
        return std::nullopt;
    }
    // By now every frame has finished, so no placeholder slot in objects_ is still 0 apart from
    // the "$null" slot.
    internal::PropertyListBuilder& list = *archiver.list_;
    const std::uint64_t top[] = {list.text("root"), list.uid(root)};
    const std::uint64_t archive[] = {list.text("$archiver"), list.text("NSKeyedArchiver"),
                                     list.text("$objects"),  list.array(archiver.objects_),
                                     list.text("$top"),      list.dictionary(top),
                                     list.text("$version"),  list.integer(100000)};
    std::string problem;
    std::optional<Bytes> out = list.write(list.dictionary(archive), &problem);
    // A failure while writing the property list also gives an error record, with the writer's
    // reason appended to the prefix.
    if (!out && error)
        *error = Error::make(std::string(NSCocoaErrorDomain), NSCoderInvalidValueError,
                             Dictionary{{std::string(NSDebugDescriptionErrorKey), "property list writing failed: " + problem}});
    return out;
}

}  // namespace ox
