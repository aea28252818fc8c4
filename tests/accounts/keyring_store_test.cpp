#include <gtest/gtest.h>

#include <signal.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "common/services/account/secret_store.h"
#include "support/async_wait.h"
#include "support/test_support.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// A private session bus with a Secret Service daemon on it, for this process only.
class SessionKeyring
{
public:
    // Both daemons are installed.
    bool available() const
    {
        return !m_bus.isEmpty() && !m_keyring.isEmpty() && m_home.isValid();
    }
    // The error, empty once the keyring's collection answers.
    QString start()
    {
        // A session bus that starts no services: a Secret Service activated by an early call would
        // be another daemon, on the real home's keyrings, racing the one unlocked below for its name.
        const QString config = m_home.filePath(QStringLiteral("bus.conf"));
        QFile configFile(config);
        if (!configFile.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write the bus configuration");
        configFile.write(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
        configFile.close();
        QProcess daemon;
        daemon.start(m_bus, {QStringLiteral("--config-file=") + config, QStringLiteral("--fork"),
                           QStringLiteral("--print-address=1"), QStringLiteral("--print-pid=1")});
        if (!daemon.waitForFinished(60000))
            return QStringLiteral("the bus did not start");
        const QStringList lines = QString::fromUtf8(daemon.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        if (lines.size() < 2)
            return QStringLiteral("the bus gave no address");
        m_address = lines[0].trimmed();
        m_busPid = lines[1].trimmed().toLongLong();
        QProcess unlock;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        unlock.setProcessEnvironment(env);
        unlock.start(m_keyring, {QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        if (!unlock.waitForStarted(60000))
            return QStringLiteral("the keyring daemon did not start");
        unlock.write("morvi-test");
        unlock.closeWriteChannel();
        if (!unlock.waitForFinished(60000))
            return QStringLiteral("the keyring was not unlocked");
        // The daemon answers --unlock before its collections are on the bus: ask it, as a client
        // would, until the default collection (or the login collection) answers.
        if (!spinUntil([this] { return collectionAnswers(); }, 60000))
            return QStringLiteral("the Secret Service's collection never answered");
        return {};
    }
    ~SessionKeyring()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("morvi-keyring-probe"));
        if (m_busPid > 0)
            ::kill(pid_t(m_busPid), SIGTERM); // the keyring daemon leaves with its bus
    }
    const QString& address() const { return m_address; }

private:
    bool collectionAnswers()
    {
        // A connection of our own: the process's session bus is not this one.
        QDBusConnection bus = QDBusConnection::connectToBus(m_address, QStringLiteral("morvi-keyring-probe"));
        if (!bus.isConnected())
            return false;
        const QString service = QStringLiteral("org.freedesktop.secrets");
        QStringList paths;
        QDBusMessage alias = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/secrets"),
                                                            QStringLiteral("org.freedesktop.Secret.Service"),
                                                            QStringLiteral("ReadAlias"));
        alias << QStringLiteral("default");
        alias.setAutoStartService(false);
        const QDBusMessage aliasReply = bus.call(alias, QDBus::Block, 5000);
        if (aliasReply.type() == QDBusMessage::ReplyMessage && !aliasReply.arguments().isEmpty()) {
            const QString path = aliasReply.arguments().constFirst().value<QDBusObjectPath>().path();
            if (!path.isEmpty() && path != u"/")
                paths << path;
        }
        paths << QStringLiteral("/org/freedesktop/secrets/collection/login");
        for (const QString& path : paths) {
            QDBusMessage get = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                              QStringLiteral("Get"));
            get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Label");
            get.setAutoStartService(false);
            if (bus.call(get, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage)
                return true;
        }
        return false;
    }

    const QString m_bus = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    const QString m_keyring = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    QTemporaryDir m_home;
    QString m_address;
    qint64 m_busPid = 0;
};

} // namespace

// Runs in a child process on the private bus: GLib ends a process whose session bus goes away.
TEST(KeyringSecretStoreChild, RoundTrip)
{
    if (qEnvironmentVariable("MORVI_KEYRING_CHILD") != QLatin1String("1"))
        GTEST_SKIP() << "run by KeyringSecretStore.KeepsSecretsInTheSessionKeyring";
    KeychainSecretStore store(QStringLiteral("Morvi Direzi test"));
    const QString key = QStringLiteral("morvi_keyring_test");
    const QString written = await(store.write(key, QStringLiteral("value-1")));
    ASSERT_TRUE(written.isEmpty()) << written.toStdString();
    const SecretStore::ReadResult read = await(store.read(key));
    EXPECT_TRUE(read.ok && read.found);
    EXPECT_EQ(read.value, "value-1");
    EXPECT_TRUE(await(store.remove(key)).isEmpty());
    const SecretStore::ReadResult gone = await(store.read(key));
    EXPECT_TRUE(gone.ok);
    EXPECT_FALSE(gone.found);
}

TEST(KeyringSecretStore, KeepsSecretsInTheSessionKeyring)
{
    SessionKeyring keyring;
    if (!keyring.available())
        GTEST_SKIP() << "no session bus or Secret Service daemon";
    const QString error = keyring.start();
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), keyring.address());
    env.insert(QStringLiteral("MORVI_KEYRING_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=KeyringSecretStoreChild.*")});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString out = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QLatin1String("[  PASSED  ] 1 test"))) << out.toStdString();
}

