// The response side of the HTTP client on a server's head: the URL that
// answered on the first line, then the head's lines as the transport hands
// them over. Reading the head, the response built from it (media type,
// charset, declared length, suggested file name) and the redirect target it
// names must never crash; the suggested name must stay a bare file name, and a
// redirect target that passes the session's check must be a usable http(s) URL.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/net/HTTPURLResponse.h"
#include "platform/net/internal/ResponseHead.h"
#include "fuzz/FuzzCheck.h"

namespace {

bool isBareFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t first = text.find('\n');
    const std::string from(text.substr(0, first));
    text = first == std::string_view::npos ? std::string_view() : text.substr(first + 1);

    ox::HTTPURLResponse::HeaderFields fields;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
        text.remove_prefix(line.size());
        if (ox::net_detail::readHeadLine(line, fields) == ox::net_detail::HeadLine::End) break;
    }
    for (const auto& [name, value] : fields) OX_FUZZ_CHECK(name.find('\n') == std::string::npos);

    const ox::HTTPURLResponse response(ox::URL(from), 200, fields);
    if (const auto& type = response.MIMEType()) {
        OX_FUZZ_CHECK(!type->empty() && type->find(';') == std::string::npos);
        for (char c : *type) OX_FUZZ_CHECK(c < 'A' || c > 'Z');
    }
    OX_FUZZ_CHECK(response.expectedContentLength() >= -1);
    OX_FUZZ_CHECK(isBareFileName(response.suggestedFilename()));
    const ox::Dictionary all = response.allHeaderFields();
    for (const auto& [name, value] : all) OX_FUZZ_CHECK(response.valueForHTTPHeaderField(name) == *value.string());

    const ox::AppTransportSecurity policy{};
    const auto origin = ox::net_detail::vet(from, policy);
    if (origin.error) return 0;
    if (auto next = ox::net_detail::redirectTarget(origin.url, fields)) {
        const auto target = ox::net_detail::vet(*next, policy);
        if (!target.error) {
            OX_FUZZ_CHECK(!target.url.empty() && !target.host.empty());
            OX_FUZZ_CHECK(target.scheme == "http" || target.scheme == "https");
            // Checked once more where the session follows it: the same verdict.
            OX_FUZZ_CHECK(ox::net_detail::vet(target.url, policy).host == target.host);
        }
    }
    return 0;
}
