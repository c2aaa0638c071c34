/*
 * Checks OXEventBus through its public calls: which keys an event matches (class chains and
 * interface incorporation), the order of deliveries, how far a removal reaches, how gone observers
 * are skipped and later dropped, and how handlers may use the bus reentrantly. Recorder is the
 * observer throughout: each delivery appends "<name>.<handler>:<event class>" to its seen list
 * and, when given one, to a log shared across recorders, so order across observers can be checked.
 * A parameterized suite pins the rejection message for each kind of invalid selector, a concept
 * checks at compile time which typed handlers register, and a counting allocator shows that dead
 * observers' memory is released.
 */
#include "kit/events/OXEventBus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ox {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// EventA and EventB form a class chain, so an EventB is matched by keys for both; EventQ adopts
// DerivedQ, which incorporates PlainP, while EventP adopts only PlainP.
class EventA : public Object {
    OX_CLASS(EventA, Object)
};
class EventB : public EventA {
    OX_CLASS(EventB, EventA)
};
class PlainP {
    OX_INTERFACE(PlainP)
public:
    virtual ~PlainP() = default;
};
class DerivedQ : public PlainP {
    OX_INTERFACE(DerivedQ, PlainP)
};
class EventQ : public Object, public DerivedQ {
    OX_CLASS(EventQ, Object)
};
class EventP : public Object, public PlainP {
    OX_CLASS(EventP, Object)
};

// A C++ subclass that shares EventB's record: an EventB is not one.
class UnrecordedB : public EventB {};

OX_REGISTER_CLASS(EventA, c) {}
OX_REGISTER_CLASS(EventB, c) {}
OX_REGISTER_CLASS(EventQ, c) { c.adopts<DerivedQ>(); }
OX_REGISTER_CLASS(EventP, c) { c.adopts<PlainP>(); }

// Records what it receives as "<handler>:<event class>".
class Recorder : public Object {
    OX_CLASS(Recorder, Object)
public:
    // log may be null; name prefixes every line, and a default-constructed recorder writes "r",
    // which is why separate recorders below log the same text.
    explicit Recorder(std::vector<std::string>* log = nullptr, std::string name = "r") : log_(log), name_(name) {}
    void handleEvent(const ObjectRef& e) { note("handle", *e); }
    void other(const ObjectRef& e) { note("other", *e); }
    void onlyB(const std::shared_ptr<EventB>& e) { note("onlyB", *e); }
    void two(const ObjectRef&, const ObjectRef&) {}
    void number(std::int64_t) {}
    bool answers(const ObjectRef&) { return true; }
    void none() {}
    // Arguments the runtime codes "@" although an event cannot be handed as them.
    void text(const std::string&) {}
    void error(const ErrorRef&) {}
    void url(const URL&) {}
    void value(const Value&) {}
    void tagged(const std::shared_ptr<PlainP>&) {}
    void unrecorded(const std::shared_ptr<UnrecordedB>&) {}
    std::vector<std::string> seen;

private:
    // Names the event by its runtime class record, so an EventB delivered to an EventA handler
    // still logs EventB.
    void note(const char* handler, const Object& e) {
        std::string line = name_ + "." + handler + ":" + e.objectClass().name();
        seen.push_back(line);
        if (log_) log_->push_back(line);
    }
    std::vector<std::string>* log_;
    std::string name_;
};

// Every method goes into the class method table, valid or not, so each rejection below comes from
// the bus's checks rather than from a missing selector; only "missing:" is left out.
OX_REGISTER_CLASS(Recorder, c) {
    c.method("handleEvent:", &Recorder::handleEvent);
    c.method("other:", &Recorder::other);
    c.method("onlyB:", &Recorder::onlyB);
    c.method("two::", &Recorder::two);
    c.method("number:", &Recorder::number);
    c.method("answers:", &Recorder::answers);
    c.method("none", &Recorder::none);
    c.method("text:", &Recorder::text);
    c.method("error:", &Recorder::error);
    c.method("url:", &Recorder::url);
    c.method("value:", &Recorder::value);
    c.method("tagged:", &Recorder::tagged);
    c.method("unrecorded:", &Recorder::unrecorded);
}

