#pragma once

#include <functional>
#include <memory>

#include <QList>
#include <QString>

#include "common/services/market/trade_platform_service.h"
#include "common/services/web_socket_service.h"

namespace morvi::test {

// An exchange service that does nothing: no sockets, empty answers, logins refused.
class NullExchangeService : public TradePlatformService
{
public:
    // A fixed name, so code that looks up settings by platform name has something to work with
    // even though nothing is connected.
    QString platformName() const override { return QStringLiteral("Binance"); }
    QCoro::Task<void> connectMarketWs() override { co_return; }
    QCoro::Task<void> connectFuturesWs() override { co_return; }
    // A connect on this class completes without creating a stream, so callers see a null pointer
    // even after a successful connect.
    WebSocketMessageStream* marketStream() override { return nullptr; }
    WebSocketMessageStream* futuresStream() override { return nullptr; }
    QCoro::Task<void> connectKlineWs(SocketConnectedCallback) override { co_return; }
    QCoro::Task<void> connectFuturesKlineWs(SocketConnectedCallback) override { co_return; }
    WebSocketMessageStream* kLineStream() override { return nullptr; }
    WebSocketMessageStream* futuresKlineStream() override { return nullptr; }
    QCoro::Task<void> sendKline(Json) override { co_return; }
    QCoro::Task<void> sendFuturesKline(Json) override { co_return; }
    QCoro::Task<void> closeSpotWs() override { co_return; }
    QCoro::Task<void> closeFuturesWs() override { co_return; }
    QCoro::Task<void> closeKlineWs() override { co_return; }
    QCoro::Task<void> closeFuturesKlineWs() override { co_return; }
    Json buildKlineSubscribe(const QString&, const QString&, const QString&) override { return {}; }
    Json buildKlineUnsubscribe(const QString&, const QString&, const QString&) override { return {}; }
    Json buildAggTradeSubscribe(const QString&, const QString&) override { return {}; }
    Json buildAggTradeUnsubscribe(const QString&, const QString&) override { return {}; }
    QCoro::Task<void> depthSubscribe(QString, QString, QString) override { co_return; }
    QCoro::Task<void> depthUnsubscribe(QString, QString, QString) override { co_return; }

    QCoro::Task<QList<KLineEntity>> fetchKline(QString, QString, int, QString, QString, KlineRange) override
    {
        // An empty list, which a caller can't tell apart from a range that holds no candles.
        co_return {};
    }
    QCoro::Task<std::shared_ptr<DepthBookModel>> getDepth(QString, QString, QString) override
    {
        // A null pointer rather than an empty book, so the caller has to test it before use.
        co_return std::shared_ptr<DepthBookModel>();
    }
    QCoro::Task<QList<Json>> getMarketPrice() override { co_return {}; }
    QString buildContractTag(const QString&) override { return {}; }
    // An empty optional, which says there is no text at all; buildContractTag() above returns a
    // null string instead.
    std::optional<QString> getContractTagText(const QString&) override { return {}; }

    QCoro::Task<QList<Json>> fetchSpotOpenOrders(QString, QString, QString) override { co_return {}; }
    QCoro::Task<QList<Json>> fetchSpotOrderHistory(QString, QString, QString) override { co_return {}; }
    QCoro::Task<QList<Json>> fetchSpotTradeHistory(QString, QString, QString) override { co_return {}; }
    QCoro::Task<QList<Json>> fetchFuturesOpenOrders(QString, QString, QString) override { co_return {}; }
    QCoro::Task<QList<Json>> fetchFuturesOrderHistory(QString, QString, QString) override { co_return {}; }
    QCoro::Task<QList<Json>> fetchFuturesPositions(QString, QString, QString) override { co_return {}; }
    QCoro::Task<QList<Json>> fetchFuturesPositionHistory(QString, QString, QString) override { co_return {}; }
    QCoro::Task<QList<Json>> fetchUserBalanceList(QString, QString, QString, bool) override { co_return {}; }
    // An empty optional stands for a reply that could not be parsed, as opposed to a parsed list
    // with no balances.
    std::optional<QList<Json>> parseUserBalanceList(const QByteArray&, bool) override { return {}; }
    QCoro::Task<void> requestUserBalance(QString, QString, QString, bool, QString) override { co_return; }
    // No listen key is handed out, so a caller that needs one for the user socket stops here.
    QCoro::Task<std::optional<QString>> createUserListenKey(QString, bool) override { co_return {}; }
    QCoro::Task<void> keepAliveUserListenKey(QString, bool, QString) override { co_return; }
    QString buildUserWsUrl(bool, const QString&) override { return {}; }
    QString buildUserWsKey(const QString&, bool) override { return {}; }
    QCoro::Task<void> initUserWs(QString, QString, QString, bool, QString) override { co_return; }
    void handleUserWsEvent(const QString&, const QByteArray&, bool, bool) override {}
    QCoro::Task<bool> loginHandle(Json) override { co_return false; }
    QCoro::Task<Json> verifyApiKey(QString, QString, QString) override { co_return Json(); }
    QCoro::Task<Json> verifyApiPermissions(QString, QString, QString) override { co_return Json(); }
};

// An exchange service that builds Binance-shaped messages. With a socket key prefix it opens its
// sockets through WebSocketService at the catalogue's addresses; without one it owns in-process
// streams the test feeds, and records what was sent.
class FakeExchangeService final : public NullExchangeService
{
public:
    explicit FakeExchangeService(QString platform = QStringLiteral("Binance"), QString socketPrefix = {});
    ~FakeExchangeService() override;

