#include "common/services/web_socket_service.h"

#include <QWebSocket>

#include "global/service_registry.h"

namespace morvi {

WebSocketService::WebSocketService() = default;

WebSocketService::~WebSocketService()
{
    for (auto& [key, c] : m_connections) {
        c.socket->disconnect();
        c.socket->abort();
    }
}

WebSocketService& WebSocketService::to()
{
    return find<WebSocketService>();
}

void WebSocketService::connectTo(const QString& key, const QUrl& url)
{
    auto it = m_connections.find(key);
    if (it != m_connections.end()) {
        if (it->second.url == url && it->second.socket->state() != QAbstractSocket::UnconnectedState)
            return;
        disconnectFrom(key);
    }
    Connection c;
    c.url = url;
    c.socket = std::make_unique<QWebSocket>();
    c.stream = std::make_unique<WebSocketMessageStream>();
    QWebSocket* socket = c.socket.get();
    WebSocketMessageStream* stream = c.stream.get();
    connect(socket, &QWebSocket::textMessageReceived, stream,
            [stream](const QString& text) { emit stream->received(text.toUtf8(), true); });
    connect(socket, &QWebSocket::binaryMessageReceived, stream,
            [stream](const QByteArray& bytes) { emit stream->received(bytes, false); });
    connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), stream, [stream, socket](QAbstractSocket::SocketError) {
        emit stream->failed(socket->errorString());
    });
    connect(socket, &QWebSocket::disconnected, stream, [stream] { emit stream->ended(); });
    socket->open(url);
    m_connections[key] = std::move(c);
}

void WebSocketService::disconnectFrom(const QString& key)
{
    auto it = m_connections.find(key);
    if (it == m_connections.end())
        return;
    Connection c = std::move(it->second);
    m_connections.erase(it);
    c.socket->disconnect();
    c.socket->abort();
    emit c.stream->ended();
    c.stream.release()->deleteLater();
    c.socket.release()->deleteLater();
}

WebSocketMessageStream* WebSocketService::stream(const QString& key) const
{
    auto it = m_connections.find(key);
    return it == m_connections.end() ? nullptr : it->second.stream.get();
}

bool WebSocketService::isConnected(const QString& key) const
{
    auto it = m_connections.find(key);
    return it != m_connections.end() && it->second.socket->state() == QAbstractSocket::ConnectedState;
}

QCoro::Task<void> WebSocketService::send(const QString& key, const Json& message)
{
    auto it = m_connections.find(key);
    if (it == m_connections.end())
        co_return;
    const QString text = message.is_string() ? fromJsonString(message.get_string())
                                             : QString::fromUtf8(writeJsonBytes(message));
    it->second.socket->sendTextMessage(text);
    co_return;
}

QCoro::Task<void> WebSocketService::sendBinary(const QString& key, const QByteArray& bytes)
{
    auto it = m_connections.find(key);
    if (it == m_connections.end())
        co_return;
    it->second.socket->sendBinaryMessage(bytes);
    co_return;
}

} // namespace morvi
