/*
 * Drives the collapsible tree, the date picker chip and the colour picker dropdown, partly through
 * static rule functions and partly as live widgets on a Stage. Widget tests call a control
 * directly or send it mouse and wheel events, then read back its state and what its callbacks
 * wrote into local variables. New tree content goes through setNodes, which merges it by id with
 * the expansion and selection already held. Layout and queued work need processed events before
 * their results are read.
 */
#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QTest>
#include <QWheelEvent>

#include "common/widgets/app_date_picker_chip.h"
#include "common/widgets/collapsible_tree.h"
#include "common/widgets/color_picker_dropdown.h"
#include "common/widgets/tappable.h"
#include "common/widgets/text_widget.h"
#include "widget_test_support.h"

using namespace morvi;
using namespace morvi::test;

namespace {

class TreePickerTest : public ::testing::Test, public WidgetFixtureBase
{
};

// The id doubles as the title, and the callbacks stay unset. A test that needs them assigns them
// before it hands the node to the tree.
CollapsibleTreeNode node(const QString& id, bool expanded = false, QList<CollapsibleTreeNode> children = {})
{
    CollapsibleTreeNode n;
    n.id = id;
    n.title = id;
    n.expanded = expanded;
    n.children = std::move(children);
    return n;
}

// The expanded flag of an update works one way: true opens a node even after the user closed it,
// while false leaves its state alone. A node new to the tree starts as its flag says.
TEST_F(TreePickerTest, TreeExpansionRules)
{
    CollapsibleTree tree({node("A", true, {node("a1"), node("a2")}), node("B", false, {node("b1")})});
    EXPECT_EQ(tree.shownIds(), (QStringList{"A", "a1", "a2", "B"}));
    // The user expands B (flag false): it stays expanded across an update.
    tree.toggle("B");
    tree.setNodes({node("A", true, {node("a1"), node("a2")}), node("B", false, {node("b1")})});
    EXPECT_TRUE(tree.isExpanded("B"));
    // The user collapses A (flag true): the next update expands it again.
    tree.toggle("A");
    EXPECT_FALSE(tree.isExpanded("A"));
    tree.setNodes({node("A", true, {node("a1"), node("a2")}), node("B", false, {node("b1")})});
    EXPECT_TRUE(tree.isExpanded("A"));
    // Removing and re-adding forgets the expansion; removing the selected node clears the selection.
    tree.select("b1");
    // Dropping B takes its child b1 along, and with it the selection.
    tree.setNodes({node("A", true, {node("a1"), node("a2")})});
    EXPECT_FALSE(tree.selectedId().has_value());
    tree.setNodes({node("A", true, {node("a1"), node("a2")}), node("B", false, {node("b1")})});
    EXPECT_FALSE(tree.isExpanded("B"));
}

// A double tap toggles a node with children. On a leaf it runs onDoubleTap if one is set, so the
// taps on two leaves count once.
TEST_F(TreePickerTest, TreeTogglesAndTaps)
{
    int doubles = 0;
    auto leafWithDouble = node("leaf2");
    leafWithDouble.onDoubleTap = [&] { ++doubles; };
    CollapsibleTree tree({node("Top"), node("P", false, {node("leaf"), leafWithDouble})});
    EXPECT_TRUE(tree.toggleShown("Top"));  // top-level without children: disabled minus box
    EXPECT_FALSE(tree.toggleEnabled("Top"));
    tree.doubleTap("P");
    EXPECT_TRUE(tree.isExpanded("P"));
    EXPECT_FALSE(tree.toggleShown("leaf"));  // deeper node without children: no box
    tree.doubleTap("leaf");
    tree.doubleTap("leaf2");
    EXPECT_EQ(doubles, 1);
    EXPECT_EQ(CollapsibleTree::columnX(1), 15 + 26 + 6);
}

TEST_F(TreePickerTest, TreeRowWithoutTrailingViewKeepsTheFullLabelWidth)
{
    // A Qt message handler is a plain function pointer, so the lambda cannot capture and needs a
    // static list. The list outlives the test, hence the clear().
    static QStringList warnings;
    warnings.clear();
    // The handler is process-wide and swallows every message. It is put back before the first
    // assertion, because an ASSERT that returns early would leave it installed for later tests.
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
        warnings << m;
    });
    auto none = node("none");
    // This builder exists but yields no widget, while the second node has no builder at all; both
    // rows must lay out alike.
    none.trailing = [] { return static_cast<QWidget*>(nullptr); };
    CollapsibleTree tree({none, node("plain")});
    tree.setFixedWidth(300);
    tree.show();
    QCoreApplication::processEvents();
    qInstallMessageHandler(previous);
    // Qt logs these words when a null pointer is added to a layout, so no match means the row
    // skipped the missing widget.
    EXPECT_TRUE(warnings.filter("null widget").isEmpty()) << warnings.join('\n').toStdString();
    const auto labels = tree.findChildren<TextWidget*>();
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels[0]->width(), labels[1]->width());
}

