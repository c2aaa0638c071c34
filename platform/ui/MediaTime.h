#pragma once
// A rational media time: value / timescale seconds, with flags and an epoch.
//
//   ox::MediaTime t{1, 2, ox::MediaTime::Valid, 0};
//   t.description();  // "{1/2 = 0.500}"
//
// The description text:
//   valid, finite     "{value/timescale = seconds}" with three decimals;
//                     "~" before the value when the time has been rounded and
//                     ", epoch N" before the brace when the epoch is not 0
//   +infinity         "{+INFINITY}"   (flags Valid | PositiveInfinity)
//   -infinity         "{-INFINITY}"   (flags Valid | NegativeInfinity)
//   indefinite        "{INDEFINITE}"  (flags Valid | Indefinite)
//   anything else     "{INVALID}"     (no Valid flag, or a timescale ≤ 0)
//
// Threading: plain value, any thread.

#include <cstdint>
#include <optional>
#include <string>

namespace ox {

struct MediaTime {
    enum Flags : std::uint32_t {
        Valid = 1u << 0,
        HasBeenRounded = 1u << 1,
        PositiveInfinity = 1u << 2,
        NegativeInfinity = 1u << 3,
        Indefinite = 1u << 4,
    };

    std::int64_t value = 0;
    std::int32_t timescale = 0;
    std::uint32_t flags = 0;
    std::int64_t epoch = 0;

    static MediaTime make(std::int64_t value, std::int32_t timescale) {
        return {value, timescale, timescale > 0 ? std::uint32_t{Valid} : 0u, 0};
    }
    bool isValid() const;
    double seconds() const;  // NaN when invalid or indefinite, ±inf for the infinities
    // The model always has a text; the optional keeps callers honest about the
    // phone, where the description may be missing.
    std::optional<std::string> description() const;

    friend bool operator==(const MediaTime&, const MediaTime&) = default;
};

}  // namespace ox
