#pragma once
// Windows of the headless user-interface model. A window is the root of a view
// tree shown in a window scene; its root view controller's view fills it as
// its backmost subview. Like the phone's windows, a new window is hidden;
// makeKeyAndVisible shows it and makes it its scene's one key window (a
// window without a scene competes with the other scene-less windows for one
// process-wide key slot).
//
//   auto scene = std::make_shared<ox::WindowScene>();
//   auto window = ox::Window::make(scene);          // the scene's bounds
//   window->setRootViewController(std::make_shared<ox::ViewController>());
//   window->makeKeyAndVisible();
//   ox::ConnectedScenes::connect(scene);
//
// Threading: main thread only; the mutators raise the assertion exception
// elsewhere.

#include <memory>

#include "platform/ui/View.h"

namespace ox {

class ViewController;
class WindowScene;

class Window : public View {
public:
    explicit Window(Rect frame = {});
    ~Window() override;

    // A window with the scene's bounds, attached to it (nullptr: no scene,
    // zero frame).
    static std::shared_ptr<Window> make(const std::shared_ptr<WindowScene>& scene);

    std::shared_ptr<ViewController> rootViewController() const { return rootViewController_; }
    // Puts the controller's view in the window with the window's bounds (in
    // place of the old root's view).
    void setRootViewController(std::shared_ptr<ViewController> controller);

    // Shows the window and makes it key.
    void makeKeyAndVisible();
    // Makes it its scene's key window; the previous key window stops being key.
    void makeKeyWindow();
    bool isKeyWindow() const;

    std::shared_ptr<WindowScene> windowScene() const { return windowScene_.lock(); }
    // Leaves the old scene's windows (and its key slot) and joins the end of
    // the new scene's windows.
    void setWindowScene(const std::shared_ptr<WindowScene>& scene);

private:
    std::shared_ptr<ViewController> rootViewController_;
    std::weak_ptr<WindowScene> windowScene_;
};

}  // namespace ox
