// Any byte string must decode or fail cleanly within the output limit; what
// decodes (up to a size that keeps the fuzzer quick) must survive a re-encode
// round trip.
#include <cstdlib>

#include "kit/data/internal/Lz4Block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kLimit = 4 << 20;
    const auto out = ox::detail::bv41Decode(std::span<const uint8_t>(data, size), kLimit);
    if (!out) return 0;
    if (out->size() > kLimit) std::abort();
    if (out->size() > (64 << 10)) return 0;
    const auto again = ox::detail::bv41Decode(ox::detail::bv41Encode(*out), out->size());
    if (!again || *again != *out) std::abort();
    return 0;
}
