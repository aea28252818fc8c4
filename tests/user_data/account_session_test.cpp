/*
 * Runs the user-data sessions of an account against a local WebSocket server, fake exchange
 * services, and a clock that moves only when a test moves it. A test picks exchange and market
 * mode with useExchange, starts a sync, and moves time with run, while spinUntil gives socket
 * traffic real time to arrive. Results are read from the session state and from the counters of
 * the fakes. The fakes belong to the fixture and outlive the registry, so the shutdown tests at
 * the end can see whether anything still reaches them once the services are gone.
 */
#include <gtest/gtest.h>


#include "common/i18n/translation.h"
#include "common/services/user_data/account_user_ws_service.h"
#include "common/services/web_socket_service.h"
#include "common/utils/account_key_utils.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "support/async_wait.h"
#include "support/fake_ws_server.h"
#include "user_data/user_data_fakes.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// Qt's message handler is a plain function without a context argument, so the captured lines go
// into a global that SetUp empties for each test.
QStringList g_log;
void captureLog(QtMsgType, const QMessageLogContext&, const QString& msg) { g_log.append(msg); }

// Distinct texts that expectNoSecret can search for in log lines, error texts and keys.
const QString kApiKey = QStringLiteral("APIKEY-SECRET-1");
const QString kListenKey = QStringLiteral("LK-0123456789");

class SessionFixture : public ::testing::Test
{
protected:
    // The session's key of the fixture's account (set with its record).
    QString m_account = QStringLiteral("id:7");

    void SetUp() override
    {
        Translation::ensureRegistered();
        // Set before the services are created, so that they do not start out on the real clock.
        Clock::setInstance(&clock);
        server = std::make_unique<FakeWsServer>();
        ASSERT_TRUE(server->listen());
        sockets = &ServiceRegistry::instance().put(std::make_unique<WebSocketService>());
        // Both proxy readers report that there is no proxy, so the sockets go straight to the
        // local server whatever the settings of the machine are.
        sockets->setEnvProxyReader([] { return std::nullopt; });
        sockets->setSystemProxyReader([](bool* ok) {
            *ok = true;
            return std::optional<SystemProxyInfo>();
        });
        users = &ServiceRegistry::instance().put(std::make_unique<AccountUserWsService>());
        // Looks at the member at each call, so useExchange can set the fake after SetUp. A test
        // has to call useExchange before its first sync, because the pointer is dereferenced here.
        users->setServiceLookup([this](const QString&) -> TradePlatformService& { return *service; });
        users->setAccountStore(&store);
        users->setMarketMode(&mode);
        users->setOrderSink(&orders);
        users->setNoticePresenter([this](const QString&, const QString& message) { notices.append(message); });
        g_log.clear();
        // The handler found here is put back in TearDown, so that the capture ends with the test.
        previousHandler = qInstallMessageHandler(captureLog);
    }
    void TearDown() override
    {
        qInstallMessageHandler(previousHandler);
        // The services go first, while the server and the manual clock still exist, because
        // closing sockets and ending timers may still need both.
        ServiceRegistry::instance().reset();
        server.reset();
        Clock::setInstance(nullptr);
    }
    // Makes one account of the given platform the current one. A null url stands for the fake
    // server's address, while an empty url that is not null is passed on as it is. When a fake is
    // handed in, its own address counts and url is not used.
    void useExchange(const QString& platform, const QString& marketMode, QString url = {},
                     std::unique_ptr<FakeUserService> fake = {})
    {
        service = fake ? std::move(fake) : std::make_unique<FakeUserService>(platform, url.isNull() ? server->url() : url);
        mode.set(marketMode);
        // The id 7 shows up again in the session keys and in the rows that some tests compare,
        // such as Bitget:id:7.
        JsonObject record{{"id", 7},        {"platform", platform.toStdString()}, {"name", "main"},
                          {"status", 1},    {"apiKey", kApiKey.toStdString()},    {"apiSecret", "SECRET-2"},
                          {"apiPassphrase", ""}};
        store.records = {Json(record)};
        // The one account key form the session stamps.
        m_account = AccountKeyUtils::resolve(Json(record));
        // An index into store.records; tests set it to -1 for no current account.
        store.current = 0;
    }
    // Moves the clock in steps of at most 250 ms and runs the event loop for 3 ms after each, so
    // work started by one step can set a timer that falls due in a later step of the same call.
    // run(1900) makes seven steps of 250 and one of 150. In one big jump such follow-up work would
    // get no turn in between.
    void run(qint64 ms)
    {
        const qint64 end = clock.nowMs() + ms;
        do {
            clock.advance(std::min<qint64>(250, end - clock.nowMs()));
            pumpFor(3);
        } while (clock.nowMs() < end);
    }
    // Returns a copy of the moment, so a test that waits for a change has to call it again.
    AccountUserWsService::SessionState state() const { return users->sessionState(m_account).value(); }
    // The secret searched for repeats the text that useExchange writes into the record. The two
    // have to stay the same, or the check could no longer find a leak.
    void expectNoSecret(const QString& text) const
    {
        EXPECT_FALSE(text.contains(kApiKey)) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("SECRET-2"))) << text.toStdString();
        EXPECT_FALSE(text.contains(kListenKey)) << text.toStdString();
    }

    // Declared before the other members and so destroyed after them.
    ManualClock clock;
    std::unique_ptr<FakeWsServer> server;
    WebSocketService* sockets = nullptr;
    AccountUserWsService* users = nullptr;
    std::unique_ptr<FakeUserService> service;
    FakeAccountStore store;
    FakeOrderSink orders;
    Rx<QString> mode{QStringLiteral("Futures")};
    QStringList notices;
    QtMessageHandler previousHandler = nullptr;
};