TEST(KeyringSecretStore, WithoutAnyKeyringTheFileStoreIsUsedAndStaysPrivate)
{
    const QByteArray old = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/morvi-bus");
    QTemporaryDir folder;
    FallbackSecretStore store(std::make_unique<KeychainSecretStore>(QStringLiteral("Morvi Direzi test")),
                              std::make_unique<FileSecretStore>(folder.filePath(QStringLiteral("secure"))));
    const QString written = await(store.write(QStringLiteral("k"), QStringLiteral("v")));
    EXPECT_TRUE(written.isEmpty()) << written.toStdString();
    EXPECT_TRUE(store.describe().startsWith(QLatin1String("file:")));
    EXPECT_EQ(await(store.read(QStringLiteral("k"))).value, "v");
    const QFile file(folder.filePath(QStringLiteral("secure/k.secret")));
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther), 0);
    if (old.isEmpty())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", old);
}

// Each key is one file in the folder, its unsafe characters (a surrogate pair counts as one) made "_".
TEST(KeyringSecretStore, FileStoreNamesEachKeysFileWithItsSafeCharacters)
{
    struct Case
    {
        QString key;
        QString file;
    };
    const Case cases[] = {
        {QStringLiteral("token_v1.A-9"), QStringLiteral("token_v1.A-9.secret")},
        {QStringLiteral("api/key:Binance 1"), QStringLiteral("api_key_Binance_1.secret")},
        {QStringLiteral("..\\up"), QStringLiteral("_.._up.secret")},
        {QStringLiteral("sch\u00fcssel"), QStringLiteral("sch_ssel.secret")},
        {QStringLiteral("a\U0001F600b"), QStringLiteral("a_b.secret")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        QTemporaryDir folder;
        FileSecretStore store(folder.path());
        ASSERT_TRUE(await(store.write(c.key, QStringLiteral("v"))).isEmpty());
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{c.file});
        EXPECT_EQ(await(store.read(c.key)).value, "v");
    }
}

#ifdef Q_OS_LINUX
// Runs in a child process whose environment names no session bus (see the test below).
TEST(KeyringSecretStoreChild, NoBusLeavesTheKeyringUnloaded)
{
    if (qEnvironmentVariable("MORVI_KEYRING_CHILD") != QLatin1String("no-bus"))
        GTEST_SKIP() << "run by KeyringSecretStore.WithNoSessionBusTheKeyringLibraryIsNeverLoaded";
    QTemporaryDir folder;
    QStringList reasons;
    FallbackSecretStore store(std::make_unique<KeychainSecretStore>(QStringLiteral("Morvi Direzi test")),
                              std::make_unique<FileSecretStore>(folder.filePath(QStringLiteral("secure"))),
                              [&reasons](const QString&, const QString& reason) { reasons << reason; });
    EXPECT_FALSE(await(store.read(QStringLiteral("k"))).found);
    EXPECT_TRUE(await(store.write(QStringLiteral("k"), QStringLiteral("v"))).isEmpty());
    EXPECT_EQ(await(store.read(QStringLiteral("k"))).value, "v");
    EXPECT_TRUE(await(store.remove(QStringLiteral("k"))).isEmpty());
    EXPECT_TRUE(store.describe().startsWith(QLatin1String("file:")));
    EXPECT_EQ(reasons.size(), 1);
    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    EXPECT_FALSE(maps.readAll().contains("libsecret"));
}

TEST(KeyringSecretStore, WithNoSessionBusTheKeyringLibraryIsNeverLoaded)
{
    test::runChildWithoutSessionBus(QStringLiteral("KeyringSecretStoreChild.NoBusLeavesTheKeyringUnloaded"),
                                    QStringLiteral("MORVI_KEYRING_CHILD"));
}
#endif
