#pragma once
// View controllers of the headless user-interface model: each manages one
// view, loaded on first use, and takes part in two relations:
//   - containment: a parent holds its children in order; a child knows its
//     parent weakly. The callbacks come in the phone toolkit's order:
//     addChildViewController calls the child's willMoveToParentViewController
//     with the new parent first (after taking it from an old parent), and
//     removeFromParentViewController calls didMoveToParentViewController with
//     nullptr last. The other two calls (didMove after adding, willMove(nullptr)
//     before removing) and moving the child's view are the caller's, as on the
//     phone. Neither call touches the view tree.
//   - presentation: a controller presents at most one other controller, which
//     may present another, and so on (the presented chain). A controller
//     inside a container presents from its topmost ancestor, as the toolkit's
//     presentation context does; the presented view is put on top of the
//     presenting window's views with the window's bounds.
//
//   class Screen : public ox::ViewController {
//       void viewDidLoad() override { view()->setBackgroundColor(ox::Color::white(1, 1)); }
//   };
//   auto host = std::make_shared<ox::ViewController>();
//   auto child = std::make_shared<Screen>();
//   host->addChildViewController(child);            // child: willMove(host)
//   host->view()->addSubview(child->view());
//   child->didMoveToParentViewController(host);
//
// Controllers live in std::shared_ptr (std::make_shared); the relations above
// need it. Completions of presenting and dismissing run on the main queue
// (from the main run loop), never inside the call.
//
// Threading: main thread only; the mutators raise the assertion exception
// elsewhere.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/View.h"

namespace ox {

class Storyboard;

class ViewController : public std::enable_shared_from_this<ViewController> {
public:
    using Completion = std::function<void()>;

    ViewController();
    virtual ~ViewController();
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    // Loads the view on first use: loadView(), then viewDidLoad().
    std::shared_ptr<View> view();
    std::shared_ptr<View> viewIfLoaded() const { return view_; }
    bool isViewLoaded() const { return view_ != nullptr; }
    // Replaces the view without calling loadView or viewDidLoad.
    void setView(std::shared_ptr<View> view);
    // Makes the view: the storyboard's view for a controller a storyboard made,
    // else an empty view. An override sets it with setView(); leaving it unset
    // gets the default one.
    virtual void loadView();
    virtual void viewDidLoad();

    // The storyboard entry this controller came from; empty otherwise.
    const std::string& storyboardIdentifier() const { return storyboardIdentifier_; }

    // ---- containment ----
    std::shared_ptr<ViewController> parentViewController() const { return parent_.lock(); }
    const std::vector<std::shared_ptr<ViewController>>& childViewControllers() const { return children_; }
    // Takes the child from its old parent first (removeFromParentViewController,
    // so the child hears didMove(nullptr)), calls
    // child->willMoveToParentViewController(this), then appends it. Adding a
    // present child again does nothing. Raises the parameter-assertion
    // exception for nullptr, the receiver or one of its ancestors.
    void addChildViewController(std::shared_ptr<ViewController> child);
    // Leaves the parent's children, then didMoveToParentViewController(nullptr).
    // Does nothing without a parent.
    void removeFromParentViewController();
    virtual void willMoveToParentViewController(const std::shared_ptr<ViewController>& parent);
    virtual void didMoveToParentViewController(const std::shared_ptr<ViewController>& parent);

    // ---- presentation ----
    // Presents `controller` from the receiver's topmost ancestor. False (and
    // no completion) when that one already presents a controller. Raises the
    // parameter-assertion exception for nullptr, for a controller that is
    // already presented or is a child, and for the receiver's own ancestry.
    bool presentViewController(std::shared_ptr<ViewController> controller, bool animated,
                               Completion completion = nullptr);
    // Called on a presenting controller: dismisses what it presents and the
    // rest of that chain. Called on a presented one: its presenter does it.
    // False (and no completion) when there is nothing to dismiss.
    bool dismissViewControllerAnimated(bool animated, Completion completion = nullptr);
    std::shared_ptr<ViewController> presentedViewController() const { return presented_; }
    std::shared_ptr<ViewController> presentingViewController() const { return presenting_.lock(); }

private:
    friend class Storyboard;

    std::shared_ptr<ViewController> topmostAncestor();
    void dismissPresentedChain();

    std::shared_ptr<View> view_;
    std::shared_ptr<View> storyboardView_;  // handed over by loadView
    std::string storyboardIdentifier_;
    std::weak_ptr<ViewController> parent_;
    std::vector<std::shared_ptr<ViewController>> children_;
    std::shared_ptr<ViewController> presented_;
    std::weak_ptr<ViewController> presenting_;
};

}  // namespace ox