TEST_F(SessionFixture, ReadyOnlyAfterTheLoginSucceeded)
{
    useExchange(QStringLiteral("ByBit"), QStringLiteral("Futures"));
    // Holds the login's answer back for one second of the manual clock, so that the open socket
    // can be seen while the session is not ready yet.
    service->initDelayMs = 1000;
    // Started without waiting, because the sync cannot end before the test itself moves the clock.
    auto sync = startVoid(users->syncNowAsync());
    ASSERT_TRUE(spinUntil([&] { return service->initCalls == 1; }));
    EXPECT_TRUE(sockets->isConnected(state().wsKey));
    EXPECT_FALSE(users->isUserWsReady(m_account));
    run(1000);
    ASSERT_TRUE(spinUntil([&] { return sync->done; }));
    // Blanks around an account key are ignored when the session is looked up.
    EXPECT_TRUE(users->isUserWsReady(QStringLiteral("  ") + m_account + QStringLiteral(" ")));
    const auto s = state();
    EXPECT_EQ(s.wsKey, m_account + QStringLiteral("_futures_user"));
    EXPECT_TRUE(s.keepAliveActive);
    EXPECT_TRUE(s.balanceTimerActive);
    EXPECT_EQ(s.reconnectAttempts, 0);
    EXPECT_EQ(users->sessionKeys(), QStringList{m_account});
}

TEST_F(SessionFixture, FailedLoginsRetryLinearlyWithoutNamingSecrets)
{
    useExchange(QStringLiteral("Bitget"), QStringLiteral("Futures"));
    // Three logins are refused and the fourth succeeds.
    service->failInit = 3;
    await(users->syncNowAsync());
    EXPECT_FALSE(users->isUserWsReady(m_account));
    EXPECT_TRUE(state().reconnectPending);
    EXPECT_EQ(state().reconnectAttempts, 1);
    expectNoSecret(state().lastError);
    EXPECT_TRUE(state().lastError.contains(QStringLiteral("login refused")));
    // Delays 2 s, 4 s, 6 s: nothing before each is due.
    run(1900);
    // 1900 ms is short of the 2 s delay, so there is still only the first login; the next 200 ms
    // bring the second. The following pair does the same for the 4 s delay, with 3700 ms before it
    // and 500 ms to pass it.
    EXPECT_EQ(service->initCalls, 1);
    run(200);
    // Waiting for connecting to end as well makes sure that the refusal has been handled, since
    // the attempt count read next depends on it.
    ASSERT_TRUE(spinUntil([&] { return service->initCalls == 2 && !state().connecting; }));
    EXPECT_EQ(state().reconnectAttempts, 2);
    run(3700);
    EXPECT_EQ(service->initCalls, 2);
    run(500);
    ASSERT_TRUE(spinUntil([&] { return service->initCalls == 3 && !state().connecting; }));
    run(6100);
    ASSERT_TRUE(spinUntil([&] { return users->isUserWsReady(m_account); }));
    // A login that succeeds sets the count back, so a later failure would start again with the
    // shortest delay.
    EXPECT_EQ(state().reconnectAttempts, 0);
    for (const QString& line : g_log)
        expectNoSecret(line);
    EXPECT_FALSE(state().wsKey.contains(kApiKey) || state().wsKey.contains(kListenKey));
}

