/*
 * Tests the containment helpers' callback order and the extender against a fake screen: a
 * foreground window scene whose key window's root is the host controller. Animations run on a test
 * clock advanced by step(), which then drains the main queue. Cases cover the show, hold, fade and
 * remove cycle from the sample bundle's storyboard, ownerless lifetime with repeated dismiss
 * calls, and dismissers fired off the main thread. Others cover the choice of visible controller
 * and main bundles whose storyboard name is missing or cannot be loaded; that fixture writes
 * Info.plist into a temporary directory and restores the default bundle afterwards.
 */
#include "kit/ui/OXLaunchScreenExtender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "kit/logging/OXNullability.h"
#include "kit/storage/LogCapture_test.h"
#include "kit/ui/ViewController+OX.h"
#include "platform/bundle/Bundle.h"
#include "platform/ui/Scene.h"
#include "platform/ui/Window.h"
#include "testing/AnimationClock.h"
#include "testing/Raised.h"
#include "testing/TempDir.h"

namespace ox {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Records its containment callbacks with what the model looked like then.
class RecordingController : public ViewController {
public:
    void willMoveToParentViewController(const std::shared_ptr<ViewController>& parent) override {
        record("willMove", parent);
    }
    void didMoveToParentViewController(const std::shared_ptr<ViewController>& parent) override {
        // The base class runs first, so the record shows the model as the base left it.
        ViewController::didMoveToParentViewController(parent);
        record("didMove", parent);
    }
    std::vector<std::string> events;
    std::shared_ptr<View> hostView;

private:
    // hostView must be set before any containment call. "shown" means the controller's view is the
    // host's last, frontmost subview.
    void record(const char* name, const std::shared_ptr<ViewController>& parent) {
        const auto& siblings = hostView->subviews();
        // An empty subview list counts as not shown rather than reading back() of an empty vector.
        const bool viewInHost = !siblings.empty() && siblings.back() == view();
        events.push_back(std::string(name) + (parent ? "(host)" : "(none)") + (parentViewController() ? " child" : "") +
                         (viewInHost ? " shown" : ""));
    }
};

TEST(ViewControllerOXTest, ContainmentCallsComeInTheToolkitsOrder) {
    auto host = std::make_shared<ViewController>();
    // The view already present makes the child land on top, bringing the count to two.
    host->view()->addSubview(std::make_shared<View>());  // something already on screen
    auto child = std::make_shared<RecordingController>();
    child->hostView = host->view();

    ox_addChildViewController(host, child);
    // The child is neither attached nor shown at willMove, and is both at didMove.
    EXPECT_EQ(child->events, (std::vector<std::string>{"willMove(host)", "didMove(host) child shown"}));
    EXPECT_EQ(host->childViewControllers(), (std::vector<std::shared_ptr<ViewController>>{child}));
    EXPECT_EQ(host->view()->subviews().size(), 2u);

    child->events.clear();
    ox_removeFromParentViewController(child);
    // Removal reverses this: the child is still attached at willMove and fully detached by
    // didMove.
    EXPECT_EQ(child->events, (std::vector<std::string>{"willMove(none) child shown", "didMove(none)"}));
    EXPECT_TRUE(host->childViewControllers().empty());
    EXPECT_EQ(child->view()->superview(), nullptr);
    EXPECT_EQ(host->view()->subviews().size(), 1u);
}

// A screen as the application shows it: a foreground scene with a key window
// whose root controller is the host.
class OXLaunchScreenExtenderTest : public testing::AnimationClockTest {
protected:
    // The scene is active and its window key, so visibleViewController() returns host.
    void SetUp() override {
        AnimationClockTest::SetUp();
        scene = std::make_shared<WindowScene>("main");
        scene->setActivationState(SceneActivationState::ForegroundActive);
        window = Window::make(scene);
        window->setRootViewController(host);
        window->makeKeyAndVisible();
        ConnectedScenes::connect(scene);
    }
    void TearDown() override {
        // Clearing the connected scenes keeps them from leaking into the next test.
        ConnectedScenes::clear();
        AnimationClockTest::TearDown();
    }

    // Advances the animation clock and runs what came due.
    void step(std::chrono::nanoseconds d) {
        // Completion blocks that came due get queued, so draining runs them in the same step.
        advance(d);
        drainMainQueue();
    }
    std::shared_ptr<View> frontmost() const {
        const auto& views = host->view()->subviews();
        return views.empty() ? nullptr : views.back();
    }

