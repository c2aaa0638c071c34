/*
 * Makes Window a View that starts hidden and records which window is key: in its WindowScene's
 * keyWindow_ when it has a scene, otherwise in one process-wide weak slot. setWindowScene moves
 * the window between scenes' windows_ lists and drops its key status. Mutators require the main
 * thread, and shared_from_this needs the window owned by a shared_ptr.
 */
#include "platform/ui/Window.h"

#include <algorithm>

#include "platform/ui/Scene.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/internal/MainThread.h"

namespace ox {

namespace {
// The key slot of windows without a scene.
std::weak_ptr<Window>& scenelessKeyWindow() {
    // Weak, so the slot never keeps a window alive; once it is destroyed, no sceneless window
    // counts as key.
    static std::weak_ptr<Window> window;
    return window;
}
}  // namespace

Window::Window(Rect frame) : View(frame) { setHidden(true); }

Window::~Window() = default;

std::shared_ptr<Window> Window::make(const std::shared_ptr<WindowScene>& scene) {
    auto window = std::make_shared<Window>(scene ? scene->bounds() : Rect{});
    if (scene) window->setWindowScene(scene);
    return window;
}

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
    OX_UI_REQUIRE_MAIN_THREAD();
    if (controller == rootViewController_) return;
    if (rootViewController_) {
        // The old view is removed only while this window is still its direct superview.
        if (auto old = rootViewController_->viewIfLoaded(); old && old->superview().get() == this) {
            old->removeFromSuperview();
        }
    }
    rootViewController_ = std::move(controller);
    if (!rootViewController_) return;
    auto view = rootViewController_->view();
    view->setFrame(bounds());
    // Index 0 puts the root view behind any other subviews.
    insertSubview(view, 0);
}

void Window::makeKeyAndVisible() {
    OX_UI_REQUIRE_MAIN_THREAD();
    setHidden(false);
    makeKeyWindow();
}

void Window::makeKeyWindow() {
    OX_UI_REQUIRE_MAIN_THREAD();
    auto self = std::static_pointer_cast<Window>(shared_from_this());
    if (auto scene = windowScene()) {
        scene->keyWindow_ = self;
    } else {
        scenelessKeyWindow() = self;
    }
}

bool Window::isKeyWindow() const {
    if (auto scene = windowScene()) return scene->keyWindow_.lock().get() == this;
    return scenelessKeyWindow().lock().get() == this;
}

void Window::setWindowScene(const std::shared_ptr<WindowScene>& scene) {
    OX_UI_REQUIRE_MAIN_THREAD();
    auto old = windowScene();
    if (old == scene) return;
    auto self = std::static_pointer_cast<Window>(shared_from_this());
    // Read before windowScene_ changes, since isKeyWindow looks at the current scene; key status
    // is not carried to the new scene.
    const bool wasKey = isKeyWindow();
    if (old) {
        if (wasKey) old->keyWindow_.reset();
        old->windows_.erase(std::remove(old->windows_.begin(), old->windows_.end(), self), old->windows_.end());
    } else if (wasKey) {
        scenelessKeyWindow().reset();
    }
    windowScene_ = scene;
    if (scene) scene->windows_.push_back(self);
}

}  // namespace ox
