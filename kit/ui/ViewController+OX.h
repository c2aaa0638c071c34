#pragma once
// Containment in one call each, with the toolkit's callbacks in the order a
// container is expected to make them:
//   ox_addChildViewController(parent, child): the child joins the parent's
//     children (child: willMoveToParentViewController(parent)), its view
//     becomes the parent's view's frontmost subview, then
//     child->didMoveToParentViewController(parent).
//   ox_removeFromParentViewController(child): willMoveToParentViewController
//     (nullptr), the view leaves its superview, then the child leaves its
//     parent's children (child: didMoveToParentViewController(nullptr)).
//
//   ox::ox_addChildViewController(host, launchScreen);   // launch screen on top
//   ox::ox_removeFromParentViewController(launchScreen);
//
// Both load the views they touch. A null parent or child raises the
// parameter-assertion exception, as the toolkit's own calls do.
//
// Threading: main thread only (the model raises elsewhere).

#include <memory>

#include "platform/ui/ViewController.h"

namespace ox {

void ox_addChildViewController(const std::shared_ptr<ViewController>& parent, std::shared_ptr<ViewController> child);
void ox_removeFromParentViewController(const std::shared_ptr<ViewController>& child);

}  // namespace ox
