#include <gtest/gtest.h>

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QUuid>

#include "windowing/services/deep_link_channel.h"
#include "support/async_wait.h"

using namespace morvi;
using morvi::test::spinUntil;

namespace {

QString tempServerName()
{
    return DeepLinkChannel::serverNameFor(QStringLiteral("morvi-test/deep_link/")
                                          + QUuid::createUuid().toString(QUuid::WithoutBraces));
}

} // namespace

TEST(DeepLinkChannel, ChannelNameIsMadeSafeForALocalSocket)
{
    EXPECT_EQ(DeepLinkChannel::serverNameFor(DeepLinkChannel::channelName()), QStringLiteral("morvi-direzi_deep_link"));
    EXPECT_EQ(DeepLinkChannel::linksToHandOver({QStringLiteral("--verbose"), QStringLiteral("morvi-crypto://5"),
                                                QStringLiteral("--pid=6")}),
              QStringList{QStringLiteral("morvi-crypto://5")});
    EXPECT_TRUE(DeepLinkChannel::linksToHandOver({QStringLiteral("--verbose")}).isEmpty());
}

TEST(DeepLinkChannel, SecondInstanceHandsItsLinkOverToTheRunningOne)
{
    const QString name = tempServerName();
    EXPECT_FALSE(DeepLinkChannel::handOver(name, {QStringLiteral("morvi-crypto://1")}, 200));

    DeepLinkChannel first(name);
    ASSERT_TRUE(first.listen());
    QStringList received;
    QObject::connect(&first, &DeepLinkChannel::openUrlRequested, [&](const QString& t) { received << t; });

    EXPECT_TRUE(DeepLinkChannel::handOver(name, {QStringLiteral("morvi-crypto://extension/A1")}));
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
    socket.write("{\"method\":\"openUrl\",\"arguments\":\"morvi-crypto://ok\"}\n");
    socket.flush();
    ASSERT_TRUE(spinUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received, QStringList{"morvi-crypto://ok"});

    // A line that never ends is cut off instead of growing without bound.
    socket.write(QByteArray(DeepLinkChannel::kMaxMessageBytes + 10, 'a'));
    socket.flush();
    EXPECT_TRUE(spinUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }));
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
        const QString path = stale.fullServerName();
        stale.close();
        QFile marker(path);
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
        marker.close();
    }
    EXPECT_FALSE(DeepLinkChannel::handOver(name, {QStringLiteral("--pid=1")}, 200));
    DeepLinkChannel channel(name);
    EXPECT_TRUE(channel.listen());
    QStringList received;
    QObject::connect(&channel, &DeepLinkChannel::openUrlRequested, [&](const QString& t) { received << t; });
    EXPECT_TRUE(DeepLinkChannel::handOver(name, {QStringLiteral("--pid=2")}));
    EXPECT_TRUE(spinUntil([&] { return received == QStringList{"--pid=2"}; }));
}
#endif
