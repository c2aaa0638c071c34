#pragma once
// What the local push endpoint decides about one request before anything runs:
// the path, method and apns-* headers checked the way the push service checks
// them, the provider token (an ES256 JWT) verified when a key is configured,
// and the answer (status and reason) the service would give. Pure functions of
// their inputs and a clock reading, so every status can be tested without a
// socket.
//
//   wrfnotify::PushPolicy policy;
//   policy.providerKey = wrfnotify::ProviderKey::fromPEMFile("key.p8", &problem);
//   auto check = wrfnotify::checkPush(head, body, policy, std::time(nullptr));
//   if (check.status != 200) respond(check.status, wrfnotify::reasonBody(check.reason));
//
// Failure texts (the reason a refusal carries) are the service's: BadPath,
// MethodNotAllowed, MissingDeviceToken, BadDeviceToken, Unregistered,
// MissingProviderToken, InvalidProviderToken, ExpiredProviderToken,
// DuplicateHeaders, MissingTopic, BadTopic, DeviceTokenNotForTopic,
// InvalidPushType, BadPriority, BadExpirationDate, BadCollapseId, BadMessageId,
// PayloadEmpty, PayloadTooLarge, and BadPayload for a body that is no JSON
// object (the extension could not run it).
//
// Threading: free functions, callable from any thread; a ProviderKey is
// immutable after loading and may be shared between threads.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/wrenfall-notify/PhoneRules.h"

namespace wrfnotify {

// The push service's payload limits: 4 KB (the phone's rules hold the same), 5 KB for VoIP pushes.
constexpr std::size_t kPushPayloadLimit = kPushServicePayloadLimit;
constexpr std::size_t kVoIPPayloadLimit = 5120;
constexpr std::size_t kCollapseIdLimit = 64;
// A provider token is good for an hour after its "iat".
constexpr std::int64_t kProviderTokenLifetime = 3600;

// The public half of the provider's ES256 key (P-256).
class ProviderKey {
public:
    // A PEM public key, or a PEM private key (the .p8 file a provider holds)
    // whose public half is taken. Null, with *problem saying why, otherwise.
    static std::shared_ptr<const ProviderKey> fromPEM(std::string_view pem, std::string* problem);
    static std::shared_ptr<const ProviderKey> fromPEMFile(const std::filesystem::path& file, std::string* problem);
    ~ProviderKey();
    ProviderKey(const ProviderKey&) = delete;
    ProviderKey& operator=(const ProviderKey&) = delete;

    // True when `signature` (r‖s, 64 bytes, as JWS carries it) signs `input` with SHA-256.
    bool verify(std::string_view input, std::string_view signature) const;

private:
    struct Key;
    explicit ProviderKey(Key* key) : key_(key) {}
    Key* key_;
};

struct PushPolicy {
    // Token authentication when set; without it any or no authorization header is accepted.
    std::shared_ptr<const ProviderKey> providerKey;
    std::optional<std::string> keyId;   // the "kid" a token must name, when set
    std::optional<std::string> teamId;  // the "iss" a token must name, when set
    // The one topic the app's pushes go to (its bundle identifier), when set.
    std::optional<std::string> topic;
    // Device tokens (lower-case hex) answered with 410 Unregistered.
    std::set<std::string> unregistered;
};

// The request as it arrived: pseudo-headers and the headers in order, names lower-case.
struct PushHead {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
};

// What the endpoint hands on once a push is accepted.
struct AcceptedPush {
    std::string apnsId;       // the request's UUID as sent, or a generated one (upper-case)
    std::string deviceToken;  // lower-case hex
    std::string topic;
    std::string pushType;  // "alert" when the header was absent
    int priority = 10;
    std::optional<std::int64_t> expiration;
    std::optional<std::string> collapseId;
    std::string payload;
};

struct PushCheck {
    int status = 200;
    std::string reason;  // empty on success
    // The apns-id for the response: the request's when it was a valid UUID, else a new one.
    std::string apnsId;
    std::optional<AcceptedPush> push;  // set exactly when status is 200
};

// The service's decision. `payloadSize` is the body's full size even when
// only its first bytes were kept (`body` holds at most the limit + 1 bytes).
PushCheck checkPush(const PushHead& head, std::string_view body, std::size_t payloadSize, const PushPolicy& policy,
                    std::int64_t now);

// Empty when the token is good at `now`, else the reason for refusing it.
std::string checkProviderToken(std::string_view authorization, const PushPolicy& policy, std::int64_t now);

// The JSON body of a refusal: {"reason":"BadPriority"}; 410 adds "timestamp" (milliseconds).
std::string reasonBody(std::string_view reason, std::optional<std::int64_t> timestampMillis = std::nullopt);

// Base64url without padding, both ways; decoding refuses other characters.
std::string base64URLEncode(std::string_view bytes);
std::optional<std::string> base64URLDecode(std::string_view text);

}  // namespace wrfnotify
