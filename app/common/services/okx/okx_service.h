#pragma once

#include <stdexcept>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include "common/services/exchange_rest_call.h"
#include "common/services/exchange_kit/market_sockets.h"
#include "common/services/market/trade_platform_service.h"
#include "common/services/okx/okx_rest.h"
#include "common/services/user_data/user_data_interfaces.h"
#include "core/kline_entity.h"
#include "global/controller.h"
#include "global/json.h"

namespace morvi {

class AsyncCompleter;

// Outcome of one OKX REST call. `status` 0: no answer came (nothing is known of a write).
// The call's status, body and transport error, and whether it was sent at all.
struct OkxReply : ExchangeRestAnswer
{
    bool skipped = false;  // no key, secret or passphrase: nothing was sent

    bool ok() const { return status == 200 && body && okx::code(*body) == QLatin1String("0"); }
    // The exchange's text when it answered, else the transport's.
    QString message() const;
    const okx::bj::array& data() const;
};

namespace okx {
// A socket login the exchange answered with a refusal; reply is its answer as text.
struct WsLoginRefused : std::runtime_error
{
    WsLoginRefused(const QString& why, QString replyText)
        : std::runtime_error(why.toStdString())
        , reply(std::move(replyText))
    {
    }
    QString reply;
};
// How one socket login runs: a trade socket passes its own success test and hears when the message left.
struct WsLoginOptions
{
    qint64 waitMs = kWsLoginWaitMs;
    bool (*isSuccess)(const bj::value& frame) = isWsLoginSuccess;
    std::function<void()> onSent;
};
} // namespace okx

// The program's one service for OKX v5: signed REST, market data and sockets, keys, balances and
// the private and business sockets. Credentials come with every call and are never kept.
class OkxService final : public Controller, public exchange_kit::MarketSocketService, public UserBusinessSocketSupport
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OkxService)
public:
    static constexpr const char* kMarketWsKey = "OKX_market";
    static constexpr const char* kKlineWsKey = "OKX_kline";
    static constexpr const char* kFuturesMarketWsKey = "OKX_futures_usdt";
    static constexpr const char* kFuturesKlineWsKey = "OKX_futures_kline_usdt";

    OkxService();
    ~OkxService() override;

    static OkxService& to();
    QString platformName() const override { return QString::fromLatin1(okx::kPlatform); }

    // The REST base of the catalogue, port included; throws the catalogue's error when missing.
    static QString restBase();

    // Signed REST. The GET path carries its encoded query exactly as signed; the POST body goes out
    // as exactly the JSON text that was signed (an object or, for batch calls, an array).
    QCoro::Task<OkxReply> signedGet(QString apiKey, QString apiPassphrase, QString apiSecret, QString path,
                                    okx::QueryParams query);
    // expTimeMs, when given, goes out as the "expTime" header: the exchange refuses the write after it.
    QCoro::Task<OkxReply> signedPost(QString apiKey, QString apiPassphrase, QString apiSecret, Json body,
                                     QString path, std::optional<qint64> expTimeMs = std::nullopt);
    QCoro::Task<OkxReply> publicGet(QString path, okx::QueryParams query);

    // Channel messages; an unknown interval or a blank symbol gives an empty map.
    Json klineSubscription(bool subscribe, const QString& interval, const QString& requestId,
                           const QString& symbol) override;
    Json tradeSubscription(bool subscribe, const QString& requestId, const QString& symbol) override;

    // Ticker subscriptions of a market socket, 20 instruments a message, 100 ms apart.
    QCoro::Task<void> subscribeSpotTickers();
    QCoro::Task<void> subscribeFuturesTickers();
    QCoro::Task<void> sendTickerBatches(QStringList instIds, QString wsKey);
    QCoro::Task<QStringList> resolveSpotInstIds();
    QCoro::Task<QStringList> resolveFuturesInstIds();
    // The instrument id of a live subscription, by the current market mode.
    static QString resolveInstIdForRealtime(const QString& symbol);

    // REST market data. fetchKline throws when the candles could not be read or the interval is unknown.
    QCoro::Task<QList<qix::KLineEntity>> fetchKline(QString symbol, QString interval, int limit, QString contractType,
                                                    QString marketMode, KlineRange range) override;
    QCoro::Task<std::shared_ptr<DepthBookModel>> getDepth(QString contractType, QString symbol,
                                                          QString marketMode) override;
    QCoro::Task<QList<Json>> getMarketPrice() override;
    QCoro::Task<QList<Json>> fetchTickerList(QString instType);
    QString buildContractTag(const QString& symbol) override;
    std::optional<QString> getContractTagText(const QString& symbol) override;

    // Keys and balances. A blank passphrase is refused before any request.
    QCoro::Task<Json> verifyApiKey(QString apiKey, QString apiSecret, QString apiPassphrase = {}) override;
    QCoro::Task<Json> verifyApiPermissions(QString apiKey, QString apiPassphrase, QString apiSecret) override;
    QCoro::Task<QList<Json>> fetchUserBalanceList(QString apiKey, QString apiPassphrase, QString apiSecret,
                                                  bool isFutures) override;
    std::optional<QList<Json>> parseUserBalanceList(const QByteArray& frame, bool isText) override;
    QCoro::Task<void> requestUserBalance(QString apiKey, QString apiPassphrase, QString apiSecret, bool isFutures,
                                         QString wsKey) override;
    QCoro::Task<std::optional<double>> fetchSpotMaxAvailSize(QString apiKey, QString apiPassphrase, QString apiSecret,
                                                             QString instId, bool buy);

    // The private and business sockets: no listen key, a login message instead.
    QCoro::Task<std::optional<QString>> createUserListenKey(QString apiKey, bool isFutures) override;
    QCoro::Task<void> keepAliveUserListenKey(QString apiKey, bool isFutures, QString listenKey) override;
    QString buildUserWsUrl(bool isFutures, const QString& listenKey) override;
    QString buildUserWsKey(const QString& accountKey, bool isFutures) override;
    QString buildUserBusinessWsKey(const QString& accountKey, bool isFutures) override;
    QString userBusinessWsUrl(bool isFutures) override;
    // Log in (once per socket) and subscribe; throw when the exchange did not accept the login.
    QCoro::Task<void> initUserWs(QString apiKey, QString apiPassphrase, QString apiSecret, bool isFutures,
                                 QString wsKey) override;
    QCoro::Task<void> initUserBusinessWs(QString apiKey, QString apiPassphrase, QString apiSecret, bool isFutures,
                                         QString wsKey) override;
    QCoro::Task<bool> loginHandle(Json account) override;
    void handleUserWsEvent(const QString& accountKey, const QByteArray& frame, bool isText, bool isFutures) override;
    // Single-flight login on one socket: callers on the same connection share one login message and
    // its answer; a socket that logged in is not logged in again. Throws the refusal's text.
    using LoginOptions = okx::WsLoginOptions;
    QCoro::Task<Json> loginWs(QString apiKey, QString apiPassphrase, QString apiSecret, QString label, QString wsKey,
                              LoginOptions options = {});
    static QString resolveUserWsUrl();
    // The socket under the key logged in on its current connection.
    bool isWsLoggedIn(const QString& wsKey) const;

    // Account queries: they throw when a request failed, so a failure never reads as an empty account.
    QCoro::Task<QList<Json>> fetchSpotOpenOrders(QString apiKey, QString apiPassphrase, QString apiSecret) override;
    QCoro::Task<QList<Json>> fetchSpotOrderHistory(QString apiKey, QString apiPassphrase, QString apiSecret) override;
    QCoro::Task<QList<Json>> fetchSpotTradeHistory(QString apiKey, QString apiPassphrase, QString apiSecret) override;
    QCoro::Task<QList<Json>> fetchFuturesOpenOrders(QString apiKey, QString apiPassphrase, QString apiSecret) override;
    QCoro::Task<QList<Json>> fetchFuturesOrderHistory(QString apiKey, QString apiPassphrase, QString apiSecret) override;
    QCoro::Task<QList<Json>> fetchFuturesPositions(QString apiKey, QString apiPassphrase, QString apiSecret) override;
    QCoro::Task<QList<Json>> fetchFuturesPositionHistory(QString apiKey, QString apiPassphrase,
                                                         QString apiSecret) override;

protected:
    void onClose() override;

private:
    struct LoginFlight
    {
        quint64 socket = 0;
        std::shared_ptr<AsyncCompleter> done;
        std::shared_ptr<Json> event;
    };

    QCoro::Task<OkxReply> send(bool post, QString url, QByteArray body, QList<QPair<QString, QString>> headers,
                               QStringList secrets, QString label);
    SocketConnectedCallback tickerSubscription(bool futures) override;
    // A map with "okxRequests" sends each message in turn, "trades" on the ticker socket.
    QCoro::Task<void> sendKlinePayload(bool futures, Json payload) override;
    QCoro::Task<void> sendDepth(bool subscribe, QString contractType, QString symbol, QString marketMode) override;
    QCoro::Task<Json> performWsLogin(QString apiKey, QString apiPassphrase, QString apiSecret, QString wsKey,
                                     LoginOptions options);

    void applyUserWsFrame(const QString& accountKey, const okx::bj::value& frame, bool isFutures);

    std::map<QString, quint64> m_wsLoginSockets;
    std::map<QString, LoginFlight> m_wsLoginFlights;
};

} // namespace morvi