TEST_F(TreePickerTest, TreeRightClickSelectsThenReports)
{
    Stage stage(300, 200);
    QPoint reported;
    auto n = node("acc");
    n.onSecondaryTapDown = [&](const QPoint&, const QPoint& local) { reported = local; };
    auto* tree = new CollapsibleTree({n, node("other")}, 16, 10, &stage);
    tree->resize(300, 200);
    stage.show();
    QApplication::processEvents();
    QWidget* item = tree->itemWidget("acc");
    ASSERT_NE(item, nullptr);
    // Picks the row's content as its second descendant, so the index depends on the order in which
    // the row creates its children.
    QWidget* content = item->findChildren<QWidget*>().at(1);
    // The press selects the row, yet the same pointer then receives the release, so this widget
    // has to outlive the press handler.
    QTest::mousePress(content, Qt::RightButton, {}, QPoint(30, 5));
    QTest::mouseRelease(content, Qt::RightButton, {}, QPoint(30, 5));
    EXPECT_EQ(tree->selectedId(), "acc");
    EXPECT_EQ(reported, QPoint(30, 5));
    QApplication::processEvents();
}

TEST_F(TreePickerTest, FirstClickOnAnUnselectedRowSelectsAndTaps)
{
    Stage stage(300, 200);
    int taps = 0;
    auto n = node("acc");
    n.onTap = [&] { ++taps; };
    auto* tree = new CollapsibleTree({n, node("other")}, 16, 10, &stage);
    tree->resize(300, 200);
    stage.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&stage));
    QWidget* item = tree->itemWidget("acc");
    ASSERT_NE(item, nullptr);
    // Through the window, as a real click arrives: the press rebuilds the rows, the release still taps.
    const QPoint at = item->mapTo(&stage, QPoint(60, item->height() / 2));
    // Sent to the window, press and release are routed by position and not to a fixed row pointer.
    // One tap therefore shows that the click survives the exchange of row widgets.
    QTest::mouseClick(stage.windowHandle(), Qt::LeftButton, {}, at);
    QApplication::processEvents();
    EXPECT_EQ(tree->selectedId(), "acc");
    EXPECT_EQ(taps, 1);
}

TEST(DatePickerRules, PlacementAndDates)
{
    // Below the anchor the 380 px panel would end at 626 + 6 + 380 = 1012, beyond 800, so it goes
    // above: 600 - 6 - 380 = 214.
    auto p = AppDatePicker::placePanel(QRectF(QPointF(100, 600), QPointF(300, 626)), QSizeF(1000, 800));
    EXPECT_TRUE(p.above);
    EXPECT_DOUBLE_EQ(p.width, 285);
    EXPECT_DOUBLE_EQ(p.x, 100);
    EXPECT_DOUBLE_EQ(p.y, 214);
    p = AppDatePicker::placePanel(QRectF(QPointF(100, 0), QPointF(300, 26)), QSizeF(1000, 800));
    EXPECT_FALSE(p.above);
    EXPECT_DOUBLE_EQ(p.y, 32);
    // In a 290 px wide area the width drops from 285 to 280 and x from 100 to 8, so the panel ends
    // at 288.
    p = AppDatePicker::placePanel(QRectF(QPointF(100, 20), QPointF(300, 46)), QSizeF(290, 800));
    EXPECT_DOUBLE_EQ(p.width, 280);
    EXPECT_DOUBLE_EQ(p.x, 8);
    // Neither side fits: below would end at 126 + 6 + 380 = 512 of 390, above would start at 100 -
    // 6 - 380 = -286. The top is then held at 8.
    p = AppDatePicker::placePanel(QRectF(QPointF(10, 100), QPointF(100, 126)), QSizeF(800, 390));
    EXPECT_DOUBLE_EQ(p.y, 8);

    const QDateTime first(QDate(2017, 1, 1), QTime(0, 0));
    const QDateTime last(QDate(2024, 12, 31), QTime(0, 0));
    EXPECT_EQ(AppDatePicker::normalizePickerDate(QDateTime(QDate(2016, 6, 1), QTime(9, 0)), first, last),
              QDate(2017, 1, 1));
    // The bounds are passed in reverse order here, and a date between them must still come through
    // unchanged.
    EXPECT_EQ(AppDatePicker::normalizePickerDate(QDateTime(QDate(2024, 3, 5), QTime(15, 30)), last, first),
              QDate(2024, 3, 5));
    EXPECT_EQ(AppDatePicker::formatDate(QDate(2017, 1, 9)), "2017-01-09");
}

