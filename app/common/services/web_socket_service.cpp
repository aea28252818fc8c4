#include "common/services/web_socket_service.h"

#include <algorithm>
#include <cmath>
#include <coroutine>
#include <memory>

#include <QCoreApplication>
#include <QHostAddress>
#include <QWebSocket>

#include <zlib.h>

#include "common/services/config_service.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

namespace {

quint64 g_nextIdentity = 0;

// Completed once; waiters resume on a later turn of the event loop.
struct Gate
{
    bool done = false;
    std::vector<std::coroutine_handle<>> waiters;
    void open()
    {
        if (done)
            return;
        done = true;
        for (auto h : std::exchange(waiters, {}))
            QMetaObject::invokeMethod(QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
    }
};

struct GateAwaiter
{
    std::shared_ptr<Gate> gate;
    bool await_ready() const noexcept { return gate->done; }
    void await_suspend(std::coroutine_handle<> h) { gate->waiters.push_back(h); }
    void await_resume() const noexcept {}
};

constexpr quint32 kHtxPingMaxBytes = 64;

// The HTX server ping of a frame: {"ping": v} gives the reply {"pong": v}.
std::optional<QByteArray> htxPongFor(const QByteArray& data, bool isText)
{
    std::optional<Json> v;
    if (isText) {
        v = parseJson(data);
    } else {
        // A gzip member's trailer gives its inflated length: a ping is a few dozen bytes, so the
        // market frames are left for their decoder to inflate, once.
        const auto* b = reinterpret_cast<const unsigned char*>(data.constData());
        const qsizetype n = data.size();
        if (n >= 18 && b[0] == 0x1f && b[1] == 0x8b
            && (b[n - 4] | b[n - 3] << 8 | b[n - 2] << 16 | quint32(b[n - 1]) << 24) > kHtxPingMaxBytes)
            return std::nullopt;
        if (auto inflated = gunzipCapped(data, 64 * 1024))
            v = parseJson(*inflated);
        if (!v)
            v = parseJson(data);
    }
    if (!v || !v->is_object())
        return std::nullopt;
    const Json& ping = JsonRead::field(*v, "ping");
    if (ping.is_null())
        return std::nullopt;
    return QByteArray("{\"pong\":") + QByteArray::fromStdString(writeJson(ping)) + '}';
}

QString describeSocketError(QWebSocket* s, const QString& address)
{
    QString text = s->errorString();
    // A proxy that refuses the connection is a refused connection to the proxy's address.
    const bool refused = s->error() == QAbstractSocket::ConnectionRefusedError
        || s->error() == QAbstractSocket::ProxyConnectionRefusedError;
    if (refused && !text.contains(QLatin1String("connection refused"), Qt::CaseInsensitive))
        text = QStringLiteral("Connection refused: ") + text;
    if (refused && !text.contains(QLatin1String("address =")))
        text += QStringLiteral(" (address = %1)").arg(address);
    return text;
}

} // namespace

std::optional<QByteArray> gunzipCapped(const QByteArray& in, qsizetype cap)
{
    z_stream zs{};
    if (inflateInit2(&zs, 15 + 32) != Z_OK)
        return std::nullopt;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    zs.avail_in = uInt(in.size());
    QByteArray out;
    char buf[4096];
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END)
            break;
        out.append(buf, qsizetype(sizeof buf - zs.avail_out));
        if (out.size() > cap) {
            rc = Z_DATA_ERROR;
            break;
        }
        if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0)
            break;
    }
    inflateEnd(&zs);
    if (rc != Z_STREAM_END)
        return std::nullopt;
    return out;
}

namespace detail {

// One reconnecting connection.
class WsClient final : public QObject
{
public:
    WsClient(WebSocketService* service, QString key, QString url, WsConnectOptions options)
        : m_service(service)
        , key(std::move(key))
        , url(std::move(url))
        , options(std::move(options))
        , stream(new WebSocketMessageStream)
        , m_htx(this->key.toUpper().startsWith(QLatin1String("HTX_")))
        , m_pongText(this->options.appPongMessage.value_or(QString()).trimmed().toLower())
    {
    }
    ~WsClient() override
    {
        if (stream)
            stream->deleteLater();
    }

