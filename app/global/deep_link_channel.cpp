/*
 * Passes deep links from a newly started process to one already running, over a local socket
 * carrying one JSON message per line. configureForProcess first tries to hand over as a client;
 * only if nobody answers does it create a channel and listen. On the serving side bytes gather in
 * a buffer per socket, complete lines go to handleMessage, and valid ones leave through
 * openUrlRequested to DeepLinks. That order matters, because listen treats an occupied name as
 * stale.
 */
#include "global/deep_link_channel.h"

#include <QDebug>
#include <QLocalServer>
#include <QLocalSocket>

#include "global/deep_link.h"
#include "global/json.h"

namespace morvi {

namespace {
const QString kOpenUrl = QStringLiteral("openUrl");
}

QString DeepLinkChannel::channelName()
{
    return QStringLiteral("morvi-direzi/deep_link");
}

// Replaces each character outside ASCII letters, digits, '-', '_' and '.' with '_':
// "morvi-direzi/deep_link" becomes "morvi-direzi_deep_link". Both sides must derive the name this
// way to meet.
QString DeepLinkChannel::serverNameFor(const QString& channel)
{
    QString name;
    name.reserve(channel.size());
    for (const QChar c : channel) {
        const bool safe = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
            || c == u'-' || c == u'_' || c == u'.';
        name += safe ? c : u'_';
    }
    return name;
}

// Returns the first argument that holds a recognised link, unchanged, and ignores later ones; the
// list is empty if none does.
QStringList DeepLinkChannel::linksToHandOver(const QStringList& arguments)
{
    for (const QString& a : arguments) {
        if (DeepLinks::resolveMarketExtensionIdFromText(a))
            return {a};
    }
    return {};
}

DeepLinkChannel::DeepLinkChannel(QString serverName, QObject* parent)
    : QObject(parent)
    , m_serverName(std::move(serverName))
{
}

DeepLinkChannel::~DeepLinkChannel() = default;

// True means that a server accepted the connection, even when texts is empty and nothing is sent,
// so it also tells whether another instance is running. The waits block, which lets this work
// before an event loop runs; timeoutMs applies to each wait separately.
bool DeepLinkChannel::handOver(const QString& serverName, const QStringList& texts, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    QByteArray payload;
    for (const QString& text : texts) {
        JsonObject message;
        message["method"] = kOpenUrl.toStdString();
        message["arguments"] = text.toStdString();
        payload += QByteArray::fromStdString(writeJson(message)) + '\n';
    }
    if (!payload.isEmpty()) {
        socket.write(payload);
        socket.waitForBytesWritten(timeoutMs);
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return true;
}

bool DeepLinkChannel::isListening() const
{
    return m_server && m_server->isListening();
}

bool DeepLinkChannel::listen()
{
    if (isListening())
        return true;
    // Created once and kept after a failed listen, so a retry does not connect newConnection
    // twice.
    if (!m_server) {
        m_server = new QLocalServer(this);
        // Only this user's processes may hand links over.
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, &DeepLinkChannel::onNewConnection);
    }
    if (m_server->listen(m_serverName))
        return true;
    if (m_server->serverError() == QAbstractSocket::AddressInUseError) {
        // Nobody answered on it (the caller tried to hand over first): a stale socket file.
        QLocalServer::removeServer(m_serverName);
        if (m_server->listen(m_serverName))
            return true;
    }
    qDebug().noquote() << QStringLiteral("[DeepLink] listen failed name=%1 error=%2")
                              .arg(m_serverName, m_server->errorString());
    return false;
}

void DeepLinkChannel::onNewConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        // The buffer must exist before any read, since onReadyRead ignores sockets without one.
        m_buffers.insert(socket, {});
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            // Collects the last bytes, then treats a remainder without a closing newline as a
            // final message. If the connection was dropped for length, its buffer is already gone
            // and nothing is handled.
            onReadyRead(socket);
            const QByteArray rest = m_buffers.take(socket);
            if (!rest.trimmed().isEmpty())
                handleMessage(rest);
            socket->deleteLater();
        });
        // Data may have arrived before readyRead was connected, and that signal would not be
        // repeated for it.
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

void DeepLinkChannel::onReadyRead(QLocalSocket* socket)
{
    auto it = m_buffers.find(socket);
    if (it == m_buffers.end())
        return;
    it.value() += socket->readAll();
    for (;;) {
        const qsizetype newline = it.value().indexOf('\n');
        if (newline < 0)
            break;
        const QByteArray line = it.value().left(newline);
        // The line is removed before it is handled, so a nested read of this socket cannot deliver
        // it twice.
        it.value().remove(0, newline + 1);
        handleMessage(line);
        // Receivers of the signal run inside handleMessage and may lead to changes in m_buffers,
        // so the iterator is looked up again.
        it = m_buffers.find(socket);
        if (it == m_buffers.end())
            return;
    }
    // Complete lines are gone by now, so the limit measures only the unfinished tail, not the sum
    // of several short messages.
    if (it.value().size() > kMaxMessageBytes) {
        qDebug().noquote() << "[DeepLink] message too long, connection dropped";
        // Removed before abort, so the disconnected handler finds no partial message to process.
        m_buffers.remove(socket);
        socket->abort();
    }
}

// Accepts only an object whose method is "openUrl" and whose arguments value is a string; other
// input is dropped without a reply.
void DeepLinkChannel::handleMessage(const QByteArray& line)
{
    const std::optional<Json> message = parseJson(line);
    if (!message || !message->is_object())
        return;
    const Json* method = JsonRead::find(*message, "method");
    const Json* argument = JsonRead::find(*message, "arguments");
    if (!method || !method->is_string() || fromJsonString(method->get_string()) != kOpenUrl)
        return;
    if (!argument || !argument->is_string())
        return;
    emit openUrlRequested(fromJsonString(argument->get_string()));
}

DeepLinkChannel::Outcome DeepLinkChannel::configureForProcess(const QStringList& arguments, QObject* parent)
{
    const QString name = serverNameFor(channelName());
    if (handOver(name, linksToHandOver(arguments)))
        return Outcome::handedOver;
    auto* channel = new DeepLinkChannel(name, parent);
    connect(channel, &DeepLinkChannel::openUrlRequested, channel,
            [](const QString& text) { DeepLinks::handleIncomingLink(text); });
    // On failure the channel object stays with its parent but receives no links.
    if (!channel->listen())
        return Outcome::unavailable;
    return Outcome::serving;
}

} // namespace morvi
