#pragma once

#include <memory>

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

namespace morvi {

// The deep-link channel: a local socket server through which a second instance hands over
// its links. Each message is one JSON line {"method": "openUrl", "arguments": "<link>"}.
// One instance runs per program folder: a lock file in that folder decides which process is
// the first; the channel lives in the user's private runtime folder and answers only
// processes of the same user.
class DeepLinkChannel final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DeepLinkChannel)
public:
    enum class Outcome
    {
        serving,     // this process owns the channel
        handedOver,  // another instance took the links; this one should exit
        unavailable, // neither: links of other instances will not reach this one
        blocked,     // another instance holds the folder but took no links; this one should exit
    };

    static QString channelName();  // "morvi-direzi/deep_link"
    // The channel name made safe for a local socket name.
    static QString serverNameFor(const QString& channel);
    // The user's own runtime folder: XDG_RUNTIME_DIR when it is a folder of this user that
    // nobody else may enter, else "morvi-direzi-<uid>" in the temporary folder, created with
    // mode 0700. Empty when neither is private.
    static QString runtimeFolder();
    // The full socket path of the channel for one program folder; empty without a runtime folder.
    static QString serverPathFor(const QString& instanceFolder);
    // Whether the process at the other end of a connected local socket runs as this user.
    static bool peerIsThisUser(qintptr socketDescriptor);
    // The command-line text worth handing over: the first argument that names an extension.
    static QStringList linksToHandOver(const QStringList& arguments);

    explicit DeepLinkChannel(QString serverName, QObject* parent = nullptr);
    ~DeepLinkChannel() override;

    // Hands the texts to the instance listening on serverName; true when one answered.
    static bool handOver(const QString& serverName, const QStringList& texts, int timeoutMs = 1000);

    // Listens, taking over a socket left behind by a process that ended without closing it.
    bool listen();
    bool isListening() const;
    QString serverName() const { return m_serverName; }

    // Process start: hand over to the instance that holds instanceFolder, or become it and listen.
    // arguments exclude the program path. When serving, openUrl calls go to DeepLinks.
    static Outcome configureForProcess(const QStringList& arguments, const QString& instanceFolder, QObject* parent);

    // The lock file that marks the first instance of a program folder.
    static QString lockFilePathFor(const QString& instanceFolder);
    // How long a second instance keeps trying to reach a first one that is still starting.
    static constexpr int kHandOverWindowMs = 5000;

    static constexpr qsizetype kMaxMessageBytes = 64 * 1024;

    // The folder lock, held until the process ends (the system drops it then, even after a crash).
    class InstanceLock;

signals:
    // An "openUrl" call with a text argument.
    void openUrlRequested(const QString& text);

private:
    void onNewConnection();
    void onReadyRead(QLocalSocket* socket);
    void handleMessage(const QByteArray& line);

    QString m_serverName;
    QLocalServer* m_server = nullptr;
    QHash<QLocalSocket*, QByteArray> m_buffers;
    std::unique_ptr<InstanceLock> m_instanceLock;
};

} // namespace morvi
