#pragma once
// The model's one threading check: its objects belong to the main thread.

#include "platform/core/Exception.h"
#include "platform/dispatch/RunLoop.h"

#define OX_UI_REQUIRE_MAIN_THREAD()                                                                  \
    OX_ASSERT(::ox::RunLoop::isMainThread(), "%s may only be called on the main thread", __func__)
