#pragma once
// A first-in, first-out queue whose contents are observable: observers of the
// key "count" hear a will-change and a did-change around every mutation that
// changes the number of elements, and observers of the key "array" hear every
// insertion, removal and replacement with the indexes affected, before and
// after it (ox::KeyValueObservable). Index 0 is the front.
//
//   ox::OXQueue<std::string> jobs;
//   auto token = jobs.addObserver("array", [](const ox::KeyValueChange& c) { if (!c.prior) redraw(c.indexes); });
//   jobs.pushObject("a");
//   std::optional<std::string> next = jobs.popObject();
//
// Every mutation goes through exactly one indexed accessor (insertObject,
// removeObjectFromArrayAtIndex, removeArrayAtIndexes, replaceObjectInArrayAtIndex),
// nested in the "count" pair when the count changes; a mutation that finds
// nothing to do notifies nothing. An index outside the elements raises the
// range exception.
//
// Threading: none; one thread at a time, and observers are called on it.

#include <algorithm>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "kit/collections/OXNotFound.h"
#include "platform/core/Exception.h"
#include "platform/core/Format.h"
#include "platform/core/KeyValueObserving.h"

namespace ox {

template <class T>
class OXQueue : public KeyValueObservable {
public:
    OXQueue() = default;
    // A copy holds the same elements and starts without observers.
    OXQueue(const OXQueue&) = default;
    // Replacing every element at once would bypass the notifications (and a
    // bounded queue's fixed capacity), so a queue is changed only element-wise.
    OXQueue& operator=(const OXQueue&) = delete;
    virtual ~OXQueue() = default;

    std::size_t count() const { return queue_.size(); }
    std::optional<T> firstObject() const { return queue_.empty() ? std::nullopt : std::optional<T>(queue_.front()); }
    std::optional<T> lastObject() const { return queue_.empty() ? std::nullopt : std::optional<T>(queue_.back()); }
    // A snapshot, front first.
    std::vector<T> array() const { return std::vector<T>(queue_.begin(), queue_.end()); }

    virtual void pushObject(T object) {
        willChangeValueForKey("count");
        insertObject(std::move(object), queue_.size());
        didChangeValueForKey("count");
    }
    // The front element, removed; absent (and no notification) when empty.
    std::optional<T> popObject() {
        if (queue_.empty()) return std::nullopt;
        std::optional<T> front(queue_.front());
        removeAt(0);
        return front;
    }
    // Removes the first element equal to the object, if any.
    void removeObject(const T& object) {
        std::size_t i = indexOfObject(object);
        if (i != OXNotFound) removeAt(i);
    }
    void removeFirstObject() {
        if (!queue_.empty()) removeAt(0);
    }
    void removeLastObject() {
        if (!queue_.empty()) removeAt(queue_.size() - 1);
    }
    // One change for all elements.
    void removeAllObjects() {
        if (queue_.empty()) return;
        willChangeValueForKey("count");
        removeArrayAtIndexes(IndexSet::range(0, queue_.size()));
        didChangeValueForKey("count");
    }
    // OXNotFound when no element is equal.
    std::size_t indexOfObject(const T& object) const {
        auto it = std::find(queue_.begin(), queue_.end(), object);
        return it == queue_.end() ? OXNotFound : static_cast<std::size_t>(it - queue_.begin());
    }
    bool containsObject(const T& object) const { return indexOfObject(object) != OXNotFound; }
    // In place: notifies "array" only, since the count stays.
    void replaceObjectAtIndex(std::size_t index, T object) { replaceObjectInArrayAtIndex(index, std::move(object)); }

    // "<OXQueue: 0x…, (\n    a,\n    b\n)>"
    std::string description() const {
        std::string elements;
        if (queue_.empty()) {
            elements = "(\n)";
        } else {
            elements = "(";
            for (std::size_t i = 0; i < queue_.size(); ++i)
                elements += (i ? ",\n    " : "\n    ") + FormatArg(queue_[i]).objectText();
            elements += "\n)";
        }
        return stringWithFormat("<%@: %p, %@>", className(), static_cast<const void*>(this), elements);
    }

    // Indexed accessors of the observable collection "array".
    std::size_t countOfArray() const { return queue_.size(); }
    std::vector<T> arrayAtIndexes(const IndexSet& indexes) const {
        std::vector<T> out;
        for (std::size_t i : indexes.indexes()) out.push_back(queue_[checked(i, queue_.size(), "arrayAtIndexes:")]);
        return out;
    }
    virtual void insertObject(T object, std::size_t index) {
        checked(index, queue_.size() + 1, "insertObject:inArrayAtIndex:");
        IndexSet at(index);
        willChange(KeyValueChange::Kind::Insertion, at, "array");
        queue_.insert(queue_.begin() + static_cast<std::ptrdiff_t>(index), std::move(object));
        didChange(KeyValueChange::Kind::Insertion, at, "array");
    }
    void removeObjectFromArrayAtIndex(std::size_t index) {
        checked(index, queue_.size(), "removeObjectFromArrayAtIndex:");
        IndexSet at(index);
        willChange(KeyValueChange::Kind::Removal, at, "array");
        queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(index));
        didChange(KeyValueChange::Kind::Removal, at, "array");
    }
    void removeArrayAtIndexes(const IndexSet& indexes) {
        if (!indexes.empty()) checked(indexes.indexes().back(), queue_.size(), "removeArrayAtIndexes:");
        willChange(KeyValueChange::Kind::Removal, indexes, "array");
        const auto& list = indexes.indexes();
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(*it));
        didChange(KeyValueChange::Kind::Removal, indexes, "array");
    }
    void replaceObjectInArrayAtIndex(std::size_t index, T object) {
        checked(index, queue_.size(), "replaceObjectInArrayAtIndex:withObject:");
        IndexSet at(index);
        willChange(KeyValueChange::Kind::Replacement, at, "array");
        queue_[index] = std::move(object);
        didChange(KeyValueChange::Kind::Replacement, at, "array");
    }

protected:
    virtual std::string_view className() const { return "OXQueue"; }

private:
    // A removal that changes the count.
    void removeAt(std::size_t index) {
        willChangeValueForKey("count");
        removeObjectFromArrayAtIndex(index);
        didChangeValueForKey("count");
    }
    static std::size_t checked(std::size_t index, std::size_t bound, std::string_view operation) {
        if (index >= bound)
            throw Exception(std::string(NSRangeException),
                            stringWithFormat("*** -[OXQueue %@]: index %lu beyond bounds [0 .. %ld]", operation,
                                             index, static_cast<long>(bound) - 1));
        return index;
    }

    std::deque<T> queue_;
};

}  // namespace ox
