/*
 * Guards a bounded queue of strings with one mutex, so each call sees a whole queue state.
 */
#include "kit/logtargets/OXVolatileMessageContainer.h"

namespace ox {

OXVolatileMessageContainer::OXVolatileMessageContainer(std::uint64_t maxNumberOfEntries)
    : maxNumberOfEntries_(maxNumberOfEntries), queue_(static_cast<std::size_t>(maxNumberOfEntries)) {}

void OXVolatileMessageContainer::addMessage(std::string_view message) {
    std::lock_guard lock(lock_);
    queue_.pushObject(std::string(message));
}

std::string OXVolatileMessageContainer::messageLog() const {
    std::lock_guard lock(lock_);
    std::string out;
    // Takes one snapshot under the lock; newlines go only between entries, so there is no trailing
    // newline, and the result is empty when there are no messages.
    const std::vector<std::string> all = queue_.array();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (i) out += '\n';
        out += all[i];
    }
    return out;
}

std::vector<std::string> OXVolatileMessageContainer::messages() const {
    std::lock_guard lock(lock_);
    return queue_.array();
}

}  // namespace ox
