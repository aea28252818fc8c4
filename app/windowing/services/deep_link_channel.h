#pragma once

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
    };

    static QString channelName();  // "morvi-direzi/deep_link"
    // The channel name made safe for a local socket name.
    static QString serverNameFor(const QString& channel);
    // The command-line text worth handing over: the first argument that names an extension.
    static QStringList linksToHandOver(const QStringList& arguments);

    explicit DeepLinkChannel(QString serverName = serverNameFor(channelName()), QObject* parent = nullptr);
    ~DeepLinkChannel() override;

    // Hands the texts to the instance listening on serverName; true when one answered.
    static bool handOver(const QString& serverName, const QStringList& texts, int timeoutMs = 1000);

    // Listens, taking over a socket left behind by a process that ended without closing it.
    bool listen();
    bool isListening() const;
    QString serverName() const { return m_serverName; }

    // Process start: hand over to a running instance, or become the one that listens.
    // arguments exclude the program path. When serving, openUrl calls go to DeepLinks.
    static Outcome configureForProcess(const QStringList& arguments, QObject* parent);

    static constexpr qsizetype kMaxMessageBytes = 64 * 1024;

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
};

} // namespace morvi
