#pragma once

#include <map>
#include <memory>

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "support/fake_http_server.h"

class QWebSocket;
class QWebSocketServer;

namespace morvi::test {

// A loopback Binance: public and signed REST for spot and USDⓈ-M/coin futures, the market stream
// endpoints (SUBSCRIBE/UNSUBSCRIBE) and the trading WebSocket API's balance method. Signed calls are
// checked for the API-key header, the signature and the timestamp against recvWindow and the server
// clock (the installed Clock plus an adjustable offset). Faults are scripted per path.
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

    // One socket the client opened, by its path ("/ws", "/market/ws", "/ws-fapi/v1", ...).
    struct Connection
    {
        QString path;
        QWebSocket* socket = nullptr;
        QSet<QString> streams;
        QList<QByteArray> received;
    };

    enum class WsApiMode { normal, silent, errorReply, drop };

    explicit FakeBinance(QObject* parent = nullptr);
    ~FakeBinance() override;

    bool start(const QHostAddress& address = QHostAddress(QStringLiteral("127.0.0.2")));
    QString restUrl() const { return rest.baseUrl(); }
    QString wsUrl() const;  // "ws://127.0.0.2:<port>"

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
    void refuse() { rest.close(); }

    // Listen keys expire after this long without a keep-alive.
    qint64 listenKeyLifetimeMs = 60 * 60 * 1000;
    QStringList liveListenKeys() const;
    void expireListenKeys();

    WsApiMode wsApiMode = WsApiMode::normal;

    // Market streams.
    const QList<std::shared_ptr<Connection>>& connections() const { return m_connections; }
    QStringList connectionPaths() const;
    QStringList subscribedStreams() const;  // across open connections, sorted
    QList<QByteArray> framesReceivedOn(const QString& path) const;
    // Sends a stream event to the connections subscribed to the stream; the number of receivers.
    int pushStream(const QString& stream, const QByteArray& payload);
    // Sends a kline event for every subscribed kline stream, and tickers on the ticker sockets, every ms.
    void startTicking(int ms);
    void dropSockets();

    // Requests that reached a path (signature-checked or not).
    QList<FakeHttpServer::Request> requestsTo(const QString& path) const { return rest.requestsTo(path); }

    FakeHttpServer rest;

signals:
    void streamsChanged();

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
    QTimer m_ticker;
    qint64 m_tickCount = 0;
};

} // namespace morvi::test
