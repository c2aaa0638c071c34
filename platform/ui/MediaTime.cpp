/*
 * Converts a rational media time into seconds and into a description text. Both methods call
 * isValid first, so an invalid time never reaches the division by timescale. After that, the flags
 * are tested in a fixed order: indefinite, then positive infinity, then negative infinity.
 */
#include "platform/ui/MediaTime.h"

#include <cmath>
#include <limits>

#include "platform/core/Format.h"

namespace ox {

bool MediaTime::isValid() const {
    if (!(flags & Valid)) return false;
    // The infinities and indefinite times need no timescale.
    return (flags & (PositiveInfinity | NegativeInfinity | Indefinite)) || timescale > 0;
}

double MediaTime::seconds() const {
    // Indefinite is tested before the infinities, so a time flagged both Indefinite and
    // PositiveInfinity gives NaN.
    if (!isValid() || (flags & Indefinite)) return std::numeric_limits<double>::quiet_NaN();
    if (flags & PositiveInfinity) return std::numeric_limits<double>::infinity();
    if (flags & NegativeInfinity) return -std::numeric_limits<double>::infinity();
    // A valid finite time has timescale > 0 here, so the division is safe. Example: -3/600 gives
    // -0.005.
    return static_cast<double>(value) / timescale;
}

std::optional<std::string> MediaTime::description() const {
    if (!isValid()) return std::string("{INVALID}");
    if (flags & Indefinite) return std::string("{INDEFINITE}");
    if (flags & PositiveInfinity) return std::string("{+INFINITY}");
    if (flags & NegativeInfinity) return std::string("{-INFINITY}");
    // %.3f rounds to three decimals, so 2/3 shows 0.667. The "~" appears only when HasBeenRounded
    // is set.
    std::string text = stringWithFormat("{%s%lld/%d = %.3f", (flags & HasBeenRounded) ? "~" : "",
                                         static_cast<long long>(value), timescale, seconds());
    if (epoch != 0) text += stringWithFormat(", epoch %lld", static_cast<long long>(epoch));
    return text + "}";
}

}  // namespace ox
