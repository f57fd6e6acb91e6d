#pragma once

#include "test_support.h"

#include <QTest>

// Runs an awaitable to completion on the event loop, failing the test when it hangs or throws
// (with the exception's message).
#define AWAIT(var, expr)                                                                                          \
    decltype(testsupport::runTask(expr)) var##Result;                                                             \
    QVERIFY_THROWS_NO_EXCEPTION(var##Result = testsupport::runTask(expr));                                        \
    QVERIFY2(var##Result.has_value(), "the operation did not finish");                                           \
    auto var = std::move(*var##Result)
