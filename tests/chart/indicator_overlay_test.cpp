// The indicator overlay's buttons driven with real pointer events: handlers that open dialogs or change the list
// rebuild the very widgets they run in.
#include <gtest/gtest.h>

#include "chart_widget_rig.h"
#include "widget/indicator_overlay.h"
#include "widget/indicator_settings/indicator_settings_dialog.h"

using namespace qix;
using namespace qix::test;

namespace {

// The three spots where an indicator's buttons are looked up: its legend row, its pane's header
// and its pane's button group.
enum class Place { legend, paneHeader, paneGroup };

// An index past the end gives nullptr, because QList::value returns a default there. Look the
// widget up again after anything that can rebuild the overlay, as an earlier pointer may be dead.
QWidget* placeWidget(IndicatorOverlay* overlay, Place place, int index = 0)
{
    switch (place) {
    case Place::legend:
        return overlay->legendRows().value(index);
    case Place::paneHeader:
        return overlay->paneHeaders().value(index);
    case Place::paneGroup:
        return overlay->paneButtonGroups().value(index);
    }
    return nullptr;
}

ChartButtonWidget* buttonWithIcon(QWidget* in, const QString& icon)
{
    // Accepts the nullptr that placeWidget may return, so callers can nest the two and check just
    // the final result.
    if (!in)
        return nullptr;
    for (ChartButtonWidget* b : in->findChildren<ChartButtonWidget*>())
        if (b->isVisibleTo(in) && b->params().icon && b->params().icon->path == icon)
            return b;
    return nullptr;
}

QPoint centreIn(QWidget* w, QWidget* window)
{
    return w->mapTo(window, w->rect().center());
}

// Moves the pointer over a place of the chart (the pane's area for a pane group) so that its buttons show.
void hover(WidgetRig& rig, Place place, int index = 0)
{
    IndicatorOverlay* overlay = rig.chart->indicatorOverlay();
    // A pane's button group may not be showing yet, so the pointer is aimed from the pane's header
    // instead, 20 px below its centre.
    QWidget* target = placeWidget(overlay, place == Place::paneGroup ? Place::paneHeader : place, index);
    ASSERT_TRUE(target);
    QTest::mouseMove(&rig.window, centreIn(target, &rig.window) + QPoint(0, place == Place::paneGroup ? 20 : 0));
    QApplication::processEvents();
}

// Presses (and releases) a button as a user does: pointer onto it first (QTest delivers the press to the button).
void press(WidgetRig& rig, ChartButtonWidget* button)
{
    // A header's buttons come in as its width grows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return button->visibleRegion().contains(button->rect().center()); }, 5000));
    QTest::mouseMove(&rig.window, centreIn(button, &rig.window));
    // Checks that nothing lies over the button, since QTest hands the press straight to it and
    // would not notice a covering widget.
    ASSERT_EQ(rig.window.childAt(centreIn(button, &rig.window)), button);
    // The press may run a handler that rebuilds the overlay and deletes this button. The QPointer
    // turns null in that case, and the release is skipped.
    const QPointer<ChartButtonWidget> alive(button);
    QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
    if (alive)
        QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
    QApplication::processEvents();
}

IndicatorSettingsDialog* openDialog()
{
    ChartOverlayDialog* overlay = ChartOverlayDialog::current();
    // Gives nullptr both when no dialog is open and when the open one holds other content.
    return overlay ? qobject_cast<IndicatorSettingsDialog*>(overlay->content()) : nullptr;
}

} // namespace

// Runs the whole cycle for two legend and two pane indicators: open the dialog, rebuild the chart
// beneath it, close it, then open it again.
TEST(IndicatorOverlayEvents, GearOpensTheSettingsDialogAndTheChartLives)
{
    struct Case
    {
        const char* indicator;
        Place place;
    };
    const Case cases[] = {
        {"MA", Place::legend},
        {"BOLL", Place::legend},
        {"MACD", Place::paneHeader},
        {"RSI", Place::paneHeader},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.indicator);
        WidgetRig rig;
        QixChartWidgetParams p = rig.base();
        p.indicators = {createIndicator(c.indicator)};
        rig.make(p);
        hover(rig, c.place);
        ChartButtonWidget* gear
            = buttonWithIcon(placeWidget(rig.chart->indicatorOverlay(), c.place), "assets/svg/settings.svg");
        ASSERT_TRUE(gear) << "hovering shows the gear";
        press(rig, gear);
        IndicatorSettingsDialog* dialog = openDialog();
        ASSERT_TRUE(dialog);
        EXPECT_TRUE(dialog->panel()) << "the indicator's own panel";
        QString name = c.indicator;
        dialog->grab().save(outputDir("chart/overlay") + "/gear_" + name + ".png");
        // The pointer leaves the label while the dialog is up; the overlay rebuilds under it.
        QTest::mouseMove(&rig.window, QPoint(rig.window.width() / 2, rig.window.height() - 10));
        rig.settle();
        // New candles reach the chart while the dialog is open. The place must still exist
        // afterwards, and the dialog must be the same object, not a reopened one.
        rig.update([](QixChartWidgetParams& q) { q.data = makeCandles(201); });
        EXPECT_FALSE(placeWidget(rig.chart->indicatorOverlay(), c.place) == nullptr);
        ASSERT_EQ(openDialog(), dialog);
        QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
        QApplication::processEvents();
        EXPECT_EQ(ChartOverlayDialog::current(), nullptr);
        // The gear still works after the dialog closed.
        hover(rig, c.place);
        // Searched for again because the update may have replaced the button that was pressed
        // before.
        gear = buttonWithIcon(placeWidget(rig.chart->indicatorOverlay(), c.place), "assets/svg/settings.svg");
        ASSERT_TRUE(gear);
        press(rig, gear);
        ASSERT_TRUE(openDialog());
        // Ends the second dialog without a result and without its close button, so that none is
        // left open for the next case.
        ChartOverlayDialog::current()->finish(std::nullopt);
        QApplication::processEvents();
    }
}

