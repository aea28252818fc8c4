#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "common/i18n/translation.h"
#include "common/services/home_data_list/home_data_list_controller.h"
#include "common/shortcuts/shortcut_bridges.h"
#include "common/utils/account_key_utils.h"
#include "common/widgets/app_alert_dialog.h"
#include "common/widgets/button_widget.h"
#include "common/widgets/context_menu_host.h"
#include "common/widgets/input_widget.h"
#include "common/widgets/overlay_dialog.h"
#include "common/widgets/quantity_slider.h"
#include "pages/home/data_list/data_list_grid.h"
#include "pages/home/data_list/futures_positions_table.h"
#include "pages/home/data_list/home_data_list_page.h"
#include "pages/home/data_list/widgets/in_line_tp_sl_cell.h"
#include "support/async_wait.h"
#include "support/binance_order_harness.h"
#include "support/qstring_printer.h"

using namespace morvi;
using namespace morvi::test;

namespace {

constexpr int kTpColumn = 6;
constexpr int kSlColumn = 7;
constexpr int kOperateColumn = 12;

// The real page, controller, use cases, order service and Binance adapters against the fake Binance,
// with a BTCUSDT long of 0.3 on the harness's account, logged in.
class PositionsJourney : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(h.ready());
        TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        const Json record = JsonObject{{"id", 1}, {"platform", "Binance"}, {"name", "main"}, {"status", 1},
                                       {"message", ""}, {"apiKey", toStd(h.account().apiKey)},
                                       {"apiSecret", toStd(h.account().apiSecret)}};
        h.orders().setAccountSource({.records = [record] { return QList<Json>{record}; },
                                     .currentLoggedIn = [record]() -> std::optional<Json> { return record; },
                                     .withCredentials = [](Json r) -> QCoro::Task<std::optional<Json>> { co_return r; }});
        FakeBinance::Position p;
        p.apiKey = h.account().apiKey;
        p.symbol = QStringLiteral("BTCUSDT");
        p.amount = 0.3;
        p.entryPrice = 100;
        h.fake().setPosition(p);
        h.run(h.orders().refreshOrdersForAccount(h.account(), false, true));
        window.resize(1500, 420);
        page = new HomeDataListPage(&window);
        page->resize(window.size());
        window.show();
        ASSERT_TRUE(waitFor([&] { return page->controller()->isReady() && grid() && grid()->rowCount() == 1; }))
            << "no position row";
    }
    void TearDown() override
    {
        // Let every change the page started finish before the services go.
        waitFor([&] {
            for (auto* c : window.findChildren<InlineTpSlCell*>())
                if (c->isSubmitting())
                    return false;
            return page->controller()->futuresClosingKeys.value().isEmpty()
                && page->controller()->futuresPartialClosingKeys.value().isEmpty();
        });
        h.settle();
        while (auto* route = window.findChild<OverlayDialogRoute*>())
            delete route;
        delete page;
    }

    // Waits on the condition, letting the manual clock move only while nothing happens.
    bool waitFor(const std::function<bool()>& pred, int rounds = 80)
    {
        for (int i = 0; i < rounds; ++i) {
            if (spinUntil(pred, 30))
                return true;
            h.clock().advance(250);
            h.clock().runFrame();
        }
        return pred();
    }
    DataListGrid* grid() const
    {
        auto* table = page->findChild<FuturesPositionsTable*>();
        return table ? table->grid() : nullptr;
    }
    FuturesPositionsTable* table() const { return page->findChild<FuturesPositionsTable*>(); }
    InlineTpSlCell* cell(int column) const { return qobject_cast<InlineTpSlCell*>(grid()->cellAt(0, column)); }
    ButtonWidget* operate(const char* name) const
    {
        return grid()->cellAt(0, kOperateColumn)->findChild<ButtonWidget*>(QString::fromLatin1(name));
    }
    QStringList alerts() const
    {
        QStringList out;
        for (auto* alert : window.findChildren<AppAlertDialog*>())
            for (auto* label : alert->findChildren<QLabel*>())
                if (!label->text().isEmpty())
                    out << label->text();
        return out;
    }
    void closeAlerts()
    {
        for (auto* alert : window.findChildren<AppAlertDialog*>())
            for (QWidget* w = alert; w; w = w->parentWidget())
                if (auto* route = qobject_cast<OverlayDialogRoute*>(w)) {
                    route->pop();
                    break;
                }
        // Closed dialogs go at a later turn of the loop, as in the app.
        spinUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return window.findChildren<AppAlertDialog*>().isEmpty();
        }, 1000);
    }
    QList<FakeBinance::LedgerOrder> liveAlgo()
    {
        QList<FakeBinance::LedgerOrder> out;
        for (const auto& o : h.fake().liveOrders(true))
            if (o.algo)
                out << o;
        return out;
    }
    // A click on a control once it is laid out, as a user's click lands on what is drawn.
    static void click(QWidget* w)
    {
        ASSERT_TRUE(w);
        ASSERT_TRUE(spinUntil([&] { return w->isVisible() && w->width() > 0 && w->height() > 0; }, 2000));
        QTest::mouseClick(w, Qt::LeftButton);
        // A button with the focus elsewhere acts on the next turn of the loop.
        pumpFor(5);
    }
    static void typeInto(QLineEdit* edit, const QString& text)
    {
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }

    BinanceOrderHarness h;
    QWidget window;
    HomeDataListPage* page = nullptr;
};

} // namespace

