#pragma once

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>

#include "common/market_intelligence/models/market_insight_input.h"
#include "global/json.h"

namespace morvi {

// Open interest with funding from an exchange's public REST interface; every failure gives an empty list.
class MarketInsightDerivativeProvider
{
public:
    // A GET of a URL with its query; the decoded body of a 2xx answer, none otherwise.
    using JsonGet = std::function<QCoro::Task<std::optional<Json>>(QString url, QList<QPair<QString, QString>> query)>;

    virtual ~MarketInsightDerivativeProvider() = default;
    virtual QCoro::Task<std::vector<MarketInsightDerivativePoint>> fetch(std::optional<QString> contractMode, int limit,
                                                                       MarketInsightMarketMode marketMode,
                                                                       QString symbol, QString timeframe) = 0;

    // The market-insight symbol key.
    static QString symbolKey(const QString& symbol);
};

// Shared by the five exchange providers: a base URL without trailing "/" and the GET.
class ExchangeMarketInsightDerivativeProvider : public MarketInsightDerivativeProvider
{
public:
    ExchangeMarketInsightDerivativeProvider(QString baseUrl, JsonGet get);

protected:
    QString m_baseUrl;
    JsonGet m_get;
};

#define MORVI_DERIVATIVE_PROVIDER(Name)                                                                                \
    class Name final : public ExchangeMarketInsightDerivativeProvider                                                  \
    {                                                                                                                  \
    public:                                                                                                            \
        using ExchangeMarketInsightDerivativeProvider::ExchangeMarketInsightDerivativeProvider;                        \
        QCoro::Task<std::vector<MarketInsightDerivativePoint>> fetch(std::optional<QString> contractMode, int limit,  \
                                                                   MarketInsightMarketMode marketMode, QString symbol, \
                                                                   QString timeframe) override;                        \
        static QString periodOf(const QString& timeframe);                                                             \
    };

// "/futures/data/openInterestHist" with "/fapi/v1/fundingRate".
MORVI_DERIVATIVE_PROVIDER(BinanceMarketInsightDerivativeProvider)
// "/v5/market/open-interest" with "/v5/market/funding/history".
MORVI_DERIVATIVE_PROVIDER(BybitMarketInsightDerivativeProvider)
// "/api/v5/rubik/stat/contracts/open-interest-history" with "/api/v5/public/funding-rate-history".
MORVI_DERIVATIVE_PROVIDER(OkxMarketInsightDerivativeProvider)
// "/linear-swap-api/v1/swap_his_open_interest" with "/linear-swap-api/v1/swap_historical_funding_rate".
MORVI_DERIVATIVE_PROVIDER(HtxMarketInsightDerivativeProvider)
// "/api/v3/market/open-interest" (one current value) with "/api/v3/market/history-fund-rate".
MORVI_DERIVATIVE_PROVIDER(BitgetMarketInsightDerivativeProvider)

#undef MORVI_DERIVATIVE_PROVIDER

// Picks the provider of the exchange in use. Spot, other exchanges and coin-margined Binance and HTX give an
// empty list. Bitget's one current sample per call is accumulated per symbol and category in this instance.
class ExistingMarketInsightDerivativeProvider final : public MarketInsightDerivativeProvider
{
public:
    // Given an exchange name and a catalogue key, the REST base URL; may throw.
    using BaseUrlOf = std::function<QString(const QString& exchange, const QString& key)>;

    ExistingMarketInsightDerivativeProvider(std::function<QString()> exchangeName, BaseUrlOf baseUrl, JsonGet get);
    QCoro::Task<std::vector<MarketInsightDerivativePoint>> fetch(std::optional<QString> contractMode, int limit,
                                                               MarketInsightMarketMode marketMode, QString symbol,
                                                               QString timeframe) override;

    // The app's own: the exchange catalogue and the HTTP service (a reply outside 2xx reads as none).
    static BaseUrlOf catalogueBaseUrl();
    static JsonGet httpServiceGet();

private:
    std::vector<MarketInsightDerivativePoint> mergeBitgetSnapshots(const std::vector<MarketInsightDerivativePoint>& points,
                                                                   const QString& symbol,
                                                                   const std::optional<QString>& contractMode, int limit);

    std::function<QString()> m_exchangeName;
    BaseUrlOf m_baseUrl;
    JsonGet m_get;
    std::map<QString, std::vector<MarketInsightDerivativePoint>> m_bitgetCache;
};

class UnsupportedMarketInsightDerivativeProvider final : public MarketInsightDerivativeProvider
{
public:
    QCoro::Task<std::vector<MarketInsightDerivativePoint>> fetch(std::optional<QString>, int, MarketInsightMarketMode,
                                                               QString, QString) override
    {
        co_return {};
    }
};

} // namespace morvi