    std::shared_ptr<WindowScene> scene;
    std::shared_ptr<Window> window;
    // Each test gets its own host, which SetUp installs as the window's root.
    std::shared_ptr<ViewController> host = std::make_shared<ViewController>();
};

TEST_F(OXLaunchScreenExtenderTest, LaunchScreenStaysUntilDismissedThenFadesAndIsRemovedOnce) {
    auto dismisser = std::make_shared<OXLaunchScreenCustomDismisser>();
    int completions = 0;
    // The one-call form loads the sample bundle's launch storyboard over the host.
    OXLaunchScreenExtender::extendLaunchScreenWithDismissers({dismisser}, [&] { ++completions; });

    // The sample bundle's launch storyboard, on top of the host.
    ASSERT_EQ(host->childViewControllers().size(), 1u);
    std::shared_ptr<ViewController> launch = host->childViewControllers()[0];
    ASSERT_EQ(frontmost(), launch->view());
    // These identifiers come from the sample launch storyboard.
    EXPECT_EQ(launch->view()->identifier(), "background");
    EXPECT_NE(launch->view()->viewWithIdentifier("logo"), nullptr);

    // Without a dismiss, nothing changes however much time passes.
    step(10s);  // however long start-up takes
    EXPECT_EQ(frontmost(), launch->view());
    EXPECT_EQ(launch->view()->presentationAlpha(), 1.0);
    EXPECT_EQ(completions, 0);

    dismisser->dismiss();
    // The fade starts at dismiss time. Sampling the planned alpha gives 1.0 at the start, a value
    // between 0 and 1 at 125ms, and 0.0 at 250ms.
    const auto start = now();
    EXPECT_EQ(launch->view()->presentationAlpha(start), 1.0);
    const double halfway = launch->view()->presentationAlpha(start + 125ms);
    EXPECT_GT(halfway, 0.0);
    EXPECT_LT(halfway, 1.0);
    EXPECT_EQ(launch->view()->presentationAlpha(start + 250ms), 0.0);

    // At 249ms the fade is unfinished; the extra 1ms reaches 250ms, when the completion removes
    // the view and counts once.
    step(249ms);
    EXPECT_EQ(frontmost(), launch->view());
    EXPECT_EQ(completions, 0);
    step(1ms);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(frontmost(), nullptr);
    EXPECT_EQ(launch->view()->superview(), nullptr);
    EXPECT_TRUE(host->childViewControllers().empty());
    EXPECT_EQ(launch->parentViewController(), nullptr);

    // Told again: the extender is gone, nothing runs twice.
    dismisser->dismiss();
    step(1s);
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(launch->view()->hasRunningAnimations());
}

// The local shared_ptr goes away at the brace, yet the weak pointer lives on through the
// registered callback.
TEST_F(OXLaunchScreenExtenderTest, ExtenderLivesWithoutAnOwnerUntilTheFadeEnds) {
    auto dismisser = std::make_shared<OXLaunchScreenCustomDismisser>();
    auto launch = std::make_shared<ViewController>();
    int completions = 0;
    std::weak_ptr<OXLaunchScreenExtender> weak;
    {
        auto extender =
            OXLaunchScreenExtender::initWithViewControllerToPresent(launch, host, dismisser, [&] { ++completions; });
        extender->extendLaunchScreen();
        weak = extender;
    }
    ASSERT_FALSE(weak.expired());
    EXPECT_EQ(frontmost(), launch->view());

    // Called twice before the fade ends: one fade, one completion.
    auto block = dismisser->dismissBlock();
    block();
    step(100ms);
    block();
    EXPECT_FALSE(weak.expired());
    step(150ms);
    EXPECT_EQ(completions, 1);
    // After the fade the reference has given up the extender, so nothing holds it any more.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(frontmost(), nullptr);
    step(1s);
    EXPECT_EQ(completions, 1);

    // A second registration with the same dismisser is refused.
    auto again = OXLaunchScreenExtender::initWithViewControllerToPresent(std::make_shared<ViewController>(), host,
                                                                        dismisser, nullptr);
    // The dismisser still holds the first extender's callback, so this registration raises.
    EXPECT_EQ(testing::raised([&] { again->extendLaunchScreen(); }).name(), NSInternalInconsistencyException);
}

TEST_F(OXLaunchScreenExtenderTest, TwoDismissersFiredFromOtherThreadsFadeOnTheMainThread) {
    auto first = std::make_shared<OXLaunchScreenCustomDismisser>();
    auto second = std::make_shared<OXLaunchScreenCustomDismisser>();
    int completions = 0;
    bool completedOnMain = false;
    OXLaunchScreenExtender::extendLaunchScreenWithDismissers({first, second}, [&] {
        ++completions;
        completedOnMain = RunLoop::isMainThread();
    });
    std::shared_ptr<View> launchView = frontmost();
    ASSERT_NE(launchView, nullptr);

    // Each thread is joined before stepping, so every dismiss runs entirely on its own thread; one
    // member alone leaves the composition pending.
    std::thread([&] { second->dismiss(); }).join();
    step(1s);
    EXPECT_EQ(frontmost(), launchView);  // one of two is not enough
    // This fire completes the composition off the main thread, so the fade waits on the main queue
    // until it is drained.
    std::thread([&] { first->dismiss(); }).join();
    drainMainQueue();  // the fade starts from the main queue
    EXPECT_TRUE(launchView->hasRunningAnimations());
    // The step is measured from the drain, when the fade started.
    step(250ms);
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(completedOnMain);
    EXPECT_EQ(frontmost(), nullptr);
}

TEST_F(OXLaunchScreenExtenderTest, VisibleControllerIsTheEndOfTheFirstForegroundKeyWindowsChain) {
    // Scenes that do not count, connected before the one that does.
    ConnectedScenes::clear();
    auto plain = std::make_shared<Scene>("not a window scene");
    plain->setActivationState(SceneActivationState::ForegroundActive);
    auto background = std::make_shared<WindowScene>("background");
    background->setActivationState(SceneActivationState::Background);
    auto backgroundWindow = Window::make(background);
    backgroundWindow->setRootViewController(std::make_shared<ViewController>());
    backgroundWindow->makeKeyAndVisible();
    auto noKeyWindow = std::make_shared<WindowScene>("no key window");
    noKeyWindow->setActivationState(SceneActivationState::ForegroundActive);
    Window::make(noKeyWindow)->setRootViewController(std::make_shared<ViewController>());
    scene->setActivationState(SceneActivationState::ForegroundInactive);
    for (const auto& s : std::vector<std::shared_ptr<Scene>>{plain, background, noKeyWindow, scene}) {
        ConnectedScenes::connect(s);
    }
    EXPECT_EQ(OXLaunchScreenExtender::visibleViewController(), host);

    auto presented = std::make_shared<ViewController>();
    auto onTop = std::make_shared<ViewController>();
    ASSERT_TRUE(host->presentViewController(presented, false));
    ASSERT_TRUE(presented->presentViewController(onTop, false));
    // The walk follows host to presented to onTop.
    EXPECT_EQ(OXLaunchScreenExtender::visibleViewController(), onTop);
    drainMainQueue();

    // With its scene in the background, no scene matches and two nullability lines are logged.
    scene->setActivationState(SceneActivationState::Background);
    testing::LogCapture log;
    EXPECT_EQ(OXLaunchScreenExtender::visibleViewController(), nullptr);
    // Neither a key window nor its root controller.
    EXPECT_EQ(log.lines(), (std::vector<std::string>(2, OXNullabilityMessage)));
}

// Main bundles other than the sample one, put back afterwards.
class OXLaunchScreenExtenderMainBundleTest : public OXLaunchScreenExtenderTest {
protected:
    void TearDown() override {
        // Passing nullopt restores the default main bundle before the base fixture tears down.
        Bundle::setMainBundlePath(std::nullopt);
        OXLaunchScreenExtenderTest::TearDown();
    }
    // This writes a minimal plist holding the given entries and points the main bundle at the
    // temporary directory.
    void useMainBundle(const std::string& infoEntries) {
        std::ofstream(dir.path() / "Info.plist")
            << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)" << infoEntries
            << "</dict></plist>";
        Bundle::setMainBundlePath(dir.path());
    }
    ox::testing::TempDir dir;
};

