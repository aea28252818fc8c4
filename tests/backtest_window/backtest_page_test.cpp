// The backtest page: the resizable parameters panel, the space key and the page as shown after a run.
#include "backtest_window/backtest_window_fixture.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QRegularExpression>
#include <QScrollBar>
#include <QLineEdit>
#include <QSlider>
#include <QStackedWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTextFrame>
#include <QTextTable>
#include <QAbstractTextDocumentLayout>
#include <QToolButton>

#include "blueprint_core/services/indicators/blueprint_indicator_registry.h"
#include "blueprint_replay/replay_test_support.h"
#include "common/i18n/translation.h"
#include "common/utils/general_utils.h"
#include "common/widgets/app_table.h"
#include "common/widgets/house_style.h"
#include "common/widgets/input_widget.h"
#include "common/widgets/select_widget.h"
#include "pages/window/backtest/back_test_page.h"
#include "pages/window/backtest/back_test_widgets.h"

namespace morvi::test {
namespace {

// At a window width of 500 the maximum has shrunk to 180, which is also the smallest width a drag
// can reach: 200 - 50 = 150 is raised to 180. An empty result means that there is nothing to
// store. The last case starts from the shown 339, not from the stored 400, so dragging by -10
// gives 329 and the panel does not jump.
TEST(BacktestWorkspaceLayout, ThePanelWidthIsHeldBetweenItsBoundsAndOnlyADragStoresIt)
{
    EXPECT_EQ(BacktestWorkspace::maxPanelWidth(700), 339);
    EXPECT_EQ(BacktestWorkspace::shownPanelWidth(400, 700), 339);
    EXPECT_EQ(BacktestWorkspace::maxPanelWidth(500), 180);
    EXPECT_FALSE(BacktestWorkspace::resizedPanelWidth(400, 30, 500)) << "a window too narrow takes no drag";
    EXPECT_EQ(BacktestWorkspace::resizedPanelWidth(200, -50, 1200), 180);
    EXPECT_EQ(BacktestWorkspace::resizedPanelWidth(400, 10, 700), std::nullopt) << "already at the maximum";
    EXPECT_EQ(BacktestWorkspace::resizedPanelWidth(400, -10, 700), 329) << "a drag starts from the shown width";
}

TEST(BacktestWindowArguments, AreReadByTypeWithDefaults)
{
    // The flag starts as true, so the check that it is false proves that the call wrote to it.
    bool autoStart = true;
    AppWindowArguments a{{QStringLiteral("blueprintId"), QStringLiteral(" bp ")},
                         {QStringLiteral("symbol"), QStringLiteral(" btcusdt ")},
                         {QStringLiteral("startTimeMs"), 12.9},
                         {QStringLiteral("initialCapital"), 500},
                         {QStringLiteral("autoStart"), QStringLiteral("true")}};
    const auto args = BackTestStandalonePage::readArguments(a, &autoStart);
    ASSERT_TRUE(args);
    EXPECT_EQ(args->blueprintId, QStringLiteral("bp"));
    EXPECT_EQ(args->symbol, QStringLiteral("BTCUSDT"));
    EXPECT_EQ(args->marketType, QStringLiteral("futures"));
    EXPECT_EQ(args->startTimeMs, 12);
    EXPECT_EQ(args->initialCapital, 500);
    EXPECT_EQ(args->leverage, 10);
    EXPECT_FALSE(autoStart) << "only the flag true starts the run";
    // A number in place of the blueprint's text is not converted to "42"; the whole set of
    // arguments is refused.
    a.insert(QStringLiteral("blueprintId"), 42);
    EXPECT_FALSE(BackTestStandalonePage::readArguments(a, &autoStart)) << "a wrongly typed argument is refused";
}

// This fixture adds the translations and a finished run to the plain window case. The run's states
// come from the real engine working through a template, while the summary and the log lines are
// fixed values that the tests can compare against.
class BacktestPageCase : public BacktestWindowCase
{
protected:
    void SetUp() override
    {
        BacktestWindowCase::SetUp();
        Translation::ensureRegistered();
    }
    void TearDown() override
    {
        // The locale belongs to a shared host and outlives the test, so it is put back to en_US
        // for the tests that follow.
        TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
        BacktestWindowCase::TearDown();
    }

