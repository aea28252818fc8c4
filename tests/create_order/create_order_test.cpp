/*
 * Drives the order window and the depth window, with their controllers, against a fake Binance on
 * a manual clock, and checks the windows' number parsing, controls and chart arithmetic on their
 * own. The OrderWindow fixture feeds one account record to the order service, open() puts a
 * controller in the registry and a page over it, and tests then type, click or call the controller
 * and read the outcome from `alerts`, `closed` and the fake's ledger. Time passes only when a test
 * advances the clock, which settle() does while it also runs the event loop. Tests that open
 * several windows must tear each one down before the next, because they share one registry tag.
 * For exchanges other than Binance a recording adapter stands in, and the request it receives is
 * checked instead of a ledger.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "common/components/depth_chart.h"
#include "common/i18n/translation.h"
#include "common/services/bybit/bybit_futures_orders.h"
#include "common/services/config_service.h"
#include "common/services/htx/htx_service.h"
#include "common/services/market/stream_service.h"
#include "common/services/market_data/depth_point.h"
#include "common/services/market_data/market_payloads.h"
#include "common/services/order/order_platform_adapter.h"
#include "common/services/symbol_precision.h"
#include "common/utils/account_key_utils.h"
#include "common/widgets/app_alert_dialog.h"
#include "common/widgets/app_checkbox.h"
#include "common/widgets/input_widget.h"
#include "common/widgets/quantity_slider.h"
#include "global/service_registry.h"
#include "pages/window/create_order/create_order_controller.h"
#include "pages/window/create_order/create_order_page.h"
#include "pages/window/create_order/price_tag.h"
#include "pages/window/depth/depth_controller.h"
#include "pages/window/depth/depth_page.h"
#include "support/async_wait.h"
#include "support/binance_order_harness.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// Takes no language, so the expected text follows the locale active at the call. Tests that switch
// the locale therefore put English back before they end.
QString en(const QString& key, const TextParams& params = {})
{
    return lookUpTextWithParams(key, params);
}

// The real order window over the real order service, adapters and clients against the fake Binance.
class OrderWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(h.ready());
        // The balance of 10 USDT is what the quantity tests calculate with, and a test that needs
        // an account without one erases it before opening the window.
        JsonObject main{{"id", 1},
                        {"platform", "Binance"},
                        {"name", "main"},
                        {"status", 1},
                        {"apiKey", toStd(h.account().apiKey)},
                        {"apiSecret", toStd(h.account().apiSecret)},
                        {"balance", JsonObject{{"asset", "USDT"}, {"amount", "10"}}}};
        record = Json(main);
        accountKey = AccountKeyUtils::resolve(record);
        // The callbacks capture the fixture and read `record` and `loggedIn` when they are called,
        // not now. A test can therefore log the account out or move it to another platform after
        // SetUp, and the order service sees the change at its next question.
        h.orders().setAccountSource({.records = [this] { return QList<Json>{record}; },
                                     .currentLoggedIn = [this]() -> std::optional<Json> {
                                         if (!loggedIn)
                                             return std::nullopt;
                                         return record;
                                     },
                                     .withCredentials = [](Json r) -> QCoro::Task<std::optional<Json>> {
                                         co_return r;
                                     }});
    }
    // GoogleTest runs TearDown before the destructor, so page and controller are already gone
    // here, while `h`, a member, lives until this body has finished and can still settle.
    ~OrderWindow() override
    {
        // Nothing of the order service may still be on its way when the harness goes.
        if (h.ready())
            h.settle();
    }
    void TearDown() override
    {
        // The page goes first because it works on the controller through a raw pointer. Tests also
        // call this by hand between rounds and must then set `page` to null: GoogleTest calls it
        // once more at the end, and deleting a null pointer does nothing, while deleting the old
        // one again would be undefined. The registration check makes the second call harmless for
        // the controller.
        delete page;
        if (ServiceRegistry::instance().isRegistered<CreateOrderController>(kTag))
            ServiceRegistry::instance().remove<CreateOrderController>(kTag, true);
    }

    // Opens a window of BTCUSDT at price 25 (futures) or 100 (spot); the live price is fresh.
    CreateOrderController& open(const QString& type, std::optional<QString> presetType = std::nullopt,
                                std::optional<double> presetPrice = std::nullopt, std::optional<QString> presetText = std::nullopt)
    {
        // The order data goes in before the controller is registered and before the page is built,
        // so both start from a filled controller. A preset price also sets the side to BUY;
        // without one the side is left unset in the data.
        auto c = std::make_unique<CreateOrderController>();
        CreateOrderData d;
        d.symbol = QStringLiteral("BTCUSDT");
        d.type = type;
        d.prefix = QStringLiteral("BTC");
        d.suffix = QStringLiteral("USDT");
        if (type == QLatin1String("Futures"))
            d.mode = QStringLiteral("USDT");
        // The two prices are the basis of the worked numbers in the tests below: futures triggers
        // are judged against 25, spot triggers against 100.
        d.currentPrice = type == QLatin1String("Futures") ? 25 : 100;
        d.initialOrderType = presetType;
        d.initialOrderPrice = presetPrice;
        d.initialOrderPriceText = presetText;
        if (presetPrice)
            d.initialOrderSide = QStringLiteral("BUY");
        c->setOrderData(d);
        // The registry takes ownership, and `ctl` is only a view that ends with the remove in
        // TearDown. A second open() under the same tag therefore has to follow a removal.
        ctl = &ServiceRegistry::instance().put(std::move(c), false, kTag);
        // The page's close callback only counts. The page itself stays alive after a close, so
        // tests can still read its fields, and a window that closed twice would show as 2.
        page = new CreateOrderPage(ctl, QStringLiteral("Order"), QString(), [this] { ++closed; });
        page->resize(400, 441);
        page->QWidget::show();
        // The controller is both sender and context object, so the connection ends with it and a
        // later window does not add to `alerts` through an old one.
        QObject::connect(ctl, &CreateOrderController::alertShown, ctl,
                         [this](const QString&, const QString& message) { alerts << message; });
        return *ctl;
    }

    // Lets the event loop and the manual clock run until `pred` holds.
    template <class Pred>
    bool settle(Pred pred, int rounds = 400)
    {
        // Each round gives the event loop up to 20 ms and then moves the manual clock by 50 ms, so
        // network replies and timers both make progress. The default 400 rounds cover 20 seconds
        // of manual time; the final check counts an outcome that the last advance brought about.
        for (int i = 0; i < rounds; ++i) {
            if (pred())
                return true;
            spinUntil(pred, 20);
            h.clock().advance(50);
        }
        return pred();
    }

    QList<FakeBinance::LedgerOrder> plainOrders(bool futures) const
    {
        QList<FakeBinance::LedgerOrder> out;
        // The ledger holds entries and algo orders of both markets side by side. Leaving algo
        // orders out keeps TP/SL legs from being counted as entries. The cast is needed because
        // this method is const while the ledger is reached through a harness that is not.
        for (const auto& o : const_cast<BinanceOrderHarness&>(h).fake().ledger())
            if (o.futures == futures && !o.algo)
                out.append(o);
        return out;
    }

    void type(QLineEdit* edit, const QString& text)
    {
        // Selecting the old text first makes the keys replace it. Key events are used instead of
        // setText because the window treats what the user typed differently from what it filled in
        // itself, for example when the unit changes or a trade arrives.
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }

    // Ticks or unticks the TP/SL box the way a click does.
    static void setTpSl(AppCheckbox* box, bool on)
    {
        // A click toggles, so it is sent only when the state differs. The point lies 7 px from the
        // left edge at half height, at the box itself and not somewhere along the label.
        if (box->value() != on)
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(7, box->height() / 2));
    }

    static inline const QString kTag = QStringLiteral("create_order_window_test");
    BinanceOrderHarness h;
    Json record;
    QString accountKey;
    // Read by the account callback; false makes the order service see no account at all.
    bool loggedIn = true;
    CreateOrderController* ctl = nullptr;
    CreateOrderPage* page = nullptr;
    QStringList alerts;
    // A count and not a flag, so that a test can ask for exactly one close. Tests that wait on it
    // again must reset it first, or the wait ends at once.
    int closed = 0;
};

} // namespace

TEST(CreateOrderNumbers, WholeTextWithAPointInEveryLanguage)
{
    Translation::ensureRegistered();
    struct Case
    {
        const char* text;
        std::optional<double> value;
    };
    // An empty optional means the whole text is refused; a readable beginning such as the 12 of
    // "12abc" is not taken. Commas are accepted only as group marks: "2,500" is 2500, while "0,5"
    // has one digit after the comma and is refused. "1.234" is the telling row for German, where a
    // locale-aware parser would take the point for a group mark and return 1234.
    const Case cases[] = {
        {"0.5", 0.5}, {".5", 0.5}, {"-3", -3}, {"2,500", 2500}, {"1,234,567.25", 1234567.25}, {" 12 ", 12},
        {"0,5", std::nullopt},   // not five, not a half: "," groups by three here
        {"1e5", std::nullopt},   // not 1, not 100000
        {"abc12", std::nullopt}, {"12abc", std::nullopt}, {"1.2.3", std::nullopt}, {"", std::nullopt},
        {"-", std::nullopt},     {"inf", std::nullopt},   {"nan", std::nullopt}, {"5.", 5},
        {"0.125", 0.125},        {"1.234", 1.234},
    };
    // The window's own texts carry a "." point whatever the language; a "." never groups.
    for (const char* language : {"en_US", "vi_VN", "de_DE"}) {
        // A default-constructed QLocale is a copy of the current default, which is put back after
        // each language so that later tests do not inherit German or Vietnamese.
        const QLocale before;
        QLocale::setDefault(QLocale(QString::fromLatin1(language)));
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(language) + " " + c.text);
            EXPECT_EQ(CreateOrderController::parseUserNumber(QString::fromLatin1(c.text)), c.value);
        }
        QLocale::setDefault(before);
    }
    EXPECT_EQ(CreateOrderController::formatValue(1.5), QStringLiteral("1.5"));
    // With two decimals and trimming switched off the trailing zero stays, 1.50; the plain call
    // above drops it. The third argument is the text shown for a value that cannot be formatted,
    // as with NaN in the next line.
    EXPECT_EQ(CreateOrderController::formatValue(1.5, 2, QStringLiteral("--"), false), QStringLiteral("1.50"));
    EXPECT_EQ(CreateOrderController::formatValue(std::nan("")), QStringLiteral("--"));
    // A minimum in a message never reads 0.
    EXPECT_EQ(CreateOrderController::formatMessageNumber(0.00000001), QStringLiteral("0.00000001"));
    EXPECT_EQ(CreateOrderController::formatMessageNumber(0.002), QStringLiteral("0.002"));
}

TEST(CreateOrderControls, SliderPriceButtonAndLeverageGeometry)
{
    // A 211 px slider: the ends and the middle.
    EXPECT_EQ(QuantitySliderBar::percentAt(0, 211), 0);
    EXPECT_EQ(QuantitySliderBar::percentAt(211, 211), 100);
    // 105.5 of 211 is one half, 50 %. A width below one pixel or an infinite one gives no
    // percentage at all, so a slider without a usable size cannot set a quantity.
    EXPECT_EQ(QuantitySliderBar::percentAt(105.5, 211), 50);
    EXPECT_EQ(QuantitySliderBar::percentAt(5, 0.5), std::nullopt);
    EXPECT_EQ(QuantitySliderBar::percentAt(5, INFINITY), std::nullopt);
    // The leverage slider still runs from 0 to 100 inside and maps only its labels to 1..125. At
    // 50 the bubble reads 1 + 0.5 x 124 = 63, and the tick at 25 reads 1 + 0.25 x 124 = 32.
    QuantitySliderBar::Options lever;
    lever.displayMin = 1;
    lever.displayMax = 125;
    lever.suffix = QStringLiteral("x");
    lever.mapTickLabels = true;
    QuantitySliderBar slider(lever);
    slider.setValue(50);
    EXPECT_EQ(slider.bubbleText(), QStringLiteral("63x"));
    EXPECT_EQ(slider.tickLabel(25), QStringLiteral("32"));
    QuantitySliderBar plain;
    plain.setValue(42.6);
    EXPECT_EQ(plain.bubbleText(), QStringLiteral("43%"));
    // 38 high; while active its bubble stands 13 px above the slider's box, over the window.
    QWidget host;
    // The slider needs a parent with room around it, because its bubble and end labels are
    // separate widgets of the host and reach past the slider's own box.
    host.resize(300, 120);
    auto* inside = new QuantitySliderBar(&host);
    inside->setGeometry(20, 50, 211, inside->sizeHint().height());
    host.show();
    EXPECT_EQ(inside->height(), 38);
    inside->setValue(100);
    inside->setActive(true);
    QCoreApplication::processEvents();
    const QRect bubble = inside->bubbleGeometry();
    EXPECT_EQ(bubble.top(), -13);
    // QRect::right() is left + width - 1, so the right edge of a 211 px slider is 210.
    EXPECT_EQ(bubble.right(), 210) << "at 100 % its right edge meets the slider's";
    QWidget* shown = nullptr;
    QWidget* labels = nullptr;
    // The overlays carry no names, so they are told apart by position: the bubble's top is at 50 -
    // 13 = 37 in the host, the label strip's at the slider's own 50.
    for (QWidget* w : host.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w != inside && w->isVisible())
            (w->geometry().top() == 50 - 13 ? shown : labels) = w;
    ASSERT_TRUE(shown) << "the bubble is drawn over the window";
    EXPECT_EQ(shown->geometry().topLeft(), QPoint(20 + bubble.left(), 50 - 13));
    // The labels of 0 and 100 are centred on their ticks, 5.5 px in from the ends, so they reach past the box.
    ASSERT_TRUE(labels) << "the end labels are drawn over the window";
    EXPECT_LT(labels->geometry().left(), 20);
    EXPECT_GT(labels->geometry().right(), 20 + 210);
    EXPECT_EQ(labels->geometry().top(), 50);
    inside->setActive(false);
    EXPECT_FALSE(shown->isVisible());

    // A 400 px window gives a 370 px band: shapes 202.5 wide, the sell one from 167.5, a 7 px gap.
    FuturesOrderButton button;
    button.resize(370, FuturesOrderButton::kHeight);
    // The shapes overlap as rectangles: 202.5 + 202.5 is 35 more than 370. Only their slanted
    // edges keep them apart, so a hit test by rectangle would claim the middle for both. At y 21
    // the point 185 lies in the gap, and 7 px to either side a press already belongs to buy (0) or
    // sell (1).
    EXPECT_DOUBLE_EQ(button.shapeWidth(), 202.5);
    EXPECT_DOUBLE_EQ(button.sellOffset(), 167.5);
    EXPECT_EQ(button.directionAt(QPointF(20, 21)), 0);
    EXPECT_EQ(button.directionAt(QPointF(350, 21)), 1);
    EXPECT_EQ(button.directionAt(QPointF(185, 21)), std::nullopt) << "the gap between the slants takes no press";
    EXPECT_EQ(button.directionAt(QPointF(178, 21)), 0);
    EXPECT_EQ(button.directionAt(QPointF(192, 21)), 1);
    // Starts at -1, which is no direction, so that a click in the gap can be seen to call nothing.
    int pressed = -1;
    button.onPress = [&](int d) { pressed = d; };
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(185, 21));
    EXPECT_EQ(pressed, -1);
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(350, 21));
    EXPECT_EQ(pressed, 1);

    // Without a precision the price shows at least two decimals and keeps more when it has them:
    // 0.5 becomes 0.50, 1.23456 stays as it is.
    EXPECT_EQ(formatOrderButtonPrice(65000.0), QStringLiteral("65000.00"));
    EXPECT_EQ(formatOrderButtonPrice(0.5), QStringLiteral("0.50"));
    EXPECT_EQ(formatOrderButtonPrice(1.23456), QStringLiteral("1.23456"));
    EXPECT_EQ(formatOrderButtonPrice(65000.0, 1), QStringLiteral("65000.0"));
    EXPECT_EQ(formatOrderButtonPrice(std::nullopt), QStringLiteral("--"));
    // A small coin's price is written out down to one millionth, then in exponent form.
    EXPECT_EQ(formatOrderButtonPrice(0.0000123), QStringLiteral("0.0000123"));
    EXPECT_EQ(formatOrderButtonPrice(0.00000015), QStringLiteral("1.5e-7"));
    // A given precision is held to 0..12: 15 is cut to twelve zeros, and -2 is raised to 0, which
    // rounds 65000.4 to 65000.
    EXPECT_EQ(formatOrderButtonPrice(65000.0, 15), QStringLiteral("65000.000000000000"));
    EXPECT_EQ(formatOrderButtonPrice(65000.4, -2), QStringLiteral("65000"));
}

TEST_F(OrderWindow, QuantityPercentAndUnitsStayConsistent)
{
    // What a unit switch does depends on who set the quantity. After the slider the percentage is
    // kept and the amount recalculated, 50 USDT becoming 50 / 25 = 2 BTC. After typing the amount
    // itself is converted, 8 BTC x 25 = 200 USDT, although only 4 BTC can be opened and the
    // percentage has stopped at 100.
    CreateOrderController& c = open(QStringLiteral("Futures"));
    // Balance 10 USDT at leverage 10 and price 25: 4 BTC can be opened.
    ASSERT_EQ(c.availableBalance.value(), 10.0);
    EXPECT_DOUBLE_EQ(c.canOpenLong.value().value_or(0), 4.0);
    EXPECT_EQ(c.quantityUnitLabel(), QStringLiteral("USDT")) << "futures quantities start in the quote asset";
    c.onQuantityPercentChanged(50);
    EXPECT_EQ(page->quantityEdit()->text(), QStringLiteral("50")) << "50 % of 10 x 10 in USDT";
    c.setQuantityUnitMode(QStringLiteral("BTC"));
    EXPECT_EQ(page->quantityEdit()->text(), QStringLiteral("2")) << "the slider set it: recomputed in the new unit";
    // Typing 1 of the 4 sets 25 %; 8 clamps at 100 %.
    type(page->quantityEdit(), QStringLiteral("1"));
    EXPECT_DOUBLE_EQ(c.quantityPercent.value(), 25);
    type(page->quantityEdit(), QStringLiteral("8"));
    EXPECT_DOUBLE_EQ(c.quantityPercent.value(), 100);
    // Back to USDT converts the typed 8 BTC at 25.
    c.setQuantityUnitMode(QStringLiteral("USDT"));
    EXPECT_EQ(page->quantityEdit()->text(), QStringLiteral("200"));
}

TEST_F(OrderWindow, PercentRetriesUntilTheBalanceArrivesOnTheOneClock)
{
    // Erased before the window opens, so the controller starts with no balance to take a
    // percentage of.
    record.as_object().erase("balance");
    CreateOrderController& c = open(QStringLiteral("Spot"), QStringLiteral("LIMIT"), 4.0);
    type(page->quantityEdit(), QStringLiteral("25"));
    EXPECT_TRUE(c.isPercentRetryPending());
    // Three retry periods of 120 ms pass without a balance, so the percentage stays 0 while the
    // retry remains pending. The period after the balance arrives is the one that brings it to 25
    // / 100 = 25 %.
    h.clock().advance(120 * 3);
    EXPECT_DOUBLE_EQ(c.quantityPercent.value(), 0);
    c.availableBalance.set(100.0);
    h.clock().advance(120);
    EXPECT_DOUBLE_EQ(c.quantityPercent.value(), 25) << "25 USDT of 100";
    // Without a balance the retry gives up after eleven runs.
    c.availableBalance.set(std::nullopt);
    type(page->quantityEdit(), QStringLiteral("30"));
    // Eleven periods make 1320 ms of manual time. A retry without an end would keep a timer
    // running for as long as the account shows no balance.
    h.clock().advance(120 * 11);
    EXPECT_FALSE(c.isPercentRetryPending());
}

TEST_F(OrderWindow, RefusalsShowTheirTextAndSendNothing)
{
    // A row names only what departs from an order that could go out. `noPrice` and `tpSl` switch
    // on extra steps in the loop below, and `expected` is the complete alert text, not a part of
    // it.
    struct Case
    {
        const char* name;
        QString orderType;
        QString quantity;
        QString price;
        QString trigger;
        bool loggedIn = true;
        bool noPrice = false;
        bool tpSl = false;
        QString tp;
        QString expected;
    };
    // Missing and unreadable inputs have texts of their own: an empty limit price asks for one,
    // "0,5" is called invalid. The trigger 25.001 is only 0.001 away from the market at 25. In the
    // last row the take profit of a long would sell once the price reaches 19, and the market at
    // 25 is already past that, although 19 also lies below the limit of 20.
    const QList<Case> cases = {
        {"no account", "MARKET", "1", "", "", false, false, false, "", en("please_login_account")},
        {"no quantity", "MARKET", "", "", "", true, false, false, "", en("please_enter_quantity")},
        {"letters", "MARKET", "abc12", "", "", true, false, false, "", en("please_enter_valid_quantity")},
        {"exponent", "MARKET", "1e5", "", "", true, false, false, "", en("please_enter_valid_quantity")},
        {"zero", "MARKET", "0", "", "", true, false, false, "", en("please_enter_valid_quantity")},
        {"negative", "MARKET", "-1", "", "", true, false, false, "", en("please_enter_valid_quantity")},
        {"no limit price", "LIMIT", "1", "", "", true, false, false, "", en("please_enter_entrust_price")},
        {"comma price", "LIMIT", "1", "0,5", "", true, false, false, "", en("limit_order_requires_valid_entrust_price")},
        {"no trigger", "MARKET_STOP_LOSS", "1", "", "", true, false, false, "", en("please_enter_trigger_price")},
        {"too close", "MARKET_STOP_LOSS", "1", "", "25.001", true, false, false, "", en("trigger_price_too_close_current")},
        {"no price", "MARKET_STOP_LOSS", "1", "", "30", true, true, false, "",
         en("current_price_unavailable_validate_trigger")},
        {"unpriced quote amount", "MARKET", "100", "", "", true, true, false, "",
         en("current_price_unavailable_quote_amount_order")},
        {"take profit fires at once", "LIMIT", "1", "20", "", true, false, true, "19",
         en("binance_trigger_would_immediately_execute",
            {{QStringLiteral("kind"), en("take_profit_label")},
             {QStringLiteral("referencePrice"), QStringLiteral("25")},
             {QStringLiteral("directionText"), en("binance_close_long_direction")},
             {QStringLiteral("orderType"), QStringLiteral("TAKE_PROFIT_MARKET")}})},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        loggedIn = cs.loggedIn;
        CreateOrderController& c = open(QStringLiteral("Futures"));
        c.setOrderType(cs.orderType);
        // The row without a price needs the quote unit, since turning 100 USDT into a quantity
        // takes a price; the other rows state the quantity in BTC and so get past that step.
        c.setQuantityUnitMode(cs.name == QLatin1String("unpriced quote amount") ? QStringLiteral("USDT") : QStringLiteral("BTC"));
        // Set through the controller's own inputs and not by key presses, since the refusals are
        // about the values and not about the typing.
        c.priceInput->setText(cs.price);
        c.triggerPriceInput->setText(cs.trigger);
        c.quantityInput->setText(cs.quantity);
        if (cs.tpSl) {
            c.tpSlEnabled.set(true);
            c.takeProfitInput->setText(cs.tp);
        }
        // All three sources have to go, because the last trade of either side can serve as a price
        // as well as the current one.
        if (cs.noPrice) {
            c.currentPrice.set(0);
            c.buyTradePrice.set(std::nullopt);
            c.sellTradePrice.set(std::nullopt);
        }
        // Cleared after the setup steps, so the first entry is the answer to the submission and
        // not something the window said while it was being filled.
        alerts.clear();
        c.submitCurrentOrderByKeyboard();
        // Twenty rounds are one second of manual time, plenty for a refusal that needs no
        // exchange.
        ASSERT_TRUE(settle([&] { return !alerts.isEmpty(); }, 20));
        EXPECT_EQ(alerts.front(), cs.expected);
        EXPECT_FALSE(c.submitting.value()) << "the window takes the next press";
        // The fake saw no order, so the check took place before anything was sent and not through
        // an answer from the exchange.
        EXPECT_EQ(h.fake().ledger().size(), 0);
        TearDown();
        page = nullptr;
    }
}

TEST_F(OrderWindow, SpotRefusalsShowTheirOwnTextsAndSendNothing)
{
    struct Case
    {
        const char* name;
        QString orderType;
        QString quantity;
        QString price;
        QString trigger;
        bool loggedIn = true;
        QString expected;
    };
    // Spot messages are built from a shared sentence with the field's name put in, so the expected
    // text looks up the field name first and then the sentence around it.
    const auto field = [](const QString& name) { return TextParams{{QStringLiteral("field"), name}}; };
    // The quantity is called turnover here even though the unit is set to BTC. The missing limit
    // price is also named differently by order type: a plain limit order names it with the short
    // trigger price label, a stop-limit order with the entrust price label, since it has a trigger
    // field beside it.
    const QList<Case> cases = {
        {"no account", "MARKET", "1", "", "", false, en("please_login_account")},
        {"no quantity", "MARKET", "", "", "", true, en("field_cannot_be_empty", field(en("turnover")))},
        {"letters", "MARKET", "abc", "", "", true, en("please_enter_valid_field", field(en("turnover")))},
        {"zero", "MARKET", "0", "", "", true, en("please_enter_valid_field", field(en("turnover")))},
        {"no limit price", "LIMIT", "1", "", "", true, en("field_cannot_be_empty", field(en("trigger_price_short")))},
        {"no stop limit price", "LIMIT_STOP_LOSS", "1", "", "101", true,
         en("field_cannot_be_empty", field(en("entrust_price")))},
        {"bad limit price", "LIMIT", "1", "-2", "", true, en("limit_order_requires_valid_entrust_price")},
        {"no trigger", "MARKET_STOP_LOSS", "1", "", "", true, en("trigger_price_cannot_be_empty")},
        {"bad trigger", "MARKET_STOP_LOSS", "1", "", "x", true, en("tp_sl_order_requires_valid_trigger_price")},
        {"too close", "MARKET_STOP_LOSS", "1", "", "100.005", true, en("trigger_price_too_close_current")},
    };
    // assignAll replaces the whole catalogue, so the spot pair of this window is its only row.
    find<ConfigService>().spotSymbolCatalog().assignAll(
        {Json(JsonObject{{"platform", "Binance"}, {"type", "Spot"}, {"symbol", "BTCUSDT"}, {"prefix", "BTC"},
                         {"suffix", "USDT"}})});
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        loggedIn = cs.loggedIn;
        CreateOrderController& c = open(QStringLiteral("Spot"));
        c.setOrderType(cs.orderType);
        c.setQuantityUnitMode(QStringLiteral("BTC"));
        c.priceInput->setText(cs.price);
        c.triggerPriceInput->setText(cs.trigger);
        c.quantityInput->setText(cs.quantity);
        alerts.clear();
        c.submitCurrentOrderByKeyboard();
        ASSERT_TRUE(settle([&] { return !alerts.isEmpty(); }, 20));
        // Compared as std::string so that a failure prints readable text.
        EXPECT_EQ(alerts.front().toStdString(), cs.expected.toStdString());
        EXPECT_FALSE(c.submitting.value()) << "the window takes the next press";
        EXPECT_EQ(h.fake().ledger().size(), 0);
        TearDown();
        page = nullptr;
    }
}

TEST_F(OrderWindow, EnterTwiceGivesOneFuturesOrderAndTheWindowCloses)
{
    CreateOrderController& c = open(QStringLiteral("Futures"));
    c.setQuantityUnitMode(QStringLiteral("BTC"));
    type(page->quantityEdit(), QStringLiteral("0.5"));
    // The second Enter arrives before the event loop has run for the first order, when the
    // submission is still under way. That is the case to hold off: waiting in between would only
    // test a closed window.
    QTest::keyClick(page->quantityEdit(), Qt::Key_Return);
    QTest::keyClick(page->quantityEdit(), Qt::Key_Return);
    ASSERT_TRUE(settle([&] { return closed > 0; })) << alerts.join(u'\n').toStdString();
    const auto orders = plainOrders(true);
    ASSERT_EQ(orders.size(), 1);
    EXPECT_EQ(orders.front().side, QStringLiteral("BUY"));
    EXPECT_EQ(orders.front().type, QStringLiteral("MARKET"));
    EXPECT_DOUBLE_EQ(orders.front().qty, 0.5);
    // The ledger count alone would not show an order sent twice under one client id, so the
    // submissions of that id are counted too.
    EXPECT_EQ(h.fake().submissionsOf(orders.front().clientOrderId), 1);
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(alerts.isEmpty());
    // An order carries the leverage in its request; only the leverage dialog sets it at the exchange.
    EXPECT_EQ(h.fake().leverageSets, 0);
    // The window is rebuilt by hand to show that a second, separate order goes out normally.
    // `closed` is reset before the wait further down, which would otherwise end at once on the
    // first window's close. The ledger is not reset, hence 2 orders at the end.
    delete page;
    page = nullptr;
    ServiceRegistry::instance().remove<CreateOrderController>(kTag, true);
    closed = 0;
    CreateOrderController& again = open(QStringLiteral("Futures"));
    again.setQuantityUnitMode(QStringLiteral("BTC"));
    type(page->quantityEdit(), QStringLiteral("0.1"));
    QTest::keyClick(page->quantityEdit(), Qt::Key_Return);
    ASSERT_TRUE(settle([&] { return closed > 0; })) << alerts.join(u'\n').toStdString();
    EXPECT_EQ(plainOrders(true).size(), 2);
    EXPECT_EQ(h.fake().leverageSets, 0);
}

// A Binance limit entry with TP/SL: once the entry is accepted its two reduce-only legs follow, one
// after the other; a refused leg takes back what was placed, newest first, and the window stays open.
TEST_F(OrderWindow, BinanceLimitEntryLegsFollowAndARefusedLegRollsBack)
{
    // The take profit is sent before the stop loss, so the refusals differ in what they leave
    // behind: a refused stop loss finds a placed take profit to withdraw, a refused take profit
    // leaves only the entry.
    enum class Leg { placed, slRefused, tpRefused, tpUnanswered };
    struct Case
    {
        const char* name;
        Leg leg;
    };
    for (const Case& cs : {Case{"both placed", Leg::placed}, Case{"sl refused", Leg::slRefused},
                           Case{"tp refused", Leg::tpRefused}, Case{"tp unanswered", Leg::tpUnanswered}}) {
        SCOPED_TRACE(cs.name);
        // The fake picks its victim by the end of the client id. Both settings are assigned in
        // each round, an empty text included, so no round inherits the fault of the one before.
        h.fake().refuseAlgoClientIdSuffix = cs.leg == Leg::slRefused   ? QStringLiteral("_sl")
                                            : cs.leg == Leg::tpRefused ? QStringLiteral("_tp")
                                                                       : QString();
        h.fake().dropAlgoClientIdSuffix = cs.leg == Leg::tpUnanswered ? QStringLiteral("_tp") : QString();
        closed = 0;
        alerts.clear();
        // The ledger keeps the entries of earlier rounds, so the round is judged by its growth of
        // one and by the last entry.
        const qsizetype entriesBefore = plainOrders(true).size();
        CreateOrderController& c = open(QStringLiteral("Futures"), QStringLiteral("LIMIT"), 24.0);
        c.setQuantityUnitMode(QStringLiteral("BTC"));
        type(page->quantityEdit(), QStringLiteral("0.4"));
        setTpSl(page->tpSlCheckbox(), true);
        type(page->takeProfitEdit(), QStringLiteral("30"));
        type(page->stopLossEdit(), QStringLiteral("20"));
        page->futuresButton()->onPress(0);
        // Only a refusal keeps the window open. A leg whose answer is missing may have been
        // accepted, so the entry is left in place and an alert names the leg instead.
        const bool staysOpen = cs.leg == Leg::slRefused || cs.leg == Leg::tpRefused;
        // An unanswered leg is looked up for a while before the next one goes.
        ASSERT_TRUE(settle([&] { return cs.leg == Leg::placed ? closed > 0 : !alerts.isEmpty(); }, 2000))
            << alerts.join(u'\n').toStdString();
        const auto orders = plainOrders(true);
        ASSERT_EQ(orders.size(), entriesBefore + 1);
        const FakeBinance::LedgerOrder entry = orders.back();
        EXPECT_EQ(entry.type, QStringLiteral("LIMIT"));
        EXPECT_DOUBLE_EQ(entry.price, 24.0);
        ASSERT_TRUE(entry.clientOrderId.startsWith(QStringLiteral("qv_otsl_")));
        ASSERT_TRUE(entry.clientOrderId.endsWith(QStringLiteral("_main")));
        // Removes the five characters of "_main". The three orders of a group share this
        // beginning, and the legs add "_tp" or "_sl" to it.
        const QString group = entry.clientOrderId.chopped(5);
        QList<FakeBinance::LedgerOrder> legs;
        for (const auto& o : h.fake().ledger())
            if (o.algo && o.clientOrderId.startsWith(group))
                legs.append(o);
        // Counts by round: both placed 2; stop loss refused 1, the take profit that went first;
        // take profit refused 0, because the stop loss is then not sent; take profit unanswered 1,
        // the stop loss that still follows.
        const bool tpPlaced = cs.leg == Leg::placed || cs.leg == Leg::slRefused;
        const bool slPlaced = cs.leg != Leg::slRefused && cs.leg != Leg::tpRefused;
        ASSERT_EQ(legs.size(), int(tpPlaced) + int(slPlaced));
        for (const auto& leg : legs) {
            const bool tp = leg.clientOrderId == group + QStringLiteral("_tp");
            EXPECT_TRUE(tp || leg.clientOrderId == group + QStringLiteral("_sl")) << leg.clientOrderId.toStdString();
            EXPECT_EQ(leg.type, tp ? QStringLiteral("TAKE_PROFIT_MARKET") : QStringLiteral("STOP_MARKET"));
            EXPECT_DOUBLE_EQ(leg.stopPrice, tp ? 30 : 20);
            EXPECT_DOUBLE_EQ(leg.qty, 0.4);
            EXPECT_EQ(leg.side, QStringLiteral("SELL"));
            EXPECT_TRUE(leg.reduceOnly);
            EXPECT_EQ(h.fake().submissionsOf(leg.clientOrderId), 1);
            // Withdrawn orders stay in the ledger and are merely no longer live, so this tells a
            // leg that was taken back from one that was not sent.
            EXPECT_EQ(leg.live(), !staysOpen) << "a placed leg is taken back with its entry";
        }
        EXPECT_EQ(entry.live(), !staysOpen);
        EXPECT_EQ(h.fake().submissionsOf(entry.clientOrderId), 1);
        // The legs are already at the exchange or withdrawn, so the order service must not keep a
        // second plan to place them when the entry fills.
        EXPECT_TRUE(h.orders().lists().pendingBinanceTriggeredTpSl(accountKey).empty()) << "nothing waits for a fill";
        if (staysOpen) {
            EXPECT_EQ(closed, 0);
            EXPECT_TRUE(alerts.back().contains(h.fake().refuseMsg)) << alerts.back().toStdString();
            EXPECT_EQ(page->quantityEdit()->text(), QStringLiteral("0.4"));
        } else if (cs.leg == Leg::tpUnanswered) {
            ASSERT_FALSE(alerts.isEmpty());
            EXPECT_TRUE(alerts.back().contains(en(QStringLiteral("take_profit_label")))) << alerts.back().toStdString();
        } else {
            EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'\n').toStdString();
        }
        // Whatever the round left open is cancelled at the fake, so the next round begins without
        // working orders.
        for (const auto& o : h.fake().ledger())
            if (o.live())
                h.fake().cancelOnExchange(o.clientOrderId);
        delete page;
        page = nullptr;
        ServiceRegistry::instance().remove<CreateOrderController>(kTag, true);
    }
}

// The leg prices are checked against the market, not the limit price: with the market at 25 a buy
// limit at 26 whose stop loss is 25.5 would have its stop fire as soon as it is placed.
TEST_F(OrderWindow, BinanceLegPricesAreCheckedAgainstTheMarket)
{
    // No preset price is given: the limit of 26 is typed, as a user would who buys above the
    // market.
    CreateOrderController& c = open(QStringLiteral("Futures"), QStringLiteral("LIMIT"));
    c.setQuantityUnitMode(QStringLiteral("BTC"));
    type(page->priceEdit(), QStringLiteral("26"));
    type(page->quantityEdit(), QStringLiteral("0.4"));
    setTpSl(page->tpSlCheckbox(), true);
    type(page->takeProfitEdit(), QStringLiteral("30"));
    type(page->stopLossEdit(), QStringLiteral("25.5"));
    page->futuresButton()->onPress(0);
    ASSERT_TRUE(settle([&] { return !alerts.isEmpty(); }));
    // The reference price in the message is the market's 25, not the limit of 26. A long's stop
    // sells at or below 25.5, and 25 already meets that, while a check against 26 would have let
    // it pass. The empty ledger shows that the entry was held back as well.
    EXPECT_EQ(alerts.front(),
              en(QStringLiteral("binance_trigger_would_immediately_execute"),
                 {{QStringLiteral("kind"), en(QStringLiteral("stop_loss_label"))},
                  {QStringLiteral("referencePrice"), QStringLiteral("25")},
                  {QStringLiteral("directionText"), en(QStringLiteral("binance_close_long_direction"))},
                  {QStringLiteral("orderType"), QStringLiteral("STOP_MARKET")}}));
    EXPECT_TRUE(h.fake().ledger().isEmpty());
}

// In Limit mode both sides of the buy/sell button show the typed limit price the order goes at; the
// market's price comes back for a market order or when the limit text is cleared.
// The tags show the last trade of each side, else the current price; a typed limit price does not move them.
TEST_F(OrderWindow, TheBuySellButtonShowsTheTradePrices)
{
    CreateOrderController& c = open(QStringLiteral("Futures"), QStringLiteral("LIMIT"), 24.0);
    // Polls, because the button takes up a new price through the event loop. The expected text
    // uses the controller's precision at that moment, so the check holds whatever number of
    // decimals the window has settled on.
    const auto shows = [&](double buy, double sell) {
        return settle([&] {
            return page->futuresButton()->buyPriceText() == formatOrderButtonPrice(buy, c.pricePrecision.value())
                && page->futuresButton()->sellPriceText() == formatOrderButtonPrice(sell, c.pricePrecision.value());
        });
    };
    EXPECT_TRUE(shows(24, 24)) << "the preset price is the first trade of both sides";
    type(page->priceEdit(), QStringLiteral("23.5"));
    EXPECT_TRUE(shows(24, 24)) << page->futuresButton()->buyPriceText().toStdString();
    // The sides are independent: a trade price for buys moves the buy tag to 25 and leaves the
    // sell tag at the preset 24.
    c.buyTradePrice.set(25.0);
    EXPECT_TRUE(shows(25, 24)) << page->futuresButton()->buyPriceText().toStdString();
    // With both trade prices gone the tags have nothing of their own left and fall back to the
    // current price, 26 on both.
    c.buyTradePrice.set(std::nullopt);
    c.sellTradePrice.set(std::nullopt);
    c.currentPrice.set(26);
    EXPECT_TRUE(shows(26, 26)) << page->futuresButton()->buyPriceText().toStdString();
}

TEST_F(OrderWindow, FailedOrderKeepsTheInputsAndSaysWhy)
{
    CreateOrderController& c = open(QStringLiteral("Futures"));
    c.setQuantityUnitMode(QStringLiteral("BTC"));
    // The rejection is queued before Enter is pressed, so the order sent by that key meets it.
    h.fake().wsFaultCode = -2019;
    h.fake().wsFaultMsg = QStringLiteral("Margin is insufficient.");
    h.fake().enqueueWsFault(FakeBinance::WsOrderFault::rejectWithCode);
    type(page->quantityEdit(), QStringLiteral("0.3"));
    QTest::keyClick(page->quantityEdit(), Qt::Key_Return);
    ASSERT_TRUE(settle([&] { return !alerts.isEmpty(); })) << "an alert";
    EXPECT_TRUE(alerts.front().contains(QStringLiteral("Margin is insufficient"))) << alerts.front().toStdString();
    // After a failure the user must be able to correct and resend: the window is open, the
    // quantity is still there, no submission counts as running and the progress panel does not
    // cover the form.
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(page->quantityEdit()->text(), QStringLiteral("0.3"));
    EXPECT_FALSE(c.submitting.value());
    EXPECT_FALSE(c.progressVisible.value());
}

TEST_F(OrderWindow, ProgressPanelShowsAfter120ms)
{
    CreateOrderController& c = open(QStringLiteral("Futures"));
    c.showOrderProgressDialog();
    // 119 ms and then 1 ms pin the delay from both sides; the manual clock makes this exact and
    // free of real waiting.
    h.clock().advance(119);
    EXPECT_FALSE(c.progressVisible.value());
    h.clock().advance(1);
    EXPECT_TRUE(c.progressVisible.value());
    c.hideOrderProgressDialog();
    EXPECT_FALSE(c.progressVisible.value());
    // A hide during the wait: never shown.
    c.showOrderProgressDialog();
    // Hidden at 60 ms, after which 200 ms more pass. That is well beyond the moment at which the
    // first wait would have shown the panel, so a timer left running would be caught.
    h.clock().advance(60);
    c.hideOrderProgressDialog();
    h.clock().advance(200);
    EXPECT_FALSE(c.progressVisible.value());
}

TEST_F(OrderWindow, PresetAndTypedPricesBelongToTheUser)
{
    // A crosshair limit price with its text stays through trades; a side switch puts the new side's
    // default price in, whatever the field held.
    CreateOrderController& c = open(QStringLiteral("Spot"), QStringLiteral("LIMIT"), 99.5, QStringLiteral("99.50"));
    EXPECT_EQ(page->priceEdit()->text(), QStringLiteral("99.50"));
    // The lower-case symbol still reaches a window of BTCUSDT: the comparison ignores case, though
    // not the dash tried at the end of the test.
    AggTradePayload trade;
    trade.symbol = QStringLiteral("btcusdt");
    trade.price = 101;
    trade.isBuyerMaker = false;  // a taker bought: the default price of a sell
    c.handleAggTrade(trade);
    EXPECT_EQ(page->priceEdit()->text(), QStringLiteral("99.50"));
    // The price field changes owner in the course of this test. A preset or typed price belongs to
    // the user and trades leave it alone; a side switch or a cleared field hands it to the window.
    // Here the switch to sell brings in 101, the price of the taker buy just handled.
    QTest::mouseClick(page->sellTab(), Qt::LeftButton);
    EXPECT_EQ(c.spotSide.value(), 1);
    EXPECT_EQ(page->priceEdit()->text(), QStringLiteral("101"));
    type(page->priceEdit(), QStringLiteral("97"));
    QTest::mouseClick(page->buyTab(), Qt::LeftButton);
    // No taker sell has come in, so the sell trade price is still the preset. It is written from
    // the number, hence 99.5 and not the 99.50 that was given as text.
    EXPECT_EQ(page->priceEdit()->text(), QStringLiteral("99.5")) << "a buy defaults to the last taker sell";
    QTest::mouseClick(page->sellTab(), Qt::LeftButton);
    // Cleared by the user, the window fills it and then follows the market.
    page->priceEdit()->selectAll();
    QTest::keyClick(page->priceEdit(), Qt::Key_Backspace);
    ASSERT_TRUE(page->priceEdit()->text().isEmpty());
    // The trade is the same as before, so the field fills because it was empty and not because the
    // price has moved; the next trade at 102 then shows that it follows.
    c.handleAggTrade(trade);
    EXPECT_EQ(page->priceEdit()->text(), QStringLiteral("101"));
    trade.price = 102;
    c.handleAggTrade(trade);
    EXPECT_EQ(page->priceEdit()->text(), QStringLiteral("102"));
    // A typed price never moves again.
    type(page->priceEdit(), QStringLiteral("98"));
    trade.price = 103;
    c.handleAggTrade(trade);
    EXPECT_EQ(page->priceEdit()->text(), QStringLiteral("98"));
    // Another symbol, or the pair with a dash, does not reach the window.
    trade.symbol = QStringLiteral("BTC-USDT");
    trade.price = 50;
    c.handleAggTrade(trade);
    // 103 came from the trade that left the typed 98 alone: the controller had recorded it without
    // touching the field. The 50 of the dashed pair has left no trace.
    EXPECT_EQ(c.buyTradePrice.value(), 103.0);
}

TEST_F(OrderWindow, OpeningPrecisionIsKeptWithOrWithoutACurrentPrice)
{
    const struct
    {
        std::optional<double> currentPrice;
        std::optional<int> precision;
        // The precision as stored: 15 is cut to 12 and -3 raised to 0, with or without a current
        // price. When none is given none is stored; it is not derived from the price of 25.
        std::optional<int> stored;
    } cases[] = {{std::nullopt, 15, 12}, {std::nullopt, -3, 0}, {std::nullopt, 2, 2}, {25.0, 4, 4}, {25.0, std::nullopt, std::nullopt}};
    for (const auto& k : cases) {
        // A bare controller is enough, since the value is settled in setOrderData. open() is no
        // use here because it sets a current price each time and passes no precision.
        CreateOrderController c;
        CreateOrderData d;
        d.symbol = QStringLiteral("BTCUSDT");
        d.type = QStringLiteral("Futures");
        d.prefix = QStringLiteral("BTC");
        d.suffix = QStringLiteral("USDT");
        d.currentPrice = k.currentPrice;
        d.initialOrderPricePrecision = k.precision;
        c.setOrderData(d);
        // -99 only marks an absent precision in the failure message.
        EXPECT_EQ(c.pricePrecision.value(), k.stored) << k.precision.value_or(-99);
    }
}

TEST_F(OrderWindow, SpotPercentTpSlIsTakenOfTheCurrentPrice)
{
    find<ConfigService>().spotSymbolCatalog().assignAll(
        {Json(JsonObject{{"platform", "Binance"}, {"type", "Spot"}, {"symbol", "BTCUSDT"}, {"prefix", "BTC"},
                         {"suffix", "USDT"}})});
    CreateOrderController& c = open(QStringLiteral("Spot"), QStringLiteral("LIMIT"), 80.0);
    // Set after opening, so the limit price of 80 and the market at 70 differ and show which of
    // them the percentage is taken of: 10 % below 70 is 63, below 80 it would be 72.
    c.currentPrice.set(70);  // the market moved on from the preset price
    type(page->quantityEdit(), QStringLiteral("400"));  // USDT: 5 BTC at 80
    setTpSl(page->tpSlCheckbox(), true);
    // Ticking the box brings up the TP/SL fields; the events run first so that they are visible
    // before anything is typed into them.
    QCoreApplication::processEvents();
    ASSERT_TRUE(page->takeProfitEdit()->isVisible());
    c.setSpotStopLossUnitMode(QStringLiteral("%"));
    type(page->stopLossEdit(), QStringLiteral("10"));
    QTest::mouseClick(page->spotButton(), Qt::LeftButton);
    ASSERT_TRUE(settle([&] { return closed > 0 || !alerts.isEmpty(); })) << "submitted";
    ASSERT_TRUE(alerts.isEmpty()) << alerts.join(u'\n').toStdString();
    // One Binance order list: the limit buy at 80 and its stop loss 10 % below the current 70 (63), not below 80.
    bool sawStop = false;
    // Entry and stop are told apart by type. What is neither LIMIT nor LIMIT_MAKER is taken as the
    // stop, and `sawStop` guards against a loop that passes because there was none.
    for (const auto& o : h.fake().ledger()) {
        if (o.futures)
            continue;
        if (o.type == QLatin1String("LIMIT") || o.type == QLatin1String("LIMIT_MAKER")) {
            EXPECT_DOUBLE_EQ(o.price, 80);
        } else {
            sawStop = true;
            EXPECT_DOUBLE_EQ(o.stopPrice, 63) << o.type.toStdString();
        }
    }
    EXPECT_TRUE(sawStop) << "the stop loss went with the entry";
}

TEST_F(OrderWindow, LeverageEditsClampAndMap)
{
    CreateOrderController& c = open(QStringLiteral("Futures"));
    c.initLeverDialog();
    // The fixture's leverage is 10, which is also what makes 4 BTC available in the quantity test.
    EXPECT_EQ(c.tempLever.value(), 10);
    // Text input and direct updates are both held to 1..125: 300 becomes 125 and 0 becomes 1. Text
    // that is no number leaves the last good value in place.
    c.syncTempLeverFromInput(QStringLiteral("300"));
    EXPECT_EQ(c.tempLever.value(), 125);
    c.syncTempLeverFromInput(QStringLiteral("abc"));
    EXPECT_EQ(c.tempLever.value(), 125);
    c.updateTempLever(0);
    EXPECT_EQ(c.tempLever.value(), 1);
    EXPECT_EQ(c.leverInput->text(), QStringLiteral("1"));
    // The slider's half-way point mapped to leverage: 1 + 0.5 x 124 = 63, the same number as the
    // slider's bubble shows at 50.
    c.updateTempLever(int(std::round(1 + 50 / 100.0 * 124)));
    EXPECT_EQ(c.tempLever.value(), 63);
    // An unreadable text at the moment of confirming falls back to the chosen 63 and does not
    // become 0 or 1.
    c.leverInput->setText(QStringLiteral("x"));
    EXPECT_EQ(c.resolveTempLeverForSubmit(), 63);
    // Confirmed at Binance: set at the exchange for the symbol (signed with the account's own key), then stored.
    c.updateTempLever(20);
    EXPECT_TRUE(morvi::test::await(c.confirmLeverDialog())) << alerts.join(u'\n').toStdString();
    EXPECT_EQ(h.fake().leverageOf(h.account().apiKey, QStringLiteral("BTCUSDT")), 20);
}

TEST(DepthPoints, CumulativeSidesAndChartPositions)
{
    // Bids are sorted best first, whatever the input order, and each level adds its quantity to
    // the sum before it: 2, then 2 + 1 = 3. The negative quantity at 99 counts as 0, so the curve
    // stays at 3 and does not fall.
    const std::vector<DepthPoint> bids = buildDepthPoints({{100, 1}, {101, 2}, {99, -3}}, true);
    ASSERT_EQ(bids.size(), 3u);
    // The inner parentheses keep the commas of the braces from being read as separate macro
    // arguments.
    EXPECT_EQ(bids[0], (DepthPoint{101, 2, 2}));
    EXPECT_EQ(bids[1], (DepthPoint{100, 1, 3}));
    EXPECT_EQ(bids[2], (DepthPoint{99, 0, 3}));
    const std::vector<DepthPoint> asks = buildDepthPoints({{103, 1}}, false);
    DepthChartLayout l;
    // The plot spans x from 48 to 448, so its centre is 248, and its top is 18. A level whose sum
    // equals maxCum reaches that top.
    l.plot = QRectF(48, 18, 400, 100);
    l.maxCum = 3;
    // One level sits at the centre (no 0/0); the last bid at the left edge, at full height.
    EXPECT_DOUBLE_EQ(l.pointAt(false, 0, 1, 1).x(), 248);
    EXPECT_DOUBLE_EQ(l.pointAt(true, 2, 3, 3).x(), 48);
    EXPECT_DOUBLE_EQ(l.pointAt(true, 2, 3, 3).y(), 18);
    // Labels are spread linearly over each side's price range (99..101 for these bids).
    EXPECT_EQ(DepthChartLayout::priceAtTick(-1, bids, asks), 99.0);
    EXPECT_EQ(DepthChartLayout::priceAtTick(-0.5, bids, asks), 100.0);
    // Tick 0 lies between the books and takes the middle of the best prices, (101 + 103) / 2 =
    // 102. Negative ticks run towards the lowest bid and positive ones towards the highest ask;
    // with no asks a positive tick has no price.
    EXPECT_EQ(DepthChartLayout::priceAtTick(0, bids, asks), 102.0);
    EXPECT_EQ(DepthChartLayout::priceAtTick(1, bids, asks), 103.0);
    EXPECT_EQ(DepthChartLayout::priceAtTick(1, bids, {}), std::nullopt);
    // The levels are unevenly spaced on purpose. One third of the way from 102 to 99 is 101,
    // although no level has that price, so a label taken from the nearest drawn level would fail.
    const std::vector<DepthPoint> wide = buildDepthPoints({{102, 1}, {101.9, 1}, {99, 1}}, true);
    EXPECT_DOUBLE_EQ(*DepthChartLayout::priceAtTick(-1.0 / 3, wide, asks), 101.0) << "not the level drawn there";
    EXPECT_EQ(DepthChartWidget::formatQty(1500, 2), QStringLiteral("1.50K"));
    EXPECT_EQ(DepthChartWidget::decimalsForSignificantDigits(0.05), 5);
}

// The chart's price decimals come from the prices' shortest texts, at least 2, and never shrink.
TEST(DepthLabels, PriceDecimalsAreInferredAndOnlyGrow)
{
    DepthChartWidget chart;
    // A chart without points has no price to label.
    EXPECT_EQ(chart.priceLabelAt(0), QStringLiteral("--"));
    chart.setPoints(buildDepthPoints({{650.25, 1}}, true), buildDepthPoints({{650.5, 1}}, false));
    EXPECT_EQ(chart.priceDecimals(), 2);
    chart.setPoints(buildDepthPoints({{650.125, 1}}, true), buildDepthPoints({{650.5, 1}}, false));
    EXPECT_EQ(chart.priceDecimals(), 3);
    // Whole prices would need no decimals, but the three gained from 650.125 stay, so the labels
    // do not change width as prices come and go. The centre label is (650 + 651) / 2 in that form.
    chart.setPoints(buildDepthPoints({{650, 1}}, true), buildDepthPoints({{651, 1}}, false));
    EXPECT_EQ(chart.priceDecimals(), 3);
    EXPECT_EQ(chart.priceLabelAt(0), QStringLiteral("650.500"));
    // Binary residue does not count: 59618.3 is written with its one decimal, then raised to 2.
    DepthChartWidget inferred;
    inferred.setPoints(buildDepthPoints({{59618.300000000003, 1}}, true), buildDepthPoints({{59618.5, 1}}, false));
    EXPECT_EQ(inferred.priceDecimals(), 2);
    // A separate chart, because the first can no longer go below three decimals. The label is the
    // middle of 59618.3 and 59618.5.
    EXPECT_EQ(inferred.priceLabelAt(0), QStringLiteral("59618.40"));
}

TEST_F(OrderWindow, DepthLoadsTheBookAndAppliesUpdatesOncePerFlush)
{
    auto owned = std::make_unique<DepthController>();
    // The symbol is given with spaces and in lower case; the window works with BTCUSDT, as the
    // payloads and the title below show.
    owned->setOrderData(QStringLiteral(" btcusdt "), QStringLiteral("Futures"), QStringLiteral("USDT"));
    DepthController& d = ServiceRegistry::instance().put(std::move(owned), false, QStringLiteral("depth_window_test"));
    ASSERT_TRUE(settle([&] { return !d.isLoading.value(); }));
    ASSERT_FALSE(d.bidPoints().empty());
    const double bestBid = d.bidPoints().front().price;
    // `bookVersion` rises when the book changes, so comparing it before and after shows whether an
    // update has been applied yet.
    const int version = d.bookVersion.value();
    // An update lands with the next flush.
    DepthPayload p;
    p.symbol = QStringLiteral("BTCUSDT");
    p.mode = QStringLiteral("USDT");
    p.updateId = 1027025;
    p.bids = {{bestBid + 0.5, 7}};
    d.handleDepthPayload(p);
    EXPECT_EQ(d.bookVersion.value(), version) << "applied with the next flush";
    h.clock().advance(DepthController::kFlushMs);
    EXPECT_GT(d.bookVersion.value(), version);
    EXPECT_DOUBLE_EQ(d.bidPoints().front().price, bestBid + 0.5);
    // A COIN payload, or one without a contract type, does not reach a USDT window.
    DepthPayload coin = p;
    // A symbol alone does not identify a contract, so the margin mode has to match as well, and a
    // missing mode is not taken as a match.
    coin.mode = QStringLiteral("COIN");
    EXPECT_FALSE(d.accepts(coin));
    DepthPayload untyped = p;
    untyped.mode.reset();
    EXPECT_FALSE(d.accepts(untyped));
    // Updates within one 200-ms wait are applied together at its end, none of their levels lost; the book is
    // never fetched again.
    const int depthRequests = int(h.fake().requestsTo(QStringLiteral("/fapi/v1/depth")).size());
    DepthPayload later = p;
    later.updateId = 1027100;
    later.bids = {{bestBid + 0.25, 3}};
    DepthPayload last = p;
    last.updateId = 1027101;
    // A quantity of 0 removes the level. The final best bid of +0.25 needs both updates: the first
    // added that level, the second removed the +0.5 above it.
    last.bids = {{bestBid + 0.5, 0}};
    d.handleDepthPayload(later);
    // The second payload arrives half-way through the wait and does not restart it: after the
    // other half, 200 ms from the first payload, both are in the book with a single version step.
    h.clock().advance(DepthController::kFlushMs / 2);
    d.handleDepthPayload(last);
    const int before = d.bookVersion.value();
    h.clock().advance(DepthController::kFlushMs / 2);
    EXPECT_EQ(d.bookVersion.value(), before + 1);
    EXPECT_DOUBLE_EQ(d.bidPoints().front().price, bestBid + 0.25);
    EXPECT_EQ(d.depthBook()->lastUpdateId, 1027101);
    // Gives a stray request time to reach the fake before the requests are counted.
    pumpFor(20);
    EXPECT_EQ(int(h.fake().requestsTo(QStringLiteral("/fapi/v1/depth")).size()), depthRequests);

    // The bar's title shows the market type as stored and the lists' sides are named as written, in every language.
    {
        // The page lives in its own block, so it is gone before the controller it shows is removed
        // from the registry.
        DepthPage page(&d, {});
        page.resize(DepthPage::kWidth, DepthPage::kHeight);
        auto* title = page.findChild<QLabel*>(QStringLiteral("title_bar_title"));
        ASSERT_TRUE(title);
        EXPECT_EQ(title->text(), QStringLiteral("BTCUSDT · Futures"));
        EXPECT_TRUE(page.sideHeaderText(true).contains(QStringLiteral(">Bids<")));
        TranslationHost::current().setLocale(AppLocale{QStringLiteral("zh"), QStringLiteral("CN")});
        // The language change is delivered by hand, straight after the locale is set, so the page
        // has had its chance to rename things before the texts are compared.
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(&page, &change);
        EXPECT_EQ(title->text(), QStringLiteral("BTCUSDT · Futures"));
        EXPECT_TRUE(page.sideHeaderText(true).contains(QStringLiteral(">Bids<")));
        EXPECT_TRUE(page.sideHeaderText(false).contains(QStringLiteral(">Asks<")));
        EXPECT_EQ(DepthChartWidget::sideName(true), QStringLiteral("Bids"));
        TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
    }
    EXPECT_EQ(DepthPage::titleFor(QStringLiteral("ETHUSDT"), QStringLiteral("Spot")), QStringLiteral("ETHUSDT · Spot"));

    // A whole book from the stream: each listed level's bar is its share of the largest shown one.
    DepthPayload whole;
    whole.symbol = QStringLiteral("BTCUSDT");
    whole.mode = QStringLiteral("USDT");
    // A snapshot replaces the book instead of adding to it, which is why exactly its three bids
    // remain.
    whole.isSnapshot = true;
    whole.updateId = 1027200;
    whole.bids = {{100, 5}, {99, 1}, {98, 0.1}};
    whole.asks = {{101, 2}};
    d.handleDepthPayload(whole);
    h.clock().advance(DepthController::kFlushMs);
    ASSERT_EQ(d.bidPoints().size(), 3u);
    {
        DepthPage page(&d, {});
        // A share is the quantity divided by the largest of the same side: 5 / 5 = 1, 1 / 5 = 0.2,
        // and 0.1 / 5 = 0.02, which is raised to 0.03 so that a bar remains visible. The single
        // ask of 2 has a full bar, so the sides are measured separately; against the bids' 5 it
        // would be 0.4.
        EXPECT_DOUBLE_EQ(page.levelShareAt(true, 0), 1.0);
        EXPECT_DOUBLE_EQ(page.levelShareAt(true, 1), 0.2);
        EXPECT_DOUBLE_EQ(page.levelShareAt(true, 2), 0.03) << "raised to the least share";
        EXPECT_DOUBLE_EQ(page.levelShareAt(true, 3), 0.0) << "no level there";
        EXPECT_DOUBLE_EQ(page.levelShareAt(false, 0), 1.0);
    }
    ServiceRegistry::instance().remove<DepthController>(QStringLiteral("depth_window_test"), true);
}

TEST_F(OrderWindow, DepthDiscardsAnUpdateWhoseWaitEndsBeforeTheBook)
{
    auto owned = std::make_unique<DepthController>();
    owned->setOrderData(QStringLiteral("BTCUSDT"), QStringLiteral("Futures"), QStringLiteral("USDT"));
    DepthPayload early;
    early.symbol = QStringLiteral("BTCUSDT");
    early.mode = QStringLiteral("USDT");
    early.updateId = 1;
    early.bids = {{1, 1}};
    // The controller is not registered yet and has no book to apply this to. The flush finds none
    // and drops the update, so it cannot turn up later as a bid at 1 in the fetched book.
    owned->handleDepthPayload(early);
    h.clock().advance(DepthController::kFlushMs);
    EXPECT_FALSE(owned->depthBook());
    DepthController& d = ServiceRegistry::instance().put(std::move(owned), false, QStringLiteral("depth_window_test"));
    ASSERT_TRUE(settle([&] { return !d.isLoading.value(); }));
    ASSERT_TRUE(d.depthBook());
    for (const DepthLevelModel& l : d.depthBook()->bids)
        EXPECT_NE(l.price, 1.0) << "the early update is not kept for later";
    ServiceRegistry::instance().remove<DepthController>(QStringLiteral("depth_window_test"), true);
}

// Seven labels, left to right, within the painted area; an empty side is named "--", and so is the centre.
TEST(DepthLabels, SevenPriceAxisLabels)
{
    struct Case
    {
        const char* name;
        std::vector<DepthPoint> bids;
        std::vector<DepthPoint> asks;
        QStringList texts;
    };
    // Labels stand at thirds of each side's price range. Bids from 99 to 102 give 99, 100 and 101,
    // asks from 103 to 106 give 104, 105 and 106, and the centre is (102 + 103) / 2 = 102.5. The
    // bid at 101.5 and the asks' best price appear nowhere, because labels follow the range and
    // not the levels. With one side empty no middle can be formed, so the centre has no price
    // either.
    const Case cases[] = {
        {"both sides", buildDepthPoints({{102, 1}, {101.5, 1}, {99, 2}}, true),
         buildDepthPoints({{103, 1}, {104, 1}, {106, 2}}, false),
         {"99.00", "100.00", "101.00", "102.50", "104.00", "105.00", "106.00"}},
        {"an empty book", {}, {}, {"--", "--", "--", "--", "--", "--", "--"}},
        {"bids only", buildDepthPoints({{100, 1}, {97, 1}}, true), {},
         {"97.00", "98.00", "99.00", "--", "--", "--", "--"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DepthChartWidget chart;
        chart.setPoints(c.bids, c.asks);
        const auto labels = chart.priceAxisLabels(QSizeF(486, 190));
        QStringList texts;
        for (const auto& l : labels) {
            texts << l.text;
            // The outermost labels would reach past the area if they were simply centred on their
            // ticks; both edges are checked for each label.
            EXPECT_GE(l.box.left(), 0);
            EXPECT_LE(l.box.right(), 486);
        }
        EXPECT_EQ(texts, c.texts);
    }
}

// Renders the windows in their states to PNGs under the build folder for looking at; checks only
// what the pictures must show.
TEST_F(OrderWindow, WindowsRenderInEachStateAndLanguage)
{
    // The folder comes from the environment when it is set, else from the system's temporary path.
    const QString dir = qEnvironmentVariable("MORVI_TEST_OUTPUT", QDir::tempPath()) + QStringLiteral("/create-order");
    QDir().mkpath(dir);
    // Pending events run before the grab so that layouts and repaints are in the picture. The
    // image is returned as well, for a caller that wants to look at its pixels.
    auto save = [&](QWidget* w, const QString& name) {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        const QImage img = w->grab().toImage();
        EXPECT_TRUE(img.save(dir + u'/' + name + QStringLiteral(".png")));
        return img;
    };
    CreateOrderController& c = open(QStringLiteral("Futures"), QStringLiteral("LIMIT"), 24.0);
    setTpSl(page->tpSlCheckbox(), true);
    save(page, QStringLiteral("futures-limit-tpsl"));
    page->showLeverageDialog();
    save(page, QStringLiteral("futures-leverage-dialog"));
    c.showOrderProgressDialog();
    // The panel has its delay, so the clock has to pass it before there is anything to draw.
    h.clock().advance(CreateOrderController::kProgressDelayMs);
    save(page, QStringLiteral("futures-progress"));
    c.hideOrderProgressDialog();
    // A language change: every text of the window follows.
    TranslationHost::current().setLocale(AppLocale{QStringLiteral("zh"), QStringLiteral("CN")});
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(page, &change);
    QCoreApplication::processEvents();
    // The first check compares with the text looked up in the new language; the second makes sure
    // this is a translation and not the English word again.
    EXPECT_EQ(page->orderTypeSelect()->currentText(), lookUpText(QStringLiteral("limit_label")));
    EXPECT_NE(page->orderTypeSelect()->currentText(), QStringLiteral("Limit"));
    save(page, QStringLiteral("futures-zh"));
    // English comes back before the next window is opened, with the event sent to the page a
    // second time so that it does not keep Chinese texts.
    TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
    QCoreApplication::sendEvent(page, &change);
    // The futures window has to go before the spot window can be opened under the same registry
    // tag.
    TearDown();
    page = nullptr;
    // The spot form: side tabs, the buy and the sell button, the balance panel.
    open(QStringLiteral("Spot"), QStringLiteral("LIMIT"), 99.0);
    EXPECT_TRUE(page->buyTab()->isVisible());
    EXPECT_FALSE(page->futuresButton()->isVisible());
    save(page, QStringLiteral("spot-buy-limit"));
    QTest::mouseClick(page->sellTab(), Qt::LeftButton);
    save(page, QStringLiteral("spot-sell-limit"));
    EXPECT_TRUE(page->spotButton()->text().startsWith(lookUpText(QStringLiteral("sell"))));
}

TEST_F(OrderWindow, DepthFetchThatFailsShowsAnEmptyBookAndStillSubscribes)
{
    // Queued before the controller is registered, because the book is fetched from then on and the
    // first request must meet the refusal.
    h.fake().rest.enqueue(QStringLiteral("/fapi/v1/depth"),
                          FakeHttpServer::Reply::json(R"({"code":-1003,"msg":"Too many requests."})", 429));
    auto owned = std::make_unique<DepthController>();
    owned->setOrderData(QStringLiteral("BTCUSDT"), QStringLiteral("Futures"), QStringLiteral("USDT"));
    DepthController& d = ServiceRegistry::instance().put(std::move(owned), false, QStringLiteral("depth_window_test"));
    DepthPage depthPage(&d, [] {});
    depthPage.resize(DepthPage::kWidth, DepthPage::kHeight);
    depthPage.QWidget::show();
    // A failed fetch has to end the loading state too, or the window would wait for a book that is
    // not coming.
    ASSERT_TRUE(settle([&] { return !d.isLoading.value(); }));
    EXPECT_FALSE(d.depthBook());
    EXPECT_TRUE(d.bidPoints().empty());
    EXPECT_TRUE(d.askPoints().empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(depthPage.rowCount(true), 0);
    EXPECT_EQ(depthPage.rowCount(false), 0);
    // The holder count shows that the failed fetch did not skip the subscription, so the stream
    // can still deliver a whole book later.
    EXPECT_EQ(DepthController::streamHolders(d.streamKey()), 1) << "the channel is subscribed without a book";
    ServiceRegistry::instance().remove<DepthController>(QStringLiteral("depth_window_test"), true);
}

namespace {

// An exchange's order adapter that records what the order service hands it and accepts it.
class RecordingAdapter final : public OrderPlatformAdapter
{
public:
    explicit RecordingAdapter(QString platform)
        : m_platform(std::move(platform))
    {
    }
    QString platform() const override { return m_platform; }
    // The parameters are taken by value because this is a coroutine: copies live in its frame,
    // where references could outlast what they refer to.
    QCoro::Task<OrderResult> submitOrder(OrderAccount, OrderRequest request) override
    {
        requests.append(request);
        co_return OrderResult::ok(m_platform, Json(JsonObject{{"orderId", "1"}}), QStringLiteral("1"));
    }
    QCoro::Task<JsonObject> cancelOrderByContext(OrderAccount, JsonObject, TradePlatformService*) override { co_return {}; }
    QList<OrderRequest> requests;

private:
    QString m_platform;
};

QString extraText(const OrderRequest& r, const char* key)
{
    // A missing key gives an empty text, which is how the rows with "!" recognise an absent one.
    // Numbers come out in their short form, 30.0 as "30", so a row can state the value without
    // caring whether the request holds a text or a number.
    const Json* v = r.extra.if_contains(key);
    if (!v)
        return {};
    return v->is_string() ? fromStd(std::string(v->get_string())) : QString::number(JsonRead::asNum(*v));
}

} // namespace

TEST_F(OrderWindow, OtherExchangesGetTheirTpSlForm)
{
    struct Case
    {
        const char* name;
        QString platform;
        QString type;
        QString orderType;
        QString trigger;
        bool tick;
        QString tp;
        QString sl;
        QStringList expected;  // key=value of the main request's extras; "!key" for absent keys
        bool mainClientId;
    };
    // The form depends on exchange and market. Futures orders carry the trigger prices with them,
    // and an OKX stop also names its own trigger kind. Bybit spot adds the order types of the
    // attached legs, for the stop loss too although no such price is set. In the row without a
    // tick a take profit of 130 is still in the field and must not travel with the order.
    const QList<Case> cases = {
        {"Bybit futures market, inline", "Bybit", "Futures", "MARKET", "", true, "30", "20",
         {"tp_trigger_price=30", "sl_trigger_price=20", "!okxOrderKind"}, true},
        {"OKX futures stop, inline with trigger kind", "OKX", "Futures", "MARKET_STOP_LOSS", "27", true, "30", "",
         {"tp_trigger_price=30", "okxOrderKind=TRIGGER", "algoOrderType=STOP_MARKET"}, true},
        {"HTX futures limit, no client id", "HTX", "Futures", "LIMIT", "", true, "30", "",
         {"tp_trigger_price=30"}, false},
        {"OKX spot stop, box not ticked: leftovers stay home", "OKX", "Spot", "MARKET_STOP_LOSS", "110", false, "130", "",
         {"!tp_trigger_price", "okxOrderKind=TRIGGER"}, false},
        {"Bybit spot limit, attached market TP/SL", "Bybit", "Spot", "LIMIT", "", true, "130", "",
         {"tp_trigger_price=130", "tp_order_type=Market", "sl_order_type=Market"}, false},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        // A new adapter for each row, so `requests` holds that row's order only and a count of one
        // means that no separate TP/SL order followed.
        auto adapter = std::make_shared<RecordingAdapter>(cs.platform);
        const OrderMarketType market = cs.type == QLatin1String("Spot") ? OrderMarketType::spot : OrderMarketType::futures;
        h.orders().registerAdapter(adapter, market);
        // The platform is changed in the account record before the window opens, since the
        // controller finds its exchange through the account; the key is derived again because it
        // depends on the record.
        record.as_object()["platform"] = toStd(cs.platform);
        accountKey = AccountKeyUtils::resolve(record);
        find<ConfigService>().spotSymbolCatalog().assignAll({Json(JsonObject{
            {"platform", toStd(cs.platform)}, {"type", "Spot"}, {"symbol", "BTCUSDT"}, {"prefix", "BTC"}, {"suffix", "USDT"}})});
        // Only a plain limit order gets a preset price, 99 for spot and 24 for futures, both just
        // below the market.
        CreateOrderController& c = open(cs.type, cs.orderType, cs.orderType == QLatin1String("LIMIT")
                                                                   ? std::optional<double>(cs.type == QLatin1String("Spot") ? 99.0 : 24.0)
                                                                   : std::nullopt);
        c.setOrderType(cs.orderType);
        c.setQuantityUnitMode(QStringLiteral("BTC"));
        c.quantityInput->setText(QStringLiteral("0.5"));
        c.triggerPriceInput->setText(cs.trigger);
        // The box is set before the texts, and the texts are set regardless of it, which creates
        // the leftover the unticked row is about.
        c.tpSlEnabled.set(cs.tick);
        c.takeProfitInput->setText(cs.tp);
        c.stopLossInput->setText(cs.sl);
        c.submitCurrentOrderByKeyboard();
        ASSERT_TRUE(settle([&] { return closed > 0 || !alerts.isEmpty(); })) << "submitted";
        ASSERT_TRUE(alerts.isEmpty()) << alerts.join(u'\n').toStdString();
        ASSERT_EQ(adapter->requests.size(), 1) << "one order, TP/SL with it";
        const OrderRequest& r = adapter->requests.front();
        for (const QString& e : cs.expected) {
            // "!key" asks for an absent entry. Otherwise the text is split at the first "=", and
            // everything behind it is the expected value.
            if (e.startsWith(u'!'))
                EXPECT_TRUE(extraText(r, e.mid(1).toUtf8().constData()).isEmpty()) << e.toStdString();
            else
                EXPECT_EQ(extraText(r, e.section(u'=', 0, 0).toUtf8().constData()), e.section(u'=', 1)) << e.toStdString();
        }
        // A missing client id and one with another ending both count as false here. Only the Bybit
        // and OKX futures rows expect the "_main" that ties an entry to a group.
        EXPECT_EQ(r.clientOrderId.has_value() && r.clientOrderId->endsWith(QStringLiteral("_main")), cs.mainClientId);
        TearDown();
        page = nullptr;
        closed = 0;
        alerts.clear();
    }
}

// A limit stop's trigger direction is set by the market, not by its limit price: a buy stop-limit
// triggering above the market with its limit above the trigger carries the market as the reference
// (taken against the limit price, HTX made it a "fall to" stop and Bybit a falling trigger, both met
// at once: a limit buy above the market that filled at once). HTX turns it into "gte", Bybit into a
// rising trigger.
TEST_F(OrderWindow, ALimitStopsTriggerDirectionComesFromTheMarket)
{
    // Three combinations run: both exchanges for spot, Bybit alone for futures.
    for (const char* type : {"Spot", "Futures"}) {
        for (const char* platform : {"HTX", "Bybit"}) {
            if (QByteArray(type) == "Futures" && QByteArray(platform) == "HTX")
                continue;  // HTX futures offers no stop kinds in the window
            SCOPED_TRACE(std::string(platform) + " " + type);
            auto adapter = std::make_shared<RecordingAdapter>(QString::fromLatin1(platform));
            const bool spot = QByteArray(type) == "Spot";
            h.orders().registerAdapter(adapter, spot ? OrderMarketType::spot : OrderMarketType::futures);
            record.as_object()["platform"] = platform;
            accountKey = AccountKeyUtils::resolve(record);
            find<ConfigService>().spotSymbolCatalog().assignAll({Json(JsonObject{
                {"platform", platform}, {"type", "Spot"}, {"symbol", "BTCUSDT"}, {"prefix", "BTC"}, {"suffix", "USDT"}})});
            // The market is at 100 (spot) or 25 (futures): trigger 10% above it, limit 20% above it.
            const double market = spot ? 100 : 25;
            CreateOrderController& c = open(QString::fromLatin1(type), QStringLiteral("LIMIT_STOP_LOSS"));
            c.setOrderType(QStringLiteral("LIMIT_STOP_LOSS"));
            c.setQuantityUnitMode(QStringLiteral("BTC"));
            c.quantityInput->setText(QStringLiteral("0.5"));
            // For spot the trigger is 110 and the limit 120, for futures 27.5 and 30.
            // QString::number writes six significant digits, so the binary remainder of 100 x 1.1
            // does not get into the field.
            c.triggerPriceInput->setText(QString::number(market * 1.1));
            c.priceInput->setText(QString::number(market * 1.2));
            c.submitCurrentOrderByKeyboard();
            ASSERT_TRUE(settle([&] { return closed > 0 || !alerts.isEmpty(); })) << "submitted";
            ASSERT_TRUE(alerts.isEmpty()) << alerts.join(u'\n').toStdString();
            ASSERT_EQ(adapter->requests.size(), 1);
            OrderRequest r = adapter->requests.front();
            // The reference price that travels with the request is the market's. Taken from the
            // limit of 120, a trigger of 110 would look like a fall; seen from 100 it is a rise.
            EXPECT_EQ(extraText(r, "liveReferencePrice").toDouble(), market);
            if (QByteArray(platform) == "HTX") {
                // The request is passed on to the code that makes the exchange's own form out of
                // it, so the test covers the whole way from the typed prices to the direction that
                // is sent.
                EXPECT_EQ(HtxService().resolveSpotTriggerOperator(r, *r.triggerPrice), QStringLiteral("gte"));
            } else {
                EXPECT_EQ(BybitOrderAdapter::deriveTriggerDirection(r), 1) << "rises to the trigger";
            }
            TearDown();
            page = nullptr;
            closed = 0;
            alerts.clear();
        }
    }
}

TEST_F(OrderWindow, DepthStreamIsReleasedOnlyByItsLastWindow)
{
    // The registry tags differ while the order data is the same, as with two windows open on one
    // pair.
    auto make = [](const QString& tag) -> DepthController& {
        auto owned = std::make_unique<DepthController>();
        owned->setOrderData(QStringLiteral("BTCUSDT"), QStringLiteral("Futures"), QStringLiteral("USDT"));
        return ServiceRegistry::instance().put(std::move(owned), false, tag);
    };
    DepthController& first = make(QStringLiteral("depth_a"));
    DepthController& second = make(QStringLiteral("depth_b"));
    ASSERT_TRUE(settle([&] { return !first.isLoading.value() && !second.isLoading.value(); }));
    const QString key = first.streamKey();
    // Equal keys are what makes the two share a subscription; the holder count is kept per key and
    // not per window.
    EXPECT_EQ(key, second.streamKey());
    EXPECT_EQ(DepthController::streamHolders(key), 2);
    ServiceRegistry::instance().remove<DepthController>(QStringLiteral("depth_a"), true);
    EXPECT_EQ(DepthController::streamHolders(key), 1) << "the other window still holds the stream";
    ServiceRegistry::instance().remove<DepthController>(QStringLiteral("depth_b"), true);
    EXPECT_EQ(DepthController::streamHolders(key), 0);
    // The condition never holds, so this simply runs the event loop for 50 ms and lets work
    // started by the release finish inside this test.
    spinUntil([] { return false; }, 50);
}

// At Binance a spot order's TP and SL legs become orders of their own once they trigger: each must
// reach the symbol's minimum order value, checked before the main order is sent.
TEST_F(OrderWindow, BinanceSpotTpSlLegsMustReachTheMinimumNotional)
{
    // Builds the expected refusal: the leg's value, the minimum of 5 and the currency are all part
    // of the message, so a wrong calculation shows up as a wrong text.
    const auto below = [](const char* key, const char* notional) {
        return en(key, {{QStringLiteral("notional"), QString::fromLatin1(notional)},
                        {QStringLiteral("min_notional"), QStringLiteral("5")},
                        {QStringLiteral("suffix"), QStringLiteral("USDT")}});
    };
    struct Case
    {
        const char* name;
        const char* quoteAmount;  // USDT, at a limit price of 100
        const char* tp;
        const char* sl;
        QString expected;  // empty: the order goes out
    };
    // At a limit of 100, 6 USDT buys 0.06 BTC. A take profit at 120 is then worth 7.2 and a stop
    // loss at 90 is worth 5.4, both above 5, but a stop loss at 80 only 4.8. In the last row 0.04
    // BTC at 110 makes 4.4; the order's own 4 is too small as well, yet the leg is the one
    // reported.
    const QList<Case> cases = {
        {"both legs reach it", "6", "120", "90", {}},
        {"stop loss below it", "6", "120", "80", below("stop_loss_triggered_order_value_below_min", "4.8")},
        {"take profit below it, checked before the order's own value", "4", "110", "",
         below("take_profit_triggered_order_value_below_min", "4.4")},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        // The minimum comes with the catalogue row, as a text under NOTIONAL, so this row has to
        // be in place before the window opens.
        find<ConfigService>().spotSymbolCatalog().assignAll(
            {Json(JsonObject{{"platform", "Binance"}, {"type", "Spot"}, {"symbol", "BTCUSDT"}, {"prefix", "BTC"},
                             {"suffix", "USDT"}, {"extra", JsonObject{{"NOTIONAL", JsonObject{{"minNotional", "5"}}}}}})});
        // Orders of earlier rows stay in the ledger, so success is measured as growth. One
        // submission can add several entries, the entry and its legs, hence greater and not plus
        // one.
        const auto before = h.fake().ledger().size();
        open(QStringLiteral("Spot"), QStringLiteral("LIMIT"), 100.0);
        type(page->quantityEdit(), QString::fromLatin1(cs.quoteAmount));
        setTpSl(page->tpSlCheckbox(), true);
        QCoreApplication::processEvents();
        type(page->takeProfitEdit(), QString::fromLatin1(cs.tp));
        type(page->stopLossEdit(), QString::fromLatin1(cs.sl));
        alerts.clear();
        QTest::mouseClick(page->spotButton(), Qt::LeftButton);
        ASSERT_TRUE(settle([&] { return closed > 0 || !alerts.isEmpty(); })) << "submitted";
        if (cs.expected.isEmpty()) {
            EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'\n').toStdString();
            EXPECT_GT(h.fake().ledger().size(), before);
        } else {
            ASSERT_FALSE(alerts.isEmpty());
            EXPECT_EQ(alerts.front(), cs.expected);
            EXPECT_EQ(h.fake().ledger().size(), before) << "nothing sent";
        }
        // The accepted order may still have work under way after the window closes; it is finished
        // here, before the controller goes.
        h.settle();
        TearDown();
        page = nullptr;
        closed = 0;
    }
}

// The window asks for the height its form needs with every order type, the window's own frame (a 4 px resize
// border above and below on Linux) included: a window that lacks those pixels squeezes the slider's scale away.
TEST_F(OrderWindow, WindowHeightCoversTheFormAndTheFrame)
{
    struct Case
    {
        const char* name;
        std::optional<QString> type;
        bool tpSl;
    };
    const Case cases[] = {{"market", std::nullopt, false}, {"limit", QStringLiteral("LIMIT"), false},
                          {"limit with TP/SL", QStringLiteral("LIMIT"), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(QStringLiteral("Futures"), c.type, c.type ? std::optional<double>(24.0) : std::nullopt);
        setTpSl(page->tpSlCheckbox(), c.tpSl);
        // The frame imitates a window with borders of 4 px above and below, so the page gets 8 px
        // less than the frame's height.
        QWidget frame;
        auto* layout = new QVBoxLayout(&frame);
        layout->setContentsMargins(0, 4, 0, 4);
        layout->addWidget(page);
        frame.resize(400, 441);
        frame.show();
        QCoreApplication::processEvents();
        // Forces the layout to be worked out now, so that the wanted height reflects the current
        // order type and not the state before the fields were shown or hidden.
        page->body()->layout()->activate();
        const double wanted = page->desiredWindowHeight();
        frame.resize(400, int(wanted));
        QCoreApplication::processEvents();
        // The body must get at least the height its layout asks for. If the frame's 8 px were left
        // out of the wanted height, the body would be that much too short.
        EXPECT_GE(page->body()->height(), page->body()->sizeHint().height());
        QuantitySliderBar* slider = page->slider();
        // The slider's position is relative to its own parent, so it is converted to page
        // coordinates before it is compared with the body's rectangle.
        const QRect inPage(slider->mapTo(page, QPoint(0, 0)), slider->size());
        EXPECT_TRUE(page->body()->geometry().contains(inPage));
        // Adding the page to the layout made the frame its parent. It is detached again so that
        // the fixture alone deletes it, before the frame goes out of scope.
        layout->removeWidget(page);
        page->setParent(nullptr);
        TearDown();
        page = nullptr;
    }
}

TEST(CreateOrderEligibility, MarginFamiliesOfModeTexts)
{
    // The texts come in several spellings: "usdt-m" loses its suffix, "Coin-M" becomes COIN, and a
    // pair quoted in USD counts as coin-margined. A text that fits no family is passed on
    // unchanged, as ETHBTC is, and no text at all gives an empty one.
    const std::pair<std::optional<QString>, QString> cases[] = {
        {QStringLiteral("usdt-m"), QStringLiteral("USDT")}, {QStringLiteral("Coin-M"), QStringLiteral("COIN")},
        {QStringLiteral("BTCUSD"), QStringLiteral("COIN")}, {QStringLiteral("ETHBTC"), QStringLiteral("ETHBTC")},
        {QStringLiteral("usdc"), QStringLiteral("USDC")},   {std::nullopt, QString()},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(CreateOrderController::normalizeModeLookupValue(in), want) << in.value_or(QStringLiteral("none")).toStdString();
}

// A pair the catalogue lacks is still tradable when the active exchange's live market list has it in
// the window's margin family; a row of another family, or another exchange, does not count.
TEST_F(OrderWindow, APairMissingFromTheCatalogueIsFoundInTheLiveMarketList)
{
    auto& config = ServiceRegistry::instance().find<ConfigService>();
    // The catalogue holds another pair and is not empty, so the lookup fails on BTCUSDT itself and
    // not for want of a catalogue.
    config.futuresSymbolCatalog().assignAll({Json(JsonObject{{"platform", "Binance"}, {"type", "Futures"}, {"mode", "USDT"},
                                                          {"symbol", "ETHUSDT"}, {"prefix", "ETH"}, {"suffix", "USDT"}})});
    auto& stream = ServiceRegistry::instance().put(std::make_unique<StreamService>(), false);
    struct Case
    {
        const char* name;
        std::vector<SymbolModel> rows;
        bool found;
    };
    // The two COIN rows differ in symbol and suffix. The first is a different contract altogether;
    // the second is BTCUSDT with a USDT suffix and is accepted although its mode says COIN,
    // because one family that fits is enough.
    const SymbolModel coinRow{.symbol = QStringLiteral("BTCUSD"), .prefix = QStringLiteral("BTC"),
                              .suffix = QStringLiteral("USD"), .mode = QStringLiteral("COIN")};
    const SymbolModel coinModeUsdtSuffix{.symbol = QStringLiteral("BTCUSDT"), .prefix = QStringLiteral("BTC"),
                                         .suffix = QStringLiteral("USDT"), .mode = QStringLiteral("COIN")};
    // All in lower case, while the result below must be in upper case.
    const SymbolModel usdtRow{.symbol = QStringLiteral("btcusdt"), .prefix = QStringLiteral("btc"),
                              .suffix = QStringLiteral("usdt"), .mode = QStringLiteral("usdt")};
    for (const Case& cs : {Case{"no row", {}, false}, Case{"another family", {coinRow}, false},
                           Case{"one family fits", {coinModeUsdtSuffix}, true}, Case{"usdt row", {coinRow, usdtRow}, true}}) {
        SCOPED_TRACE(cs.name);
        // Replaces the live list before the window opens, so a row of the previous round cannot be
        // found by mistake.
        stream.setMarketData(cs.rows);
        CreateOrderController& c = open(QStringLiteral("Futures"));
        const std::optional<JsonObject> meta = c.resolveSymbolMetaForPlatform(QStringLiteral("Binance"), QStringLiteral("BTCUSDT"));
        EXPECT_EQ(meta.has_value(), cs.found);
        if (meta) {
            EXPECT_EQ(JsonRead::str(Json(*meta), "platform"), QStringLiteral("Binance"));
            EXPECT_EQ(JsonRead::str(Json(*meta), "type"), QStringLiteral("Futures"));
            EXPECT_EQ(JsonRead::str(Json(*meta), "symbol"), QStringLiteral("BTCUSDT"));
            EXPECT_EQ(JsonRead::str(Json(*meta), "prefix"), QStringLiteral("BTC"));
        }
        // The found pair must also satisfy the check that decides whether the account may trade;
        // without a row the reason names the pair that is not supported.
        const std::optional<QString> reason = c.resolveCurrentAccountDisableReason();
        if (cs.found)
            EXPECT_FALSE(reason.has_value()) << reason->toStdString();
        else
            EXPECT_EQ(reason.value_or(QString()), en(QStringLiteral("unsupported_futures_pair"), {{QStringLiteral("pair"), QStringLiteral("BTCUSDT")}}));
        // The list belongs to the active exchange only.
        EXPECT_FALSE(c.resolveSymbolMetaFromActiveMarketData(QStringLiteral("OKX"), QStringLiteral("BTCUSDT")).has_value());
        delete page;
        page = nullptr;
        ServiceRegistry::instance().remove<CreateOrderController>(kTag, true);
    }
    // The registry is shared by the whole test program, so the stream service is taken out again,
    // and the catalogue is emptied, to leave nothing for the next test.
    ServiceRegistry::instance().remove<StreamService>(QString(), true);
    config.futuresSymbolCatalog().assignAll({});
}

// The margin-mode dialog marks the chosen tile with its check badge; isolated cannot be chosen here.
TEST_F(OrderWindow, MarginModeDialogMarksTheChosenTile)
{
    open(QStringLiteral("Futures"));
    page->showAccountModeDialog();
    QCoreApplication::processEvents();
    // Searched from the window down and not from the page, so the tiles are found wherever in the
    // window the dialog has been placed.
    auto* cross = page->window()->findChild<QPushButton*>(QStringLiteral("cross_option"));
    auto* isolated = page->window()->findChild<QPushButton*>(QStringLiteral("isolated_option"));
    ASSERT_TRUE(cross && isolated);
    auto* crossBadge = cross->findChild<QLabel*>(QStringLiteral("selected_badge"));
    auto* isolatedBadge = isolated->findChild<QLabel*>(QStringLiteral("selected_badge"));
    // Both tiles own a badge and only its visibility marks the choice, so finding one says nothing
    // about which tile is selected.
    ASSERT_TRUE(crossBadge && isolatedBadge);
    EXPECT_TRUE(crossBadge->isVisible()) << "cross is the default";
    EXPECT_FALSE(isolatedBadge->isVisible());
    // Clicking the other tile is the real test: the badge stays on cross, so the click changed
    // nothing.
    QTest::mouseClick(isolated, Qt::LeftButton);
    EXPECT_TRUE(crossBadge->isVisible()) << "a tile without a tap action ignores taps";
    const QString dir = qEnvironmentVariable("MORVI_TEST_OUTPUT", QDir::tempPath()) + QStringLiteral("/create-order");
    QDir().mkpath(dir);
    EXPECT_TRUE(page->grab().toImage().save(dir + QStringLiteral("/futures-margin-mode-dialog.png")));
}
