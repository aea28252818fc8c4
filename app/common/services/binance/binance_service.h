#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include "common/services/binance/binance_account_queries.h"
#include "common/services/binance/binance_rest.h"
#include "common/services/exchange_kit/market_sockets.h"
#include "common/services/market/trade_platform_service.h"
#include "core/kline_entity.h"
#include "global/clock.h"
#include "global/controller.h"
#include "global/json.h"

namespace morvi {

class HttpRequestError;
class WebSocketMessageStream;

// Outcome of one signed REST call. `map`/`list` hold the reply (or the exchange's error object);
// `replied` is true only for a 2xx answer of the right JSON shape.
struct BinanceSignedMap
{
    binance::bj::object map;
    bool replied = false;
    std::optional<int> status;
    QString error;  // failure reason, free of secrets
    // An HTTP error whose body is no JSON object: the body's text, else the error's.
    QString errorBodyText;

    bool isExchangeError() const { return map.contains("code") || map.contains("msg"); }
};

struct BinanceSignedList
{
    binance::bj::array list;
    bool replied = false;
    std::optional<int> status;
    QString error;
};

// Balances of one account: `ok` false with a reason when nothing trustworthy was read.
struct BinanceBalances
{
    bool ok = false;
    QList<Json> rows;  // {"asset", "amount"}
    QString reason;
};

// The program's one service for Binance: signed REST, market data, account basics.
class BinanceService final : public Controller, public exchange_kit::MarketSocketService
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BinanceService)
public:
    static constexpr const char* kMarketWsKey = "binance_market";
    static constexpr const char* kKlineWsKey = "binance_kline";
    static constexpr const char* kFuturesMarketWsKey = "binance_futures_usdt";
    static constexpr const char* kFuturesKlineWsKey = "binance_futures_kline_usdt";
    static constexpr const char* kFuturesUserWsKey = "binance_user_futures";
    static constexpr qint64 kListenKeyKeepAliveMs = 1800 * 1000;
    static constexpr qint64 kWsApiBalanceWaitMs = 3000;

    BinanceService();
    ~BinanceService() override;

    static BinanceService& to();
    QString platformName() const override { return QStringLiteral("Binance"); }

    // Signed REST (key and secret come with every call and are never kept).
    QCoro::Task<BinanceSignedMap> signedGetMap(QString apiKey, QString apiSecret, QString baseKey, QString path);
    QCoro::Task<BinanceSignedMap> signedGetMapQuery(QString apiKey, QString apiSecret, QString baseKey, QString path,
                                                    binance::SignedParams query);
    QCoro::Task<BinanceSignedList> signedGetListResult(QString apiKey, QString apiSecret, QString baseKey,
                                                       QString path, binance::SignedParams query = {},
                                                       bool suppress400Log = false, QSet<int> suppressStatusLog = {});
    QCoro::Task<binance::bj::array> signedGetList(QString apiKey, QString apiSecret, QString baseKey, QString path,
                                                  binance::SignedParams query = {}, bool suppress400Log = false);
    QCoro::Task<BinanceSignedMap> signedPostMap(QString apiKey, QString apiSecret, QString baseKey, QString path,
                                                binance::SignedParams params);
    QCoro::Task<BinanceSignedMap> signedDeleteMap(QString apiKey, QString apiSecret, QString baseKey, QString path,
                                                  binance::SignedParams params);

    // {"success", "symbol", "leverage", "raw"} or {"success": false, "message", "raw"}.
    QCoro::Task<binance::bj::object> setFuturesLeverage(QString apiKey, QString apiSecret, QString symbol,
                                                        int leverage);
    // The exchange's record of the cancelled order, its error object, or empty (no id, or no answer).
    QCoro::Task<binance::bj::object> cancelFuturesOrder(QString apiKey, QString apiSecret, QString symbol,
                                                        QString orderId = {}, QString clientOrderId = {});

    // Spot cancels: the exchange's reply with "success" true only when it reports the order (list)
    // cancelled; otherwise "success" false and a "message".
    QCoro::Task<JsonObject> cancelSpotOrder(QString apiKey, QString apiSecret, QString clientOrderId, QString orderId,
                                            QString symbol,
                                            BinanceSignedMap* answer = nullptr);
    QCoro::Task<JsonObject> cancelSpotOrderList(QString apiKey, QString apiSecret, QString listClientOrderId,
                                                QString orderListId, QString symbol);

    // The two calls above with their arguments given by name ("setFuturesLeverage": apiKey, apiSecret,
    // symbol, leverage; "cancelFuturesOrder": apiKey, apiSecret, symbol, orderId, clientOrderId). Throws
    // std::invalid_argument for another name or an argument of the wrong kind.
    QCoro::Task<binance::bj::object> invokeByName(QString operation, JsonObject args);

    // Subscription messages; a symbol outside the symbol alphabet gives an empty map.
    Json klineSubscription(bool subscribe, const QString& interval, const QString& requestId,
                           const QString& symbol) override;
    Json tradeSubscription(bool subscribe, const QString& requestId, const QString& symbol) override;

    // REST market data.
    struct KlineResult
    {
        bool ok = false;
        QList<qix::KLineEntity> candles;
        QString reason;
    };
    QCoro::Task<KlineResult> fetchKlineResult(QString symbol, QString interval, int limit, QString contractType,
                                              QString marketMode, KlineRange range = {});
    // Throws when the candles could not be read: a failure is not "no candles".
    QCoro::Task<QList<qix::KLineEntity>> fetchKline(QString symbol, QString interval, int limit, QString contractType,
                                                    QString marketMode, KlineRange range) override;
    QCoro::Task<std::shared_ptr<DepthBookModel>> getDepth(QString contractType, QString symbol,
                                                          QString marketMode) override;
    QCoro::Task<QList<Json>> getMarketPrice() override;
    QCoro::Task<QList<Json>> getMarketPriceSpot();
    QCoro::Task<QList<Json>> getMarketPriceFutures();
    QCoro::Task<QList<Json>> getMarketPriceFuturesUsdt();
    QString buildContractTag(const QString& symbol) override;
    std::optional<QString> getContractTagText(const QString& symbol) override;

    // Balances.
    QCoro::Task<BinanceBalances> fetchUserBalances(QString apiKey, QString apiSecret, bool isFutures);
    QCoro::Task<QList<Json>> fetchUserBalanceList(QString apiKey, QString apiPassphrase, QString apiSecret,
                                                  bool isFutures) override;
    std::optional<QList<Json>> parseUserBalanceList(const QByteArray& frame, bool isText) override;
    QCoro::Task<void> requestUserBalance(QString apiKey, QString apiPassphrase, QString apiSecret, bool isFutures,
                                         QString wsKey) override;
    static QList<Json> parseWsApiBalance(const binance::bj::value& reply);

    // Listen keys and user sockets.
    QCoro::Task<std::optional<QString>> createUserListenKey(QString apiKey, bool isFutures) override;
    QCoro::Task<void> keepAliveUserListenKey(QString apiKey, bool isFutures, QString listenKey) override;
    QString buildUserWsUrl(bool isFutures, const QString& listenKey) override;
    QString buildUserWsKey(const QString& accountKey, bool isFutures) override;
    QCoro::Task<void> initUserWs(QString apiKey, QString apiPassphrase, QString apiSecret, bool isFutures,
                                 QString wsKey) override;
    QCoro::Task<bool> loginHandle(Json account) override;
    QCoro::Task<Json> verifyApiKey(QString apiKey, QString apiSecret, QString apiPassphrase = {}) override;
    QCoro::Task<Json> verifyApiPermissions(QString apiKey, QString apiSecret);
    QCoro::Task<Json> verifyApiPermissions(QString apiKey, QString apiPassphrase, QString apiSecret) override;
    // Balance updates of a user frame go into the account's row; order and position events into the
    // order service's lists.
    void handleUserWsEvent(const QString& accountKey, const QByteArray& frame, bool isText, bool isFutures) override;

    // Account queries. The interface forms throw when a request failed, so that a failure never reads
    // as an empty account; the result forms say so themselves.
    QCoro::Task<QList<Json>> fetchSpotOpenOrders(QString apiKey, QString apiPassphrase, QString apiSecret) override;
    QCoro::Task<QList<Json>> fetchSpotOrderHistory(QString apiKey, QString apiPassphrase, QString apiSecret) override;
    QCoro::Task<QList<Json>> fetchSpotTradeHistory(QString apiKey, QString apiPassphrase, QString apiSecret) override;
    QCoro::Task<QList<Json>> fetchFuturesOpenOrders(QString apiKey, QString apiPassphrase, QString apiSecret) override;
    QCoro::Task<QList<Json>> fetchFuturesOrderHistory(QString apiKey, QString apiPassphrase, QString apiSecret) override;
    QCoro::Task<QList<Json>> fetchFuturesPositions(QString apiKey, QString apiPassphrase, QString apiSecret) override;
    QCoro::Task<QList<Json>> fetchFuturesPositionHistory(QString apiKey, QString apiPassphrase,
                                                         QString apiSecret) override;
    QCoro::Task<binance::BinanceRowsResult> fetchFuturesPositionsResult(QString apiKey, QString apiSecret);
    QCoro::Task<binance::BinanceRowsResult> fetchFuturesOpenOrdersResult(QString apiKey, QString apiSecret);
    QCoro::Task<binance::BinanceRowsResult> fetchFuturesOrderHistoryResult(QString apiKey, QString apiSecret);
    QCoro::Task<binance::BinanceRowsResult> fetchFuturesPositionHistoryResult(QString apiKey, QString apiSecret);
    QCoro::Task<binance::BinanceRowsResult> fetchSpotOpenOrdersResult(QString apiKey, QString apiSecret);
    QCoro::Task<binance::BinanceRowsResult> fetchSpotHistoryResult(QString apiKey, QString apiSecret, bool trades);
    // The futures open-order rows the app already holds (all accounts); their symbols join the
    // conditional-order scan.
    void setFuturesOpenOrderRowsSource(std::function<QList<Json>()> source)
    {
        m_futuresOpenOrderRows = std::move(source);
    }

    // The account records balances are written into ("id", "platform", "name", "balance").
    struct AccountRows
    {
        std::function<QList<Json>()> read;
        std::function<void(int index, Json record)> replace;
    };
    void setAccountRows(AccountRows rows) { m_accountRows = std::move(rows); }
    static QString accountKeyOf(const Json& row);
    static QString accountKeyFromWsKey(const QString& wsKey);
    void updateBalanceListByWsKey(const QString& wsKey, const QList<Json>& balances);

    // Built-in endpoints used where the catalogue has none.
    static QString futuresPrivateStreamBase();
    static QString spotUserStreamBase();
    static QString futuresWsApiUrl();
    static QString spotWsApiUrl();

    // State of the login check (tests).
    bool hasFuturesListenKey() const { return !m_futuresListenKey.isEmpty(); }
    bool isListenKeyKeepAliveRunning() const { return m_keepAlive.isActive(); }
    qint64 nextRequestId() const { return m_requestId; }

