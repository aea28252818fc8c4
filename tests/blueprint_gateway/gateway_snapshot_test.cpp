#include <gtest/gtest.h>

#include "blueprint_app/services/runtime_gateway/blueprint_runtime_gateway_service.h"
#include "common/i18n/translation.h"
#include "common/services/market/stream_service.h"
#include "global/service_registry.h"
#include "support/async_wait.h"
#include "support/blueprint_live_harness.h"
#include "support/qstring_printer.h"

using namespace morvi;
using namespace morvi::test;

namespace {

class GatewaySnapshotTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Translation::ensureRegistered();
        ASSERT_TRUE(h.ready());
    }
    BlueprintRuntimeMarketSnapshot snapshot(const BlueprintRuntimeGatewayContext& c, BlueprintRuntimeDataRequests r,
                                            QStringList symbols)
    {
        std::optional<BlueprintRuntimeMarketSnapshot> out;
        h.binance().run([](BlueprintRuntimeGatewayService* g, BlueprintRuntimeGatewayContext c, BlueprintRuntimeDataRequests r,
                           QStringList s, std::optional<BlueprintRuntimeMarketSnapshot>* out) -> QCoro::Task<void> {
            *out = co_await g->buildMarketSnapshot(c, r, s);
        }(&h.gateway(), c, std::move(r), std::move(symbols), &out));
        return *out;
    }
    JsonObject openInterest(const BlueprintRuntimeGatewayContext& c, BlueprintRuntimeDataRequests r, QStringList symbols)
    {
        std::optional<JsonObject> out;
        h.binance().run([](BlueprintRuntimeGatewayService* g, BlueprintRuntimeGatewayContext c, BlueprintRuntimeDataRequests r,
                           QStringList s, std::optional<JsonObject>* out) -> QCoro::Task<void> {
            *out = co_await g->buildOpenInterestSnapshot(c, r, s);
        }(&h.gateway(), c, std::move(r), std::move(symbols), &out));
        return *out;
    }
    int klineRequests() { return int(h.fake().requestsTo(QStringLiteral("/fapi/v1/klines")).size()); }
    int oiRequests() { return int(h.fake().requestsTo(QStringLiteral("/futures/data/openInterestHist")).size()); }

    BlueprintLiveHarness h;
};

qsizetype lengthOf(const BlueprintRuntimeSharedValues& o, const QString& key)
{
    const Json* v = o.if_contains(toStd(key));
    return v && v->is_array() ? qsizetype(v->get_array().size()) : -1;
}

} // namespace

// One download per symbol and interval serves every count as a tail, closed bars only.
TEST_F(GatewaySnapshotTest, ThreeSymbolsOnTwoIntervalsSendOneCandleRequestPerSymbolAndInterval)
{
    const BlueprintRuntimeGatewayContext c = h.context();
    const QStringList symbols{"BTCUSDT", "eth-usdt-swap", "SOLUSDT", "BTCUSDT"};
    const int before = klineRequests();
    const auto snap = snapshot(c, {{"1m", {50, 3000}}, {"5m", {20}}}, symbols);
    EXPECT_EQ(klineRequests() - before, 6);
    const auto requests = h.fake().requestsTo(QStringLiteral("/fapi/v1/klines"));
    int limit1500 = 0;
    for (const auto& r : requests)
        limit1500 += r.query.queryItemValue(QStringLiteral("limit")) == u"1500";
    EXPECT_EQ(limit1500, 3);  // 3000 clamped to 1500, plus the forming bar, clamped again
    const qint64 now = Clock::instance().epochMs();
    for (const char* s : {"BTCUSDT", "ETHUSDT", "SOLUSDT"}) {
        const QString sym = QString::fromLatin1(s);
        EXPECT_EQ(lengthOf(snap.closeSeries, sym + "|1m|50"), 50) << s;
        EXPECT_EQ(lengthOf(snap.closeSeries, sym + "|5m|20"), 20) << s;
        EXPECT_GT(lengthOf(snap.closeSeries, sym + "|1m|1500"), 1000) << s;
        const JsonArray& times = snap.ohlcvPayloads.if_contains(toStd(sym + "|1m|50"))->at("time").as_array();
        EXPECT_LE(times.back().to_number<qint64>() + 60000, now) << "the forming bar is dropped";
        // The context interval's last close stands for the price when nothing is cached.
        const JsonArray& closes = snap.closeSeries.if_contains(toStd(sym + "|1m|50"))->as_array();
        EXPECT_EQ(snap.lastPrices.value(sym), closes.back().to_number<double>()) << s;
    }
    EXPECT_EQ(snap.closeSeries.size(), 9u);
}