    QString platformName() const override { return m_platform; }
    QCoro::Task<void> connectMarketWs() override;
    QCoro::Task<void> connectFuturesWs() override;
    WebSocketMessageStream* marketStream() override;
    WebSocketMessageStream* futuresStream() override;
    QCoro::Task<void> connectKlineWs(SocketConnectedCallback onConnected) override;
    QCoro::Task<void> connectFuturesKlineWs(SocketConnectedCallback onConnected) override;
    WebSocketMessageStream* kLineStream() override;
    WebSocketMessageStream* futuresKlineStream() override;
    QCoro::Task<void> sendKline(Json payload) override;
    QCoro::Task<void> sendFuturesKline(Json payload) override;
    QCoro::Task<void> closeSpotWs() override;
    QCoro::Task<void> closeFuturesWs() override;
    QCoro::Task<void> closeKlineWs() override;
    QCoro::Task<void> closeFuturesKlineWs() override;

    Json buildKlineSubscribe(const QString& interval, const QString& requestId, const QString& symbol) override;
    Json buildKlineUnsubscribe(const QString& interval, const QString& requestId, const QString& symbol) override;
    Json buildAggTradeSubscribe(const QString& requestId, const QString& symbol) override;
    Json buildAggTradeUnsubscribe(const QString& requestId, const QString& symbol) override;
    QCoro::Task<QList<KLineEntity>> fetchKline(QString, QString, int, QString, QString, KlineRange) override;
    QCoro::Task<QList<Json>> getMarketPrice() override { co_return marketPrices; }
    QCoro::Task<bool> loginHandle(Json account) override
    {
        // Recorded before the answer, so refused logins are listed too. Test code can compare the
        // number of entries with the number of attempts.
        logins.append(account);
        co_return loginResult;
    }

    // Feeds the in-process streams.
    void pushKlineFrame(const QByteArray& frame, bool isText = true);
    void pushMarketFrame(const QByteArray& frame, bool isText = true);
    // Runs the kline socket's on-connected callback as after a reconnection.
    void simulateKlineReconnect();

    // Spot and futures payloads share this list. With failSends on, nothing is added.
    QList<Json> sent;                 // every subscription payload, in order
    // Replaces the kline subscribe message when set.
    std::function<Json(const QString& interval, const QString& requestId, const QString& symbol)> klineSubscribeBuilder;
    // Affects sendKline() and sendFuturesKline(); connecting and closing go on as before. It is
    // read at each send, so it can be switched in mid-test.
    bool failSends = false;           // sends throw
    // The connect counters add spot and futures together: one connectMarketWs() and one
    // connectFuturesWs() make marketConnects 2. The close counters move with closeSpotWs() and
    // closeKlineWs() and not with the futures closes.
    int klineConnects = 0, marketConnects = 0, klineCloses = 0, marketCloses = 0;
    QList<Json> marketPrices;
    // Left unset, fetchKline() returns an empty list. It is a function and not a list so that
    // successive fetches can differ.
    std::function<QList<KLineEntity>()> klines;
    // Goes up by one per fetch, before klines is consulted, so empty answers count as well.
    int fetchKlineCalls = 0;
    // Account connections asked for, and the answer they get.
    QList<Json> logins;
    // The default refuses, as the base class does; a test has to opt in to a successful login.
    bool loginResult = false;
    // The key permission check's answer (Binance's flag shape) and the keys it was asked about.
    Json permissionReply;
    // Holds the first argument of each check; the other two are dropped.
    QStringList permissionChecks;
    QCoro::Task<Json> verifyApiPermissions(QString key, QString, QString) override
    {
        permissionChecks.append(key);
        co_return Json(permissionReply);  // a copy: co_return of a member would move it out
    }

private:
    // Joins the instance prefix to a per-socket suffix: prefix t1 with _kline gives t1_kline.
    // Connect, stream, send and close must use the same suffix, or they address different sockets.
    QString key(const char* suffix) const { return m_prefix + QLatin1String(suffix); }
    QCoro::Task<void> connectMarket(const char* suffix, const char* urlKey);
    QCoro::Task<void> connectKline(SocketConnectedCallback onConnected, const char* suffix, const char* urlKey);
    QCoro::Task<void> sendOn(const char* suffix, Json payload);
    QString m_platform;
    // Empty means in-process streams. Each socket method tests it again, so changing it between a
    // connect and a close would split them across the two modes.
    QString m_prefix;
    // The callback of the latest kline connect, spot or futures; empty until one has been made.
    SocketConnectedCallback m_onConnected;
    // Two streams serve four logical sockets, kline and market, each shared by spot and futures.
    // They are null until the first in-process connect and stay null for good when a prefix is
    // set.
    std::unique_ptr<WebSocketMessageStream> m_kline, m_market;
};

} // namespace morvi::test
