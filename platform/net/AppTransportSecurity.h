#pragma once
// The transport-security policy that decides whether a plain-http URL may be
// loaded. Secure (https) loads are always allowed and always verify the peer.
// Plain http is refused (NSURLErrorAppTransportSecurityRequiresSecureConnection)
// unless the host is a loopback address ("localhost", 127.0.0.0/8, ::1), the
// host matches an exception domain that allows insecure loads, local
// networking is allowed and the host is local (a name without dots, a ".local"
// name, or a private or link-local IP literal), or arbitrary loads are allowed.
// A matching exception domain decides alone, so it can also take back the
// permission that arbitrary loads give. As on the phone, arbitrary loads are
// ignored when the dictionary also carries NSAllowsLocalNetworking,
// NSAllowsArbitraryLoadsForMedia or NSAllowsArbitraryLoadsInWebContent.
//
//   auto ats = ox::AppTransportSecurity::fromDictionary(info.find("NSAppTransportSecurity"));
//   ats.allowsInsecureLoad("cdn.example.com");
//   ox::AppTransportSecurity::setProcessDefault(ats);   // done once by the main bundle
//
// Threading: a plain value; the process default may be read and set from any thread.

#include <map>
#include <string>
#include <string_view>

#include "platform/core/Value.h"

namespace ox {

struct AppTransportSecurity {
    struct ExceptionDomain {
        bool allowsInsecureHTTPLoads = false;
        bool includesSubdomains = false;
    };

    bool allowsArbitraryLoads = false;
    bool allowsLocalNetworking = false;
    // Keyed by lower-cased domain name.
    std::map<std::string, ExceptionDomain, std::less<>> exceptionDomains;

    // Reads an NSAppTransportSecurity dictionary; a null pointer or a value that
    // is no dictionary gives the strict default. Keys of the wrong type count as absent.
    static AppTransportSecurity fromDictionary(const Value* value);
    static AppTransportSecurity fromDictionary(const Dictionary& dictionary);

    // Whether a plain-http load of `host` (lower-case, IPv6 without brackets) is allowed.
    bool allowsInsecureLoad(std::string_view host) const;

    // The policy new session configurations start with; strict until set.
    static AppTransportSecurity processDefault();
    static void setProcessDefault(AppTransportSecurity policy);
};

// True for "localhost" and loopback IP literals (IPv6 without brackets).
bool isLoopbackHost(std::string_view host);

// True for hosts on this machine or its local network: loopback and
// unspecified addresses, private and link-local IP literals, names without
// dots and ".local" names (IPv6 without brackets).
bool isLocalNetworkHost(std::string_view host);

}  // namespace ox
