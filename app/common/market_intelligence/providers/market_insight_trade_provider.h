#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>
#include <QString>

#include "common/market_intelligence/models/market_insight_types.h"
#include "common/market_intelligence/providers/market_insight_derivative_provider.h"
#include "common/services/market_data/market_payloads.h"

namespace morvi {

// Recent public trades from an exchange's REST interface, oldest first and without duplicates; every failure
// gives an empty list.
class MarketInsightTradeProvider
{
public:
    virtual ~MarketInsightTradeProvider() = default;
    virtual QCoro::Task<std::vector<AggTradePayload>> fetch(std::optional<QString> contractMode, int limit,
                                                            MarketInsightMarketMode marketMode, QString symbol) = 0;
    // Sorted by time, one per identity ("id:" and the trade id, else time|price|quantity|side), the newest
    // `limit` (clamped to 1..6000).
    static std::vector<AggTradePayload> sortAndDeduplicate(std::vector<AggTradePayload> trades, int limit);
    static QString identityKey(const AggTradePayload& trade);
};

class ExistingMarketInsightTradeProvider final : public MarketInsightTradeProvider
{
public:
    using JsonGet = MarketInsightDerivativeProvider::JsonGet;
    using BaseUrlOf = ExistingMarketInsightDerivativeProvider::BaseUrlOf;

    ExistingMarketInsightTradeProvider(std::function<QString()> exchangeName, BaseUrlOf baseUrl, JsonGet get);
    QCoro::Task<std::vector<AggTradePayload>> fetch(std::optional<QString> contractMode, int limit,
                                                    MarketInsightMarketMode marketMode, QString symbol) override;

private:
    std::function<QString()> m_exchangeName;
    BaseUrlOf m_baseUrl;
    JsonGet m_get;
};

class UnsupportedMarketInsightTradeProvider final : public MarketInsightTradeProvider
{
public:
    QCoro::Task<std::vector<AggTradePayload>> fetch(std::optional<QString>, int, MarketInsightMarketMode, QString) override
    {
        co_return {};
    }
};

} // namespace morvi
