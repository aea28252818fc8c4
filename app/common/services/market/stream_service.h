#pragma once

#include <optional>
#include <vector>

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include "common/services/market/trade_platform_service.h"
#include "common/services/market_data/market_payloads.h"
#include "common/services/market_list_loader.h"
#include "common/utils/general_utils.h"
#include "global/controller.h"
#include "global/json.h"
#include "global/rx.h"

namespace morvi {

class TradePlatformService;

// One row of the market list; an update replaces the row.
struct SymbolModel
{
    QString symbol;
    std::optional<QString> prefix;
    std::optional<QString> suffix;
    std::optional<QString> mode;
    std::optional<QString> contractLabel;
    bool isFavorite = false;
    std::optional<double> priceChangePercent;
    std::optional<double> highPrice;
    std::optional<double> lowPrice;
    std::optional<double> volume;
    std::optional<double> quoteVolume;
    std::optional<double> latestPrice;

    Json toJson() const;
    bool operator==(const SymbolModel&) const = default;
};

// The market list of the active exchange and market mode: rows from the symbols table, figures from
// the 24-hour tickers (REST here, pushed by the market data hub). Also the number formatting's source.
class StreamService final : public Controller, public MarketListLoader, public MarketListSource
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StreamService)
public:
    StreamService();
    ~StreamService() override;
    static StreamService& to();

    RxList<SymbolModel>& marketData() { return m_marketData; }
    void setMarketData(std::vector<SymbolModel> rows);

    QCoro::Task<void> getSymbolListData() override;
    QCoro::Task<bool> getSymbolList() override;
    QStringList currentSuffixes() const override;
    // Merges tickers in place; the list notifies once per call.
    void upsertMarketTickers(const std::vector<SymbolTickerPayload>& tickers);
    // Three attempts, 350 ms then 700 ms apart; empty when nothing came. With throwOnFailure, a request whose
    // attempts all failed throws the last error instead of answering empty (an empty answer is not a failure).
    QCoro::Task<QList<KLineEntity>> fetchKlineWithRetry(QString symbol, QString interval, int limit,
                                                        QString contractType, QString marketMode,
                                                        std::optional<qint64> endTime = std::nullopt,
                                                        bool throwOnFailure = false);

    // Wait before the next history request after `failedCalls` failed calls in a row: 2 s doubling, capped.

    quint64 marketListRevision() const override { return m_revision; }
    void forEachMarketRow(const std::function<void(const QString&, const QString&)>& fn) const override;

    static QString normalizeMarketMode(const QString& mode);
    static QStringList buildPlatformAliases(const QString& platform);
    // Base and quote parts of a symbol (the row's own when it has both).
    static std::pair<QString, QString> resolveSymbolParts(const SymbolModel* existing, const QString& symbol);
    static std::vector<SymbolTickerPayload> mapMarketPriceToPayloads(const QList<Json>& rows);

protected:
    void onInit() override;
    void onClose() override;

private:
    QCoro::Task<QList<KLineEntity>> fetchWithRetry(TradePlatformService* service, QString symbol, QString interval,
                                                   int limit, QString contractType, QString marketMode,
                                                   std::optional<qint64> endTime, bool throwOnFailure);

    RxList<SymbolModel> m_marketData;
    quint64 m_revision = 1;
};

// The settings reach the market list through MarketListLoader; this forwards to the registered list.
class StreamServiceLoader final : public MarketListLoader
{
public:
    QCoro::Task<void> getSymbolListData() override;
    QCoro::Task<bool> getSymbolList() override;
    QStringList currentSuffixes() const override;
};

} // namespace morvi
