/*
 * Exercises the debug page as real widgets over a replay of the grid template, run once per
 * fixture and handed to a fake host. Steps, tab changes, clicks and typed text go in through the
 * controller or the widgets; the event loop is then pumped so that the page can catch up, and
 * labels, tables and entries are found by object name and compared with the controller or the
 * replay. Smaller tests cover the width rules, window arguments and log colours without a page.
 * The last ones open standalone pages and follow the shared controller through the service
 * registry until its last page is gone.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "common/i18n/translation.h"
#include "common/widgets/app_table.h"
#include "common/widgets/button_widget.h"
#include "common/widgets/input_widget.h"
#include "debug_test_support.h"
#include "pages/window/blueprints_debug/blueprints_debug_page.h"
#include "pages/window/blueprints_debug/blueprints_debug_panels.h"
#include "global/service_registry.h"
#include "support/async_wait.h"

namespace morvi::test {
namespace {

// mkpath also creates the missing parent folders and succeeds when the folder exists, so this can
// be called for each picture.
QString shotFolder()
{
    const QString dir = QString::fromUtf8(MORVI_TEST_BUILD_DIR) + QStringLiteral("/screenshots/blueprint_debug");
    QDir().mkpath(dir);
    return dir;
}

// The host is declared before the controller and the controller before the page, so what is used
// outlives its user. The tests start from a page that is built but not yet shown.
struct PageFixture
{
    FakeDebugReplayHost host;
    std::unique_ptr<BluePrintsDebugController> c;
    std::unique_ptr<BluePrintsDebugPage> page;
    TracedReplay replay;
    // Stays -1 when the replay gives no order after bar 10, so a test that depends on it can
    // notice.
    qint64 orderBar = -1;

    PageFixture()
    {
        Translation::ensureRegistered();
        replay = runTracedTemplate("tpl_demo_grid_trading", 200);
        // Takes the first bar with an order after bar 10, which leaves room for tests that step to
        // an earlier bar, such as bar 2.
        for (const auto& r : replay.results)
            if (!r.orderIntents.empty() && r.barIndex > 10) {
                orderBar = r.barIndex;
                break;
            }
        // The editor's snapshot of the bar, as the variable panel reads it.
        for (auto& f : replay.frames)
            f.runtimeSnapshot = JsonObject{{"barIndex", f.barIndex},
                                           {"timeMs", f.timeMs},
                                           {"primarySymbol", "BTCUSDT"},
                                           {"currentPrice", 100.5},
                                           {"stats", JsonObject{{"equity", 10012.5}, {"winTrades", 1}}},
                                           {"chart", JsonObject{{"hasScene", true}, {"layerCount", 2}, {"nodeCount", 7}}},
                                           {"positions", JsonObject{{"position.BTCUSDT.qty", 0.5}}},
                                           {"variables", JsonObject{{"var.grid", "[list:20]"}}}};
        host.setState(replay.finalState);
        host.setFrames(replay.frames);
        // These three records are the starting content of the global log list; the logs test
        // counts on from 3. One level has spaces and lower case, as a source might deliver it.
        host.logs.add(BlueprintLogRecord{kDebugT0, QStringLiteral("INFO"), QStringLiteral("Debug replay started")});
        host.logs.add(BlueprintLogRecord{kDebugT0 + 1000, QStringLiteral(" warning "), QStringLiteral("Slow indicator")});
        host.logs.add(BlueprintLogRecord{kDebugT0 + 2000, QStringLiteral("ERROR"), QStringLiteral("Order rejected")});
        c = std::make_unique<BluePrintsDebugController>(debugSeeds(), &host);
        c->startLifecycle();
        page = std::make_unique<BluePrintsDebugPage>(c.get(), [] {});
        pumpFor(20);
    }
    ~PageFixture()
    {
        // The page holds a plain pointer to the controller and must be gone before the lifecycle
        // is closed and the controller deleted.
        page.reset();
        c->closeLifecycle();
    }
    void show(QSize size)
    {
        page->resize(size);
        page->show();
        // Showing and resizing take effect through posted events, so the loop runs for a moment
        // before anything is looked up or clicked.
        pumpFor(60);
    }
    void shoot(const QString& name)
    {
        pumpFor(40);
        // The picture is for looking at; no test compares it with a stored one.
        page->grab().save(shotFolder() + u'/' + name + QStringLiteral(".png"));
    }
};

// A missing label gives an empty string and not a crash, so a comparison with a real text fails
// with a readable message.
QString labelText(QWidget* root, const QString& name)
{
    auto* l = root->findChild<QLabel*>(name);
    return l ? l->text() : QString();
}

TEST(DebugPage, EachTabAtABarWithAnOrderInBothLanguagesAndSizes)
{
    PageFixture f;
    ASSERT_GE(f.orderBar, 0) << "the grid orders within 200 bars";
    TranslationHost& host = TranslationHost::current();
    // The locale is shared by the whole process. It is kept here and put back at the end, so that
    // later tests do not run in the last language of the loop.
    const std::optional<AppLocale> before = host.locale();
    for (const auto& [lang, country] : {std::pair{"en", "US"}, std::pair{"zh", "CN"}}) {
        host.setLocale(AppLocale{QString::fromLatin1(lang), QString::fromLatin1(country)});
        for (const QSize size : {QSize(1080, 700), QSize(1500, 920)}) {
            // A fresh page is made after the locale is set, so its texts are built in that
            // language and no state is carried over from the size before.
            PageFixture g;
            g.show(size);
            // The bar number serves as the offset because the replay's timeline starts at bar 0;
            // the label checked below would differ otherwise.
            g.c->seekToPlaybackOffset(g.orderBar);
            pumpFor(30);
            EXPECT_EQ(labelText(g.page->toolbar(), QStringLiteral("debug_metric_bar_value")), QString::number(g.orderBar));
            for (const auto& [tab, key] : debugPanelTabs()) {
                g.c->setActiveTab(tab);
                // Language, size and tab together make the file name, such as en_1080x700_
                // followed by the tab's name, so no picture overwrites another of the same loop.
                g.shoot(QStringLiteral("%1_%2x%3_%4").arg(QLatin1String(lang)).arg(size.width()).arg(size.height())
                            .arg(debugPanelTabName(tab)));
            }
        }
    }
    host.setLocale(before);
}

TEST(DebugPage, TheOrdersTabListsTheIntentsOfTheShownBar)
{
    PageFixture f;
    f.show(QSize(1500, 920));
    f.c->seekToPlaybackOffset(f.orderBar);
    f.c->setActiveTab(BluePrintsDebugPanelTab::order);
    pumpFor(30);
    auto* table = f.page->tabContent()->findChild<AppTable*>(QStringLiteral("debug_order_table"));
    ASSERT_NE(table, nullptr);
    // Results are looked up by bar number, which needs one result per bar from bar 0 on.
    const auto& intents = f.replay.results[std::size_t(f.orderBar)].orderIntents;
    ASSERT_EQ(table->config().rows->size(), intents.size());
    EXPECT_EQ(JsonRead::str(table->config().rows->front(), "side"), intents.front().side);
    EXPECT_EQ(labelText(f.page->tabContent(), QStringLiteral("debug_order_hint")), f.c->orderDecisionHint());

    // A step to a bar that asked for nothing empties the list the step before filled.
    qint64 quiet = -1;
    for (const auto& r : f.replay.results)
        if (r.orderIntents.empty() && r.barIndex > f.orderBar) {
            quiet = r.barIndex;
            break;
        }
    ASSERT_GT(quiet, f.orderBar);
    f.c->seekToPlaybackOffset(quiet);
    pumpFor(30);
    // The table is looked up again, since the step may have put a new one in place of the old and
    // left the first pointer dangling.
    table = f.page->tabContent()->findChild<AppTable*>(QStringLiteral("debug_order_table"));
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(table->config().rows->empty());
    EXPECT_EQ(labelText(f.page->tabContent(), QStringLiteral("debug_order_hint")), f.c->orderDecisionHint());
}

// The node list and the detail show the shown bar's traces after each step, a tap and a search, in the entries
// made for the bar before.
TEST(DebugPage, TheNodeFlowTabShowsTheTracesOfEachShownBar)
{
    PageFixture f;
    f.show(QSize(1500, 920));
    f.c->setActiveTab(BluePrintsDebugPanelTab::nodeFlow);
    // Entries are reused between bars and spare ones are only hidden. findChildren returns hidden
    // widgets too, so visibility has to be tested here.
    auto shownIds = [&] {
        QStringList ids;
        for (auto* e : f.page->tabContent()->findChildren<QWidget*>(QStringLiteral("debug_trace_entry")))
            if (e->isVisible())
                ids << e->property("nodeId").toString();
        return ids;
    };
    auto wantedIds = [&] {
        QStringList ids;
        for (const auto* t : f.c->filteredNodeTraces())
            ids << t->nodeId;
        return ids;
    };
    // A detail that exists but is hidden counts as no detail. The texts come from a property that
    // holds them plain, whatever markup the label shows.
    auto detailTexts = [&] {
        QStringList texts;
        if (auto* d = f.page->tabContent()->findChild<QWidget*>(QStringLiteral("debug_node_detail")); d && d->isVisible())
            for (auto* l : d->findChildren<QLabel*>(QStringLiteral("debug_json_block")))
                texts << l->property("plainText").toString();
        return texts;
    };
    // The inputs come before the outputs, in the order of the two blocks on the page; with nothing
    // selected both sides are empty lists.
    auto selectedIo = [&] {
        const auto* s = f.c->selectedNodeTrace();
        return s ? QStringList{prettyDebugJson(Json(s->inputs)), prettyDebugJson(Json(s->outputs))} : QStringList{};
    };
    // A step forward by one and then a jump back to bar 2 make the page refill its entries in both
    // directions.
    for (const qint64 bar : {f.orderBar, f.orderBar + 1, qint64(2)}) {
        f.c->seekToPlaybackOffset(bar);
        pumpFor(30);
        // Without this, two empty lists would compare equal and the checks below would prove
        // nothing.
        ASSERT_FALSE(wantedIds().isEmpty()) << bar;
        EXPECT_EQ(shownIds(), wantedIds()) << bar;
        EXPECT_EQ(detailTexts(), selectedIo()) << bar;
    }
    // A tap on the last entry selects its node and the detail follows.
    auto entries = f.page->tabContent()->findChildren<QWidget*>(QStringLiteral("debug_trace_entry"));
    QWidget* last = nullptr;
    for (auto* e : entries)
        if (e->isVisible() && e->property("nodeId").toString() == wantedIds().back())
            last = e;
    ASSERT_NE(last, nullptr);
    QTest::mouseClick(last, Qt::LeftButton);
    pumpFor(30);
    // The click goes through the widget alone, so the controller's selection shows that the tap
    // was passed on, and the detail shows that it came back.
    EXPECT_EQ(f.c->selectedNodeId.value(), std::optional<QString>(wantedIds().back()));
    EXPECT_EQ(detailTexts(), selectedIo());
    // A search that matches nothing leaves no entry shown and no detail.
    f.c->setNodeKeyword(QStringLiteral("no node is called this"));
    pumpFor(30);
    EXPECT_TRUE(shownIds().isEmpty());
    EXPECT_TRUE(detailTexts().isEmpty());
    // Clearing the word must bring the hidden entries back, not leave the list empty.
    f.c->setNodeKeyword(QString());
    pumpFor(30);
    EXPECT_EQ(shownIds(), wantedIds());
}

// A bar whose frame the editor no longer keeps is a bar without traces: the node list says it has none and the
// ruler keeps its time labels, with no tooltip.
TEST(DebugPage, ABarWhoseFrameIsGoneShowsNoTraces)
{
    PageFixture f;
    // Drops the first 50 frames but leaves the series state whole, so the timeline still offers
    // bars that have no frame.
    f.host.setFrames(std::vector<BlueprintBacktestDebugFrame>(f.replay.frames.begin() + 50, f.replay.frames.end()));
    f.c->syncDebugFrames(true);
    f.show(QSize(1500, 920));
    f.c->setActiveTab(BluePrintsDebugPanelTab::nodeFlow);
    // The first bar that still has a frame. Twenty bars before it is certain to lie in the dropped
    // part: if the first kept bar is 50, the step goes to bar 30.
    const qint64 kept = f.c->debugFrames().front()->barIndex;
    auto emptyText = [&] {
        for (auto* l : f.page->tabContent()->findChildren<QLabel*>(QStringLiteral("debug_empty_text")))
            if (l->isVisible())
                return l->text();
        return QString();
    };
    auto* ruler = f.page->findChild<QWidget*>(QStringLiteral("debug_timeline_ruler"));
    ASSERT_NE(ruler, nullptr);
    f.c->seekToPlaybackOffset(kept - 20);
    pumpFor(40);
    // repaint paints at once instead of queueing an update, so the ruler has been drawn for the
    // frameless bar before its tooltip is read.
    ruler->repaint();
    EXPECT_EQ(f.c->currentPlaybackFrame(), nullptr);
    EXPECT_EQ(emptyText(), lookUpText(QStringLiteral("current_frame_no_node_trace_data")));
    EXPECT_TRUE(ruler->toolTip().isEmpty());
}

// The logs tab keeps its two lists apart: a step shows the new bar's diagnostics, a new record of the run's log
// shows without a step.
TEST(DebugPage, TheLogsTabFollowsTheShownBarAndTheRunsLog)
{
    PageFixture f;
    auto frames = f.replay.frames;
    // The frame index is the bar number here, so the diagnostic sits on the very bar stepped to
    // later, and on no other frame that was changed by this test.
    const std::size_t noisy = std::size_t(f.orderBar);
    frames[noisy].diagnostics = {BlueprintRuntimeDiagnostic{QStringLiteral("ERROR"), QStringLiteral("Bad stop price")}};
    f.host.setFrames(frames);
    f.c->syncDebugFrames(true);
    f.show(QSize(1500, 920));
    f.c->setActiveTab(BluePrintsDebugPanelTab::log);
    // Gives -1 when the list itself is missing. A result of 0 therefore says that the list is
    // there and has no rows.
    auto rows = [&](const char* list) {
        auto* panel = f.page->tabContent()->findChild<QWidget*>(QString::fromLatin1(list));
        return panel ? int(panel->findChildren<QWidget*>(QStringLiteral("debug_log_row")).size()) : -1;
    };
    auto messages = [&](const char* list) {
        QStringList out;
        if (auto* panel = f.page->tabContent()->findChild<QWidget*>(QString::fromLatin1(list)))
            for (auto* l : panel->findChildren<QLabel*>())
                out << l->text();
        return out;
    };
    // The bar before, the bar itself and the bar after are visited in turn: the frame list must go
    // from 0 rows to 1 and back to 0, while the global list keeps its count.
    f.c->seekToPlaybackOffset(qint64(noisy) - 1);
    pumpFor(30);
    EXPECT_EQ(rows("debug_frame_logs"), 0);
    EXPECT_EQ(rows("debug_global_logs"), 3);
    f.c->seekToPlaybackOffset(qint64(noisy));
    pumpFor(30);
    EXPECT_EQ(rows("debug_frame_logs"), 1);
    EXPECT_TRUE(messages("debug_frame_logs").contains(QStringLiteral("Bad stop price")));
    // No step follows this record, so the row can only appear because the page listens to the log
    // itself.
    f.host.logs.add(BlueprintLogRecord{kDebugT0 + 3000, QStringLiteral("INFO"), QStringLiteral("Replay finished")});
    pumpFor(30);
    EXPECT_EQ(rows("debug_global_logs"), 4);
    EXPECT_TRUE(messages("debug_global_logs").contains(QStringLiteral("Replay finished")));
    f.c->seekToPlaybackOffset(qint64(noisy) + 1);
    pumpFor(30);
    EXPECT_EQ(rows("debug_frame_logs"), 0);
    EXPECT_EQ(rows("debug_global_logs"), 4);
    // The level column is 46 wide and shows each level as given.
    f.host.logs.add(BlueprintLogRecord{kDebugT0 + 4000, QStringLiteral("WARNING"), QStringLiteral("Slow data")});
    f.host.logs.add(BlueprintLogRecord{kDebugT0 + 5000, QStringLiteral("ERROR"), QStringLiteral("Bad data")});
    pumpFor(30);
    const auto levels = f.page->tabContent()->findChildren<QLabel*>(QStringLiteral("debug_log_level"));
    // The three records of the fixture and the three added in this test make six; the shown bar
    // has no diagnostics of its own.
    ASSERT_GE(levels.size(), 6);
    QStringList shown;
    for (const QLabel* level : levels) {
        EXPECT_EQ(level->width(), 46) << level->text().toStdString();
        shown << level->text();
    }
    EXPECT_TRUE(shown.contains(QStringLiteral("WARNING")) && shown.contains(QStringLiteral("ERROR")))
        << shown.join(u',').toStdString();
}

TEST(DebugPage, ToolbarButtonsFollowTheRunState)
{
    PageFixture f;
    f.show(QSize(1200, 800));
    auto* play = f.page->toolbar()->findChild<ButtonWidget*>(QStringLiteral("debug_play_button"));
    ASSERT_NE(play, nullptr);
    EXPECT_TRUE(play->effectiveEnabled());
    f.host.backtest.set(true);
    pumpFor(10);
    // Looked up anew after the state change, because the toolbar may have rebuilt its buttons.
    play = f.page->toolbar()->findChild<ButtonWidget*>(QStringLiteral("debug_play_button"));
    auto* replay = f.page->toolbar()->findChild<ButtonWidget*>(QStringLiteral("debug_replay_button"));
    EXPECT_FALSE(play->effectiveEnabled()) << "a backtest elsewhere blocks starting";
    EXPECT_FALSE(replay->effectiveEnabled());
    // The backtest flag is cleared before the replay flag is set, so the status text below comes
    // from the replay alone.
    f.host.backtest.set(false);
    f.host.debug.set(true);
    pumpFor(10);
    EXPECT_EQ(labelText(f.page->toolbar(), QStringLiteral("debug_metric_status_value")), lookUpText(QStringLiteral("replaying_label")));
    f.host.debug.set(false);
}

TEST(DebugPage, TheParametersColumnKeepsItsBounds)
{
    // 180 is the least width and wins even when the window is as narrow as 500. At 1200 the wished
    // width of 1000 is cut to 839.
    EXPECT_EQ(BluePrintsDebugPage::shownPanelWidth(1000, 500), 180);
    EXPECT_EQ(BluePrintsDebugPage::shownPanelWidth(1000, 1200), 839);
    // The drag starts from the width on screen, not the stored one: 839 - 50 = 789. Starting from
    // 1000 would give 950, and the column would seem stuck under the pointer.
    EXPECT_EQ(BluePrintsDebugPage::resizedPanelWidth(1000, -50, 1200), std::optional<double>(789));
    // 200 - 50 = 150 is raised to 180. From 180 the same drag changes nothing, and the empty
    // result tells the caller that there is nothing to store.
    EXPECT_EQ(BluePrintsDebugPage::resizedPanelWidth(200, -50, 1200), std::optional<double>(180));
    EXPECT_EQ(BluePrintsDebugPage::resizedPanelWidth(180, -50, 1200), std::nullopt);
    EXPECT_EQ(BluePrintsDebugPage::resizedPanelWidth(300, 40, 500), std::nullopt) << "the column cannot grow at 500";
}

// A typed text that is no number, or a number the run cannot use, is refused with its reason under the field and
// nothing is stored; a usable number is stored; Enter in an untouched field stores nothing (not its rounded text).
TEST(DebugPage, ATypedParameterIsRefusedWithItsReasonOrStored)
{
    struct Case
    {
        const char* field;
        QString typed;  // empty: Enter without typing
        QString reason;
    };
    // An empty reason means that the text is accepted. The comma in "1,5" is not read as a decimal
    // point, so it is refused as no number and not stored as 1.5 or 15.
    const std::vector<Case> cases{
        {"capital", QStringLiteral("abc"), QStringLiteral("Capital must be a number")},
        {"capital", QStringLiteral("0"), QStringLiteral("Capital must be more than 0")},
        {"capital", QStringLiteral("2500"), {}},
        {"capital", {}, {}},
        {"leverage", QStringLiteral("-3"), QStringLiteral("Leverage must be more than 0")},
        {"leverage", QStringLiteral("20"), {}},
        {"fee", QStringLiteral("-1"), QStringLiteral("Fee must be at least 0")},
        {"fee", QStringLiteral("1,5"), QStringLiteral("Fee must be a number")},
        {"fee", QStringLiteral("0"), {}},
        {"fee", {}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(QStringLiteral("%1 typed \"%2\"").arg(QLatin1String(k.field), k.typed).toStdString());
        PageFixture f;
        // The starting capital and fee have more decimals than the fields show, so storing the
        // shown text on Enter would change them and fail the untouched cases.
        f.c->setInitialCapital(1000.004);
        f.c->setLeverage(10);
        f.c->setFeePercent(0.005);
        f.show(QSize(1200, 800));
        const QString name = QStringLiteral("debug_") + QLatin1String(k.field);
        auto* input = f.page->findChild<InputWidget*>(name);
        ASSERT_NE(input, nullptr);
        QLineEdit* line = input->lineEdit();
        line->setFocus();
        if (!k.typed.isEmpty()) {
            // The old text is selected so that the typed keys replace it; otherwise they would be
            // added to the number already there.
            line->selectAll();
            QTest::keyClicks(line, k.typed);
        }
        QTest::keyClick(line, Qt::Key_Return);

        const double capital = f.c->initialCapital.value();
        const double leverage = f.c->leverage.value();
        const double fee = f.c->feePercent.value();
        // A value is expected to change only if something was typed and no reason is given. The
        // conversion of "abc" below yields 0 but is then never used.
        const bool stored = !k.typed.isEmpty() && k.reason.isEmpty();
        const double typed = k.typed.toDouble();
        // All three values are checked in each case, so an input wired to the wrong setter is
        // found as well.
        EXPECT_DOUBLE_EQ(capital, stored && QLatin1String(k.field) == u"capital" ? typed : 1000.004);
        EXPECT_DOUBLE_EQ(leverage, stored && QLatin1String(k.field) == u"leverage" ? typed : 10);
        EXPECT_DOUBLE_EQ(fee, stored && QLatin1String(k.field) == u"fee" ? typed : 0.005);
        EXPECT_EQ(line->property("refused").toBool(), !k.reason.isEmpty());
        // The reason label exists in the accepted cases too, hidden and empty, which is why its
        // presence is asserted before its visibility.
        auto* reason = f.page->findChild<QLabel*>(name + QStringLiteral("_reason"));
        ASSERT_NE(reason, nullptr);
        EXPECT_EQ(reason->isVisible(), !k.reason.isEmpty());
        EXPECT_EQ(reason->text(), k.reason);
    }
}

TEST(DebugPage, WindowArgumentsAreReadWithTheirDefaults)
{
    // Begins as true, so a false afterwards shows that the function wrote the result and did not
    // just leave it alone.
    bool autoStart = true;
    const BluePrintsDebugSeeds s = BluePrintsDebugStandalonePage::seedsFromArguments(
        {{QStringLiteral("blueprintId"), QStringLiteral(" bp ")}, {QStringLiteral("symbol"), QStringLiteral("ethusdt")},
         {QStringLiteral("marketType"), QStringLiteral(" Spot ")}, {QStringLiteral("leverage"), 5},
         {QStringLiteral("autoStart"), QStringLiteral("true")}},
        &autoStart);
    EXPECT_EQ(s.blueprintId, QStringLiteral("bp"));
    EXPECT_EQ(s.symbol, QStringLiteral("ETHUSDT"));
    // The market is trimmed but keeps its capital letter here; the controller is what turns it
    // into lower case. Interval and capital were not given and take their defaults.
    EXPECT_EQ(s.marketType, QStringLiteral("Spot"));
    EXPECT_EQ(s.interval, QStringLiteral("15m"));
    EXPECT_EQ(s.leverage, 5.0);
    EXPECT_EQ(s.initialCapital, 1000.0);
    EXPECT_FALSE(autoStart) << "only the boolean true starts";
    BlueprintQuickLaunchArgs args;
    args.blueprintId = QStringLiteral("bp");
    args.symbol = QStringLiteral("BTCUSDT");
    const AppWindowOpenRequest r = BluePrintsDebugStandalonePage::buildOpenRequest(args);
    EXPECT_EQ(r.sceneType, AppWindowSceneType::debug);
    EXPECT_EQ(r.minSize, QSizeF(1080, 700));
    EXPECT_EQ(r.preferredSize, QSizeF(1500, 920));
    // The request stores a real boolean, the one form that seedsFromArguments accepts as a start,
    // unlike the text "true" above.
    EXPECT_EQ(r.arguments.value(QStringLiteral("autoStart")), QVariant(true));
    EXPECT_TRUE(r.id.startsWith(QStringLiteral("debug_")));
}

TEST(DebugPanels, LevelColoursAndJsonFallback)
{
    // Levels are compared without regard to case or outer spaces. The colours are written as
    // alpha, red, green, blue, with full alpha first.
    EXPECT_EQ(debugLogLevelColor(QStringLiteral(" warning ")), 0xFFF6B94E);
    EXPECT_EQ(debugLogLevelColor(QStringLiteral("ERROR")), 0xFFED201D);
    EXPECT_EQ(debugLogLevelColor(QStringLiteral("info")), 0xFF5ECC89);
    EXPECT_EQ(debugLogLevelColor(QStringLiteral("debug")), 0xFF808080);
    EXPECT_EQ(prettyDebugJson(Json(JsonObject{{"a", 1}})), QStringLiteral("{\n  \"a\": 1\n}"));
    // JSON has no number for infinity, so the indented form cannot be made. The fallback text is
    // recognised by having no line break.
    EXPECT_FALSE(prettyDebugJson(Json(JsonObject{{"a", std::numeric_limits<double>::infinity()}})).contains(u'\n'));
}

} // namespace
} // namespace morvi::test

namespace morvi::test {
namespace {

// Goes through the open request instead of filling the entry by hand, so the pages get their
// arguments in the form a real window would.
AppWindowEntry debugEntry(const QString& symbol)
{
    BlueprintQuickLaunchArgs args;
    args.blueprintId = QStringLiteral("bp1");
    args.blueprintName = QStringLiteral("Grid");
    args.symbol = symbol;
    return AppWindowEntry::fromRequest(BluePrintsDebugStandalonePage::buildOpenRequest(args));
}

TEST(DebugStandalonePage, AnEntryWithoutASymbolGetsTheInvalidArgumentsPageAndNoController)
{
    Translation::ensureRegistered();
    const AppWindowEntry entry = debugEntry(QString());
    std::unique_ptr<BluePrintsDebugStandalonePage> page(BluePrintsDebugStandalonePage::fromEntry(entry));
    EXPECT_EQ(page->controller(), nullptr);
    auto* msg = page->findChild<QLabel*>(QStringLiteral("debug_invalid_params"));
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->text(), lookUpText(QStringLiteral("blueprint_debug_window_invalid_params")));
    // Nothing may be registered under the window's tag either, or a controller would be left with
    // no page to release it.
    EXPECT_FALSE(ServiceRegistry::instance().isRegistered<BluePrintsDebugController>(
        BluePrintsDebugStandalonePage::controllerTag(entry.id())));
}

TEST(DebugStandalonePage, PagesOfOneWindowShareTheControllerUntilTheLastIsGone)
{
    Translation::ensureRegistered();
    const AppWindowEntry entry = debugEntry(QStringLiteral("btcusdt"));
    const QString tag = BluePrintsDebugStandalonePage::controllerTag(entry.id());
    // The doubled word is right: the tag joins the prefix "blueprints_debug_" to a window id that
    // itself begins with "debug_".
    EXPECT_TRUE(tag.startsWith(QStringLiteral("blueprints_debug_debug_")));
    auto first = std::unique_ptr<BluePrintsDebugStandalonePage>(BluePrintsDebugStandalonePage::fromEntry(entry));
    // Both pages come from the same entry and so have the same tag; the second finds the first
    // one's controller and raises the count to 2.
    auto second = std::unique_ptr<BluePrintsDebugStandalonePage>(BluePrintsDebugStandalonePage::fromEntry(entry));
    ASSERT_NE(first->controller(), nullptr);
    EXPECT_EQ(first->controller(), second->controller());
    EXPECT_EQ(first->seeds().symbol, QStringLiteral("BTCUSDT"));
    EXPECT_TRUE(first->autoStart());
    EXPECT_EQ(ServiceRegistry::instance().refCount<BluePrintsDebugController>(tag), 2);
    // A QPointer becomes null when its object is deleted, so it can still be tested after the last
    // page, where a plain pointer would dangle.
    QPointer<BluePrintsDebugController> controller = first->controller();
    // Only one of the two holders goes. The controller must neither be deleted nor have its
    // lifecycle closed while the other page still uses it.
    first.reset();
    EXPECT_TRUE(controller);
    EXPECT_FALSE(controller->isClosedController());
    second.reset();
    EXPECT_FALSE(ServiceRegistry::instance().isRegistered<BluePrintsDebugController>(tag));
    EXPECT_FALSE(controller) << "the last page deletes the controller";
}

} // namespace
} // namespace morvi::test
