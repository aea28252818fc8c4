#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "common/models/trade_platform.h"
#include "common/services/config_service.h"
#include "common/services/market/trade_platform_router.h"
#include "global/service_registry.h"
#include "support/async_wait.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// Runs f and reduces a failure to its text key, so that a test can compare it in one line. Just
// the two configuration errors are caught; another exception passes through and fails the test.
template <class F>
QString configErrorKey(F&& f)
{
    try {
        f();
    } catch (const TradePlatform::TradePlatformConfigError& e) {
        return e.textKey;
    } catch (const UnsupportedPlatformError& e) {
        return e.textKey;
    }
    // Reached when f did not throw, so a comparison with an expected key then fails.
    return {};
}

class CatalogueFixture : public ::testing::Test
{
protected:
    // The registry owns the service; config just points at it and is valid until the reset in
    // TearDown.
    void SetUp() override { config = &ServiceRegistry::instance().put(std::make_unique<ConfigService>()); }
    void TearDown() override
    {
        ServiceRegistry::instance().reset();
        // The variable must be gone before the reload, otherwise the catalogue would read the
        // test's endpoints again and pass them on to later tests.
        qunsetenv("MORVI_ENDPOINTS_FILE");
        TradePlatform::reload();
    }
    // Writes the overrides and makes the catalogue read them. The file is closed first so that its
    // content is on disk, then the variable is set, then the reload picks it up; another order
    // would load the old values.
    void writeEndpoints(const QByteArray& json)
    {
        QFile f(dir.filePath(QStringLiteral("endpoints.json")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(json);
        f.close();
        qputenv("MORVI_ENDPOINTS_FILE", f.fileName().toUtf8());
        TradePlatform::reload();
    }
    // The directory and the endpoints file in it are deleted with the fixture, after TearDown has
    // already stopped the catalogue from using them.
    QTemporaryDir dir;
    ConfigService* config = nullptr;
};

// A stand-in exchange service for the router.
class StubService final : public TradePlatformService
{
public:
    // Has to be the name it is bound under in the router test, as callers identify a service by
    // this text.
    QString platformName() const override { return QStringLiteral("Binance"); }
    QCoro::Task<void> connectMarketWs() override { co_return; }
    QCoro::Task<void> connectFuturesWs() override { co_return; }
    // The stub opens no sockets and so has no stream to give. A test that needs frames cannot use
    // it.
    WebSocketMessageStream* marketStream() override { return nullptr; }
    WebSocketMessageStream* futuresStream() override { return nullptr; }
    QCoro::Task<void> connectKlineWs(SocketConnectedCallback) override { co_return; }
    QCoro::Task<void> connectFuturesKlineWs(SocketConnectedCallback) override { co_return; }
    WebSocketMessageStream* kLineStream() override { return nullptr; }
    WebSocketMessageStream* futuresKlineStream() override { return nullptr; }
    QCoro::Task<void> sendKline(Json) override { co_return; }
    QCoro::Task<void> sendFuturesKline(Json) override { co_return; }
    QCoro::Task<void> closeSpotWs() override { co_return; }
    QCoro::Task<void> closeFuturesWs() override { co_return; }
    QCoro::Task<void> closeKlineWs() override { co_return; }
    QCoro::Task<void> closeFuturesKlineWs() override { co_return; }
    Json buildKlineSubscribe(const QString&, const QString&, const QString&) override { return {}; }
    Json buildKlineUnsubscribe(const QString&, const QString&, const QString&) override { return {}; }
    Json buildAggTradeSubscribe(const QString&, const QString&) override { return {}; }
    Json buildAggTradeUnsubscribe(const QString&, const QString&) override { return {}; }
    QCoro::Task<void> depthSubscribe(QString, QString, QString) override { co_return; }
    QCoro::Task<void> depthUnsubscribe(QString, QString, QString) override { co_return; }
    // Like the other coroutines here, it finishes without suspending, so awaiting it needs no
    // network and no timer.
    QCoro::Task<QList<KLineEntity>> fetchKline(QString, QString, int, QString, QString, KlineRange) override
    {
        co_return {};
    }
    QCoro::Task<std::shared_ptr<DepthBookModel>> getDepth(QString, QString, QString) override
    {
        // The result is a null pointer, not an empty book, so a caller has to check it before use.
        co_return std::shared_ptr<DepthBookModel>();
    }
    QCoro::Task<QList<Json>> getMarketPrice() override { co_return {}; }
    QString buildContractTag(const QString&) override { return {}; }
    std::optional<QString> getContractTagText(const QString&) override { return {}; }
    QCoro::Task<QList<Json>> fetchSpotOpenOrders(QString, QString, QString) override { co_return {}; }
    QCoro::Task<QList<Json>> fetchSpotOrderHistory(QString, QString, QString) override { co_return {}; }
    QCoro::Task<QList<Json>> fetchSpotTradeHistory(QString, QString, QString) override { co_return {}; }
    QCoro::Task<QList<Json>> fetchFuturesOpenOrders(QString, QString, QString) override { co_return {}; }
    QCoro::Task<QList<Json>> fetchFuturesOrderHistory(QString, QString, QString) override { co_return {}; }
    QCoro::Task<QList<Json>> fetchFuturesPositions(QString, QString, QString) override { co_return {}; }
    QCoro::Task<QList<Json>> fetchFuturesPositionHistory(QString, QString, QString) override { co_return {}; }
    QCoro::Task<QList<Json>> fetchUserBalanceList(QString, QString, QString, bool) override { co_return {}; }
    // The braces make an empty optional, meaning "nothing parsed", which differs from an optional
    // that holds an empty list.
    std::optional<QList<Json>> parseUserBalanceList(const QByteArray&, bool) override { return {}; }
    QCoro::Task<void> requestUserBalance(QString, QString, QString, bool, QString) override { co_return; }
    QCoro::Task<std::optional<QString>> createUserListenKey(QString, bool) override { co_return {}; }
    QCoro::Task<void> keepAliveUserListenKey(QString, bool, QString) override { co_return; }
    QString buildUserWsUrl(bool, const QString&) override { return {}; }
    QString buildUserWsKey(const QString&, bool) override { return {}; }
    QCoro::Task<void> initUserWs(QString, QString, QString, bool, QString) override { co_return; }
    void handleUserWsEvent(const QString&, const QByteArray&, bool, bool) override {}
    QCoro::Task<bool> loginHandle(Json) override { co_return true; }
    QCoro::Task<Json> verifyApiKey(QString, QString, QString) override
    {
        co_return Json(JsonObject{{"status", 0}});
    }
    QCoro::Task<Json> verifyApiPermissions(QString, QString, QString) override { co_return permissions; }
    Json permissions = JsonObject();
};

} // namespace

TEST_F(CatalogueFixture, RecordsCarryEveryKeyInCatalogueOrder)
{
    // Keys that each exchange's record must have. spot_order_ws is left out because just HTX has
    // it; it is checked on its own below.
    const QStringList keys{"name", "value", "logo", "spot_http", "spot_ws", "spot_kline_ws", "spot_nav",
                           "spot_user_ws", "spot_order_type", "futures_usdt_http", "futures_coin_http",
                           "futures_usdt_ws", "futures_coin_ws", "futures_kline_usdt_ws", "futures_kline_coin_ws",
                           "futures_user_ws", "futures_nav", "futures_order_type", "time_in_force",
                           "futures_max_lever", "interval"};
    const auto& list = TradePlatform::entries();
    ASSERT_EQ(list.size(), 5u);
    QStringList names;
    for (const Json& e : list) {
        names << JsonRead::str(e, "name");
        for (const QString& k : keys)
            EXPECT_FALSE(JsonRead::field(e, k.toStdString()).is_null()) << JsonRead::str(e, "name").toStdString()
                                                                        << " lacks " << k.toStdString();
        EXPECT_EQ(JsonRead::integer(e, "futures_max_lever"), 50);
        const JsonArray intervals = JsonRead::array(e, "interval");
        // Stops the test here if the count is wrong, because the fixed indexes 0, 9 and 14 below
        // rely on it.
        ASSERT_EQ(intervals.size(), 15u);
        EXPECT_EQ(JsonRead::str(intervals[0], "name"), "M1");
        EXPECT_EQ(JsonRead::str(intervals[9], "value"), "8h");
        EXPECT_EQ(JsonRead::str(intervals[14], "value"), "1M");
        // HTX departs from the other four in two places: it has a spot_order_ws address, and its
        // third futures order type carries another label.
        const bool htx = JsonRead::str(e, "name") == u"HTX";
        // Comparing the two flags catches both directions: HTX without the key, and another
        // exchange with it.
        EXPECT_EQ(!JsonRead::field(e, "spot_order_ws").is_null(), htx);
        EXPECT_EQ(JsonRead::str(JsonRead::array(e, "futures_order_type")[2], "name"),
                  htx ? "conditional_market_order_label" : "market_take_profit_stop_loss_label");
    }
    EXPECT_EQ(names, (QStringList{"Binance", "ByBit", "OKX", "Bitget", "HTX"}));
}

TEST_F(CatalogueFixture, LookUpsByNameAndActiveSource)
{
    // The name is trimmed and compared without regard to case, so " bybit " finds ByBit. The
    // router is stricter and throws for a name in the wrong case.
    EXPECT_EQ(TradePlatform::getPlatformValue("spot_ws", " bybit "), "wss://stream.bybit.com/v5/public/spot");
    EXPECT_EQ(configErrorKey([] { TradePlatform::getPlatformValue("spot_ws", "Kraken"); }),
              "trade_platform_platform_key_config_missing");
    // An empty value fails like an absent key.
    EXPECT_EQ(configErrorKey([] { TradePlatform::getPlatformValue("spot_user_ws", "OKX"); }),
              "trade_platform_platform_key_config_missing");

    // getTradePlatformUrl takes no platform name; it uses the active data source from the config
    // service. Binance has no spot_order_ws, and the error key here differs from the one of a
    // look-up by name.
    config->defaultDataSource().set("Binance");
    EXPECT_EQ(configErrorKey([] { TradePlatform::getTradePlatformUrl("spot_order_ws"); }),
              "trade_platform_config_missing");
    config->defaultDataSource().set("HTX");
    EXPECT_EQ(TradePlatform::getTradePlatformUrl("spot_order_ws"), "wss://api.huobi.pro/ws/trade");

    // The stored source may be in lower case: it is resolved to the catalogue's "OKX" before the
    // service is fetched, though the router itself wants the exact name.
    config->defaultDataSource().set("okx");
    EXPECT_EQ(TradePlatform::getTradePlatformService().platformName(), "OKX");
    config->defaultDataSource().set("");
    EXPECT_EQ(configErrorKey([] { TradePlatform::getTradePlatformService(); }), "trade_platform_service_unsupported");
}

TEST_F(CatalogueFixture, EndpointsFileOverridesPerKeyAndRefusesPlainTextToRemoteHosts)
{
    writeEndpoints(R"({
        "Binance": {"spot_ws": "ws://127.0.0.2:4567/ws/!miniTicker@arr", "spot_http": "http://localhost:81",
                    "futures_usdt_ws": "ws://stream.example.com/x", "futures_usdt_http": "http://10.0.0.1:80",
                    "futures_coin_ws": "wss://mirror.example.com:9999/y", "name": "Other"},
        "HTX": {"spot_kline_ws": "ws://[::1]:9000/ws"}
    })");
    struct Case
    {
        const char* platform;
        const char* key;
        const char* expected;
    };
    // A refused override leaves the built-in value and does not affect its neighbours:
    // futures_usdt_ws keeps its wss address while spot_ws from the same object is replaced.
    // spot_kline_ws of Binance stays built-in too, as the file sets that key for HTX alone.
    const Case cases[] = {
        {"Binance", "spot_ws", "ws://127.0.0.2:4567/ws/!miniTicker@arr"},
        {"Binance", "spot_http", "http://localhost:81"},
        {"Binance", "futures_usdt_ws", "wss://fstream.binance.com/market/stream?streams=!ticker@arr"},
        {"Binance", "futures_usdt_http", "https://fapi.binance.com"},
        {"Binance", "futures_coin_ws", "wss://mirror.example.com:9999/y"},
        {"Binance", "name", "Binance"},
        {"Binance", "spot_kline_ws", "wss://stream.binance.com:9443/ws"},
        {"HTX", "spot_kline_ws", "ws://[::1]:9000/ws"},
    };
    // The key comes first and the platform second, the reverse of the order in Case.
    for (const Case& c : cases)
        EXPECT_EQ(TradePlatform::getPlatformValue(c.key, c.platform), c.expected) << c.platform << " " << c.key;
}