protected:
    void onClose() override;

private:
    enum class Method { get, post, del };
    struct Attempt;
    QCoro::Task<Attempt> signedRequest(Method method, QString apiKey, QString apiSecret, QString baseKey,
                                       QString path, binance::SignedParams params, const char* retryTag);
    // Result of a signed call answering one object; without an object error body, the error text as "message" when asked.
    static BinanceSignedMap signedMapResult(const Attempt& a, const QString& errorLog, bool messageWithoutBody);
    // Binance's own catalogue values.
    QString marketSocketUrl(Socket socket) const override;
    QCoro::Task<void> sendDepth(bool subscribe, QString contractType, QString symbol, QString marketMode) override;
    QCoro::Task<bool> retryKeepAlive(std::function<QCoro::Task<void>()> action, QString label);
    QCoro::Task<bool> keepAliveOnce(QString apiKey, bool isFutures, QString listenKey);
    QString resolveWsApiUrl(bool isFutures) const;
    void connectFuturesUserWs(const QString& listenKey);
    void handleOrderUserEvent(const QString& accountKey, const binance::bj::object& event, bool isFutures);
    void startFuturesListenKeyKeepAlive(const QString& apiKey);

    qint64 m_requestId = 1;
    QString m_futuresListenKey;
    ScopedTimer m_keepAlive;
    QMetaObject::Connection m_futuresUserSubscription;
    AccountRows m_accountRows;
    std::function<QList<Json>()> m_futuresOpenOrderRows;
};

} // namespace morvi
