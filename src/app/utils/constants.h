#pragma once

#include "quarrow_export.h"
#include "utils/store/records.h"

namespace quarrow {

class QUARROW_EXPORT Constants {
public:
    static constexpr auto demoKey = "123456";
    // The built-in demo connection, in memory form (password scrambled); never stored.
    static const ConnectionData &demoConnectionData();

    Constants() = delete;
};

} // namespace quarrow
