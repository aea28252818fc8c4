#pragma once

#include <map>
#include <memory>
#include <optional>

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include "common/services/account/bitget_account_mode_api.h"
#include "common/services/bitget/bitget_rest.h"
#include "common/services/exchange_rest_call.h"
#include "common/services/exchange_kit/market_sockets.h"
#include "common/services/market/trade_platform_service.h"
#include "core/kline_entity.h"
#include "global/controller.h"
#include "global/json.h"
#include "global/rx.h"

namespace morvi {

class OrderService;

// Outcome of one Bitget REST call. `status` 0: no answer came (nothing is known of a write).
// The call's status, body and transport error, and whether it was sent at all.
struct BitgetReply : ExchangeRestAnswer
{
    bool skipped = false;  // no key, secret or passphrase: nothing was sent

    bool ok() const { return status == 200 && body && bitget::isOkResponse(*body); }
    QString code() const { return body ? bitget::text(*body, "code") : QString(); }
    // The exchange's text when it answered, else the transport's.
    QString message() const;
    const bitget::bj::value* data() const;
};

// The hold mode the account settings give ("one_way_mode", "hedge_mode", or whatever else they hold),
// empty with the reason when they could not be read.
struct BitgetHoldModeAnswer
{
    QString holdMode;
    QString error;
};

// The program's one service for Bitget's unified account (v3): signed REST with the exchange's
// clock, market data and sockets, keys, balances, the account mode, and the private socket that
// also carries trade operations. Credentials come with every call and are never kept.
class BitgetService final : public Controller, public exchange_kit::MarketSocketService, public BitgetAccountModeApi
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BitgetService)
public:
    static constexpr const char* kMarketWsKey = "Bitget_market";
    static constexpr const char* kKlineWsKey = "Bitget_kline";
    static constexpr const char* kFuturesMarketWsKey = "Bitget_futures_usdt";
    static constexpr const char* kFuturesKlineWsKey = "Bitget_futures_kline_usdt";
    static constexpr qint64 kHistoryWindowMs = 604'800'000;

    BitgetService();
    ~BitgetService() override;

    static BitgetService& to();
    QString platformName() const override { return QString::fromLatin1(bitget::kPlatform); }
    // The REST base of the catalogue, port included; throws the catalogue's error when missing.
    static QString restBase();

    // Signed REST with the exchange's clock; a 40008 answer is retried once after a forced
    // resynchronisation (the exchange refused it, so nothing was done). The GET path carries its
    // encoded query exactly as signed; the POST body goes out as exactly the JSON text signed.
    QCoro::Task<BitgetReply> signedGet(QString apiKey, QString apiPassphrase, QString apiSecret, QString path,
                                       bitget::QueryParams query);
    // `defaultBase`: the order adapters' form, which goes to the exchange's public REST host when the
    // catalogue has no "spot_http" value (the service's own requests fail with the catalogue's error).
    // `deadlineMs` (0: the HTTP client's own) limits each send.
    QCoro::Task<BitgetReply> signedPost(QString apiKey, QString apiPassphrase, QString apiSecret, JsonObject body,
                                        QString path, bool defaultBase = false, int deadlineMs = 0);
    QCoro::Task<BitgetReply> publicGet(QString path, bitget::QueryParams query);
    // The same with the query in the order given.
    QCoro::Task<BitgetReply> publicGetInOrder(QString path, QList<QPair<QString, QString>> query);

    // Market sockets: ticker shards of at most 300 arguments, merged into one stream per market.
    QCoro::Task<void> connectMarketWs() override;
    QCoro::Task<void> connectFuturesWs() override;
    WebSocketMessageStream* marketStream() override;
    WebSocketMessageStream* futuresStream() override;
    QCoro::Task<void> closeSpotWs() override;
    QCoro::Task<void> closeFuturesWs() override;
    const QStringList& spotShardKeys() const { return m_spotShards; }
    const QStringList& futuresShardKeys() const { return m_futuresShards; }
    // Ticker arguments of the catalogue (else of the REST tickers).
    QCoro::Task<QList<Json>> resolveSpotTickerArgs();
    QCoro::Task<QList<Json>> resolveFuturesTickerArgs();

    // Channel messages in the neutral {"method","params","id"} form; an unknown interval or a
    // blank symbol gives an empty map.
    Json klineSubscription(bool subscribe, const QString& interval, const QString& requestId,
                           const QString& symbol) override;
    Json tradeSubscription(bool subscribe, const QString& requestId, const QString& symbol) override;

    // REST market data. fetchKline throws when the candles could not be read or the interval is unknown.
    QCoro::Task<QList<qix::KLineEntity>> fetchKline(QString symbol, QString interval, int limit, QString contractType,
                                                    QString marketMode, KlineRange range) override;
    QCoro::Task<std::shared_ptr<DepthBookModel>> getDepth(QString contractType, QString symbol,
                                                          QString marketMode) override;
    QCoro::Task<QList<Json>> getMarketPrice() override;
    // Tickers of "SPOT" or one futures product type; empty on failure.
    QCoro::Task<std::optional<QList<Json>>> fetchTickers(QString category);
    QString buildContractTag(const QString& symbol) override;
    std::optional<QString> getContractTagText(const QString& symbol) override;

    // Keys, account mode and balances. A blank passphrase is refused before any request.
    QCoro::Task<Json> verifyApiKey(QString apiKey, QString apiSecret, QString apiPassphrase = {}) override;
    QCoro::Task<Json> verifyApiPermissions(QString apiKey, QString apiPassphrase, QString apiSecret) override;
    QCoro::Task<Json> detectAccountMode(QString apiKey, QString apiPassphrase, QString apiSecret) override;
    QCoro::Task<Json> requestUnifiedAccountUpgrade(QString apiKey, QString apiPassphrase, QString apiSecret) override;
    QCoro::Task<Json> getUnifiedAccountUpgradeStatus(QString apiKey, QString apiPassphrase, QString apiSecret) override;
    QCoro::Task<QList<Json>> fetchUserBalanceList(QString apiKey, QString apiPassphrase, QString apiSecret,
                                                  bool isFutures) override;
    std::optional<QList<Json>> parseUserBalanceList(const QByteArray& frame, bool isText) override;
    QCoro::Task<void> requestUserBalance(QString apiKey, QString apiPassphrase, QString apiSecret, bool isFutures,
                                         QString wsKey) override;
    // The "data" of the unified account settings; none (and the reason in `error`) when they cannot be read.
    QCoro::Task<std::optional<JsonObject>> fetchUnifiedAccountSettings(QString apiKey, QString apiPassphrase,
                                                                       QString apiSecret, QString* error = nullptr);
    // The futures hold mode of the account settings as written there, trimmed and lower-cased.
    QCoro::Task<BitgetHoldModeAnswer> fetchHoldMode(QString apiKey, QString apiPassphrase, QString apiSecret);

    // The private socket: no listen key, a signed login message instead.
    QCoro::Task<std::optional<QString>> createUserListenKey(QString apiKey, bool isFutures) override;
    QCoro::Task<void> keepAliveUserListenKey(QString apiKey, bool isFutures, QString listenKey) override;
    QString buildUserWsUrl(bool isFutures, const QString& listenKey) override;
    QString buildUserWsKey(const QString& accountKey, bool isFutures) override;
    QCoro::Task<void> initUserWs(QString apiKey, QString apiPassphrase, QString apiSecret, bool isFutures,
                                 QString wsKey) override;
    QCoro::Task<bool> loginHandle(Json account) override;
    void handleUserWsEvent(const QString& accountKey, const QByteArray& frame, bool isText, bool isFutures) override;
    static QString resolveUserWsUrl();
    // Logs in on an open socket; throws the refusal's text (or a time-out) when it did not succeed.
    QCoro::Task<void> loginWs(QString apiKey, QString apiPassphrase, QString apiSecret, QString wsKey);

    // Account queries. Each is several lists (per product type and order kind); a list that fails keeps
    // the rows of its last read that the account still holds, and its failure stays in listFailures()
    // until it is read again. A failed list never read before fails the whole query (it throws), so a
    // failure never reads as an empty account.
    QCoro::Task<QList<Json>> fetchSpotOpenOrders(QString apiKey, QString apiPassphrase, QString apiSecret) override;
    QCoro::Task<QList<Json>> fetchSpotOrderHistory(QString apiKey, QString apiPassphrase, QString apiSecret) override;
    QCoro::Task<QList<Json>> fetchSpotTradeHistory(QString apiKey, QString apiPassphrase, QString apiSecret) override;
    QCoro::Task<QList<Json>> fetchFuturesOpenOrders(QString apiKey, QString apiPassphrase, QString apiSecret) override;
    QCoro::Task<QList<Json>> fetchFuturesOrderHistory(QString apiKey, QString apiPassphrase, QString apiSecret) override;
    QCoro::Task<QList<Json>> fetchFuturesPositions(QString apiKey, QString apiPassphrase, QString apiSecret) override;
    QCoro::Task<QList<Json>> fetchFuturesPositionHistory(QString apiKey, QString apiPassphrase,
                                                         QString apiSecret) override;

    // Per list ("<key digest>|<list>"): the failure of its last read with the exchange's code or the
    // HTTP status; a read that succeeds removes it.
    Rx<QHash<QString, QString>>& listFailures() { return m_listFailures; }
    QStringList keptListFailures(const QString& apiKey, AccountQuery query) const override;

    // Applies one private-socket frame to the order service's rows (also used by tests).
    static void applyUserEvent(OrderService& orders, const QString& accountKey, const bitget::bj::value& frame,
                               bool isFutures);

