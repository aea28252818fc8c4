#pragma once

#include <map>
#include <memory>

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "support/fake_exchange.h"
#include "support/fake_http_server.h"

class QWebSocket;
class QWebSocketServer;

namespace morvi::test {

// A loopback Binance on the fake exchange base: its market streams and REST server, plus signed REST
// for spot and USDⓈ-M/coin futures, listen keys, the user streams and the trading WebSocket API's
// balance method on a socket server of its own. Signed calls are checked for the API-key header, the
// signature and the timestamp against recvWindow and the server clock (the installed Clock plus an
// adjustable offset). Faults are scripted per path.
class FakeBinance : public QObject
{
    Q_OBJECT
public:
    struct Account
    {
        QString secret;
        QByteArray spotBalances = R"([{"asset":"USDT","free":"100.5","locked":"0"}])";
        QByteArray futuresAssets = R"([{"asset":"USDT","walletBalance":"250.0"}])";
        QByteArray restrictions = R"({"enableReading":true,"enableSpotAndMarginTrading":true,"enableFutures":true,"enableWithdrawals":false})";
    };

    // One private socket the client opened ("/ws-fapi/v1", "/private/ws/<listen key>", ...).
    struct Connection
    {
        QString path;
        QWebSocket* socket = nullptr;
        QList<QByteArray> received;
    };

    enum class WsApiMode { normal, silent, errorReply, drop };

    explicit FakeBinance(QObject* parent = nullptr);
    ~FakeBinance() override;

    bool start(const QHostAddress& address = QHostAddress(QStringLiteral("127.0.0.2")));
    QString restUrl() const { return rest.baseUrl(); }
    QString wsUrl() const;  // private sockets: "ws://127.0.0.2:<port>"

    // A JSON object of catalogue fields that point every Binance address at this fake.
    QByteArray endpointsJson() const;
    // Writes endpointsJson() to path and points MORVI_ENDPOINTS_FILE at it.
    bool installEndpoints(const QString& path) const;

    void addAccount(const QString& apiKey, Account account) { m_accounts[apiKey] = std::move(account); }
    Account* account(const QString& apiKey);
    void setServerOffsetMs(qint64 offset) { m_serverOffsetMs = offset; }
    qint64 serverTimeMs() const;

    // Scripted faults for the next request to path (first in, first out).
    void failWithCode(const QString& path, int code, const QString& msg, int httpStatus = 400);
    void failWithStatus(const QString& path, int httpStatus, const QByteArray& body = {});
    void answerNonJson(const QString& path);
    void answerEmpty(const QString& path);
    void goSilent(const QString& path);
    void dropAfterRead(const QString& path);
    // Stops answering connections at all (refused).
    void refuse()
    {
        rest.close();
        market.setRefusing(true);
    }

    // Listen keys expire after this long without a keep-alive.
    qint64 listenKeyLifetimeMs = 60 * 60 * 1000;
    QStringList liveListenKeys() const;
    void expireListenKeys();

    WsApiMode wsApiMode = WsApiMode::normal;

    // Private sockets.
    QStringList privatePaths() const;
    // Every frame received on private sockets of that path, also after they closed.
    QList<QByteArray> framesReceivedOn(const QString& path) const;
    void dropPrivateSockets();

    // Market sockets (paths with their queries) and the streams subscribed on them, sorted.
    QStringList marketPaths() const;
    QStringList subscribedStreams() const;
    // Pushes a candle for every subscribed kline stream, a trade for every trade stream and the
    // tickers, every ms.
    void startTicking(int ms);

    // Requests that reached a path (signature-checked or not).
    QList<FakeHttpServer::Request> requestsTo(const QString& path) const { return rest.requestsTo(path); }

    FakeExchange market{FakeVenue::Binance};
    FakeHttpServer& rest;

private:
    using Reply = FakeHttpServer::Reply;
    using Request = FakeHttpServer::Request;
    void installRoutes();
    // Checks key, signature and timestamp; on success sets *apiKey and returns no reply.
    std::optional<Reply> checkSigned(const Request& r, QString* apiKey) const;
    std::optional<QByteArray> checkSignedParams(const QMap<QString, QString>& params, const QString& signature,
                                                QString* apiKey) const;
    std::optional<QByteArray> timestampProblem(const QMap<QString, QString>& params) const;
    Reply klines(const Request& r) const;
    Reply depth(const Request& r) const;
    Reply listenKey(const Request& r, bool futures);
    void onSocketFrame(const std::shared_ptr<Connection>& c, const QByteArray& data);
    void tick();

    std::map<QString, Account> m_accounts;
    std::map<QString, qint64> m_listenKeys;  // key -> expiry (server time)
    qint64 m_serverOffsetMs = 0;
    int m_listenKeySeq = 0;
    QWebSocketServer* m_ws = nullptr;
    QList<std::shared_ptr<Connection>> m_connections;
    QList<QPair<QString, QByteArray>> m_privateLog;  // every frame received on a private socket
    QTimer m_ticker;
    qint64 m_tickCount = 0;
};

} // namespace morvi::test
