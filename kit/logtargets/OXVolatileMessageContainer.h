#pragma once
// The last n messages in memory: adding to a full container drops the oldest
// (a bounded queue), so memory stays bounded however long the program runs.
//
//   auto recent = std::make_shared<ox::OXVolatileMessageContainer>(100);
//   recent->addMessage("started");
//   std::string text = recent->messageLog();
//
// A capacity of 0 raises the bounded queue's parameter assertion ("capacity > 0").
//
// Threading: any thread; one lock guards the queue.

#include <cstdint>
#include <mutex>

#include "kit/collections/OXBoundedQueue.h"
#include "kit/logtargets/OXMessageContainer.h"

namespace ox {

class OXVolatileMessageContainer : public OXMessageContainer {
public:
    explicit OXVolatileMessageContainer(std::uint64_t maxNumberOfEntries);

    std::uint64_t maxNumberOfEntries() const { return maxNumberOfEntries_; }
    void addMessage(std::string_view message) override;
    std::string messageLog() const override;
    std::vector<std::string> messages() const override;

private:
    const std::uint64_t maxNumberOfEntries_;
    mutable std::mutex lock_;
    OXBoundedQueue<std::string> queue_;
};

}  // namespace ox
