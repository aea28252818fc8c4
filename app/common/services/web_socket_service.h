#pragma once

#include <map>
#include <memory>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include "global/controller.h"
#include "global/json.h"

class QWebSocket;

namespace morvi {

// Raw messages of one connection, as received; errors and the end are reported too.
class WebSocketMessageStream final : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void received(const QByteArray& data, bool isText);
    void failed(const QString& error);
    void ended();
};

// Every WebSocket connection of the program, each under a string key.
class WebSocketService final : public Controller
{
    Q_OBJECT
public:
    WebSocketService();
    ~WebSocketService() override;

    static WebSocketService& to();

    // Opens (or reuses, for the same URL) the connection under key.
    void connectTo(const QString& key, const QUrl& url);
    void disconnectFrom(const QString& key);

    // The message stream of the connection under key, or nullptr when there is none.
    WebSocketMessageStream* stream(const QString& key) const;
    // Texts go as they are; a Json object or array goes as its JSON text. Nothing is sent without a connection.
    QCoro::Task<void> send(const QString& key, const Json& message);
    QCoro::Task<void> sendBinary(const QString& key, const QByteArray& bytes);
    bool isConnected(const QString& key) const;

private:
    struct Connection
    {
        QUrl url;
        std::unique_ptr<QWebSocket> socket;
        std::unique_ptr<WebSocketMessageStream> stream;
    };
    std::map<QString, Connection> m_connections;
};

} // namespace morvi
