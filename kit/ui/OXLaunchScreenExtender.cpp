/*
 * Implements the extender. extendLaunchScreen attaches the launch controller to its host and hands
 * the dismisser the callback built by dismissLaunchScreenBlock. On its first run, that callback
 * starts fadeOut on the main thread, and the fade's completion detaches the controller and runs
 * the completion. A shared SelfReference links these steps: it holds the extender from
 * registration until the fade ends, and its mutex and flag turn later calls into no-ops. The
 * static helpers supply the launch storyboard and the visible controller for the one-call form.
 */
#include "kit/ui/OXLaunchScreenExtender.h"

#include <mutex>
#include <utility>

#include "kit/collections/OXFunctional.h"
#include "kit/logging/OXLogger.h"
#include "kit/logging/OXNullability.h"
#include "kit/ui/ViewController+OX.h"
#include "platform/bundle/Bundle.h"
#include "platform/core/Exception.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/Scene.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"

namespace ox {

namespace {

// This is the Info.plist key whose string value names the launch storyboard.
constexpr const char* kLaunchStoryboardNameKey = "UILaunchStoryboardName";

}  // namespace

// What the dismiss callback holds: the extender until the fade has ended.
struct OXLaunchScreenExtender::SelfReference {
    // The mutex guards both fields, since the callback may run on any thread while fadeOut's
    // completion runs on the main one.
    std::mutex mutex;
    // A strong reference chain (extender, dismisser, callback, this struct, extender) keeps an
    // ownerless extender alive; moving this pointer out when the fade ends breaks the chain.
    std::shared_ptr<OXLaunchScreenExtender> extender;
    // This is set by the first call and never cleared.
    bool dismissing = false;
};

std::shared_ptr<OXLaunchScreenExtender> OXLaunchScreenExtender::initWithViewControllerToPresent(
    std::shared_ptr<ViewController> viewControllerToPresent, std::shared_ptr<ViewController> hostViewController,
    std::shared_ptr<OXLaunchScreenDismisser> dismisser, Completion completion) {
    // Because the constructor needs the private Key, every extender lives in a shared_ptr, which
    // shared_from_this() requires.
    return std::make_shared<OXLaunchScreenExtender>(Key{}, std::move(viewControllerToPresent),
                                                    std::move(hostViewController), std::move(dismisser),
                                                    std::move(completion));
}

OXLaunchScreenExtender::OXLaunchScreenExtender(Key, std::shared_ptr<ViewController> viewControllerToPresent,
                                               std::shared_ptr<ViewController> hostViewController,
                                               std::shared_ptr<OXLaunchScreenDismisser> dismisser,
                                               Completion completion)
    : viewControllerToPresent_(std::move(viewControllerToPresent)),
      hostViewController_(std::move(hostViewController)),
      dismisser_(std::move(dismisser)),
      completion_(std::move(completion)) {
    // Only the dismisser is checked; null controllers are allowed.
    OX_PARAMETER_ASSERT(dismisser_ != nullptr, "");
}

void OXLaunchScreenExtender::extendLaunchScreen() {
    // Without both controllers nothing is shown, yet registration still happens, so the completion
    // can still run.
    if (hostViewController_ && viewControllerToPresent_) {
        ox_addChildViewController(hostViewController_, viewControllerToPresent_);
    }
    // A dismisser that already holds a callback raises here, after the child has been added.
    dismisser_->registerDismissBlock(dismissLaunchScreenBlock());
}

OXLaunchScreenDismissBlock OXLaunchScreenExtender::dismissLaunchScreenBlock() {
    auto reference = std::make_shared<SelfReference>();
    reference->extender = shared_from_this();
    return [reference] {
        std::shared_ptr<OXLaunchScreenExtender> self;
        {
            std::lock_guard lock(reference->mutex);
            // Both later calls made while the fade runs and calls made after it ended stop here.
            if (reference->dismissing || !reference->extender) return;
            reference->dismissing = true;
            // This copy keeps the extender alive outside the lock until fadeOut is scheduled or
            // has run.
            self = reference->extender;
        }
        // The views may only be touched on the main thread; a dismisser that
        // fires elsewhere must not take the application down.
        if (RunLoop::isMainThread()) {
            self->fadeOut(reference);
        } else {
            // The captures keep the extender and the reference alive until the main queue runs
            // this block.
            DispatchQueue::main()->async([self, reference] { self->fadeOut(reference); });
        }
    };
}

void OXLaunchScreenExtender::fadeOut(const std::shared_ptr<SelfReference>& reference) {
    // With no controller to present, the view is null, and the animation still runs its full
    // duration before its completion; the missing-storyboard test relies on that.
    std::shared_ptr<View> view = viewControllerToPresent_ ? viewControllerToPresent_->view() : nullptr;
    View::animate(
        fadeDuration,
        [view] {
            if (view) view->setAlpha(0);
        },
        [reference](bool) {
            std::shared_ptr<OXLaunchScreenExtender> self;
            {
                std::lock_guard lock(reference->mutex);
                // Moving the pointer out breaks the reference cycle and leaves the reference
                // empty, so later callbacks return early.
                self = std::move(reference->extender);
            }
            if (!self) return;
            // A controller that was never added to a host has no parent, so there is nothing to
            // remove.
            if (self->viewControllerToPresent_ && self->viewControllerToPresent_->parentViewController()) {
                ox_removeFromParentViewController(self->viewControllerToPresent_);
            }
            if (self->completion_) self->completion_();
        });
}

void OXLaunchScreenExtender::extendLaunchScreenWithDismissers(OXLaunchScreenCompositionDismisser::Dismissers dismissers,
                                                              Completion completion) {
    // The composition is created before the launch screen and host are looked up. An empty list
    // never fires, so the completion would never run.
    auto composition = OXLaunchScreenCompositionDismisser::initWithDismissers(std::move(dismissers));
    initWithViewControllerToPresent(defaultLaunchScreen(), visibleViewController(), composition,
                                    std::move(completion))
        ->extendLaunchScreen();
}

std::string OXLaunchScreenExtender::defaultLaunchStoryboardName() {
    std::optional<Value> name = Bundle::main()->objectForInfoDictionaryKey(kLaunchStoryboardNameKey);
    // A missing key and a value that is not a string, such as an integer, both raise.
    if (!name || !name->string()) {
        raiseAssertion("launchStoryboardName", "+[OXLaunchScreenExtender defaultLaunchStoryboardName]",
                       "OXLaunchScreenExtender", __LINE__,
                       stringWithFormat("%@ property list cannot be found in the main bundle",
                                        std::string(kLaunchStoryboardNameKey)));
    }
    return *name->string();
}

std::shared_ptr<ViewController> OXLaunchScreenExtender::defaultLaunchScreen() {
    const std::string name = defaultLaunchStoryboardName();
    ErrorRef error;
    std::shared_ptr<Storyboard> storyboard = Storyboard::load(name, nullptr, &error);
    // After this error line, ox_checkNonnull below logs the nullability line too, giving two lines
    // in total.
    if (!storyboard) OX_LOG_ERROR("Failed to load the launch storyboard %@: %@", name, error);
    return ox_checkNonnull(storyboard ? storyboard->instantiateInitialViewController() : nullptr);
}

std::shared_ptr<ViewController> OXLaunchScreenExtender::visibleViewController() {
    // This picks the first match in ConnectedScenes order: a window scene, foreground active or
    // inactive, with a key window.
    std::optional<std::shared_ptr<Scene>> scene = ox_first(ConnectedScenes::all(), [](const std::shared_ptr<Scene>& s) {
        auto windowScene = std::dynamic_pointer_cast<WindowScene>(s);
        if (!windowScene) return false;
        const SceneActivationState state = windowScene->activationState();
        return (state == SceneActivationState::ForegroundActive ||
                state == SceneActivationState::ForegroundInactive) &&
               windowScene->keyWindow() != nullptr;
    });
    auto windowScene = scene ? std::dynamic_pointer_cast<WindowScene>(*scene) : nullptr;
    // Each ox_checkNonnull logs when it gets null, so having no matching scene yields two lines:
    // one here and one for the root controller.
    std::shared_ptr<Window> window = ox_checkNonnull(windowScene ? windowScene->keyWindow() : nullptr);
    std::shared_ptr<ViewController> controller = ox_checkNonnull(window ? window->rootViewController() : nullptr);
    while (controller && controller->presentedViewController()) controller = controller->presentedViewController();
    return controller;
}

}  // namespace ox