// Candles equal to those handed out before are shared with the snapshots holding them; once a bar differs the
// next snapshot gets candles of its own, and the earlier ones still read what they got.
TEST_F(GatewaySnapshotTest, UnchangedCandlesAreSharedAndChangedOnesAreNew)
{
    const BlueprintRuntimeGatewayContext c = h.context();
    qint64 changedBar = -1;
    h.fake().klineBasePriceAt = [&](const QString&, qint64 openTime) { return openTime == changedBar ? 200.0 : 100.0; };
    const BlueprintRuntimeDataRequests r{{"1m", {50}}};
    const auto first = snapshot(c, r, {"BTCUSDT"});
    const auto second = snapshot(c, r, {"BTCUSDT"});
    const Json* closes = first.closeSeries.if_contains("BTCUSDT|1m|50");
    const Json* payload = first.ohlcvPayloads.if_contains("BTCUSDT|1m|50");
    ASSERT_TRUE(closes && payload);
    EXPECT_EQ(second.closeSeries.if_contains("BTCUSDT|1m|50"), closes);
    EXPECT_EQ(second.ohlcvPayloads.if_contains("BTCUSDT|1m|50"), payload);

    changedBar = payload->at("time").as_array().back().to_number<qint64>();
    const auto third = snapshot(c, r, {"BTCUSDT"});
    const Json* newCloses = third.closeSeries.if_contains("BTCUSDT|1m|50");
    const Json* newPayload = third.ohlcvPayloads.if_contains("BTCUSDT|1m|50");
    ASSERT_TRUE(newCloses && newPayload);
    EXPECT_NE(newPayload, payload);
    EXPECT_EQ(newCloses->as_array().back().to_number<double>(), 200.5);
    EXPECT_EQ(newPayload->at("close").as_array().back().to_number<double>(), 200.5);
    EXPECT_EQ(closes->as_array().back().to_number<double>(), 100.5);
    EXPECT_EQ(payload->at("close").as_array().back().to_number<double>(), 100.5);
    EXPECT_EQ(third.lastPrices.value(QStringLiteral("BTCUSDT")), 200.5);
}

// Candles come from the active data source, whatever the exchange of the pass's account (here one
// without a service), and so does a pass without an account.
TEST_F(GatewaySnapshotTest, CandlesComeFromTheActiveDataSource)
{
    BlueprintRuntimeGatewayContext c = h.context();
    c.platform = QStringLiteral("BYBIT");
    int before = klineRequests();
    auto snap = snapshot(c, {}, {"BTCUSDT"});
    EXPECT_EQ(klineRequests() - before, 1);
    EXPECT_EQ(lengthOf(snap.closeSeries, "BTCUSDT|1m|200"), 200);
    EXPECT_TRUE(snap.lastPrices.contains("BTCUSDT"));

    c.platform.clear();
    c.accountKey.clear();
    before = klineRequests();
    snap = snapshot(c, {}, {"BTCUSDT"});
    EXPECT_EQ(klineRequests() - before, 1);
    EXPECT_EQ(lengthOf(snap.closeSeries, "BTCUSDT|1m|200"), 200);
    EXPECT_EQ(snap.account.at("position").at("side").as_string(), "flat");
}

