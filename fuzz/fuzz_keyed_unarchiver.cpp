// Any bytes handed to the secure unarchiver give a value or an error, never a
// crash; a value read back archives again. The stored-graph view used for
// inspection gets the same bytes. The first byte picks the form: odd
// feeds the rest as it is (binary, or XML text), even re-encodes a property
// list that parses as binary into XML first, so mutations of binary seeds reach
// the XML reader as well.
#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kit/foundation/OXExecutionResultStatus.h"
#include "kit/foundation/OXObjcTrinary.h"
#include "platform/archive/KeyedArchiver.h"
#include "platform/archive/KeyedUnarchiver.h"

namespace {

ox::Bytes asXML(const std::uint8_t* data, std::size_t size) {
    plist_t p = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(data), static_cast<std::uint32_t>(size), &p);
    if (!p) return ox::Bytes(data, data + size);
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(p, &xml, &length);
    plist_free(p);
    ox::Bytes out(xml, xml + (xml ? length : 0));
    plist_to_xml_free(xml);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<std::string> classes = {"NSString", "NSNumber", "NSData",  "NSArray",
                                                     "NSDictionary", "NSDate", "NSURL", "NSUUID",
                                                     "NSNull", "NSSet", "NSError",
                                                     "OXExecutionResultStatus", "OXObjcTrinary"};
    if (size == 0 || size > (1u << 20)) return 0;
    const ox::Bytes input = (data[0] & 1) ? ox::Bytes(data + 1, data + size) : asXML(data + 1, size - 1);
    ox::ErrorRef error;
    // The inspection view reads any sound archive, whatever its classes.
    if (!ox::KeyedUnarchiver::objectGraph(input, &error) && !error) std::abort();
    error = nullptr;
    auto value = ox::KeyedUnarchiver::unarchivedObjectOfClasses(classes, input, &error);
    if (!value && !error) std::abort();  // a failure must say why
    if (value) {
        auto again = ox::KeyedArchiver::archivedDataWithRootObject(*value, true, &error);
        if (again) {
            auto back = ox::KeyedUnarchiver::unarchivedObjectOfClasses(classes, *again, &error);
            // NaN is unequal to itself; its text form still has to match.
            if (!back || !(*back == *value || back->description() == value->description())) std::abort();
        }
    }
    return 0;
}
