#include "platform/core/KeyValueObserving.h"

#include <gtest/gtest.h>

namespace ox {
namespace {

class Counter : public KeyValueObservable {
public:
    void bump() {
        willChangeValueForKey("count");
        ++count;
        didChangeValueForKey("count");
    }
    void insertAt(std::size_t i) {
        willChange(KeyValueChange::Kind::Insertion, IndexSet(i), "items");
        didChange(KeyValueChange::Kind::Insertion, IndexSet(i), "items");
    }
    int count = 0;
};

std::string text(const KeyValueChange& c) {
    static const char* kinds[] = {"set", "insert", "remove", "replace"};
    return std::string(c.prior ? "will " : "did ") + kinds[static_cast<int>(c.kind)] + " " + std::string(c.key) +
           (c.indexes.empty() ? "" : " " + c.indexes.description());
}

TEST(KeyValueObserving, ObserversHearTheirKeyBeforeAndAfterEachChange) {
    Counter counter;
    std::vector<std::string> seen;
    auto token = counter.addObserver("count", [&](const KeyValueChange& c) {
        seen.push_back(text(c) + " at " + std::to_string(counter.count));
    });
    auto items = counter.addObserver("items", [&](const KeyValueChange& c) { seen.push_back(text(c)); });
    counter.bump();
    counter.insertAt(4);
    EXPECT_EQ(seen, (std::vector<std::string>{"will set count at 0", "did set count at 1", "will insert items [4]",
                                              "did insert items [4]"}));
}

TEST(KeyValueObserving, DroppingTheTokenEndsTheRegistrationEvenAfterTheObjectIsGone) {
    int calls = 0;
    KeyValueObservable::Token outlived;
    {
        Counter counter;
        auto token = counter.addObserver("count", [&](const KeyValueChange&) { ++calls; });
        counter.bump();
        token.reset();
        counter.bump();
        outlived = counter.addObserver("count", [&](const KeyValueChange&) { ++calls; });
    }
    outlived.reset();  // the registry is gone: nothing to do, nothing to crash
    EXPECT_EQ(calls, 2);
}

TEST(KeyValueObserving, AnObserverMayDropItsOwnRegistrationWhileNotified) {
    Counter counter;
    int calls = 0;
    KeyValueObservable::Token token;
    token = counter.addObserver("count", [&](const KeyValueChange&) {
        ++calls;
        token.reset();
    });
    counter.bump();
    counter.bump();
    EXPECT_EQ(calls, 1);  // heard "will", then left before "did"
}

TEST(IndexSet, KeepsIndexesOrderedAndDescribesRuns) {
    IndexSet s = IndexSet::range(0, 3);
    s.add(7);
    s.add(5);
    s.add(1);
    EXPECT_EQ(s.indexes(), (std::vector<std::size_t>{0, 1, 2, 5, 7}));
    EXPECT_EQ(s.description(), "[0-2, 5, 7]");
    EXPECT_TRUE(s.contains(5));
    EXPECT_FALSE(s.contains(4));
}

}  // namespace
}  // namespace ox
