/*
 * Builds an observer that registers on a bus for the root class, runs its filter on each event it
 * is handed, and appends a timestamped line to a message container. create checks its three
 * inputs, constructs through the Passkey so that only the class can build one, then calls
 * startObserving. That call needs shared_from_this, so it cannot run inside the constructor. The
 * destructor asks the bus to prune records whose observers are gone.
 */
#include "kit/logtargets/OXEventBusObserver.h"

#include "kit/foundation/DateFormatter+OX.h"
#include "platform/core/Exception.h"
#include "platform/core/Format.h"

namespace ox {

// Binds the selector name that startObserving passes to the bus, so the bus can call handleEvent
// by that name.
OX_REGISTER_CLASS(OXEventBusObserver, c) { c.method("handleEvent:", &OXEventBusObserver::handleEvent); }

OXEventBusObserver::OXEventBusObserver(Passkey, std::shared_ptr<OXMessageContainer> messageContainer,
                                       std::shared_ptr<OXEventBus> eventBus, EventFilter eventFilter)
    : messageContainer_(std::move(messageContainer)),
      eventBus_(std::move(eventBus)),
      eventFilter_(std::move(eventFilter)),
      dateFormatter_(ox_UTCDateFormatter()) {}

std::shared_ptr<OXEventBusObserver> OXEventBusObserver::create(std::shared_ptr<OXMessageContainer> messageContainer,
                                                               std::shared_ptr<OXEventBus> eventBus,
                                                               EventFilter eventFilter) {
    // Each check raises before anything is built or registered, so a failed create leaves the bus
    // with no record.
    OX_PARAMETER_ASSERT(messageContainer != nullptr, "");
    OX_PARAMETER_ASSERT(eventBus != nullptr, "");
    OX_PARAMETER_ASSERT(eventFilter != nullptr, "");
    auto observer = std::make_shared<OXEventBusObserver>(Passkey(), std::move(messageContainer), std::move(eventBus),
                                                         std::move(eventFilter));
    observer->startObserving();
    return observer;
}

void OXEventBusObserver::startObserving() {
    eventBus_->addObserver(std::static_pointer_cast<Object>(shared_from_this()), "handleEvent:",
                           Object::staticClass());
}

OXEventBusObserver::~OXEventBusObserver() {
    // This observer's own record is already a gone one, so a removal that names
    // no live observer prunes it (with any other gone ones under the root).
    eventBus_->removeObserver(nullptr, Object::staticClass());
}

void OXEventBusObserver::handleEvent(const ObjectRef& event) {
    // A rejected event leaves the container untouched; the filter runs on whatever thread posted.
    if (!eventFilter_(event)) return;
    messageContainer_->addMessage(stringWithFormat("%@ [%@] %@", dateFormatter_.stringFromDate(Date::now()),
                                                   event->objectClass().name(), event->description()));
}

}  // namespace ox