TEST_F(SessionFixture, EmptyUserSocketAddressEndsTheConnectSilently)
{
    useExchange(QStringLiteral("OKX"), QStringLiteral("Futures"), QStringLiteral(""));
    await(users->syncNowAsync());
    // Runs a frame before looking, so that a notice put off until the next frame would be seen.
    clock.runFrame();
    EXPECT_TRUE(notices.isEmpty());
    // Having no address is not treated like a failed login: the connect ends and no retry is
    // planned.
    EXPECT_FALSE(state().reconnectPending);
    EXPECT_FALSE(state().connecting);
    EXPECT_FALSE(users->isUserWsReady(m_account));
}

TEST_F(SessionFixture, RefusedListenKeysKeepReconnectingWithLinearDelays)
{
    useExchange(QStringLiteral("Binance"), QStringLiteral("Futures"));
    // Without a key to hand out, the fake refuses each request for one.
    service->listenKey.reset();
    await(users->syncNowAsync());
    // The first five delays, each 2 s longer than the one before, add up to 30 s. Five retries
    // after the first request make the six calls expected below.
    run(2000 + 4000 + 6000 + 8000 + 10000 + 100);
    ASSERT_TRUE(spinUntil([&] { return service->listenKeyCalls == 6 && !state().connecting; }));
    EXPECT_TRUE(state().reconnectPending);
    EXPECT_EQ(state().reconnectAttempts, 6);
    clock.runFrame();
    EXPECT_TRUE(notices.isEmpty());
    // The next attempt, 12 s later, gets a key and connects.
    service->listenKey = kListenKey;
    // Up to 100 ms have already passed since the sixth refusal, so 11.8 s still falls short of the
    // 12 s delay and the 300 ms that follow pass it.
    run(11800);
    EXPECT_EQ(service->listenKeyCalls, 6);
    run(300);
    ASSERT_TRUE(spinUntil([&] { return users->isUserWsReady(m_account) && !state().connecting; }));
    EXPECT_EQ(state().reconnectAttempts, 0);
}

TEST_F(SessionFixture, BinanceSpotWithoutListenKeyPollsOverRest)
{
    useExchange(QStringLiteral("Binance"), QStringLiteral("Spot"));
    // The same refusal as in the futures test, but in spot mode it leads to polling: there is no
    // socket key and no retry, and the timers for balance and orders run instead.
    service->listenKey.reset();
    await(users->syncNowAsync());
    const auto s = state();
    EXPECT_TRUE(s.wsKey.isEmpty());
    EXPECT_TRUE(s.balanceTimerActive);
    EXPECT_TRUE(s.orderPollActive);
    EXPECT_FALSE(s.reconnectPending);
    // The sync may have fetched balances itself, so only the step from here counts: five seconds
    // bring exactly one poll.
    const int fetches = service->balanceFetches;
    run(5000);
    EXPECT_EQ(service->balanceFetches, fetches + 1);
    ASSERT_FALSE(orders.refreshes.isEmpty());
    EXPECT_TRUE(orders.refreshes[0].includeHistory);
}

