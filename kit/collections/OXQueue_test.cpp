/*
 * Checks OXQueue and OXBoundedQueue by what they show from outside: element order, the exact
 * sequence of "count" and "array" notifications that a Journal records, range and argument
 * exceptions, descriptions, and copy rules. Each test builds its own queue and attaches the
 * Journal only after any setup it does not want recorded, so the expected lines cover just the
 * calls under test. Bounded queues are also driven through an OXQueue reference, which shows that
 * the capacity is kept through the virtual pushObject and insertObject.
 */
#include "kit/collections/OXQueue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <type_traits>

#include "kit/collections/OXBoundedQueue.h"

namespace ox {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Writes every notification of "count" and "array" as a short line.
struct Journal {
    std::vector<std::string> lines;
    KeyValueObservable::Token count, array;
    void watch(KeyValueObservable& q) {
        count = q.addObserver("count", [this](const KeyValueChange& c) {
            // Both the prior and the later "count" notification are recorded, so every count
            // change shows up as a will/did pair around its array line.
            lines.push_back(c.prior ? "count will" : "count did");
        });
        array = q.addObserver("array", [this](const KeyValueChange& c) {
            // The labels are looked up by the kind's numeric value, and only prior notifications
            // are kept, so each array change appears once, before it happens.
            static const char* kinds[] = {"set", "insert", "remove", "replace"};
            if (c.prior) lines.push_back(std::string(kinds[static_cast<int>(c.kind)]) + " " + c.indexes.description());
        });
    }
};

TEST(Queue, FirstInFirstOutWithNotificationsOnlyForRealChanges) {
    OXQueue<std::string> q;
    Journal j;
    j.watch(q);
    q.pushObject("a");
    q.pushObject("b");
    q.pushObject("c");
    EXPECT_EQ(q.firstObject(), "a");
    EXPECT_EQ(q.lastObject(), "c");
    EXPECT_EQ(q.popObject(), "a");
    EXPECT_EQ(q.popObject(), "b");
    EXPECT_EQ(q.popObject(), "c");
    // Each push appends at the current count (indexes 0, 1, 2), and each pop removes index 0,
    // always nested inside a "count" pair.
    EXPECT_THAT(j.lines, ElementsAre("count will", "insert [0]", "count did", "count will", "insert [1]",
                                     "count did", "count will", "insert [2]", "count did", "count will",
                                     "remove [0]", "count did", "count will", "remove [0]", "count did",
                                     "count will", "remove [0]", "count did"));
    // The log is cleared so the next check covers only the calls made on the now empty queue.
    j.lines.clear();
    // Every removal on an empty queue, including removing an element that is absent, must return
    // early without notifying.
    EXPECT_EQ(q.popObject(), std::nullopt);
    q.removeFirstObject();
    q.removeLastObject();
    q.removeAllObjects();
    q.removeObject("zz");
    EXPECT_EQ(q.firstObject(), std::nullopt);
    EXPECT_THAT(j.lines, IsEmpty());
}

TEST(Queue, RemovalsReplacementAndSearch) {
    OXQueue<int> q;
    for (int v : {1, 2, 1, 3}) q.pushObject(v);
    Journal j;
    j.watch(q);
    // With {1,2,1,3}, only index 0 goes, giving "remove [0]". Removing the last element then
    // removes index 2 of {2,1,3}.
    q.removeObject(1);  // only the first of the equal ones
    EXPECT_EQ(q.array(), (std::vector<int>{2, 1, 3}));
    q.removeLastObject();
    q.replaceObjectAtIndex(1, 7);  // count unchanged: "array" only
    EXPECT_EQ(q.indexOfObject(7), 1u);
    // The only remaining 1 was replaced by 7, so the search finds nothing.
    EXPECT_EQ(q.indexOfObject(1), OXNotFound);
    EXPECT_TRUE(q.containsObject(2));
    EXPECT_FALSE(q.containsObject(3));
    q.pushObject(9);
    q.removeAllObjects();
    EXPECT_EQ(q.count(), 0u);
    // Emptying {2,7,9} is a single removal of the range 0 to 2 inside one "count" pair, not three
    // separate removals.
    EXPECT_THAT(j.lines, ElementsAre("count will", "remove [0]", "count did", "count will", "remove [2]",
                                     "count did", "replace [1]", "count will", "insert [2]", "count did",
                                     "count will", "remove [0-2]", "count did"));
}

TEST(Queue, ArrayIsASnapshotAndIndexesAreChecked) {
    OXQueue<int> q;
    q.pushObject(1);
    auto before = q.array();
    q.pushObject(2);
    EXPECT_EQ(before, std::vector<int>{1});
    EXPECT_EQ(q.arrayAtIndexes(IndexSet::range(0, 2)), (std::vector<int>{1, 2}));
    // With two elements, each call is just out of range: replace at 2, insert at 3 (insertion
    // allows up to count), remove at 2, a batch whose last index is 5, and a read at 2.
    for (auto f : std::vector<std::function<void()>>{
             [&] { q.replaceObjectAtIndex(2, 0); }, [&] { q.insertObject(0, 3); },
             [&] { q.removeObjectFromArrayAtIndex(2); }, [&] { q.removeArrayAtIndexes(IndexSet(5)); },
             [&] { q.arrayAtIndexes(IndexSet(2)); }}) {
        try {
            f();
            ADD_FAILURE() << "no range exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.name(), NSRangeException);
        }
    }
    // Each failed call threw before changing anything, so the contents are untouched.
    EXPECT_EQ(q.array(), (std::vector<int>{1, 2}));
}

TEST(Queue, DescriptionNamesTheClassAndTheElements) {
    OXQueue<int> q;
    q.pushObject(1);
    q.pushObject(2);
    EXPECT_THAT(q.description(), StartsWith("<OXQueue: 0x"));
    EXPECT_THAT(q.description(), ::testing::EndsWith(", (\n    1,\n    2\n)>"));
    OXBoundedQueue<int> b(1);
    EXPECT_THAT(b.description(), StartsWith("<OXBoundedQueue: 0x"));
}

TEST(BoundedQueue, DropsTheOldestWhenFull) {
    OXBoundedQueue<std::string> q(2);
    // With capacity 2, pushing "c" drops "a", the oldest element.
    for (const char* s : {"a", "b", "c"}) q.pushObject(s);
    EXPECT_EQ(q.array(), (std::vector<std::string>{"b", "c"}));
    Journal j;
    j.watch(q);
    EXPECT_EQ(q.pushObjectAndReturnPoppedObject("d"), "b");
    EXPECT_EQ(q.array(), (std::vector<std::string>{"c", "d"}));
    // A push into a full queue is a removal at the front, then an insertion at index 1 (the count
    // after removal), each in its own "count" pair.
    EXPECT_THAT(j.lines, ElementsAre("count will", "remove [0]", "count did", "count will", "insert [1]",
                                     "count did"));
    q.popObject();
    // After the pop there is room, so nothing is dropped and nothing is returned.
    EXPECT_EQ(q.pushObjectAndReturnPoppedObject("e"), std::nullopt);

    OXBoundedQueue<int> one(1);
    for (int i = 0; i < 5; ++i) one.pushObject(i);
    EXPECT_EQ(one.array(), std::vector<int>{4});
    // pushObject is virtual, so calling it through the base still drops the oldest element.
    OXQueue<int>& asQueue = one;  // bounded through the base too
    asQueue.pushObject(5);
    EXPECT_EQ(one.array(), std::vector<int>{5});
    EXPECT_EQ(one.maximalCapacity(), 1u);
}

TEST(BoundedQueue, ZeroCapacityIsAParameterAssertion) {
    try {
        // A capacity of zero is rejected by the constructor, so the failure line is reached only
        // if no exception is thrown.
        OXBoundedQueue<int> q(0);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.name(), NSInvalidArgumentException);
        EXPECT_THAT(e.reason(), StartsWith("Parameter assertion failure: capacity > 0 in "
                                           "-[OXBoundedQueue initWithMaximalCapacity:] on line OXBoundedQueue:"));
    }
}

