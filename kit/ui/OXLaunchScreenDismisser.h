#pragma once
// Signals that tell a held launch screen it may go (see OXLaunchScreenExtender).
// A dismisser takes one callback in its lifetime and calls it when its
// condition is met. The custom dismisser fires whenever the application calls
// dismiss(); the composition dismisser fires once, when every one of its
// members has fired at least once.
//
//   auto config = std::make_shared<ox::OXLaunchScreenCustomDismisser>();
//   auto content = std::make_shared<ox::OXLaunchScreenCustomDismisser>();
//   auto both = ox::OXLaunchScreenCompositionDismisser::initWithDismissers({config, content});
//   both->registerDismissBlock([] { hideLaunchScreen(); });
//   content->dismiss();   // nothing yet
//   config->dismiss();    // hideLaunchScreen() runs here, on this thread
//
// Registering a second callback with either dismisser raises the
// internal-inconsistency exception with the message "Cannot register a dismiss
// block more than once"; an empty callback, or an empty member in a
// composition, raises the invalid-argument exception.
//
// Threading: any thread. A composition's members may fire from different
// threads; its callback runs once, on the thread of the member that completed
// it. The launch-screen work a callback usually starts belongs on the main
// thread, so fire dismissers there unless the callback moves its work itself.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/core/Object.h"

namespace ox {

using OXLaunchScreenDismissBlock = std::function<void()>;

class OXLaunchScreenDismisser {
    OX_INTERFACE(OXLaunchScreenDismisser)
public:
    virtual ~OXLaunchScreenDismisser() = default;
    virtual void registerDismissBlock(OXLaunchScreenDismissBlock dismissBlock) = 0;
};

class OXLaunchScreenCustomDismisser : public OXLaunchScreenDismisser {
public:
    void registerDismissBlock(OXLaunchScreenDismissBlock dismissBlock) override;
    // Calls the registered callback, if any, every time.
    void dismiss();
    // A copy of the registered callback; empty before registration.
    OXLaunchScreenDismissBlock dismissBlock() const;

private:
    mutable std::mutex mutex_;
    OXLaunchScreenDismissBlock dismissBlock_;
};

class OXLaunchScreenCompositionDismisser : public OXLaunchScreenDismisser,
                                           public std::enable_shared_from_this<OXLaunchScreenCompositionDismisser> {
    struct Key {};

public:
    using Dismissers = std::vector<std::shared_ptr<OXLaunchScreenDismisser>>;

    // Shared ownership is required: members reach the composition weakly.
    static std::shared_ptr<OXLaunchScreenCompositionDismisser> initWithDismissers(Dismissers dismissers);
    OXLaunchScreenCompositionDismisser(Key, Dismissers dismissers);

    // Registers one callback with every member, in list order. A member that
    // refuses (it already has a callback) raises its own exception; the
    // members before it keep theirs.
    void registerDismissBlock(OXLaunchScreenDismissBlock dismissBlock) override;

    bool didDismiss() const { return didDismiss_.load(); }
    bool didRegisterDismissBlock() const { return didRegisterDismissBlock_.load(); }
    const Dismissers& dismissers() const { return dismissers_; }

private:
    std::atomic<bool> didDismiss_{false};
    std::atomic<bool> didRegisterDismissBlock_{false};
    const Dismissers dismissers_;
};

}  // namespace ox
