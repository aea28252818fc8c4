#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>
#include <QHash>
#include <QSet>
#include <QList>
#include <QString>
#include <QStringList>

#include "blueprint_core/services/runtime_engine/runtime_engine_interfaces.h"
#include "common/market_intelligence/providers/market_insight_derivative_provider.h"
#include "global/json.h"

namespace morvi {

// The runtime engine's road to the program: the context of a pass, candles, prices, the account,
// open interest, and the strategy's live orders through the order service. Keeps no state between
// passes except the shared open-interest cache, its requests in flight, the client ids whose
// outcome the order service still reports unknown, and the candles it last handed out for each
// request (shared with the next pass that gets the same ones). Never throws into the engine, except
// for a metadata "execution" value that is not a map.
class BlueprintRuntimeGatewayService final : public BlueprintRuntimeGateway
{
public:
    BlueprintRuntimeGatewayService() = default;
    ~BlueprintRuntimeGatewayService() override = default;
    BlueprintRuntimeGatewayService(const BlueprintRuntimeGatewayService&) = delete;
    BlueprintRuntimeGatewayService& operator=(const BlueprintRuntimeGatewayService&) = delete;

    // The stored API account rows; by default the account service's list, else the order service's records.
    using AccountRows = std::function<QList<Json>()>;
    void setAccountSource(AccountRows rows) { m_accounts = std::move(rows); }
    // Builds the derivative provider of one open-interest request (default: the dispatching provider over HTTP).
    using ProviderFactory = std::function<std::unique_ptr<MarketInsightDerivativeProvider>(const QString& platform)>;
    void setDerivativeProviderFactory(ProviderFactory f) { m_providerFactory = std::move(f); }

    // Throws std::invalid_argument when the metadata's "execution" is present and not a map.
    BlueprintRuntimeGatewayContext resolveContext(const JsonObject& metadata, const QString& runtimeMode,
                                                  BlueprintRuntimeState& state) const override;
    QCoro::Task<BlueprintRuntimeMarketSnapshot> buildMarketSnapshot(BlueprintRuntimeGatewayContext context,
                                                                    BlueprintRuntimeDataRequests ohlcvRequests,
                                                                    QStringList symbols) override;
    QCoro::Task<JsonObject> buildOpenInterestSnapshot(BlueprintRuntimeGatewayContext context,
                                                      BlueprintRuntimeDataRequests requests,
                                                      QStringList symbols) override;
    QCoro::Task<BlueprintRuntimeLiveOrderResult> submitLiveOrder(BlueprintRuntimeGatewayContext context,
                                                                 JsonObject extra, QString intentId, QString orderType,
                                                                 QString quantityUnit, double referencePrice,
                                                                 double quantity, bool close, QString side,
                                                                 QString symbol) override;
    QCoro::Task<BlueprintRuntimeLiveOrderResult> closeLivePosition(QString closeSide,
                                                                   BlueprintRuntimeGatewayContext context,
                                                                   QString intentId, QString symbol,
                                                                   double referencePrice) override;
    QCoro::Task<BlueprintRuntimeLiveOrderResult> cancelLiveOrder(QString algoId, QString clientAlgoId,
                                                                 QString clientOrderId,
                                                                 BlueprintRuntimeGatewayContext context,
                                                                 QString intentId, QString orderId,
                                                                 QString symbol) override;
    QCoro::Task<BlueprintRuntimeLiveOrderResult> cancelAllLiveOrders(BlueprintRuntimeGatewayContext context,
                                                                     QString intentId, QString symbol) override;
    QCoro::Task<BlueprintRuntimeLiveOrderResult> updateLivePositionTpSl(BlueprintRuntimeGatewayContext context,
                                                                        QString positionSide,
                                                                        std::optional<double> stopLossPrice,
                                                                        QString symbol,
                                                                        std::optional<double> takeProfitPrice) override;
    JsonObject analyzeOpenInterest(const std::vector<double>& values, const std::vector<qint64>& times,
                                   const std::vector<double>& closes, const std::vector<qint64>& closeTimes,
                                   int comparisonPoints, double minimumOiChangePercent,
                                   double minimumPriceChangePercent) const override;

    // The last positive price the program knows without a request (market list, kline stream).
    std::optional<double> readCachedPrice(const QString& symbol) const;
    JsonObject buildAccountSnapshot(const BlueprintRuntimeGatewayContext& context, const QStringList& symbols) const;

