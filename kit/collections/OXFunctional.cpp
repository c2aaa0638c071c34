/*
 * Out-of-line helpers for the collection operations: two raise helpers that throw exceptions with
 * fixed messages, and an even draw below a bound built on getrandom.
 */
#include "kit/collections/OXFunctional.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <limits>

namespace ox::detail {

void raiseAbsentInsertion(std::string_view operation) {
    throw Exception(std::string(NSInvalidArgumentException),
                    stringWithFormat("*** %s: attempt to insert nil object", operation));
}

void raiseMutatedWhileEnumerating() {
    throw Exception(std::string(NSGenericException), "*** Collection was mutated while being enumerated.");
}

namespace {
// Fills one 64-bit word from getrandom, looping because a call may return fewer bytes than asked;
// an interrupted call is retried and any other failure is fatal.
std::uint64_t secureRandomWord() {
    std::uint64_t word = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&word);
    std::size_t filled = 0;
    while (filled < sizeof word) {
        ssize_t n = ::getrandom(bytes + filled, sizeof word - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            fatalError("the system's secure random source failed");
        }
        filled += static_cast<std::size_t>(n);
    }
    return word;
}
}  // namespace

std::size_t secureUniformBelow(std::size_t bound) {
    // Rejection sampling: draws in the short last stretch of the word range
    // would favour the low values.
    const std::uint64_t b = bound;
    // limit is a multiple of b, so the values in [0, limit) split evenly over the residues. For b
    // = 3, max % 3 is 0 and only r = max is rejected.
    const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() - std::numeric_limits<std::uint64_t>::max() % b;
    std::uint64_t r;
    do {
        r = secureRandomWord();
    } while (r >= limit);
    return static_cast<std::size_t>(r % b);
}

}  // namespace ox::detail