TEST(IndicatorOverlayEvents, ButtonsThatChangeTheListSurviveTheirOwnRebuild)
{
    struct Case
    {
        const char* name;
        QStringList indicators;
        Place place;
        int index;
        const char* icon;
        std::function<void(IndicatorController&)> check;
    };
    // Index 1 is the RSI pane, the second of two, so moving it up must bring it to position 0,
    // while maximising it must leave it at 1. Deleting it leaves one pane.
    const Case cases[] = {
        {"legend delete", {"MA"}, Place::legend, 0, "assets/svg/delete.svg",
            [](IndicatorController& l) { EXPECT_TRUE(l.mainIndicators().isEmpty()); }},
        {"legend eye", {"MA"}, Place::legend, 0, "assets/svg/eye.svg",
            [](IndicatorController& l) { EXPECT_FALSE(l.mainIndicators().value(0).visible); }},
        {"header delete", {"MACD"}, Place::paneHeader, 0, "assets/svg/delete.svg",
            [](IndicatorController& l) { EXPECT_TRUE(l.paneIndicators().isEmpty()); }},
        {"pane delete", {"MACD", "RSI"}, Place::paneGroup, 1, "assets/svg/delete.svg",
            [](IndicatorController& l) { EXPECT_EQ(l.paneIndicators().size(), 1); }},
        {"pane move up", {"MACD", "RSI"}, Place::paneGroup, 1, "assets/svg/arrow_up.svg",
            [](IndicatorController& l) { EXPECT_EQ(l.paneIndicators().value(0).name, "RSI"); }},
        {"pane maximise", {"MACD", "RSI"}, Place::paneGroup, 1, "assets/svg/maximize.svg",
            [](IndicatorController& l) { EXPECT_TRUE(l.paneIndicators().value(1).maximized); }},
    };
    // Every case gets its own rig, since the buttons change the indicator list.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WidgetRig rig;
        QixChartWidgetParams p = rig.base();
        for (const QString& id : c.indicators)
            p.indicators << createIndicator(id);
        rig.make(p);
        hover(rig, c.place, c.index);
        // Taken after hover, because the buttons show while the pointer is over their place.
        ChartButtonWidget* button = buttonWithIcon(placeWidget(rig.chart->indicatorOverlay(), c.place, c.index), c.icon);
        ASSERT_TRUE(button);
        press(rig, button);
        rig.settle();
        // Reads the controller's list and not the widgets, so it confirms that the click took
        // effect however the overlay was redrawn.
        c.check(*rig.chart->indicatorController());
        // The pointer back on the candles: the crosshair is not left blocked by a widget that went away.
        QTest::mouseMove(&rig.window, QPoint(200, 120));
        rig.settle();
        // A deleted widget gets no chance to report that the pointer left it, so a block set by
        // hovering has to be lifted another way.
        EXPECT_FALSE(rig.controller.crosshairBlocked());
        EXPECT_TRUE(rig.controller.crosshairIndex().has_value());
    }
}