    // ---- pure rules, public for their tests ----
    // BTC-USDT-SWAP, btcusdtswap -> BTCUSDT.
    static QString normalizeSymbolPair(const QString& symbol);
    // The mount id without characters outside A-Z, a-z, 0-9, lower-cased, its last 8 characters.
    static QString mountKeyOf(const QString& mountId);
    // |hash| in base 36, padded to 4 digits.
    static QString intentTag(qint64 hash);
    // "mrb_<mount key>_<intent tag>_<time tag>"; empty without a mount key. The time tag is the
    // intent's own pass time (its id's trailing epoch ms), so the same intent always gets the same id.
    static QString buildBlueprintClientOrderId(const QString& intentId, const QString& mountId);
    static QStringList clientOrderIdMountPrefixes(const QString& mountId);
    static bool orderBelongsToMount(const QString& mountId, const JsonObject& row);
    // USDT balances only.
    static double extractAccountBalance(const Json& accountRow);
    static QString extractTextByKeys(const Json& value, const QStringList& keys, int depth = 0);
    // The exchange's order id in a reply; a bare "id" only when no order id is anywhere in it (a
    // socket reply's own "id" names the request, not the order).
    static QString extractOrderIdFromRaw(const Json& raw);
    static qint64 intervalMs(const QString& interval);
    static QString normalizeOpenInterestSourceTimeframe(const QString& timeframe);
    static QStringList futuresModeCandidates(const std::optional<QString>& contractMode, const QString& symbol);
    static QString okxSwapInstId(const QString& symbol);
    static bool isNoOpenPositionCloseRejection(const Json& raw, const QString& reason);
    // The open-interest cache and requests in flight are shared by every instance.
    static void resetSharedStateForTests();

private:
    struct Payload
    {
        std::vector<double> open, high, low, close, volume;
        std::vector<qint64> time;
        bool isEmpty() const { return close.empty(); }
        Payload tail(qint64 count) const;
        Payload closedOnly(qint64 intervalLengthMs, qint64 nowMs) const;
        JsonObject toJson() const;
        bool operator==(const Payload&) const = default;
    };
    // The candles last handed out under a key, with their JSON shared by the passes that got them.
    struct KeptCandles
    {
        Payload candles;
        std::shared_ptr<const Json> closes, payload;
        qint64 usedAtMs = 0;
    };
    // The shared JSON of the candles, made anew only when they differ from those kept under the key.
    const KeptCandles& keptCandles(const QString& key, Payload candles, qint64 nowMs);
    QCoro::Task<Payload> fetchOhlcvPayload(BlueprintRuntimeGatewayContext context, QString interval, qint64 count,
                                           QString symbol, bool closedOnly);
    QList<Json> storedAccounts() const;
    std::optional<Json> findAccountByKey(const QString& key, const QString& platformHint = {}) const;
    QString resolveDefaultActiveAccountKey() const;
    QString dataPlatform(const BlueprintRuntimeGatewayContext& context) const;
    QString resolveEffectiveOrderPlatform(const BlueprintRuntimeGatewayContext& context) const;
    std::optional<JsonObject> findFuturesPosition(const QString& accountKey, const QString& symbol,
                                                  const QString& closeSide = {}) const;
    QCoro::Task<std::optional<JsonObject>> resolveFuturesSymbolMeta(BlueprintRuntimeGatewayContext context,
                                                                    QString platform, QString symbol);
    QCoro::Task<std::optional<JsonObject>> fetchOkxPublicFuturesSymbolMeta(QString symbol);
    QCoro::Task<void> persistRecord(QString clientOrderId, BlueprintRuntimeGatewayContext context, QString intentId,
                                    QString orderType, QString status, QString symbol, QString exchangeOrderId = {},
                                    double price = 0, double quantity = 0, Json raw = nullptr, QString reason = {},
                                    QString requestId = {}, QString side = {});
    void optimisticallyClearClosedFuturesPosition(const QString& accountKey, const JsonObject& position,
                                                  const QString& symbol);
    // The client id of an earlier order of the mount and symbol whose outcome is still unknown; with
    // closesOnly, only of such a close.
    std::optional<QString> pendingOutcomeOf(const BlueprintRuntimeGatewayContext& context, const QString& symbol,
                                            bool closesOnly = false) const;
    void notePendingOutcome(const QString& clientOrderId, const BlueprintRuntimeGatewayContext& context,
                            const QString& symbol, bool close = false);

    struct OpenInterestPayload
    {
        std::vector<double> series;
        std::vector<qint64> time;
        QString sourceTimeframe;
        bool isEmpty() const { return series.empty() || time.empty(); }
        OpenInterestPayload tail(qint64 count) const;
    };
    QCoro::Task<OpenInterestPayload> fetchOpenInterestPayload(BlueprintRuntimeGatewayContext context, qint64 count,
                                                              QString symbol, QString timeframe);
    QCoro::Task<OpenInterestPayload> requestOpenInterestPayload(std::optional<QString> contractMode, qint64 count,
                                                                QString platform,
                                                                std::optional<OpenInterestPayload> previous,
                                                                QString symbol, QString timeframe);

    // Client ids whose outcome the order service reported unknown, with their mount key and symbol.
    struct PendingIntent
    {
        QString mountKey;
        QString symbol;
        bool close = false;
    };
    static QHash<QString, PendingIntent>& pendingIntents();

    AccountRows m_accounts;
    ProviderFactory m_providerFactory;
    QHash<QString, KeptCandles> m_keptCandles;
};

} // namespace morvi
