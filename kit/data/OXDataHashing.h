#pragma once
// Message digests and HMAC over byte buffers (MD5, SHA-1, SHA-256,
// HMAC-SHA-256), and text shortcuts that digest a text's UTF-8 bytes and
// return the digest as upper-case hexadecimal. A text that is no valid Unicode
// (malformed UTF-8, an unpaired UTF-16 surrogate) gives an absent result and
// the kit's nullability line in the log.
//
//   ox::Bytes digest = ox::ox_SHA256(bytes);                        // 32 bytes
//   ox::Bytes mac = ox::ox_HMACSHA256WithKey(bytes, key);            // 32 bytes
//   std::optional<std::string> hex = ox::ox_SHA256(std::string_view("abc"));  // "BA7816BF…"
//
// Threading: stateless; any thread.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/Value.h"

namespace ox {

Bytes ox_MD5(std::span<const std::uint8_t> data);
Bytes ox_SHA1(std::span<const std::uint8_t> data);
Bytes ox_SHA256(std::span<const std::uint8_t> data);
// Any key length, the empty key included.
Bytes ox_HMACSHA256WithKey(std::span<const std::uint8_t> data, std::span<const std::uint8_t> key);

// Text shortcuts: upper-case hexadecimal of the digest of the UTF-8 bytes.
std::optional<std::string> ox_MD5(std::string_view text);
std::optional<std::string> ox_SHA1(std::string_view text);
std::optional<std::string> ox_SHA256(std::string_view text);
std::optional<std::string> ox_HMACSHA256WithKey(std::string_view text, std::span<const std::uint8_t> key);
std::optional<std::string> ox_MD5(std::u16string_view text);
std::optional<std::string> ox_SHA1(std::u16string_view text);
std::optional<std::string> ox_SHA256(std::u16string_view text);
std::optional<std::string> ox_HMACSHA256WithKey(std::u16string_view text, std::span<const std::uint8_t> key);

// The same digests over input that arrives in pieces, in constant memory:
//   ox::OXDigestStream sha(ox::OXDigestAlgorithm::SHA256);
//   sha.update(chunk1); sha.update(chunk2);
//   ox::Bytes digest = sha.finish();   // as ox_SHA256(chunk1 + chunk2)
// HMACSHA256 takes the key (any length) at construction. finish() ends the
// stream; using it afterwards is a programming error.
enum class OXDigestAlgorithm { MD5, SHA1, SHA256, HMACSHA256 };

class OXDigestStream {
public:
    explicit OXDigestStream(OXDigestAlgorithm algorithm, std::span<const std::uint8_t> key = {});
    ~OXDigestStream();
    OXDigestStream(const OXDigestStream&) = delete;
    OXDigestStream& operator=(const OXDigestStream&) = delete;

    void update(std::span<const std::uint8_t> data);
    Bytes finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace ox