// The market list's price of the symbol in any of its forms; a row without a positive price does not end the walk.
TEST_F(GatewaySnapshotTest, CachedPricesComeFromTheMarketList)
{
    auto& stream = ServiceRegistry::instance().put(std::make_unique<StreamService>());
    SymbolModel zero;
    zero.symbol = QStringLiteral("BTCUSDT");
    zero.latestPrice = 0;
    SymbolModel swap;
    swap.symbol = QStringLiteral("BTC-USDT-SWAP");
    swap.latestPrice = 65000;
    stream.marketData().add(zero);
    stream.marketData().add(swap);
    EXPECT_EQ(h.gateway().readCachedPrice(QStringLiteral("btcusdt")), 65000.0);
    EXPECT_FALSE(h.gateway().readCachedPrice(QStringLiteral("ETHUSDT")).has_value());
    // The market list shows the active data source, which is where every pass reads its prices.
    BlueprintRuntimeGatewayContext c = h.context();
    EXPECT_EQ(snapshot(c, {}, {"BTCUSDT"}).lastPrices.value("BTCUSDT"), 65000.0);
    c.platform = QStringLiteral("BYBIT");
    EXPECT_EQ(snapshot(c, {}, {"BTCUSDT"}).lastPrices.value("BTCUSDT"), 65000.0);
}

// A signed quantity without a side is a short below 0, never flat; the balance is the USDT figure only.
TEST_F(GatewaySnapshotTest, TheAccountSnapshotReadsTheSignAndUsdtOnly)
{
    const BlueprintRuntimeGatewayContext c = h.context();
    h.gateway().setAccountSource([&] {
        return QList<Json>{Json(JsonObject{{"id", 1}, {"platform", "Binance"}, {"balance", JsonArray{
                                  JsonObject{{"asset", "BTC"}, {"amount", 3}}, JsonObject{{"asset", "USDT"}, {"total", "75"}}}}})};
    });
    OrderRow row{{"accountKey", toStd(c.accountKey)}, {"platform", "Binance"}, {"symbol", "BTCUSDT"},
                 {"qty", -0.5}, {"openAvgPrice", "30000"}, {"unrealizedPnl", 2}};
    h.binance().orders().mutableFuturesPositions().append(row);
    const JsonObject a = h.gateway().buildAccountSnapshot(c, {"BTCUSDT"});
    EXPECT_EQ(a.at("balance").at("usdt").to_number<double>(), 75);
    EXPECT_EQ(a.at("position").at("side").as_string(), "sell");
    EXPECT_EQ(a.at("position").at("size").to_number<double>(), 0.5);
    EXPECT_EQ(a.at("position").at("entryPrice").to_number<double>(), 30000);
    EXPECT_EQ(h.gateway().buildAccountSnapshot(c, {"SOLUSDT"}).at("position").at("side").as_string(), "flat");
}

