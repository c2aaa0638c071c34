// One libFuzzer driver per decoder of outside input in kit/data; the decoder is
// chosen at build time (OX_FUZZ_TARGET). Every decoder must fail cleanly on
// anything it cannot read, and what it accepts must survive a round trip.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "kit/data/OXDataCompression.h"
#include "kit/data/OXDataEncoding.h"
#include "kit/data/OXDataEncryption.h"
#include "kit/data/OXSecureFile.h"
#include "kit/data/internal/CompressionStream.h"

namespace {

#define OX_FUZZ_HEX 1
#define OX_FUZZ_BASE64 2
#define OX_FUZZ_XZ 3
#define OX_FUZZ_DEFLATE 4
#define OX_FUZZ_DECRYPT 5
#define OX_FUZZ_SECURE_FILE 6

// Small enough that a decompression bomb is cut off long before the fuzzer's
// memory limit.
constexpr std::size_t kMaxOutput = std::size_t{16} << 20;

void check(bool condition) {
    if (!condition) std::abort();
}

[[maybe_unused]] void decompress(std::span<const std::uint8_t> in, ox::OXCompressionType type) {
    ox::ErrorRef error;
    auto out = ox::detail::dataUsingCompression(in, type, ox::OXCompressionOperationDecompress,
                                                {.maxOutput = kMaxOutput}, &error);
    check(out.has_value() != (error != nullptr));
    if (out) {
        check(!out->empty() && out->size() <= kMaxOutput);
        // The xz encoder sets up tens of MiB per call; its round trip is left
        // to the unit tests so the decoder gets the fuzzing time.
        if (type == ox::OXCompressionTypeLZMA) return;
        auto again = ox::ox_compressWithCompressionType(*out, type);
        check(again && ox::ox_decompressWithCompressionType(*again, type) == out);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> in(data, size);
    [[maybe_unused]] const std::string_view text(reinterpret_cast<const char*>(data), size);
#if OX_FUZZ_TARGET == OX_FUZZ_HEX
    ox::ErrorRef error;
    auto bytes = ox::ox_dataWithHexString(text, &error);
    check(bytes.has_value() != (error != nullptr));
    if (bytes) check(ox::ox_dataWithHexString(ox::ox_hexString(*bytes)) == bytes);
#elif OX_FUZZ_TARGET == OX_FUZZ_BASE64
    if (auto bytes = ox::dataWithBase64EncodedString(text)) {
        check(ox::dataWithBase64EncodedString(ox::ox_base64(*bytes)) == bytes);
    }
    if (auto bytes = ox::initWithURLSafeBase64EncodedString(text)) {
        check(ox::initWithURLSafeBase64EncodedString(ox::ox_urlSafeBase64(*bytes)) == bytes);
    }
#elif OX_FUZZ_TARGET == OX_FUZZ_XZ
    decompress(in, ox::OXCompressionTypeLZMA);
#elif OX_FUZZ_TARGET == OX_FUZZ_DEFLATE
    decompress(in, ox::OXCompressionTypeZLIB);
#elif OX_FUZZ_TARGET == OX_FUZZ_DECRYPT
    // First byte: key length selector (some of them invalid); then key, then the buffer.
    if (size < 1) return 0;
    static constexpr std::size_t kKeyLengths[] = {16, 24, 32, 0, 7, 33};
    const std::size_t keyLength = kKeyLengths[data[0] % 6];
    if (size < 1 + keyLength) return 0;
    const auto key = in.subspan(1, keyLength);
    const auto sealed = in.subspan(1 + keyLength);
    ox::ErrorRef error;
    auto plain = ox::ox_decryptWithKey(sealed, key, &error);
    check(plain.has_value() != (error != nullptr));
    if (plain) {
        check(plain->size() + 16 <= sealed.size());
        if (sealed.size() > 16) {
            auto again = ox::ox_encryptWithKey(*plain, key, sealed.first(16));
            check(again && std::equal(again->begin(), again->end(), sealed.begin(), sealed.end()));
        }
    }
#elif OX_FUZZ_TARGET == OX_FUZZ_SECURE_FILE
    static const std::uint8_t kKey[] = {'f', 'u', 'z', 'z', '-', 'k', 'e', 'y'};
    ox::ErrorRef error;
    auto content = ox::OXSecureFile::dataWithSecureData(in, kKey, &error);
    check(content.has_value() != (error != nullptr));
#else
#error "OX_FUZZ_TARGET names no decoder"
#endif
    return 0;
}
