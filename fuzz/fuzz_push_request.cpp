// What the local push endpoint decides from a backend's request: the path on
// the first line, "name: value" header lines up to an empty line, then the
// body. Every request gets exactly one answer: accepted with the push, or a
// status with a reason, and always an apns-id that is a UUID. The provider
// token check takes the authorization header against a fixed key.
#include <cstdint>
#include <string>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "apps/wrenfall-notify/PushRequest.h"
#include "fuzz/FuzzCheck.h"
#include "platform/core/Value.h"

namespace {

const wrfnotify::PushPolicy& policyWithKey() {
    static const wrfnotify::PushPolicy policy = [] {
        wrfnotify::PushPolicy p;
        EVP_PKEY* key = EVP_EC_gen("P-256");
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, key);
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio, &data);
        std::string problem;
        p.providerKey = wrfnotify::ProviderKey::fromPEM(std::string(data, static_cast<std::size_t>(length)), &problem);
        BIO_free(bio);
        EVP_PKEY_free(key);
        p.keyId = "KEY1";
        p.topic = "com.example.app";
        p.unregistered = {std::string(64, '0')};
        return p;
    }();
    return policy;
}

void checkAnswer(const wrfnotify::PushCheck& check) {
    OX_FUZZ_CHECK((check.status == 200) == check.push.has_value());
    OX_FUZZ_CHECK(check.reason.empty() == (check.status == 200));
    OX_FUZZ_CHECK(ox::UUID::parse(check.apnsId).has_value());
    if (check.push) OX_FUZZ_CHECK(check.push->payload.size() <= wrfnotify::kVoIPPayloadLimit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    wrfnotify::PushHead head;
    head.method = "POST";
    std::size_t at = text.find('\n');
    head.path = std::string(text.substr(0, at));
    std::string_view body;
    while (at != std::string_view::npos) {
        const std::size_t next = text.find('\n', at + 1);
        const std::string_view line = text.substr(at + 1, next == std::string_view::npos ? next : next - at - 1);
        if (line.empty()) {
            body = next == std::string_view::npos ? std::string_view() : text.substr(next + 1);
            break;
        }
        const std::size_t colon = line.find(": ");
        if (colon != std::string_view::npos)
            head.headers.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 2)));
        at = next;
    }
    const std::int64_t now = 1'800'000'000;
    checkAnswer(wrfnotify::checkPush(head, body, body.size(), wrfnotify::PushPolicy{}, now));
    checkAnswer(wrfnotify::checkPush(head, body, body.size(), policyWithKey(), now));
    // A token's reason is one the service gives, or none.
    const std::string reason = wrfnotify::checkProviderToken(text, policyWithKey(), now);
    OX_FUZZ_CHECK(reason.empty() || reason == "MissingProviderToken" || reason == "InvalidProviderToken" ||
                  reason == "ExpiredProviderToken");
    OX_FUZZ_CHECK(wrfnotify::base64URLDecode(wrfnotify::base64URLEncode(text)) == std::string(text));
    return 0;
}
