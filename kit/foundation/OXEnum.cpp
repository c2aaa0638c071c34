/*
 * Keeps a process-wide table from class record to enumeration class operations, filled by
 * registration and read by lookups under a reader-writer lock, and supplies the raising helpers
 * and the integer unboxing that the enumeration template calls.
 */
#include "kit/foundation/OXEnum.h"

#include <map>
#include <shared_mutex>

namespace ox {

namespace {
struct Operations {
    std::shared_mutex mutex;
    // Keyed by the address of the class record, so a lookup must pass the very record object that
    // was registered.
    std::map<const Class*, OXEnum::ClassOperations> byClass;
};
Operations& operations() {
    static Operations* o = new Operations;  // lives as long as the classes it serves
    return *o;
}
}  // namespace

const OXEnum::ClassOperations* OXEnum::classOperations(const Class& c) {
    auto& o = operations();
    // Shared lock: lookups run side by side and wait only while a registration writes; the
    // returned pointer points into a map node, which later insertions of other classes leave in
    // place.
    std::shared_lock lock(o.mutex);
    auto it = o.byClass.find(&c);
    return it == o.byClass.end() ? nullptr : &it->second;
}

void OXEnum::registerClassOperations(const Class& c, ClassOperations ops) {
    auto& o = operations();
    std::unique_lock lock(o.mutex);
    // Registering the same class a second time replaces its operations instead of keeping the
    // first ones.
    o.byClass.insert_or_assign(&c, std::move(ops));
}

namespace detail {

void raiseUnknownEnumField(std::string_view name, std::string_view enumName, int line) {
    raiseParameterAssertion("value", "initWithName", "OXEnum", line,
                            stringWithFormat("Field %@ does not exist in the enum %@", name, enumName));
}

void raiseMissingEnumName(std::uint64_t value, int line) {
    raiseAssertion("name", "name", "OXEnum", line,
                   stringWithFormat("Name doesn't exist for value %ld", static_cast<long>(value)));
}

void raiseMissingEnumMapping(const std::string& description, int line) {
    raiseAssertion("index != NSNotFound", "enumWithNextValue", "OXEnum", line,
                   stringWithFormat("Could not find mapping for enum value %@", description));
}

void raiseMissingEnumBlock(const char* condition, const char* operation, int line) {
    raiseParameterAssertion(condition, operation, "OXEnum", line, "");
}

std::uint64_t unboxEnumValue(const ValueBox& box) {
    const std::string& type = box.objCType();
    // The stored bits, whichever integer kind holds them.
    const Value& v = box.scalar();
    const std::uint64_t bits = v.kind() == Value::Kind::Int ? static_cast<std::uint64_t>(*v.intValue())
                               : v.kind() == Value::Kind::UInt ? *v.uintValue()
                                                                : 0;
    // Type "i": the low 32 bits are read as signed and sign-extended, so -1 becomes
    // 0xFFFFFFFFFFFFFFFF; type "I" keeps them unsigned, so 0xFFFFFFFF stays 4294967295.
    if (type == "i") return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(bits)));
    if (type == "I") return static_cast<std::uint32_t>(bits);
    if (type == "q" || type == "Q") return bits;
    // Any other type code, such as "d" for a double, ends here.
    raiseAssertion("NO", "OXEnumValue", "OXEnum", __LINE__,
                   stringWithFormat("Invalid type encoding for enum value: %s", type));
}

}  // namespace detail
}  // namespace ox