TEST(IndicatorOverlayEvents, DialogOfARemovedIndicatorClosesCleanly)
{
    // The three ways an indicator can vanish under its open dialog: removed from the list,
    // replaced through new parameters, or gone with the whole chart.
    enum class Removal { throughTheList, throughNewParameters, chartDestroyed };
    for (Removal how : {Removal::throughTheList, Removal::throughNewParameters, Removal::chartDestroyed}) {
        SCOPED_TRACE(int(how));
        WidgetRig rig;
        QixChartWidgetParams p = rig.base();
        p.indicators = {createIndicator("MA"), createIndicator("EMA")};
        rig.make(p);
        hover(rig, Place::legend);
        ChartButtonWidget* gear
            = buttonWithIcon(placeWidget(rig.chart->indicatorOverlay(), Place::legend), "assets/svg/settings.svg");
        ASSERT_TRUE(gear);
        press(rig, gear);
        // A QPointer, because the test ends by checking that the dialog object has been destroyed,
        // which a plain pointer could not tell.
        QPointer<IndicatorSettingsDialog> dialog = openDialog();
        ASSERT_TRUE(dialog);

        // Removing the other indicator leaves the dialog open.
        IndicatorController* list = rig.chart->indicatorController();
        // Removes EMA, the second main indicator, while the dialog belongs to MA, the first.
        list->remove(list->mainIndicators().value(1));
        rig.settle();
        ASSERT_TRUE(dialog);
        EXPECT_TRUE(dialog->isVisible());

        switch (how) {
        case Removal::throughTheList:
            list->remove(list->mainIndicators().value(0));
            break;
        case Removal::throughNewParameters:
            // The new set holds RSI alone, so MA disappears without a call to remove().
            rig.update([](QixChartWidgetParams& q) { q.indicators = {createIndicator("RSI")}; });
            break;
        case Removal::chartDestroyed:
            delete rig.chart;
            // Cleared so that nothing reaches the deleted chart through the rig afterwards.
            rig.chart = nullptr;
            break;
        }
        QApplication::processEvents();
        // processEvents() can leave objects passed to deleteLater() alive, so the deferred
        // deletions are carried out here, before the pointer is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(dialog.isNull()) << "the dialog of a removed indicator closes";
        EXPECT_EQ(ChartOverlayDialog::current(), nullptr);
    }
}

TEST(IndicatorOverlayValues, LegendValuesKeepToOneLineAndPaneHeadersKeepEveryText)
{
    // A legend row is one line 24 px high whose values are cut with an ellipsis at the plot width less 120; a pane
    // header wraps its values and keeps every text whole, parameters included.
    struct Case
    {
        int width;
        bool wide;
    };
    // One chart wide enough for the whole legend and one too narrow for it, with the same data, so
    // width alone decides whether values are cut.
    for (const Case c : {Case{1180, true}, Case{480, false}}) {
        SCOPED_TRACE(c.width);
        WidgetRig rig;
        QixChartWidgetParams p = rig.base();
        p.indicators = {createIndicator("MA"), createIndicator("BOLL"), createIndicator("MACD"), createIndicator("RSI"),
            createIndicator("VOL")};
        for (KLineEntity& k : p.data) {
            // Prices and volumes of many digits (prices of eleven significant ones: the legend shows every
            // fraction digit a close has).
            const auto scaled = [](double v) { return std::round(v * 561.23456789 * 1e6) / 1e6; };
            // All four prices take the same factor, so high and low keep their order. A price of
            // 100 becomes 56123.456789, which has eleven digits.
            k.open = scaled(k.open);
            k.high = scaled(k.high);
            k.low = scaled(k.low);
            k.close = scaled(k.close);
            k.volume *= 12345.678;
        }
        // Must follow the scaling loop, or the current price would stay on the old scale, far from
        // the candles.
        p.currentPrice = p.data.last().close;
        rig.make(p, QSize(c.width, 620));
        IndicatorOverlay* overlay = rig.chart->indicatorOverlay();
        // MA and BOLL are drawn on the main chart and get legend rows; MACD, RSI and VOL have
        // panes and get headers.
        ASSERT_EQ(overlay->legendRows().size(), 2);
        ASSERT_EQ(overlay->paneHeaders().size(), 3);
        // Counts the value texts that contain U+2026, the ellipsis character, over both legend
        // rows.
        int cut = 0;
        for (QWidget* row : overlay->legendRows()) {
            EXPECT_EQ(row->height(), 24) << "one line";
            const QStringList texts = IndicatorOverlay::shownValueTexts(row);
            EXPECT_FALSE(texts.isEmpty());
            for (const QString& t : texts)
                cut += t.contains(QChar(0x2026)) ? 1 : 0;
            EXPECT_LE(row->geometry().right(), rig.chart->plotWidth()) << "inside the plot";
        }
        // Holds in both directions: the narrow chart must cut at least one value and the wide
        // chart none.
        EXPECT_EQ(cut > 0, !c.wide) << "only the narrow chart cuts its legend values";
        for (QWidget* header : overlay->paneHeaders())
            for (const QString& t : IndicatorOverlay::shownValueTexts(header))
                EXPECT_FALSE(t.contains(QChar(0x2026))) << t.toStdString() << " is cut";
        // MACD was added before the other pane indicators, so its header is the first, and its
        // parameters must appear as a text of their own.
        EXPECT_TRUE(IndicatorOverlay::shownValueTexts(overlay->paneHeaders().value(0)).contains("(12,26,9)"))
            << "a pane header keeps its parameters";
        rig.grab().save(outputDir("chart/overlay") + QStringLiteral("/values_%1.png").arg(c.width));
    }
}
