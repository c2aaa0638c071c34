/*
 * Computes MD5, SHA-1, SHA-256 and HMAC-SHA-256 through OpenSSL's EVP interface, with each
 * algorithm fetched once into a function-local static. Byte overloads digest a buffer in one call
 * and end the process on any OpenSSL failure. Text overloads first make sure the text is valid
 * UTF-8, converting UTF-16 with ICU, then return upper-case hex, or nothing after logging the
 * nullability line. OXDigestStream keeps a digest or HMAC context in its State, feeds it in
 * update() and closes it in finish(), after which any further call is fatal.
 */
#include "kit/data/OXDataHashing.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <unicode/ustring.h>

#include <memory>

#include "kit/data/OXDataEncoding.h"
#include "kit/data/internal/Utf8.h"
#include "kit/logging/OXNullability.h"
#include "platform/core/Exception.h"

namespace ox {
namespace {

// Fetched once: an implicit fetch on every call costs more than hashing a
// short input.
const EVP_MD* digestNamed(const char* name) {
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    if (!md) fatalError(stringWithFormat("OpenSSL offers no %s digest", name));
    return md;
}
const EVP_MD* md5() {
    // Fetched on the first call and reused by every later one.
    static const EVP_MD* md = digestNamed("MD5");
    return md;
}
const EVP_MD* sha1() {
    static const EVP_MD* md = digestNamed("SHA1");
    return md;
}
const EVP_MD* sha256() {
    static const EVP_MD* md = digestNamed("SHA256");
    return md;
}
EVP_MAC* hmac() {
    // The lambda runs once, inside the static's initialisation, so the null check happens only on
    // first use.
    static EVP_MAC* mac = [] {
        EVP_MAC* m = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        if (!m) fatalError("OpenSSL offers no HMAC");
        return m;
    }();
    return mac;
}

Bytes digest(const EVP_MD* md, std::span<const std::uint8_t> data) {
    // The output size comes from the digest: 16 bytes for MD5, 20 for SHA-1 and 32 for SHA-256.
    Bytes out(static_cast<std::size_t>(EVP_MD_get_size(md)));
    unsigned int length = 0;
    // EVP takes a size_t count, so inputs of 4 GiB and more are digested whole.
    if (EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr) != 1) {
        fatalError("EVP_Digest failed");
    }
    return out;
}

// The UTF-8 bytes of a text, or absent (after the nullability line) when the
// text is no valid Unicode.
std::optional<std::string> utf8Of(std::u16string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    const auto* units = reinterpret_cast<const UChar*>(text.data());
    // A longer text cannot be counted in ICU's int32_t lengths, so it is treated as invalid.
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
    // The first pass has no buffer and only measures; ICU reports U_BUFFER_OVERFLOW_ERROR when
    // bytes are needed, and an unpaired surrogate fails here because no substitution character is
    // set.
    u_strToUTF8(nullptr, 0, &length, units, static_cast<int32_t>(text.size()), &status);
    // Overflow is the expected status, and warnings are no failures, so empty text passes as well.
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
    std::string out(static_cast<std::size_t>(length), '\0');
    status = U_ZERO_ERROR;
    // The buffer is exactly length bytes with no room for a terminator; ICU's resulting warning is
    // no failure, and std::string keeps its own terminator.
    u_strToUTF8(out.data(), length, nullptr, units, static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    return out;
}

template <class F>
std::optional<std::string> hexOfText(std::string_view text, F&& f) {
    if (!detail::isValidUtf8(text)) {
        OXLogNullability();
        return std::nullopt;
    }
    return ox_hexString(f(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
}

template <class F>
std::optional<std::string> hexOfText(std::u16string_view text, F&& f) {
    std::optional<std::string> utf8 = utf8Of(text);
    if (!utf8) {
        // A failed conversion logs here; ICU's output is valid UTF-8 and passes the other
        // overload's check, so each bad text logs exactly one line.
        OXLogNullability();
        return std::nullopt;
    }
    return hexOfText(std::string_view(*utf8), std::forward<F>(f));
}

}  // namespace

Bytes ox_MD5(std::span<const std::uint8_t> data) { return digest(md5(), data); }
Bytes ox_SHA1(std::span<const std::uint8_t> data) { return digest(sha1(), data); }
Bytes ox_SHA256(std::span<const std::uint8_t> data) { return digest(sha256(), data); }

// Each call builds and frees its own MAC context; the parameter list picks SHA-256 as the HMAC
// digest.
Bytes ox_HMACSHA256WithKey(std::span<const std::uint8_t> data, std::span<const std::uint8_t> key) {
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(EVP_MAC_CTX_new(hmac()), EVP_MAC_CTX_free);
    // Writable because OSSL_PARAM_construct_utf8_string takes a non-const pointer; the size 0
    // below makes OpenSSL take the length from the terminator.
    char digestName[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                                 OSSL_PARAM_construct_end()};
    // OpenSSL refuses a null key pointer even for the empty key.
    static const std::uint8_t kNoKey = 0;
    Bytes out(32);
    std::size_t length = 0;
    // The steps short-circuit in order; an empty key passes a real address with length 0, so no
    // key byte is read, and the output must be exactly 32 bytes.
    if (!ctx || EVP_MAC_init(ctx.get(), key.empty() ? &kNoKey : key.data(), key.size(), params) != 1 ||
        EVP_MAC_update(ctx.get(), data.data(), data.size()) != 1 ||
        EVP_MAC_final(ctx.get(), out.data(), &length, out.size()) != 1 || length != out.size()) {
        fatalError("HMAC-SHA-256 failed");
    }
    return out;
}

std::optional<std::string> ox_MD5(std::string_view text) {
    return hexOfText(text, [](auto bytes) { return ox_MD5(bytes); });
}
std::optional<std::string> ox_SHA1(std::string_view text) {
    return hexOfText(text, [](auto bytes) { return ox_SHA1(bytes); });
}
std::optional<std::string> ox_SHA256(std::string_view text) {
    return hexOfText(text, [](auto bytes) { return ox_SHA256(bytes); });
}
std::optional<std::string> ox_HMACSHA256WithKey(std::string_view text, std::span<const std::uint8_t> key) {
    // The lambda holds the span, a view of the caller's key, which stays valid for the length of
    // this call.
    return hexOfText(text, [key](auto bytes) { return ox_HMACSHA256WithKey(bytes, key); });
}
std::optional<std::string> ox_MD5(std::u16string_view text) {
    return hexOfText(text, [](auto bytes) { return ox_MD5(bytes); });
}
std::optional<std::string> ox_SHA1(std::u16string_view text) {
    return hexOfText(text, [](auto bytes) { return ox_SHA1(bytes); });
}
std::optional<std::string> ox_SHA256(std::u16string_view text) {
    return hexOfText(text, [](auto bytes) { return ox_SHA256(bytes); });
}
std::optional<std::string> ox_HMACSHA256WithKey(std::u16string_view text, std::span<const std::uint8_t> key) {
    return hexOfText(text, [key](auto bytes) { return ox_HMACSHA256WithKey(bytes, key); });
}

}  // namespace ox

namespace ox {

// The constructor sets exactly one of md and mac, and update() and finish() choose their path by
// whether mac is set; size is the output length, and finished stops any call after finish().
struct OXDigestStream::State {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md{nullptr, EVP_MD_CTX_free};
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> mac{nullptr, EVP_MAC_CTX_free};
    std::size_t size = 0;
    bool finished = false;
};

// The key is used only for HMACSHA256 and ignored by the other algorithms.
OXDigestStream::OXDigestStream(OXDigestAlgorithm algorithm, std::span<const std::uint8_t> key)
    : state_(std::make_unique<State>()) {
    if (algorithm == OXDigestAlgorithm::HMACSHA256) {
        state_->mac.reset(EVP_MAC_CTX_new(hmac()));
        char digestName[] = "SHA256";
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                                     OSSL_PARAM_construct_end()};
        static const std::uint8_t kNoKey = 0;
        // The same setup as the one-shot HMAC, so a stream over the same bytes and key gives the
        // same 32 bytes.
        if (!state_->mac ||
            EVP_MAC_init(state_->mac.get(), key.empty() ? &kNoKey : key.data(), key.size(), params) != 1)
            fatalError("HMAC-SHA-256 failed");
        state_->size = 32;
        return;
    }
    // Any value other than MD5, SHA1 or HMACSHA256 gives SHA-256.
    const EVP_MD* md = algorithm == OXDigestAlgorithm::MD5 ? md5() : algorithm == OXDigestAlgorithm::SHA1 ? sha1()
                                                                                                       : sha256();
    state_->md.reset(EVP_MD_CTX_new());
    if (!state_->md || EVP_DigestInit_ex(state_->md.get(), md, nullptr) != 1) fatalError("EVP_DigestInit failed");
    state_->size = static_cast<std::size_t>(EVP_MD_get_size(md));
}

// Defined here, where State is complete, because the unique_ptr's deleter needs the full type.
OXDigestStream::~OXDigestStream() = default;

void OXDigestStream::update(std::span<const std::uint8_t> data) {
    if (state_->finished) fatalError("OXDigestStream used after finish()");
    const bool ok = state_->mac ? EVP_MAC_update(state_->mac.get(), data.data(), data.size()) == 1
                                : EVP_DigestUpdate(state_->md.get(), data.data(), data.size()) == 1;
    if (!ok) fatalError("digest update failed");
}

Bytes OXDigestStream::finish() {
    if (state_->finished) fatalError("OXDigestStream used after finish()");
    // Set before the final call, so a second finish() is fatal even though this one already
    // produced output.
    state_->finished = true;
    Bytes out(state_->size);
    bool ok;
    if (state_->mac) {
        std::size_t length = 0;
        ok = EVP_MAC_final(state_->mac.get(), out.data(), &length, out.size()) == 1 && length == out.size();
    } else {
        unsigned int length = 0;
        ok = EVP_DigestFinal_ex(state_->md.get(), out.data(), &length) == 1 && length == out.size();
    }
    if (!ok) fatalError("digest final failed");
    return out;
}

}  // namespace ox