TEST_F(SessionFixture, ModeSwitchDuringConnectEndsInTheNewMode)
{
    useExchange(QStringLiteral("ByBit"), QStringLiteral("Futures"));
    service->initDelayMs = 1000;
    auto sync = startVoid(users->syncNowAsync());
    ASSERT_TRUE(spinUntil([&] { return service->initCalls == 1; }));
    // The mode changes while the first login is still unanswered. That login runs out its second,
    // and the session then logs in a second time for spot, which again takes a second.
    mode.set(QStringLiteral("Spot"));
    run(1000);
    ASSERT_TRUE(spinUntil([&] { return service->initCalls == 2; }));
    run(1000);
    ASSERT_TRUE(spinUntil([&] { return sync->done && users->isUserWsReady(m_account); }));
    EXPECT_EQ(state().wsKey, m_account + QStringLiteral("_spot_user"));
    EXPECT_FALSE(state().isFutures);
    // The futures stream must be released, not just left idle beside the new one.
    EXPECT_EQ(sockets->stream(m_account + QStringLiteral("_futures_user")), nullptr);
}

TEST_F(SessionFixture, FastSyncRequestedDuringItsWindowIsDropped)
{
    useExchange(QStringLiteral("Binance"), QStringLiteral("Futures"));
    await(users->syncNowAsync());
    ASSERT_TRUE(users->isUserWsReady(m_account));
    // The session can be ready before the server has counted its client, and a broadcast sent
    // earlier would reach nobody.
    ASSERT_TRUE(spinUntil([&] { return server->clientCount() == 1; }));
    run(100);
    const int before = service->balanceFetches;
    // The test does not move the clock between these events, so all three fall into one window.
    // The first starts a sync at once and the other two are dropped, which makes a single fetch.
    for (int i = 0; i < 3; ++i)
        server->broadcast({R"({"e":"ACCOUNT_UPDATE","E":1,"a":{}})", true});
    ASSERT_TRUE(spinUntil([&] { return orders.ingested == 3; }));
    EXPECT_EQ(service->balanceFetches, before + 1);
    // The burst inside the window causes no further sync after it.
    run(3000);
    // Had a request been kept for the end of the window, it would appear here as a second fetch.
    EXPECT_EQ(service->balanceFetches, before + 1);
    // An event after the window starts the next one.
    server->broadcast({R"({"e":"ACCOUNT_UPDATE","E":2,"a":{}})", true});
    ASSERT_TRUE(spinUntil([&] { return orders.ingested == 4; }));
    EXPECT_EQ(service->balanceFetches, before + 2);
}

TEST_F(SessionFixture, BalancesMergeAndTheLastStartedRefreshWins)
{
    useExchange(QStringLiteral("ByBit"), QStringLiteral("Futures"));
    // The stored balance is the base onto which the pushed events are merged.
    store.records[0].as_object()["balance"] = *parseJson(R"([{"asset":"BTC","amount":1},{"asset":"USDT","amount":100}])");
    // The connect's refresh answers late; the 20 s tick's refresh, started after it, answers first.
    service->balanceAnswers.push_back({{*parseJson(R"({"asset":"BTC","amount":"0.1"})")}, 30000});
    // Answers are used in the order they were added. The connect takes the one with 30 s delay and
    // the tick at 20 s the one with 100 ms, so the later request is answered at about 20.1 s and
    // the earlier one at 30 s.
    service->balanceAnswers.push_back({{*parseJson(R"({"asset":"BTC","amount":"2"})")}, 100});
    await(users->syncNowAsync());
    ASSERT_TRUE(spinUntil([&] { return server->clientCount() == 1; }));

    // A pushed event changes only the assets it names: ETH is added, and BTC and USDT keep their
    // stored amounts.
    server->broadcast({R"({"balances":[{"asset":"eth","amount":"5E-8"}]})", true});
    ASSERT_TRUE(spinUntil([&] { return orders.ingested == 1; }));
    EXPECT_EQ(AccountBalance::amountMap(store.balanceOf(0)),
              (AccountBalance::AmountMap{{"BTC", 1}, {"ETH", 5e-8}, {"USDT", 100}}));
    server->broadcast({R"({"balances":[{"asset":"BTC","amount":"1.5 BTC"}]})", true});
    ASSERT_TRUE(spinUntil([&] { return orders.ingested == 2; }));
    EXPECT_EQ(AccountBalance::amountMap(store.balanceOf(0)).at("BTC"), 1.5);

    run(20000 + 200);
    // The snapshot has no USDT: the previous amount is kept.
    const AccountBalance::AmountMap afterTick{{"BTC", 2}, {"USDT", 100}};
    EXPECT_EQ(AccountBalance::amountMap(store.balanceOf(0)), afterTick);
    // Brings the clock to about 30.2 s, past the late answer of the connect. Its 0.1 BTC must not
    // replace the 2 from the refresh that was started later.
    run(10000);
    EXPECT_EQ(service->balanceFetches, 2);
    EXPECT_EQ(AccountBalance::amountMap(store.balanceOf(0)), afterTick);
}

