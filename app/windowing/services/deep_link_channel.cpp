#include "windowing/services/deep_link_channel.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QSysInfo>
#include <QThread>

#include <cerrno>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "windowing/services/deep_link.h"
#include "global/json.h"

namespace morvi {

namespace {

const QString kOpenUrl = QStringLiteral("openUrl");

#ifdef Q_OS_UNIX
// A folder of this user that no one else may enter (a link to one does not count).
bool isPrivateFolder(const QString& path)
{
    struct stat st = {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}
#endif

} // namespace

#ifdef Q_OS_UNIX
// An advisory lock on the lock file: taking it costs no disk flush on the start path, and it
// cannot go stale (the system drops it with the process).
class DeepLinkChannel::InstanceLock
{
public:
    enum class State
    {
        held,
        heldElsewhere,
        unavailable,
    };

    explicit InstanceLock(const QString& path)
    {
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0) {
            m_error = errno;
            return;
        }
        if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            m_error = errno;
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        // Who holds it, in the lock-file layout earlier versions read to tell a stale file from a
        // live one (so that they still start after this one has ended). Not flushed: the lock is
        // the advisory one, the text only a hint.
        const QByteArray text = QByteArray::number(QCoreApplication::applicationPid()) + '\n'
            + QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() + '\n'
            + QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n'
            + QSysInfo::bootUniqueId() + '\n';
        // Written over the old text, then cut to its length: emptying the file first would free its
        // block (which some file systems discard, waiting on the disk) and have the close flush it.
        if (::pwrite(m_fd, text.constData(), size_t(text.size()), 0) == text.size())
            [[maybe_unused]] const int cut = ::ftruncate(m_fd, off_t(text.size()));
    }
    ~InstanceLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Q_DISABLE_COPY_MOVE(InstanceLock)

    State state() const
    {
        if (m_fd >= 0)
            return State::held;
        return m_error == EWOULDBLOCK ? State::heldElsewhere : State::unavailable;
    }
    int error() const { return m_error; }

private:
    int m_fd = -1;
    int m_error = 0;
};
#else
class DeepLinkChannel::InstanceLock
{
public:
    enum class State
    {
        held,
        heldElsewhere,
        unavailable,
    };

    explicit InstanceLock(const QString& path)
        : m_file(path)
    {
        // Held for the whole run: never stale while its process lives.
        m_file.setStaleLockTime(0);
        m_held = m_file.tryLock(0);
    }
    Q_DISABLE_COPY_MOVE(InstanceLock)

    State state() const
    {
        if (m_held)
            return State::held;
        return m_file.error() == QLockFile::LockFailedError ? State::heldElsewhere : State::unavailable;
    }
    int error() const { return int(m_file.error()); }

private:
    QLockFile m_file;
    bool m_held = false;
};
#endif

QString DeepLinkChannel::channelName()
{
    return QStringLiteral("morvi-direzi/deep_link");
}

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

QString DeepLinkChannel::runtimeFolder()
{
#ifdef Q_OS_UNIX
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty() && isPrivateFolder(xdg))
        return QDir::cleanPath(xdg);
    const QString own = QDir(QDir::tempPath()).filePath(QStringLiteral("morvi-direzi-%1").arg(::geteuid()));
    ::mkdir(QFile::encodeName(own).constData(), 0700);
    if (isPrivateFolder(own))
        return own;
    qWarning().noquote() << "[DeepLink] no private runtime folder, links of other instances are not received path="
                         << own;
    return {};
#else
    return QDir::tempPath();
#endif
}

QString DeepLinkChannel::serverPathFor(const QString& instanceFolder)
{
    const QString folder = runtimeFolder();
    if (folder.isEmpty())
        return {};
    const QByteArray key = QDir::cleanPath(QFileInfo(instanceFolder).absoluteFilePath()).toUtf8();
    const QString tag = QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16));
    return QDir(folder).filePath(serverNameFor(channelName()) + u'-' + tag);
}

