#pragma once
// Records the events of a bus into a message container: every event that the
// filter accepts becomes one line, "<UTC time> [<event class>] <event's description>"
// ("2024-05-01T09:30:00.125Z [OXLoggerEvent] <OXLoggerEvent: 0x…, message: …>").
// It observes the root class, so it sees every event posted on the bus, and
// leaves the bus when destroyed.
//
//   auto recorder = ox::OXEventBusObserver::create(container, bus,
//       [](const ox::ObjectRef& e) { return e->isKindOfClass(ox::OXLoggerEvent::staticClass()); });
//
// Threading: events are handled on the posting thread; the container must accept
// messages from any thread that posts (the kit's containers do), and so must the filter.

#include <functional>
#include <memory>

#include "kit/events/OXEventBus.h"
#include "kit/logtargets/OXMessageContainer.h"
#include "platform/locale/DateFormatter.h"

namespace ox {

class OXEventBusObserver : public Object {
    OX_CLASS(OXEventBusObserver, Object)
public:
    using EventFilter = std::function<bool(const ObjectRef& event)>;

    // All three are required; observing starts at once.
    static std::shared_ptr<OXEventBusObserver> create(std::shared_ptr<OXMessageContainer> messageContainer,
                                                      std::shared_ptr<OXEventBus> eventBus, EventFilter eventFilter);
    ~OXEventBusObserver() override;

    const std::shared_ptr<OXMessageContainer>& messageContainer() const { return messageContainer_; }
    const std::shared_ptr<OXEventBus>& eventBus() const { return eventBus_; }
    void handleEvent(const ObjectRef& event);

    struct Passkey {
    private:
        friend class OXEventBusObserver;
        Passkey() = default;
    };
    OXEventBusObserver(Passkey, std::shared_ptr<OXMessageContainer> messageContainer,
                       std::shared_ptr<OXEventBus> eventBus, EventFilter eventFilter);

private:
    void startObserving();

    std::shared_ptr<OXMessageContainer> messageContainer_;
    std::shared_ptr<OXEventBus> eventBus_;
    EventFilter eventFilter_;
    DateFormatter dateFormatter_;
};

}  // namespace ox