TEST_F(SessionFixture, AccountSyncParksMissingCredentialsAndEndsOtherSessions)
{
    useExchange(QStringLiteral("OKX"), QStringLiteral("Futures"));
    store.records[0].as_object()["apiKey"] = "";
    await(users->syncNowAsync());
    // Synced a second time with the key still missing: the account is parked by now, so neither
    // another verify write nor another notice may follow.
    await(users->syncNowAsync());
    clock.runFrame();
    EXPECT_TRUE(users->sessionKeys().isEmpty());
    EXPECT_EQ(store.verifyWrites.size(), 1);
    EXPECT_EQ(notices.size(), 1);

    // With the key filled in, the next sync takes the account up again and starts its session.
    store.records[0].as_object()["apiKey"] = kApiKey.toStdString();
    await(users->syncNowAsync());
    EXPECT_EQ(users->sessionKeys(), QStringList{m_account});

    // Without a current account a sync has nothing to keep, so it ends the session that is still
    // running.
    store.current = -1;
    await(users->syncNowAsync());
    EXPECT_TRUE(users->sessionKeys().isEmpty());
    EXPECT_FALSE(users->isUserWsReady(m_account));
}

TEST_F(SessionFixture, OverlappingSyncsStartOneSession)
{
    useExchange(QStringLiteral("ByBit"), QStringLiteral("Futures"));
    service->initDelayMs = 500;
    auto a = startVoid(users->syncNowAsync());
    // Starts while the first sync is still waiting for its login, so both want to open a session
    // for the same account.
    auto b = startVoid(users->syncNowAsync());
    run(2000);
    ASSERT_TRUE(spinUntil([&] { return a->done && b->done; }));
    EXPECT_EQ(users->sessionKeys(), QStringList{m_account});
    // A single request for a listen key shows that the second sync did not connect on its own.
    EXPECT_EQ(service->listenKeyCalls, 1);
}

TEST_F(SessionFixture, AReopenedSocketIsNotReadyUntilItLoggedInAgain)
{
    useExchange(QStringLiteral("OKX"), QStringLiteral("Futures"));
    await(users->syncNowAsync());
    ASSERT_TRUE(users->isUserWsReady(m_account));
    ASSERT_TRUE(spinUntil([&] { return server->clientCount() == 1; }));
    // Set after the first login, so it holds back only the login on the reopened socket and leaves
    // time to see the session not ready.
    service->initDelayMs = 1000;
    const int logins = service->initCalls;
    server->dropClients();
    ASSERT_TRUE(spinUntil([&] {
        // The clock has to move inside the condition, because spinUntil spends only real time and
        // the reopening may wait on the clock.
        run(250);
        return service->initCalls > logins;
    }));
    EXPECT_FALSE(users->isUserWsReady(m_account));
    run(1100);
    ASSERT_TRUE(spinUntil([&] { return users->isUserWsReady(m_account); }));
    ASSERT_FALSE(orders.refreshes.isEmpty());
    EXPECT_FALSE(orders.refreshes.back().includeHistory);
}

