#pragma once

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QHash>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include "common/services/http_proxy_selection.h"
#include "global/controller.h"
#include "global/json.h"

namespace morvi {

// Inflates a gzip (or zlib) frame; none when it is not one or inflates past `cap` bytes.
std::optional<QByteArray> gunzipCapped(const QByteArray& in, qsizetype cap);

// Frames of one connection as received (text or binary); errors that are not connection noise,
// and the end when the connection is closed for good. Reconnects do not end it.
class WebSocketMessageStream final : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void received(const QByteArray& data, bool isText);
    void failed(const QString& error);
    // The open socket closed (a reconnect may follow); requests waiting on it get no reply.
    void dropped();
    void ended();
};

// Settings of one connection. Clients of a key are reused while the URL and the ping settings match.
struct WsConnectOptions
{
    qint64 reconnectBaseDelayMs = 2000;
    std::optional<QString> appPingMessage;
    std::optional<QString> appPongMessage;
    std::optional<qint64> appPingIntervalMs;
    std::optional<qint64> appPongTimeoutMs;
    bool forwardAppPongToStream = false;
    // Run after every successful connection and reconnection; its failures are swallowed.
    std::function<QCoro::Task<void>()> onConnected;
};

namespace detail {
class WsClient;
}

// Every WebSocket connection of the program, each under a string key. A client reconnects by itself
// (back-off from its base delay, doubling, capped at 30 s, starting again after every successful connection), keeps the link alive with a protocol ping
// every 15 s and, when asked, an application-level ping/pong, and answers the HTX server ping on keys
// beginning with "HTX_". Nothing here throws for a network failure. All timers run on Clock.
class WebSocketService final : public Controller
{
    Q_OBJECT
public:
    static constexpr qint64 kProtocolPingMs = 15'000;
    static constexpr qint64 kReconnectCapMs = 30'000;
    static constexpr qint64 kHandshakeTimeoutMs = 15'000;
    static constexpr qint64 kLocalProxyBypassMs = 20'000;

    WebSocketService();
    ~WebSocketService() override;

    static WebSocketService& to();

    // Creates, reuses or replaces the client of key and waits until its current attempt ended.
    QCoro::Task<void> connect(QString key, QString url, WsConnectOptions options = {});
    // Texts as text frames; a Json string as its text, other Json as its JSON text.
    QCoro::Task<void> send(QString key, Json message);
    QCoro::Task<void> sendBinary(QString key, QByteArray bytes);
    // nullptr when there is no client for key.
    WebSocketMessageStream* stream(const QString& key) const;
    QCoro::Task<void> close(QString key);
    QCoro::Task<void> closeAll();
    bool isConnected(const QString& key) const;
    // True while the client of key waits out its back-off before the next attempt.
    bool isReconnectPending(const QString& key) const;
    // Differs for every new socket; none without a client or a socket.
    std::optional<quint64> connectionIdentity(const QString& key) const;
    QStringList keys() const;
    // The next request id of the connection under key, as decimal text: one sequence per key for every
    // sender (subscriptions, pings), kept across reconnections and replaced clients, so no two
    // requests on one socket share an id.
    QString nextRequestId(const QString& key);

    // Starts a connection without waiting (default settings).
    void connectTo(const QString& key, const QUrl& url);
    void disconnectFrom(const QString& key);

    // "wss" for "https" and a missing scheme, "ws" for "http"; fragment and a zero port dropped.
    static QString normalizeWsUrl(const QString& url);
    // Noise is never reported: closed-socket noise, a refused local proxy, a handshake cut short.
    static bool isIgnorableConnectError(const QString& errorText);
    // "DIRECT", "PROXY host:port" or "SOCKS5 host:port"; none when the text has no host.
    static std::optional<QString> toProxyString(const QString& text);
    static QNetworkProxy proxyFromDirective(const std::optional<QString>& directive, const QUrl& target);

    // Proxy choice for the next attempt: settings, environment, system reading, else direct.
    std::optional<QString> selectProxyDirective();
    void handleClientConnectError(const QString& errorText);
    bool isLocalProxyBypassActive();

    // Test seams: the environment proxy and the system proxy reading.
    void setEnvProxyReader(std::function<std::optional<QString>()> reader) { m_envProxyReader = std::move(reader); }
    void setSystemProxyReader(std::function<std::optional<SystemProxyInfo>(bool* ok)> reader)
    {
        m_systemProxyReader = std::move(reader);
    }

protected:
    void onClose() override;

private:
    friend class detail::WsClient;
    std::optional<SystemProxyInfo> readSystemProxyInfo();
    detail::WsClient* client(const QString& key) const;
    void removeClient(const QString& key);

    std::vector<std::pair<QString, detail::WsClient*>> m_clients;  // insertion order
    std::map<QString, qint64> m_requestIds;
    std::optional<SystemProxyInfo> m_systemProxyInfo;
    std::optional<qint64> m_systemProxyReadAt;
    std::optional<qint64> m_localProxyBypassUntil;
    std::function<std::optional<QString>()> m_envProxyReader;
    std::function<std::optional<SystemProxyInfo>(bool*)> m_systemProxyReader;
};

} // namespace morvi
