/*
 * Checks the gateway's rules for client order ids, symbols, intervals, reply parsing, balances and
 * context resolution, mostly through tables of inputs and expected results. Static rules are
 * called directly on small JSON texts, while context resolution runs on a gateway object fed by a
 * replaceable account source. That resolution both returns a context and writes keys into the
 * runtime state it is given, so the checks look at both. Tests that need fixed time or accounts
 * install their own clock or source before the calls that read them.
 */
#include <gtest/gtest.h>

#include "blueprint_app/services/runtime_gateway/blueprint_runtime_gateway_service.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "support/qstring_printer.h"

using namespace morvi;
using G = BlueprintRuntimeGatewayService;

namespace {

// The parse result is dereferenced unchecked, so the text must be valid JSON with an object at the
// top. Returning by value keeps the object alive after the parsed temporary is gone.
JsonObject obj(const char* text)
{
    return parseJson(text)->get_object();
}

} // namespace

TEST(GatewayClientOrderId, ShapeMountKeyAndAFixedIdPerIntent)
{
    struct Case
    {
        const char* mountId;
        const char* prefix;  // empty: no client id
    };
    // The mount key keeps letters and digits, lowercased, and at most the last eight:
    // mount_1712345678901234 gives 78901234, and a-b gives ab. With nothing left, as for ___, the
    // whole id is empty rather than an id without an owner.
    const Case cases[] = {
        {"mount_1712345678901234", "mrb_78901234_"},
        {"a-b", "mrb_ab_"},
        {"ABC", "mrb_abc_"},
        {"___", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        const QString id = G::buildBlueprintClientOrderId(QStringLiteral("intent_n1_1700000000123"), QString::fromLatin1(c.mountId));
        if (*c.prefix == 0)
            EXPECT_TRUE(id.isEmpty()) << c.mountId;
        else
            EXPECT_TRUE(id.startsWith(QLatin1String(c.prefix))) << c.mountId << " " << id.toStdString();
    }
    // The tag is base 36 without sign, padded to four digits. Four is a minimum, not a cut: 36^4
    // needs five digits and comes out as 10000.
    EXPECT_EQ(G::intentTag(5), QStringLiteral("0005"));
    EXPECT_EQ(G::intentTag(-5), QStringLiteral("0005"));
    EXPECT_EQ(G::intentTag(36 * 36 * 36 * 36), QStringLiteral("10000"));
    // The time tag is the time of the call in microseconds: two calls for one intent give two ids.
    ManualClock clock(1'700'000'000'000);
    Clock::setInstance(&clock);
    const QString a = G::buildBlueprintClientOrderId(QStringLiteral("intent_n1_1700000000123"), QStringLiteral("m1"));
    // The manual clock stands still between the two reads, so the suffix can be compared exactly.
    EXPECT_TRUE(a.endsWith(u'_' + QString::number(Clock::instance().epochUs(), 36))) << a.toStdString();
    EXPECT_LE(a.size(), 36);  // Binance's limit
    // Clock and mount are unchanged here, so only the intent's own part can make the ids differ.
    EXPECT_NE(a, G::buildBlueprintClientOrderId(QStringLiteral("intent_n2_1700000000123"), QStringLiteral("m1")));
    clock.advance(1);
    EXPECT_NE(a, G::buildBlueprintClientOrderId(QStringLiteral("intent_n1_1700000000123"), QStringLiteral("m1")));
}

TEST(GatewayClientOrderId, WhichOpenOrdersBelongToAMount)
{
    struct Case
    {
        const char* row;
        bool mine;
    };
    // The mount m-ab12 has the key mab12. Prefixes match in either case, under mrb_ or qv_, and
    // the closing underscore counts: mrb_mab123_ must not pass for mab12. A mount id stated in the
    // row or its extra map outranks the prefix both ways, refusing a matching id for m-zz and
    // accepting manual_2 for m-ab12.
    const Case cases[] = {
        {R"({"clientOrderId":"MRB_MAB12_0ABC_XYZ"})", true},
        {R"({"clientOrderId":"qv_mab12_0abc"})", true},
        {R"({"clOrdId":"mrb_mab12_x"})", true},
        {R"({"clientOrderId":"mrb_mab123_0abc"})", false},
        {R"({"clientOrderId":"mrb_other_0abc"})", false},
        {R"({"clientOrderId":"manual_1"})", false},
        {R"({"clientOrderId":"mrb_mab12_0abc","mountId":"m-zz"})", false},
        {R"({"clientOrderId":"mrb_mab12_0abc","extra":{"blueprintMountId":"m-zz"}})", false},
        {R"({"clientOrderId":"manual_2","extra":{"mountId":"m-ab12"}})", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(G::orderBelongsToMount(QStringLiteral("m-ab12"), obj(c.row)), c.mine) << c.row;
    EXPECT_TRUE(G::clientOrderIdMountPrefixes(QStringLiteral("--")).isEmpty());
}

TEST(GatewayRules, TextsIntervalsAndModes)
{
    for (const auto& [in, out] : std::vector<std::pair<const char*, const char*>>{
             {"BTC-USDT-SWAP", "BTCUSDT"}, {"btcusdtswap", "BTCUSDT"}, {" eth-usdt ", "ETHUSDT"}, {"", ""}})
        EXPECT_EQ(G::normalizeSymbolPair(QString::fromLatin1(in)), QString::fromLatin1(out)) << in;
    // Case matters for the month: 1M is 30 days, 2592000000 ms, while 15m is minutes. Text without
    // a unit and a zero count both end at one minute.
    for (const auto& [in, out] : std::vector<std::pair<const char*, qint64>>{
             {"15m", 900000}, {"1h", 3600000}, {"1M", 2592000000LL}, {"90", 60000}, {"0m", 60000}, {"2 d", 172800000}})
        EXPECT_EQ(G::intervalMs(QString::fromLatin1(in)), out) << in;
    // Intervals outside the accepted set move to a neighbour: 8H drops to 6h, 1m rises to 5m. The
    // capital M must be told apart before lowercasing, or a month would become 5m.
    for (const auto& [in, out] : std::vector<std::pair<const char*, const char*>>{
             {"1M", "1d"}, {"1m", "5m"}, {"8H", "6h"}, {"1W", "1d"}, {"4H", "4h"}})
        EXPECT_EQ(G::normalizeOpenInterestSourceTimeframe(QString::fromLatin1(in)), QString::fromLatin1(out)) << in;
    // The order is the order of trial: the given mode, then the one implied by the quote, then
    // empty for no mode. A repeat is dropped, so USDT with BTCUSDT lists USDT once.
    EXPECT_EQ(G::futuresModeCandidates(QStringLiteral("USDT"), QStringLiteral("BTCUSDT")), (QStringList{"USDT", ""}));
    EXPECT_EQ(G::futuresModeCandidates(QStringLiteral("COIN"), QStringLiteral("BTCUSDT")), (QStringList{"COIN", "USDT", ""}));
    EXPECT_EQ(G::futuresModeCandidates(std::nullopt, QStringLiteral("BTCUSD")), (QStringList{"COIN", ""}));
    EXPECT_EQ(G::okxSwapInstId(QStringLiteral("BTC-USDT-SWAP")), QStringLiteral("BTC-USDT-SWAP"));
    EXPECT_EQ(G::okxSwapInstId(QStringLiteral("ETHUSDC")), QStringLiteral("ETH-USDC-SWAP"));
    // A quote that isn't recognised gives an empty id instead of a guessed instrument.
    EXPECT_EQ(G::okxSwapInstId(QStringLiteral("ETHBTC")), QString());
}

TEST(GatewayRules, OrderIdsAndClosesThatFoundNoPosition)
{
    // The names are lowercase because keys are compared without case, so ordId in a reply matches
    // ordid.
    const QStringList ids{"orderid", "ordid", "id", "algoid"};
    EXPECT_EQ(G::extractTextByKeys(Json(obj(R"({"data":[{"ordId":123}]})")), ids), QStringLiteral("123"));
    EXPECT_EQ(G::extractTextByKeys(Json(obj(R"({"result":{"orderId":"77"}})")), ids), QStringLiteral("77"));
    // The search has a depth limit: an orderId beneath seven nested maps is not found.
    EXPECT_EQ(G::extractTextByKeys(Json(obj(R"({"a":{"b":{"c":{"d":{"e":{"f":{"g":{"orderId":1}}}}}}}})")), ids), QString());
    // A socket reply's own id is the request's: the order id inside wins.
    EXPECT_EQ(G::extractOrderIdFromRaw(Json(obj(R"({"id":"req-9","status":200,"result":{"orderId":1000}})"))), QStringLiteral("1000"));
    EXPECT_EQ(G::extractOrderIdFromRaw(Json(obj(R"({"data":{"id":"42"}})"))), QStringLiteral("42"));
    EXPECT_TRUE(G::isNoOpenPositionCloseRejection(nullptr, QStringLiteral("Insufficient Open Positions")));
    EXPECT_TRUE(G::isNoOpenPositionCloseRejection(nullptr, QStringLiteral("当前无持仓可平")));
    // The message says nothing useful here, so the code alone decides: 1048 counts as no position,
    // its neighbour 1049 does not.
    EXPECT_TRUE(G::isNoOpenPositionCloseRejection(Json(obj(R"({"code":1048})")), QStringLiteral("refused")));
    EXPECT_FALSE(G::isNoOpenPositionCloseRejection(Json(obj(R"({"code":1049})")), QStringLiteral("refused")));
}

// Another asset never stands in for USDT.
TEST(GatewayRules, TheBalanceCountsUsdtOnly)
{
    struct Case
    {
        const char* row;
        double balance;
    };
    // A map or list naming another asset is passed over, not summed: the BTC map falls through to
    // equity, 900, and a lone ETH row gives 0. A bare value without an asset is taken as it
    // stands, also when it is text.
    const Case cases[] = {
        {R"({"balance":[{"asset":"BTC"},{"asset":"usdt","total":"250.5"}]})", 250.5},
        {R"({"balance":{"currency":"BTC","amount":2},"equity":900})", 900},
        {R"({"balance":[{"asset":"ETH","amount":3}]})", 0},
        {R"({"balance":{"asset":"BTC","amount":2}})", 0},
        {R"({"balance":"12.5"})", 12.5},
        {R"({"walletBalance":"40"})", 40},
        {R"({})", 0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(G::extractAccountBalance(Json(obj(c.row))), c.balance) << c.row;
}

TEST(GatewayContext, ResolvesAndRecordsTheContextKeys)
{
    ServiceRegistry::instance().reset();
    G gateway;
    QList<Json> accounts;
    // Captured by reference, so later assignments to accounts reach the gateway without setting
    // the source again.
    gateway.setAccountSource([&] { return accounts; });
    struct Case
    {
        const char* metadata;
        const char* state;
        const char* interval;
        const char* market;
        const char* contractMode;  // "-" for none
        double leverage;
    };
    // A key that is present but blank still hides its fallback: the blank interval gives 15m, not
    // the 1h under execution, and an empty contractMode hides mode. A missing market means
    // futures, but an unknown one such as perp means spot. Spot drops the contract mode and holds
    // leverage at 1 despite the 20 in the state. A zero leverage is skipped for the next key, and
    // 300 is capped at 125.
    const Case cases[] = {
        {"{}", "{}", "15m", "futures", "-", 1.0},
        {R"({"interval":"  ","execution":{"interval":"1h"}})", "{}", "15m", "futures", "-", 1.0},
        {R"({"marketType":"SPOT ","contractMode":"usdt"})", R"({"context.leverage":20})", "15m", "spot", "-", 1.0},
        {R"({"marketType":"Future","mode":"coin"})", "{}", "15m", "futures", "COIN", 1.0},
        {R"({"marketType":"perp"})", "{}", "15m", "spot", "-", 1.0},
        {R"({"contractMode":"","mode":"coin"})", "{}", "15m", "futures", "-", 1.0},
        {"{}", R"({"context.mountLeverage":0,"risk.mountLeverage":"20"})", "15m", "futures", "-", 20.0},
        {"{}", R"({"context.leverage":300})", "15m", "futures", "-", 125.0},
    };
    for (const Case& c : cases) {
        // Built anew for each case, since resolving writes into the state and would carry keys
        // over to the next row.
        BlueprintRuntimeState state = BlueprintRuntimeState::fromJson(obj(c.state));
        const BlueprintRuntimeGatewayContext ctx = gateway.resolveContext(obj(c.metadata), QStringLiteral("live"), state);
        EXPECT_EQ(ctx.backtestInterval, QString::fromLatin1(c.interval)) << c.metadata;
        EXPECT_EQ(ctx.marketType, QString::fromLatin1(c.market)) << c.metadata;
        if (*c.contractMode == '-')
            EXPECT_FALSE(ctx.contractMode.has_value()) << c.metadata;
        else
            EXPECT_EQ(ctx.contractMode.value_or(QString()), QString::fromLatin1(c.contractMode)) << c.metadata;
        EXPECT_DOUBLE_EQ(ctx.leverage, c.leverage) << c.metadata << c.state;
        EXPECT_EQ(state.contains("context.contractMode"), *c.contractMode != '-') << c.metadata;
    }
    // The empty case writes only the three keys.
    BlueprintRuntimeState empty;
    (void)gateway.resolveContext({}, QStringLiteral("live"), empty);
    EXPECT_EQ(empty.keys(), (QStringList{"context.interval", "context.leverage", "context.marketType"}));
    // Resolved again, the values held alike stay where they are; a leverage held as a whole number becomes the
    // fraction the context writes.
    const std::shared_ptr<const Json> interval = empty.shared("context.interval");
    empty.set("context.leverage", std::int64_t(1));
    (void)gateway.resolveContext({}, QStringLiteral("live"), empty);
    // Compares pointers, not text: an equal value written again would still fail.
    EXPECT_EQ(empty.shared("context.interval"), interval);
    EXPECT_TRUE(empty.value("context.leverage").is_double());

    // The default active account: active rows first, then the default among them.
    accounts = {Json(obj(R"({"id":1,"platform":"Binance","status":0,"isDefault":1})")),
                Json(obj(R"({"id":2,"platform":"Binance","status":1,"isDefault":0})")),
                Json(obj(R"({"id":3,"platform":"OKX","status":1,"isDefault":1})"))};
    BlueprintRuntimeState s;
    s.set("context.symbol", "btc-usdt-swap");
    // The blank accountKey hides the one under execution, so the default account is chosen. Row 1
    // is default but inactive and row 2 active but not default, which leaves row 3.
    auto ctx = gateway.resolveContext(obj(R"({"accountKey":"","execution":{"accountKey":"Binance:id:2"}})"), "live", s);
    EXPECT_EQ(ctx.accountKey, QStringLiteral("OKX:id:3"));
    EXPECT_EQ(ctx.platform, QStringLiteral("OKX"));
    EXPECT_EQ(QString::fromUtf8(s.value("context.symbol").as_string().c_str()), QStringLiteral("BTCUSDT"));
    // With no active row, the default among the inactive ones is used. The key keeps the
    // platform's spelling, while the context's platform is in capitals.
    accounts = {Json(obj(R"({"id":1,"platform":"Binance","status":0})")),
                Json(obj(R"({"id":2,"platform":"Binance","status":0,"isDefault":1})"))};
    BlueprintRuntimeState fresh;
    ctx = gateway.resolveContext({}, "live", fresh);
    EXPECT_EQ(ctx.accountKey, QStringLiteral("Binance:id:2"));
    EXPECT_EQ(ctx.platform, QStringLiteral("BINANCE"));

    // A non-map execution fails before anything is written.
    for (const char* bad : {R"({"execution":"x"})", R"({"execution":[1]})"}) {
        BlueprintRuntimeState untouched;
        EXPECT_THROW(gateway.resolveContext(obj(bad), "live", untouched), std::invalid_argument);
        EXPECT_EQ(untouched.size(), 0);
    }
}