TEST(TradePlatformRouter, ExactNamesAndStandInsForMissingServices)
{
    // The catalogue spells it "ByBit", so one letter in the wrong case is enough to be refused.
    EXPECT_EQ(configErrorKey([] { TradePlatformRouter::getService("Bybit"); }), "unsupported_platform");
    EXPECT_EQ(configErrorKey([] { TradePlatformRouter::getService("binance"); }), "unsupported_platform");

    // A known exchange without its service answers "not available", never with another exchange's data.
    StubService binance;
    // The router keeps a function that returns the address of a local object, so the binding must
    // be removed before this test ends.
    TradePlatformRouter::bindService("Binance", [&binance] { return &binance; });
    // Nothing is bound for ByBit here, yet a usable service comes back. It carries the name ByBit
    // and reports failure or empty results, so callers need no null check.
    TradePlatformService& bybit = TradePlatformRouter::getService("ByBit");
    EXPECT_EQ(bybit.platformName(), "ByBit");
    EXPECT_FALSE(TradePlatformRouter::isServiceAvailable("ByBit"));
    const Json answer = await(TradePlatformRouter::verifyApiKey("k", "", "s", "ByBit"));
    EXPECT_NE(JsonRead::integer(answer, "status"), 0);
    EXPECT_TRUE(JsonRead::str(answer, "message").contains("ByBit"));
    EXPECT_TRUE(await(bybit.getMarketPrice()).isEmpty());
    EXPECT_FALSE(await(bybit.loginHandle(Json(JsonObject()))));

    // Comparing addresses shows that the bound object itself is returned, not a copy or a wrapper.
    EXPECT_EQ(&TradePlatformRouter::getService("Binance"), &binance);
    EXPECT_EQ(JsonRead::integer(await(TradePlatformRouter::verifyApiKey("k", "", "s", "Binance")), "status", -9), 0);
    // Must come before binance goes out of scope, since the bound function refers to it.
    TradePlatformRouter::unbindService("Binance");
}

