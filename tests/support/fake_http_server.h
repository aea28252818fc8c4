#pragma once

#include <deque>
#include <functional>
#include <map>

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrlQuery>

class QTcpServer;
class QTcpSocket;

namespace morvi::test {

// A loopback HTTP/1.1 server for tests. Records every request; answers from scripted
// replies (per path, first in first out) or a route handler; can be told to misbehave.
class FakeHttpServer : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        QByteArray method;
        QString path;
        QUrlQuery query;
        QMap<QByteArray, QByteArray> headers;  // lower-case names
        QByteArray body;
        qint64 receivedAtMs = 0;  // wall clock, when the whole request was read
        QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    };

    enum class Fault {
        none,
        closeWithoutAnswer,  // read the request, then drop the connection
        neverFinishBody,     // send headers and part of the body, then go silent
        silent,              // read the request and never answer
        drip,                // send headers, then one body byte every dripMs, never finishing
        endlessBody,         // send headers without a length, then body bytes until the client leaves
    };

    struct Reply
    {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        int delayMs = 0;
        Fault fault = Fault::none;
        int dripMs = 100;

        static Reply json(const QByteArray& body, int status = 200)
        {
            Reply r;
            r.status = status;
            r.body = body;
            r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
            return r;
        }
        static Reply withStatus(int code, const QByteArray& body = {})
        {
            Reply r;
            r.status = code;
            r.body = body;
            return r;
        }
        static Reply withFault(Fault f)
        {
            Reply r;
            r.fault = f;
            return r;
        }
    };

    using Handler = std::function<Reply(const Request&)>;

    explicit FakeHttpServer(QObject* parent = nullptr);
    ~FakeHttpServer() override;

    // Binds 127.0.0.2 on a free port unless told otherwise.
    bool listen(const QHostAddress& address = QHostAddress(QStringLiteral("127.0.0.2")), quint16 port = 0);
    void close();
    quint16 port() const { return m_port; }
    QString host() const { return m_address.toString(); }
    // "http://127.0.0.2:<port>"
    QString baseUrl() const;

    void route(const QString& path, Handler handler) { m_routes[path] = std::move(handler); }
    void enqueue(const QString& path, Reply reply) { m_scripted[path].push_back(std::move(reply)); }
    // Drops the scripted answers of a path not used yet.
    void clearScripted(const QString& path) { m_scripted.erase(path); }

    const QList<Request>& requests() const { return m_requests; }
    QList<Request> requestsTo(const QString& path) const;
    void clearRequests() { m_requests.clear(); }

signals:
    void requestReceived(const QString& path);

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const Request& request);
    void writeReply(QTcpSocket* socket, const Reply& reply);

    QTcpServer* m_server = nullptr;
    QHostAddress m_address;
    quint16 m_port = 0;
    std::map<QString, Handler> m_routes;
    std::map<QString, std::deque<Reply>> m_scripted;
    QList<Request> m_requests;
    QMap<QTcpSocket*, QByteArray> m_buffers;
};

} // namespace morvi::test
