/*
 * Implements both dismissers. The custom dismisser keeps one callback under a mutex and runs a
 * copy of it on every dismiss(). The composition dismisser gives each member its own callback, and
 * every such callback marks its member in a shared table. When no entry in that table is left
 * unmarked, the composition's callback runs, but only on the first such occasion. Each member
 * callback reaches the composition through a weak_ptr, so compositions must be owned by a
 * shared_ptr, and the one-shot choice rests on the atomic didDismiss_.
 */
#include "kit/ui/OXLaunchScreenDismisser.h"

#include <algorithm>
#include <utility>

#include "platform/core/Exception.h"

namespace ox {

namespace {

// Both dismissers raise with this text, and the tests match it as the tail of the exception's
// reason.
constexpr const char* kRegisteredTwice = "Cannot register a dismiss block more than once";

}  // namespace

void OXLaunchScreenCustomDismisser::registerDismissBlock(OXLaunchScreenDismissBlock dismissBlock) {
    OX_PARAMETER_ASSERT(dismissBlock != nullptr, "");
    std::lock_guard lock(mutex_);
    // A second registration raises here, before the assignment, so the first callback is the one
    // kept.
    if (dismissBlock_) {
        raiseAssertion("!self.dismissBlock", "-[OXLaunchScreenCustomDismisser registerDismissBlock:]",
                       "OXLaunchScreenCustomDismisser", __LINE__, kRegisteredTwice);
    }
    dismissBlock_ = std::move(dismissBlock);
}

void OXLaunchScreenCustomDismisser::dismiss() {
    // Called outside the lock: the callback may well reach this dismisser again.
    OXLaunchScreenDismissBlock block = dismissBlock();
    // The copy is empty before registration, so calling dismiss() early does nothing.
    if (block) block();
}

// This returns a copy taken under the lock, so dismiss() can run it without holding the mutex.
OXLaunchScreenDismissBlock OXLaunchScreenCustomDismisser::dismissBlock() const {
    std::lock_guard lock(mutex_);
    return dismissBlock_;
}

std::shared_ptr<OXLaunchScreenCompositionDismisser> OXLaunchScreenCompositionDismisser::initWithDismissers(
    Dismissers dismissers) {
    return std::make_shared<OXLaunchScreenCompositionDismisser>(Key{}, std::move(dismissers));
}

// Key is private, so only initWithDismissers can construct a composition, and that keeps it inside
// a shared_ptr for weak_from_this().
OXLaunchScreenCompositionDismisser::OXLaunchScreenCompositionDismisser(Key, Dismissers dismissers)
    : dismissers_(std::move(dismissers)) {
    for (const auto& d : dismissers_) OX_PARAMETER_ASSERT(d != nullptr, "A composition's members must be present");
}

void OXLaunchScreenCompositionDismisser::registerDismissBlock(OXLaunchScreenDismissBlock dismissBlock) {
    OX_PARAMETER_ASSERT(dismissBlock != nullptr, "");
    // The flag is set before any member is asked, so it stays set even when a member later raises.
    if (didRegisterDismissBlock_.exchange(true)) {
        raiseAssertion("!self.didRegisterDismissBlock", "-[OXLaunchScreenCompositionDismisser registerDismissBlock:]",
                       "OXLaunchScreenCompositionDismisser", __LINE__, kRegisteredTwice);
    }

    // The member callbacks share this table, where entry i records that member i has fired;
    // entries never go back to false, so repeat fires from one member count once.
    struct StateTable {
        std::mutex mutex;
        std::vector<bool> fired;
    };
    auto state = std::make_shared<StateTable>();
    state->fired.assign(dismissers_.size(), false);
    auto block = std::make_shared<const OXLaunchScreenDismissBlock>(std::move(dismissBlock));
    // The composition is held weakly so that members outliving it keep nothing alive; once it is
    // gone, they no longer call anything.
    std::weak_ptr<OXLaunchScreenCompositionDismisser> weakSelf = weak_from_this();

    // With no members, no callback is registered anywhere, so an empty composition never fires.
    for (std::size_t i = 0; i < dismissers_.size(); ++i) {
        dismissers_[i]->registerDismissBlock([state, block, weakSelf, i] {
            bool pending;
            {
                std::lock_guard lock(state->mutex);
                state->fired[i] = true;
                // This stays pending while any entry is false. For example, with three members
                // firing 2, 0, 2, 1, the table fills at the fourth fire.
                pending = std::ranges::find(state->fired, false) != state->fired.end();
            }
            auto self = weakSelf.lock();
            if (!self || pending) return;
            // Two members that fire at once after the table filled up can both
            // get here; the exchange lets exactly one of them call.
            if (!self->didDismiss_.exchange(true)) (*block)();
        });
    }
}

}  // namespace ox