protected:
    void onClose() override;

private:
    QCoro::Task<BitgetReply> send(bool post, QString url, QByteArray body, QList<QPair<QString, QString>> headers,
                                  QStringList secrets, QString label, int deadlineMs = 0);
    QCoro::Task<BitgetReply> signedSend(bool post, QString apiKey, QString apiPassphrase, QString apiSecret,
                                        QString requestPath, QByteArray body, bool defaultBase = false,
                                        int deadlineMs = 0);
    // The kline sockets keep a "ping"/"pong" of their own and pass the pong on to their stream.
    WsConnectOptions klineSocketOptions() const override;
    // Neutral messages go out as Bitget's {"op", "args"}.
    QCoro::Task<void> sendKlinePayload(bool futures, Json payload) override;
    QCoro::Task<void> buildShards(bool futures, QList<Json> args, QString url);
    void closeShards(bool futures);
    QCoro::Task<void> sendDepth(bool subscribe, QString contractType, QString symbol, QString marketMode) override;
    // One list of a query: its rows, or its failure recorded.
    struct ListRead
    {
        std::optional<QList<Json>> rows;
        QString failure;
    };
    enum class ListKind { openOrders, spotOpenOrders, positions, history };
    QCoro::Task<ListRead> readList(QString apiKey, QString apiPassphrase, QString apiSecret, QString path,
                                   bitget::QueryParams query, QString what);
    // The list's rows as mapped, remembered for the next read of it that fails.
    void rememberList(const QString& listKey, const QList<Json>& rows);
    // The rows a failed list keeps: those of its last read the account still holds (in their current
    // form); nothing when it was never read.
    std::optional<QList<Json>> previousRows(const QString& listKey, ListKind kind) const;
    // The normal and strategy spot order lists (open or history), one row per order.
    QCoro::Task<QList<Json>> fetchSpotOrderLists(QString apiKey, QString apiPassphrase, QString apiSecret, bool history);

    static constexpr qint64 kRawFrameLogGapMs = 1000;
    QHash<QString, qint64> m_rawFrameLoggedAt;  // market|account key -> when its last raw frame was logged
    QHash<QString, QList<Json>> m_lastListRows;
    // Per key digest and query: the failures of the lists its last run kept.
    QHash<QString, QStringList> m_keptFailures;
    void noteKeptFailures(const QString& apiKey, AccountQuery query, QStringList failures);
    Rx<QHash<QString, QString>> m_listFailures;
    QStringList m_spotShards;
    QStringList m_futuresShards;
    std::map<QString, QMetaObject::Connection> m_shardListeners;
    WebSocketMessageStream* m_spotMarket = nullptr;
    WebSocketMessageStream* m_futuresMarket = nullptr;
};

// The account-mode answers of the registered BitgetService, found by the key verification as
// BitgetAccountModeApi.
class BitgetAccountModeForwarder final : public BitgetAccountModeApi
{
public:
    QCoro::Task<Json> detectAccountMode(QString apiKey, QString apiPassphrase, QString apiSecret) override;
    QCoro::Task<Json> requestUnifiedAccountUpgrade(QString apiKey, QString apiPassphrase, QString apiSecret) override;
    QCoro::Task<Json> getUnifiedAccountUpgradeStatus(QString apiKey, QString apiPassphrase, QString apiSecret) override;
};

} // namespace morvi