    bool differs(const QString& otherUrl, const WsConnectOptions& o) const
    {
        return otherUrl != url || o.appPingMessage != options.appPingMessage
            || o.appPongMessage != options.appPongMessage || o.forwardAppPongToStream != options.forwardAppPongToStream
            || o.appPingIntervalMs != options.appPingIntervalMs || o.appPongTimeoutMs != options.appPongTimeoutMs;
    }

    // Waits for the attempt in flight, or starts one, unless a socket is held.
    static QCoro::Task<void> ensureConnected(QPointer<WsClient> self)
    {
        if (!self || self->disposed || self->socket)
            co_return;
        if (!self->connecting)
            self->open();
        if (self && self->connecting && self->gate) {
            // A named awaiter: GCC 12 destroys a temporary one twice in a coroutine.
            GateAwaiter awaiter{self->gate};
            co_await awaiter;
        }
    }

    void dispose()
    {
        if (disposed)
            return;
        disposed = true;
        m_reconnectTimer.cancel();
        m_reconnectPending = false;
        stopAppPing();
        m_protocolPingTimer.cancel();
        m_handshakeTimer.cancel();
        if (m_pending)
            discard(std::exchange(m_pending, nullptr));
        if (socket)
            discard(std::exchange(socket, nullptr));
        finishAttempt();
        if (stream) {
            emit stream->ended();
            stream->deleteLater();
            stream = nullptr;
        }
    }

    bool reconnectPending() const { return m_reconnectPending; }

    void open()
    {
        if (connecting || disposed)
            return;
        connecting = true;
        gate = std::make_shared<Gate>();
        if (m_pending)
            discard(std::exchange(m_pending, nullptr));
        const QUrl target(url);
        // A socket to this machine never goes through a proxy.
        QHostAddress targetAddress;
        const bool loopback = target.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
            || (targetAddress.setAddress(target.host()) && targetAddress.isLoopback());
        const std::optional<QString> directive =
            loopback ? std::optional<QString>(QStringLiteral("DIRECT")) : m_service->selectProxyDirective();
        const QNetworkProxy proxy = WebSocketService::proxyFromDirective(directive, target);
        m_errorAddress = (proxy.type() == QNetworkProxy::HttpProxy || proxy.type() == QNetworkProxy::Socks5Proxy)
            ? proxy.hostName()
            : target.host();
        auto* s = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
        s->setProxy(proxy);
        m_pending = s;
        QObject::connect(s, &QWebSocket::connected, this, [this, s] { onOpened(s); });
        QObject::connect(s, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
                         [this, s](QAbstractSocket::SocketError) { onSocketError(s); });
        QObject::connect(s, &QWebSocket::disconnected, this, [this, s] { onSocketEnded(s); });
        QObject::connect(s, &QWebSocket::textMessageReceived, this,
                         [this, s](const QString& text) { onFrame(s, text.toUtf8(), true); });
        QObject::connect(s, &QWebSocket::binaryMessageReceived, this,
                         [this, s](const QByteArray& bytes) { onFrame(s, bytes, false); });
        QObject::connect(s, &QWebSocket::pong, this, [this, s](quint64, const QByteArray&) {
            if (s == socket)
                m_awaitingProtocolPong = false;
        });
        m_handshakeTimer = Clock::singleShot(WebSocketService::kHandshakeTimeoutMs, this, [this, s] {
            if (m_pending == s)
                failAttempt(s, QStringLiteral("WebSocket handshake timed out"));
        });
        s->open(target);
    }

    void sendText(const QString& text)
    {
        if (socket)
            socket->sendTextMessage(text);
    }
    void sendBytes(const QByteArray& bytes)
    {
        if (socket)
            socket->sendBinaryMessage(bytes);
    }