    // A finished run of the grid template.
    void runGrid(int bars)
    {
        // The engine runs all bars first, and the state after each bar is kept as JSON. The window
        // is then fed from that list, so the replay's timing does not depend on the engine. At
        // least one bar is needed, because the first entry is read without a check.
        BlueprintRuntimeService::Options options;
        options.indicators = std::make_shared<BlueprintIndicatorRegistry>();
        options.chart = std::make_shared<BlueprintChartOutputs>();
        BlueprintRuntimeService engine(options);
        const auto compiled = std::make_shared<const CompiledBlueprint>(compiledTemplate("tpl_demo_grid_trading"));
        BlueprintRuntimeState state = BlueprintRuntimeState::fromJson(swingSeed(bars));
        const auto timeline = quarterTimeline(bars);
        std::vector<JsonObject> perBar;
        for (int i = 0; i < bars; ++i) {
            // The bar index goes into the state before the pass, so each stored state names the
            // bar it belongs to.
            state.set(QStringLiteral("backtest.index"), std::int64_t(i));
            // The state is moved into the pass and is not usable until the next line takes the
            // result back. That result is the input of the next bar, so the bars have to run in
            // order.
            auto pass = engine.executeBacktestPass(compiled, false, std::move(state), timeline[std::size_t(i)]);
            state = std::move(pass.nextRuntimeState);
            perBar.push_back(state.toJson());
        }
        // The list is captured by value because the port keeps this callback after runGrid has
        // returned.
        port.onRun = [this, perBar] {
            port.running.set(true);
            port.setState(perBar[0]);
        };
        runDetached(controller->startBacktest());
        // Bar 0 was delivered by the callback above, so the loop continues with bar 1 and gives
        // the window one tick for each bar.
        for (int i = 1; i < bars; ++i) {
            port.setState(perBar[std::size_t(i)]);
            clock.advance(BackTestController::kTickMs);
        }
        port.summaryValue.set(BlueprintBacktestSummary{.netProfit = 123.456, .maxDrawdownPct = 3.21, .winRatePct = 62.5,
                                                       .closedTradeCount = 8, .totalFees = 4.2});
        port.logs.add(BlueprintLogRecord{1'700'000'000'000, QStringLiteral("INFO"), QStringLiteral("Backtest finished")});
        port.logs.add(BlueprintLogRecord{1'700'000'000'000, QStringLiteral("warning"), QStringLiteral("Slow data")});
        // The summary and the logs are in place before the run ends, so the last frame holds these
        // figures when the completed run is shown.
        port.running.set(false);
        clock.advance(20);
    }
};

TEST_F(BacktestPageCase, ThePageShowsTheRunInEachLanguageAtTheSmallestSize)
{
    runGrid(120);
    // Pictures of the page are written only when this variable names a folder; the checks do not
    // depend on it.
    const QString out = qEnvironmentVariable("MORVI_TEST_OUTPUT");
    for (const auto& [lang, country] : {std::pair{"en", "US"}, std::pair{"zh", "CN"}}) {
        TranslationHost::current().setLocale(AppLocale{QLatin1String(lang), QLatin1String(country)});
        // The page is built after the locale has been set, so each round makes all its texts in
        // that round's language.
        BackTestPage page(controller.get(), [] {});
        page.resize(980, 680 - 34);
        page.show();
        // The figures belong to the frame at the cursor. The summary was set at the last bar, so
        // the cursor has to be there for these values to show.
        controller->jumpToEnd();
        QApplication::processEvents();
        auto* toolbar = page.findChild<BacktestToolbar*>();
        ASSERT_TRUE(toolbar);
        const auto& metrics = toolbar->metrics();
        ASSERT_EQ(metrics.size(), 5);
        // The percentage is worked out from the capital the controller reports, so the expected
        // text follows that capital and does not assume a fixed one.
        EXPECT_EQ(metrics[0]->valueText(), BacktestFigureText::netProfitText(123.456, 123.456 / controller->returnCapital() * 100));
        EXPECT_EQ(metrics[0]->valueColor(), 0xFF5ECC89u);
        EXPECT_EQ(metrics[1]->valueText(), QStringLiteral("3.21%"));
        EXPECT_EQ(metrics[3]->valueText(), QStringLiteral("8"));
        // One row: the figures take 40 % of the width (220..560) and scroll sideways from their right end.
        EXPECT_EQ(toolbar->height(), 46);
        for (BacktestMetricCard* m : metrics)
            EXPECT_EQ(m->mapTo(toolbar, QPoint(0, 0)).y() + m->height() <= toolbar->height(), true);
        // The right edge of the last card must lie within the last 20 px of the toolbar. That
        // holds only when the strip has been scrolled to its right end, or fits as a whole.
        const QPoint lastEnd = metrics.back()->mapTo(toolbar, metrics.back()->rect().topRight());
        EXPECT_LE(lastEnd.x(), toolbar->width());
        EXPECT_GE(lastEnd.x(), toolbar->width() - 20);
        // A card cut off by the scroll area would have a visible region smaller than its own
        // rectangle.
        EXPECT_EQ(metrics.back()->visibleRegion().boundingRect(), metrics.back()->rect());
        EXPECT_FALSE(metrics[0]->font().bold());
        EXPECT_TRUE(toolbar->slider()->isEnabled());
        // The market select shows its option looked up as a text key: without an entry, the value itself.
        QStringList shown;
        for (const SelectWidget* s : page.findChildren<SelectWidget*>())
            shown << s->displayText();
        const QString market = controller->isFuturesMarket() ? QStringLiteral("futures") : QStringLiteral("spot");
        EXPECT_TRUE(shown.contains(lookUpText(market))) << shown.join(u'|').toStdString();
        if (!out.isEmpty()) {
            QDir().mkpath(out);
            page.grab().save(out + QStringLiteral("/backtest_page_") + QLatin1String(lang) + QStringLiteral(".png"));
        }
        // The tables' columns keep their own widths in every language.
        const std::pair<const char*, std::vector<qreal>> tables[] = {
            {"backtest_positions", {180, 120, 90, 130, 110, 110, 110, 100}},
            {"backtest_history", {150, 110, 90, 130, 100, 100, 150, 90, 90, 90, 110}}};
        for (const auto& [name, widths] : tables) {
            const auto* table = page.findChild<AppTable*>(QLatin1String(name));
            ASSERT_TRUE(table) << name;
            ASSERT_EQ(table->config().columns.size(), qsizetype(widths.size())) << name;
            for (std::size_t i = 0; i < widths.size(); ++i)
                EXPECT_EQ(table->config().columns[qsizetype(i)].width, widths[i]) << lang << ": " << name << " " << i;
        }
        // At the preferred size the trade tab's figure cards keep their 168 px; the strip scrolls to the rest.
        page.resize(1360, 860 - 34);
        // The layout has to take in the new size before the strip's width and its scroll range are
        // read.
        QApplication::processEvents();
        auto* strip = page.findChild<QScrollArea*>(QStringLiteral("backtest_trade_strip"));
        ASSERT_TRUE(strip);
        // The strip can scroll by exactly the part that does not fit, and by 0 when all of it
        // does. Seven cards of 168 px with the 72 px between and around them need 1248 px.
        const int overflow = std::max(0, strip->widget()->width() - strip->viewport()->width());
        EXPECT_EQ(strip->horizontalScrollBar()->maximum(), overflow) << lang;
        for (const QLabel* l : strip->widget()->findChildren<QLabel*>(QRegularExpression(QStringLiteral("^backtest_trade_"))))
            EXPECT_GE(l->parentWidget()->width(), BacktestTabContent::kTradeCardMinWidth) << lang;
        page.hide();
    }
}

// Each log line is a box of its own, 8 px below the one before, with its level in the level's colour; the lines
// stay one document, so a selection runs across them.
TEST_F(BacktestPageCase, TheLogTabShowsEachLineInItsOwnBox)
{
    runGrid(40);
    BackTestPage page(controller.get(), [] {});
    page.resize(1200, 800);
    page.show();
    controller->setActiveTab(BackTestDetailTab::log);
    QApplication::processEvents();
    auto* view = page.findChild<QTextBrowser*>(QStringLiteral("backtest_log"));
    // The test reads pixels later on, so the view has to be on screen and not merely exist.
    ASSERT_TRUE(view && view->isVisible());
    const auto records = controller->logRecords();
    ASSERT_GE(records.size(), 2u);
    const QList<QTextFrame*> rows = view->document()->rootFrame()->childFrames();
    ASSERT_EQ(rows.size(), qsizetype(records.size()));
    // The picture is taken from the viewport, and cursorRect also answers in viewport coordinates.
    // Its points can therefore be used as pixel positions here, as long as one logical pixel is
    // one pixel of the image.
    const QImage shot = view->viewport()->grab().toImage();
    const QColor panel = QColor::fromRgb(0x26, 0x26, 0x26);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // Each log line is a table with the time, the level and the message in cells 0, 1 and 2 of
        // its single row.
        auto* table = qobject_cast<QTextTable*>(rows[i]);
        ASSERT_TRUE(table);
        const BlueprintLogRecord& r = records[std::size_t(i)];
        const QTextCursor level = table->cellAt(0, 1).firstCursorPosition();
        EXPECT_EQ(table->cellAt(0, 1).firstCursorPosition().block().text(), r.level);
        // Case does not matter for the colour, but the text keeps the case of the record:
        // "warning" is shown as written and gets the warning colour. Levels other than errors and
        // warnings share the last colour.
        const QString upper = r.level.toUpper();
        const QRgb expected = upper == u"ERROR" ? 0xFFED201D : (upper == u"WARN" || upper == u"WARNING") ? 0xFFFF5714 : 0xFF32A5E4;
        QTextCursor inLevel = level;
        // A cursor reports the format of the character before it, so it is moved past the first
        // letter to read the format of the level itself.
        inLevel.movePosition(QTextCursor::NextCharacter);
        EXPECT_EQ(inLevel.charFormat().foreground().color().rgba(), expected) << r.level.toStdString();
        EXPECT_EQ(table->cellAt(0, 2).firstCursorPosition().block().text(), r.message);
        // Around the time: the box 2 px to its left and 2 px above it, the panel 2 px above the box.
        const QRect time = view->cursorRect(table->cellAt(0, 0).firstCursorPosition());
        EXPECT_NE(shot.pixelColor(time.left() - 2, time.center().y()), panel) << "row " << i << " has its box";
        EXPECT_NE(shot.pixelColor(time.left() + 4, time.top() - 2), panel) << "row " << i << " has its box";
        if (i > 0)
            EXPECT_EQ(shot.pixelColor(time.left() + 4, time.top() - 6 - 2), panel) << "a gap before row " << i;
    }
    const QString out = qEnvironmentVariable("MORVI_TEST_OUTPUT");
    if (!out.isEmpty()) {
        QDir().mkpath(out);
        page.grab().save(out + QStringLiteral("/backtest_log_tab.png"));
    }
}

// The progress slider seeks where it is pressed and keeps seeking while its thumb is dragged; the labelled
// buttons keep their widths whatever their label.
TEST_F(BacktestPageCase, TheSliderSeeksWhileDraggedAndTheButtonsKeepTheirWidths)
{
    runGrid(40);
    BackTestPage page(controller.get(), [] {});
    page.resize(1360, 800);
    page.show();
    QApplication::processEvents();
    auto* toolbar = page.findChild<BacktestToolbar*>();
    ASSERT_TRUE(toolbar);
    QSlider* slider = toolbar->slider();
    // A disabled slider takes no mouse events, and the seeks below would then fail for the wrong
    // reason.
    ASSERT_TRUE(slider->isEnabled());
    const int y = slider->height() / 2;
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(slider->width() / 5, y));
    const double pressed = controller->playbackProgress();
    // The tolerance leaves room for the thumb's size and for landing on a whole frame; with 40
    // bars one frame is 1/39, about 0.026 of the way.
    EXPECT_NEAR(pressed, 0.2, 0.1);
    // A move has no button that caused it, so the first button argument is empty. The second says
    // that the left one is held, which is what makes this a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(slider->width() * 4 / 5, y), slider->mapToGlobal(QPointF(slider->width() * 4 / 5, y)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(slider, &move);
    // The position is checked before the release, since a slider that seeks only when let go would
    // pass the last check as well.
    EXPECT_NEAR(controller->playbackProgress(), 0.8, 0.1) << "seeks while dragging";
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(slider->width() * 4 / 5, y));
    EXPECT_NEAR(controller->playbackProgress(), 0.8, 0.1);

    TranslationHost::current().setLocale(AppLocale{QStringLiteral("pt"), QStringLiteral("PT")});
    // A second toolbar is built after the change of language, so its labels are made in Portuguese
    // while the widths must stay the same.
    BacktestToolbar other(controller.get());
    for (const auto& [name, width] : {std::pair{"backtest_play", 64}, std::pair{"backtest_replay", 118}}) {
        auto* b = other.findChild<QToolButton*>(QLatin1String(name));
        ASSERT_TRUE(b) << name;
        EXPECT_EQ(b->width(), width) << name;
    }
}

