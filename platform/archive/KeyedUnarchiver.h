#pragma once
// Reads keyed archives (layout and supported values: KeyedArchiver.h) in binary
// or XML property-list form (where references are {"CF$UID": n} dictionaries),
// always securely: the caller names the classes it accepts, and any object of
// another class anywhere in the graph (inside arrays, sets and dictionaries too)
// makes the whole read fail. Mutable platform classes count as their immutable
// ones (NSMutableArray as NSArray, NSMutableSet as NSSet). A kit class is
// accepted when it or one of its superclasses is named and it supports secure
// coding. An error record's info may also hold the common value classes
// (NSString, NSNumber, NSData, NSDate, NSArray, NSDictionary, NSSet, NSURL,
// NSUUID, NSNull, NSError). A URL archived with a base reads as the absolute URL
// the two stand for. An object referred to more than once reads as one value (one
// kit object). Truncated, corrupt or hostile archives (a missing or wrong
// $archiver, $version, $top or $objects, a damaged property list, bad
// references, cycles, wrong node types, deep nesting, sharing that would expand
// a small archive into a huge value) give an error record (NSCocoaErrorDomain,
// 4864; 4865 for a missing root) whose "NSDebugDescription" says what is wrong,
// never a crash.
//
//   std::optional<ox::Value> v = ox::KeyedUnarchiver::unarchivedObjectOfClasses(
//       {"NSArray", "NSString"}, data, &error);
//   // in a class's initWithCoder:
//   ox::Value box = coder.decodeObjectOfClass("NSNumber", "value");
//
// Threading: one unarchiver per call; the static form may be used from any thread.

#include <cstdint>
#include <map>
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

    // The archive's object graph as stored, for inspecting an archive without
    // decoding it: the root's tree where each archived object is a dictionary of
    // its keyed entries plus "$class" (its class name), "$classes" (the class and
    // its superclasses) and "$index" (its place in "$objects"); an object reached
    // again is {"$ref": index}; the "$null" reference is the null marker; text,
    // numbers and bytes stored inline are plain values. No class is decoded, so
    // any archive whose structure is sound gives its graph; structure errors are
    // reported as by unarchivedObjectOfClasses.
    static std::optional<Value> objectGraph(const Bytes& data, ErrorRef* error);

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
    Value decodeObjectAt(std::uint64_t index, const std::vector<std::string>& classes, std::string_view key);
    bool expand(std::uint64_t objects);
    bool allowed(std::string_view className, const std::vector<std::string>& classes, std::string_view key);
    void* entry(std::string_view key) const;

    std::vector<void*> objects_;  // "$objects", copied out once: indexing the node walks its list
    void* current_ = nullptr;
    std::vector<bool> inProgress_;
    struct Decoded {
        Value value;
        std::uint64_t expandedSize;  // objects the value stands for, itself included
    };
    std::map<std::vector<std::string>, std::size_t> classLists_;
    std::map<std::pair<std::uint64_t, std::size_t>, Decoded> decoded_;  // (index, class list) -> value
    std::uint64_t expanded_ = 0;
    std::uint64_t expansionLimit_ = 0;
    int depth_ = 0;
    std::optional<std::pair<std::int64_t, std::string>> failure_;
};

}  // namespace ox
