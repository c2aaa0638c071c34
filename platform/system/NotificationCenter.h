#pragma once
// In-process notifications by name: observers register a callable for a name
// (or for every name) and posting calls each of them on the posting thread,
// in registration order. An observation ends when its token is cancelled or
// destroyed; one that ends while a post is under way is not called after
// cancel() returns on another thread, nor later in that post. cancel() waits
// for the observer's calls in progress on other threads, except when it is
// itself called from inside an observer (waiting there could deadlock two
// threads whose observers cancel each other). One observer may run on several
// posting threads at once.
//
//   auto token = ox::NotificationCenter::defaultCenter().addObserver(
//       ox::Application::didEnterBackgroundNotification, [](const ox::Notification&) { … });
//   ox::NotificationCenter::defaultCenter().post("SomethingHappened");
//
// Observers may post, add and cancel observations from inside a callback.
//
// Threading: any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Value.h"

namespace ox {

struct Notification {
    std::string name;
    Dictionary userInfo;
};

class NotificationCenter {
public:
    using Observer = std::function<void(const Notification&)>;

    // Ends its observation when cancelled or destroyed.
    class Token {
    public:
        Token() = default;
        Token(Token&&) noexcept = default;
        Token& operator=(Token&& other) noexcept {
            if (this != &other) {
                cancel();
                entry_ = std::move(other.entry_);
            }
            return *this;
        }
        ~Token() { cancel(); }
        void cancel();

    private:
        friend class NotificationCenter;
        struct Entry;
        explicit Token(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
        std::shared_ptr<Entry> entry_;
    };

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    static NotificationCenter& defaultCenter();

    // An absent name observes every notification.
    [[nodiscard]] Token addObserver(std::optional<std::string> name, Observer observer);
    void post(std::string_view name, Dictionary userInfo = {});

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace ox
