/*
 * Implements lazy view loading, parent–child containment and the presented chain for view
 * controllers. view() builds the view once through loadView and then viewDidLoad. Containment
 * keeps children strongly in the parent's children_ and the parent weakly in parent_. Presentation
 * links presented_ strongly downward and presenting_ weakly upward, always anchored at the topmost
 * container ancestor. Completions are posted to the main queue, so they run only after the call
 * has returned and its state is in place.
 */
#include "platform/ui/ViewController.h"

#include <algorithm>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/Window.h"
#include "platform/ui/internal/MainThread.h"

namespace ox {

namespace {
// A null completion is dropped; any other one is queued and never runs inside the calling method.
void later(ViewController::Completion completion) {
    if (completion) DispatchQueue::main()->async(std::move(completion));
}
}  // namespace

ViewController::ViewController() = default;
ViewController::~ViewController() = default;

std::shared_ptr<View> ViewController::view() {
    OX_UI_REQUIRE_MAIN_THREAD();
    // A view given through setView counts as loaded, so loadView and viewDidLoad are skipped for
    // it.
    if (view_) return view_;
    loadView();
    // An override of loadView that leaves view_ unset still gets an empty view here, so
    // viewDidLoad always runs with a loaded view.
    if (!view_) view_ = std::make_shared<View>();
    viewDidLoad();
    return view_;
}

void ViewController::setView(std::shared_ptr<View> view) {
    OX_UI_REQUIRE_MAIN_THREAD();
    view_ = std::move(view);
}

void ViewController::loadView() {
    view_ = storyboardView_ ? std::move(storyboardView_) : std::make_shared<View>();
    storyboardView_.reset();
}

void ViewController::viewDidLoad() {}

void ViewController::addChildViewController(std::shared_ptr<ViewController> child) {
    OX_UI_REQUIRE_MAIN_THREAD();
    OX_PARAMETER_ASSERT(child != nullptr, "A child view controller must not be nil");
    // Walks from the receiver up through every ancestor; finding the child among them would close
    // a cycle.
    for (auto node = shared_from_this(); node; node = node->parentViewController()) {
        OX_PARAMETER_ASSERT(node != child, "A view controller can't be a child of itself or of its children");
    }
    auto old = child->parentViewController();
    // Re-adding to the same parent returns before any callback fires.
    if (old.get() == this) return;
    // The old parent's removal sends didMove(nullptr) before willMove(new parent) below.
    if (old) child->removeFromParentViewController();
    auto self = shared_from_this();
    // willMove runs before the child is appended and parent_ is set, so the callback still sees
    // the old state.
    child->willMoveToParentViewController(self);
    children_.push_back(child);
    child->parent_ = self;
}

void ViewController::removeFromParentViewController() {
    OX_UI_REQUIRE_MAIN_THREAD();
    auto parent = parentViewController();
    if (!parent) return;
    auto self = shared_from_this();
    auto& siblings = parent->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), self), siblings.end());
    // parent_ is cleared before didMove, so the callback sees no parent.
    parent_.reset();
    didMoveToParentViewController(nullptr);
}

void ViewController::willMoveToParentViewController(const std::shared_ptr<ViewController>&) {}
void ViewController::didMoveToParentViewController(const std::shared_ptr<ViewController>&) {}

// A controller without a parent is its own topmost ancestor.
std::shared_ptr<ViewController> ViewController::topmostAncestor() {
    auto node = shared_from_this();
    while (auto parent = node->parentViewController()) node = parent;
    return node;
}

bool ViewController::presentViewController(std::shared_ptr<ViewController> controller, bool /*animated*/,
                                           Completion completion) {
    OX_UI_REQUIRE_MAIN_THREAD();
    OX_PARAMETER_ASSERT(controller != nullptr, "A presented view controller must not be nil");
    OX_PARAMETER_ASSERT(!controller->presentingViewController(),
                        "Application tried to present a view controller that is already being presented");
    OX_PARAMETER_ASSERT(!controller->parentViewController(),
                        "Application tried to present a view controller that is a child view controller");
    auto presenter = topmostAncestor();
    OX_PARAMETER_ASSERT(presenter != controller, "Application tried to present a view controller on itself");
    // Walks up from the presenter through what presents it; presenting one of those would make the
    // chain a loop.
    for (auto node = presenter->presentingViewController(); node; node = node->presentingViewController()) {
        OX_PARAMETER_ASSERT(node != controller, "Application tried to present a view controller that presents it");
    }
    // The assertions above are checked first, so invalid input throws even when the presenter is
    // busy.
    if (presenter->presented_) return false;
    presenter->presented_ = controller;
    controller->presenting_ = presenter;
    auto presenterView = presenter->viewIfLoaded();
    // Only a presenter whose view is loaded and sits in a window puts the new view on screen;
    // otherwise only the links are set and the presented view stays unloaded.
    if (auto window = presenterView ? presenterView->window() : nullptr) {
        auto view = controller->view();
        view->setFrame(window->bounds());
        window->addSubview(view);
    }
    later(std::move(completion));
    return true;
}

bool ViewController::dismissViewControllerAnimated(bool /*animated*/, Completion completion) {
    OX_UI_REQUIRE_MAIN_THREAD();
    auto target = topmostAncestor();
    // A receiver that presents nothing is the end of a chain, so its presenter dismisses it.
    if (!target->presented_) {
        target = target->presentingViewController();
        if (!target) return false;
    }
    target->dismissPresentedChain();
    later(std::move(completion));
    return true;
}

void ViewController::dismissPresentedChain() {
    // Taking the chain out of presented_ first detaches it from the receiver before each link is
    // undone.
    auto presented = std::move(presented_);
    presented_.reset();
    while (presented) {
        auto next = std::move(presented->presented_);
        presented->presented_.reset();
        presented->presenting_.reset();
        // Only a view sitting directly in a window is taken off; a presented view placed elsewhere
        // stays where it is.
        if (auto view = presented->viewIfLoaded(); view && std::dynamic_pointer_cast<Window>(view->superview())) {
            view->removeFromSuperview();
        }
        presented = std::move(next);
    }
}

}  // namespace ox
