// Images come from bundles and the network: any bytes, PNG or JPEG, must give
// an image whose pixel buffer matches its size, or nothing, never a crash or a
// huge allocation. Seeds: testing/data/image-seeds.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <utility>

#include "platform/ui/Image.h"

namespace {

// libpng and libjpeg are the system's, built without coverage, so the fuzzer
// sees only this file and would keep one input of each kind. Each outcome
// (format, decoded or not, order of magnitude of the size) is made a function
// of its own, so inputs that reach different parts of the decoders stay in
// the corpus.
volatile unsigned sink;
template <unsigned N>
void reached() {
    sink = N;
}
constexpr auto outcomes = []<unsigned... N>(std::integer_sequence<unsigned, N...>) {
    return std::array{&reached<N>...};
}(std::make_integer_sequence<unsigned, 96>{});

unsigned bucket(std::uint64_t n) { return std::min(15u, unsigned(std::bit_width(n)) / 2); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto image = ox::Image::withData(std::span(data, size));
    unsigned format = size >= 2 && data[0] == 0x89 ? 1 : size >= 2 && data[0] == 0xFF ? 2 : 0;
    if (!image) {
        outcomes[format * 32 + bucket(size)]();
        return 0;
    }
    if (image->pixels().size() != std::size_t{image->pixelWidth()} * image->pixelHeight() * 4) std::abort();
    outcomes[format * 32 + 16 + bucket(std::uint64_t{image->pixelWidth()} * image->pixelHeight())]();
    return 0;
}
