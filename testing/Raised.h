#pragma once
// Runs a callable that should raise the kit's ox::Exception and hands the
// exception back for checks on its name and reason; records a test failure
// (and returns an empty exception) when nothing is raised.
//
//   auto e = ox::testing::raised([&] { registry.registerErrorCodes({{7, "X"}}); });
//   EXPECT_EQ(e.name(), ox::NSInvalidArgumentException);
//
// Threading: call from the test's own thread.

#include <gtest/gtest.h>

#include <utility>

#include "platform/core/Exception.h"

namespace ox::testing {

template <class F>
Exception raised(F&& fn) {
    try {
        std::forward<F>(fn)();
    } catch (const Exception& e) {
        return e;
    }
    ADD_FAILURE() << "no ox::Exception was raised";
    return Exception("", "");
}

}  // namespace ox::testing