TEST_F(SessionFixture, OkxBusinessSocketCarriesEventsAndItsFailureReconnects)
{
    auto okx = std::make_unique<FakeOkxService>(QStringLiteral("OKX"), server->url());
    // useExchange takes over the ownership; this pointer stays usable as long as the fixture keeps
    // this service.
    FakeOkxService* fake = okx.get();
    fake->businessUrl = server->url();
    useExchange(QStringLiteral("OKX"), QStringLiteral("Futures"), {}, std::move(okx));
    await(users->syncNowAsync());
    ASSERT_TRUE(users->isUserWsReady(m_account));
    EXPECT_EQ(state().businessWsKey, m_account + QStringLiteral("_okx_futures_business"));
    EXPECT_EQ(fake->businessLogins, 1);
    // Both addresses lead to the same server, so the user socket and the business socket count as
    // two clients.
    ASSERT_TRUE(spinUntil([&] { return server->clientCount() == 2; }));
    server->broadcast({R"({"arg":{"channel":"orders-algo"},"data":[{"algoId":"1"}]})", true});
    ASSERT_TRUE(spinUntil([&] { return orders.ingested == 2; }));  // once per socket
    EXPECT_FALSE(state().reconnectPending);

    // A business socket that cannot be opened reconnects the whole session.
    fake->businessUrl = QStringLiteral("ws://127.0.0.2:1");
    // Closes and reopens the session, which is when the changed address is read. One of its two
    // sockets failing is enough to leave the session waiting for a retry.
    await(users->reconnectAllSessionsByMarketMode());
    EXPECT_TRUE(state().reconnectPending);
}

