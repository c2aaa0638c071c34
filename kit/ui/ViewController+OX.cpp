/*
 * Performs each containment change in one call, so the child's membership, its view's place in the
 * hierarchy and the move callbacks always happen in the same order.
 */
#include "kit/ui/ViewController+OX.h"

#include "platform/core/Exception.h"

namespace ox {

void ox_addChildViewController(const std::shared_ptr<ViewController>& parent, std::shared_ptr<ViewController> child) {
    OX_PARAMETER_ASSERT(parent != nullptr, "");
    OX_PARAMETER_ASSERT(child != nullptr, "");
    parent->addChildViewController(child);
    parent->view()->addSubview(child->view());
    child->didMoveToParentViewController(parent);
}

void ox_removeFromParentViewController(const std::shared_ptr<ViewController>& child) {
    OX_PARAMETER_ASSERT(child != nullptr, "");
    // Removal mirrors the add order: notify first, then detach the view, then leave the parent.
    child->willMoveToParentViewController(nullptr);
    child->view()->removeFromSuperview();
    child->removeFromParentViewController();
}

}  // namespace ox
