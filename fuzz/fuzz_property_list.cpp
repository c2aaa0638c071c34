// Any byte string (XML, binary or OpenStep property list, or none) must read
// or fail with an error record that says why; what reads must write again in
// both writable formats (unless it holds a non-finite number, which cannot be
// written) and read back. Deep nesting needs inputs past the nesting limit:
// run with -max_len=100000 or more.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/bundle/PropertyListSerialization.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ox::ErrorRef error;
    auto plist = ox::PropertyListSerialization::propertyListWithData(std::span(data, size), nullptr, &error);
    if (!plist) {
        if (!error || error->code() != ox::NSPropertyListReadCorruptError) std::abort();
        return 0;
    }
    if (!ox::PropertyListSerialization::isPropertyList(*plist)) return 0;
    for (auto format : {ox::PropertyListFormat::XML, ox::PropertyListFormat::Binary}) {
        auto bytes = ox::PropertyListSerialization::dataWithPropertyList(*plist, format, &error);
        if (!bytes) std::abort();
        if (!ox::PropertyListSerialization::propertyListWithData(*bytes)) std::abort();
    }
    return 0;
}