TEST(TradePlatformRouter, PermissionPayloadsResolve)
{
    struct Case
    {
        const char* name;
        const char* payload;
        // checked stands for the three separate checked flags of the result together.
        bool spot, futures, withdrawalDisabled, checked;
        const char* spotMessage;
        const char* futuresMessage;
    };
    // In the first case "yes" counts as true and 0 as false, and with no message the disabled
    // futures side gets the caller's "FUT". In the second, " nope " is trimmed and goes to the
    // disabled spot side alone. A missing status does not count as failure, but a status of 401 or
    // a payload without flags leaves the permissions unchecked and gives both sides a general
    // message.
    const Case cases[] = {
        {"flags", R"({"status":0,"enableSpotAndMarginTrading":"yes","enableFutures":0})", true, false, true, true, "",
         "FUT"},
        {"flags with message", R"({"enableSpotAndMarginTrading":false,"enableFutures":true,"message":" nope "})",
         false, true, true, true, "nope", ""},
        {"failed status", R"({"status":401,"message":""})", false, false, false, false, "Permission check failed",
         "Permission check failed"},
        {"no flags", R"({"status":0})", false, false, false, false,
         "Permission check did not return a valid result", "Permission check did not return a valid result"},
    };
    for (const Case& c : cases) {
        // "SPOT" and "FUT" are the texts for a disabled side when the payload brings no message of
        // its own.
        const PermissionCheckResult r =
            TradePlatformRouter::resolvePermissionResult(*parseJson(std::string_view(c.payload)), "SPOT", "FUT");
        // Stays true even when the check failed: supported tells whether the platform can be
        // checked, not how the check ended.
        EXPECT_TRUE(r.supported) << c.name;
        EXPECT_EQ(r.spotTradingEnabled, c.spot) << c.name;
        EXPECT_EQ(r.futuresTradingEnabled, c.futures) << c.name;
        // No payload says anything about withdrawals. The flag is true when the check gave a valid
        // result and false when it did not.
        EXPECT_EQ(r.withdrawalDisabled, c.withdrawalDisabled) << c.name;
        EXPECT_EQ(r.spotChecked && r.futuresChecked && r.withdrawalChecked, c.checked) << c.name;
        EXPECT_EQ(r.spotMessage, c.spotMessage) << c.name;
        EXPECT_EQ(r.futuresMessage, c.futuresMessage) << c.name;
    }
    // An unknown platform gives an ordinary result with supported false here, where getService
    // would throw.
    const PermissionCheckResult other = await(TradePlatformRouter::verifyPermissionSteps("k", "", "s", "Kraken"));
    EXPECT_FALSE(other.supported);
    EXPECT_EQ(other.spotMessage, "Permission verification is not supported for this platform");
}