// Confirming without picking another day keeps the date but drops the initial 15:30, so the
// callback gets 00:00 local time.
TEST_F(TreePickerTest, DatePickerConfirmsLocalMidnight)
{
    Stage stage(1000, 800);
    QDateTime reported;
    auto* chip = new AppDatePickerChip(QStringLiteral("Start"), QDateTime(QDate(2024, 3, 5), QTime(15, 30)),
                                       QDateTime(QDate(2017, 1, 1), QTime(0, 0)),
                                       QDateTime(QDate(2024, 12, 31), QTime(0, 0)),
                                       [&](const QDateTime& d) { reported = d; },
                                       [](const QDateTime& d) { return d.toString(QStringLiteral("yyyy-MM-dd HH:mm")); },
                                       &stage);
    chip->setGeometry(100, 100, 200, 50);
    stage.show();
    QApplication::processEvents();
    chip->handleTap();
    ASSERT_TRUE(chip->isOpen());
    EXPECT_EQ(chip->panel()->headerDateText(), "2024-03-05");
    chip->panel()->confirm();
    EXPECT_FALSE(chip->isOpen());
    EXPECT_EQ(reported, QDateTime(QDate(2024, 3, 5), QTime(0, 0)));

    chip->handleTap();
    ASSERT_TRUE(chip->isOpen());
    QApplication::processEvents();
    // A press inside the assumed 380 px rectangle keeps the panel open.
    const QRectF assumed = chip->assumedPanelRect();
    // The point is 5 px inside the left edge and 3 px above the bottom of the assumed rectangle.
    // The events go to the stage, not to the panel.
    QTest::mousePress(&stage, Qt::LeftButton, {}, QPoint(int(assumed.left()) + 5, int(assumed.bottom()) - 3));
    QTest::mouseRelease(&stage, Qt::LeftButton, {}, QPoint(int(assumed.left()) + 5, int(assumed.bottom()) - 3));
    EXPECT_TRUE(chip->isOpen());
    // A press on the box closes it and does not reopen it.
    QWidget* box = chip->trigger();
    QTest::mousePress(box, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseRelease(box, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(chip->isOpen());
}

TEST(ColorPalette, ColoursNamesAndCodes)
{
    // Ten rows of twelve, indexed as row * 12 + column: 17 is row 1, column 5, and 29 is row 2,
    // column 5.
    const auto& c = ColorPickerPalette::colors();
    ASSERT_EQ(c.size(), 120);
    EXPECT_EQ(c[0], QColor(41, 41, 41));
    EXPECT_EQ(c[5], QColor(122, 122, 122));
    EXPECT_EQ(c[11], QColor(240, 240, 240));
    EXPECT_EQ(c[12], QColor(76, 13, 6));
    EXPECT_EQ(c[17], QColor(228, 38, 17));
    EXPECT_EQ(c[23], QColor(253, 229, 227));
    EXPECT_EQ(c[29], QColor(230, 101, 15));
    // There is no fixture here, so the test sets up the language that the swatch names depend on.
    Translation::ensureRegistered();
    TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
    // Index 40 is row 3, column 4. The row decides the colour name, and the column counted from
    // one gives the number, hence 05.
    EXPECT_EQ(ColorPickerPalette::swatchName(3 * 12 + 4), "Amber 05");
    EXPECT_EQ(ColorPickerPalette::swatchName(12), "Crimson 01");
    EXPECT_EQ(ColorPickerPalette::colorCode(QColor::fromRgba(0xFFFF5714)), "#FFFF5714");
    EXPECT_EQ(ColorPickerPalette::colorCode(QColor::fromRgba(0x00FF5714)), "#00FF5714");

    const QColor clear = QColor::fromRgba(0x00000000);
    // From a fully clear colour, a new one with alpha 0 becomes opaque; otherwise the pick would
    // stay invisible. From opaque red, alpha 0 is kept.
    EXPECT_EQ(resolveColorPickerDropdownValue(clear, QColor::fromRgba(0x00E42611)), QColor::fromRgba(0xFFE42611));
    EXPECT_EQ(resolveColorPickerDropdownValue(QColor(Qt::red), QColor::fromRgba(0x00FF0000)), QColor::fromRgba(0x00FF0000));
}

TEST(ColorPalette, PanelPlacement)
{
    // The anchor sits near the right edge, so the panel moves left: 1000 - 320 - 8 = 672 is the
    // largest x that leaves 8 px free.
    auto g = ColorPickerDropdown::placePanel(QRectF(980, 100, 18, 18), QSizeF(1000, 800), 320, 520, QPointF(0, 8));
    EXPECT_DOUBLE_EQ(g.width, 320);
    EXPECT_LE(g.x, 672);
    g = ColorPickerDropdown::placePanel(QRectF(100, 250, 18, 18), QSizeF(800, 300), 320, 520, QPointF(0, 8));
    EXPECT_DOUBLE_EQ(g.maxHeight, 300);
    EXPECT_DOUBLE_EQ(g.y, 8);
    g = ColorPickerDropdown::placePanel(QRectF(100, 100, 18, 18), QSizeF(250, 600), 320, 520, QPointF(0, 8));
    EXPECT_DOUBLE_EQ(g.width, 240);
    EXPECT_DOUBLE_EQ(g.x, 8);
}

// A pick or an opacity change reports a draft at once, while the change callback waits for
// confirm(). After a cancel the listener has seen drafts that were never accepted.
TEST_F(TreePickerTest, ColourPickerCancelKeepsTheReportedDrafts)
{
    Stage stage(600, 600);
    QList<QColor> drafts;
    int changes = 0;
    const QColor start = QColor::fromRgba(0xFFFF5714);
    // It lives on the stack although the stage is its parent. Declared after the stage, it is
    // destroyed first and leaves the child list; in the other order the stage would delete a stack
    // object.
    ColorPickerDropdown dd(start, [&](const QColor&) { ++changes; }, QStringLiteral("choose_color"),
                           {.onDraftChanged = [&](const QColor& c) { drafts << c; }}, &stage);
    dd.move(100, 100);
    stage.show();
    QApplication::processEvents();
    dd.toggle();
    ASSERT_TRUE(dd.isOpen());
    dd.panel()->pickSwatch(17);
    dd.panel()->setOpacity(0);
    EXPECT_EQ(dd.panel()->draftColor().alpha(), 0);
    dd.panel()->cancel();
    EXPECT_FALSE(dd.isOpen());
    EXPECT_EQ(changes, 0);
    // One draft per pick; closing reports nothing more.
    ASSERT_EQ(drafts.size(), 2);
    EXPECT_EQ(drafts.back().alpha(), 0);

    // Confirm reports the draft and restores nothing.
    drafts.clear();
    dd.setValue(QColor::fromRgba(0x00000000));
    dd.toggle();
    dd.panel()->pickSwatch(12);
    EXPECT_EQ(dd.panel()->draftColor(), QColor(76, 13, 6));  // opaque from a transparent draft
    dd.panel()->confirm();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(drafts.size(), 1);
}

TEST_F(TreePickerTest, ColourPickerAreaScrollsInALowWindow)
{
    Stage stage(600, 300);
    ColorPickerDropdown dd(QColor(Qt::red), [](const QColor&) {}, QStringLiteral("choose_color"), {}, &stage);
    dd.move(100, 40);
    stage.show();
    QApplication::processEvents();
    dd.toggle();
    ASSERT_TRUE(dd.isOpen());
    ColorPickerPanel* panel = dd.panel();
    const int top = panel->swatchRect(0).top();
    const QPointF at = panel->swatchRect(0).center();
    // An angle of -120 is one notch downwards on a usual wheel. sendEvent is synchronous and does
    // not take ownership, so the same event can be sent again below.
    QWheelEvent down(at, panel->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QApplication::sendEvent(panel, &down);
    EXPECT_LT(panel->swatchRect(0).top(), top);
    // The last part of the content, the slider, is in view at the end of the scroll.
    for (int i = 0; i < 10; ++i)
        QApplication::sendEvent(panel, &down);
    // Swatch 119 is the last one. The 26 px below it must end above the lowest 38 px plus the
    // shadow.
    EXPECT_LE(panel->swatchRect(119).bottom() + 1 + 8 + 6 + 12, panel->height() - ColorPickerDropdown::kShadow - 8 - 30);
}

// The colour picker is closed before the date picker opens, so each popup appears alone in its
// picture.
TEST_F(TreePickerTest, RenderTreeAndPickers)
{
    Stage stage(720, 560);
    auto* area = new QWidget(&stage);
    area->setGeometry(10, 10, 260, 540);
    auto account = node("acc", true, {node("Trend follower"), node("Grid bot")});
    account.title = QStringLiteral("Binance main");
    account.icon = QStringLiteral("assets/svg/success_alert.svg");
    // Makes a new label on each call, so rebuilt rows do not reuse a widget of the old ones.
    account.trailing = [] {
        auto* t = new TextWidget(QStringLiteral("2"), TextStyle{QColor::fromRgba(0xFF808080), 11, 400, {}});
        t->setSoftWrap(false);
        return t;
    };
    auto folder = node("local", true, {node("MACD cross", false, {node("Board 1")}), node("RSI swing")});
    folder.title = QStringLiteral("local");
    auto* tree = new CollapsibleTree({account, folder, node("extensions")}, 16, 10, area);
    tree->setGeometry(0, 0, 260, 400);
    tree->select("Grid bot");

    auto* picker = new ColorPickerDropdown(QColor::fromRgba(0xFFFF5714), [](const QColor&) {},
                                           QStringLiteral("choose_color"), {}, &stage);
    picker->move(300, 20);
    auto* chip = new AppDatePickerChip(QStringLiteral("Start"), QDateTime(QDate(2024, 3, 5), QTime(15, 30)),
                                       QDateTime(QDate(2017, 1, 1), QTime(0, 0)),
                                       QDateTime(QDate(2024, 12, 31), QTime(0, 0)), [](const QDateTime&) {},
                                       [](const QDateTime& d) { return d.toString(QStringLiteral("yyyy-MM-dd HH:mm")); },
                                       &stage);
    chip->setGeometry(380, 10, 200, 50);
    stage.show();
    QApplication::processEvents();
    // The clock is manual and stands still until settle() steps it; icon loads scheduled on it
    // need this to get into the picture.
    settle();
    savePng(&stage, QStringLiteral("collapsible_tree"));
    picker->toggle();
    picker->panel()->pickSwatch(29);
    QApplication::processEvents();
    settle();
    savePng(&stage, QStringLiteral("color_picker_open"));
    picker->close();
    chip->handleTap();
    QApplication::processEvents();
    settle();
    savePng(&stage, QStringLiteral("date_picker_open"));
    chip->closePicker();
}

} // namespace

// A row's trailing action (the account root's "Add") takes its own click: the action runs and, as any press on
// the row content, the press selects the node.
TEST_F(TreePickerTest, TrailingActionTakesItsClickAndSelectsTheRow)
{
    int taps = 0;
    // QPointer turns null when its widget is deleted, and each call of the builder points it at
    // the newest button.
    QPointer<QWidget> action;
    CollapsibleTreeNode root = node("accounts", true, {node("none")});
    root.trailing = [&]() -> QWidget* {
        auto* add = new Tappable<TextWidget>([&] { ++taps; }, QStringLiteral("add"), TextStyle{});
        add->setObjectName(QStringLiteral("add"));
        action = add;
        return add;
    };
    CollapsibleTree tree({root});
    tree.resize(300, 200);
    tree.show();
    ASSERT_TRUE(action);
    // QTest sends the click straight to the given widget, which would hide that real clicks pass
    // through it, so the attribute is checked separately.
    ASSERT_FALSE(action->testAttribute(Qt::WA_TransparentForMouseEvents));
    QTest::mouseClick(action, Qt::LeftButton, {}, action->rect().center());
    EXPECT_EQ(taps, 1);
    QApplication::processEvents();
    EXPECT_EQ(tree.selectedId(), std::optional<QString>(QStringLiteral("accounts")));
}
