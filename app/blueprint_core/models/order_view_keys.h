#pragma once

#include <string_view>

namespace morvi {

// The keys of an intent's extra map that a replay's order views read: all that a compacted intent keeps.
inline constexpr std::string_view kOrderViewExtraKeys[] = {
    "openPrice",  "openAmount", "openTimeMs", "positionOpenTimeMs", "closePrice", "closeAmount", "closeTimeMs",
    "fee",        "balance",    "equity",     "marketType",         "leverage",   "label",       "orderType"};

} // namespace morvi
