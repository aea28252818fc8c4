/*
 * Runs the open-interest and recent-trade providers against a fake HTTP server for each exchange,
 * and then with coroutine lambdas in place of the HTTP GET. A provider is built from three
 * callables, for the exchange name, the base address and the GET, so a test steers it by swapping
 * one of them. The fixture tests start a venue, aim a provider at its address, await fetch, and
 * check both the returned rows and the requests the server recorded. A faulty reply has to be
 * queued before the fetch it is meant for. The HTTP service lives in a global registry, so it is
 * installed before and reset after each fixture test.
 */
#include <gtest/gtest.h>

#include "common/market_intelligence/providers/market_insight_derivative_provider.h"
#include "common/market_intelligence/providers/market_insight_trade_provider.h"
#include "global/service_registry.h"
#include "market_intelligence/venue_fakes.h"
#include "support/async_wait.h"
#include "support/http_client_setup.h"
#include "support/qstring_printer.h"

namespace morvi::test {
namespace {

using Mode = MarketInsightMarketMode;

// SetUp puts the HTTP service in place before either helper asks for httpServiceGet(), and the
// reset keeps one test's service from reaching the next.
class MarketInsightProviders : public ::testing::Test
{
protected:
    void SetUp() override { putDirectHttpService(); }
    void TearDown() override { ServiceRegistry::instance().reset(); }

