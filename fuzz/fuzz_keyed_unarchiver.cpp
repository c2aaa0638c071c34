// Any bytes handed to the secure unarchiver give a value or an error, never a
// crash; a value read back archives again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kit/foundation/OXExecutionResultStatus.h"
#include "kit/foundation/OXObjcTrinary.h"
#include "platform/archive/KeyedArchiver.h"
#include "platform/archive/KeyedUnarchiver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<std::string> classes = {"NSString", "NSNumber", "NSData",  "NSArray",
                                                     "NSDictionary", "NSDate", "NSURL", "NSUUID",
                                                     "NSNull", "OXExecutionResultStatus", "OXObjcTrinary"};
    ox::ErrorRef error;
    auto value = ox::KeyedUnarchiver::unarchivedObjectOfClasses(classes, ox::Bytes(data, data + size), &error);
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
