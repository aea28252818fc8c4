#include "common/models/trade_platform.h"

namespace morvi::TradePlatform {

const std::vector<Json>& entries()
{
    static const std::vector<Json> list = [] {
        std::vector<Json> out;
        for (const char* name : {"Binance", "ByBit", "OKX", "Bitget", "HTX"})
            out.push_back(Json{{"name", name}, {"value", name}});
        return out;
    }();
    return list;
}

bool isPlatformValue(const QString& value)
{
    if (value.isEmpty())
        return false;
    for (const Json& entry : entries()) {
        if (JsonRead::str(entry, "value") == value)
            return true;
    }
    return false;
}

} // namespace morvi::TradePlatform