    // Hands the provider an awkward name and address on purpose: "Binance" arrives as " binance "
    // and the address ends in a slash. The tests pass only if the provider still recognises the
    // exchange and reaches the venue's exact paths. Name and address are copied into the lambdas,
    // so the provider holds no reference to the VenueFake.
    static ExistingMarketInsightDerivativeProvider derivatives(const VenueFake& v)
    {
        const QString name = v.name;
        const QString url = v.url();
        return ExistingMarketInsightDerivativeProvider([name] { return QStringLiteral(" %1 ").arg(name.toLower()); },
                                                       [url](const QString&, const QString&) { return url + u'/'; },
                                                       ExistingMarketInsightDerivativeProvider::httpServiceGet());
    }
    // Unlike derivatives(), this passes the name and address unchanged. The GET comes from the
    // derivative provider's factory, as both kinds of provider take the same callable.
    static ExistingMarketInsightTradeProvider trades(const VenueFake& v)
    {
        const QString name = v.name;
        const QString url = v.url();
        return ExistingMarketInsightTradeProvider([name] { return name; },
                                                  [url](const QString&, const QString&) { return url; },
                                                  ExistingMarketInsightDerivativeProvider::httpServiceGet());
    }
};

TEST_F(MarketInsightProviders, OpenInterestWithFundingFromEveryExchange)
{
    for (FakeVenue venue : allVenues()) {
        const VenueFake v = startVenue(venue);
        // The server pointer is dereferenced further down, so a venue that did not start ends the
        // whole test here, including the venues still to come.
        ASSERT_TRUE(v.rest) << v.name.toStdString();
        auto provider = derivatives(v);
        // Each exchange gets the same dashed swap symbol and has to turn it into its own form,
        // which the switch below checks: BTCUSDT for Binance, BTC-USDT for HTX, unchanged for OKX.
        auto points = await(provider.fetch(std::nullopt, 300, Mode::futures, QStringLiteral("BTC-USDT-SWAP"), QStringLiteral("15m")));
        if (venue == FakeVenue::Bitget) {
            // One current sample per call, gathered by the provider.
            ASSERT_EQ(points.size(), 1u);
            pumpFor(5);
            points = await(provider.fetch(std::nullopt, 300, Mode::futures, QStringLiteral("BTCUSDT"), QStringLiteral("15m")));
            // Only a lower bound holds, because a sample that repeats the previous timestamp does
            // not add a second point.
            EXPECT_GE(points.size(), 1u);
        } else {
            ASSERT_GE(points.size(), 2u) << v.name.toStdString();
        }
        // Strictly rising, so a repeated timestamp fails as well as a wrong order. With a single
        // point the loop does not run.
        for (std::size_t i = 1; i < points.size(); ++i)
            EXPECT_LT(points[i - 1].timestamp, points[i].timestamp) << v.name.toStdString();
        EXPECT_GT(points.back().openInterest, 0);
        EXPECT_TRUE(points.back().hasFundingRateData) << v.name.toStdString();
        const auto oi = v.rest->requestsTo(v.openInterestPath);
        // Must be an ASSERT, since front() on an empty list is undefined behaviour.
        ASSERT_FALSE(oi.isEmpty()) << v.name.toStdString();
        const QUrlQuery& query = oi.front().query;
        // The caller asked for 300 points of 15m, and each query shows how that is adapted.
        // Binance gets the full 300, while ByBit is capped at 200, OKX at 100 and HTX at 50. ByBit
        // and HTX also spell the period 15min.
        switch (venue) {
        case FakeVenue::Binance:
            EXPECT_EQ(query.queryItemValue("symbol"), QStringLiteral("BTCUSDT"));
            EXPECT_EQ(query.queryItemValue("period"), QStringLiteral("15m"));
            EXPECT_EQ(query.queryItemValue("limit"), QStringLiteral("300"));
            break;
        case FakeVenue::ByBit:
            EXPECT_EQ(query.queryItemValue("category"), QStringLiteral("linear"));
            EXPECT_EQ(query.queryItemValue("intervalTime"), QStringLiteral("15min"));
            EXPECT_EQ(query.queryItemValue("limit"), QStringLiteral("200"));
            break;
        case FakeVenue::OKX:
            EXPECT_EQ(query.queryItemValue("instId"), QStringLiteral("BTC-USDT-SWAP"));
            EXPECT_EQ(query.queryItemValue("limit"), QStringLiteral("100"));
            break;
        case FakeVenue::Bitget:
            EXPECT_EQ(query.queryItemValue("category"), QStringLiteral("USDT-FUTURES"));
            break;
        case FakeVenue::HTX:
            EXPECT_EQ(query.queryItemValue("contract_code"), QStringLiteral("BTC-USDT"));
            EXPECT_EQ(query.queryItemValue("period"), QStringLiteral("15min"));
            EXPECT_EQ(query.queryItemValue("size"), QStringLiteral("50"));
            break;
        }
        EXPECT_FALSE(v.rest->requestsTo(v.fundingPath).isEmpty());
        // Spot asks nothing.
        v.rest->clearRequests();
        EXPECT_TRUE(await(provider.fetch(std::nullopt, 300, Mode::spot, QStringLiteral("BTCUSDT"), QStringLiteral("15m"))).empty());
        // Meaningful only because the futures requests were cleared first. An empty list alone
        // would not show that spot mode stays off the network.
        EXPECT_TRUE(v.rest->requests().isEmpty());
    }
}

// Each fault is tried on three requests in turn: open interest, funding and futures trades. The
// order matters, because the open-interest fault has to be used up by the first fetch; the second
// expects that path to answer normally again while only funding fails.
TEST_F(MarketInsightProviders, EveryFailureGivesAnEmptyListAndFundingFailsAlone)
{
    struct Fault
    {
        const char* name;
        FakeHttpServer::Reply reply;
    };
    // Two replies carry an HTTP error status, and two carry no error status but a body that cannot
    // be parsed. The 400 has a well-formed JSON body, so parsing successfully must not be enough
    // to count as success.
    const std::vector<Fault> faults{{"4xx", FakeHttpServer::Reply::json(R"({"code":-1121,"msg":"Invalid symbol."})", 400)},
                                    {"5xx", FakeHttpServer::Reply::withStatus(503, "busy")},
                                    {"empty", FakeHttpServer::Reply::json("")},
                                    {"malformed", FakeHttpServer::Reply::json("{\"data\": [oops")}};
    for (FakeVenue venue : allVenues()) {
        const VenueFake v = startVenue(venue);
        ASSERT_TRUE(v.rest);
        for (const Fault& f : faults) {
            // A new provider per fault, because the Bitget one gathers samples across calls.
            // Points kept from an earlier round would otherwise fill the list that has to be empty
            // here.
            auto provider = derivatives(v);
            v.rest->enqueue(v.openInterestPath, f.reply);
            EXPECT_TRUE(await(provider.fetch(std::nullopt, 300, Mode::futures, QStringLiteral("BTCUSDT"), QStringLiteral("1h"))).empty())
                << v.name.toStdString() << " " << f.name;
            // A failed funding request leaves the open interest, without funding.
            v.rest->enqueue(v.fundingPath, f.reply);
            const auto points = await(provider.fetch(std::nullopt, 300, Mode::futures, QStringLiteral("BTCUSDT"), QStringLiteral("1h")));
            ASSERT_FALSE(points.empty()) << v.name.toStdString() << " " << f.name;
            // The flag is what tells a missing rate from a real rate of zero, as fundingRate is 0
            // in both cases.
            EXPECT_FALSE(points.back().hasFundingRateData) << v.name.toStdString() << " " << f.name;
            EXPECT_EQ(points.back().fundingRate, 0);

            auto tradeProvider = trades(v);
            v.rest->enqueue(v.futuresTradesPath, f.reply);
            EXPECT_TRUE(await(tradeProvider.fetch(QStringLiteral("USDT"), 1000, Mode::futures, QStringLiteral("BTCUSDT"))).empty())
                << v.name.toStdString() << " " << f.name;
        }
        // A catalogue without the exchange's address gives nothing.
        ExistingMarketInsightTradeProvider missing([name = v.name] { return name; },
                                                   [](const QString&, const QString&) -> QString { throw std::runtime_error("missing"); },
                                                   ExistingMarketInsightDerivativeProvider::httpServiceGet());
        // The address callable throws std::runtime_error, and fetch has to turn that into an empty
        // list instead of letting it reach the caller.
        EXPECT_TRUE(await(missing.fetch(std::nullopt, 10, Mode::spot, QStringLiteral("BTCUSDT"))).empty());
    }
}

TEST_F(MarketInsightProviders, RecentTradesFromEveryExchange)
{
    for (FakeVenue venue : allVenues()) {
        const VenueFake v = startVenue(venue);
        ASSERT_TRUE(v.rest);
        auto provider = trades(v);
        for (Mode mode : {Mode::spot, Mode::futures}) {
            // Exactly one request is expected per mode, so those of the spot pass must not count
            // in the futures pass.
            v.rest->clearRequests();
            // The contract mode is given for futures only, and the rows must carry the same value
            // back, or none for spot.
            const auto list = await(provider.fetch(mode == Mode::futures ? std::optional<QString>(QStringLiteral("USDT")) : std::nullopt,
                                                   1000, mode, QStringLiteral("BTC-USDT")));
            ASSERT_FALSE(list.empty()) << v.name.toStdString();
            for (std::size_t i = 1; i < list.size(); ++i)
                EXPECT_LT(list[i - 1].tradeTime, list[i].tradeTime);
            EXPECT_EQ(list.front().symbol, QStringLiteral("BTC-USDT"));  // as given
            EXPECT_EQ(list.front().mode, mode == Mode::futures ? std::optional<QString>(QStringLiteral("USDT")) : std::nullopt);
            EXPECT_TRUE(list.front().tradeId.has_value());
            // isBuyerMaker set means the trade counts as a sell. Requiring both sides catches a
            // parser that reads the venue's side field as one constant value.
            bool sells = false, buys = false;
            for (const auto& t : list)
                (t.isBuyerMaker ? sells : buys) = true;
            EXPECT_TRUE(sells && buys) << v.name.toStdString();
            const QString path = mode == Mode::futures ? v.futuresTradesPath : v.spotTradesPath;
            const auto asked = v.rest->requestsTo(path);
            ASSERT_EQ(asked.size(), 1) << v.name.toStdString();
            const QUrlQuery& q = asked.front().query;
            // The limit of 1000 is adapted per venue and mode: Binance, HTX and ByBit futures take
            // it whole, ByBit spot is capped at 60, OKX at 500 and Bitget at 100.
            switch (venue) {
            case FakeVenue::Binance:
                EXPECT_EQ(q.queryItemValue("symbol"), QStringLiteral("BTCUSDT"));
                EXPECT_EQ(q.queryItemValue("limit"), QStringLiteral("1000"));
                break;
            case FakeVenue::ByBit:
                EXPECT_EQ(q.queryItemValue("limit"), mode == Mode::spot ? QStringLiteral("60") : QStringLiteral("1000"));
                EXPECT_EQ(q.queryItemValue("category"), mode == Mode::spot ? QStringLiteral("spot") : QStringLiteral("linear"));
                break;
            case FakeVenue::OKX:
                // The mode decides the instrument here: futures append -SWAP to the dashed pair.
                EXPECT_EQ(q.queryItemValue("instId"), mode == Mode::spot ? QStringLiteral("BTC-USDT") : QStringLiteral("BTC-USDT-SWAP"));
                EXPECT_EQ(q.queryItemValue("limit"), QStringLiteral("500"));
                break;
            case FakeVenue::Bitget:
                EXPECT_EQ(q.queryItemValue("category"), mode == Mode::spot ? QStringLiteral("SPOT") : QStringLiteral("USDT-FUTURES"));
                EXPECT_EQ(q.queryItemValue("limit"), QStringLiteral("100"));
                break;
            case FakeVenue::HTX:
                // HTX names both the parameter and the symbol differently per mode: spot wants a
                // joined lower-case symbol, futures a dashed upper-case contract_code.
                if (mode == Mode::spot)
                    EXPECT_EQ(q.queryItemValue("symbol"), QStringLiteral("btcusdt"));
                else
                    EXPECT_EQ(q.queryItemValue("contract_code"), QStringLiteral("BTC-USDT"));
                EXPECT_EQ(q.queryItemValue("size"), QStringLiteral("1000"));
                break;
            }
        }
    }
}

TEST(MarketInsightTradeRows, DeduplicationCapAndRowRules)
{
    // Price serves as a marker in these rows, so a check can tell which of two duplicates
    // survived.
    auto trade = [](qint64 time, double price, std::optional<qint64> id, bool sell = false) {
        AggTradePayload t;
        t.symbol = QStringLiteral("BTCUSDT");
        t.price = price;
        t.quantity = 1;
        t.tradeTime = time;
        t.isBuyerMaker = sell;
        t.tradeId = id;
        return t;
    };
    // Both trades have id 7. Sorting by time puts the one at time 1 and price 100 first, and the
    // later one is dropped as its duplicate.
    auto out = MarketInsightTradeProvider::sortAndDeduplicate({trade(2, 101, 7), trade(1, 100, 7)}, 10);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].price, 100);  // the earlier after sorting
    // Without ids the rows are compared by their contents: the two identical buys collapse into
    // one, while the sell differs in side and stays, giving 2.
    out = MarketInsightTradeProvider::sortAndDeduplicate({trade(1, 100, {}), trade(1, 100, {}), trade(1, 100, {}, true)}, 10);
    EXPECT_EQ(out.size(), 2u);
    std::vector<AggTradePayload> many;
    for (int i = 0; i < 7000; ++i)
        many.push_back(trade(i + 1, 100, i));
    // The requested 7000 exceeds the hard cap of 6000, and the newest rows win. Times run from 1
    // to 7000, so the oldest 1000 go and the first one left is 1001.
    out = MarketInsightTradeProvider::sortAndDeduplicate(many, 7000);
    ASSERT_EQ(out.size(), 6000u);
    EXPECT_EQ(out.front().tradeTime, 1001);

