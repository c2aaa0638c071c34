#pragma once
// Scenes of the headless user-interface model: one instance of the
// application's interface with an activation state, and the window scene that
// holds windows (in the order they joined) and knows its key window.
// ConnectedScenes is the application's list of connected scenes, in the order
// the host connected them; nothing fills it by itself: the host program or a
// test does.
//
//   auto scene = std::make_shared<ox::WindowScene>("main", ox::Size{390, 844});
//   scene->setActivationState(ox::SceneActivationState::ForegroundActive);
//   ox::ConnectedScenes::connect(scene);
//   for (const auto& s : ox::ConnectedScenes::all()) ...
//
// Threading: main thread only; the mutators raise the assertion exception
// elsewhere.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Geometry.h"

namespace ox {

class Window;

enum class SceneActivationState { Unattached, ForegroundActive, ForegroundInactive, Background };

class Scene : public std::enable_shared_from_this<Scene> {
public:
    explicit Scene(std::string identifier = {});
    virtual ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    const std::string& identifier() const { return identifier_; }
    // Unattached until the host says otherwise.
    SceneActivationState activationState() const { return activationState_; }
    void setActivationState(SceneActivationState state);

private:
    std::string identifier_;
    SceneActivationState activationState_ = SceneActivationState::Unattached;
};

class WindowScene : public Scene {
public:
    static constexpr Size defaultScreenSize{390, 844};

    explicit WindowScene(std::string identifier = {}, Size screenSize = defaultScreenSize);
    ~WindowScene() override;

    // The screen's bounds: origin (0, 0) and the screen's size in points.
    Rect bounds() const { return {{0, 0}, screenSize_}; }
    // In the order they joined (Window::setWindowScene / Window::make).
    const std::vector<std::shared_ptr<Window>>& windows() const { return windows_; }
    // nullptr when no window of the scene is key.
    std::shared_ptr<Window> keyWindow() const { return keyWindow_.lock(); }

private:
    friend class Window;
    Size screenSize_;
    std::vector<std::shared_ptr<Window>> windows_;
    std::weak_ptr<Window> keyWindow_;
};

// The application's connected scenes.
class ConnectedScenes {
public:
    // In connection order.
    static const std::vector<std::shared_ptr<Scene>>& all();
    // Appends the scene; a connected scene stays where it is. Raises the
    // parameter-assertion exception for nullptr.
    static void connect(std::shared_ptr<Scene> scene);
    // False when it was not connected.
    static bool disconnect(const std::shared_ptr<Scene>& scene);
    static void clear();
};

}  // namespace ox
