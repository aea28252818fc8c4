/*
 * Tests WebSocketService against a fake server on loopback, with a manual clock driving its
 * timers. The fixture registers a new service for each test, and the tests steer it by stopping
 * and restarting the server, dropping clients and moving the clock. Two kinds of time are in play:
 * run() advances the manual clock, while spinUntil() and pumpFor() let real socket traffic arrive.
 * A test therefore has to wait for a network result before it moves the clock on, or the next
 * delay would be measured from the wrong moment. Further tests cover URL clean-up and the choice
 * of proxy.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "common/services/config_service.h"
#include "common/services/web_socket_service.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "support/async_wait.h"
#include "support/fake_exchange.h"
#include "support/fake_ws_server.h"

using namespace morvi;
using namespace morvi::test;
using Frame = FakeWsServer::Frame;

namespace {

using FakeFrames::gzip;

// Gives each test its own clock, server and socket service. The service is owned by the registry,
// so the sockets pointer is valid only until TearDown() resets that registry.
class SocketFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The clock is installed before the service is created, so the service never sees the real
        // one.
        Clock::setInstance(&clock);
        server = std::make_unique<FakeWsServer>();
        ASSERT_TRUE(server->listen());
        // Remembered because restartServer() must listen on the same port: clients reconnect to
        // the URL they were first given.
        port = quint16(QUrl(server->url()).port());
        sockets = &ServiceRegistry::instance().put(std::make_unique<WebSocketService>());
        // Both proxy sources are replaced by empty ones, so the proxy settings of the machine
        // running the tests cannot change the results. The system reader sets ok to true, which
        // means "read, and there is none" rather than a failed query.
        sockets->setEnvProxyReader([] { return std::nullopt; });
        sockets->setSystemProxyReader([](bool* ok) {
            *ok = true;
            return std::optional<SystemProxyInfo>();
        });
    }
    void TearDown() override
    {
        // The service goes first, while the server and the clock it may still use exist.
        ServiceRegistry::instance().reset();
        server.reset();
        Clock::setInstance(nullptr);
    }
    // Moves the clock in small steps and lets loopback traffic (pongs, frames) through between them.
    void run(qint64 ms)
    {
        const qint64 end = clock.nowMs() + ms;
        while (clock.nowMs() < end) {
            // The last step is cut to what is left, so the clock lands exactly on the end:
            // run(1500) makes three steps of 500 ms. One big jump would fire later timers before
            // replies to earlier ones had a chance to arrive.
            clock.advance(std::min<qint64>(500, end - clock.nowMs()));
            pumpFor(5);
        }
    }
    void connectKey(const QString& key, WsConnectOptions o = {})
    {
        await(sockets->connect(key, server->url(), std::move(o)));
        ASSERT_TRUE(sockets->isConnected(key));
        // The client can count as connected before the server has registered it, and a broadcast
        // or drop in that gap would miss it. A failed ASSERT here leaves only this helper, not the
        // calling test.
        ASSERT_TRUE(spinUntil([&] { return server->clientCount() > 0; }));
    }
    // Leaves the server pointer null, so tests must not use it until restartServer() has run.
    void stopServer() { server.reset(); }
    void restartServer()
    {
        server = std::make_unique<FakeWsServer>();
        ASSERT_TRUE(server->listen(QHostAddress(QStringLiteral("127.0.0.2")), port));
    }
    int receivedText(const QByteArray& text) const
    {
        int n = 0;
        // Adds one for each text frame whose bytes match exactly, so extra blanks or a binary
        // frame do not count.
        for (const Frame& f : server->received())
            n += f.isText && f.data == text;
        return n;
    }

    ManualClock clock;
    std::unique_ptr<FakeWsServer> server;
    quint16 port = 0;
    WebSocketService* sockets = nullptr;
};

} // namespace

TEST(WebSocketUrls, Normalisation)
{
    // The cases show blanks trimmed, the fragment dropped while the query stays, https and http
    // turned into wss and ws, and wss assumed when no scheme is given. An address that is already
    // wss, with special characters in its query, passes through unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {" https://stream.example.com/ws/a?x=1#frag ", "wss://stream.example.com/ws/a?x=1"},
        {"http://127.0.0.2:9000/ws", "ws://127.0.0.2:9000/ws"},
        {"stream.example.com:9443/ws", "wss://stream.example.com:9443/ws"},
        {"wss://fstream.example.com/market/stream?streams=!ticker@arr", "wss://fstream.example.com/market/stream?streams=!ticker@arr"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(WebSocketService::normalizeWsUrl(in), out) << in;
}

TEST_F(SocketFixture, ReusesClientForSameSettingsAndReplacesOnOtherPingSettings)
{
    WsConnectOptions a;
    a.appPingMessage = "ping";
    a.appPongMessage = "pong";
    connectKey("k", a);
    WebSocketMessageStream* first = sockets->stream("k");
    WsConnectOptions b = a;
    b.reconnectBaseDelayMs = 9000;  // not compared: the first client stays
    await(sockets->connect("k", server->url(), b));
    EXPECT_EQ(sockets->stream("k"), first);

    // The spy has to be attached before the next connect, because the old stream emits ended while
    // it is being replaced. After that, the old pointer is only compared and not dereferenced.
    QSignalSpy ended(first, &WebSocketMessageStream::ended);
    WsConnectOptions c = a;
    // Unlike the base delay above, the pong timeout is part of the comparison, so this one change
    // forces a new client.
    c.appPongTimeoutMs = 5000;
    await(sockets->connect("k", server->url(), c));
    EXPECT_EQ(ended.count(), 1);
    EXPECT_NE(sockets->stream("k"), first);
    EXPECT_TRUE(sockets->isConnected("k"));
}

TEST_F(SocketFixture, BackOffDoublesToTheCapAndResetsAfterSuccess)
{
    int connects = 0;
    WsConnectOptions o;
    o.onConnected = [&connects]() -> QCoro::Task<void> {
        ++connects;
        co_return;
    };
    connectKey("k", o);
    EXPECT_EQ(connects, 1);
    QList<qint64> failures;
    QObject::connect(sockets->stream("k"), &WebSocketMessageStream::failed,
                     [&](const QString& e) {
                         // Only refusals are recorded, so an error with another text, such as one
                         // for the drop itself, would not shift the list.
                         if (e.contains("refused", Qt::CaseInsensitive))
                             failures << clock.nowMs();
                     });
    const std::optional<quint64> firstIdentity = sockets->connectionIdentity("k");
    stopServer();
    ASSERT_TRUE(spinUntil([&] { return !sockets->isConnected("k"); }));
    const qint64 dropAt = clock.nowMs();
    for (int i = 0; i < 7; ++i) {
        // The waits are 2, 4, 8 and 16 s, then 30 s each, since doubling again would give 32 s and
        // pass the cap. Added up from the drop they give the expected times: 2, 6, 14, 30, 60, 90
        // and 120 s.
        run(i < 4 ? (2000 << i) : 30'000);
        // The refusal arrives in real time and must be in before the clock moves again, because
        // the next wait starts from it.
        ASSERT_TRUE(spinUntil([&] { return failures.size() == i + 1; })) << "attempt " << i;
    }
    const QList<qint64> expected{2000, 6000, 14000, 30000, 60000, 90000, 120000};
    QList<qint64> got;
    for (qint64 t : failures)
        got << t - dropAt;
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(sockets->isConnected("k"));

    restartServer();
    // The eighth wait is at the cap as well, so a full 30 s is needed before the client tries the
    // restarted server.
    run(30'000);
    ASSERT_TRUE(spinUntil([&] { return sockets->isConnected("k"); }));
    EXPECT_EQ(connects, 2);  // onConnected runs again after the reconnection
    EXPECT_NE(sockets->connectionIdentity("k"), firstIdentity);

    // The successful connection reset the sequence: the next drop waits the base delay.
    server->dropClients();
    ASSERT_TRUE(spinUntil([&] { return !sockets->isConnected("k"); }));
    // 1500 ms falls short of the 2000 ms base delay and the next 500 ms completes it. Had the
    // sequence not been reset, the client would still be waiting out the 30 s cap.
    run(1500);
    EXPECT_FALSE(sockets->isConnected("k"));
    run(500);
    ASSERT_TRUE(spinUntil([&] { return sockets->isConnected("k"); }));

    // A new callback for a connected key is kept for the next connection, not run now.
    int replaced = 0;
    WsConnectOptions again;
    again.onConnected = [&replaced]() -> QCoro::Task<void> {
        ++replaced;
        co_return;
    };
    // These options have the same ping settings as the first ones, so the client is reused and
    // only its callback changes.
    await(sockets->connect("k", server->url(), again));
    EXPECT_EQ(replaced, 0);
    server->dropClients();
    ASSERT_TRUE(spinUntil([&] { return !sockets->isConnected("k"); }));
    run(2000);
    ASSERT_TRUE(spinUntil([&] { return replaced == 1; }));
    // The old callback ran for the first connection, the one after the restart and the one after
    // the first drop. The last reconnection ran the new callback instead.
    EXPECT_EQ(connects, 3);
}

TEST_F(SocketFixture, AConnectDuringTheBackOffConnectsAtOnceAndRestartsTheSequence)
{
    connectKey("k");
    stopServer();
    ASSERT_TRUE(spinUntil([&] { return !sockets->isConnected("k"); }));
    run(2000);  // first reconnect fails: the next waits 4 s
    // The refused attempt ends in real time (the address lookup runs on a worker): wait for it.
    ASSERT_TRUE(spinUntil([&] { return sockets->isReconnectPending("k"); }));
    restartServer();
    // The clock has not moved since the refusal, so the pending 4 s wait cannot have ended: the
    // connection comes from this call alone.
    await(sockets->connect("k", server->url()));
    ASSERT_TRUE(sockets->isConnected("k"));
    EXPECT_FALSE(sockets->isReconnectPending("k"));
    ASSERT_TRUE(spinUntil([&] { return server->clientCount() == 1; }));
    // Every drop after a successful connection waits the base delay again.
    for (int drop = 0; drop < 3; ++drop) {
        SCOPED_TRACE(drop);
        // The server must have registered the new client first, otherwise dropClients() would have
        // nothing to drop and the wait below would fail.
        ASSERT_TRUE(spinUntil([&] { return server->clientCount() == 1; }));
        server->dropClients();
        ASSERT_TRUE(spinUntil([&] { return !sockets->isConnected("k"); }));
        run(1500);
        EXPECT_FALSE(sockets->isConnected("k"));
        run(500);
        ASSERT_TRUE(spinUntil([&] { return sockets->isConnected("k"); }));
    }
}

TEST_F(SocketFixture, RequestIdsAreOneSequencePerConnectionKey)
{
    // Ids can be drawn before the key has any connection. Each key counts for itself, so the
    // second key starts at 1 again.
    const QString a1 = sockets->nextRequestId("binance_kline");
    const QString p1 = sockets->nextRequestId("binance_kline");
    const QString other = sockets->nextRequestId("binance_futures_kline_usdt");
    EXPECT_EQ(a1, "1");
    EXPECT_EQ(p1, "2");
    EXPECT_EQ(other, "1");
    // A replaced client keeps the key's sequence: ids on one socket never repeat.
    connectKey("binance_kline");
    WsConnectOptions changed;
    // The added ping message makes the settings differ, which replaces the client. The next id is
    // still 3, so the counter belongs to the key and not to the client.
    changed.appPingMessage = "ping";
    await(sockets->connect("binance_kline", server->url(), changed));
    EXPECT_EQ(sockets->nextRequestId("binance_kline"), "3");
}

TEST_F(SocketFixture, ApplicationPingClosesAfterTheAllowanceAndPongsAreRecognised)
{
    WsConnectOptions o;
    // The blanks are there on purpose: the server is expected to receive exactly "ping", so the
    // message must be trimmed before it is sent.
    o.appPingMessage = " ping ";
    o.appPongMessage = "pong";
    o.appPingIntervalMs = 30'000;
    connectKey("Bitget_market", o);
    QList<QByteArray> published;
    QObject::connect(sockets->stream("Bitget_market"), &WebSocketMessageStream::received,
                     [&](const QByteArray& d, bool) { published << d; });
    // Stops one 500 ms step before the interval ends to show that no ping goes out early; the next
    // step reaches 30 s and sends the first.
    run(29'500);
    EXPECT_EQ(receivedText("ping"), 0);
    run(500);
    ASSERT_TRUE(spinUntil([&] { return receivedText("ping") == 1; }));

    // An upper-case pong with blanks counts and is not published.
    server->broadcast(Frame{" PONG \n", true});
    // Sent after the pong on the same connection, so once this frame is published the pong has
    // already been handled. A list of exactly one entry then proves the pong was held back.
    server->broadcast(Frame{"{\"data\":1}", true});
    ASSERT_TRUE(spinUntil([&] { return published.size() == 1; }));
    EXPECT_EQ(published.first(), "{\"data\":1}");
    // At 60 s the last pong is 30 s old, which is still within the allowance, so the client sends
    // a second ping and stays connected. The server does not answer this one.
    run(30'000);
    ASSERT_TRUE(spinUntil([&] { return receivedText("ping") == 2; }));
    EXPECT_TRUE(sockets->isConnected("Bitget_market"));

    // The last pong came at 30 s: the tick at 90 s finds 60 s of silence and closes the socket;
    // a reconnect follows 2 s later.
    run(29'500);
    EXPECT_TRUE(sockets->isConnected("Bitget_market"));
    run(500);
    EXPECT_FALSE(sockets->isConnected("Bitget_market"));
    run(2000);
    EXPECT_TRUE(spinUntil([&] { return sockets->isConnected("Bitget_market"); }));
}

TEST_F(SocketFixture, ForwardedPongsArePublished)
{
    WsConnectOptions o;
    o.appPingMessage = "ping";
    o.appPongMessage = "pong";
    // With this flag a pong that would otherwise be swallowed, as in the test before, reaches the
    // stream like any other frame.
    o.forwardAppPongToStream = true;
    connectKey("Bitget_kline", o);
    QSignalSpy frames(sockets->stream("Bitget_kline"), &WebSocketMessageStream::received);
    server->broadcast(Frame{"pong", true});
    EXPECT_TRUE(spinUntil([&] { return frames.count() == 1; }));
}

TEST_F(SocketFixture, HtxServerPingIsAnsweredOnlyOnHtxKeys)
{
    connectKey("HTX_kline");
    connectKey("binance_kline");
    QSignalSpy htx(sockets->stream("HTX_kline"), &WebSocketMessageStream::received);
    QSignalSpy other(sockets->stream("binance_kline"), &WebSocketMessageStream::received);
    // The broadcast reaches both sockets as a compressed binary frame. The HTX client must answer
    // with a plain text pong carrying the same number, while the other client publishes the frame
    // as ordinary data.
    server->broadcast(Frame{gzip("{\"ping\":1712345678901}"), false});
    ASSERT_TRUE(spinUntil([&] { return receivedText("{\"pong\":1712345678901}") == 1 && other.count() == 1; }));
    // Leaves time for a second, unwanted pong or a late published frame to show up before the
    // counts are checked.
    pumpFor(30);
    EXPECT_EQ(htx.count(), 0);
    EXPECT_EQ(receivedText("{\"pong\":1712345678901}"), 1);
    // A market frame, of any size, goes on to the stream unanswered.
    const QByteArray kline = R"({"ch":"market.btcusdt.kline.1min","ts":1700000001000,"tick":{"id":1699999980,"open":1,"close":2}})";
    server->broadcast(Frame{gzip(kline), false});
    ASSERT_TRUE(spinUntil([&] { return htx.count() == 1; }));
    // The stream gets the bytes as they came, still compressed; unpacking them is left to the
    // receiver.
    EXPECT_EQ(htx.at(0).at(0).toByteArray(), gzip(kline));
    EXPECT_EQ(receivedText("{\"pong\":1712345678901}"), 1);
}

TEST_F(SocketFixture, SendWhileDisconnectedConnectsAtOnceOrDropsTheMessage)
{
    connectKey("k");
    stopServer();
    ASSERT_TRUE(spinUntil([&] { return !sockets->isConnected("k"); }));
    // The clock stands still for the rest of this test, so the pending reconnect never fires and a
    // later connection can only come from send().
    ASSERT_TRUE(sockets->isReconnectPending("k"));
    // With nothing listening the immediate attempt fails: the message is lost, nothing is raised.
    await(sockets->send("k", Json("lost")));
    EXPECT_FALSE(sockets->isConnected("k"));
    restartServer();
    // A send does not wait for the pending reconnect: it connects at once.
    await(sockets->send("k", Json(JsonObject{{"method", "SUBSCRIBE"}})));
    EXPECT_TRUE(sockets->isConnected("k"));
    EXPECT_TRUE(spinUntil([&] { return receivedText("{\"method\":\"SUBSCRIBE\"}") == 1; }));
    EXPECT_EQ(receivedText("lost"), 0);
}

TEST_F(SocketFixture, CloseDuringFirstAttemptEndsTheStreamAndLeavesNoSocket)
{
    // The connect is started but not awaited, so the close below lands in the middle of the
    // attempt. The stream already exists at this point, which lets the test watch it.
    auto started = startVoid(sockets->connect("k", server->url()));
    WebSocketMessageStream* s = sockets->stream("k");
    ASSERT_NE(s, nullptr);
    QSignalSpy ended(s, &WebSocketMessageStream::ended);
    await(sockets->close("k"));
    EXPECT_EQ(ended.count(), 1);
    // The interrupted connect has to finish too; a task left hanging would block whoever awaits
    // it.
    EXPECT_TRUE(spinUntil([&] { return started->done; }));
    // Gives a handshake that was already under way time to appear on the server, where it would
    // show as a leftover client.
    pumpFor(100);
    EXPECT_EQ(server->clientCount(), 0);
    EXPECT_EQ(sockets->stream("k"), nullptr);
    EXPECT_FALSE(sockets->isConnected("k"));
}

TEST_F(SocketFixture, RefusedLocalProxyIsNoiseAndStartsTheBypass)
{
    stopServer();
    QStringList errors;
    // Can only be called once the connect has started, because the stream does not exist before.
    // The refusal arrives later, so it is not missed.
    auto listen = [&](const QString& key) {
        QObject::connect(sockets->stream(key), &WebSocketMessageStream::failed,
                         [&errors](const QString& e) { errors << e; });
    };
    // This loopback address is not treated as a local proxy, so its refusal is reported as one
    // error and starts no bypass.
    auto remote = startVoid(sockets->connect("remote", QStringLiteral("ws://127.0.0.2:%1/ws").arg(port)));
    listen("remote");
    ASSERT_TRUE(spinUntil([&] { return remote->done; }));
    ASSERT_TRUE(spinUntil([&] { return errors.size() == 1; }));
    EXPECT_FALSE(sockets->isLocalProxyBypassActive());

    errors.clear();
    // Same stopped port, but on the address that does count as local: the refusal is kept from the
    // stream and opens the bypass window instead.
    auto local = startVoid(sockets->connect("local", QStringLiteral("ws://127.0.0.1:%1/ws").arg(port)));
    listen("local");
    ASSERT_TRUE(spinUntil([&] { return local->done; }));
    pumpFor(50);
    EXPECT_TRUE(errors.isEmpty()) << errors.join("|").toStdString();
    EXPECT_TRUE(sockets->isLocalProxyBypassActive());

    // The window belongs to that one refusal: no client may refuse again while the clock moves.
    const qint64 refusedAt = clock.nowMs();
    await(sockets->closeAll());
    // A local proxy is bypassed while the window lasts; a remote one never is.
    QString envProxy = QStringLiteral("http://127.0.0.1:7890");
    // The reader returns the variable's current value. The changes below take effect without
    // moving the clock, so this source is read anew for each selection, unlike the system reading.
    sockets->setEnvProxyReader([&envProxy] { return std::optional<QString>(envProxy); });
    EXPECT_EQ(sockets->selectProxyDirective(), QStringLiteral("DIRECT"));
    envProxy = QStringLiteral("http://10.0.0.9:3128");
    EXPECT_EQ(sockets->selectProxyDirective(), QStringLiteral("PROXY 10.0.0.9:3128"));
    envProxy = QStringLiteral("http://127.0.0.1:7890");
    // Puts the clock on the last millisecond of the window, whatever time has passed so far. The
    // end itself is outside: one more millisecond and the proxy is used again.
    clock.advance(refusedAt + WebSocketService::kLocalProxyBypassMs - 1 - clock.nowMs());
    EXPECT_TRUE(sockets->isLocalProxyBypassActive());
    EXPECT_EQ(sockets->selectProxyDirective(), QStringLiteral("DIRECT"));
    clock.advance(1);
    EXPECT_FALSE(sockets->isLocalProxyBypassActive());
    EXPECT_EQ(sockets->selectProxyDirective(), QStringLiteral("PROXY 127.0.0.1:7890"));

    // A stopped local proxy in front of a remote address: the refusal starts the bypass too.
    errors.clear();
    // Points the proxy at the port nobody listens on. The target is remote, so the refusal comes
    // from the proxy and not from the target.
    envProxy = QStringLiteral("http://127.0.0.1:%1").arg(port);
    auto proxied = startVoid(sockets->connect("proxied", QStringLiteral("ws://203.0.113.7:9/ws")));
    listen("proxied");
    ASSERT_TRUE(spinUntil([&] { return proxied->done; }));
    pumpFor(50);
    EXPECT_TRUE(errors.isEmpty()) << errors.join("|").toStdString();
    EXPECT_TRUE(sockets->isLocalProxyBypassActive());
    EXPECT_EQ(sockets->selectProxyDirective(), QStringLiteral("DIRECT"));
}

TEST(WebSocketProxy, DirectivesBecomeTheSocketsProxy)
{
    const QUrl wss("wss://stream.example.com/ws");
    EXPECT_EQ(WebSocketService::proxyFromDirective(QStringLiteral("DIRECT"), wss).type(), QNetworkProxy::NoProxy);
    const QNetworkProxy http = WebSocketService::proxyFromDirective(QStringLiteral("PROXY 10.0.0.1:3128"), wss);
    EXPECT_EQ(http.type(), QNetworkProxy::HttpProxy);
    EXPECT_EQ(http.hostName(), "10.0.0.1");
    EXPECT_EQ(http.port(), 3128);
    EXPECT_EQ(WebSocketService::proxyFromDirective(QStringLiteral("SOCKS5 10.0.0.1:1080"), wss).type(),
              QNetworkProxy::Socks5Proxy);
    // Without a directive the scheme's proxy variable applies, else the socket goes direct.
    qputenv("https_proxy", "http://10.0.0.2:8080");
    const QNetworkProxy fromEnv = WebSocketService::proxyFromDirective(std::nullopt, wss);
    EXPECT_EQ(fromEnv.type(), QNetworkProxy::HttpProxy);
    EXPECT_EQ(fromEnv.port(), 8080);
    EXPECT_EQ(WebSocketService::proxyFromDirective(std::nullopt, QUrl("ws://stream.example.com/ws")).type(),
              QNetworkProxy::NoProxy);
    // The variable belongs to the whole process and would otherwise leak into later tests.
    qunsetenv("https_proxy");
}

TEST_F(SocketFixture, LoopbackSocketsBypassAConfiguredProxy)
{
    // The fixture registers no config service; a test that needs one adds it, and TearDown()
    // removes it with the rest of the registry.
    auto& config = ServiceRegistry::instance().put(std::make_unique<ConfigService>());
    config.proxyUrl().set("http://10.255.255.1:3128");  // would never answer
    connectKey("k");
    EXPECT_TRUE(sockets->isConnected("k"));
}

TEST_F(SocketFixture, ProxySelectionOrder)
{
    auto& config = ServiceRegistry::instance().put(std::make_unique<ConfigService>());
    std::optional<QString> env;
    std::optional<SystemProxyInfo> system;
    bool systemOk = true;
    int systemReads = 0;
    // The readers hold references to these locals, so a test step changes the proxy sources just
    // by assigning to them.
    sockets->setEnvProxyReader([&] { return env; });
    sockets->setSystemProxyReader([&](bool* ok) {
        ++systemReads;
        *ok = systemOk;
        return system;
    });
    struct Case
    {
        const char* name;
        const char* configured;
        std::optional<QString> env;
        std::optional<SystemProxyInfo> system;
        bool useSystem;
        std::optional<QString> expected;
    };
    // Each row fills at most one proxy source, so the expected value shows how that source is
    // translated. Missing ports are filled in by scheme: 1080 for SOCKS and 443 for https. An
    // expected nullopt is not the same as DIRECT, since proxyFromDirective() then looks at the
    // scheme's proxy variable.
    const Case cases[] = {
        {"socks5 without port", "socks5://10.1.1.1", std::nullopt, std::nullopt, true, "SOCKS5 10.1.1.1:1080"},
        {"https without port", "https://10.1.1.1", std::nullopt, std::nullopt, true, "PROXY 10.1.1.1:443"},
        {"bare host and port", "10.1.1.1:3128", std::nullopt, std::nullopt, true, "PROXY 10.1.1.1:3128"},
        {"socks4 goes http", "socks4://10.1.1.1", std::nullopt, std::nullopt, true, "PROXY 10.1.1.1:1080"},
        {"explicit port 0 names no proxy", "http://10.1.1.1:0", std::nullopt, std::nullopt, true, std::nullopt},
        {"environment", "", QStringLiteral("http://127.0.0.1:7890"), std::nullopt, true, "PROXY 127.0.0.1:7890"},
        {"system server", "", std::nullopt, SystemProxyInfo{QStringLiteral("http://10.2.2.2:8080"), false}, true,
         "PROXY 10.2.2.2:8080"},
        {"system automatic", "", std::nullopt, SystemProxyInfo::automaticConfig(), true, std::nullopt},
        {"system ignored", "", std::nullopt, SystemProxyInfo{QStringLiteral("http://10.2.2.2:8080"), false}, false,
         "DIRECT"},
        {"nothing", "", std::nullopt, std::nullopt, true, "DIRECT"},
    };
    for (const Case& c : cases) {
        config.proxyUrl().set(c.configured);
        config.useSystemProxy().set(c.useSystem);
        env = c.env;
        system = c.system;
        // Without this step a row could get the system proxy read for the row before it.
        clock.advance(60'000);  // past the cached reading
        EXPECT_EQ(sockets->selectProxyDirective(), c.expected) << c.name;
    }

    // A refused local proxy: direct for 20 s, then the system reading is taken again.
    config.proxyUrl().set("");
    system = SystemProxyInfo{QStringLiteral("http://127.0.0.1:7890"), false};
    clock.advance(60'000);
    EXPECT_EQ(sockets->selectProxyDirective(), QStringLiteral("PROXY 127.0.0.1:7890"));
    const int reads = systemReads;
    // The text names both a refusal and the local address, and this is enough to open the bypass
    // window without a real socket.
    sockets->handleClientConnectError("Connection refused (address = 127.0.0.1)");
    EXPECT_EQ(sockets->selectProxyDirective(), QStringLiteral("DIRECT"));
    EXPECT_EQ(systemReads, reads + 1);  // the cached reading was dropped
    clock.advance(20'000);
    EXPECT_EQ(sockets->selectProxyDirective(), QStringLiteral("PROXY 127.0.0.1:7890"));
    // A failing registry query keeps the previous reading.
    systemOk = false;
    system.reset();
    clock.advance(60'000);
    EXPECT_EQ(sockets->selectProxyDirective(), QStringLiteral("PROXY 127.0.0.1:7890"));
}

// A watchdog's hard reconnect closes the key and opens it again: the back-off it had reached is
// kept, so a server that keeps dropping is not hit every 2 s after each hard reconnect.
TEST_F(SocketFixture, AKeyClosedAndOpenedAgainStartsANewBackOff)
{
    // Copied now, because stopServer() leaves no server to ask when the key is opened again.
    const QString url = server->url();
    connectKey("k");
    stopServer();
    ASSERT_TRUE(spinUntil([&] { return !sockets->isConnected("k"); }));
    run(2000);  // the first reconnect fails: the old client's next wait is 4 s
    ASSERT_TRUE(spinUntil([&] { return sockets->isReconnectPending("k"); }));
    await(sockets->close("k"));
    // Nothing is listening, so this first attempt is refused; the await still returns normally and
    // a retry is left pending.
    await(sockets->connect("k", url));
    ASSERT_TRUE(spinUntil([&] { return sockets->isReconnectPending("k"); }));
    restartServer();
    // The new client waits 2000 ms after its refused attempt: at 1500 ms it is still down, and the
    // next 500 ms brings it back. The closed client's 4 s wait plays no part.
    run(1500);
    EXPECT_FALSE(sockets->isConnected("k"));
    run(500);
    ASSERT_TRUE(spinUntil([&] { return sockets->isConnected("k"); }));
}
