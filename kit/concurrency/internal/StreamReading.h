#pragma once
// Test support: reading a stream inside a task.
//
//   auto first3 = ox::detach(ox::testing::take(&stream, 3)).wait();
//   auto rest = ox::detach(ox::testing::drain(std::move(stream))).wait();
//
// Threading: the returned task is the stream's one consumer while it runs.
#include <cstddef>
#include <vector>

#include "platform/async/AsyncStream.h"

namespace ox::testing {

// Up to n elements; fewer when the stream ends first. The stream stays with the caller.
template <class T>
Task<std::vector<T>> take(AsyncStream<T>* stream, std::size_t n) {
    std::vector<T> out;
    while (out.size() < n) {
        auto v = co_await stream->next();
        if (!v) break;
        out.push_back(std::move(*v));
    }
    co_return out;
}

// Every element up to the end.
template <class T>
Task<std::vector<T>> drain(AsyncStream<T> stream) {
    std::vector<T> out;
    while (auto v = co_await stream.next()) out.push_back(std::move(*v));
    co_return out;
}

}  // namespace ox::testing