// Open interest from the fake Binance through the dispatching provider: one request per key while
// the cache is fresh, one in flight for two callers, merged with the previous points on a refresh.
TEST_F(GatewaySnapshotTest, OpenInterestIsCachedSharedAndMerged)
{
    BlueprintRuntimeGatewayService::resetSharedStateForTests();
    const BlueprintRuntimeGatewayContext c = h.context();
    // Spot and empty requests ask nothing.
    BlueprintRuntimeGatewayContext spot = c;
    spot.marketType = QStringLiteral("spot");
    EXPECT_TRUE(openInterest(spot, {{"15m", {}}}, {"BTCUSDT"}).empty());
    EXPECT_TRUE(openInterest(c, {}, {"BTCUSDT"}).empty());
    EXPECT_EQ(oiRequests(), 0);

    const JsonObject first = openInterest(c, {{"15m", {}}, {"1m", {1, 800}}}, {"BTCUSDT"});
    EXPECT_EQ(oiRequests(), 2);
    ASSERT_TRUE(first.contains("BTCUSDT|15m|50"));
    EXPECT_EQ(first.at("BTCUSDT|15m|50").at("series").as_array().size(), 50u);
    EXPECT_EQ(first.at("BTCUSDT|15m|50").at("sourceTimeframe").as_string(), "15m");
    EXPECT_EQ(first.at("BTCUSDT|1m|2").at("series").as_array().size(), 2u);
    EXPECT_EQ(first.at("BTCUSDT|1m|500").at("sourceTimeframe").as_string(), "5m");
    const auto asked = h.fake().requestsTo(QStringLiteral("/futures/data/openInterestHist"));
    EXPECT_EQ(asked.back().query.queryItemValue(QStringLiteral("period")), QStringLiteral("5m"));
    EXPECT_EQ(asked.back().query.queryItemValue(QStringLiteral("limit")), QStringLiteral("500"));

    // 10 s later: from the cache.
    h.binance().clock().advance(10000);
    (void)openInterest(c, {{"15m", {}}}, {"BTCUSDT"});
    EXPECT_EQ(oiRequests(), 2);
    // 16 s after the first request: a new one, merged with the cached points (the new latest sample
    // joins, the history stays).
    h.binance().clock().advance(6001 + 15 * 60000);
    (void)openInterest(c, {{"15m", {50}}}, {"BTCUSDT"});
    EXPECT_EQ(oiRequests(), 3);
    const JsonObject merged = openInterest(c, {{"15m", {60}}}, {"BTCUSDT"});
    EXPECT_EQ(oiRequests(), 3);
    // The harness clock also runs on in real slices: a slow run may see one more sample join.
    const std::size_t mergedSize = merged.at("BTCUSDT|15m|60").at("series").as_array().size();
    EXPECT_GE(mergedSize, 51u);

    // A failing refresh keeps the previous points and waits another 15 s.
    h.binance().clock().advance(16000);
    h.fake().failWithStatus(QStringLiteral("/futures/data/openInterestHist"), 500);
    const JsonObject kept = openInterest(c, {{"15m", {60}}}, {"BTCUSDT"});
    EXPECT_EQ(kept.at("BTCUSDT|15m|60").at("series").as_array().size(), mergedSize);
    const int afterFailure = oiRequests();
    h.binance().clock().advance(5000);
    (void)openInterest(c, {{"15m", {60}}}, {"BTCUSDT"});
    EXPECT_EQ(oiRequests(), afterFailure);

    // Two passes asking for a new key at the same moment share one request.
    const int beforeShared = oiRequests();
    std::optional<JsonObject> a, b;
    auto one = [](BlueprintRuntimeGatewayService* g, BlueprintRuntimeGatewayContext c, BlueprintRuntimeDataRequests r,
                  QStringList symbols, std::optional<JsonObject>* out) -> QCoro::Task<void> {
        *out = co_await g->buildOpenInterestSnapshot(c, r, symbols);
    };
    const BlueprintRuntimeDataRequests hourly{{QStringLiteral("1h"), {30}}};
    auto ta = one(&h.gateway(), c, hourly, {QStringLiteral("ETHUSDT")}, &a);
    auto tb = one(&h.gateway(), c, hourly, {QStringLiteral("ETHUSDT")}, &b);
    ASSERT_TRUE(spinUntil([&] { return a && b; }, 10000));
    EXPECT_EQ(oiRequests() - beforeShared, 1);
    EXPECT_EQ(a->at("ETHUSDT|1h|30"), b->at("ETHUSDT|1h|30"));
}

