// Any byte string (text form, UTF-16, XML or binary property list) must parse
// or report a fault cleanly, and what it keeps must be reachable by key.
#include <cstdlib>
#include <string_view>

#include "platform/bundle/StringsTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ox::StringsTable table = ox::StringsTable::parse(std::span<const uint8_t>(data, size));
    if (table.failure() && table.failure()->empty()) std::abort();
    for (const auto& [key, value] : table.entries()) {
        if (table.find(key) != &value) std::abort();
    }
    return 0;
}
