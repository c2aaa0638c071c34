/*
 * Keeps the application's connected scenes in one function-local list, which ConnectedScenes reads
 * and edits; Scene also stores its activation state. all() and every mutator first require the
 * main thread, and the list has no lock of its own.
 */
#include "platform/ui/Scene.h"

#include <algorithm>

#include "platform/ui/Window.h"
#include "platform/ui/internal/MainThread.h"

namespace ox {

namespace {
// A function-local static is built on first use, so it does not depend on the order in which other
// files' statics are initialised.
std::vector<std::shared_ptr<Scene>>& connected() {
    static std::vector<std::shared_ptr<Scene>> scenes;
    return scenes;
}
}  // namespace

Scene::Scene(std::string identifier) : identifier_(std::move(identifier)) {}
Scene::~Scene() = default;

void Scene::setActivationState(SceneActivationState state) {
    OX_UI_REQUIRE_MAIN_THREAD();
    activationState_ = state;
}

WindowScene::WindowScene(std::string identifier, Size screenSize)
    : Scene(std::move(identifier)), screenSize_(screenSize) {}
WindowScene::~WindowScene() = default;

const std::vector<std::shared_ptr<Scene>>& ConnectedScenes::all() {
    OX_UI_REQUIRE_MAIN_THREAD();
    return connected();
}

void ConnectedScenes::connect(std::shared_ptr<Scene> scene) {
    OX_UI_REQUIRE_MAIN_THREAD();
    OX_PARAMETER_ASSERT(scene != nullptr, "A scene must not be nil");
    auto& scenes = connected();
    // Scenes are compared by pointer, so connecting the same scene twice leaves one entry at its
    // first position.
    if (std::find(scenes.begin(), scenes.end(), scene) == scenes.end()) scenes.push_back(std::move(scene));
}

bool ConnectedScenes::disconnect(const std::shared_ptr<Scene>& scene) {
    OX_UI_REQUIRE_MAIN_THREAD();
    auto& scenes = connected();
    // connect keeps duplicates out, so there is at most one match to erase.
    auto it = std::find(scenes.begin(), scenes.end(), scene);
    if (it == scenes.end()) return false;
    scenes.erase(it);
    return true;
}

void ConnectedScenes::clear() {
    OX_UI_REQUIRE_MAIN_THREAD();
    connected().clear();
}

}  // namespace ox