struct EventBusTest : ::testing::Test {
    OXEventBus bus;
    std::shared_ptr<Recorder> r = std::make_shared<Recorder>();
    void postA() { bus.post(std::make_shared<EventA>()); }
    void postB() { bus.post(std::make_shared<EventB>()); }
};

TEST_F(EventBusTest, ClassKeysMatchTheClassAndItsSubclasses) {
    auto onlyB = std::make_shared<Recorder>();
    bus.addObserver(r, "handleEvent:", EventA::staticClass());
    bus.addObserver(onlyB, "handleEvent:", EventB::staticClass());
    postB();
    postA();
    EXPECT_THAT(r->seen, ElementsAre("r.handle:EventB", "r.handle:EventA"));
    // onlyB is a separate recorder with the default name, so its line reads "r."; it sees only the
    // EventB post, since EventA is not a subclass of EventB.
    EXPECT_THAT(onlyB->seen, ElementsAre("r.handle:EventB"));
}

TEST_F(EventBusTest, EveryMatchingRecordIsCalledOnceInRegistrationOrder) {
    bus.addObserver(r, "handleEvent:", EventA::staticClass());
    bus.addObserver(r, "handleEvent:", EventB::staticClass());
    postB();  // under A and under B
    EXPECT_EQ(r->seen.size(), 2u);

    r->seen.clear();
    // Registrations under one key keep their order whatever their form and however often they
    // repeat: selector, typed, then the same selector again.
    auto r2 = std::make_shared<Recorder>();
    bus.addObserver(r2, "other:", EventA::staticClass());
    bus.addObserver(r2, &Recorder::handleEvent, EventA::staticClass());
    bus.addObserver(r2, "other:", EventA::staticClass());  // no duplicate check
    postA();
    EXPECT_THAT(r2->seen, ElementsAre("r.other:EventA", "r.handle:EventA", "r.other:EventA"));
}

TEST_F(EventBusTest, ClassRemovalTakesEveryHandlerUnderTheClassAndItsSubclassesOnly) {
    bus.addObserver(r, "handleEvent:", EventA::staticClass());
    bus.addObserver(r, "other:", EventA::staticClass());
    bus.addObserver(r, "handleEvent:", EventA::staticClass());
    bus.addObserver(r, "handleEvent:", EventB::staticClass());
    auto stays = std::make_shared<Recorder>();
    bus.addObserver(stays, "handleEvent:", EventA::staticClass());

    bus.removeObserver(r, EventB::staticClass());  // leaves the records under A
    EXPECT_THAT(bus.classObservers().at(&EventB::staticClass()), IsEmpty());  // the list itself stays
    // Four remain under EventA: the three records of r and the one of stays.
    EXPECT_EQ(bus.classObservers().at(&EventA::staticClass()).size(), 4u);

    bus.removeObserver(r, EventA::staticClass());
    postB();
    EXPECT_THAT(r->seen, IsEmpty());
    EXPECT_THAT(stays->seen, ElementsAre("r.handle:EventB"));

    bus.addObserver(r, "handleEvent:", EventB::staticClass());
    // r's new record sits under EventB, which the removal for EventA reaches as a registered
    // subclass key.
    bus.removeObserver(r, EventA::staticClass());  // A's removal reaches B's key
    postB();
    EXPECT_THAT(r->seen, IsEmpty());
    bus.removeObserver(r, EventQ::staticClass());  // no such key: nothing happens
}

