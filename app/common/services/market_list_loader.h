#pragma once

#include <QStringList>

#include <QCoro/QCoroTask>

namespace morvi {

// What the settings need of the market list service: reload it from the symbols table and read the
// quote assets of its current rows. The market list service registers itself under this type.
class MarketListLoader
{
public:
    virtual ~MarketListLoader() = default;
    virtual QCoro::Task<void> getSymbolListData() = 0;
    // Fetches the exchange's tickers into the list.
    virtual QCoro::Task<bool> getSymbolList() = 0;
    virtual QStringList currentSuffixes() const = 0;
};

} // namespace morvi
