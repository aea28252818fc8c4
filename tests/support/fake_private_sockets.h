#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <type_traits>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QWebSocket>
#include <QWebSocketServer>

namespace morvi::test {

// The private sockets of a loopback exchange fake. `Connection` has at least `QString path` and
// `QWebSocket* socket`.

// A socket server owned by `owner` that adds a Connection to `connections` for every socket it
// accepts, hands each text frame to `onFrame(connection, frame)` (and each binary frame to
// `onBinary(connection, frame)` when one is given) and forgets the socket once it closes.
template <class Connection, class OnFrame, class OnBinary = std::nullptr_t>
QWebSocketServer* acceptPrivateSockets(QObject* owner, const QString& serverName,
                                       QList<std::shared_ptr<Connection>>& connections, OnFrame onFrame,
                                       OnBinary onBinary = nullptr)
{
    auto* server = new QWebSocketServer(serverName, QWebSocketServer::NonSecureMode, owner);
    QObject::connect(server, &QWebSocketServer::newConnection, owner, [owner, server, &connections, onFrame, onBinary] {
        while (QWebSocket* s = server->nextPendingConnection()) {
            auto c = std::make_shared<Connection>();
            c->path = s->requestUrl().path();
            c->socket = s;
            connections.append(c);
            std::weak_ptr<Connection> weak = c;
            QObject::connect(s, &QWebSocket::textMessageReceived, owner, [weak, onFrame](const QString& t) {
                if (auto c = weak.lock())
                    onFrame(c, t.toUtf8());
            });
            if constexpr (!std::is_same_v<OnBinary, std::nullptr_t>) {
                QObject::connect(s, &QWebSocket::binaryMessageReceived, owner, [weak, onBinary](const QByteArray& b) {
                    if (auto c = weak.lock())
                        onBinary(c, b);
                });
            }
            QObject::connect(s, &QWebSocket::disconnected, owner, [&connections, s] {
                connections.erase(std::remove_if(connections.begin(), connections.end(),
                                                 [s](const auto& c) { return c->socket == s; }),
                                  connections.end());
                s->deleteLater();
            });
        }
    });
    return server;
}

// "ws://<address>:<port>" of a listening server.
inline QString privateSocketsUrl(const QWebSocketServer* server)
{
    return QStringLiteral("ws://%1:%2").arg(server->serverAddress().toString()).arg(server->serverPort());
}

template <class Connection>
void abortPrivateSockets(const QList<std::shared_ptr<Connection>>& connections)
{
    const auto list = connections;
    for (const auto& c : list)
        c->socket->abort();
}

// The frames of a (path, frame) log received on `path`, in order.
inline QList<QByteArray> framesOnPath(const QList<QPair<QString, QByteArray>>& log, const QString& path)
{
    QList<QByteArray> out;
    for (const auto& [p, frame] : log)
        if (p == path)
            out += frame;
    return out;
}

// Writes an endpoints file and points MORVI_ENDPOINTS_FILE at it.
bool installEndpointsFile(const QString& path, const QByteArray& json);

} // namespace morvi::test