// A TP typed into the row's cell and confirmed with Enter shows at once as pending, reaches the fake
// as one reduce-only take-profit order, and is confirmed by the exchange's rows; cleared from the
// same cell, that order is cancelled.
TEST_F(PositionsJourney, TakeProfitSetAndClearedInline)
{
    InlineTpSlCell* tp = cell(kTpColumn);
    ASSERT_TRUE(tp);
    EXPECT_EQ(tp->options().displayText, QStringLiteral("--"));
    click(tp);
    ASSERT_TRUE(tp->isEditing());
    EXPECT_EQ(tp->editor()->text(), QString());
    // A tap outside never sends.
    typeInto(tp->editor(), QStringLiteral("130"));
    // On another cell of the row.
    QTest::mouseClick(grid()->cellAt(0, kSlColumn), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !tp->isEditing(); }, 1000));
    pumpFor(20);
    EXPECT_TRUE(liveAlgo().isEmpty());

    // Letters are refused with the cell's message; the editor stays with the text.
    click(tp);
    typeInto(tp->editor(), QStringLiteral("abc"));
    QTest::keyClick(tp->editor(), Qt::Key_Return);
    EXPECT_TRUE(tp->isEditing());
    EXPECT_EQ(tp->editor()->text(), QStringLiteral("abc"));
    EXPECT_TRUE(alerts().contains(lookUpTextWithParams(QStringLiteral("enter_price_greater_than_zero"),
                                                       {{QStringLiteral("label"), lookUpText(QStringLiteral("take_profit_hint"))}})))
        << alerts().join(u'|').toStdString();
    closeAlerts();
    ASSERT_TRUE(tp->isEditing());

    typeInto(tp->editor(), QStringLiteral("130.25"));
    ASSERT_EQ(tp->editor()->text(), QStringLiteral("130.25"));
    QTest::keyClick(tp->editor(), Qt::Key_Return);
    const QString closeKey = HomeDataListController::buildFuturesCloseKey(grid()->rows()[0]);
    EXPECT_EQ(page->controller()->pendingFuturesTp.value().value(closeKey), 130.25);
    ASSERT_TRUE(waitFor([&] { return liveAlgo().size() == 1 && !tp->isSubmitting(); }))
        << alerts().join(u'|').toStdString();
    const FakeBinance::LedgerOrder leg = liveAlgo().first();
    EXPECT_EQ(leg.type, QStringLiteral("TAKE_PROFIT_MARKET"));
    EXPECT_EQ(leg.side, QStringLiteral("SELL"));
    EXPECT_TRUE(leg.reduceOnly || leg.closePosition);
    EXPECT_DOUBLE_EQ(leg.stopPrice, 130.25);
    ASSERT_TRUE(waitFor([&] { return !cell(kTpColumn)->isEditing(); }));
    // The exchange's rows agree: the row shows the order's price, the pending value goes.
    ASSERT_TRUE(waitFor([&] {
        h.run(h.orders().refreshOrdersForAccount(h.account(), false, true));
        return page->controller()->pendingFuturesTp.value().isEmpty();
    }));
    EXPECT_EQ(cell(kTpColumn)->options().initialValue, 130.25);

    // Cleared: an empty confirm cancels that order.
    tp = cell(kTpColumn);
    click(tp);
    ASSERT_EQ(tp->editor()->text(), QStringLiteral("130.25"));  // the value, not the 4-decimal text
    typeInto(tp->editor(), QString());
    click(tp->confirmButton());
    ASSERT_TRUE(waitFor([&] { return liveAlgo().isEmpty(); })) << alerts().join(u'|').toStdString();
    EXPECT_EQ(h.fake().cancelsOf(leg.clientOrderId), 1);
    EXPECT_TRUE(alerts().isEmpty()) << alerts().join(u'|').toStdString();
}

