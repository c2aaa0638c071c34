/*
 * Tests view loading, containment callbacks and cycle refusal, and the presented chain of view
 * controllers, along with window placement, key windows per scene and the list of connected
 * scenes. Recorder subclasses write each callback into a log vector owned by the fixture, and
 * tests compare the whole log with the expected sequence. Completions are counted and checked both
 * before and after drainMainQueue, which runs what was posted to the main queue.
 */
#include "platform/ui/ViewController.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/Exception.h"
#include "platform/ui/Scene.h"
#include "platform/ui/Window.h"
#include "testing/AnimationClock.h"

namespace ox {
namespace {

using testing::AnimationClockTest;

// Writes every callback into a shared log as "<name>.<callback>(<argument>)".
class Recorder : public ViewController {
public:
    // log_ refers to the fixture's vector, which outlives every Recorder made inside a test body.
    Recorder(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    void loadView() override {
        log_.push_back(name_ + ".loadView");
        ViewController::loadView();
    }
    // Records whether the view is already loaded, proving view() sets it before viewDidLoad.
    void viewDidLoad() override { log_.push_back(name_ + ".viewDidLoad(" + (isViewLoaded() ? "loaded" : "") + ")"); }
    void willMoveToParentViewController(const std::shared_ptr<ViewController>& parent) override {
        log_.push_back(name_ + ".willMove(" + nameOf(parent) + ")");
        // The callback sees the old state: not yet among the new parent's children.
        if (parent) {
            // With a new parent, willMove must come before parent_ changes.
            EXPECT_NE(parentViewController(), parent);
        }
    }
    void didMoveToParentViewController(const std::shared_ptr<ViewController>& parent) override {
        log_.push_back(name_ + ".didMove(" + nameOf(parent) + ")");
        // didMove must come after parent_ changes, so after removal the parent is already nullptr.
        EXPECT_EQ(parentViewController(), parent);
    }
    const std::string& name() const { return name_; }

private:
    static std::string nameOf(const std::shared_ptr<ViewController>& vc) {
        auto r = std::dynamic_pointer_cast<Recorder>(vc);
        // Null prints as "nil" and a controller that is not a Recorder as "?".
        return vc ? (r ? r->name() : "?") : "nil";
    }
    std::string name_;
    std::vector<std::string>& log_;
};

class ViewControllerTest : public AnimationClockTest {
protected:
    std::shared_ptr<Recorder> make(std::string name) { return std::make_shared<Recorder>(std::move(name), log); }
    std::vector<std::string> log;
};

TEST_F(ViewControllerTest, ViewLoadsOnceOnFirstUse) {
    auto vc = make("a");
    EXPECT_FALSE(vc->isViewLoaded());
    EXPECT_EQ(vc->viewIfLoaded(), nullptr);
    auto view = vc->view();
    // The second call returns the same view and adds nothing to the log.
    EXPECT_EQ(vc->view(), view);
    EXPECT_EQ(log, (std::vector<std::string>{"a.loadView", "a.viewDidLoad(loaded)"}));
}

TEST_F(ViewControllerTest, ContainmentCallbacksComeInTheToolkitsOrder) {
    auto host = make("host"), other = make("other"), child = make("child");
    host->addChildViewController(child);
    EXPECT_EQ(child->parentViewController(), host);
    EXPECT_EQ(host->childViewControllers(), (std::vector<std::shared_ptr<ViewController>>{child}));

    // Moving to another parent: removed from the old one (didMove(nil)), then
    // the new parent's willMove.
    other->addChildViewController(child);
    EXPECT_TRUE(host->childViewControllers().empty());
    EXPECT_EQ(child->parentViewController(), other);
    // Adding to the current parent again logs nothing, as the four-entry log below shows.
    other->addChildViewController(child);  // again: nothing

    child->removeFromParentViewController();
    EXPECT_EQ(child->parentViewController(), nullptr);
    EXPECT_TRUE(other->childViewControllers().empty());
    child->removeFromParentViewController();  // no parent: nothing

    // No didMove after adding appears, because addChildViewController calls only willMove; the
    // test leaves didMove to the caller.
    EXPECT_EQ(log, (std::vector<std::string>{"child.willMove(host)", "child.didMove(nil)", "child.willMove(other)",
                                             "child.didMove(nil)"}));
    EXPECT_FALSE(child->isViewLoaded()) << "containment leaves views alone";
}

TEST_F(ViewControllerTest, ContainmentRefusesCycles) {
    auto a = make("a"), b = make("b");
    a->addChildViewController(b);
    // Walking up from b reaches a, so making a a child of b throws.
    EXPECT_THROW(b->addChildViewController(a), Exception);
    EXPECT_THROW(a->addChildViewController(a), Exception);
    EXPECT_THROW(a->addChildViewController(nullptr), Exception);
    // The refused adds leave a without a parent.
    EXPECT_EQ(a->parentViewController(), nullptr);
}

TEST_F(ViewControllerTest, PresentedChainFromTheTopmostAncestor) {
    auto scene = std::make_shared<WindowScene>("s", Size{200, 100});
    auto window = Window::make(scene);
    auto root = make("root"), child = make("child"), first = make("first"), second = make("second");
    // Putting root's view in the window lets a presentation from root place its view there.
    window->setRootViewController(root);
    root->addChildViewController(child);

    int completions = 0;
    // child presents, but the link goes to root, its topmost ancestor, and the completion waits
    // for the queue.
    ASSERT_TRUE(child->presentViewController(first, true, [&] { ++completions; }));
    EXPECT_EQ(completions, 0);
    drainMainQueue();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(root->presentedViewController(), first) << "presented from the container";
    EXPECT_EQ(child->presentedViewController(), nullptr);
    EXPECT_EQ(first->presentingViewController(), root);
    EXPECT_EQ(first->view()->superview(), window);
    EXPECT_EQ(first->view()->frame(), window->bounds());

    // root already presents first, so this returns false and its completion is never queued, as
    // the final count of 2 shows.
    EXPECT_FALSE(root->presentViewController(make("refused"), false, [&] { ++completions; }));
    // first has no parent, so it presents second itself; second's view is appended above first's.
    ASSERT_TRUE(first->presentViewController(second, false));
    EXPECT_EQ(window->subviews(), (std::vector<std::shared_ptr<View>>{root->view(), first->view(), second->view()}));
    EXPECT_THROW(root->presentViewController(second, false), Exception) << "already presented";
    // root lies in second's presenting chain, second to first to root.
    EXPECT_THROW(second->presentViewController(root, false), Exception) << "presents it";
    EXPECT_THROW(root->presentViewController(child, false), Exception) << "a child";

    // Walking the chain from the root gives the last one.
    std::shared_ptr<ViewController> top = window->rootViewController();
    while (top->presentedViewController()) top = top->presentedViewController();
    EXPECT_EQ(top, second);

    // Dismissing from the middle takes what it presents; from the top, its presenter does it.
    ASSERT_TRUE(second->dismissViewControllerAnimated(false, [&] { ++completions; }));
    EXPECT_EQ(first->presentedViewController(), nullptr);
    EXPECT_EQ(second->presentingViewController(), nullptr);
    EXPECT_EQ(second->view()->superview(), nullptr);
    // root now dismisses first, leaving only its own view in the window.
    ASSERT_TRUE(root->dismissViewControllerAnimated(false));
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(window->subviews(), (std::vector<std::shared_ptr<View>>{root->view()}));
    // root neither presents nor is presented, so there is nothing to dismiss and the completion is
    // dropped.
    EXPECT_FALSE(root->dismissViewControllerAnimated(false, [&] { ++completions; }));
    drainMainQueue();
    // The two counted are the first presentation and second's dismissal.
    EXPECT_EQ(completions, 2);
}

TEST_F(ViewControllerTest, DismissingAChainFromItsBase) {
    auto a = make("a"), b = make("b"), c = make("c");
    // No window and no loaded views here: only the links are tested.
    ASSERT_TRUE(a->presentViewController(b, false));
    ASSERT_TRUE(b->presentViewController(c, false));
    // Dismissing from the base unlinks every controller down the chain.
    ASSERT_TRUE(a->dismissViewControllerAnimated(false));
    for (const auto& vc : {a, b, c}) {
        EXPECT_EQ(vc->presentedViewController(), nullptr) << vc->name();
        EXPECT_EQ(vc->presentingViewController(), nullptr) << vc->name();
    }
}

TEST_F(ViewControllerTest, RootViewControllerFillsTheWindowBehindOtherViews) {
    // A window made from a frame without a scene starts hidden.
    auto window = std::make_shared<Window>(Rect{{0, 0}, {320, 480}});
    EXPECT_TRUE(window->isHidden());
    auto overlay = std::make_shared<View>();
    window->addSubview(overlay);
    auto first = make("first"), second = make("second");
    window->setRootViewController(first);
    // The root view is inserted behind the overlay that was already there.
    EXPECT_EQ(window->subviews().front(), first->view());
    EXPECT_EQ(first->view()->frame(), window->bounds());
    window->setRootViewController(second);
    // Replacing the root takes the old root view out of the window.
    EXPECT_EQ(first->view()->superview(), nullptr);
    EXPECT_EQ(window->subviews(), (std::vector<std::shared_ptr<View>>{second->view(), overlay}));
}

TEST(Window, OneKeyWindowPerScene) {
    auto s1 = std::make_shared<WindowScene>("one"), s2 = std::make_shared<WindowScene>("two");
    // A scene lists its windows in the order they were made.
    auto a = Window::make(s1), b = Window::make(s1), c = Window::make(s2);
    EXPECT_EQ(a->frame(), s1->bounds());
    EXPECT_EQ(s1->windows(), (std::vector{a, b}));
    // No window is key until one asks to be.
    EXPECT_EQ(s1->keyWindow(), nullptr);

    a->makeKeyAndVisible();
    c->makeKeyAndVisible();
    EXPECT_FALSE(a->isHidden());
    EXPECT_TRUE(a->isKeyWindow());
    EXPECT_TRUE(c->isKeyWindow()) << "another scene's key window is separate";
    b->makeKeyAndVisible();
    EXPECT_FALSE(a->isKeyWindow());
    EXPECT_TRUE(b->isKeyWindow());
    EXPECT_EQ(s1->keyWindow(), b);

    // A key window that leaves takes the scene's key slot with it.
    b->setWindowScene(s2);
    EXPECT_EQ(s1->keyWindow(), nullptr);
    EXPECT_EQ(s1->windows(), (std::vector{a}));
    EXPECT_EQ(s2->windows(), (std::vector{c, b}));
    EXPECT_EQ(s2->keyWindow(), c);
    EXPECT_FALSE(b->isKeyWindow());

    // Scene-less windows share one slot.
    auto x = std::make_shared<Window>(), y = std::make_shared<Window>();
    x->makeKeyWindow();
    y->makeKeyWindow();
    EXPECT_FALSE(x->isKeyWindow());
    EXPECT_TRUE(y->isKeyWindow());
}

TEST(ConnectedScenes, KeepConnectionOrder) {
    // ConnectedScenes is shared across tests, so it is cleared at the start and end.
    ConnectedScenes::clear();
    auto a = std::make_shared<WindowScene>("a"), b = std::make_shared<WindowScene>("b");
    auto plain = std::make_shared<Scene>("plain");
    EXPECT_EQ(a->activationState(), SceneActivationState::Unattached);
    ConnectedScenes::connect(b);
    ConnectedScenes::connect(plain);
    ConnectedScenes::connect(a);
    // Connecting an already connected scene keeps its first position.
    ConnectedScenes::connect(b);  // already connected: stays where it is
    EXPECT_EQ(ConnectedScenes::all(), (std::vector<std::shared_ptr<Scene>>{b, plain, a}));
    EXPECT_TRUE(ConnectedScenes::disconnect(plain));
    // disconnect reports whether the scene was connected.
    EXPECT_FALSE(ConnectedScenes::disconnect(plain));
    EXPECT_EQ(ConnectedScenes::all(), (std::vector<std::shared_ptr<Scene>>{b, a}));
    EXPECT_THROW(ConnectedScenes::connect(nullptr), Exception);
    a->setActivationState(SceneActivationState::Background);
    EXPECT_EQ(a->activationState(), SceneActivationState::Background);
    ConnectedScenes::clear();
    EXPECT_TRUE(ConnectedScenes::all().empty());
}

}  // namespace
}  // namespace ox