    // Row rules through a stand-in GET: "m" as the text True counts; a time with a decimal point is dropped.
    Json body = *parseJson(R"([{"a":1,"p":"100","q":"1","T":1000,"m":"True"},{"a":2,"p":"100","q":"1","T":"1000.5","m":false},
                               {"a":"x","p":"0","q":"1","T":1001,"m":false},{"p":"101","q":"2","T":1002,"m":false}])");
    // The GET ignores its arguments, so the address is never contacted. It captures body by
    // reference, which is fine while each fetch is awaited inside this test.
    ExistingMarketInsightTradeProvider p([] { return QStringLiteral("Binance"); },
                                         [](const QString&, const QString&) { return QStringLiteral("http://x"); },
                                         [&body](QString, QList<QPair<QString, QString>>) -> QCoro::Task<std::optional<Json>> {
                                             co_return body;
                                         });
    out = await(p.fetch(std::nullopt, 100, Mode::spot, QStringLiteral("BTCUSDT")));
    // Of the four rows, the second goes for its time "1000.5" and the third, with price 0 and a
    // text id, goes too. The last has no id at all and is still kept.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(out[0].isBuyerMaker);
    EXPECT_FALSE(out[1].tradeId.has_value());
}

TEST(MarketInsightDerivativeRows, JoiningBitgetAccumulationAndSymbolForms)
{
    // The key drops surrounding blanks, separators and a trailing swap marker and is upper-cased,
    // so different spellings of one contract meet. A delivery date stays in it, as in
    // BTCUSD240628.
    EXPECT_EQ(MarketInsightDerivativeProvider::symbolKey(QStringLiteral("  btc-usdt-swap ")), QStringLiteral("BTCUSDT"));
    EXPECT_EQ(MarketInsightDerivativeProvider::symbolKey(QStringLiteral("ETH/USDT")), QStringLiteral("ETHUSDT"));
    EXPECT_EQ(MarketInsightDerivativeProvider::symbolKey(QStringLiteral("BTC_USD_240628")), QStringLiteral("BTCUSD240628"));

    // Bitget: timestamps 1000, 2000, 2000 again, then 3000 with a limit of 2.
    qint64 ts = 1000;
    // Captures ts by reference, so the test moves the exchange's clock between fetches by
    // assigning to it.
    auto get = [&ts](QString url, QList<QPair<QString, QString>>) -> QCoro::Task<std::optional<Json>> {
        // A zero openInterest must fall through to size, which is ts / 100 and so differs per
        // sample. The funding row is stamped 500, before all samples, so its rate has to carry
        // forward to them.
        if (url.endsWith(u"open-interest"))
            co_return *parseJson(QStringLiteral(R"({"data":{"list":[{"openInterest":"0","size":"%1"}],"ts":"%2"}})").arg(ts / 100).arg(ts).toUtf8());
        co_return *parseJson(R"({"data":{"resultList":[{"fundingRate":"-0.0001","fundingRateTimestamp":"500"}]}})");
    };
    ExistingMarketInsightDerivativeProvider p([] { return QStringLiteral("Bitget"); },
                                              [](const QString&, const QString&) { return QStringLiteral("http://x"); }, get);
    auto fetch = [&](int limit) {
        std::vector<qint64> times;
        for (const auto& pt : await(p.fetch(std::nullopt, limit, Mode::futures, QStringLiteral("BTCUSDT"), QStringLiteral("15m"))))
            times.push_back(pt.timestamp);
        return times;
    };
    EXPECT_EQ(fetch(300), std::vector<qint64>{1000});
    ts = 2000;
    EXPECT_EQ(fetch(300), (std::vector<qint64>{1000, 2000}));
    // Fetching again at time 2000 must not add a second point for that timestamp.
    EXPECT_EQ(fetch(300), (std::vector<qint64>{1000, 2000}));
    ts = 3000;
    // Three samples are gathered by now, and the limit of 2 keeps the newest, dropping 1000.
    EXPECT_EQ(fetch(2), (std::vector<qint64>{2000, 3000}));
    const auto last = await(p.fetch(std::nullopt, 2, Mode::futures, QStringLiteral("BTCUSDT"), QStringLiteral("15m")));
    // 3000 / 100 = 30, read from size because openInterest is "0".
    EXPECT_EQ(last.back().openInterest, 30);
    EXPECT_EQ(last.back().fundingRate, -0.0001);
    EXPECT_TRUE(last.back().hasFundingRateData);

    // Bybit: the zero contract figure falls through to the value; OKX instruments per contract mode.
    QList<QString> asked;
    // Serves both the ByBit and the OKX provider, told apart by the end of the address. Each call
    // is recorded as the address, the first parameter's value and then its name; value(0) gives an
    // empty pair if there are no parameters.
    auto bybit = [&asked](QString url, QList<QPair<QString, QString>> q) -> QCoro::Task<std::optional<Json>> {
        asked << url + u'?' + q.value(0).second + u'|' + q.value(0).first;
        if (url.endsWith(u"open-interest"))
            co_return *parseJson(R"({"result":{"list":[{"openInterest":"0","openInterestValue":"5","timestamp":"100"},{"openInterest":"7","timestamp":"200"}]}})");
        // Rows come newest first, and the one-element row has no figure to read, so two points
        // remain.
        if (url.endsWith(u"open-interest-history"))
            co_return *parseJson(R"({"data":[["200","9"],["100","8"],["x"]]})");
        // Other addresses, funding included, count as failed requests, which is why the ByBit rows
        // carry no funding data.
        co_return std::nullopt;
    };
    ExistingMarketInsightDerivativeProvider by([] { return QStringLiteral("ByBit"); },
                                               [](const QString&, const QString&) { return QStringLiteral("http://x"); }, bybit);
    const auto rows = await(by.fetch(std::nullopt, 10, Mode::futures, QStringLiteral("BTCUSDT"), QStringLiteral("4H")));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].openInterest, 5);
    EXPECT_FALSE(rows[0].hasFundingRateData);
    ExistingMarketInsightDerivativeProvider okx([] { return QStringLiteral("OKX"); },
                                                [](const QString&, const QString&) { return QStringLiteral("http://x"); }, bybit);
    asked.clear();
    EXPECT_EQ(await(okx.fetch(QStringLiteral("USDC"), 10, Mode::futures, QStringLiteral("BTCUSDC"), QStringLiteral("3d"))).size(), 2u);
    EXPECT_TRUE(asked.front().contains(QStringLiteral("BTC-USDC-SWAP")));
    // Cleared so that front() below belongs to the COIN fetch and not to the USDC one.
    asked.clear();
    (void)await(okx.fetch(QStringLiteral("COIN"), 10, Mode::futures, QStringLiteral("BTCUSD"), QStringLiteral("1h")));
    EXPECT_TRUE(asked.front().contains(QStringLiteral("BTC-USD-SWAP")));
    // A timeframe without a direct counterpart falls back to another period: 3d becomes 5m on OKX
    // and 12h becomes 4h on ByBit. The period sent can therefore be shorter than the one asked
    // for.
    EXPECT_EQ(OkxMarketInsightDerivativeProvider::periodOf(QStringLiteral("3d")), QStringLiteral("5m"));
    EXPECT_EQ(HtxMarketInsightDerivativeProvider::periodOf(QStringLiteral("4H")), QStringLiteral("4hour"));
    EXPECT_EQ(BybitMarketInsightDerivativeProvider::periodOf(QStringLiteral("12h")), QStringLiteral("4h"));
}

} // namespace
} // namespace morvi::test
