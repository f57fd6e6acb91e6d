#pragma once

#include "test_support.h"

#include <QTest>

// Runs an awaitable to completion on the event loop, failing the test when it hangs.
#define AWAIT(var, expr)                                                                                          \
    auto var##Result = testsupport::runTask(expr);                                                                \
    QVERIFY2(var##Result.has_value(), "the operation did not finish");                                           \
    auto var = std::move(*var##Result)
