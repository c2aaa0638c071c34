#pragma once
// In-process publish/subscribe. Any object can post an event object; every
// observer registered for the event's class (or a superclass of it), or for an
// interface the event's class conforms to, receives it synchronously on the
// posting thread. Observers are held weakly: registration never keeps one
// alive, and a gone observer is skipped. There is no shared bus: whoever needs
// one creates it and hands it to its producers and consumers.
//
//   auto bus = std::make_shared<ox::OXEventBus>();
//   bus->addObserver(screen, &Screen::didLogIn, LoginEvent::staticClass());     // typed handler
//   bus->addObserver(recorder, "handleEvent:", ox::Object::staticClass());     // handler by selector name
//   bus->post(std::make_shared<LoginEvent>(user));
//   bus->removeObserver(screen, LoginEvent::staticClass());
//
// Handlers come in two forms. A selector names a method in the observer's
// class method table (OX_REGISTER_CLASS … c.method("handleEvent:", …)); it is
// checked at registration, in this order, and a failure raises the
// parameter-assertion exception and registers nothing:
//   "Selector %@ not available on target"            (also for a null observer)
//   "Selector %@ must accept exactly one argument"
//   "Selector %@ must accept an object for first parameter, but instead accepts type %s"
//   "Selector %@ must return void"
// "Object" means an ox::Object reference (std::shared_ptr to Object or to a
// class with its own record): text, errors, URLs, dates, UUIDs, boxed values
// and interface pointers share the type code "@" but are refused, with the kind
// after the code ("… accepts type @ (text)").
// A typed handler is a member function `void (C::*)(const std::shared_ptr<E>&)`
// of the observer's type, where E has its own class record (checked when
// compiling): its signature makes the last three rules impossible to break and
// the first one too for a non-null observer, so only a null observer raises
// (with the first message). For either form, a
// handler whose argument is a particular event class E may only be registered
// for E or a subclass of E (for an interface, only handlers taking any object),
// since other events could not be handed to it: a mismatch raises
// "Selector %@ accepts only %@ events, not %@".
//
// Threading: any thread. Registration and removal take the bus's guard
// exclusively and return once applied; posting takes it shared only to take
// the current registrations, then calls handlers outside it, so a handler may
// post, register or remove on the same bus. A registration added during a
// delivery does not get that event; one removed during it may still get it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "platform/core/Exception.h"
#include "platform/core/Object.h"

namespace ox {

// One registration: a weak observer and its handler. Immutable; identity semantics.
class OXEventObserver {
public:
    using Invoke = void (*)(const OXEventObserver&, void* target, const ObjectRef& event);

    // The observer, kept alive while the result is held; null once it is gone.
    std::shared_ptr<void> target() const { return target_.lock(); }
    // The handler's name: the selector, or "<typed handler>".
    const std::string& selector() const { return selector_; }
    // True when `observer` is the very object this record observes for.
    bool isTarget(const std::shared_ptr<const void>& observer) const {
        return !target_.owner_before(observer) && !observer.owner_before(target_);
    }

    struct Passkey {
    private:
        friend class OXEventBus;
        Passkey() = default;
    };
    OXEventObserver(Passkey, std::weak_ptr<void> target, std::string selector, const MethodInfo* method,
                    std::function<void(void*, const ObjectRef&)> typed)
        : target_(std::move(target)), selector_(std::move(selector)), method_(method), typed_(std::move(typed)) {}

private:
    friend class OXEventBus;
    void deliver(const ObjectRef& event) const;

    std::weak_ptr<void> target_;
    std::string selector_;
    const MethodInfo* method_;                               // selector form
    std::function<void(void*, const ObjectRef&)> typed_;     // typed form
};

using OXEventObserverRef = std::shared_ptr<const OXEventObserver>;

class OXEventBus {
public:
    using ObserverList = std::vector<OXEventObserverRef>;
    using ClassObservers = std::unordered_map<const Class*, ObserverList>;
    using ProtocolObservers = std::unordered_map<std::string, ObserverList>;

    OXEventBus();
    OXEventBus(const OXEventBus&) = delete;
    OXEventBus& operator=(const OXEventBus&) = delete;

    // Events of the class and of its subclasses reach the handler.
    void addObserver(const ObjectRef& observer, std::string_view selector, const Class& forClass);
    // Events whose class conforms to the interface reach the handler; the key is its name.
    void addObserver(const ObjectRef& observer, std::string_view selector, const Interface& forProtocol);

    // E must declare its own class record: events are matched by record, and a
    // C++ subclass without one would be handed instances of its base.
    template <class O, class C, HasOwnClassRecord E>
    void addObserver(const std::shared_ptr<O>& observer, void (C::*handler)(const std::shared_ptr<E>&),
                     const Class& forClass) {
        static_assert(std::is_base_of_v<C, O>, "the handler must be a member of the observer's class");
        const Class* accepted = nullptr;
        if constexpr (!std::is_same_v<E, Object>) accepted = &E::staticClass();
        addTyped(observer, typedInvoker<O, C, E>(handler), accepted, &forClass, nullptr);
    }
    template <class O, class C>
    void addObserver(const std::shared_ptr<O>& observer, void (C::*handler)(const ObjectRef&),
                     const Interface& forProtocol) {
        static_assert(std::is_base_of_v<C, O>, "the handler must be a member of the observer's class");
        addTyped(observer, typedInvoker<O, C, Object>(handler), nullptr, nullptr, &forProtocol);
    }

