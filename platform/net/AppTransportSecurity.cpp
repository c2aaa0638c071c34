/*
 * Decides plain-http loads per host from a policy built from an NSAppTransportSecurity dictionary.
 * Hosts are lower-cased and parsed as IP literals where possible, with zone suffixes dropped and
 * IPv4-mapped addresses treated as IPv4. Loopback hosts pass first; otherwise the longest matching
 * exception domain decides, then local networking, then arbitrary loads. The process default is a
 * function-local static, copied in and out under its own mutex.
 */
#include "platform/net/AppTransportSecurity.h"

#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/net/internal/AsciiLowercase.h"

namespace ox {

using net_detail::asciiLowercase;

namespace {

bool flag(const Dictionary& d, std::string_view key) {
    auto it = d.find(key);
    if (it == d.end()) return false;
    // Present keys that are not booleans count as false, the same as absent keys.
    return it->second.boolValue().value_or(false);
}

struct IPAddress {
    bool v6 = false;
    std::array<unsigned char, 16> bytes{};
};

std::optional<IPAddress> parseIP(std::string_view host) {
    std::string text(host);
    // Cuts a zone suffix, as in fe80::1%eth0, so inet_pton accepts the address.
    if (auto zone = text.find('%'); zone != std::string::npos) text.resize(zone);
    IPAddress ip;
    // An IPv4 address fills only the first four bytes; the rest stay zero.
    if (inet_pton(AF_INET, text.c_str(), ip.bytes.data()) == 1) return ip;
    ip.v6 = true;
    if (inet_pton(AF_INET6, text.c_str(), ip.bytes.data()) == 1) {
        // An IPv4-mapped address is judged as the IPv4 address it carries.
        static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        // Zero bytes 0 to 9 followed by 0xff in bytes 10 and 11 mark an IPv4-mapped address; its
        // last four bytes become an IPv4 address with v6 false.
        if (std::memcmp(ip.bytes.data(), mapped, 12) == 0) {
            IPAddress v4;
            std::memcpy(v4.bytes.data(), ip.bytes.data() + 12, 4);
            return v4;
        }
        return ip;
    }
    return std::nullopt;
}

bool isLocalHost(std::string_view host) {
    if (auto ip = parseIP(host)) {
        const auto& b = ip->bytes;
        // IPv4 ranges: 10/8, 172.16/12 (second byte 16 to 31), 192.168/16 and link-local
        // 169.254/16. IPv6 ranges: link-local fe80::/10 and unique-local fc00::/7.
        if (!ip->v6)
            return b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168) ||
                   (b[0] == 169 && b[1] == 254);
        return (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) || (b[0] & 0xfe) == 0xfc;
    }
    // A name that is not a literal counts as local when it has no dot or ends in .local.
    return host.find('.') == std::string_view::npos || host.ends_with(".local");
}

std::mutex defaultMutex;
AppTransportSecurity& defaultPolicy() {
    static AppTransportSecurity policy;
    return policy;
}

}  // namespace

bool isLoopbackHost(std::string_view host) {
    // Compared as given; allowsInsecureLoad and isLocalNetworkHost lower-case the host before
    // calling.
    if (host == "localhost") return true;
    auto ip = parseIP(host);
    if (!ip) return false;
    if (!ip->v6) return ip->bytes[0] == 127;
    static constexpr std::array<unsigned char, 16> one = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return ip->bytes == one;
}

bool isLocalNetworkHost(std::string_view hostText) {
    std::string host = asciiLowercase(hostText);
    if (isLoopbackHost(host) || isLocalHost(host)) return true;
    // 0.0.0.0/8 and :: reach this machine when connected to.
    auto ip = parseIP(host);
    if (!ip) return false;
    if (!ip->v6) return ip->bytes[0] == 0;
    return ip->bytes == std::array<unsigned char, 16>{};
}

AppTransportSecurity AppTransportSecurity::fromDictionary(const Value* value) {
    if (!value || !value->dictionary()) return {};
    return fromDictionary(*value->dictionary());
}

AppTransportSecurity AppTransportSecurity::fromDictionary(const Dictionary& d) {
    AppTransportSecurity policy;
    // Presence alone counts: NSAllowsLocalNetworking set to false still turns off arbitrary loads.
    bool finerKeys = d.contains("NSAllowsLocalNetworking") || d.contains("NSAllowsArbitraryLoadsForMedia") ||
                     d.contains("NSAllowsArbitraryLoadsInWebContent");
    policy.allowsArbitraryLoads = flag(d, "NSAllowsArbitraryLoads") && !finerKeys;
    policy.allowsLocalNetworking = flag(d, "NSAllowsLocalNetworking");
    if (auto it = d.find("NSExceptionDomains"); it != d.end() && it->second.dictionary()) {
        for (const auto& [domain, entry] : *it->second.dictionary()) {
            const Dictionary* e = entry.dictionary();
            if (!e) continue;
            ExceptionDomain x;
            x.allowsInsecureHTTPLoads =
                flag(*e, "NSExceptionAllowsInsecureHTTPLoads") || flag(*e, "NSThirdPartyExceptionAllowsInsecureHTTPLoads");
            x.includesSubdomains = flag(*e, "NSIncludesSubdomains");
            // Domains that differ only in case fall into one entry, and one overwrites the other.
            policy.exceptionDomains[asciiLowercase(domain)] = x;
        }
    }
    return policy;
}

bool AppTransportSecurity::allowsInsecureLoad(std::string_view hostText) const {
    std::string host = asciiLowercase(hostText);
    if (isLoopbackHost(host)) return true;
    // The most specific matching exception domain wins.
    const ExceptionDomain* match = nullptr;
    std::size_t matchLength = 0;
    for (const auto& [domain, entry] : exceptionDomains) {
        // The dot check keeps badexample.com from matching example.com: with sizes 14 and 11 it
        // looks at index 2, which is d.
        bool matches = host == domain ||
                       (entry.includesSubdomains && host.size() > domain.size() && host.ends_with(domain) &&
                        host[host.size() - domain.size() - 1] == '.');
        // Two distinct matching domains are both suffixes of the host, so they never tie in
        // length. Example: for v1.api.example.com, api.example.com beats example.com.
        if (matches && domain.size() >= matchLength) {
            match = &entry;
            matchLength = domain.size();
        }
    }
    // A matching entry decides even when it refuses, which takes back arbitrary loads for that
    // domain.
    if (match) return match->allowsInsecureHTTPLoads;
    if (allowsLocalNetworking && isLocalHost(host)) return true;
    return allowsArbitraryLoads;
}

AppTransportSecurity AppTransportSecurity::processDefault() {
    std::lock_guard lock(defaultMutex);
    return defaultPolicy();
}

void AppTransportSecurity::setProcessDefault(AppTransportSecurity policy) {
    std::lock_guard lock(defaultMutex);
    defaultPolicy() = std::move(policy);
}

}  // namespace ox
