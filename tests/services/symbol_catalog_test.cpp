/*
 * Follows the symbol catalogue from the backend's exchangeInfo answer through
 * syncSymbolsFromServer() into the in-memory lists and the symbols table, and from the table back
 * into memory. In the fixture, answer() queues a body, sync() runs one synchronisation and
 * stored() reads the table. Memory and table are checked apart because they differ: duplicates
 * stay in memory but share one row in the table. The closing tests cover the look-up helpers and a
 * run on recorded backend answers.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "common/services/config_service.h"
#include "common/services/database_service.h"
#include "global/service_registry.h"
#include "support/async_wait.h"
#include "support/fake_backend.h"
#include "support/fake_http_server.h"
#include "support/http_client_setup.h"
#include "common/services/app_update_service.h"

using namespace morvi;
using namespace morvi::test;
using Reply = FakeHttpServer::Reply;

namespace {

class CatalogFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qputenv("MORVI_PROGRAM_DIR", program.path().toUtf8());
        qputenv("APPDATA", appData.path().toUtf8());
        ASSERT_TRUE(backend.listen());
        qputenv("MORVI_BACKEND_URL", (backend.baseUrl() + "/api").toUtf8());
        auto& reg = ServiceRegistry::instance();
        config = &reg.put(std::make_unique<ConfigService>());
        db = &reg.put(std::make_unique<DatabaseService>());
        putDirectHttpService();
        await(db->init());
    }
    void TearDown() override
    {
        ServiceRegistry::instance().reset();
        qunsetenv("MORVI_BACKEND_URL");
    }
    void answer(const QByteArray& body) { backend.enqueue("/api/exchangeInfo", Reply::json(body)); }
    // The condition is pasted into the SQL, so pass only literal text from the tests. The sorting
    // lets two snapshots be compared row by row. A failed query is reported with EXPECT, since
    // ASSERT needs a function that returns void.
    QList<DbRow> stored(const QString& where = QStringLiteral("1=1"))
    {
        const DbResult r = await(db->execute("SELECT * FROM symbols WHERE " + where + " ORDER BY platform, type, mode, symbol"));
        EXPECT_TRUE(r.ok()) << r.error.toStdString();
        return r.rows;
    }
    void sync() { await(config->syncSymbolsFromServer()); }

    QTemporaryDir program;
    QTemporaryDir appData;
    FakeHttpServer backend;
    ConfigService* config = nullptr;
    DatabaseService* db = nullptr;
};

// Three of the five futures entries are usable: the bare string and the row with an empty platform
// are dropped. The first row mixes lower case, numbers as text, a limit that is no number and a
// type that contradicts its group.
const QByteArray kBinance = R"({"code":"0","data":{
  "futures":[
    {"platform":"BINANCE","symbol":"btcusdt","type":"spot","mode":"usdt","prefix":"btc","suffix":"usdt",
     "price_place":"2","min_trade":"0.001","max_trade":"abc","maxLever":125,"extra":"{\"tick\":\"0.1\"}"},
    {"platform":"Binance","symbol":"ETHUSDT","mode":"USDT","prefix":"ETH","suffix":"USDT","min_trade":0.01},
    {"platform":"Binance","symbol":"ETHUSDT","mode":"USDT","prefix":"ETH","suffix":"USDT","min_trade":0.02},
    "not a row",
    {"platform":"","symbol":"NOPE"}],
  "spot":[{"platform":"binance","symbol":"BTCUSDT","prefix":"BTC","suffix":"USDT","base_asset":"btc","quoteAsset":"usdt",
            "price_place":1e30,"min_trade":"x"}]}})";

} // namespace

TEST_F(CatalogFixture, SyncStoresRowsByGroupAndFillsTheCatalogues)
{
    answer(kBinance);
    sync();
    ASSERT_EQ(config->futuresSymbolCatalog().size(), 3u);
    EXPECT_EQ(JsonRead::str(config->futuresSymbolCatalog()[0], "type"), "Spot");  // the row's own type in memory
    EXPECT_EQ(JsonRead::str(config->futuresSymbolCatalog()[0], "platform"), "Binance");
    EXPECT_EQ(config->spotSymbolCatalog().size(), 1u);
    EXPECT_EQ(backend.requestsTo("/api/exchangeInfo").value(0).query.queryItemValue("platform"), "Binance");

    // In the table the group decides the type: BTCUSDT is stored as Futures although the row
    // itself says spot, which memory keeps.
    const auto futures = stored("type = 'Futures'");
    ASSERT_EQ(futures.size(), 2);  // ETHUSDT once: the later row wins
    const DbRow& btc = futures[0];
    EXPECT_EQ(btc.value("symbol").toString(), "BTCUSDT");
    EXPECT_EQ(btc.value("mode").toString(), "USDT");
    EXPECT_EQ(btc.value("price_place").toLongLong(), 2);
    EXPECT_DOUBLE_EQ(btc.value("min_trade").toDouble(), 0.001);
    // The text abc becomes NULL and not 0, so a missing limit cannot be mistaken for a limit of
    // zero.
    EXPECT_TRUE(btc.value("max_trade").isNull());
    EXPECT_DOUBLE_EQ(btc.value("max_lever").toDouble(), 125.0);
    EXPECT_EQ(btc.value("extra").toString(), R"({"tick":"0.1"})");
    EXPECT_DOUBLE_EQ(futures[1].value("min_trade").toDouble(), 0.02);
    const auto spot = stored("type = 'Spot'");
    ASSERT_EQ(spot.size(), 1);
    EXPECT_EQ(spot[0].value("mode").toString(), "");
    // base_asset and quoteAsset are both understood, whichever spelling the backend uses, and
    // their values are stored in upper case.
    EXPECT_EQ(spot[0].value("base_asset").toString(), "BTC");
    EXPECT_EQ(spot[0].value("quote_asset").toString(), "USDT");
    // A place no 64-bit integer holds and a limit that is no number are left out.
    EXPECT_TRUE(spot[0].value("price_place").isNull());
    EXPECT_TRUE(spot[0].value("min_trade").isNull());
    EXPECT_TRUE(JsonRead::field(config->spotSymbolCatalog()[0], "price_place").is_null());
}

TEST_F(CatalogFixture, AnswersThatAreNotACatalogueChangeNothing)
{
    answer(kBinance);
    sync();
    const auto before = stored();
    // A code must be there and be zero, as the number 0 or the text "0". Two empty groups, or rows
    // of another exchange only, are refused as well: taking them as a catalogue would empty what
    // is stored, as the next test shows for rows left out of a valid answer.
    const QByteArray bad[] = {
        R"({"code":1,"data":{"futures":[{"platform":"Binance","symbol":"XRPUSDT"}]}})",
        R"({"data":{"futures":[{"platform":"Binance","symbol":"XRPUSDT"}]}})",
        R"({"code":0,"data":{"futures":[],"spot":[]}})",
        R"({"code":0,"data":{"futures":[{"platform":"OKX","symbol":"BTC-USDT-SWAP"}]}})",
        R"({"code":0,"data":"nope"})",
        // A group of the wrong type makes the whole answer malformed, the other group included.
        R"({"code":0,"data":{"futures":[{"platform":"Binance","symbol":"XRPUSDT","mode":"USDT"}],"spot":"oops"}})",
        R"({"code":0,"data":{"futures":{"platform":"Binance"},"spot":[{"platform":"Binance","symbol":"XRPUSDT"}]}})",
        R"({"code":0,"data":{"futures":7,"spot":[{"platform":"Binance","symbol":"XRPUSDT"}]}})",
        R"([1,2,3])",
        "<html>gateway</html>",
    };
    for (const QByteArray& body : bad) {
        answer(body);
        sync();
        // Whole rows are compared and not just their number, so a changed field would show up too.
        EXPECT_EQ(stored(), before) << body.toStdString();
        EXPECT_EQ(config->futuresSymbolCatalog().size(), 3u) << body.toStdString();
        EXPECT_EQ(config->spotSymbolCatalog().size(), 1u) << body.toStdString();
    }
}

TEST_F(CatalogFixture, GroupsNoLongerSentAreEmptiedOfEveryExchange)
{
    answer(R"({"code":0,"data":{"futures":[
        {"platform":"Binance","symbol":"BTCUSD_PERP","mode":"COIN"},
        {"platform":"Binance","symbol":"BTCUSDT","mode":"USDT"}]}})");
    sync();
    ASSERT_EQ(stored().size(), 2);
    // Another exchange's rows, and this exchange under an older spelling (stored by an earlier session).
    for (const QVariantList& row : {QVariantList{"OKX", "Futures", "USDT", "BTC-USDT-SWAP"},
                                    QVariantList{"BINANCE", "Futures", "USDT", "OLDUSDT"}})
        ASSERT_TRUE(await(db->execute("INSERT INTO symbols (platform, type, mode, symbol) VALUES (?, ?, ?, ?)", row)).ok());
    // The table now holds four rows and this answer names one of them. The other three must go:
    // the COIN row, the OKX row, and the one stored as BINANCE, which a delete matching only the
    // exact name Binance would leave behind.
    answer(R"({"code":0,"data":{"futures":[{"platform":"Binance","symbol":"BTCUSDT","mode":"USDT"}]}})");
    sync();
    const auto rows = stored();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].value("platform").toString(), "Binance");
    EXPECT_EQ(rows[0].value("symbol").toString(), "BTCUSDT");
}

TEST_F(CatalogFixture, SymbolTextsAreStoredVerbatim)
{
    answer(R"({"code":0,"data":{"futures":[
        {"platform":"Binance","symbol":"X'); DROP TABLE symbols;--","mode":"USDT","suffix":"'\"USDT"}]}})");
    sync();
    const auto rows = stored();
    ASSERT_EQ(rows.size(), 1);
    // Quotes and semicolons arrive as plain data, and the row can still be read back. Verbatim has
    // one exception: symbols are put in upper case, so table symbols became TABLE SYMBOLS.
    EXPECT_EQ(rows[0].value("symbol").toString(), "X'); DROP TABLE SYMBOLS;--");
    EXPECT_EQ(rows[0].value("suffix").toString(), "'\"USDT");
}

TEST_F(CatalogFixture, TransientStatusesAreRetried)
{
    backend.enqueue("/api/exchangeInfo", Reply::withStatus(503));
    backend.enqueue("/api/exchangeInfo", Reply::withStatus(429));
    answer(kBinance);
    sync();
    EXPECT_EQ(backend.requestsTo("/api/exchangeInfo").size(), 3);
    EXPECT_EQ(config->futuresSymbolCatalog().size(), 3u);

    // One more request makes four in all. A retry would have taken the queued catalogue and made
    // it five.
    backend.enqueue("/api/exchangeInfo", Reply::withStatus(400));
    answer(kBinance);
    sync();  // a 400 is not retried
    EXPECT_EQ(backend.requestsTo("/api/exchangeInfo").size(), 4);
}

TEST_F(CatalogFixture, NavigationTabsFollowTheConfiguredOrderThenSorted)
{
    // Set before the sync, because the tab list filled by it depends on the current market.
    config->marketMode().set("Spot");
    answer(R"({"code":0,"data":{"spot":[
        {"platform":"Binance","symbol":"ETHZAR","suffix":"ZAR"},{"platform":"Binance","symbol":"ETHEUR","suffix":"EUR"},
        {"platform":"Binance","symbol":"ETHBTC","suffix":"BTC"},{"platform":"Binance","symbol":"BTCUSDT","suffix":"USDT"}]}})");
    sync();
    // USDT and BTC come first by the configured order. EUR and ZAR are not part of it and follow
    // alphabetically, although ZAR was sent first.
    EXPECT_EQ(config->symbolNavList().value(), (QStringList{"USDT", "BTC", "EUR", "ZAR"}));
    config->marketMode().set("Futures");
    await(ConfigService::getSymbolNavList());
    // No futures rows were sent, so these two tabs do not come from stored suffixes.
    EXPECT_EQ(config->symbolNavList().value(), (QStringList{"USDT", "USDC"}));
}

TEST_F(CatalogFixture, LoadingFromTheTableFillsBothCatalogues)
{
    answer(kBinance);
    sync();
    config->futuresSymbolCatalog().clear();
    config->spotSymbolCatalog().clear();
    await(config->bootstrapSymbolCatalogFromDatabase());
    // Two and not three as after the sync: the table had already merged the two ETHUSDT rows.
    ASSERT_EQ(config->futuresSymbolCatalog().size(), 2u);
    EXPECT_EQ(config->spotSymbolCatalog().size(), 1u);
    const Json btc = config->findSymbolCatalogItem(true, "binance", "BTCUSDT", "USDT");
    // The table holds extra as JSON text, so it goes through parseSymbolExtra() before a field can
    // be read.
    EXPECT_EQ(JsonRead::str(ConfigService::parseSymbolExtra(btc.at("extra")), "tick"), "0.1");
    EXPECT_TRUE(config->hasSymbolCatalogForPlatform(" BINANCE "));
    EXPECT_FALSE(config->hasSymbolCatalogForPlatform("OKX"));
}

TEST(SymbolLookUp, CandidatesExtraAndModes)
{
    // The input is trimmed and put in upper case. The form without separators comes first, then
    // the one with them, then both again without the SWAP ending, so a swap id can find a plain
    // BTCUSDT row.
    EXPECT_EQ(ConfigService::buildSymbolLookupCandidates(" btc-usdt-swap "),
              (QStringList{"BTCUSDTSWAP", "BTC-USDT-SWAP", "BTCUSDT", "BTC-USDT"}));
    EXPECT_TRUE(ConfigService::buildSymbolLookupCandidates("  ").isEmpty());
    // Only an object counts: a list, like the null below, gives an empty object, so callers can
    // read fields without checking first.
    EXPECT_EQ(ConfigService::parseSymbolExtra(Json("[1,2]")), JsonObject());
    EXPECT_EQ(ConfigService::parseSymbolExtra(Json(R"({"a":1})")), *parseJson(R"({"a":1})"));
    EXPECT_EQ(ConfigService::parseSymbolExtra(Json()), JsonObject());
    // Blank text gives no value at all rather than an empty string.
    EXPECT_EQ(ConfigService::encodeExtraText(Json("  ")), std::nullopt);
    EXPECT_EQ(ConfigService::encodeExtraText(*parseJson(R"({"a":1})")), QString(R"({"a":1})"));
    EXPECT_EQ(ConfigService::normalizePlatformName(" bybit "), "ByBit");
    // An unknown platform is only trimmed; its spelling is kept, while bybit gets its known form.
    EXPECT_EQ(ConfigService::normalizePlatformName(" Kraken "), "Kraken");

    ConfigService config;
    // Two rows with the same symbol, COIN first, so that the mode has to decide: usdt-margined
    // must skip the first row and take the second.
    config.futuresSymbolCatalog().assignAll({
        *parseJson(R"({"platform":"OKX","symbol":"BTCUSDT","mode":"COIN"})"),
        *parseJson(R"({"platform":"OKX","symbol":"BTCUSDT","mode":"USDT"})"),
    });
    EXPECT_EQ(JsonRead::str(config.findSymbolCatalogItem(true, "okx", "BTC-USDT-SWAP", "usdt-margined"), "mode"), "USDT");
    // No row has this mode, so the symbol match alone decides and the result is a row of another
    // mode. Callers that need the exact mode have to check it.
    EXPECT_EQ(JsonRead::str(config.findSymbolCatalogItem(true, "okx", "BTC-USDT-SWAP", "usdc"), "mode"), "COIN");  // first match
    EXPECT_TRUE(config.findSymbolCatalogItem(false, "okx", "BTC-USDT-SWAP").is_null());
    EXPECT_TRUE(config.findSymbolCatalogItem(true, "", "BTCUSDT").is_null());
}

// Works without the fixture, so it sets up the environment and services itself and has to clear
// the registry and the backend variable at its end.
TEST(RecordedBackend, CatalogueAndUpdateRecordFromTheRecordedAnswers)
{
    QTemporaryDir program, appData;
    qputenv("MORVI_PROGRAM_DIR", program.path().toUtf8());
    qputenv("APPDATA", appData.path().toUtf8());
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    qputenv("MORVI_BACKEND_URL", backend.apiBaseUrl().toUtf8());
    auto& reg = ServiceRegistry::instance();
    auto& config = reg.put(std::make_unique<ConfigService>());
    auto& db = reg.put(std::make_unique<DatabaseService>());
    putDirectHttpService();
    await(db.init());
    await(config.syncSymbolsFromServer());
    EXPECT_EQ(config.futuresSymbolCatalog().size(), 3u);
    EXPECT_EQ(config.spotSymbolCatalog().size(), 2u);
    const Json btc = config.findSymbolCatalogItem(true, "Binance", "BTCUSDT", "USDT");
    EXPECT_EQ(JsonRead::str(ConfigService::parseSymbolExtra(btc.at("extra")), "tickSize"), "0.10");
    // The wording coin-margined finds the contract settled in COIN mode, just as usdt-margined
    // finds USDT in the look-up test.
    const Json coin = config.findSymbolCatalogItem(true, "Binance", "BTCUSD_PERP", "coin-margined");
    EXPECT_DOUBLE_EQ(JsonRead::num(ConfigService::parseSymbolExtra(coin.at("extra")), "contractSize"), 100);
    const Json spot = config.findSymbolCatalogItem(false, "Binance", "BTCUSDT");
    EXPECT_DOUBLE_EQ(JsonRead::num(spot, "min_trade"), 0.00001);

    const auto items = AppUpdateService::readItems(*parseJson(FakeBackend::fixture("backend_updater_windows.json")));
    // Must stop the test on a mismatch, because items[1] is read next.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].feedUrl, "https://updates.example/appcast/windows.xml");
    EXPECT_FALSE(items[1].mandatory);
    // config and db refer to services the registry owns, so nothing may use them after this. It
    // runs while the backend and the temporary directories still exist.
    reg.reset();
    qunsetenv("MORVI_BACKEND_URL");
}
