/*
 * Opens the order window's controller for a spot order and checks that its available balance
 * follows the exchange's max-avail-size answer, not the 5 USDT in the stored record. Setup
 * supplies one logged-in account and binds the OKX service to the router; the test then opens the
 * controller, waits for the answer, switches the side and waits again. The controller lives in the
 * service registry under a tag and is removed before the service is unbound.
 */
#include "okx_fixture.h"

#include "common/services/market/trade_platform_router.h"
#include "common/services/order_service.h"
#include "pages/window/create_order/create_order_controller.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// An OKX spot order window of a logged-in OKX account, the router answering OKX with the service.
class OkxOrderWindow : public OkxFixture
{
protected:
    void SetUp() override
    {
        OkxFixture::SetUp();
        // The passphrase is stored with blanks around it, so the header check in the test shows
        // that it is trimmed before use.
        record = Json(JsonObject{{"id", 4},
                                 {"platform", "OKX"},
                                 {"name", "okx"},
                                 {"status", 1},
                                 {"apiKey", kOkxKey},
                                 {"apiSecret", kOkxSecret},
                                 {"apiPassphrase", std::string(" ") + kOkxPassphrase + " "},
                                 {"balance", JsonObject{{"asset", "USDT"}, {"amount", "5"}}}});
        auto& orders = ServiceRegistry::instance().put(std::make_unique<OrderService>());
        orders.setAccountSource({.records = [this] { return QList<Json>{record}; },
                                 .currentLoggedIn = [this]() -> std::optional<Json> { return record; },
                                 .withCredentials = [](Json r) -> QCoro::Task<std::optional<Json>> { co_return r; }});
        TradePlatformRouter::bindService<OkxService>(QStringLiteral("OKX"));
    }
    void TearDown() override
    {
        // A test may end before open() has registered the controller, so removal depends on it
        // being there.
        if (ServiceRegistry::instance().isRegistered<CreateOrderController>(kTag))
            ServiceRegistry::instance().remove<CreateOrderController>(kTag, true);
        TradePlatformRouter::unbindService(QStringLiteral("OKX"));
        OkxFixture::TearDown();
    }
    // The registry takes ownership; the returned reference holds until TearDown removes the
    // controller.
    CreateOrderController& open()
    {
        auto c = std::make_unique<CreateOrderController>();
        CreateOrderData d;
        d.symbol = QStringLiteral("BTCUSDT");
        d.type = QStringLiteral("Spot");
        d.prefix = QStringLiteral("BTC");
        d.suffix = QStringLiteral("USDT");
        d.currentPrice = 100;
        c->setOrderData(d);
        return ServiceRegistry::instance().put(std::move(c), false, kTag);
    }
    // The count is the total since the start, earlier requests included. Both wait results are
    // ignored, so after a timeout the caller's expectation reports the value found.
    std::optional<double> balanceOnceAnswered(CreateOrderController& c, int requests)
    {
        spinUntil([&] { return fake.requestsTo("/api/v5/account/max-avail-size").size() >= requests; });
        spinUntil([&] { return c.availableBalance.value().value_or(0) > 0; });
        return c.availableBalance.value();
    }

    static inline const QString kTag = QStringLiteral("okx_order_window_test");
    Json record;
};

} // namespace

// The spot window trades what the exchange says the account may buy (in the quote asset) or sell
// (in the base asset), never the stored balance.
TEST_F(OkxOrderWindow, SpotTradableAmountComesFromTheExchangePerSide)
{
    CreateOrderController& c = open();
    EXPECT_EQ(balanceOnceAnswered(c, 1), std::optional<double>(1200));
    const auto req = fake.requestsTo("/api/v5/account/max-avail-size").last();
    EXPECT_EQ(req.query.queryItemValue("instId"), "BTC-USDT");
    EXPECT_EQ(req.query.queryItemValue("tdMode"), "cash");
    EXPECT_EQ(req.header("OK-ACCESS-PASSPHRASE"), QByteArray(kOkxPassphrase));

    // Taken before the switch, so that the wait below needs one request more.
    const auto asked = fake.requestsTo("/api/v5/account/max-avail-size").size();
    c.spotSide.set(1);
    EXPECT_EQ(c.availableBalance.value(), std::optional<double>(0)) << "until the exchange answers";
    EXPECT_EQ(balanceOnceAnswered(c, int(asked) + 1), std::optional<double>(0.25));
}