// The Binance provider reads and joins rows as the exchange writes them; unknown exchanges and
// coin-margined Binance and HTX give nothing.
TEST(BinanceDerivativeProvider, RowsPeriodsAndTheFundingInForce)
{
    QList<QPair<QString, QList<QPair<QString, QString>>>> calls;
    Json oiBody, fundingBody;
    auto get = [&](QString url, QList<QPair<QString, QString>> query) -> QCoro::Task<std::optional<Json>> {
        calls.append({url, query});
        co_return url.endsWith(u"/fundingRate") ? std::optional<Json>(fundingBody) : std::optional<Json>(oiBody);
    };
    auto run = [&](const QString& exchange, std::optional<QString> mode, const QString& tf) {
        ExistingMarketInsightDerivativeProvider p([exchange] { return exchange; },
                                                  [](const QString&, const QString&) { return QStringLiteral("http://x/"); }, get);
        return QCoro::waitFor(p.fetch(mode, 1000, MarketInsightMarketMode::futures, QStringLiteral("btc-usdt-swap"), tf));
    };
    // 07:55 and 08:00 against funding at 00:00, 08:00 and 16:00; a zero contract figure drops the row.
    const qint64 h8 = 8 * 3600000;
    oiBody = *parseJson(QStringLiteral(R"([{"timestamp":%1,"sumOpenInterest":"10"},{"timestamp":%2,"sumOpenInterest":"12"},
        {"timestamp":5,"sumOpenInterest":"0","sumOpenInterestValue":"123"},{"timestamp":%3,"sumOpenInterestValue":"7"}])")
                            .arg(h8 - 300000).arg(h8).arg(h8 + 60000).toUtf8());
    fundingBody = *parseJson(QStringLiteral(R"([{"fundingTime":%1,"fundingRate":"-0.0001"},{"fundingTime":%2,"fundingRate":"0.0002"},
        {"fundingTime":%3,"fundingRate":"0.0003"}])").arg(h8 * 2).arg(1).arg(h8).toUtf8());
    const auto points = run(QStringLiteral(" binance "), std::nullopt, QStringLiteral("4H"));
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0].fundingRate, 0.0002);
    EXPECT_EQ(points[1].fundingRate, 0.0003);
    EXPECT_EQ(points[1].fundingTimestamp, h8);
    EXPECT_EQ(points[2].openInterest, 7);
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].first, QStringLiteral("http://x/futures/data/openInterestHist"));
    EXPECT_EQ(calls[0].second, (QList<QPair<QString, QString>>{{"symbol", "BTCUSDT"}, {"period", "4h"}, {"limit", "500"}}));
    // Without a funding row at or before the point, it has none.
    fundingBody = *parseJson(QStringLiteral(R"([{"fundingTime":%1,"fundingRate":"0.1"}])").arg(h8 * 9).toUtf8());
    EXPECT_FALSE(run(QStringLiteral("Binance"), std::nullopt, QStringLiteral("15m"))[0].hasFundingRateData);
    // A single row is not a series.
    oiBody = *parseJson(R"([{"timestamp":100,"sumOpenInterest":"10"}])");
    EXPECT_TRUE(run(QStringLiteral("Binance"), std::nullopt, QStringLiteral("15m")).empty());
    calls.clear();
    struct Other
    {
        const char* exchange;
        const char* mode;
    };
    for (const Other& o : {Other{"Binance", "coin"}, Other{"HTX", "COIN"}, Other{"Kraken", nullptr}})
        EXPECT_TRUE(run(QString::fromLatin1(o.exchange), o.mode ? std::optional<QString>(QString::fromLatin1(o.mode)) : std::nullopt,
                        QStringLiteral("15m"))
                        .empty())
            << o.exchange;
    EXPECT_TRUE(calls.isEmpty());
    for (const auto& [tf, period] : std::vector<std::pair<const char*, const char*>>{
             {"1m", "5m"}, {"3m", "5m"}, {"30m", "30m"}, {"2h", "2h"}, {"12h", "12h"}, {"1d", "1d"}, {"3d", "15m"}, {"1w", "15m"}})
        EXPECT_EQ(BinanceMarketInsightDerivativeProvider::periodOf(QString::fromLatin1(tf)), QString::fromLatin1(period)) << tf;
}