TEST(BoundedQueue, IndexedInsertionCannotGrowItPastItsCapacity) {
    OXBoundedQueue<int> q(2);
    q.insertObject(1, 0);
    q.insertObject(0, 0);
    Journal j;
    j.watch(q);
    OXQueue<int>& asQueue = q;
    for (std::size_t index : {0u, 1u, 2u}) {
        try {
            // A full queue rejects every index, including 2, the end position the base bound would
            // accept, and it does so through the base reference.
            asQueue.insertObject(9, index);
            ADD_FAILURE() << "inserted at " << index << " into a full queue";
        } catch (const Exception& e) {
            EXPECT_EQ(e.name(), NSRangeException);
            EXPECT_THAT(e.reason(), HasSubstr("-[OXBoundedQueue insertObject:inArrayAtIndex:]: queue is full"));
        }
    }
    // The rejections happen before any notification.
    EXPECT_THAT(j.lines, IsEmpty());
    q.pushObject(2);
    EXPECT_EQ(q.array(), (std::vector<int>{1, 2}));
}

TEST(Queue, QueuesAreNotReplacedWhole) {
    // Assignment would swap elements (and a bounded queue's capacity) unannounced.
    static_assert(!std::is_copy_assignable_v<OXQueue<int>>);
    static_assert(!std::is_copy_assignable_v<OXBoundedQueue<int>>);
    OXBoundedQueue<int> q(2);
    q.pushObject(1);
    Journal j;
    j.watch(q);
    // Copy construction is the only way to duplicate a queue. The copy keeps capacity 2, so its
    // pushes drop the copied 1 while the original and its observer see nothing.
    OXBoundedQueue<int> copy(q);  // a new queue: same elements and capacity, no observers
    copy.pushObject(2);
    copy.pushObject(3);
    EXPECT_EQ(copy.array(), (std::vector<int>{2, 3}));
    EXPECT_EQ(copy.maximalCapacity(), 2u);
    EXPECT_EQ(q.array(), std::vector<int>{1});
    EXPECT_THAT(j.lines, IsEmpty());
}

}  // namespace
}  // namespace ox