// On a position of 0.3 the partial-close dialog starts at half; typing 0.15 keeps the slider at 50 %,
// the slider at 25 % writes 0.075; a quantity above the position or not a number is refused with the
// dialog left open; 0.15 confirmed sends one reduce-only market order of 0.15.
TEST_F(PositionsJourney, PartialCloseTypedWithTheSliderFollowing)
{
    click(operate("position_partial_close"));
    auto* dialog = window.findChild<QWidget*>(QStringLiteral("partial_close_dialog"));
    ASSERT_TRUE(dialog);
    auto* input = dialog->findChild<InputWidget*>(QStringLiteral("partial_close_quantity"));
    auto* slider = dialog->findChild<QuantitySliderBar*>(QStringLiteral("partial_close_slider"));
    auto* edit = qobject_cast<QLineEdit*>(input->editor());
    ASSERT_TRUE(edit && slider);
    EXPECT_EQ(input->text(), QStringLiteral("0.15"));
    EXPECT_EQ(slider->value(), 50);
    slider->onChange(25);
    EXPECT_EQ(input->text(), QStringLiteral("0.075"));
    for (const auto& [typed, percent] : std::vector<std::pair<QString, double>>{
             {QStringLiteral("1"), 100}, {QStringLiteral("x"), 0}, {QStringLiteral("0.15"), 50}}) {
        typeInto(edit, typed);
        EXPECT_NEAR(slider->value(), percent, 1e-9) << typed.toStdString();
    }
    auto* confirm = dialog->findChild<ButtonWidget*>(QStringLiteral("partial_close_confirm"));
    for (const auto& [typed, message] : std::vector<std::pair<QString, const char*>>{
             {QStringLiteral("0.5"), "close_quantity_cannot_exceed_position"},
             {QStringLiteral("0,15"), "please_enter_valid_close_quantity"},
             {QStringLiteral("0"), "please_enter_valid_close_quantity"}}) {
        typeInto(edit, typed);
        click(confirm);
        EXPECT_TRUE(alerts().contains(lookUpText(QString::fromLatin1(message)))) << typed.toStdString();
        EXPECT_TRUE(window.findChild<QWidget*>(QStringLiteral("partial_close_dialog"))) << typed.toStdString();
        EXPECT_EQ(input->text(), typed);
        closeAlerts();
    }
    const int before = int(h.fake().ledger().size());
    // What the row's buttons show while the close runs.
    struct Seen
    {
        bool partialSpins = false, allSpins = false, allEnabled = false;
    };
    std::optional<Seen> whileClosing;
    QObject::connect(page->controller()->futuresPartialClosingKeys.notifier(), &RxNotifier::changed, page, [&] {
        if (whileClosing || page->controller()->futuresPartialClosingKeys.value().isEmpty())
            return;
        table()->rebuild();
        whileClosing = Seen{operate("position_partial_close")->options().loading,
                            operate("position_close_all_positions")->options().loading,
                            operate("position_close_all_positions")->effectiveEnabled()};
        // A second press on the closing row sends nothing.
        (void)table()->closeFuturesPosition(grid()->rows()[0], true);
    });
    typeInto(edit, QStringLiteral("0.15"));
    click(confirm);
    ASSERT_TRUE(spinUntil([&] { return !window.findChild<QWidget*>(QStringLiteral("partial_close_dialog")); }, 2000));
    ASSERT_TRUE(waitFor([&] {
        return h.fake().ledger().size() > before && !page->controller()->isFuturesPositionClosing(grid()->rows()[0]);
    }));
    pumpFor(20);
    ASSERT_TRUE(whileClosing);
    EXPECT_TRUE(whileClosing->partialSpins);
    EXPECT_FALSE(whileClosing->allSpins);
    EXPECT_FALSE(whileClosing->allEnabled);
    ASSERT_EQ(h.fake().ledger().size(), before + 1) << alerts().join(u'|').toStdString();
    const FakeBinance::LedgerOrder close = h.fake().ledger().last();
    EXPECT_EQ(close.type, QStringLiteral("MARKET"));
    EXPECT_TRUE(close.reduceOnly);
    EXPECT_DOUBLE_EQ(close.qty, 0.15);
    EXPECT_TRUE(alerts().isEmpty()) << alerts().join(u'|').toStdString();
}

