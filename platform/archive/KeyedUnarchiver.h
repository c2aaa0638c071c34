#pragma once
// Reads keyed archives (layout and supported values: KeyedArchiver.h), always
// securely: the caller names the classes it accepts, and any object of another
// class anywhere in the graph (inside arrays and dictionaries too) makes the
// whole read fail. Mutable platform classes count as their immutable ones
// (NSMutableArray as NSArray). A kit class is accepted when it or one of its
// superclasses is named and it supports secure coding. Truncated, corrupt or
// hostile archives (bad references, cycles, wrong node types, deep nesting)
// give an error record (NSCocoaErrorDomain, 4864; 4865 for a missing root),
// never a crash.
//
//   std::optional<ox::Value> v = ox::KeyedUnarchiver::unarchivedObjectOfClasses(
//       {"NSArray", "NSString"}, data, &error);
//   // in a class's initWithCoder:
//   ox::Value box = coder.decodeObjectOfClass("NSNumber", "value");
//
// Threading: one unarchiver per call; the static form may be used from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/archive/KeyedArchiver.h"

namespace ox {

class KeyedUnarchiver {
public:
    static std::optional<Value> unarchivedObjectOfClasses(const std::vector<std::string>& classes, const Bytes& data,
                                                          ErrorRef* error);

    // For initWithCoder: entries of the object being read. A missing key gives
    // the null marker (objects) or zero/false (scalars); a refused or corrupt
    // entry gives the same and fails the whole read.
    bool containsValueForKey(std::string_view key) const;
    Value decodeObjectOfClasses(const std::vector<std::string>& classes, std::string_view key);
    Value decodeObjectOfClass(std::string_view className, std::string_view key) {
        return decodeObjectOfClasses({std::string(className)}, key);
    }
    std::int64_t decodeInt64ForKey(std::string_view key);
    bool decodeBoolForKey(std::string_view key);
    double decodeDoubleForKey(std::string_view key);
    void failWithReason(std::string reason, std::int64_t code = NSCoderReadCorruptError);
    bool failed() const { return failure_.has_value(); }

    KeyedUnarchiver(const KeyedUnarchiver&) = delete;
    KeyedUnarchiver& operator=(const KeyedUnarchiver&) = delete;

private:
    KeyedUnarchiver() = default;
    Value decodeReference(void* node, const std::vector<std::string>& classes, std::string_view key);
    Value decodeIndex(std::uint64_t index, const std::vector<std::string>& classes, std::string_view key);
    Value decodeInstance(void* dict, const std::vector<std::string>& classes, std::string_view key);
    bool allowed(std::string_view className, const std::vector<std::string>& classes, std::string_view key);
    void* entry(std::string_view key) const;

    void* objects_ = nullptr;
    void* current_ = nullptr;
    std::vector<bool> inProgress_;
    int depth_ = 0;
    std::optional<std::pair<std::int64_t, std::string>> failure_;
};

}  // namespace ox