TEST_F(EventBusTest, InterfaceKeysFollowIncorporation) {
    auto ofP = std::make_shared<Recorder>(nullptr, "p");
    auto ofQ = std::make_shared<Recorder>(nullptr, "q");
    bus.addObserver(ofP, "handleEvent:", PlainP::staticInterface());
    bus.addObserver(ofQ, &Recorder::handleEvent, DerivedQ::staticInterface());
    bus.post(std::make_shared<EventQ>());  // adopts Q, which incorporates P
    bus.post(std::make_shared<EventP>());  // adopts only P
    // PlainP's observer gets both events because DerivedQ incorporates PlainP; DerivedQ's observer
    // gets only EventQ.
    EXPECT_THAT(ofP->seen, ElementsAre("p.handle:EventQ", "p.handle:EventP"));
    EXPECT_THAT(ofQ->seen, ElementsAre("q.handle:EventQ"));

    // Removal for P prunes under P and under Q (which conforms to P); not conversely.
    bus.addObserver(ofQ, "handleEvent:", PlainP::staticInterface());
    bus.removeObserver(ofQ, DerivedQ::staticInterface());
    EXPECT_THAT(bus.protocolObservers().at("DerivedQ"), IsEmpty());
    // Removal for DerivedQ does not reach PlainP, the interface it incorporates: the records of
    // ofP and ofQ remain under PlainP.
    EXPECT_EQ(bus.protocolObservers().at("PlainP").size(), 2u);
    bus.removeObserver(ofP, PlainP::staticInterface());
    bus.removeObserver(ofQ, PlainP::staticInterface());
    EXPECT_THAT(bus.protocolObservers().at("PlainP"), IsEmpty());
}

TEST_F(EventBusTest, ClassMatchesComeBeforeInterfaceMatches) {
    std::vector<std::string> log;
    auto byInterface = std::make_shared<Recorder>(&log, "i");
    auto byClass = std::make_shared<Recorder>(&log, "c");
    bus.addObserver(byInterface, "handleEvent:", DerivedQ::staticInterface());
    bus.addObserver(byClass, "handleEvent:", Object::staticClass());
    bus.post(std::make_shared<EventQ>());
    // Object is the root class key, so byClass matches too; its delivery comes first although
    // byInterface registered earlier.
    EXPECT_THAT(log, ElementsAre("c.handle:EventQ", "i.handle:EventQ"));
}

TEST_F(EventBusTest, GoneObserversAreSkippedAndDroppedByTheNextRemovalOfTheirKey) {
    auto gone = std::make_shared<Recorder>();
    bus.addObserver(gone, "handleEvent:", EventA::staticClass());
    bus.addObserver(r, "handleEvent:", EventA::staticClass());
    gone.reset();
    postA();
    EXPECT_THAT(r->seen, ElementsAre("r.handle:EventA"));
    EXPECT_EQ(bus.classObservers().at(&EventA::staticClass()).size(), 2u);  // inert until a removal

    auto stranger = std::make_shared<Recorder>();
    bus.removeObserver(stranger, EventA::staticClass());  // never registered: prunes only the gone one
    // The stranger's removal counts gone's record as removed because it was registered before this
    // removal and its observer has expired; r's record stays.
    ASSERT_EQ(bus.classObservers().at(&EventA::staticClass()).size(), 1u);
    EXPECT_TRUE(bus.classObservers().at(&EventA::staticClass())[0]->isTarget(r));
}

