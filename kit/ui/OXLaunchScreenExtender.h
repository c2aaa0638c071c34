#pragma once
// Keeps the launch screen up while the application gets ready. The extender
// puts a fresh copy of the launch screen over the visible screen (as the host
// controller's child, its view frontmost) and, once its dismisser fires,
// fades it out over 0.25 seconds on the views' animation clock, removes it
// and calls the completion once. Nobody needs to keep the extender: the
// callback it registers with its dismisser holds it until the fade is over.
//
//   auto config = std::make_shared<ox::OXLaunchScreenCustomDismisser>();
//   auto content = std::make_shared<ox::OXLaunchScreenCustomDismisser>();
//   ox::OXLaunchScreenExtender::extendLaunchScreenWithDismissers({config, content}, [] { startTour(); });
//   ...
//   config->dismiss();
//   content->dismiss();   // the fade starts; startTour() runs when it ends
//
// The one-call form shows the main bundle's launch storyboard (its name under
// "UILaunchStoryboardName" in Info.plist) over visibleViewController(). A
// missing name raises the internal-inconsistency exception with "%@ property
// list cannot be found in the main bundle" (the key). A storyboard that cannot
// be loaded is logged at ERROR ("Failed to load the launch storyboard %@: %@")
// and, like a missing visible controller, gives the kit's nullability line:
// nothing is shown then, yet the completion still runs after the dismissers
// fired and the fade's time passed, so start-up goes on.
//
// Threading: main thread, apart from the dismissers: a dismiss callback that
// arrives on another thread starts the fade from the main queue.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/ui/OXLaunchScreenDismisser.h"
#include "platform/ui/ViewController.h"

namespace ox {

class OXLaunchScreenExtender : public std::enable_shared_from_this<OXLaunchScreenExtender> {
    struct Key {};

public:
    using Completion = std::function<void()>;
    static constexpr double fadeDuration = 0.25;  // seconds

    // Either controller may be null (nothing is shown then); the dismisser may not.
    static std::shared_ptr<OXLaunchScreenExtender> initWithViewControllerToPresent(
        std::shared_ptr<ViewController> viewControllerToPresent, std::shared_ptr<ViewController> hostViewController,
        std::shared_ptr<OXLaunchScreenDismisser> dismisser, Completion completion = nullptr);
    OXLaunchScreenExtender(Key, std::shared_ptr<ViewController> viewControllerToPresent,
                           std::shared_ptr<ViewController> hostViewController,
                           std::shared_ptr<OXLaunchScreenDismisser> dismisser, Completion completion);

    // Shows the launch screen and registers dismissLaunchScreenBlock() with the
    // dismisser (which raises when called twice).
    void extendLaunchScreen();
    // The callback for the dismisser. It holds the extender until the fade is
    // over; calls after the first do nothing.
    OXLaunchScreenDismissBlock dismissLaunchScreenBlock();

    const std::shared_ptr<ViewController>& viewControllerToPresent() const { return viewControllerToPresent_; }
    const std::shared_ptr<ViewController>& hostViewController() const { return hostViewController_; }
    const std::shared_ptr<OXLaunchScreenDismisser>& dismisser() const { return dismisser_; }
    const Completion& completion() const { return completion_; }

    static void extendLaunchScreenWithDismissers(OXLaunchScreenCompositionDismisser::Dismissers dismissers,
                                                 Completion completion);
    // The initial controller of the main bundle's launch storyboard; null
    // (logged) when it cannot be had.
    static std::shared_ptr<ViewController> defaultLaunchScreen();
    static std::string defaultLaunchStoryboardName();
    // The end of the presented chain from the root controller of the key window
    // of the first foreground window scene that has one; null (logged) when
    // there is none.
    static std::shared_ptr<ViewController> visibleViewController();

private:
    struct SelfReference;
    void fadeOut(const std::shared_ptr<SelfReference>& reference);

    const std::shared_ptr<ViewController> viewControllerToPresent_;
    const std::shared_ptr<ViewController> hostViewController_;
    const std::shared_ptr<OXLaunchScreenDismisser> dismisser_;
    const Completion completion_;
};

}  // namespace ox
