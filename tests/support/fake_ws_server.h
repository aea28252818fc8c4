#pragma once

#include <functional>

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>

class QWebSocket;
class QWebSocketServer;

namespace morvi::test {

// A loopback WebSocket server for tests: records every frame and answers through a handler.
class FakeWsServer : public QObject
{
    Q_OBJECT
public:
    struct Frame
    {
        QByteArray data;
        bool isText = true;
    };
    // Frames to send back for one received frame (none by default).
    using Handler = std::function<QList<Frame>(const Frame&)>;

    explicit FakeWsServer(QObject* parent = nullptr);
    ~FakeWsServer() override;

    bool listen(const QHostAddress& address = QHostAddress(QStringLiteral("127.0.0.2")), quint16 port = 0);
    QString url() const;  // "ws://127.0.0.2:<port>"
    void setHandler(Handler h) { m_handler = std::move(h); }
    // Sends to every connected client.
    void broadcast(const Frame& f);
    void dropClients();

    const QList<Frame>& received() const { return m_received; }
    int clientCount() const { return int(m_clients.size()); }

private:
    QWebSocketServer* m_server = nullptr;
    QList<QWebSocket*> m_clients;
    QList<Frame> m_received;
    Handler m_handler;
};

} // namespace morvi::test
