/*
 * Passes start arguments from a second instance to the running one over a local socket and checks
 * what arrives. Some tests drive a server directly: listen, then handOver or raw JSON lines, then
 * a wait until openUrlRequested has filled a list. Others enter through configureForProcess, where
 * a lock tied to the program folder decides between serving, handing over and being blocked. The
 * texts arrive as signals, so the tests wait with spinUntil before they compare.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLockFile>
#include <QTemporaryDir>
#include <QLocalSocket>
#include <QUuid>

#include "windowing/services/deep_link_channel.h"
#include "support/async_wait.h"

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <unistd.h>
#endif

using namespace morvi;
using morvi::test::spinUntil;

namespace {

// A new UUID for each call keeps tests from meeting a socket of another test or of an earlier run.
QString tempServerName()
{
    return DeepLinkChannel::serverNameFor(QStringLiteral("morvi-test/deep_link/")
                                          + QUuid::createUuid().toString(QUuid::WithoutBraces));
}

} // namespace

TEST(DeepLinkChannel, ChannelNameIsMadeSafeForALocalSocket)
{
    EXPECT_EQ(DeepLinkChannel::serverNameFor(DeepLinkChannel::channelName()), QStringLiteral("morvi-direzi_deep_link"));
    // Of the three arguments only the link is kept. The flag --pid=6 is left out like --verbose,
    // although handOver itself delivers such a flag when it is given one.
    EXPECT_EQ(DeepLinkChannel::linksToHandOver({QStringLiteral("--verbose"), QStringLiteral("morvi-crypto://5"),
                                                QStringLiteral("--pid=6")}),
              QStringList{QStringLiteral("morvi-crypto://5")});
    EXPECT_TRUE(DeepLinkChannel::linksToHandOver({QStringLiteral("--verbose")}).isEmpty());
}

TEST(DeepLinkChannel, SecondInstanceHandsItsLinkOverToTheRunningOne)
{
    const QString name = tempServerName();
    // Nothing listens on this name yet, so the hand-over must report false instead of counting the
    // link as delivered.
    EXPECT_FALSE(DeepLinkChannel::handOver(name, {QStringLiteral("morvi-crypto://1")}, 200));

    DeepLinkChannel first(name);
    ASSERT_TRUE(first.listen());
    QStringList received;
    QObject::connect(&first, &DeepLinkChannel::openUrlRequested, [&](const QString& t) { received << t; });

    EXPECT_TRUE(DeepLinkChannel::handOver(name, {QStringLiteral("morvi-crypto://extension/A1")}));
    // Two texts in one call become two signals. With the link before them that makes three, in the
    // order they were sent.
    EXPECT_TRUE(DeepLinkChannel::handOver(name, {QStringLiteral("--pid=B2"), QStringLiteral("https://x/extensions/C3")}));
    ASSERT_TRUE(spinUntil([&] { return received.size() == 3; }));
    EXPECT_EQ(received, (QStringList{"morvi-crypto://extension/A1", "--pid=B2", "https://x/extensions/C3"}));
    // A second instance without links still finds the running one.
    EXPECT_TRUE(DeepLinkChannel::handOver(name, {}));
}

TEST(DeepLinkChannel, IgnoresOtherMethodsAndNonTextArgumentsAndDropsOversizedMessages)
{
    const QString name = tempServerName();
    DeepLinkChannel channel(name);
    ASSERT_TRUE(channel.listen());
    QStringList received;
    QObject::connect(&channel, &DeepLinkChannel::openUrlRequested, [&](const QString& t) { received << t; });

    QLocalSocket socket;
    socket.connectToServer(name);
    ASSERT_TRUE(socket.waitForConnected(2000));
    socket.write("{\"method\":\"closeWindow\",\"arguments\":\"x\"}\n");
    socket.write("{\"method\":\"openUrl\",\"arguments\":42}\n");
    socket.write("not json\n");
    // The valid message comes last on the same connection. Once it has arrived, the three lines
    // before it have been dealt with, so a list with just this text shows that they were skipped
    // and did not end the connection.
    socket.write("{\"method\":\"openUrl\",\"arguments\":\"morvi-crypto://ok\"}\n");
    socket.flush();
    ASSERT_TRUE(spinUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received, QStringList{"morvi-crypto://ok"});

    // A line that never ends is cut off instead of growing without bound.
    socket.write(QByteArray(DeepLinkChannel::kMaxMessageBytes + 10, 'a'));
    // The bytes written are 10 more than kMaxMessageBytes and hold no newline, so no message is
    // ever complete. The client does not disconnect, which leaves the server to end the
    // connection.
    socket.flush();
    EXPECT_TRUE(spinUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }));
    // The bytes that were cut off must not be reported as a link, so the count stays at one.
    EXPECT_EQ(received.size(), 1);
}

#ifndef Q_OS_WIN
TEST(DeepLinkChannel, TakesOverASocketLeftBehindByAnEndedProcess)
{
    const QString name = tempServerName();
    {
        // A server whose socket file stays behind, as after a crash.
        QLocalServer stale;
        stale.setSocketOptions(QLocalServer::UserAccessOption);
        ASSERT_TRUE(stale.listen(name));
        // The path has to be read before close(), which clears the server's name.
        const QString path = stale.fullServerName();
        // close() also removes the socket file, so a plain file is created at the same path. The
        // name is then taken while nobody listens on it.
        stale.close();
        QFile marker(path);
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
        marker.close();
    }
    // A file at the path alone must not pass for a running instance.
    EXPECT_FALSE(DeepLinkChannel::handOver(name, {QStringLiteral("--pid=1")}, 200));
    DeepLinkChannel channel(name);
    // listen() has to get past the occupied path by itself. The hand-over below then proves that
    // the new socket can be reached under the same name.
    EXPECT_TRUE(channel.listen());
    QStringList received;
    QObject::connect(&channel, &DeepLinkChannel::openUrlRequested, [&](const QString& t) { received << t; });
    EXPECT_TRUE(DeepLinkChannel::handOver(name, {QStringLiteral("--pid=2")}));
    EXPECT_TRUE(spinUntil([&] { return received == QStringList{"--pid=2"}; }));
}
#endif

#ifdef Q_OS_UNIX
namespace {

// A private runtime folder and a program folder for one test; restores XDG_RUNTIME_DIR.
class ChannelFolders : public ::testing::Test
{
protected:
    void SetUp() override
    {
        saved = qgetenv("XDG_RUNTIME_DIR");
        // runtimeFolder() depends on this variable, so it is set before a test asks for any path.
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    }
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", saved); }

    // QTemporaryDir creates its folder for the owner alone, which is what lets runtimeFolder()
    // accept it.
    QTemporaryDir runtime;
    QTemporaryDir program;
    // The environment belongs to the whole process, so the earlier value is kept here for
    // TearDown.
    QByteArray saved;
};

} // namespace

TEST_F(ChannelFolders, ChannelLivesInThePrivateRuntimeFolderOnePerProgramFolder)
{
    EXPECT_EQ(DeepLinkChannel::runtimeFolder(), QDir::cleanPath(runtime.path()));
    const QString path = DeepLinkChannel::serverPathFor(program.path());
    EXPECT_TRUE(path.startsWith(runtime.path() + u'/')) << path.toStdString();
    // A trailing slash must not change the path, or two starts from the same folder would miss
    // each other.
    EXPECT_EQ(DeepLinkChannel::serverPathFor(program.path() + QStringLiteral("/")), path);
    QTemporaryDir other;
    EXPECT_NE(DeepLinkChannel::serverPathFor(other.path()), path);

    // A runtime folder others may enter is not used: the per-user folder in the temporary folder is.
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                              | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
    // The permissions changed after the first call, so this holds only if the folder is judged
    // again on each call and not remembered.
    const QString fallback = DeepLinkChannel::runtimeFolder();
    // The user id keeps users apart in the shared temporary folder: for user 1000 the name ends in
    // -1000.
    EXPECT_EQ(fallback, QDir(QDir::tempPath()).filePath(QStringLiteral("morvi-direzi-%1").arg(::geteuid())));
    EXPECT_EQ(QFileInfo(fallback).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther),
              QFileDevice::Permissions());
}

TEST_F(ChannelFolders, FirstInstanceServesAndASecondOnTheSameFolderHandsOver)
{
    QObject firstOwner;
    ASSERT_EQ(DeepLinkChannel::configureForProcess({}, program.path(), &firstOwner),
              DeepLinkChannel::Outcome::serving);
    // The channel is a child of the owner passed in, so it can be found there and ends with it.
    auto* first = firstOwner.findChild<DeepLinkChannel*>();
    ASSERT_NE(first, nullptr);
    QStringList received;
    QObject::connect(first, &DeepLinkChannel::openUrlRequested, [&](const QString& t) { received << t; });

    QObject secondOwner;
    EXPECT_EQ(DeepLinkChannel::configureForProcess({QStringLiteral("morvi-crypto://extension/E7")}, program.path(),
                                                   &secondOwner),
              DeepLinkChannel::Outcome::handedOver);
    // An instance that handed its link over creates no channel of its own.
    EXPECT_EQ(secondOwner.findChild<DeepLinkChannel*>(), nullptr);
    EXPECT_TRUE(spinUntil([&] { return received == QStringList{"morvi-crypto://extension/E7"}; }));

    // Another program folder is another instance.
    QTemporaryDir other;
    QObject otherOwner;
    EXPECT_EQ(DeepLinkChannel::configureForProcess({}, other.path(), &otherOwner), DeepLinkChannel::Outcome::serving);
}

TEST_F(ChannelFolders, AListenerWithoutTheFolderLockIsReplacedAndReceivesNothing)
{
    const QString path = DeepLinkChannel::serverPathFor(program.path());
    QLocalServer squatter;
    ASSERT_TRUE(squatter.listen(path));
    int squatted = 0;
    QObject::connect(&squatter, &QLocalServer::newConnection, [&] { ++squatted; });

    QObject owner;
    // The squatter has the right path but not the lock. The lock is free, so this instance serves
    // and does not hand --pid=9 to the stranger.
    ASSERT_EQ(DeepLinkChannel::configureForProcess({QStringLiteral("--pid=9")}, program.path(), &owner),
              DeepLinkChannel::Outcome::serving);
    QStringList received;
    QObject::connect(owner.findChild<DeepLinkChannel*>(), &DeepLinkChannel::openUrlRequested,
                     [&](const QString& t) { received << t; });
    EXPECT_TRUE(DeepLinkChannel::handOver(path, {QStringLiteral("--pid=10")}));
    EXPECT_TRUE(spinUntil([&] { return received == QStringList{"--pid=10"}; }));
    // The wait above would also have delivered the squatter's newConnection, so zero means that
    // neither the start nor the hand-over reached it.
    EXPECT_EQ(squatted, 0);
}

TEST_F(ChannelFolders, AnInstanceThatHoldsTheFolderButDoesNotAnswerBlocksTheSecond)
{
    // The lock is taken while no server listens on the path. The second instance can neither get
    // the lock nor deliver anything, and blocked is the remaining outcome.
    QLockFile held(DeepLinkChannel::lockFilePathFor(program.path()));
    ASSERT_TRUE(held.tryLock(0));
    QObject owner;
    EXPECT_EQ(DeepLinkChannel::configureForProcess({}, program.path(), &owner), DeepLinkChannel::Outcome::blocked);
    EXPECT_EQ(owner.findChild<DeepLinkChannel*>(), nullptr);
}

TEST_F(ChannelFolders, TheLockFileHoldsOnlyThisInstanceAfterAStaleLongerOne)
{
    const QString lockPath = DeepLinkChannel::lockFilePathFor(program.path());
    // The leftovers are 301 bytes, 2 bytes and nothing: longer than the new content, shorter, and
    // empty.
    for (const QByteArray& stale : {QByteArray(300, 'x') + '\n', QByteArray("1\n"), QByteArray()}) {
        {
            QFile f(lockPath);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(stale);
        }
        {
            // The owner ends with this block and releases the lock, so the next round can prepare
            // the file again.
            QObject owner;
            ASSERT_EQ(DeepLinkChannel::configureForProcess({}, program.path(), &owner),
                      DeepLinkChannel::Outcome::serving);
            QFile f(lockPath);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            const QList<QByteArray> lines = f.readAll().split('\n');
            // Five lines that each end in a newline split into six parts, the last one empty.
            // Bytes left from the 300 x would show up behind the fifth line.
            ASSERT_EQ(lines.size(), 6) << "stale length " << stale.size(); // five lines and the end
            EXPECT_EQ(lines[0], QByteArray::number(QCoreApplication::applicationPid()));
            EXPECT_TRUE(lines[5].isEmpty());
        }
    }
}

TEST(DeepLinkChannel, PeerCredentialsAreThoseOfThisUser)
{
    // Both ends of the pair belong to this process, so the peer is certainly the same user.
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    EXPECT_TRUE(DeepLinkChannel::peerIsThisUser(fds[0]));
    ::close(fds[0]);
    ::close(fds[1]);
    // When no credentials can be read, the answer is no.
    EXPECT_FALSE(DeepLinkChannel::peerIsThisUser(-1));
}
#endif
