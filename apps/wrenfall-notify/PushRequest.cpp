/*
 * Decides how the local push endpoint answers one request, checking it the way the push service
 * would. checkPush runs its checks in a fixed order: path, method and device token, then the
 * provider token, then the apns-* headers, the unregistered list and the payload. The first
 * failure becomes the status and reason, and a request that passes everything yields an
 * AcceptedPush. checkProviderToken splits a bearer JWT with base64URLDecode and checks its
 * signature through ProviderKey::verify before it reads any claim. ProviderKey owns an OpenSSL key
 * that is limited to P-256.
 */
#include "apps/wrenfall-notify/PushRequest.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "platform/core/Value.h"
#include "platform/json/JSONSerialization.h"

namespace wrfnotify {

// Owned by exactly one ProviderKey, whose destructor frees both the EVP_PKEY and this holder.
struct ProviderKey::Key {
    EVP_PKEY* pkey = nullptr;
};

// `problem` must be non-null, since every failure path writes through it. A public key is tried
// first, then the same buffer is read again as a private key.
std::shared_ptr<const ProviderKey> ProviderKey::fromPEM(std::string_view pem, std::string* problem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) {
        *problem = "out of memory";
        return nullptr;
    }
    EVP_PKEY* pkey = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    if (!pkey) {
        (void)BIO_reset(bio);
        // A pass-phrase callback that refuses: an encrypted key is reported, never prompted for.
        pkey = PEM_read_bio_PrivateKey(bio, nullptr, [](char*, int, int, void*) { return 0; }, nullptr);
    }
    BIO_free(bio);
    if (!pkey) {
        *problem = "no PEM public or private key (an encrypted key is not supported)";
        return nullptr;
    }
    char group[64] = {};
    size_t length = 0;
    // Only a key on the prime256v1 curve passes; for example, an EC key on secp384r1 is freed and
    // refused here.
    if (!EVP_PKEY_is_a(pkey, "EC") || EVP_PKEY_get_group_name(pkey, group, sizeof group, &length) != 1 ||
        std::string_view(group) != "prime256v1") {
        EVP_PKEY_free(pkey);
        *problem = "the key is not an EC P-256 key (ES256 needs one)";
        return nullptr;
    }
    // From here the shared_ptr owns the key, and deleting the ProviderKey frees the EVP_PKEY.
    return std::shared_ptr<const ProviderKey>(new ProviderKey(new Key{pkey}));
}

// Adds the path to a parse failure's message, giving for example "key.p8: the key is not an EC
// P-256 key (ES256 needs one)".
std::shared_ptr<const ProviderKey> ProviderKey::fromPEMFile(const std::filesystem::path& file, std::string* problem) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        *problem = "cannot read " + file.string();
        return nullptr;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto key = fromPEM(text, problem);
    if (!key) *problem = file.string() + ": " + *problem;
    return key;
}

ProviderKey::~ProviderKey() {
    EVP_PKEY_free(key_->pkey);
    delete key_;
}

// JWS carries the signature as two 32-byte big-endian halves, r then s, while EVP_DigestVerify
// expects an ECDSA signature in DER. The halves are therefore rebuilt into an ECDSA_SIG and
// re-encoded before verifying.
bool ProviderKey::verify(std::string_view input, std::string_view signature) const {
    if (signature.size() != 64) return false;
    const auto* raw = reinterpret_cast<const unsigned char*>(signature.data());
    ECDSA_SIG* sig = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(raw, 32, nullptr);
    BIGNUM* s = BN_bin2bn(raw + 32, 32, nullptr);
    // ECDSA_SIG_set0 takes ownership of r and s only when it succeeds, so on any failure each part
    // is freed on its own.
    if (!sig || !r || !s || ECDSA_SIG_set0(sig, r, s) != 1) {
        BN_free(r);
        BN_free(s);
        ECDSA_SIG_free(sig);
        return false;
    }
    unsigned char* der = nullptr;
    // i2d_ECDSA_SIG allocates `der`, and OPENSSL_free releases it once verification is done.
    const int derLength = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    if (derLength <= 0) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool good = ctx && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key_->pkey) == 1 &&
                      EVP_DigestVerify(ctx, der, static_cast<size_t>(derLength),
                                       reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
    EVP_MD_CTX_free(ctx);
    OPENSSL_free(der);
    return good;
}