TEST_F(BacktestPageCase, SpaceTogglesPlaybackExceptWhileTyping)
{
    runGrid(40);
    BackTestPage page(controller.get(), [] {});
    page.resize(1200, 800);
    page.show();
    page.activateWindow();
    // A seek pauses playback, which gives the test a known state: the first space has to play, and
    // any further toggle would show as a pause.
    controller->seekPlaybackProgress(0);
    ASSERT_TRUE(controller->playbackPaused.value());
    page.setFocus();
    QApplication::processEvents();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(&page, &press);
    EXPECT_FALSE(controller->playbackPaused.value()) << "space plays";
    // The last argument marks the event as an automatic repeat of a held key. If it were handled
    // like a fresh press, playback would be paused again.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
    QApplication::sendEvent(&page, &repeat);
    EXPECT_FALSE(controller->playbackPaused.value()) << "a held key toggles once";

    auto* capital = page.workspace()->parameters()->capitalInput();
    capital->lineEdit()->setFocus();
    QApplication::processEvents();
    // The field gets the focus only if the platform has made the window active. Where it has not,
    // this part is passed over rather than failed.
    if (QApplication::focusWidget() == capital->lineEdit()) {
        QKeyEvent typed(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QApplication::sendEvent(capital->lineEdit(), &typed);
        // Playback is still on from the first press, so a space that reached the page from the
        // field would have paused it.
        EXPECT_FALSE(controller->playbackPaused.value()) << "space in a text field is typed";
    }
}

// The chart area shows the replay's loading state while it runs without candles, and after a run that failed
// the plain empty text: the failure's reason is told by the window's alert, not in place of the chart.
TEST_F(BacktestPageCase, TheChartAreaLoadsThenStaysEmptyAfterAFailedRun)
{
    BackTestPage page(controller.get(), [] {});
    page.resize(1200, 800);
    page.show();
    auto* stack = page.findChild<QStackedWidget*>();
    ASSERT_TRUE(stack);
    // The run is marked as running but no state is sent, so there are no candles yet and the
    // loading view is expected.
    port.running.set(true);
    QApplication::processEvents();
    // The loading view is recognised by having some label but not the one named for the empty
    // chart.
    EXPECT_NE(stack->currentWidget()->findChild<QLabel*>(), nullptr);
    EXPECT_EQ(stack->currentWidget()->findChild<QLabel*>(QStringLiteral("backtest_chart_empty")), nullptr) << "loading";
    port.running.set(false);
    port.failure = QStringLiteral("Insufficient backtest data");
    runDetached(controller->startBacktest());
    clock.advance(20);
    QApplication::processEvents();
    const auto* empty = stack->currentWidget()->findChild<QLabel*>(QStringLiteral("backtest_chart_empty"));
    ASSERT_TRUE(empty);
    // The label must carry the general empty text. The port's reason for the failure would be a
    // different string and must not appear here.
    EXPECT_EQ(empty->text(), lookUpText(QStringLiteral("no_backtest_chart_data")));
}

// Enter or leaving a field the trader did not touch stores nothing (the rounded text shown is not the value);
// a typed value is stored once.
TEST_F(BacktestPageCase, OnlyATypedValueIsStored)
{
    BacktestParametersPanel panel(controller.get());
    panel.show();
    // The field shows 0.035 as "0.04". If Enter stored the shown text, the fee would change to
    // 0.04 without anyone having typed a digit; the capital below has the same trap with its four
    // decimals.
    controller->setFeePercent(0.035);
    controller->setInitialCapital(1234.5678);
    QLineEdit* fee = panel.feeInput()->lineEdit();
    QLineEdit* capital = panel.capitalInput()->lineEdit();
    ASSERT_EQ(fee->text(), QStringLiteral("0.04"));
    // Each field goes through both ways of finishing an edit, the Enter key and the loss of focus.
    for (QLineEdit* line : {fee, capital}) {
        line->setFocus();
        QTest::keyClick(line, Qt::Key_Return);
        line->clearFocus();
    }
    EXPECT_DOUBLE_EQ(controller->selectedFeePercent.value(), 0.035);
    EXPECT_DOUBLE_EQ(controller->selectedInitialCapital.value(), 1234.5678);

    fee->setFocus();
    // With the whole text selected, the typed characters replace it and are not added to the old
    // value.
    fee->selectAll();
    QTest::keyClicks(fee, QStringLiteral("0.07"));
    QTest::keyClick(fee, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(controller->selectedFeePercent.value(), 0.07);
    // The fee changes from outside after 0.07 was typed. The Enter that follows must not bring
    // 0.07 back, so a typed value counts once and is then used up.
    controller->setFeePercent(0.5);
    QTest::keyClick(fee, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(controller->selectedFeePercent.value(), 0.5) << "a second Enter repeats nothing";
}

// A typed text that is no number changes nothing and stays as typed; a number the controller ignores gives way
// to the value in use; one it takes is stored as given and stays as typed.
TEST_F(BacktestPageCase, ATypedNumberIsIgnoredOrStoredAsGiven)
{
    // The field stored is what the controller holds after Enter, and shown is the text left in the
    // input. They are separate because a text that is no number stays visible while the old value
    // remains in use.
    struct Case
    {
        const char* field;
        QString typed;
        double stored;
        QString shown;
    };
    // Three outcomes are covered. "abc", blanks and "1,5" with its comma are no numbers and stay
    // as typed. Leverage 0, capital -5 and fee -1 are numbers the controller ignores, so the field
    // returns to "10", "1000.00" or "0.02". The others are stored unchanged, without an upper
    // limit: 500 and 2e9 are both kept.
    const std::vector<Case> cases{
        {"leverage", QStringLiteral("abc"), 10, QStringLiteral("abc")},
        {"leverage", QString(), 10, QString()},
        {"leverage", QStringLiteral("0"), 10, QStringLiteral("10")},
        {"leverage", QStringLiteral("0.5"), 0.5, QStringLiteral("0.5")},
        {"leverage", QStringLiteral("500"), 500, QStringLiteral("500")},
        {"leverage", QStringLiteral("20"), 20, QStringLiteral("20")},
        {"capital", QStringLiteral("abc"), 1000, QStringLiteral("abc")},
        {"capital", QStringLiteral("  "), 1000, QStringLiteral("  ")},
        {"capital", QStringLiteral("5"), 5, QStringLiteral("5")},
        {"capital", QStringLiteral("-5"), 1000, QStringLiteral("1000.00")},
        {"capital", QStringLiteral("2e9"), 2e9, QStringLiteral("2e9")},
        {"capital", QStringLiteral("1000.5"), 1000.5, QStringLiteral("1000.5")},
        {"fee", QStringLiteral("1,5"), 0.02, QStringLiteral("1,5")},
        {"fee", QStringLiteral("-1"), 0.02, QStringLiteral("0.02")},
        {"fee", QStringLiteral("0"), 0, QStringLiteral("0")},
        {"fee", QStringLiteral("10"), 10, QStringLiteral("10")},
        {"fee", QStringLiteral("0.1"), 0.1, QStringLiteral("0.1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 typed \"%2\"").arg(QLatin1String(c.field), c.typed).toStdString());
        // All three values are set again for each row, so an ignored entry can be recognised by
        // the 10, 1000 or 0.02 it leaves in place.
        controller->updateLeverage(10);
        controller->setInitialCapital(1000);
        controller->setFeePercent(0.02);
        BacktestParametersPanel panel(controller.get());
        panel.show();
        panel.activateWindow();
        // Keyboard focus needs an active window, and a field without focus would make the row test
        // something else, so the test stops here if the window does not become active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
        // The input is found by its object name, so the field texts in the table have to match the
        // names that the panel gives its inputs.
        InputWidget* input = panel.findChild<InputWidget*>(QStringLiteral("backtest_") + QLatin1String(c.field));
        ASSERT_NE(input, nullptr);
        QLineEdit* line = input->lineEdit();
        line->setFocus();
        ASSERT_TRUE(line->hasFocus());
        line->selectAll();
        // Typing an empty text would send no key at all and leave the field untouched. Backspace
        // removes the selected text, which makes it a real edit.
        if (c.typed.isEmpty())
            QTest::keyClick(line, Qt::Key_Backspace);
        else
            QTest::keyClicks(line, c.typed);
        QTest::keyClick(line, Qt::Key_Return);

        const double stored = QLatin1String(c.field) == u"leverage" ? controller->selectedLeverage.value()
                            : QLatin1String(c.field) == u"capital"  ? controller->selectedInitialCapital.value()
                                                                    : controller->selectedFeePercent.value();
        EXPECT_DOUBLE_EQ(stored, c.stored);
        EXPECT_EQ(line->text(), c.shown);
        EXPECT_TRUE(line->toolTip().isEmpty());
        // Hidden labels are let through; what counts is that the trader sees no message, neither
        // here nor as a tooltip.
        for (QLabel* label : panel.findChildren<QLabel*>())
            EXPECT_FALSE(label->isVisible() && label->text().contains(QStringLiteral("must be"))) << "no reason is shown";
    }

    // A field left with a text that is no number takes the value in use when it next changes.
    BacktestParametersPanel panel(controller.get());
    panel.show();
    QLineEdit* fee = panel.feeInput()->lineEdit();
    fee->setFocus();
    fee->selectAll();
    QTest::keyClicks(fee, QStringLiteral("abc"));
    QTest::keyClick(fee, Qt::Key_Return);
    fee->clearFocus();
    // The change comes from the controller, not from the field. The leftover "abc" gives way to
    // the new value, shown with two decimals.
    controller->setFeePercent(0.3);
    EXPECT_EQ(fee->text(), QStringLiteral("0.30"));
}

// The day bounds of a zone: a day runs from its midnight to the last millisecond before the next one.
TEST(BacktestDateRows, DaysAreBoundedInTheAppTimeZone)
{
    // The hooks are global, so they are saved here and put back at the end. The loop has no ASSERT
    // that could leave the test before that.
    const GeneralUtilsHooks saved = GeneralUtils::hooks();
    struct Case
    {
        const char* zone;
        qint64 start;
        qint64 end;
    };
    // 2024-01-02 in each zone, in epoch ms.
    const Case cases[] = {{"America/New_York", 1'704'171'600'000, 1'704'257'999'999},
                          {"Asia/Shanghai", 1'704'124'800'000, 1'704'211'199'999},
                          {"UTC", 1'704'153'600'000, 1'704'239'999'999}};
    // Each day is 86'399'999 ms from start to end, one less than a full day, so neighbouring days
    // do not overlap. Against UTC, the New York day starts 5 hours later and the Shanghai day 8
    // hours earlier.
    for (const Case& c : cases) {
        // Each round begins with a copy of the saved hooks and replaces the time zone alone, so
        // the other hooks keep working as before.
        GeneralUtilsHooks hooks = saved;
        // The hook owns its copy of the zone's name and does not refer to the loop's variable.
        hooks.timeZoneId = [z = QString::fromLatin1(c.zone)] { return z; };
        GeneralUtils::setHooks(hooks);
        const QTimeZone zone = BacktestParametersPanel::appTimeZone();
        EXPECT_EQ(BacktestParametersPanel::startOfDayMs(QDate(2024, 1, 2), zone), c.start) << c.zone;
        EXPECT_EQ(BacktestParametersPanel::endOfDayMs(QDate(2024, 1, 2), zone), c.end) << c.zone;
        // This checks the table itself: the listed start must fall on 2 January when it is read in
        // its own zone.
        EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(c.start, zone).date(), QDate(2024, 1, 2)) << c.zone;
    }
    GeneralUtils::setHooks(saved);
}

} // namespace
} // namespace morvi::test
