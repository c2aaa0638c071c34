// URL query helpers on any URL text: reading never fails, and an item appended
// to a URL that parses reads back exactly as written.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kit/storage/URL+OX.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::size_t split = text.find('\n');
    const ox::URL url(text.substr(0, split));
    (void)ox::ox_queryArrayDictionary(url);
    if (split == std::string::npos || !ox::ox_queryItems(url)) return 0;
    const std::string value = text.substr(split + 1);
    auto appended = ox::ox_URLByAppendingQueryItems(url, {{"k", value}});
    if (!appended) return 0;
    auto items = ox::ox_queryItems(*appended);
    if (!items || items->empty() || items->back().name != "k" || items->back().value != value) std::abort();
    return 0;
}