    WebSocketService* m_service;
    QString key;
    QString url;
    WsConnectOptions options;
    WebSocketMessageStream* stream;
    // Read on every frame: whether the key names an HTX connection, and the application pong's text.
    const bool m_htx;
    const QString m_pongText;
    QWebSocket* socket = nullptr;
    quint64 identity = 0;
    bool connecting = false;
    bool disposed = false;
    std::shared_ptr<Gate> gate;

private:
    void discard(QWebSocket* s)
    {
        QObject::disconnect(s, nullptr, this, nullptr);
        s->abort();
        s->deleteLater();
    }

    void finishAttempt()
    {
        connecting = false;
        if (gate)
            std::exchange(gate, nullptr)->open();
    }

    void report(const QString& error)
    {
        if (disposed || !stream || WebSocketService::isIgnorableConnectError(error))
            return;
        emit stream->failed(error);
    }

    void onOpened(QWebSocket* s)
    {
        if (s != m_pending)
            return;
        m_handshakeTimer.cancel();
        m_pending = nullptr;
        if (disposed) {
            discard(s);
            finishAttempt();
            return;
        }
        socket = s;
        identity = ++g_nextIdentity;
        m_reconnectAttempts = 0;
        // A connection made while a reconnect waited (an explicit connect) ends that wait.
        m_reconnectTimer.cancel();
        m_reconnectPending = false;
        startProtocolPing();
        startAppPing();
        if (!options.onConnected) {
            finishAttempt();
            return;
        }
        [](QPointer<WsClient> self, std::function<QCoro::Task<void>()> cb) -> QCoro::Task<void> {
            try {
                co_await cb();
            } catch (...) {
            }
            if (self)
                self->finishAttempt();
        }(QPointer<WsClient>(this), options.onConnected);
    }

    void failAttempt(QWebSocket* s, const QString& error)
    {
        if (s != m_pending)
            return;
        m_handshakeTimer.cancel();
        m_pending = nullptr;
        discard(s);
        m_service->handleClientConnectError(error);
        report(error);
        scheduleReconnect();
        finishAttempt();
    }

    void onSocketError(QWebSocket* s)
    {
        if (s == m_pending) {
            failAttempt(s, describeSocketError(s, m_errorAddress));
        } else if (s == socket) {
            report(describeSocketError(s, m_errorAddress));
            handleDone();
        }
    }

    void onSocketEnded(QWebSocket* s)
    {
        if (s == m_pending)
            failAttempt(s, s->error() != QAbstractSocket::UnknownSocketError
                               ? describeSocketError(s, m_errorAddress)
                               : QStringLiteral("connection closed during the WebSocket handshake"));
        else if (s == socket)
            handleDone();
    }

    void handleDone()
    {
        const bool wasOpen = socket != nullptr;
        if (socket)
            discard(std::exchange(socket, nullptr));
        if (wasOpen && stream && !disposed)
            emit stream->dropped();
        m_protocolPingTimer.cancel();
        stopAppPing();
        if (!disposed)
            scheduleReconnect();
    }

    void scheduleReconnect()
    {
        if (disposed || m_reconnectPending)
            return;
        const int n = ++m_reconnectAttempts;
        const double product = double(std::max<qint64>(options.reconnectBaseDelayMs, 0)) * std::pow(2.0, n - 1);
        const qint64 delay = product >= double(WebSocketService::kReconnectCapMs) ? WebSocketService::kReconnectCapMs
                                                                                  : qint64(product);
        m_reconnectPending = true;
        m_reconnectTimer = Clock::singleShot(delay, this, [this] {
            m_reconnectPending = false;
            if (disposed || socket)
                return;
            open();
        });
    }

    void startProtocolPing()
    {
        m_awaitingProtocolPong = false;
        m_protocolPingTimer = Clock::periodic(WebSocketService::kProtocolPingMs, this, [this] {
            if (!socket)
                return;
            if (m_awaitingProtocolPong) {
                handleDone();
                return;
            }
            m_awaitingProtocolPong = true;
            socket->ping();
        });
    }

