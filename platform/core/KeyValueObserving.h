#pragma once
// Change observation: an object announces changes of its observable keys before
// and after it makes them, and observers registered for a key hear both. A key
// is a plain value (a count, a setting) or an indexed collection, whose changes
// carry their kind (insertion, removal, replacement) and the affected indexes.
// Classes derive from KeyValueObservable and bracket each mutation with
// willChange… / didChange…; observers hold the returned token, and the
// registration ends when the token goes (or the observed object does).
//
//   class Inbox : public ox::KeyValueObservable {
//   public:
//       void add(std::string m) {
//           willChange(ox::KeyValueChange::Kind::Insertion, ox::IndexSet(items.size()), "items");
//           items.push_back(std::move(m));
//           didChange(ox::KeyValueChange::Kind::Insertion, ox::IndexSet(items.size() - 1), "items");
//       }
//       std::vector<std::string> items;
//   };
//   auto token = inbox.addObserver("items", [](const ox::KeyValueChange& c) { if (!c.prior) refresh(c.indexes); });
//
// Threading: notifications run synchronously on the thread that makes the
// change; registering, and dropping tokens, is safe from any thread. Once a
// token is dropped its observer is not called again, and a call of it running
// on another thread has finished (one running on the dropping thread itself,
// the observer dropping its own token, goes on to its end). So a token must not
// be dropped while holding a lock that its observer takes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ox {

// An ordered set of indexes.
class IndexSet {
public:
    IndexSet() = default;
    explicit IndexSet(std::size_t index) : indexes_{index} {}
    // The indexes first … first + count - 1.
    static IndexSet range(std::size_t first, std::size_t count);
    void add(std::size_t index);
    bool contains(std::size_t index) const;
    std::size_t count() const { return indexes_.size(); }
    bool empty() const { return indexes_.empty(); }
    const std::vector<std::size_t>& indexes() const { return indexes_; }  // ascending
    std::string description() const;  // "[0-2, 5]"
    friend bool operator==(const IndexSet&, const IndexSet&) = default;

private:
    std::vector<std::size_t> indexes_;
};

struct KeyValueChange {
    enum class Kind { Setting, Insertion, Removal, Replacement };
    std::string_view key;
    Kind kind = Kind::Setting;
    IndexSet indexes;    // empty for Setting
    bool prior = false;  // true before the change, false after it
};

class KeyValueObservable {
public:
    using Observer = std::function<void(const KeyValueChange&)>;

    // Ends its registration when destroyed or reset.
    class Token {
    public:
        Token() = default;
        Token(Token&&) noexcept = default;
        Token& operator=(Token&& other) noexcept;
        Token(const Token&) = delete;
        Token& operator=(const Token&) = delete;
        ~Token() { reset(); }
        void reset();

    private:
        friend class KeyValueObservable;
        struct Registry;
        Token(std::weak_ptr<Registry> registry, std::uint64_t id) : registry_(std::move(registry)), id_(id) {}
        std::weak_ptr<Registry> registry_;
        std::uint64_t id_ = 0;
    };

    KeyValueObservable();
    virtual ~KeyValueObservable();
    // Copies start without observers.
    KeyValueObservable(const KeyValueObservable&);
    KeyValueObservable& operator=(const KeyValueObservable&) { return *this; }

    [[nodiscard]] Token addObserver(std::string key, Observer observer);

protected:
    void willChangeValueForKey(std::string_view key) { notify(key, KeyValueChange::Kind::Setting, nullptr, true); }
    void didChangeValueForKey(std::string_view key) { notify(key, KeyValueChange::Kind::Setting, nullptr, false); }
    void willChange(KeyValueChange::Kind kind, const IndexSet& indexes, std::string_view key) {
        notify(key, kind, &indexes, true);
    }
    void didChange(KeyValueChange::Kind kind, const IndexSet& indexes, std::string_view key) {
        notify(key, kind, &indexes, false);
    }

private:
    void notify(std::string_view key, KeyValueChange::Kind kind, const IndexSet* indexes, bool prior);
    std::shared_ptr<Token::Registry> registry_;
};

}  // namespace ox