// Removal goes straight to the observer's records and leaves blanks that go
// later in one pass; a long mix of registrations, removals and observers going
// must leave exactly the registrations a plain list would hold, in order.
TEST_F(EventBusTest, RemovalsKeepTheOtherRegistrationsInOrder) {
    // Entry and Key model one key of the bus: entries are its registrations in order with their
    // bus-wide numbers, and sweptBelow mirrors the threshold below which a gone observer's record
    // counts as removed.
    struct Entry {
        int identity;
        std::uint64_t number;
    };
    struct Key {
        std::vector<Entry> entries;
        std::uint64_t sweptBelow = 0;
    };
    Key keyA, keyB, keyP;  // under EventA, EventB (a subclass of EventA), PlainP
    std::vector<std::shared_ptr<Recorder>> identities;  // null once gone
    // Each of the eight slots holds the index of a live recorder in identities; an index is never
    // reused, so a replaced observer's old records stay distinct from its successor's.
    int slots[8];
    for (int& slot : slots) {
        slot = static_cast<int>(identities.size());
        identities.push_back(std::make_shared<Recorder>());
    }
    // One counter for all three keys, matching the bus's numbering, which rises with every
    // registration on the bus.
    std::uint64_t number = 0;
    // An identity of -1 stands for a null observer, which matches no entry, so only sweptBelow
    // moves.
    auto sweep = [&](Key& key, int identity) {  // as the bus sweeps a key on removal
        key.sweptBelow = number;
        std::erase_if(key.entries, [&](const Entry& e) { return e.identity == identity; });
    };
    // An entry stays visible while its observer lives or when it was registered at or after the
    // last sweep of its key; a visible entry whose observer is gone must show a null target.
    auto expectSame = [&](const OXEventBus::ObserverList& records, const Key& key, int step) {
        std::vector<const Entry*> held;
        for (const Entry& e : key.entries)
            if (identities[e.identity] || e.number >= key.sweptBelow) held.push_back(&e);
        ASSERT_EQ(records.size(), held.size()) << "step " << step;
        for (std::size_t i = 0; i < held.size(); ++i) {
            const auto& observer = identities[held[i]->identity];
            if (observer) EXPECT_TRUE(records[i]->isTarget(observer)) << "step " << step << ", record " << i;
            else EXPECT_EQ(records[i]->target(), nullptr) << "step " << step << ", record " << i;
        }
    };
    std::uint32_t seed = 12345;  // a fixed sequence: the same run every time
    // A linear congruential step; the shift drops the low bits, which repeat with short periods in
    // a generator of this kind.
    auto next = [&seed](std::uint32_t below) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % below;
    };
    for (int step = 0; step < 1500; ++step) {
        const int slot = static_cast<int>(next(8));
        const int identity = slots[slot];
        // op splits the steps: below 50 registers (50%), 50 to 89 removes a live observer (40%),
        // 90 and 91 remove with a null observer (2%), and 92 and up let the observer go (8%).
        const std::uint32_t op = next(100);
        const std::uint32_t which = next(3);
        Key& key = which == 0 ? keyA : which == 1 ? keyB : keyP;
        if (op < 50) {
            if (which == 2) bus.addObserver(identities[identity], "handleEvent:", PlainP::staticInterface());
            else bus.addObserver(identities[identity], "handleEvent:", which ? EventB::staticClass() : EventA::staticClass());
            key.entries.push_back({identity, number++});
        } else if (op < 92) {
            const std::shared_ptr<Recorder> observer = op < 90 ? identities[identity] : nullptr;
            const int removed = observer ? identity : -1;
            if (which == 2) {
                bus.removeObserver(observer, PlainP::staticInterface());
                sweep(keyP, removed);
            } else if (which == 1) {
                bus.removeObserver(observer, EventB::staticClass());
                sweep(keyB, removed);
            } else {
                bus.removeObserver(observer, EventA::staticClass());  // reaches B's key too
                sweep(keyA, removed);
                sweep(keyB, removed);
            }
        } else {  // the observer goes; a new one takes its slot
            // Dropping the only strong reference makes every record of this identity inert without
            // any call to the bus.
            identities[identity].reset();
            slots[slot] = static_cast<int>(identities.size());
            identities.push_back(std::make_shared<Recorder>());
        }
        // Compares every 50 steps and after the last one; a key is checked only once its list
        // exists, since a list appears with the key's first registration.
        if (step % 50 == 49 || step == 1499) {
            const auto classes = bus.classObservers();
            const auto protocols = bus.protocolObservers();
            if (classes.count(&EventA::staticClass())) expectSame(classes.at(&EventA::staticClass()), keyA, step);
            if (classes.count(&EventB::staticClass())) expectSame(classes.at(&EventB::staticClass()), keyB, step);
            if (protocols.count("PlainP")) expectSame(protocols.at("PlainP"), keyP, step);
        }
    }
    // Delivery follows the same registrations: once per record under A and B.
    std::size_t expected = 0;
    // postB matches the EventA and EventB keys; no earlier step posts, so each live recorder's
    // seen list holds only the lines from this delivery.
    for (const Key* key : {&keyA, &keyB})
        for (const Entry& e : key->entries) expected += identities[e.identity] ? 1 : 0;
    postB();
    std::size_t delivered = 0;
    for (const auto& observer : identities)
        if (observer) delivered += observer->seen.size();
    EXPECT_EQ(delivered, expected);
}

