#pragma once

#include "quarrow_export.h"
#include "utils/store/records.h"

namespace quarrow {

class QUARROW_EXPORT Constants {
public:
    static constexpr auto demoKey = "123456";
    // The built-in demo connection, in memory form (password scrambled); never stored.
    static const ConnectionData &demoConnectionData();
    // Whether the demo connection's database comes with this build: `make run` starts it, the
    // package does not carry it.
    static bool demoDatabaseIncluded();

    Constants() = delete;
};

} // namespace quarrow