    // Removes every registration of the observer (whatever its handler) under the
    // class and under every registered subclass of it; registrations made before
    // the removal under those keys whose observers are gone go too (also those
    // whose observers go later). A null observer removes only those. A removal
    // costs the same however many registrations the bus holds: the records of gone
    // observers are let go of in passes that each removal and registration pays a
    // constant share of, and at once for a null observer.
    void removeObserver(const std::shared_ptr<const void>& observer, const Class& forClass);
    // The same for the interface and every registered interface that incorporates it.
    void removeObserver(const std::shared_ptr<const void>& observer, const Interface& forProtocol);

    // Delivers to every matching registration: class keys first, then interface
    // keys; registration order within a key. A null event matches nothing.
    void post(const ObjectRef& event);

    // Snapshots of the registrations. Lists stay (possibly empty) once created.
    ClassObservers classObservers() const;
    ProtocolObservers protocolObservers() const;

private:
    struct Matches;
    // One key's registrations in registration order. Removal blanks a record in
    // place, and a gone observer's record made before the last removal under the
    // key counts as removed, so that a removal need not walk the list; the
    // blanks go in one pass once they are many.
    struct Registration {
        OXEventObserverRef record;  // null once removed
        std::uint64_t number;       // rises with every registration on the bus
    };
    struct Registrations {
        std::vector<Registration> entries;
        std::size_t blanks = 0;
        std::size_t sinceCompaction = 0;  // registrations and removals since the last pass
        std::uint64_t sweptBelow = 0;     // gone observers' records numbered below went
        bool holds(const Registration& r) const {
            return r.record && !(r.number < sweptBelow && r.record->target_.expired());
        }
    };
    struct ProtocolEntry {
        const Interface* protocol;  // interfaces live for the whole process
        Registrations registrations;
    };
    // Where an observer's registrations are, so that removal goes straight to them.
    struct Held {
        Registrations* list;  // map values stay where they are
        const Class* forClass;
        const Interface* forProtocol;
        std::uint64_t number;
    };
    using Index = std::multimap<std::weak_ptr<void>, Held, std::owner_less<>>;
    using Recipients = std::vector<OXEventObserverRef>;

    template <class O, class C, class E>
    static std::function<void(void*, const ObjectRef&)> typedInvoker(void (C::*handler)(const std::shared_ptr<E>&)) {
        return [handler](void* target, const ObjectRef& event) {
            C& self = *static_cast<O*>(target);
            if constexpr (std::is_same_v<E, Object>) (self.*handler)(event);
            else (self.*handler)(std::static_pointer_cast<E>(event));  // matched by E's own record: an E
        };
    }
    template <class O>
    void addTyped(const std::shared_ptr<O>& observer, std::function<void(void*, const ObjectRef&)> invoke,
                  const Class* accepted, const Class* forClass, const Interface* forProtocol) {
        verifyTyped(observer != nullptr, accepted, forClass);
        std::shared_ptr<void> target = std::const_pointer_cast<std::remove_const_t<O>>(observer);
        add(std::make_shared<const OXEventObserver>(OXEventObserver::Passkey(), target, "<typed handler>", nullptr,
                                                    std::move(invoke)),
            forClass, forProtocol);
    }
    void verifyTyped(bool hasObserver, const Class* accepted, const Class* forClass);
    const MethodInfo& verifySelector(std::string_view selector, const ObjectRef& target, const Class* forClass);
    void add(OXEventObserverRef observer, const Class* forClass, const Interface* forProtocol);
    void changed();  // under guard_, exclusively
    Recipients match(const Class& cls) const;  // under guard_
    // Under guard_, exclusively.
    template <class Swept, class Chosen>
    bool remove(const std::shared_ptr<const void>& observer, Swept sweptKeys, Chosen chosen);
    void compact(Registrations& list);
    void buildIndex();

    mutable std::shared_mutex guard_;
    std::unordered_map<const Class*, Registrations> classObservers_;
    std::unordered_map<std::string, ProtocolEntry> protocolObservers_;
    // Made by the first removal of an observer, so that a bus whose observers are
    // never removed pays nothing for it; kept up to date from then on.
    Index index_;
    bool indexed_ = false;
    std::uint64_t nextNumber_ = 0;
    // The recipients per event class, worked out from the registrations as they
    // stand and dropped by every change, so that a change costs no copy of the
    // table and a post to an unchanged bus no walk over it.
    std::shared_ptr<Matches> matches_;
    // matches_'s process-unique number: lets a posting thread reuse the matches it
    // last saw (held weakly, so they go with the bus) without touching the guard.
    std::atomic<std::uint64_t> version_;
};

}  // namespace ox