namespace {

// Each character's index is its 6-bit value, so "-" is 62 and "_" is 63.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Only these apns-push-type values are accepted, and they must be lower-case because the lookup is
// exact.
const std::set<std::string, std::less<>> kPushTypes = {"alert",        "background", "location",    "voip",
                                                       "complication", "fileprovider", "mdm", "liveactivity",
                                                       "pushtotalk",   "controls",   "widgets"};

bool isHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// The 18-digit cap keeps std::stoll in checkPush from overflowing, since every 18-digit number
// fits in int64.
bool isDecimal(std::string_view text) {
    return !text.empty() && text.size() <= 18 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The returned pointer points into `holder`, so the caller must keep `holder` alive while it uses
// the result. The result is null when the segment is not base64url or is not JSON.
const ox::Dictionary* jsonObject(std::string_view segment, ox::Value* holder) {
    auto text = base64URLDecode(segment);
    if (!text) return nullptr;
    auto value = ox::JSONSerialization::JSONObjectWithData(*text);
    if (!value) return nullptr;
    *holder = std::move(*value);
    return holder->dictionary();
}

// Returns null when the key is absent; otherwise it returns whatever the value's string() accessor
// gives.
const std::string* textField(const ox::Dictionary& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : it->second.string();
}

}  // namespace

// Bits collect in `bits`, and each complete 6-bit group becomes one character. For "M" (0x4D),
// 010011 gives 'T'; the 2 leftover bits 01 are shifted up to 010000 and give 'Q', so the result is
// "TQ" with no padding.
std::string base64URLEncode(std::string_view bytes) {
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (unsigned char c : bytes) {
        bits = (bits << 8) | c;
        count += 8;
        while (count >= 6) {
            count -= 6;
            out += kAlphabet[(bits >> count) & 63];
        }
    }
    if (count > 0) out += kAlphabet[(bits << (6 - count)) & 63];
    return out;
}

// A length of 1 mod 4 leaves a lone 6-bit group that cannot form a byte, so it is refused.
// Leftover bits under 8 are dropped: for "TQ", 12 bits yield the single byte 0x4D. The padding
// character '=' is not in the alphabet, so it is refused.
std::optional<std::string> base64URLDecode(std::string_view text) {
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const auto at = kAlphabet.find(c);
        if (at == std::string_view::npos) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(at);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// With no key configured, every authorization value, including none, passes. The scheme is
// compared case-insensitively, and "Bearer " followed by nothing counts as invalid, not as
// missing.
std::string checkProviderToken(std::string_view authorization, const PushPolicy& policy, std::int64_t now) {
    if (!policy.providerKey) return "";
    constexpr std::string_view kScheme = "bearer ";
    if (authorization.empty()) return "MissingProviderToken";
    if (authorization.size() <= kScheme.size() || lowered(authorization.substr(0, kScheme.size())) != kScheme)
        return "InvalidProviderToken";
    const std::string_view token = authorization.substr(kScheme.size());
    const auto firstDot = token.find('.');
    const auto secondDot = firstDot == std::string_view::npos ? firstDot : token.find('.', firstDot + 1);
    // The token must have exactly two dots, splitting it into header, claims and signature.
    if (secondDot == std::string_view::npos || token.find('.', secondDot + 1) != std::string_view::npos)
        return "InvalidProviderToken";
    ox::Value headerHolder, claimsHolder;
    const ox::Dictionary* header = jsonObject(token.substr(0, firstDot), &headerHolder);
    const ox::Dictionary* claims = jsonObject(token.substr(firstDot + 1, secondDot - firstDot - 1), &claimsHolder);
    const auto signature = base64URLDecode(token.substr(secondDot + 1));
    if (!header || !claims || !signature) return "InvalidProviderToken";
    const std::string* alg = textField(*header, "alg");
    if (!alg || *alg != "ES256") return "InvalidProviderToken";
    // The signature before the claims: an unsigned token learns nothing about what the server expects.
    if (!policy.providerKey->verify(token.substr(0, secondDot), *signature)) return "InvalidProviderToken";
    if (policy.keyId) {
        const std::string* kid = textField(*header, "kid");
        if (!kid || *kid != *policy.keyId) return "InvalidProviderToken";
    }
    if (policy.teamId) {
        const std::string* iss = textField(*claims, "iss");
        if (!iss || *iss != *policy.teamId) return "InvalidProviderToken";
    }
    auto iat = claims->find("iat");
    // A missing "iat", or one without an integer value, refuses the token.
    const auto issued = iat == claims->end() ? std::nullopt : iat->second.intValue();
    if (!issued) return "InvalidProviderToken";
    // A token from the future is a clock gone wrong on the provider's side; a minute of skew is forgiven.
    if (*issued > now + 60) return "InvalidProviderToken";
    // With now = 5000, an iat of 1400 (age 3600) is still good, and 1399 is expired.
    if (now - *issued > kProviderTokenLifetime) return "ExpiredProviderToken";
    return "";
}

PushCheck checkPush(const PushHead& head, std::string_view body, std::size_t payloadSize, const PushPolicy& policy,
                    std::int64_t now) {
    PushCheck check;
    std::vector<std::pair<std::string_view, std::string_view>> apns;
    std::string_view authorization;
    std::optional<std::string_view> requestedId;
    // If a header repeats, the last value wins here, but such requests are refused later as
    // DuplicateHeaders.
    for (const auto& [name, value] : head.headers) {
        if (name == "authorization") authorization = value;
        if (name == "apns-id") requestedId = value;
    }
    const auto requestedUUID = requestedId ? ox::UUID::parse(*requestedId) : std::nullopt;
    // The apns-id is settled before any refusal so that every answer, even a 404, carries one. An
    // invalid requested id is replaced by a fresh UUID.
    check.apnsId = requestedUUID ? std::string(*requestedId) : ox::UUID().string();
    // Returns a copy of `check` with the refusal set, so `push` stays unset on every refusal.
    auto refuse = [&](int status, std::string reason) {
        check.status = status;
        check.reason = std::move(reason);
        return check;
    };

    constexpr std::string_view kPrefix = "/3/device/";
    // Only the part before '?' is matched, so a query string does not change the result.
    const std::string_view path = std::string_view(head.path).substr(0, head.path.find('?'));
    if (path.substr(0, kPrefix.size()) != kPrefix) return refuse(404, "BadPath");
    if (head.method != "POST") return refuse(405, "MethodNotAllowed");
    const std::string_view token = path.substr(kPrefix.size());
    if (token.empty()) return refuse(400, "MissingDeviceToken");
    // The token must be 64 hex digits. It is lower-cased so that lookups in policy.unregistered,
    // which holds lower-case tokens, match tokens sent in upper case.
    if (token.size() != 64 || !isHex(token)) return refuse(400, "BadDeviceToken");
    const std::string deviceToken = lowered(token);

    // Authentication comes before every apns-* check, so an unauthenticated sender only ever sees
    // path, method, token or 403 answers.
    if (auto reason = checkProviderToken(authorization, policy, now); !reason.empty()) return refuse(403, reason);

    std::set<std::string_view> seen;
    for (const auto& [name, value] : head.headers) {
        // `rfind(x, 0) == 0` is a prefix test, so only apns-* and authorization headers must be
        // unique.
        if (name.rfind("apns-", 0) == 0 || name == "authorization")
            if (!seen.insert(name).second) return refuse(400, "DuplicateHeaders");
    }
    auto header = [&](std::string_view name) -> std::optional<std::string_view> {
        for (const auto& [key, value] : head.headers)
            if (key == name) return value;
        return std::nullopt;
    };

    // Reported only after authentication, even though the bad id was already replaced above.
    if (requestedId && !requestedUUID) return refuse(400, "BadMessageId");
    const auto topic = header("apns-topic");
    if (!topic || topic->empty()) return refuse(400, "MissingTopic");
    // A topic must be printable ASCII with no spaces, up to 255 characters.
    if (topic->size() > 255 ||
        !std::all_of(topic->begin(), topic->end(), [](unsigned char c) { return c > 0x20 && c < 0x7F; }))
        return refuse(400, "BadTopic");
    if (policy.topic) {
        // The app's own topic and its suffixed ones (.voip, .complication, …) reach it.
        const std::string base = *policy.topic;
        // With policy topic "com.example.app", "com.example.app.voip" passes and
        // "com.example.application" is refused.
        if (*topic != base && topic->rfind(base + ".", 0) != 0) return refuse(400, "DeviceTokenNotForTopic");
    }
    const std::string pushType(header("apns-push-type").value_or("alert"));
    if (!kPushTypes.count(pushType)) return refuse(400, "InvalidPushType");
    int priority = 10;
    // Only the exact strings "10", "5" and "1" are accepted, so "05" is refused.
    if (auto text = header("apns-priority")) {
        if (*text == "10") priority = 10;
        else if (*text == "5") priority = 5;
        else if (*text == "1") priority = 1;
        else return refuse(400, "BadPriority");
    }
    std::optional<std::int64_t> expiration;
    if (auto text = header("apns-expiration")) {
        if (!isDecimal(*text)) return refuse(400, "BadExpirationDate");
        expiration = std::stoll(std::string(*text));
    }
    std::optional<std::string> collapseId;
    if (auto text = header("apns-collapse-id")) {
        if (text->empty() || text->size() > kCollapseIdLimit) return refuse(400, "BadCollapseId");
        collapseId = std::string(*text);
    }
    // The unregistered answer comes only once the headers are valid, and before any payload
    // checks.
    if (policy.unregistered.count(deviceToken)) return refuse(410, "Unregistered");

    // A VoIP push may be larger: a 5000-byte body is refused as alert but accepted as voip.
    const std::size_t limit = pushType == "voip" ? kVoIPPayloadLimit : kPushPayloadLimit;
    if (payloadSize > limit) return refuse(413, "PayloadTooLarge");
    if (payloadSize == 0) return refuse(400, "PayloadEmpty");
    // Because payloadSize is no more than the limit here, `body` holds the whole payload and not a
    // truncated prefix.
    auto parsed = ox::JSONSerialization::JSONObjectWithData(body);
    if (!parsed || !parsed->dictionary()) return refuse(400, "BadPayload");

    check.push = AcceptedPush{check.apnsId, deviceToken, std::string(*topic), pushType, priority, expiration,
                              collapseId,   std::string(body)};
    return check;
}

// If serialization fails, the body falls back to "{}".
std::string reasonBody(std::string_view reason, std::optional<std::int64_t> timestampMillis) {
    ox::Dictionary body{{"reason", std::string(reason)}};
    if (timestampMillis) body.emplace("timestamp", *timestampMillis);
    return ox::JSONSerialization::dataWithJSONObject(body).value_or("{}");
}

}  // namespace wrfnotify