QString DeepLinkChannel::lockFilePathFor(const QString& instanceFolder)
{
    return QDir(instanceFolder).filePath(QStringLiteral(".morvi-direzi.lock"));
}

bool DeepLinkChannel::peerIsThisUser(qintptr socketDescriptor)
{
#if defined(Q_OS_LINUX)
    struct ucred cred = {};
    socklen_t length = sizeof cred;
    if (::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return false;
    return cred.uid == ::geteuid();
#elif defined(Q_OS_UNIX)
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(int(socketDescriptor), &uid, &gid) != 0)
        return false;
    return uid == ::geteuid();
#else
    Q_UNUSED(socketDescriptor);
    return true;
#endif
}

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

bool DeepLinkChannel::handOver(const QString& serverName, const QStringList& texts, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    // Links may carry tokens: never hand them to a listener of another user.
    if (!peerIsThisUser(socket.socketDescriptor())) {
        qWarning().noquote() << "[DeepLink] channel owned by another user, nothing handed over name=" << serverName;
        socket.abort();
        return false;
    }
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
    if (!m_server) {
        m_server = new QLocalServer(this);
        // Only this user's processes may hand links over. On Unix the socket's folder is already the
        // user's alone (and peers are checked): the option would have Qt make the socket in a folder
        // of its own and remove that folder, a removal some file systems wait on the disk for.
#ifndef Q_OS_UNIX
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
#endif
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
        if (!peerIsThisUser(socket->socketDescriptor())) {
            qWarning().noquote() << "[DeepLink] connection of another user refused";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_buffers.insert(socket, {});
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            onReadyRead(socket);
            const QByteArray rest = m_buffers.take(socket);
            if (!rest.trimmed().isEmpty())
                handleMessage(rest);
            socket->deleteLater();
        });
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
        it.value().remove(0, newline + 1);
        handleMessage(line);
        it = m_buffers.find(socket);
        if (it == m_buffers.end())
            return;
    }
    if (it.value().size() > kMaxMessageBytes) {
        qDebug().noquote() << "[DeepLink] message too long, connection dropped";
        m_buffers.remove(socket);
        socket->abort();
    }
}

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

DeepLinkChannel::Outcome DeepLinkChannel::configureForProcess(const QStringList& arguments,
                                                              const QString& instanceFolder, QObject* parent)
{
    const QString path = serverPathFor(instanceFolder);
    if (path.isEmpty())
        return Outcome::unavailable;
    const QStringList links = linksToHandOver(arguments);

    QDir().mkpath(instanceFolder);
    auto lock = std::make_unique<InstanceLock>(lockFilePathFor(instanceFolder));
    const InstanceLock::State state = lock->state();
    if (state == InstanceLock::State::heldElsewhere) {
        // The first instance may still be setting up its channel.
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < kHandOverWindowMs) {
            if (handOver(path, links, 500))
                return Outcome::handedOver;
            QThread::msleep(50);
        }
        qWarning().noquote() << "[DeepLink] another instance runs on folder=" << instanceFolder
                             << "but its channel did not answer";
        return Outcome::blocked;
    }
    if (state == InstanceLock::State::unavailable) {
        // No lock file here (read-only folder): the channel alone tells whether one runs.
        qWarning().noquote() << "[DeepLink] instance lock unavailable path=" << lockFilePathFor(instanceFolder)
                             << "error=" << lock->error();
        if (handOver(path, links))
            return Outcome::handedOver;
        lock.reset();
    } else {
        // This process owns the folder: a socket left at the path is from an ended run.
        QLocalServer::removeServer(path);
    }
    auto* channel = new DeepLinkChannel(path, parent);
    channel->m_instanceLock = std::move(lock);
    connect(channel, &DeepLinkChannel::openUrlRequested, channel,
            [](const QString& text) { DeepLinks::handleIncomingLink(text); });
    if (!channel->listen())
        return Outcome::unavailable;
    return Outcome::serving;
}

} // namespace morvi