// The TP/SL dialog refuses a text that is no number of the user's locale and stays open; an unchanged
// value closes it without a request; the keyboard command of a position that is gone only says so.
TEST_F(PositionsJourney, TpSlDialogAndKeyboardCommands)
{
    // The row's menu: five entries on the position menu host, the close-all icon a size larger.
    table()->showFuturesPositionContextMenu(grid()->rows()[0], window.mapToGlobal(QPoint(100, 100)));
    ASSERT_TRUE(waitFor([&] { return page->positionMenuHost()->isMenuOpen(); }));
    QStringList entries;
    for (const ContextMenuItem& i : page->positionMenuHost()->itemsOf(false))
        entries << i.id + u':' + i.icon + u':' + QString::number(i.iconSize.value_or(0));
    EXPECT_EQ(entries, (QStringList{"close:assets/svg/close-all.svg:14", "partial_close:assets/svg/partial-close.svg:13",
                                    "tp_sl:assets/svg/take_profit_stop.svg:13", "depth:assets/svg/depth.svg:13",
                                    "chart:assets/svg/chart_window.svg:13"}));
    page->positionMenuHost()->close();
    table()->setFuturesPositionShortcutTarget(grid()->rows()[0]);
    h.run([]() -> QCoro::Task<void> { co_await FuturesPositionShortcutBridge::execute(QStringLiteral("futures.position.tp_sl")); }());
    auto* dialog = window.findChild<QWidget*>(QStringLiteral("position_tp_sl_dialog"));
    ASSERT_TRUE(dialog);
    auto* tpInput = dialog->findChild<InputWidget*>(QStringLiteral("position_tp_input"));
    auto* confirm = dialog->findChild<ButtonWidget*>(QStringLiteral("position_tp_sl_confirm"));
    // A text that is no number reads as no value: nothing changed (no TP/SL at a known exchange), so the
    // dialog closes without a request.
    const int unchanged = int(h.fake().ledger().size());
    typeInto(qobject_cast<QLineEdit*>(tpInput->editor()), QStringLiteral("1,234"));
    click(confirm);
    ASSERT_TRUE(waitFor([&] { return !window.findChild<QWidget*>(QStringLiteral("position_tp_sl_dialog")); }))
        << alerts().join(u'|').toStdString();
    EXPECT_TRUE(alerts().isEmpty()) << alerts().join(u'|').toStdString();
    EXPECT_EQ(h.fake().ledger().size(), unchanged);

    // The position is closed elsewhere: the command does nothing but say so.
    FakeBinance::Position gone;
    gone.apiKey = h.account().apiKey;
    gone.symbol = QStringLiteral("BTCUSDT");
    gone.amount = 0;
    h.fake().setPosition(gone);
    h.run(h.orders().refreshOrdersForAccount(h.account(), false, true, {.allowEmptyPositions = true}));
    const int before = int(h.fake().ledger().size());
    h.run([]() -> QCoro::Task<void> { co_await FuturesPositionShortcutBridge::execute(QStringLiteral("futures.position.close_all")); }());
    EXPECT_TRUE(alerts().contains(lookUpText(QStringLiteral("position_no_longer_open")))) << alerts().join(u'|').toStdString();
    EXPECT_EQ(h.fake().ledger().size(), before);
}
