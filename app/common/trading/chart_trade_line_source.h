#pragma once

#include <optional>

#include <QCoro/QCoroTask>

#include "common/trading/trade_line_types.h"

namespace morvi {

// Where charts get their trade lines and send line edits: the trading domain registers one in the
// service registry. Without one, charts show no trade lines and edits go nowhere.
class ChartTradeLineSource
{
public:
    virtual ~ChartTradeLineSource() = default;

    // The lines of the query's symbol and market from the current trading snapshot.
    virtual QList<qix::QixTradeLine> buildLines(const TradeLineQuery& query) = 0;
    // The open order behind a line, when there is one.
    virtual std::optional<TradeLineEntity> resolveOpenOrder(const qix::QixTradeLine& line, const TradeLineQuery& query)
    {
        Q_UNUSED(line);
        Q_UNUSED(query);
        return std::nullopt;
    }
    // True when the order behind a remembered line was cancelled by the current account.
    virtual bool shouldSuppressPendingOverride(const qix::QixTradeLine& line, const TradeLineQuery& query)
    {
        Q_UNUSED(line);
        Q_UNUSED(query);
        return false;
    }
    virtual QCoro::Task<void> commitTradeLine(TradeLineInteractionContext context, QList<qix::QixTradeLine> lines,
                                              qix::QixTradeLineChangeDetails details,
                                              std::optional<qix::QixTradeLine> previousLine,
                                              TradeLineInteractionCallbacks callbacks) = 0;
    virtual QCoro::Task<void> removeTradeLine(TradeLineInteractionContext context, QList<qix::QixTradeLine> lines,
                                              qix::QixTradeLineRemoveDetails details,
                                              TradeLineInteractionCallbacks callbacks) = 0;

    // The registered source, or nullptr.
    static ChartTradeLineSource* registered();
};

} // namespace morvi