    void startAppPing()
    {
        stopAppPing();
        const QString ping = options.appPingMessage.value_or(QString()).trimmed();
        if (ping.isEmpty())
            return;
        const qint64 interval = options.appPingIntervalMs.value_or(30'000);
        const qint64 wholeSeconds = interval / 1000;
        const qint64 allowance = options.appPongTimeoutMs.value_or(wholeSeconds > 0 ? (wholeSeconds + 10) * 1000 : 10'000);
        m_lastAppPongAt = Clock::instance().nowMs();
        m_appPingTimer = Clock::periodic(interval, this, [this, ping, allowance] {
            if (!socket)
                return;
            if (!m_lastAppPongAt || Clock::instance().nowMs() - *m_lastAppPongAt <= allowance)
                socket->sendTextMessage(ping);
            else
                handleDone();
        });
    }

    void stopAppPing()
    {
        m_appPingTimer.cancel();
        m_lastAppPongAt.reset();
    }

    void onFrame(QWebSocket* s, const QByteArray& data, bool isText)
    {
        if (s != socket || disposed || !stream)
            return;
        m_awaitingProtocolPong = false;
        if (m_htx) {
            if (const std::optional<QByteArray> pong = htxPongFor(data, isText)) {
                socket->sendTextMessage(QString::fromUtf8(*pong));
                return;
            }
        }
        if (!m_pongText.isEmpty() && isText && QString::fromUtf8(data).trimmed().toLower() == m_pongText) {
            m_lastAppPongAt = Clock::instance().nowMs();
            if (!options.forwardAppPongToStream)
                return;
        }
        emit stream->received(data, isText);
    }

    QWebSocket* m_pending = nullptr;
    QString m_errorAddress;
    int m_reconnectAttempts = 0;
    bool m_reconnectPending = false;
    bool m_awaitingProtocolPong = false;
    std::optional<qint64> m_lastAppPongAt;
    ScopedTimer m_reconnectTimer;
    ScopedTimer m_appPingTimer;
    ScopedTimer m_protocolPingTimer;
    ScopedTimer m_handshakeTimer;
};

} // namespace detail

using detail::WsClient;

WebSocketService::WebSocketService() = default;

WebSocketService::~WebSocketService()
{
    for (auto& [key, c] : m_clients) {
        c->dispose();
        delete c;
    }
    m_clients.clear();
}

WebSocketService& WebSocketService::to()
{
    return find<WebSocketService>();
}

void WebSocketService::onClose()
{
    closeAll();
}

WsClient* WebSocketService::client(const QString& key) const
{
    for (const auto& [k, c] : m_clients)
        if (k == key)
            return c;
    return nullptr;
}

void WebSocketService::removeClient(const QString& key)
{
    auto it = std::find_if(m_clients.begin(), m_clients.end(), [&](const auto& e) { return e.first == key; });
    if (it == m_clients.end())
        return;
    WsClient* c = it->second;
    m_clients.erase(it);
    c->dispose();
    c->deleteLater();
}

QCoro::Task<void> WebSocketService::connect(QString key, QString url, WsConnectOptions options)
{
    const QString normalized = normalizeWsUrl(url);
    WsClient* existing = client(key);
    if (existing && existing->differs(normalized, options)) {
        if (!options.onConnected)
            options.onConnected = existing->options.onConnected;
        removeClient(key);
        existing = nullptr;
    }
    if (!existing) {
        existing = new WsClient(this, key, normalized, options);
        m_clients.emplace_back(key, existing);
    } else if (options.onConnected) {
        existing->options.onConnected = options.onConnected;
    }
    co_await WsClient::ensureConnected(QPointer<WsClient>(existing));
}

void WebSocketService::connectTo(const QString& key, const QUrl& url)
{
    connect(key, url.toString());
}

void WebSocketService::disconnectFrom(const QString& key)
{
    removeClient(key);
}

QCoro::Task<void> WebSocketService::send(QString key, Json message)
{
    QPointer<WsClient> c = client(key);
    if (!c)
        co_return;
    if (!c->socket)
        co_await WsClient::ensureConnected(c);
    if (!c || !c->socket)
        co_return;
    c->sendText(message.is_string() ? fromJsonString(message.get_string())
                                    : QString::fromUtf8(writeJsonBytes(message)));
}

QCoro::Task<void> WebSocketService::sendBinary(QString key, QByteArray bytes)
{
    QPointer<WsClient> c = client(key);
    if (!c)
        co_return;
    if (!c->socket)
        co_await WsClient::ensureConnected(c);
    if (c && c->socket)
        c->sendBytes(bytes);
}

WebSocketMessageStream* WebSocketService::stream(const QString& key) const
{
    WsClient* c = client(key);
    return c ? c->stream : nullptr;
}

QCoro::Task<void> WebSocketService::close(QString key)
{
    removeClient(key);
    co_return;
}

QCoro::Task<void> WebSocketService::closeAll()
{
    for (auto& [key, c] : std::exchange(m_clients, {})) {
        c->dispose();
        c->deleteLater();
    }
    co_return;
}

bool WebSocketService::isConnected(const QString& key) const
{
    WsClient* c = client(key);
    return c && c->socket;
}

bool WebSocketService::isReconnectPending(const QString& key) const
{
    WsClient* c = client(key);
    return c && c->reconnectPending();
}

std::optional<quint64> WebSocketService::connectionIdentity(const QString& key) const
{
    WsClient* c = client(key);
    if (!c || !c->socket)
        return std::nullopt;
    return c->identity;
}

QString WebSocketService::nextRequestId(const QString& key)
{
    return QString::number(++m_requestIds[key]);
}

QStringList WebSocketService::keys() const
{
    QStringList out;
    for (const auto& [k, c] : m_clients)
        out << k;
    return out;
}

QString WebSocketService::normalizeWsUrl(const QString& input)
{
    QString t = input.trimmed();
    if (t.isEmpty())
        return t;
    const int hash = t.indexOf(u'#');
    if (hash >= 0)
        t = t.left(hash);
    // "host:port/path" would read as a scheme "host": without "://" the text has no scheme.
    if (!t.contains(QLatin1String("://")))
        t = QStringLiteral("wss://") + t;
    const QUrl u(t, QUrl::StrictMode);
    if (!u.isValid())
        return t;
    QString scheme = u.scheme().toLower();
    if (scheme == u"https")
        scheme = QStringLiteral("wss");
    else if (scheme == u"http")
        scheme = QStringLiteral("ws");
    else if (scheme.isEmpty())
        scheme = QStringLiteral("wss");
    QUrl out;
    out.setScheme(scheme);
    out.setUserInfo(u.userInfo());
    out.setHost(u.host());
    if (u.port() > 0)
        out.setPort(u.port());
    out.setPath(u.path());
    if (u.hasQuery())
        out.setQuery(u.query(QUrl::FullyEncoded), QUrl::TolerantMode);
    return out.toString();
}

bool WebSocketService::isIgnorableConnectError(const QString& errorText)
{
    const QString t = errorText.toLower();
    if (t.contains(QLatin1String("closed socket")))
        return true;
    if (ProxySelection::isLocalProxyConnectionRefused(t))
        return true;
    return t.contains(QLatin1String("connection terminated during handshake"));
}

std::optional<QString> WebSocketService::toProxyString(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    QUrl u(t);
    if (u.host().isEmpty())
        u = QUrl(QStringLiteral("http://") + t);
    if (u.host().isEmpty())
        return std::nullopt;
    const QString scheme = u.scheme().toLower();
    int port = u.port();
    if (port < 0)
        port = scheme.startsWith(QLatin1String("socks")) ? 1080 : scheme == u"https" ? 443 : 80;
    // An explicit port 0 names no proxy.
    if (port <= 0)
        return std::nullopt;
    const QString hostPort = u.host() + u':' + QString::number(port);
    if (scheme == u"socks5" || scheme == u"socks")
        return QStringLiteral("SOCKS5 ") + hostPort;
    return QStringLiteral("PROXY ") + hostPort;
}

QNetworkProxy WebSocketService::proxyFromDirective(const std::optional<QString>& directive, const QUrl& target)
{
    if (!directive) {
        // No directive: the standard proxy variables of the address's scheme, else direct.
        const bool secure = target.scheme() == u"wss" || target.scheme() == u"https";
        const char* const names[] = {secure ? "https_proxy" : "http_proxy", secure ? "HTTPS_PROXY" : "HTTP_PROXY"};
        for (const char* name : names) {
            const QString value = qEnvironmentVariable(name).trimmed();
            if (value.isEmpty())
                continue;
            if (const std::optional<QString> d = toProxyString(value))
                return proxyFromDirective(d, target);
        }
        return QNetworkProxy(QNetworkProxy::NoProxy);
    }
    if (*directive == u"DIRECT")
        return QNetworkProxy(QNetworkProxy::NoProxy);
    const QStringList parts = directive->split(u' ');
    if (parts.size() != 2)
        return QNetworkProxy(QNetworkProxy::NoProxy);
    const int colon = parts[1].lastIndexOf(u':');
    const QString host = parts[1].left(colon);
    const quint16 port = quint16(parts[1].mid(colon + 1).toUInt());
    return QNetworkProxy(parts[0] == u"SOCKS5" ? QNetworkProxy::Socks5Proxy : QNetworkProxy::HttpProxy, host, port);
}

bool WebSocketService::isLocalProxyBypassActive()
{
    if (!m_localProxyBypassUntil)
        return false;
    if (Clock::instance().nowMs() < *m_localProxyBypassUntil)
        return true;
    m_localProxyBypassUntil.reset();
    return false;
}

void WebSocketService::handleClientConnectError(const QString& errorText)
{
    if (!ProxySelection::isLocalProxyConnectionRefused(errorText))
        return;
    m_systemProxyInfo.reset();
    m_systemProxyReadAt.reset();
    m_localProxyBypassUntil = Clock::instance().nowMs() + kLocalProxyBypassMs;
}

std::optional<SystemProxyInfo> WebSocketService::readSystemProxyInfo()
{
    const qint64 now = Clock::instance().nowMs();
    if (m_systemProxyReadAt && now - *m_systemProxyReadAt < 60'000)
        return m_systemProxyInfo;
    bool ok = true;
    std::optional<SystemProxyInfo> info =
        m_systemProxyReader ? m_systemProxyReader(&ok) : ProxySelection::readWindowsProxyInfo(&ok);
    if (!ok)
        return m_systemProxyInfo;
    m_systemProxyInfo = info;
    m_systemProxyReadAt = now;
    return info;
}

std::optional<QString> WebSocketService::selectProxyDirective()
{
    auto* config = tryFind<ConfigService>();
    const QString configured = config ? config->proxyUrl().value().trimmed() : QString();
    const bool useSystem = config ? config->useSystemProxy().value() : true;
    auto fromText = [this](const QString& text) -> std::optional<QString> {
        if (isLocalProxyBypassActive() && ProxySelection::isLocalProxyUrl(text))
            return QStringLiteral("DIRECT");
        return toProxyString(text);
    };
    if (!configured.isEmpty())
        return fromText(configured);
    const std::optional<QString> env = m_envProxyReader ? m_envProxyReader() : ProxySelection::readEnvProxy();
    if (env && !env->trimmed().isEmpty())
        return fromText(env->trimmed());
    if (useSystem) {
        if (const std::optional<SystemProxyInfo> info = readSystemProxyInfo()) {
            const bool local = info->proxyUrl && ProxySelection::isLocalProxyUrl(*info->proxyUrl);
            if (isLocalProxyBypassActive() && (info->automatic || local))
                return QStringLiteral("DIRECT");
            if (info->automatic)
                return std::nullopt;
            if (info->proxyUrl && !info->proxyUrl->isEmpty())
                return toProxyString(*info->proxyUrl);
        }
    }
    return QStringLiteral("DIRECT");
}

} // namespace morvi