TEST_F(EventBusTest, HandlersMayUseTheBusWhileBeingCalled) {
    struct Reentrant : Recorder {
        OXEventBus* bus = nullptr;
        std::shared_ptr<Recorder> late;
        void handleEvent(const ObjectRef& e) {
            Recorder::handleEvent(e);
            // Returning on EventB keeps a nested delivery to this handler from repeating the steps
            // below.
            if (e->isKindOfClass(EventB::staticClass())) return;
            bus->addObserver(late, "handleEvent:", EventA::staticClass());  // not for this event
            // Removes itself under EventA while its own delivery is running, which the bus allows
            // because handlers run outside its guard.
            bus->removeObserver(std::static_pointer_cast<Object>(shared_from_this()), EventA::staticClass());
            bus->post(std::make_shared<EventB>());
        }
    };
    auto self = std::make_shared<Reentrant>();
    self->bus = &bus;
    self->late = std::make_shared<Recorder>();
    bus.addObserver(self, &Reentrant::handleEvent, EventA::staticClass());
    postA();
    // self saw only EventA because the nested EventB post came after its removal; late saw only
    // EventB, not the EventA whose delivery was running when it registered.
    EXPECT_THAT(self->seen, ElementsAre("r.handle:EventA"));
    EXPECT_THAT(self->late->seen, ElementsAre("r.handle:EventB"));
}

struct BadHandler {
    const char* selector;
    const char* message;
};

class EventBusValidation : public EventBusTest, public ::testing::WithParamInterface<BadHandler> {};

TEST_P(EventBusValidation, InvalidHandlersRaiseAndRegisterNothing) {
    const BadHandler& bad = GetParam();
    // Each bad selector is tried under a class key and under an interface key, and both attempts
    // must raise.
    for (bool byInterface : {false, true}) {
        try {
            if (byInterface) bus.addObserver(r, bad.selector, PlainP::staticInterface());
            else bus.addObserver(r, bad.selector, EventA::staticClass());
            ADD_FAILURE() << bad.selector << " was accepted";
        } catch (const Exception& e) {
            EXPECT_EQ(e.name(), NSInvalidArgumentException);
            EXPECT_THAT(e.reason(), HasSubstr("Parameter assertion failure: "));
            EXPECT_THAT(e.reason(), HasSubstr(bad.message)) << e.reason();
        }
    }
    postA();
    bus.post(std::make_shared<EventP>());
    EXPECT_THAT(r->seen, IsEmpty());
    // A failed registration creates no key list either, so both snapshots stay empty.
    EXPECT_THAT(bus.classObservers(), IsEmpty());
    EXPECT_THAT(bus.protocolObservers(), IsEmpty());
}

// none fails on arity like two:: because the arity check comes before the type check; answers:
// passes the arity and argument checks and fails only on its bool return.
INSTANTIATE_TEST_SUITE_P(
    Messages, EventBusValidation,
    ::testing::Values(BadHandler{"missing:", "Selector missing: not available on target"},
                      BadHandler{"two::", "Selector two:: must accept exactly one argument"},
                      BadHandler{"none", "Selector none must accept exactly one argument"},
                      BadHandler{"number:", "Selector number: must accept an object for first parameter, but "
                                            "instead accepts type q"},
                      BadHandler{"text:", "Selector text: must accept an object for first parameter, but "
                                          "instead accepts type @ (text)"},
                      BadHandler{"error:", "accepts type @ (error)"},
                      BadHandler{"url:", "accepts type @ (URL)"},
                      BadHandler{"value:", "accepts type @ (value)"},
                      BadHandler{"tagged:", "accepts type @ (interface)"},
                      BadHandler{"unrecorded:", "accepts type @ (object of a class without its own record)"},
                      BadHandler{"answers:", "Selector answers: must return void"}));

// A typed handler whose event type lacks its own class record does not compile:
// it would be handed base instances that share the record.
template <class Handler>
concept RegistrableForEventB = requires(OXEventBus& bus, std::shared_ptr<Recorder> r, Handler h) {
    // Satisfied only when some addObserver overload accepts the handler: onlyB fits the typed
    // class overload, while UnrecordedB, the argument type of unrecorded, fails the own-record
    // constraint and no other overload takes it.
    bus.addObserver(r, h, EventB::staticClass());
};
static_assert(RegistrableForEventB<decltype(&Recorder::onlyB)>);
static_assert(!RegistrableForEventB<decltype(&Recorder::unrecorded)>);

