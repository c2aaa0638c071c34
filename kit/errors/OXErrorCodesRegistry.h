#pragma once
// The process-wide registry from error code to description. Each product
// registers its own codes once; codes and descriptions are each unique across
// the whole registry, and every error built by the kit carries its code's
// registered description.
//
//   ox::OXErrorCodesRegistry::sharedRegistry().registerErrorCodes({{1000, "MyAppErrorCodeNetwork"}});
//   ox::OXErrorCodesRegistry::sharedRegistry().descriptionForErrorCode(2);  // "OXErrorCodeFileNotFound"
//
// A clash raises NSInvalidArgumentException and changes nothing.
// Threading: safe from any thread (a reader/writer lock guards the mapping),
// though products are expected to register at load time.

#include <cstdint>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>

namespace ox {

class OXErrorCodesRegistry {
public:
    using Mapping = std::map<std::int64_t, std::string>;

    OXErrorCodesRegistry() = default;
    static OXErrorCodesRegistry& sharedRegistry();

    void registerErrorCodes(const Mapping& entries);
    std::optional<std::string> descriptionForErrorCode(std::int64_t code) const;
    Mapping mapping() const;
    void setMapping(Mapping mapping);

private:
    mutable std::shared_mutex lock_;
    Mapping mapping_;
};

}  // namespace ox
