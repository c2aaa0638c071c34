/*
 * Implements the progress object's checked fraction constructor and its stored-property
 * registration, plus map, which transforms only a final value's result.
 */
#include "kit/execution/OXProgress.h"

#include <cmath>

#include "platform/core/Format.h"

namespace ox {

OX_REGISTER_CLASS(OXProgress, c) {
    c.storedProperty("progress", [](const OXProgress& p) { return p.progress(); });
    c.storedProperty("result", [](const OXProgress& p) { return p.result(); });
}

namespace detail {
// Both comparisons are false for NaN, so NaN is refused like fractions outside [0, 1].
void checkProgressFraction(double progress) {
    OX_PARAMETER_ASSERT(progress >= 0 && progress <= 1, "Progress must be in range [0, 1], got %g", progress);
}
}  // namespace detail

OXProgress::OXProgress(double progress) : progress_(progress) { detail::checkProgressFraction(progress); }

OXProgress::Ref OXProgress::map(const Ref& self, const std::function<Value(const Value&)>& transform) {
    if (!self->hasResult()) return self;
    return progressWithResult(transform(self->result()));
}

}  // namespace ox
