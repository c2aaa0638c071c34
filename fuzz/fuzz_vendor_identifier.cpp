// The identifier-for-vendor file sits in the application's container, where
// anything may have been written to it. Reading it must give an identifier or
// nothing (the device then makes a new one); an identifier read must write
// back in the file's form and read again the same.
#include <cstdint>
#include <cstdlib>

#include "fuzz/FuzzCheck.h"
#include "platform/bundle/internal/DeviceIdentifier.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto id = ox::bundle_detail::parseIdentifier(ox::Bytes(data, data + size));
    if (!id) return 0;
    const std::string text = id->string() + "\n";
    OX_FUZZ_CHECK(ox::bundle_detail::parseIdentifier(ox::Bytes(text.begin(), text.end())) == id);
    return 0;
}