TEST_F(OXLaunchScreenExtenderMainBundleTest, MissingStoryboardNameRaises) {
    // The sample bundle is still in use here, before any override.
    EXPECT_EQ(OXLaunchScreenExtender::defaultLaunchStoryboardName(), "LaunchScreen");  // the sample bundle
    // An empty dictionary and an integer value are both rejected.
    for (const char* entries : {"", "<key>UILaunchStoryboardName</key><integer>3</integer>"}) {
        useMainBundle(entries);
        Exception e = testing::raised([] { OXLaunchScreenExtender::defaultLaunchStoryboardName(); });
        EXPECT_EQ(e.name(), NSInternalInconsistencyException);
        EXPECT_TRUE(e.reason().starts_with("Assertion failure: ")) << e.reason();
        EXPECT_TRUE(e.reason().ends_with(". UILaunchStoryboardName property list cannot be found in the main bundle"))
            << e.reason();
        // The one-call form raises too, before anything is shown, as the check after the loop
        // confirms.
        EXPECT_EQ(testing::raised([] { OXLaunchScreenExtender::extendLaunchScreenWithDismissers({}, nullptr); }).name(),
                  NSInternalInconsistencyException);
    }
    EXPECT_TRUE(host->childViewControllers().empty());
}

// A storyboard that is not there shows nothing, says why, and still lets
// start-up go on once the dismisser fires.
TEST_F(OXLaunchScreenExtenderMainBundleTest, StoryboardThatCannotBeLoadedStillCompletes) {
    // The name points at a storyboard the bundle does not contain.
    useMainBundle("<key>UILaunchStoryboardName</key><string>Gone</string>");
    testing::LogCapture log;
    auto dismisser = std::make_shared<OXLaunchScreenCustomDismisser>();
    int completions = 0;
    OXLaunchScreenExtender::extendLaunchScreenWithDismissers({dismisser}, [&] { ++completions; });
    EXPECT_TRUE(host->childViewControllers().empty());
    EXPECT_EQ(frontmost(), nullptr);
    auto lines = log.lines();
    // Two lines are logged from defaultLaunchScreen: the load failure and then the nullability
    // line.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("Failed to load the launch storyboard Gone: ")) << lines[0];
    EXPECT_EQ(lines[1], OXNullabilityMessage);

    // Nothing was shown, yet the completion still arrives after the fade's 250ms.
    dismisser->dismiss();
    step(250ms);
    EXPECT_EQ(completions, 1);
}

}  // namespace
}  // namespace ox