// Counts the blocks of the observers it allocates, control block and object together.
struct LiveBlocks {
    long count = 0;
};
template <class T>
struct CountingAllocator {
    using value_type = T;
    LiveBlocks* live;
    explicit CountingAllocator(LiveBlocks* live) : live(live) {}
    // Needed when allocate_shared rebinds the allocator: copies the counter pointer across element
    // types.
    template <class U>
    CountingAllocator(const CountingAllocator<U>& other) : live(other.live) {}
    // allocate_shared makes one allocation holding the control block and the Recorder together, so
    // count rises by one per observer; that block is freed only once no shared or weak reference
    // remains.
    T* allocate(std::size_t n) {
        ++live->count;
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) {
        --live->count;
        std::allocator<T>().deallocate(p, n);
    }
    bool operator==(const CountingAllocator&) const = default;
};

TEST(EventBusLifetime, NothingOfABusOrItsObserversOutlivesThemOnAPostingThread) {
    // The bus lets go of dead observers' records either by a removal or by going itself;
    // what this thread kept from posting must not pin them in either case.
    for (bool pruneWhileAlive : {true, false}) {
        SCOPED_TRACE(pruneWhileAlive ? "pruned by a removal" : "bus destroyed");
        LiveBlocks live;
        auto bus = std::make_unique<OXEventBus>();
        std::vector<std::shared_ptr<Recorder>> observers;
        for (int i = 0; i < 4; ++i) {
            observers.push_back(std::allocate_shared<Recorder>(CountingAllocator<Recorder>(&live)));
            if (i % 2) bus->addObserver(observers.back(), "handleEvent:", EventA::staticClass());
            else bus->addObserver(observers.back(), &Recorder::handleEvent, PlainP::staticInterface());
        }
        bus->post(std::make_shared<EventA>());
        bus->post(std::make_shared<EventP>());
        // The odd-indexed observers listen by selector under EventA and the even ones by typed
        // handler under PlainP; each gets exactly the one post for its key.
        EXPECT_EQ(observers[1]->seen.size(), 1u);
        EXPECT_EQ(observers[0]->seen.size(), 1u);
        observers.clear();
        EXPECT_EQ(live.count, 4);  // the bus's inert records still hold them weakly
        if (pruneWhileAlive) {
            // Null-observer removals, under Object (which reaches EventA's key) and under PlainP,
            // drop every dead record at once.
            bus->removeObserver(nullptr, Object::staticClass());
            bus->removeObserver(nullptr, PlainP::staticInterface());
        } else {
            bus.reset();
        }
        EXPECT_EQ(live.count, 0);
    }
}

TEST_F(EventBusTest, HandlersForOneEventClassAreKeptToThatClass) {
    // onlyB: takes EventB, so it may be keyed only under EventB or a subclass; EventA and any
    // interface are refused for both handler forms, and a null observer is refused in either form.
    EXPECT_THROW(bus.addObserver(r, "onlyB:", EventA::staticClass()), Exception);
    EXPECT_THROW(bus.addObserver(r, &Recorder::onlyB, EventA::staticClass()), Exception);
    EXPECT_THROW(bus.addObserver(r, "onlyB:", PlainP::staticInterface()), Exception);
    EXPECT_THROW(bus.addObserver(std::shared_ptr<Recorder>(), &Recorder::handleEvent, EventA::staticClass()),
                 Exception);
    EXPECT_THROW(bus.addObserver(nullptr, "handleEvent:", EventA::staticClass()), Exception);
    EXPECT_THAT(bus.classObservers(), IsEmpty());

    bus.addObserver(r, "onlyB:", EventB::staticClass());
    bus.addObserver(r, &Recorder::onlyB, EventB::staticClass());
    postA();
    postB();
    // postA matches neither record, since both are keyed under EventB; postB reaches both, the
    // selector record and the typed one, in registration order.
    EXPECT_THAT(r->seen, ElementsAre("r.onlyB:EventB", "r.onlyB:EventB"));
}

}  // namespace
}  // namespace ox
