/*
 * Accepts WebSocket clients, logs each incoming frame and sends the handler's replies to the
 * client the frame came from. Text and binary frames go through one function into one log.
 * listen() has to come before url(), which reads the address from the server made there.
 */
#include "support/fake_ws_server.h"

#include <QWebSocket>
#include <QWebSocketServer>

namespace morvi::test {

FakeWsServer::FakeWsServer(QObject* parent)
    : QObject(parent)
{
}

FakeWsServer::~FakeWsServer()
{
    // The clients are aborted while m_clients still exists, because their disconnected handlers
    // remove entries from it.
    dropClients();
    if (m_server)
        m_server->close();
}

bool FakeWsServer::listen(const QHostAddress& address, quint16 port)
{
    m_server = new QWebSocketServer(QStringLiteral("fake"), QWebSocketServer::NonSecureMode, this);
    connect(m_server, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket* c = m_server->nextPendingConnection()) {
            m_clients.append(c);
            auto onFrame = [this, c](const Frame& f) {
                // Logged before the handler check, so received() also fills when no handler is
                // set.
                m_received.append(f);
                if (!m_handler)
                    return;
                for (const Frame& reply : m_handler(f)) {
                    if (reply.isText)
                        c->sendTextMessage(QString::fromUtf8(reply.data));
                    else
                        c->sendBinaryMessage(reply.data);
                }
            };
            connect(c, &QWebSocket::textMessageReceived, this,
                    [onFrame](const QString& t) { onFrame(Frame{t.toUtf8(), true}); });
            connect(c, &QWebSocket::binaryMessageReceived, this,
                    [onFrame](const QByteArray& b) { onFrame(Frame{b, false}); });
            connect(c, &QWebSocket::disconnected, this, [this, c] {
                m_clients.removeAll(c);
                c->deleteLater();
            });
        }
    });
    // With port 0 the system picks a free port, which url() then reports.
    return m_server->listen(address, port);
}

QString FakeWsServer::url() const
{
    return QStringLiteral("ws://%1:%2").arg(m_server->serverAddress().toString()).arg(m_server->serverPort());
}

void FakeWsServer::broadcast(const Frame& f)
{
    for (QWebSocket* c : m_clients) {
        if (f.isText)
            c->sendTextMessage(QString::fromUtf8(f.data));
        else
            c->sendBinaryMessage(f.data);
    }
}

void FakeWsServer::dropClients()
{
    // Walks a copy, because abort() can emit disconnected at once and that handler shrinks
    // m_clients.
    const auto clients = m_clients;
    for (QWebSocket* c : clients)
        c->abort();
}

} // namespace morvi::test
