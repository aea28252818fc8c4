#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>

#include "global/json.h"

namespace morvi {

enum class MarketInsightMarketMode
{
    spot,
    futures,
};

// One open-interest sample with the funding rate in force at its time.
struct MarketInsightDerivativePoint
{
    qint64 timestamp = 0;  // ms
    double openInterest = 0;
    double fundingRate = 0;
    bool hasFundingRateData = false;
    qint64 fundingTimestamp = 0;

    bool operator==(const MarketInsightDerivativePoint&) const = default;
};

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

    // The symbol trimmed, upper-cased, a trailing "-SWAP" dropped, then every "-", "/" and "_" removed.
    static QString symbolKey(const QString& symbol);
};

// Binance USDⓈ-M: "/futures/data/openInterestHist" joined with "/fapi/v1/fundingRate".
class BinanceMarketInsightDerivativeProvider final : public MarketInsightDerivativeProvider
{
public:
    BinanceMarketInsightDerivativeProvider(QString baseUrl, JsonGet get);
    QCoro::Task<std::vector<MarketInsightDerivativePoint>> fetch(std::optional<QString> contractMode, int limit,
                                                               MarketInsightMarketMode marketMode, QString symbol,
                                                               QString timeframe) override;
    // The "period" asked for a chart timeframe.
    static QString periodOf(const QString& timeframe);

private:
    QString m_baseUrl;
    JsonGet m_get;
};

// Picks the provider of the exchange named by exchangeName. Exchanges without a provider yet, spot and
// coin-margined Binance give an empty list.
class ExistingMarketInsightDerivativeProvider final : public MarketInsightDerivativeProvider
{
public:
    // Given an exchange name and a catalogue key, the REST base URL; may throw.
    using BaseUrlOf = std::function<QString(const QString& exchange, const QString& key)>;

    ExistingMarketInsightDerivativeProvider(std::function<QString()> exchangeName, BaseUrlOf baseUrl, JsonGet get);
    QCoro::Task<std::vector<MarketInsightDerivativePoint>> fetch(std::optional<QString> contractMode, int limit,
                                                               MarketInsightMarketMode marketMode, QString symbol,
                                                               QString timeframe) override;

private:
    std::function<QString()> m_exchangeName;
    BaseUrlOf m_baseUrl;
    JsonGet m_get;
};

} // namespace morvi
