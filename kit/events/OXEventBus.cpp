#include "kit/events/OXEventBus.h"

#include <mutex>

namespace ox {

struct OXEventBus::State {
    struct ProtocolEntry {
        const Interface* protocol;  // interfaces live for the whole process
        ObserverList observers;
    };
    std::unordered_map<const Class*, ObserverList> classObservers;
    std::unordered_map<std::string, ProtocolEntry> protocolObservers;
};

void OXEventObserver::deliver(const ObjectRef& event) const {
    std::shared_ptr<void> target = target_.lock();
    if (!target) return;  // gone since registration: skipped
    if (method_) method_->invoke(*static_cast<Object*>(target.get()), {Value(event)});
    else typed_(target.get(), event);
}

OXEventBus::OXEventBus() : state_(std::make_shared<const State>()) {}

const MethodInfo& OXEventBus::verifySelector(std::string_view selector, const ObjectRef& target,
                                             const Class* forClass) {
    const MethodInfo* method = target ? target->objectClass().method(selector) : nullptr;
    OX_PARAMETER_ASSERT(method != nullptr, "Selector %@ not available on target", selector);
    OX_PARAMETER_ASSERT(method->argumentTypes.size() == 1, "Selector %@ must accept exactly one argument", selector);
    OX_PARAMETER_ASSERT(method->argumentTypes[0] == "@",
                        "Selector %@ must accept an object for first parameter, but instead accepts type %s",
                        selector, method->argumentTypes[0]);
    OX_PARAMETER_ASSERT(method->returnType == "v", "Selector %@ must return void", selector);
    const Class* accepted = method->argumentClasses.empty() ? nullptr : method->argumentClasses[0];
    OX_PARAMETER_ASSERT(!accepted || (forClass && forClass->isSubclassOf(*accepted)),
                        "Selector %@ accepts only %@ events, not %@", selector, accepted ? accepted->name() : "",
                        forClass ? forClass->name() : "every class");
    return *method;
}

void OXEventBus::verifyTyped(bool hasObserver, const Class* accepted, const Class* forClass) {
    std::string_view selector = "<typed handler>";
    OX_PARAMETER_ASSERT(hasObserver, "Selector %@ not available on target", selector);
    OX_PARAMETER_ASSERT(!accepted || (forClass && forClass->isSubclassOf(*accepted)),
                        "Selector %@ accepts only %@ events, not %@", selector, accepted ? accepted->name() : "",
                        forClass ? forClass->name() : "every class");
}

void OXEventBus::addObserver(const ObjectRef& observer, std::string_view selector, const Class& forClass) {
    const MethodInfo& method = verifySelector(selector, observer, &forClass);
    add(std::make_shared<const OXEventObserver>(OXEventObserver::Passkey(), observer, std::string(selector), &method,
                                                nullptr),
        &forClass, nullptr);
}

void OXEventBus::addObserver(const ObjectRef& observer, std::string_view selector, const Interface& forProtocol) {
    const MethodInfo& method = verifySelector(selector, observer, nullptr);
    add(std::make_shared<const OXEventObserver>(OXEventObserver::Passkey(), observer, std::string(selector), &method,
                                                nullptr),
        nullptr, &forProtocol);
}

void OXEventBus::add(OXEventObserverRef observer, const Class* forClass, const Interface* forProtocol) {
    std::unique_lock lock(guard_);
    auto next = std::make_shared<State>(*state_);
    if (forClass) {
        next->classObservers[forClass].push_back(std::move(observer));
    } else {
        auto& entry = next->protocolObservers[forProtocol->name()];
        entry.protocol = forProtocol;
        entry.observers.push_back(std::move(observer));
    }
    state_ = std::move(next);
}

namespace {
// Drops the observer's records and those of gone observers; true when any went.
bool prune(OXEventBus::ObserverList& list, const std::shared_ptr<const void>& observer) {
    return std::erase_if(list, [&](const OXEventObserverRef& r) {
               return r->isTarget(observer) || !r->target();
           }) > 0;
}
}  // namespace

void OXEventBus::removeObserver(const std::shared_ptr<const void>& observer, const Class& forClass) {
    std::unique_lock lock(guard_);
    auto next = std::make_shared<State>(*state_);
    bool changed = false;
    for (auto& [key, list] : next->classObservers)
        if (key->isSubclassOf(forClass)) changed |= prune(list, observer);
    if (changed) state_ = std::move(next);
}

void OXEventBus::removeObserver(const std::shared_ptr<const void>& observer, const Interface& forProtocol) {
    std::unique_lock lock(guard_);
    auto next = std::make_shared<State>(*state_);
    bool changed = false;
    for (auto& [name, entry] : next->protocolObservers)
        if (entry.protocol && entry.protocol->incorporates(forProtocol)) changed |= prune(entry.observers, observer);
    if (changed) state_ = std::move(next);
}

void OXEventBus::post(const ObjectRef& event) {
    if (!event) return;
    std::shared_ptr<const State> state;
    {
        std::shared_lock lock(guard_);
        state = state_;
    }
    // Matching walks the event's class chain, one lookup per superclass, rather
    // than testing every registered class; the set of matches is the same.
    if (!state->classObservers.empty()) {
        for (const Class* c = &event->objectClass(); c; c = c->superclass()) {
            auto it = state->classObservers.find(c);
            if (it == state->classObservers.end()) continue;
            for (const auto& observer : it->second) observer->deliver(event);
        }
    }
    for (const auto& [name, entry] : state->protocolObservers)
        if (entry.protocol && event->conformsTo(*entry.protocol))
            for (const auto& observer : entry.observers) observer->deliver(event);
}

OXEventBus::ClassObservers OXEventBus::classObservers() const {
    std::shared_lock lock(guard_);
    return state_->classObservers;
}

OXEventBus::ProtocolObservers OXEventBus::protocolObservers() const {
    std::shared_lock lock(guard_);
    ProtocolObservers out;
    for (const auto& [name, entry] : state_->protocolObservers) out.emplace(name, entry.observers);
    return out;
}

}  // namespace ox
