// JSON documents come from the network (localization documents, payloads):
// reading any bytes must give a value or an error, and what was read must
// write back and read again to the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/json/JSONSerialization.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    ox::ErrorRef error;
    auto value = ox::JSONSerialization::JSONObjectWithData(text, &error);
    if (!value) {
        if (!error) std::abort();
        return 0;
    }
    auto written = ox::JSONSerialization::dataWithJSONObject(*value, &error);
    if (!written) return 0;  // e.g. text that is not UTF-8 is refused on the way out
    auto again = ox::JSONSerialization::JSONObjectWithData(*written);
    if (!again || !(*again == *value)) std::abort();
    return 0;
}
