/*
 * Runs the app as a child process against loopback fakes and judges it from outside: by its
 * output, exit code, files, database and the requests the fakes recorded. The fixture holds the
 * fakes and a first AppProcess; a test that needs a restart or a second instance builds another
 * AppProcess on the same folders, so what one run stored is what the next finds. Each process is
 * configured before it starts, and files or rows that must be final are read after stop(). The
 * last two tests do without the fixture and check the harness itself: the endpoints it gives the
 * app and the starts it refuses.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUrl>

#include "e2e/app_process.h"
#include "support/fake_backend.h"
#include "support/refused_port.h"
#include "windowing/services/deep_link_channel.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeHttpServer;

namespace {

// gtest evaluates what is streamed into an assertion only when it fails, so a passing check does
// not pay for this copy.
std::string dump(const AppProcess& p)
{
    return p.output().toStdString();
}

// A file that cannot be opened reads as empty, so a missing file shows up at the caller's check of
// the contents.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed ASSERT_TRUE leaves this helper, not the test that called it. The bytes are flushed when
// `f` is destroyed on return, before the caller starts the app.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A backend and an exchange sink on loopback, and the app pointed at both.
class StartupE2E : public ::testing::Test
{
protected:
    // The fakes listen first, because configure() passes their addresses on. A fatal failure here
    // keeps gtest from running the test body.
    void SetUp() override
    {
        ASSERT_TRUE(backend.listen());
        ASSERT_TRUE(exchanges.listen());
        configure(app);
    }

    // Needed before start() for each process, also for one built on another's folders: the folders
    // carry the files over, not what is set here.
    void configure(AppProcess& process)
    {
        process.useBackend(backend);
        process.useExchanges(exchanges);
    }

    // Asks the database in the process's folders, so it works while the app runs and after it has
    // stopped. Other platforms' rows are not counted; the tests take 5 as the fake backend's full
    // Binance catalogue.
    int binanceSymbolRows(const AppProcess& process) const
    {
        return process.queryValue(QStringLiteral("SELECT COUNT(*) FROM symbols WHERE platform = 'Binance'")).toInt();
    }

    // One start that stores the fake backend's catalogue, then a clean stop.
    void storeCatalogue()
    {
        // Started before the process is, so the time includes the launch. The lock test measures
        // the same span and compares the two.
        QElapsedTimer shown;
        shown.start();
        ASSERT_TRUE(app.start());
        ASSERT_TRUE(app.waitForFirstFrame()) << dump(app);
        // Read before the wait for the rows, so the time of the catalogue sync stays out of it.
        firstStartMs = shown.elapsed();
        // The window can show before the sync has written its rows; stopping at the first frame
        // could leave the database without them.
        ASSERT_TRUE(app.waitUntil([&] { return binanceSymbolRows(app) == 5; })) << dump(app);
        ASSERT_TRUE(app.stop()) << dump(app);
    }

    // Members are destroyed in reverse order, so the app goes before the two servers it talks to.
    FakeBackend backend;
    FakeHttpServer exchanges;
    AppProcess app;
    qint64 firstStartMs = 0;  // the window of storeCatalogue()'s start, with nothing in its way
};

} // namespace

TEST_F(StartupE2E, CatalogueSyncStoresTheBackendsRowsAndOutputStaysQuiet)
{
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << dump(app);
    ASSERT_TRUE(app.waitUntil([&] { return binanceSymbolRows(app) == 5; })) << dump(app);
    // The rows can only have come from an answer, so the request must be on record by now and
    // needs no wait of its own.
    const auto asked = backend.requestsTo(QStringLiteral("/api/exchangeInfo"));
    ASSERT_FALSE(asked.isEmpty());
    EXPECT_EQ(asked.front().query.queryItemValue(QStringLiteral("platform")), QStringLiteral("Binance"));
    // Stopped before the output is compared: the equality is on the whole of stdout, so a line
    // printed while quitting would break it too.
    EXPECT_TRUE(app.stop()) << dump(app);
    // Nothing but the first-frame report reaches stdout, and no route tracing reaches stderr.
    EXPECT_EQ(app.standardOutput(), QStringLiteral("first-frame\n"));
    EXPECT_FALSE(app.output().contains(QStringLiteral("didPush"))) << dump(app);
}

// Three answers that carry no symbols, each given to a new run on the stored folders. The last is
// well-formed and reports success, so a check for parse errors alone would let it empty the table.
TEST_F(StartupE2E, MalformedOrEmptyCatalogueAnswerKeepsTheStoredRows)
{
    storeCatalogue();
    struct Case
    {
        const char* name;
        QByteArray body;
    };
    const Case cases[] = {
        {"not json", "{\"code\":0,\"data\":{"},
        {"empty body", ""},
        {"empty groups", R"({"code":0,"msg":"success","data":{"futures":[],"spot":[]}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the request of storeCatalogue() or of the case before would end the wait
        // below at once.
        backend.clearRequests();
        // Queued before the start, as the app asks on its own once it runs.
        backend.enqueue(QStringLiteral("/api/exchangeInfo"), FakeHttpServer::Reply::json(c.body));
        AppProcess again(app.folders());
        configure(again);
        ASSERT_TRUE(again.start());
        ASSERT_TRUE(again.waitForFirstFrame()) << dump(again);
        // The request shows that the app asked, not that it has dealt with the answer. Rows that
        // stay as they are give nothing to wait for, hence the fixed pause: a condition that is
        // never true, given one second.
        ASSERT_TRUE(again.waitUntil([&] { return !backend.requestsTo(QStringLiteral("/api/exchangeInfo")).isEmpty(); }))
            << dump(again);
        // A stored answer is written within milliseconds of its arrival.
        again.waitUntil([] { return false; }, 1000);
        EXPECT_TRUE(again.stop()) << dump(again);
        EXPECT_EQ(binanceSymbolRows(again), 5);
    }
}

// The answer for the active exchange replaces the stored catalogue: a group it does not carry, another
// exchange's included, is emptied.
TEST_F(StartupE2E, CatalogueSyncEmptiesTheStoredGroupsTheAnswerDoesNotCarry)
{
    storeCatalogue();
    {
        // Qt wants no database or query object left on a connection when it is removed. The inner
        // block ends the query before close(), the outer one ends `db` before removeDatabase().
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("seed"));
        db.setDatabaseName(app.databasePath());
        ASSERT_TRUE(db.open());
        {
            QSqlQuery insert(db);
            // A row the fake's answer does not carry. The count for OKX starts at 1, so reaching 0
            // later is the work of the sync.
            ASSERT_TRUE(insert.exec(QStringLiteral("INSERT INTO symbols (platform, type, mode, symbol) "
                                                   "VALUES ('OKX', 'Futures', 'USDT', 'BTC-USDT-SWAP')")));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("seed"));
    // Leaves the request check below to the second run alone.
    backend.clearRequests();
    AppProcess again(app.folders());
    configure(again);
    ASSERT_TRUE(again.start());
    ASSERT_TRUE(again.waitForFirstFrame()) << dump(again);
    const QString okxRows = QStringLiteral("SELECT COUNT(*) FROM symbols WHERE platform = 'OKX'");
    EXPECT_TRUE(again.waitUntil([&] { return again.queryValue(okxRows).toInt() == 0; })) << dump(again);
    EXPECT_FALSE(backend.requestsTo(QStringLiteral("/api/exchangeInfo")).isEmpty());
    EXPECT_TRUE(again.stop()) << dump(again);
    // Still 5: the Binance rows were neither lost with the OKX one nor stored a second time.
    EXPECT_EQ(binanceSymbolRows(again), 5);
}

// The first update check runs a minute after the watcher starts.
TEST_F(StartupE2E, UpdateWatcherAsksTheBackendAfterStartUp)
{
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << dump(app);
    // Tells a watcher that did not start from one that started but did not ask.
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[Updater][watcher][start]"))) << dump(app);
    // 80 seconds: the minute before the first check and 20 more for a slow machine.
    ASSERT_TRUE(app.waitUntil([&] { return !backend.requestsTo(QStringLiteral("/api/updater")).isEmpty(); }, 80000))
        << dump(app);
    const auto asked = backend.requestsTo(QStringLiteral("/api/updater")).front();
    EXPECT_EQ(asked.method, QByteArray("GET"));
    // The Windows builds.
    EXPECT_EQ(asked.query.queryItemValue(QStringLiteral("platform")), QStringLiteral("windows"));
    EXPECT_TRUE(app.stop()) << dump(app);
}

TEST_F(StartupE2E, ChangedSettingSurvivesARestart)
{
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << dump(app);
    ASSERT_TRUE(app.stop()) << dump(app);
    QByteArray config = readFile(app.configPath());
    // The first run must have written this key itself, so that the edit below sets one the app
    // really uses.
    ASSERT_TRUE(config.contains("time_zone")) << config.toStdString();
    // As a saved change leaves it; the other keys of [trading] are dropped and must come back.
    writeFile(app.configPath(), "[general]\ntime_zone = \"Europe/Paris\"\n");

    AppProcess again(app.folders());
    configure(again);
    ASSERT_TRUE(again.start());
    ASSERT_TRUE(again.waitForFirstFrame()) << dump(again);
    ASSERT_TRUE(again.stop()) << dump(again);
    // Read again after the stop: the bytes from the first run already hold the amount key and
    // would satisfy the check below whatever the second run did.
    config = readFile(app.configPath());
    EXPECT_TRUE(config.contains("time_zone = \"Europe/Paris\"")) << config.toStdString();
    EXPECT_TRUE(config.contains("spot_quick_trade_default_amount")) << config.toStdString();
}

TEST_F(StartupE2E, BrokenConfigIsMovedAsideAndTheAppStillStarts)
{
    // Invalid TOML in two ways: the section header is not closed and the key has no value. It is
    // in place before the first start, so the app meets it while loading.
    const QByteArray broken = "[general\ntime_zone = ";
    writeFile(app.configPath(), broken);
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << dump(app);
    ASSERT_TRUE(app.stop()) << dump(app);
    const QStringList aside =
        QDir(app.programDir()).entryList({QStringLiteral("config.invalid.*.toml")}, QDir::Files);
    // Fatal, because front() below needs an entry. Exactly one also means that a single start does
    // not move the file twice.
    ASSERT_EQ(aside.size(), 1) << dump(app);
    // Byte for byte the same, so the user's text can still be recovered from the copy.
    EXPECT_EQ(readFile(QDir(app.programDir()).filePath(aside.front())), broken);
    EXPECT_TRUE(readFile(app.configPath()).contains("[general]"));
    EXPECT_TRUE(app.output().contains(QStringLiteral("moved aside"))) << dump(app);
}

TEST_F(StartupE2E, SecondInstanceHandsItsDeepLinkToTheFirstAndExits)
{
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << dump(app);

    // Built on the same folders, since the channel's path depends on the program folder and the
    // runtime folder; with others the two would not meet.
    AppProcess second(app.folders());
    configure(second);
    ASSERT_TRUE(second.start({QStringLiteral("morvi-crypto://extension/ext-42")}));
    // The test does not stop it: the second process has to end by itself, with code 0 and without
    // a window.
    ASSERT_TRUE(second.waitForExit()) << dump(second);
    EXPECT_EQ(second.exitCode(), 0) << dump(second);
    EXPECT_FALSE(second.standardOutput().contains(QStringLiteral("first-frame")));
    // The first one takes the link: its marketplace looks the extension up on the backend.
    EXPECT_TRUE(app.waitUntil([&] { return !backend.requestsTo(QStringLiteral("/api/extend/detail/ext-42")).isEmpty(); }, 20000))
        << dump(app);
    EXPECT_TRUE(app.isRunning());
    EXPECT_TRUE(app.stop()) << dump(app);
}

TEST_F(StartupE2E, TwoInstancesStartedAtOnceGiveOneWindow)
{
    AppProcess other(app.folders());
    configure(other);
    // No wait between the two starts, so they race for the channel, the settings and the database.
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(other.start());
    AppProcess* both[] = {&app, &other};
    // One of them leaves without a window, the other draws it. The one that leaves is done within
    // its hand-over window once the other listens; the bounds leave room for a loaded machine.
    ASSERT_TRUE(app.waitUntil([&] { return !app.isRunning() || !other.isRunning(); }, 60000))
        << dump(app) << dump(other);
    // Either may win, so the roles are read from who still runs: if `app` has gone, `left` is
    // `app` and `running` is `other`.
    AppProcess* left = app.isRunning() ? &other : &app;
    AppProcess* running = left == &app ? &other : &app;
    ASSERT_TRUE(left->waitForExit(30000)) << dump(*left);
    EXPECT_EQ(left->exitCode(), 0) << dump(*left);
    EXPECT_FALSE(left->standardOutput().contains(QStringLiteral("first-frame")));
    ASSERT_TRUE(running->waitForFirstFrame(60000)) << dump(*running);
    EXPECT_TRUE(running->stop(30000)) << dump(*running);
    // Both logs are searched after both processes have ended, so they are complete. A UNIQUE error
    // would mean that both tried to insert the same row.
    for (AppProcess* p : both) {
        EXPECT_FALSE(p->output().contains(QStringLiteral("UNIQUE constraint"))) << dump(*p);
        EXPECT_FALSE(p->output().contains(QStringLiteral("not writable"))) << dump(*p);
    }
    // Both took the program folder: none kept its settings in the user folder instead.
    EXPECT_TRUE(QFileInfo::exists(app.configPath()));
    EXPECT_FALSE(QFileInfo::exists(QDir(app.folders()->appDataDir()).filePath(QStringLiteral("morvi-crypto"))));
    // One set of rows although two processes started on an empty database; a set stored twice
    // would give 10.
    EXPECT_EQ(app.queryValue(QStringLiteral("SELECT COUNT(*) FROM configs")).toInt(), 5);
}

TEST_F(StartupE2E, AListenerOnTheChannelReceivesNoLinkAndTheWindowAppears)
{
    // Squatters on the channel path of this program folder and on the old shared name.
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    // The path is worked out in the test's own process, so the variable points at the app's
    // runtime folder for this one call. With the test's own value the squatter would listen where
    // the app does not look.
    qputenv("XDG_RUNTIME_DIR", app.folders()->runtimeDir().toUtf8());
    const QString path = DeepLinkChannel::serverPathFor(app.programDir());
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    QLocalServer squatter;
    ASSERT_TRUE(squatter.listen(path));
    QLocalServer shared;
    // On Unix a socket file left by a run that crashed makes listen() fail. The first squatter's
    // path lies in this test's own runtime folder and needs no such step.
    QLocalServer::removeServer(QStringLiteral("morvi-direzi_deep_link"));
    ASSERT_TRUE(shared.listen(QStringLiteral("morvi-direzi_deep_link")));
    int connections = 0;
    for (QLocalServer* s : {&squatter, &shared})
        QObject::connect(s, &QLocalServer::newConnection, [&] { ++connections; });

    ASSERT_TRUE(app.start({QStringLiteral("morvi-crypto://extension/token-abc")}));
    ASSERT_TRUE(app.waitForFirstFrame()) << dump(app);
    EXPECT_TRUE(app.isRunning());
    // A connection alone counts, even if nothing is sent over it.
    EXPECT_EQ(connections, 0);
    EXPECT_TRUE(app.stop()) << dump(app);
}

TEST_F(StartupE2E, WindowAppearsWhileAnotherProcessHoldsTheDatabaseWriteLock)
{
    // Creates the tables the lock needs and measures firstStartMs for the bound below.
    storeCatalogue();
    const QString name = QStringLiteral("e2e-lock");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(app.databasePath());
        ASSERT_TRUE(db.open());
        QSqlQuery lock(db);
        // BEGIN IMMEDIATE takes SQLite's write lock at once instead of at the first write. Until
        // the rollback, writes from the app find the database busy.
        ASSERT_TRUE(lock.exec(QStringLiteral("BEGIN IMMEDIATE")));
        ASSERT_TRUE(lock.exec(QStringLiteral("INSERT INTO logs (type, status_code, message) VALUES ('x', 0, 'held')")));

        AppProcess again(app.folders());
        configure(again);
        QElapsedTimer shown;
        shown.start();
        ASSERT_TRUE(again.start());
        ASSERT_TRUE(again.waitForFirstFrame(20000)) << dump(again);
        // Far less than the clean-up's retries, each waiting the busy time-out, on top of a start with nothing in
        // its way (a loaded machine slows both).
        EXPECT_LT(shown.elapsed(), 10000 + 3 * firstStartMs) << dump(again);
        // Released before stop(), so that what the app writes while quitting is not held up. The
        // rollback also discards the row inserted above.
        lock.exec(QStringLiteral("ROLLBACK"));
        EXPECT_TRUE(again.stop()) << dump(again);
        EXPECT_EQ(binanceSymbolRows(again), 5);
    }
    QSqlDatabase::removeDatabase(name);
}

// The backend fails in three ways: the window still appears, nothing stored is lost and the
// failure is in the log with its reason.
TEST_F(StartupE2E, FailingBackendLeavesTheWindowAndTheStoredRows)
{
    storeCatalogue();
    // Lives until the end of the test, as the refused case relies on its port. Port 0 would mean
    // that none was obtained.
    const test::RefusedPort closed;
    ASSERT_NE(closed.port(), 0);
    const QString refusedUrl = QStringLiteral("http://127.0.0.2:%1/api").arg(closed.port());

    FakeHttpServer failing;
    ASSERT_TRUE(failing.listen());
    for (const char* path : {"/api/exchangeInfo", "/api/updater"})
        failing.route(QString::fromLatin1(path), [](const FakeHttpServer::Request&) {
            return FakeHttpServer::Reply::withStatus(500, "{\"code\":500}");
        });
    FakeHttpServer silent;
    ASSERT_TRUE(silent.listen());
    silent.route(QStringLiteral("/api/exchangeInfo"), [](const FakeHttpServer::Request&) {
        return FakeHttpServer::Reply::withFault(FakeHttpServer::Fault::silent);
    });

    struct Case
    {
        const char* name;
        QString url;
        QString logged;  // empty: a request that never ends is only seen arriving
        // Null for the refused case, where no server exists that could see the request arrive. The
        // other two cases each have their own server, so their records need no clearing.
        const FakeHttpServer* server;
    };
    const Case cases[] = {
        {"refused", refusedUrl, QStringLiteral("[HttpService][network-failure] method=GET"), nullptr},
        {"500", failing.baseUrl() + QStringLiteral("/api"), QStringLiteral("syncSymbolsFromServer skipped: http=500"),
         &failing},
        {"never answers", silent.baseUrl() + QStringLiteral("/api"), {}, &silent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppProcess again(app.folders());
        configure(again);
        // After configure(), which has just pointed the process at the fixture's working backend.
        again.setBackendUrl(c.url);
        ASSERT_TRUE(again.start());
        ASSERT_TRUE(again.waitForFirstFrame()) << dump(again);
        if (c.server) {
            EXPECT_TRUE(again.waitUntil(
                [&] { return !c.server->requestsTo(QStringLiteral("/api/exchangeInfo")).isEmpty(); }));
        }
        if (!c.logged.isEmpty()) {
            EXPECT_TRUE(again.waitForOutput(c.logged, 20000)) << dump(again);
        }
        if (QString(c.name) == QLatin1String("refused")) {
            EXPECT_TRUE(again.output().contains(QStringLiteral("type=connectionFailed"))) << dump(again);
        }
        // In the silent case the catalogue request may still be open here, so this also checks
        // that the app can quit without its answer.
        EXPECT_TRUE(again.stop()) << dump(again);
        EXPECT_EQ(binanceSymbolRows(again), 5);
    }
}

TEST_F(StartupE2E, UnwritableProgramFolderFallsBackToTheUserFolderAndSaysSoOnce)
{
    // A program folder below a plain file can never be created, also for root.
    const QString blocker = QDir(app.programDir()).filePath(QStringLiteral("blocker"));
    writeFile(blocker, "x");
    app.setEnv(QStringLiteral("MORVI_PROGRAM_DIR"), blocker + QStringLiteral("/app"));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << dump(app);
    ASSERT_TRUE(app.stop()) << dump(app);
    const QString userFolder = QDir(app.folders()->appDataDir()).filePath(QStringLiteral("morvi-crypto"));
    EXPECT_TRUE(QFileInfo::exists(userFolder + QStringLiteral("/config.toml")));
    EXPECT_TRUE(QFileInfo::exists(userFolder + QStringLiteral("/data/database.db")));
    // Settings and database both moved to the user folder, yet the message appears once.
    EXPECT_EQ(app.output().count(QStringLiteral("[ConfigService] program folder not writable")), 1) << dump(app);
}

// A case that names one field of one exchange gets every other endpoint on a loopback port that
// refuses, so nothing it leaves out reaches an exchange's real host.
TEST(AppProcessHarness, EndpointsACaseLeavesOutStayOnLoopback)
{
    // No backend is set here: the start passes on the harness's own default, which the next test
    // takes away in one of its cases.
    AppProcess app;
    QJsonObject binance;
    binance.insert(QStringLiteral("spot_http"), QStringLiteral("http://127.0.0.2:4321"));
    QJsonObject own;
    own.insert(QStringLiteral("Binance"), binance);
    app.setEndpoints(own);
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << dump(app);
    EXPECT_TRUE(app.stop()) << dump(app);
    EXPECT_FALSE(app.output().contains(QStringLiteral("[TradePlatform][endpoints] refused"))) << dump(app);

    // The file the app was pointed at, so the checks see what was really handed over and not what
    // the test asked for.
    QFile f(app.endpointsFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonObject given = QJsonDocument::fromJson(f.readAll()).object();
    const QJsonObject all = AppProcess::refusingEndpoints();
    // QJsonObject::keys() is sorted, so the order of insertion does not matter. Fatal, because the
    // loop looks each exchange up in `given`.
    ASSERT_EQ(given.keys(), all.keys());
    for (const QString& exchange : all.keys()) {
        const QJsonObject fields = given.value(exchange).toObject();
        EXPECT_EQ(fields.keys(), all.value(exchange).toObject().keys()) << exchange.toStdString();
        for (const QString& field : fields.keys()) {
            const QUrl url(fields.value(field).toString());
            EXPECT_EQ(url.host(), QStringLiteral("127.0.0.2")) << exchange.toStdString() << "." << field.toStdString();
        }
    }
    const QJsonObject binanceGiven = given.value(QStringLiteral("Binance")).toObject();
    EXPECT_EQ(binanceGiven.value(QStringLiteral("spot_http")).toString(), QStringLiteral("http://127.0.0.2:4321"));
    // A field of the same exchange that the test did not name keeps its refusing address: the
    // merge goes field by field and does not replace the whole exchange.
    EXPECT_EQ(binanceGiven.value(QStringLiteral("futures_usdt_ws")).toString(),
              QStringLiteral("ws://127.0.0.2:9/market/stream?streams=!ticker@arr"));
    EXPECT_TRUE(binanceGiven.contains(QStringLiteral("futures_ws_api")));
}

TEST(AppProcessHarness, StartThatWouldLeaveTheMachineIsRefused)
{
    // An empty `backend` takes the variable away; an empty `spotWs` or `ipEcho` leaves the
    // harness's default in place.
    struct Case
    {
        const char* name;
        QString backend;
        QString spotWs;
        QString ipEcho;
    };
    // A backend that passes the check, so in the last two cases the address under test is the one
    // thing to object to.
    const QString loopback = QStringLiteral("http://127.0.0.2:9/api");
    const Case cases[] = {
        {"backend", QStringLiteral("https://api.morvi-direzi.com/api"), {}, {}},
        {"no backend at all", QString(), {}, {}},
        {"exchange socket", loopback, QStringLiteral("wss://stream.binance.com:9443/ws"), {}},
        {"address echo", loopback, {}, QStringLiteral("https://api.ipify.org")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppProcess app;
        if (c.backend.isEmpty())
            app.unsetEnv(QStringLiteral("MORVI_BACKEND_URL"));
        else
            app.setBackendUrl(c.backend);
        if (!c.spotWs.isEmpty()) {
            QJsonObject fields;
            fields.insert(QStringLiteral("spot_ws"), c.spotWs);
            QJsonObject own;
            own.insert(QStringLiteral("Binance"), fields);
            app.setEndpoints(own);
        }
        if (!c.ipEcho.isEmpty())
            app.setEnv(QStringLiteral("MORVI_IP_ECHO_URL"), c.ipEcho);
        // Passes if the statement adds exactly one non-fatal failure containing this text. So
        // start() has to report the reason itself and return false; if it returned true,
        // EXPECT_FALSE would add a failure of its own.
        EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(app.start()), "leaves the machine");
        EXPECT_FALSE(app.isRunning());
    }
}
