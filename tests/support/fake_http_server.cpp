/*
 * Reads HTTP requests off plain TCP sockets and answers each from a scripted queue, a route
 * handler or a 404. Bytes collect in a buffer per socket until a whole request is present; it is
 * then parsed, recorded, announced by signal and answered, at once or after a delay. The presence
 * of a socket in the buffer map marks it as live, and the disconnect handler removes it. Normal
 * answers close the connection, while the fault modes leave it hanging, drop it or feed it without
 * end.
 */
#include "support/fake_http_server.h"

#include <QDateTime>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace morvi::test {

namespace {
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // Codes outside the table still get a non-empty phrase, so the status line stays complete.
    default: return "Status";
    }
}
} // namespace

FakeHttpServer::FakeHttpServer(QObject* parent)
    : QObject(parent)
{
}

FakeHttpServer::~FakeHttpServer()
{
    close();
}

bool FakeHttpServer::listen(const QHostAddress& address, quint16 port)
{
    // Listening again starts afresh: old connections are aborted and a new server object is made.
    // Recorded requests, routes and scripted replies are kept.
    close();
    m_server = new QTcpServer(this);
    connect(m_server, &QTcpServer::newConnection, this, &FakeHttpServer::onNewConnection);
    if (!m_server->listen(address, port))
        return false;
    m_address = address;
    // Read back from the server because port 0 asks the system to choose one.
    m_port = m_server->serverPort();
    return true;
}

void FakeHttpServer::close()
{
    if (!m_server)
        return;
    m_server->close();
    // keys() returns a copy. Aborting a socket fires its disconnected handler, which removes it
    // from m_buffers, so walking the map itself would break the iteration.
    for (QTcpSocket* s : m_buffers.keys())
        s->abort();
    m_buffers.clear();
    m_server->deleteLater();
    m_server = nullptr;
}

QString FakeHttpServer::baseUrl() const
{
    return QStringLiteral("http://%1:%2").arg(m_address.toString()).arg(m_port);
}

QList<FakeHttpServer::Request> FakeHttpServer::requestsTo(const QString& path) const
{
    QList<Request> out;
    // Compares the decoded path without the query, and keeps the order of arrival.
    for (const Request& r : m_requests)
        if (r.path == path)
            out.append(r);
    return out;
}

void FakeHttpServer::onNewConnection()
{
    // One newConnection signal may stand for several waiting clients, so the queue is drained.
    while (QTcpSocket* s = m_server->nextPendingConnection()) {
        m_buffers.insert(s, {});
        connect(s, &QTcpSocket::readyRead, this, [this, s] { onReadyRead(s); });
        connect(s, &QTcpSocket::disconnected, this, [this, s] {
            m_buffers.remove(s);
            s->deleteLater();
        });
    }
}

void FakeHttpServer::onReadyRead(QTcpSocket* socket)
{
    // A request can arrive in any number of pieces, so bytes are added to what is already there
    // and parsing is tried again.
    m_buffers[socket] += socket->readAll();
    for (;;) {
        // Answering may close the socket, which drops its buffer: look it up again each time.
        auto entry = m_buffers.find(socket);
        if (entry == m_buffers.end())
            return;
        QByteArray& buf = *entry;
        // The index of the blank line. For a request line of 14 bytes and the header "Host: a" it
        // is 14 + 2 + 7 = 23, the body starts at 27, and with a content length of 5 the request is
        // whole at 32 bytes.
        const int headerEnd = int(buf.indexOf("\r\n\r\n"));
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = buf.left(headerEnd).split('\n');
        Request req;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        req.method = first.value(0);
        // The made-up host turns the request target into a full URL, so that QUrl can split path
        // from query.
        const QUrl target(QString::fromLatin1("http://x") + QString::fromLatin1(first.value(1)));
        req.path = target.path();
        req.query = QUrlQuery(target);
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const int colon = int(line.indexOf(':'));
            if (colon > 0)
                req.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
        const int length = req.headers.value("content-length", "0").toInt();
        if (buf.size() < headerEnd + 4 + length)
            return;
        req.body = buf.mid(headerEnd + 4, length);
        req.receivedAtMs = QDateTime::currentMSecsSinceEpoch();
        // Consumed before answering: a second request already in the buffer then starts at byte 0,
        // and buf is not touched once answer() may have dropped the entry.
        buf.remove(0, headerEnd + 4 + length);
        m_requests.append(req);
        emit requestReceived(req.path);
        answer(socket, req);
    }
}

void FakeHttpServer::answer(QTcpSocket* socket, const Request& request)
{
    Reply reply;
    auto scripted = m_scripted.find(request.path);
    // Scripted replies come first, one per request. When the queue for a path is used up, its
    // route answers again.
    if (scripted != m_scripted.end() && !scripted->second.empty()) {
        reply = scripted->second.front();
        scripted->second.pop_front();
    } else if (auto route = m_routes.find(request.path); route != m_routes.end()) {
        reply = route->second(request);
    } else {
        reply = Reply::withStatus(404, "not found");
    }
    // The client may leave during the delay and the socket be deleted; the guarded pointer then
    // reads null and nothing is written.
    QPointer<QTcpSocket> guard(socket);
    auto send = [this, guard, reply] {
        if (guard)
            writeReply(guard, reply);
    };
    if (reply.delayMs > 0)
        QTimer::singleShot(reply.delayMs, this, send);
    else
        send();
}

void FakeHttpServer::writeReply(QTcpSocket* socket, const Reply& reply)
{
    switch (reply.fault) {
    case Fault::closeWithoutAnswer: socket->abort(); return;
    case Fault::silent: return;
    case Fault::neverFinishBody: {
        QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n";
        socket->write(head + "{\"partial\":");
        socket->flush();
        return;
    }
    case Fault::drip: {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n[");
        socket->flush();
        // The timer belongs to the socket, so it dies with it and needs no other stop.
        auto* timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, socket, [socket] {
            socket->write("1");
            socket->flush();
        });
        timer->start(reply.dripMs);
        return;
    }
    case Fault::endlessBody: {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n[");
        const QByteArray chunk(64 * 1024, ' ');
        auto* timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, chunk] {
            // Stops adding while four chunks, 262144 bytes, wait unsent. Without this a slow
            // reader would make the write buffer grow on every tick.
            if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 4 * chunk.size())
                socket->write(chunk);
        });
        timer->start(1);
        return;
    }
    case Fault::none: break;
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    bool hasType = false;
    for (const auto& [k, v] : reply.headers) {
        out += k + ": " + v + "\r\n";
        hasType |= k.compare("content-type", Qt::CaseInsensitive) == 0;
    }
    if (!hasType && !reply.body.isEmpty())
        out += "Content-Type: text/plain\r\n";
    // A 204 has no body, so both the length and any body set on the reply are left out.
    if (reply.status != 204)
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (reply.status != 204)
        out += reply.body;
    socket->write(out);
    socket->flush();
    // Closes after the pending bytes are written, unlike abort(), which would discard them.
    socket->disconnectFromHost();
}

} // namespace morvi::test