TEST_F(SessionFixture, StartupTasksRunTogetherAndFailAlone)
{
    useExchange(QStringLiteral("ByBit"), QStringLiteral("Futures"));
    // The warm-up takes 10 s while the balance request fails at once. Together they show that the
    // startup tasks do not wait for each other and that a failure of one does not end the session.
    orders.warmupDelayMs = 10'000;
    service->failBalanceRequest = true;
    auto sync = startVoid(users->syncNowAsync());
    ASSERT_TRUE(spinUntil([&] { return orders.warmups == 1; }));
    // The balance request starts while the slow warm-up is still out, and its failure ends nothing.
    ASSERT_TRUE(spinUntil([&] { return service->balanceRequests == 1; }));
    EXPECT_FALSE(sync->done);
    // The keep-alive starts only when the startup tasks are over, so it is still off while the
    // warm-up runs.
    EXPECT_FALSE(state().keepAliveActive);
    // 9750 and 250 ms make up the 10 s of the warm-up exactly: the sync ends with the slowest task
    // and not before.
    run(9'750);
    EXPECT_FALSE(sync->done);
    run(250);
    ASSERT_TRUE(spinUntil([&] { return sync->done; }));
    const auto st = state();
    EXPECT_TRUE(st.ready);
    EXPECT_TRUE(st.keepAliveActive);
    EXPECT_FALSE(st.reconnectPending);
    EXPECT_EQ(st.reconnectAttempts, 0);

    // A failing warm-up beside a slow balance request: the same.
    orders.warmupDelayMs = 0;
    orders.failWarmup = true;
    service->failBalanceRequest = false;
    service->balanceRequestDelayMs = 5'000;
    auto again = startVoid(users->reconnectAllSessionsByMarketMode());
    // The counters run on from the first half of the test, so 2 means one more warm-up and one
    // more balance request.
    ASSERT_TRUE(spinUntil([&] { return orders.warmups == 2 && service->balanceRequests == 2; }));
    EXPECT_FALSE(again->done);
    run(5'000);
    ASSERT_TRUE(spinUntil([&] { return again->done; }));
    EXPECT_TRUE(state().ready);
    EXPECT_FALSE(state().reconnectPending);
}

TEST_F(SessionFixture, HtxSpotSessionsFollowTheChartSymbols)
{
    Rx<QStringList> symbols{QStringList{QStringLiteral("BTCUSDT")}};
    users->setChartSymbols(&symbols);
    auto htx = std::make_unique<FakeHtxService>(QStringLiteral("HTX"), server->url());
    FakeHtxService* fake = htx.get();
    useExchange(QStringLiteral("HTX"), QStringLiteral("Spot"), {}, std::move(htx));
    await(users->syncNowAsync());
    ASSERT_TRUE(users->isUserWsReady(m_account));
    ASSERT_EQ(fake->orderSyncs.size(), 1);
    EXPECT_EQ(fake->orderSyncs[0], symbols.value());
    symbols.set({QStringLiteral("BTCUSDT"), QStringLiteral("ETHUSDT")});
    // The first clearing sync belongs to the start of the session and the second to the change of
    // symbols. The second carries the whole new list and not just the added symbol.
    ASSERT_TRUE(spinUntil([&] { return fake->clearingSyncs.size() == 2; }));
    EXPECT_EQ(fake->clearingSyncs[1].size(), 2);

    // An HTX ping on the user socket is answered there.
    server->broadcast({R"({"action":"ping","data":{"ts":123}})", true});
    ASSERT_TRUE(spinUntil([&] {
        // The pong has to return the ping's ts of 123. Subscriptions and other frames may arrive
        // before it, so all received ones are searched.
        for (const auto& f : server->received())
            if (f.data == R"({"action":"pong","data":{"ts":123}})")
                return true;
        return false;
    }));

    store.current = -1;
    await(users->syncNowAsync());
    // The end of the session clears what HTX holds under the socket's key, which is the account
    // key with the suffix of its mode.
    EXPECT_EQ(fake->cleared, QStringList{m_account + QStringLiteral("_spot_user")});
}

TEST_F(SessionFixture, BitgetSpotOrderEventsFetchOpenOrdersOnlyForUnknownOpenOrders)
{
    useExchange(QStringLiteral("Bitget"), QStringLiteral("Spot"));
    // Three rows known before the events come: 111 can be found by its id, 222 carries the mark of
    // a local amendment and has its symbol only as rawSymbol, and 333 belongs to another account.
    orders.openRows = {
        *parseJson(R"({"accountKey":"Bitget:id:7","platform":"BITGET","orderId":"111","symbol":"BTCUSDT","side":"buy","type":"limit","price":"100"})"),
        *parseJson(R"({"accountKey":"Bitget:id:7","platform":"BITGET","orderId":"222","rawSymbol":"ETHUSDT","side":"sell","type":"limit","price":"2000","qty":"1","__localOptimisticAmend":true})"),
        *parseJson(R"({"accountKey":"Bitget:id:8","platform":"BITGET","orderId":"333","symbol":"SOLUSDT"})"),
    };
    await(users->syncNowAsync());
    ASSERT_TRUE(users->isUserWsReady(m_account));
    ASSERT_TRUE(spinUntil([&] { return server->clientCount() == 1; }));
    struct Case
    {
        const char* what;
        const char* row;
        bool fetches;
    };
    // Order 998 has an unknown id but matches row 222 in symbol, side, type, size and price, where
    // a difference of 1e-9 counts as equal. Order 333 is known only for account 8, so for account
    // 7 it is unknown and causes a fetch. Order 999 is unknown too, but being filled it needs
    // none.
    const Case cases[] = {
        {"known order id", R"({"orderId":"111","instId":"BTCUSDT","status":"live"})", false},
        {"finished order", R"({"orderId":"999","instId":"BTCUSDT","status":"filled"})", false},
        {"amended order by its shape", R"({"orderId":"998","instId":"ETHUSDT","side":"sell","orderType":"limit","price":"2000.000000001","newSize":"1","status":"live"})", false},
        {"another account's order", R"({"orderId":"333","instId":"SOLUSDT","status":"live"})", true},
        {"unknown open order", R"({"orderId":"444","instId":"BTCUSDT","status":"new"})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Moves on by a second before the counts are taken, so that work left over from the
        // previous case is not counted for this one.
        run(1000);
        const qsizetype before = orders.refreshes.size();
        const int ingested = orders.ingested;
        server->broadcast({QByteArray(R"({"action":"snapshot","arg":{"instType":"SPOT","channel":"orders","instId":"default"},"data":[)") +
                               c.row + "]}",
                           true});
        ASSERT_TRUE(spinUntil([&] { return orders.ingested == ingested + 1; }));
        const bool fetched = orders.refreshes.size() > before;
        EXPECT_EQ(fetched, c.fetches);
        if (fetched) {
            EXPECT_TRUE(orders.refreshes.back().bypassGlobalLimiter);
            EXPECT_TRUE(orders.refreshes.back().skipPositions);
            EXPECT_FALSE(orders.refreshes.back().isFutures);
        }
    }
}

} // namespace

// Shutdown with a session half-way: the registry is torn down while the exchange still holds a
// login (first connect or the reconnect hook after a drop), the order socket's warm-up waits for a
// reply that the sockets' close cuts short, or a reconnect waits on the clock. What resumes ends quietly: no login, refresh or balance write reaches the gone service's helpers.
struct ShutdownCase
{
    const char* name;
    const char* platform;
    enum Pending { firstLogin, reopenLogin, orderSocketWarmup, reconnectTimer } pending;
};

class SessionShutdownFixture : public SessionFixture, public ::testing::WithParamInterface<ShutdownCase>
{
};

TEST_P(SessionShutdownFixture, RegistryTornDownMidSessionReachesNothingGone)
{
    const ShutdownCase c = GetParam();
    useExchange(QString::fromLatin1(c.platform), QStringLiteral("Futures"));
    // Stays null in the cases where the first sync has already ended before the shutdown, hence
    // the check before it is used below.
    std::shared_ptr<StartedVoid> sync;
    switch (c.pending) {
    case ShutdownCase::firstLogin:
        service->initDelayMs = 1000;
        sync = startVoid(users->syncNowAsync());
        ASSERT_TRUE(spinUntil([&] { return service->initCalls == 1; }));
        break;
    case ShutdownCase::orderSocketWarmup:
        orders.warmupSocketUrl = server->url();
        sync = startVoid(users->syncNowAsync());
        // The warm-up opens a socket of its own to the same server, which makes the second client.
        ASSERT_TRUE(spinUntil([&] { return orders.warmups == 1 && server->clientCount() == 2; }));
        break;
    case ShutdownCase::reopenLogin: {
        await(users->syncNowAsync());
        ASSERT_TRUE(users->isUserWsReady(m_account));
        ASSERT_TRUE(spinUntil([&] { return server->clientCount() == 1; }));
        service->initDelayMs = 1000;
        const int logins = service->initCalls;
        server->dropClients();
        ASSERT_TRUE(spinUntil([&] {
            // As in the reopen test, the clock must move while waiting for the second login to
            // begin.
            run(250);
            return service->initCalls > logins;
        }));
        break;
    }
    case ShutdownCase::reconnectTimer:
        service->failInit = 1;
        await(users->syncNowAsync());
        ASSERT_TRUE(state().reconnectPending);
        break;
    }
    // Noted before the teardown. Fakes and store live on in the fixture, so a call made after it
    // would show as a difference from these values.
    const int logins = service->initCalls;
    const qsizetype refreshes = orders.refreshes.size();
    const int balanceFetches = service->balanceFetches;
    const Json balance = store.balanceOf(0);

    ServiceRegistry::instance().reset();
    // Both pointed into the registry and are cleared with it; state() cannot be used from here on,
    // as it goes through users.
    users = nullptr;
    sockets = nullptr;
    // The pending login answers, the reconnect would be due, the socket's close is delivered.
    run(40'000);
    // The 40 s just run go far beyond the 1 s login delay and the 2 s of the first retry, so
    // whatever was pending has had its turn. The server must also have seen the sockets close.
    ASSERT_TRUE(spinUntil([&] { return server->clientCount() == 0; }));
    // A sync that was cut short still has to finish instead of hanging for ever.
    if (sync) {
        ASSERT_TRUE(spinUntil([&] { return sync->done; }));
    }
    EXPECT_EQ(service->initCalls, logins);
    EXPECT_EQ(orders.refreshes.size(), refreshes);
    EXPECT_EQ(service->balanceFetches, balanceFetches);
    EXPECT_EQ(store.balanceOf(0), balance);
}

// The last argument turns the case name into part of the test name, so the names have to be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Shutdown, SessionShutdownFixture,
    ::testing::Values(ShutdownCase{"BybitFirstLogin", "ByBit", ShutdownCase::firstLogin},
                      ShutdownCase{"OkxReopenLogin", "OKX", ShutdownCase::reopenLogin},
                      ShutdownCase{"BybitOrderSocketWarmup", "ByBit", ShutdownCase::orderSocketWarmup},
                      ShutdownCase{"BitgetReconnectTimer", "Bitget", ShutdownCase::reconnectTimer}),
    [](const ::testing::TestParamInfo<ShutdownCase>& info) { return std::string(info.param.name); });
