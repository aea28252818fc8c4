/*
 * Drives the pop-up widgets (dropdown, select, input, context menu, dialogs, date picker) on Stage
 * windows with synthetic mouse and key events, or through their own methods, and compares
 * geometry, text, colour and callback counts with fixed numbers. Most tests build a Stage, show
 * it, run the event queue, open a pop-up and then read its state. Context menus open after a wait,
 * so their tests advance the fixture's clock by 16 ms before looking. The open dropdown, the open
 * menu host, the error cue handler and the global dialog context are reached through static calls,
 * so a test that sets one can affect the next.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <QCoro/QCoroTask>
#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "common/i18n/translation.h"
#include "common/widgets/app_alert_dialog.h"
#include "common/widgets/app_date_picker_chip.h"
#include "common/widgets/app_dialog.h"
#include "common/widgets/app_dropdown.h"
#include "common/widgets/button_widget.h"
#include "common/widgets/context_menu_host.h"
#include "common/widgets/input_widget.h"
#include "common/widgets/overlay_dialog.h"
#include "common/widgets/select_widget.h"
#include "common/widgets/text_widget.h"
#include "widget_test_support.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// Joins GoogleTest to the shared widget support and adds nothing of its own. The two placement
// tests use plain TEST because they call static functions and need no widget.
class PopupTest : public ::testing::Test, public WidgetFixtureBase
{
};

// Three rows whose value and label are the same text, with the third field left empty. The order
// matters: tests address rows by index, so row 1 has to stay ETHUSDT and row 2 SOLUSDT.
QList<AppDropdownItem> symbols()
{
    return {{QStringLiteral("BTCUSDT"), QStringLiteral("BTCUSDT"), {}},
            {QStringLiteral("ETHUSDT"), QStringLiteral("ETHUSDT"), {}},
            {QStringLiteral("SOLUSDT"), QStringLiteral("SOLUSDT"), {}}};
}

// Checks the placement arithmetic without a widget. The arguments are the anchor rectangle, the
// window size, an optional menu width and two further numbers that stay at 800 and 0 here.
TEST(DropdownPlacement, CasesFromTheRules)
{
    const QSizeF window(1000, 800);
    // 20 px above the bottom: still below, 12 px high.
    auto p = AppDropdown::computePlacement(QRectF(100, 760, 120, 20), window, std::nullopt, 800, 0);
    EXPECT_TRUE(p.below);
    // The anchor ends at 760 + 20 = 780, which leaves 20 px to the window's bottom; the limit is 8
    // less than that.
    EXPECT_DOUBLE_EQ(p.heightLimit, 12);
    // Touching the bottom with room above: above, bottom edge 6 px above the anchor.
    p = AppDropdown::computePlacement(QRectF(100, 770, 120, 30), window, std::nullopt, 800, 0);
    EXPECT_FALSE(p.below);
    // For a menu above its anchor, y is the menu's bottom edge, not its top: 770 - 6 = 764.
    EXPECT_DOUBLE_EQ(p.y, 764);
    // Width rules.
    EXPECT_DOUBLE_EQ(AppDropdown::computePlacement(QRectF(0, 0, 10, 20), window, std::nullopt, 800, 0).baseWidth, 10);
    // 40 is a fallback for an anchor without width, not a minimum: the 10 px anchor in the check
    // before keeps its 10.
    EXPECT_DOUBLE_EQ(AppDropdown::computePlacement(QRectF(0, 0, 0, 20), window, std::nullopt, 800, 0).baseWidth, 40);
    // A 200 px menu starting at 280 would end at 480 in a 300 px window, so it is pushed left
    // until 8 px remain on the right: 300 - 200 - 8 = 92.
    EXPECT_DOUBLE_EQ(AppDropdown::computePlacement(QRectF(280, 0, 10, 20), QSizeF(300, 800), 200.0, 800, 0).x, 92);
    // No room on either side: below with limit 0.
    p = AppDropdown::computePlacement(QRectF(0, 0, 10, 10), QSizeF(100, 10), std::nullopt, 800, 0);
    EXPECT_TRUE(p.below);
    // The anchor fills the whole 10 px of height, so the space left after the margin would be
    // negative; the limit stops at 0.
    EXPECT_DOUBLE_EQ(p.heightLimit, 0);
}

// Goes through real mouse events on the anchor and on a row, so it covers the press and release
// handling as well as the open state.
TEST_F(PopupTest, DropdownOpensSelectsAndToggles)
{
    Stage stage(400, 400);
    auto* anchor = new TextWidget(QStringLiteral("Pick"));
    anchor->setFixedSize(120, 28);
    // Declared after the stage and therefore destroyed before it. In the other order the stage, as
    // parent, would try to delete a stack object.
    AppDropdown dd(anchor, &stage);
    dd.move(20, 20);
    dd.setItems(symbols());
    QList<bool> openReports;
    QVariant chosen;
    dd.setOnOpenChanged([&](bool o) { openReports << o; });
    dd.setOnChanged([&](const QVariant& v) { chosen = v; });
    stage.show();
    QApplication::processEvents();

    QTest::mousePress(anchor, Qt::LeftButton);
    QTest::mouseRelease(anchor, Qt::LeftButton);
    ASSERT_TRUE(dd.isMenuOpen());
    // The menu lines up with the anchor's left edge and starts 6 px under it: 20 + 28 + 6 = 54.
    EXPECT_EQ(dd.menuRect().topLeft(), QPoint(20, 20 + 28 + 6));
    EXPECT_EQ(dd.menuRowCount(), 3);
    // Pressing the anchor of the open dropdown closes and does not reopen.
    QTest::mousePress(anchor, Qt::LeftButton);
    QTest::mouseRelease(anchor, Qt::LeftButton);
    EXPECT_FALSE(dd.isMenuOpen());
    // The full list is compared, not just the last state, because a menu that closed and reopened
    // within one click would leave extra entries here.
    EXPECT_EQ(openReports, (QList<bool>{true, false}));

    QTest::mousePress(anchor, Qt::LeftButton);
    QTest::mouseRelease(anchor, Qt::LeftButton);
    ASSERT_TRUE(dd.isMenuOpen());
    QWidget* row = dd.menuRow(1);
    // Press and release are sent apart so that the state between them can be checked.
    QTest::mousePress(row, Qt::LeftButton);
    EXPECT_TRUE(dd.isMenuOpen());  // selection on release
    QTest::mouseRelease(row, Qt::LeftButton);
    EXPECT_FALSE(dd.isMenuOpen());
    EXPECT_EQ(chosen.toString(), "ETHUSDT");
}

// Opening a second dropdown has to close the first one and tell the first one's listener about it,
// or the owner of the first would still believe its menu is open.
TEST_F(PopupTest, OnlyOneDropdownOpen)
{
    Stage stage(400, 400);
    auto* a1 = new TextWidget(QStringLiteral("A"));
    a1->setFixedSize(80, 24);
    auto* a2 = new TextWidget(QStringLiteral("B"));
    a2->setFixedSize(80, 24);
    AppDropdown d1(a1, &stage);
    AppDropdown d2(a2, &stage);
    d2.move(200, 0);
    d1.setItems(symbols());
    d2.setItems(symbols());
    QList<bool> first;
    d1.setOnOpenChanged([&](bool o) { first << o; });
    stage.show();
    // Toggles directly instead of through a mouse press, so the closing of d1 further down can
    // come from d2 opening and not from a press outside d1's menu.
    d1.toggleFromAnchorPress();
    ASSERT_TRUE(d1.isMenuOpen());
    d2.toggleFromAnchorPress();
    EXPECT_FALSE(d1.isMenuOpen());
    EXPECT_TRUE(d2.isMenuOpen());
    // The open dropdown is tracked in one place for the whole program, and it must point at the
    // newcomer, not at the one just closed.
    EXPECT_EQ(AppDropdown::openDropdown(), &d2);
    EXPECT_EQ(first, (QList<bool>{true, false}));
}

// Follows one menu through a search, a tap on a row's trailing view and a scroll of the area
// around it. The steps build on each other: the query has to be cleared before row 2 can be
// reached again.
TEST_F(PopupTest, DropdownSearchTrailingAndParentScroll)
{
    Stage stage(400, 400);
    auto* area = new QScrollArea(&stage);
    area->setGeometry(0, 0, 400, 200);
    auto* content = new QWidget;
    content->resize(380, 1000);
    auto* anchor = new TextWidget(QStringLiteral("Pick"));
    anchor->setFixedSize(120, 28);
    // Created on the heap because the content widget is its parent and the scroll area takes over
    // the content; a stack object here would be deleted twice.
    auto* dd = new AppDropdown(anchor, content);
    dd->move(10, 10);
    area->setWidget(content);
    dd->setItems(symbols());
    dd->setSearchable(true);
    int trailingTaps = 0;
    QVariant chosen;
    dd->setOnChanged([&](const QVariant& v) { chosen = v; });
    // For each row the builder gives back a function that makes the trailing view and a callback
    // for taps on it. The view has a fixed size since an empty QWidget has no useful size of its
    // own.
    dd->setItemTrailingBuilder([&](const QVariant&, bool) -> std::optional<AppDropdownItemTrailing> {
        return AppDropdownItemTrailing{[] {
                                           auto* w = new QWidget;
                                           w->setFixedSize(14, 14);
                                           return w;
                                       },
                                       [&] { ++trailingTaps; }};
    });
    stage.show();
    QApplication::processEvents();
    dd->toggleFromAnchorPress();
    ASSERT_TRUE(dd->isMenuOpen());
    // Hovers a row first, so that the later check can show that a search clears the hover. A kept
    // index 1 would point at a row the filter has removed.
    dd->updateHovered(1);
    dd->setSearchText(QStringLiteral(" BT "));
    // The query is trimmed and put in lower case, and matching ignores case: " BT " becomes "bt",
    // which is found in BTCUSDT but not in ETHUSDT or SOLUSDT.
    EXPECT_EQ(dd->searchQuery(), "bt");
    EXPECT_FALSE(dd->hoveredIndex().has_value());
    // The list holds indices into the full item list, so a filtered row can still be traced back
    // to its item.
    EXPECT_EQ(dd->visibleItems(), QList<int>{0});
    dd->setSearchText(QStringLiteral("zzz"));
    // When nothing matches, a row with a message takes the place of the items. The pointer is
    // asserted first because the next line dereferences it.
    ASSERT_NE(dd->emptyRow(), nullptr);
    EXPECT_EQ(static_cast<TextWidget*>(dd->emptyRow())->shownText(), "No data");
    // An empty query brings all rows back; without this, row 2 and its trailing view would not be
    // there to press.
    dd->setSearchText(QString());
    ASSERT_NE(dd->menuRowTrailing(2), nullptr);
    EXPECT_EQ(dd->menuRowTrailing(2)->objectName(), "app-dropdown-item-trailing-SOLUSDT");
    QWidget* trailing = dd->menuRowTrailing(2);
    QTest::mousePress(trailing, Qt::LeftButton);
    QTest::mouseRelease(trailing, Qt::LeftButton);
    EXPECT_EQ(trailingTaps, 1);
    EXPECT_FALSE(dd->isMenuOpen());
    // The tap ran the trailing callback and closed the menu but did not select the row: chosen is
    // still the invalid QVariant it started as.
    EXPECT_FALSE(chosen.isValid());

    dd->toggleFromAnchorPress();
    ASSERT_TRUE(dd->isMenuOpen());
    // Content 1000 px high in a 200 px area leaves ample room to scroll by 30. A scroll closes the
    // menu, while a plain move of the parent, tested further down, makes the menu follow.
    area->verticalScrollBar()->setValue(30);
    EXPECT_FALSE(dd->isMenuOpen());
}

// Presses go to what is drawn: the anchor's whole rectangle toggles, and presses beside the menu close it
// and reach the page.
TEST_F(PopupTest, DropdownPressesFallOnWhatIsDrawn)
{
    Stage stage(400, 400);
    // Created before the dropdown, so it lies below it in the stacking order and receives just the
    // presses that nothing drawn above it takes.
    auto* page = new QWidget(&stage);
    page->setGeometry(0, 0, 400, 400);
    auto* anchor = new TextWidget(QStringLiteral("Pick"));
    anchor->setFixedSize(120, 28);
    AppDropdown dd(anchor, &stage);
    dd.move(20, 20);
    dd.setItems(symbols());
    stage.show();
    QApplication::processEvents();
    // Asks the stage which widget lies at the point and sends the click there, as the window
    // system would. The widget is returned so that a test can check who was hit, not just what
    // happened. The point must lie on some child, since the result of childAt() is used without a
    // null check.
    auto pressAt = [&](QPoint at) {
        QWidget* under = stage.childAt(at);
        const QPoint local = under->mapFrom(&stage, at);
        QTest::mousePress(under, Qt::LeftButton, {}, local);
        QTest::mouseRelease(under, Qt::LeftButton, {}, local);
        return under;
    };
    pressAt(QPoint(40, 30));
    ASSERT_TRUE(dd.isMenuOpen());
    // The anchor covers y 20 to 47, so 20 + 27 is its last row. An invisible margin of the menu
    // reaching up over the 6 px gap would take this press instead.
    EXPECT_EQ(pressAt(QPoint(40, 20 + 27)), anchor) << "the anchor's lowest pixel row is the anchor's";
    EXPECT_FALSE(dd.isMenuOpen());
    pressAt(QPoint(40, 30));
    ASSERT_TRUE(dd.isMenuOpen());
    const QRect menu = dd.menuRect();
    // QRect::right() and bottom() name the last pixel inside, so adding 8 lands 8 px beyond the
    // menu's edge.
    for (const QPoint at : {QPoint(menu.right() + 8, menu.top() + 10), QPoint(menu.left() + 10, menu.bottom() + 8)}) {
        // The first point is tried on the menu opened above, the second on a new one. Pressing the
        // anchor without this check would close the open menu in the first round.
        if (!dd.isMenuOpen())
            pressAt(QPoint(40, 30));
        EXPECT_EQ(pressAt(at), page);
        EXPECT_FALSE(dd.isMenuOpen());
    }
}

// Covers how the menu stays tied to its anchor when the parent moves or hides, and the case in
// which the open flag and the visible menu part ways.
TEST_F(PopupTest, DropdownFollowsItsAnchorAndHandlesACancelledTap)
{
    Stage stage(400, 400);
    auto* holder = new QWidget(&stage);
    holder->setGeometry(0, 0, 400, 200);
    auto* anchor = new QWidget;
    anchor->setFixedSize(0, 24);
    AppDropdown dd(anchor, holder);
    dd.setGeometry(30, 30, 0, 24);
    dd.setItems(symbols());
    QList<bool> reports;
    dd.setOnOpenChanged([&](bool o) { reports << o; });
    stage.show();
    QApplication::processEvents();
    // An anchor 0 px wide has no pixel to press, so the menu is toggled directly.
    dd.toggleFromAnchorPress();
    ASSERT_TRUE(dd.isMenuOpen()) << "an anchor 0 px wide opens with a base width of 40";
    EXPECT_GE(dd.menuRect().width(), 40);
    const QPoint before = dd.menuRect().topLeft();
    holder->move(50, 20);
    // The holder, not the dropdown, was moved from (0, 0) to (50, 20), so the menu has to notice a
    // move of an ancestor.
    EXPECT_EQ(dd.menuRect().topLeft(), before + QPoint(50, 20));
    // Changing the items rebuilds the open menu; a position remembered from the time of opening
    // would throw it back to the old place.
    dd.setItems(symbols().mid(0, 2));  // a rebuild keeps it where the anchor is now
    EXPECT_EQ(dd.menuRect().topLeft(), before + QPoint(50, 20));
    holder->hide();
    EXPECT_FALSE(dd.menu()->isVisible()) << "not drawn while the anchor is not shown";
    holder->show();
    // Hiding the holder suspended the menu without closing it, so it comes back without another
    // toggle.
    EXPECT_TRUE(dd.menu()->isVisible());
    dd.closeMenu();
    // Drops the reports of the first opening so that the list compared at the end belongs to the
    // cancelled tap alone.
    reports.clear();

    // A press on the anchor released away from it: the menu stays, the open state is cleared.
    anchor->setFixedSize(80, 24);
    QApplication::processEvents();
    QTest::mousePress(anchor, Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_TRUE(dd.isMenuOpen());
    // y 300 lies far outside an anchor 24 px high, which makes this a cancelled tap and not a
    // click.
    QTest::mouseRelease(anchor, Qt::LeftButton, {}, QPoint(10, 300));
    EXPECT_FALSE(dd.isOpenFlag());
    EXPECT_TRUE(dd.isMenuOpen());
    // The listener is told false although the menu is still visible: reports follow isOpenFlag(),
    // not isMenuOpen(). Code that relies on the reports has to allow for this.
    EXPECT_EQ(reports, (QList<bool>{true, false}));
}

// A hovered row recolours the texts reached through plain containers only.
TEST_F(PopupTest, DropdownHoverRecoloursTextsInPlainContainers)
{
    // A QWidget subclass with its own text, which the hover must leave alone. It has no Q_OBJECT,
    // so its meta-object is that of QWidget, and a check by meta-object class name alone would
    // take it for a plain container.
    class Badge : public QWidget
    {
    public:
        Badge()
        {
            auto* l = new QHBoxLayout(this);
            inner = new TextWidget(QStringLiteral("badge"), TextStyle{QColor(Qt::green), 12, 400, {}});
            l->addWidget(inner);
        }
        TextWidget* inner;
    };
    Stage stage(400, 400);
    auto* anchor = new TextWidget(QStringLiteral("Pick"));
    anchor->setFixedSize(120, 28);
    AppDropdown dd(anchor, &stage);
    TextWidget* plain = nullptr;
    Badge* badge = nullptr;
    // The row is built by this function and not from a label. The pointers plain and badge are set
    // when it runs, so they are read after the menu has opened. The text sits two plain containers
    // deep, which shows that the search for texts goes below the first level.
    dd.setItems({{QStringLiteral("a"), {}, [&] {
                      auto* w = new QWidget;
                      auto* l = new QHBoxLayout(w);
                      auto* pad = new QWidget;
                      auto* pl = new QVBoxLayout(pad);
                      plain = new TextWidget(QStringLiteral("plain"));
                      pl->addWidget(plain);
                      l->addWidget(pad);
                      badge = new Badge;
                      l->addWidget(badge);
                      return w;
                  }}});
    stage.show();
    dd.toggleFromAnchorPress();
    ASSERT_TRUE(dd.isMenuOpen());
    dd.updateHovered(0);
    // The plain text turns white on hover, while the badge's text keeps the green it was given.
    EXPECT_EQ(plain->color(), QColor(Qt::white));
    EXPECT_EQ(badge->inner->color(), QColor(Qt::green));
}

// Shows what a select displays with no value, with a value that is not in its list and with a text
// function, and that it reports the state of its dropdown.
TEST_F(PopupTest, SelectShowsHintValueAndArrow)
{
    Stage stage(300, 200);
    // An invalid QVariant means that nothing is selected: the hint text is shown, in grey.
    SelectWidget none(QVariant(), symbols(), [](const QVariant&) {}, {}, &stage);
    EXPECT_EQ(none.displayText(), "Please select");
    EXPECT_EQ(none.shownTextColor(), QColor::fromRgba(0xFF808080));
    EXPECT_FALSE(none.hasCaption());
    // The value matches none of the items, so it is itself looked up as a translation key and
    // shown as "Cancel". A label made of spaces counts as no label and draws no caption.
    SelectWidget key(QStringLiteral("cancel"), symbols(), [](const QVariant&) {}, {.label = QStringLiteral("  ")});
    EXPECT_EQ(key.displayText(), "Cancel");
    EXPECT_FALSE(key.hasCaption());
    SelectWidget fn(QVariant(), symbols(), [](const QVariant&) {},
                    {.displayTextOf = [](const QVariant& v) { return v.isValid() ? v.toString() : QStringLiteral("None"); }});
    // The text function is asked even when there is no value, and its answer replaces the hint.
    // The colour still follows the missing value, so "None" is grey as well.
    EXPECT_EQ(fn.displayText(), "None");
    EXPECT_EQ(fn.shownTextColor(), QColor::fromRgba(0xFF808080));
    none.resize(200, 32);
    stage.show();
    QApplication::processEvents();
    none.dropdown()->toggleFromAnchorPress();
    EXPECT_TRUE(none.menuOpen());
    none.dropdown()->closeMenu();
    EXPECT_FALSE(none.menuOpen());
}

// An input can outlive the controller it was given. It then goes on with one of its own that holds
// the same text, and it can be handed another controller later.
TEST_F(PopupTest, InputFallsBackToOwnControllerAndKeepsText)
{
    Stage stage;
    // On the heap so that it can be deleted while the field is still using it.
    auto* controller = new InputTextController(QStringLiteral("12.5"));
    InputWidget field({.controller = controller}, &stage);
    EXPECT_EQ(field.text(), "12.5");
    delete controller;
    QApplication::processEvents();
    EXPECT_EQ(field.text(), "12.5");
    // The cursor lands behind the last of the four characters, so typing would go on at the end.
    EXPECT_EQ(field.lineEdit()->cursorPosition(), 4);
    EXPECT_EQ(field.effectiveController()->text(), "12.5");
    // Declared after the field and so destroyed before it, which sends the field through the same
    // fallback once more at the end of the test.
    InputTextController fresh(QStringLiteral("7"));
    field.setController(&fresh);
    EXPECT_EQ(field.text(), "7");
    // A change made on the controller reaches the field without a further call, so the new
    // controller is really connected and not just read once.
    fresh.setText(QStringLiteral("8"));
    EXPECT_EQ(field.text(), "8");
}

// Hints are given as translation keys, so they have to be looked up again when the language
// changes. Both editor kinds are checked, as one is a QLineEdit and the other a QPlainTextEdit.
TEST_F(PopupTest, InputHintFollowsALanguageChange)
{
    Stage stage;
    auto* line = new InputWidget({.hintText = QStringLiteral("cancel")}, &stage);
    auto* notes = new InputWidget({.hintText = QStringLiteral("cancel"), .maxLines = 3}, &stage);
    stage.show();
    EXPECT_EQ(line->lineEdit()->placeholderText(), "Cancel");
    TranslationHost::current().setLocale(AppLocale{QStringLiteral("zh"), QStringLiteral("CN")});
    // QApplication posts this event on to its top-level windows, so the widgets get it when the
    // queue runs; settle() therefore comes before the texts are read.
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &change);
    settle();
    EXPECT_EQ(line->lineEdit()->placeholderText(), "取消");
    EXPECT_EQ(qobject_cast<QPlainTextEdit*>(notes->editor())->placeholderText(), "取消");
}

TEST_F(PopupTest, InputLookAndRules)
{
    InputWidget readOnly({.readOnly = true, .backgroundColor = QColor(Qt::red)});
    // The read-only grey wins over the background colour the caller passed.
    EXPECT_EQ(readOnly.baseFillColor(), QColor::fromRgba(0xFF4A4A4A));
    EXPECT_EQ(readOnly.editor()->cursor().shape(), Qt::ForbiddenCursor);
    InputWidget noTitle({.title = QString()});
    EXPECT_FALSE(noTitle.hasTitle());
    InputWidget multi({.maxLines = 3});
    EXPECT_EQ(multi.keyboardKind(), "multiline");
    // A border colour alone does not draw a border; the widget type decides that.
    InputWidget borderless({.type = InputWidgetType::text, .borderColor = QColor(Qt::red)});
    EXPECT_FALSE(borderless.isBordered());
    InputWidget noHover({.enableHoverHighlight = false});
    // Sets the highlight to full strength directly, so no mouse and no animation is needed to
    // compare the two fills.
    noHover.setHoverAmount(1);
    EXPECT_EQ(noHover.currentFillColor(), noHover.baseFillColor());
    InputWidget hover({.enableHoverHighlight = true});
    hover.setHoverAmount(1);
    EXPECT_NE(hover.currentFillColor(), hover.baseFillColor());
    // The search field lights up by default, and stays plain when its caller says so.
    for (const std::optional<bool> on : {std::optional<bool>(), std::optional<bool>(false)}) {
        // The factory returns a bare pointer to a widget without a parent, so the test has to
        // delete it; the unique_ptr does that in each round.
        std::unique_ptr<InputWidget> search(InputWidget::search(QColor(Qt::gray), QMargins(5, 3, 5, 3), QColor(Qt::black),
                                                                QStringLiteral("search_asset"), 4, 24,
                                                                {.enableHoverHighlight = on}));
        search->setHoverAmount(1);
        // An unset option stands for true and an explicit false is kept, so the fill must change
        // in the first round and stay the same in the second.
        EXPECT_EQ(search->currentFillColor() != search->baseFillColor(), on.value_or(true));
    }
}

// Looks for the text cursor in the painted pixels, checking both its colour and its height.
TEST_F(PopupTest, FocusedInputShowsAnAccentCursor)
{
    Stage stage;
    InputWidget field({.hintText = QStringLiteral("search_asset")}, &stage);
    field.resize(200, 32);
    stage.show();
    // QLineEdit draws its cursor while it has the focus, and a widget gets the focus when its
    // window is active, so the window comes first.
    QApplication::setActiveWindow(&stage);
    field.lineEdit()->setFocus();
    // The tallest run of accent pixels in any column: the cursor, while it is shown (it blinks).
    auto cursorHeight = [&field] {
        const QImage shot = field.lineEdit()->grab().toImage();
        int tallest = 0;
        for (int x = 0; x < shot.width(); ++x) {
            int run = 0;
            for (int y = 0; y < shot.height(); ++y) {
                const QColor c = shot.pixelColor(x, y);
                run = c.red() > 240 && std::abs(c.green() - 0x57) < 12 && c.blue() < 40 ? run + 1 : 0;
                tallest = std::max(tallest, run);
            }
        }
        return tallest;
    };
    QElapsedTimer waited;
    waited.start();
    int height = 0;
    // One picture could fall into the dark half of a blink, so new ones are taken until the cursor
    // appears. After 5 seconds the loop gives up with height 0 and the check below fails instead
    // of hanging.
    while (height == 0 && waited.elapsed() < 5000) {
        QApplication::processEvents();
        height = cursorHeight();
    }
    EXPECT_EQ(height, 12);
}

// An edit that breaks the pattern is refused as a whole, whether it is typed, pasted or set from
// code.
TEST_F(PopupTest, InputRefusesTextOutsideItsPattern)
{
    Stage stage;
    QStringList changes;
    InputWidget price({.onChanged = [&](const QString& t) { changes << t; },
                       .inputFormatters = {InputFormatter::decimal(2)}},
                      &stage);
    stage.show();
    QApplication::setActiveWindow(&stage);
    price.lineEdit()->setFocus();
    QTest::keyClicks(price.lineEdit(), QStringLiteral("12.3a45"));
    // Each key is judged against the text so far: "a" is refused, "4" becomes the second decimal,
    // and "5" would be a third and is refused too.
    EXPECT_EQ(price.text(), "12.34");
    // A paste of invalid text changes nothing.
    price.lineEdit()->selectAll();
    // With everything selected the insertion would replace the text. Refusing it must also undo
    // the removal of the selection, or the field would be left empty.
    price.lineEdit()->insert(QStringLiteral("abc"));
    EXPECT_EQ(price.text(), "12.34");
    price.setText(QStringLiteral("1.234"));
    EXPECT_EQ(price.text(), "12.34");

    InputWidget notes({.inputFormatters = {InputFormatter::maxLength(5)}, .maxLines = 3}, &stage);
    auto* edit = static_cast<QPlainTextEdit*>(notes.editor());
    edit->insertPlainText(QStringLiteral("abc"));
    edit->insertPlainText(QStringLiteral("defgh"));
    // "abc" and "defgh" make 8 characters, over the limit of 5. The second insertion is dropped
    // completely and not cut to "abcde".
    EXPECT_EQ(notes.text(), "abc");
}

// Checks the menu's placement and the mapping from a y position to a row as plain arithmetic, with
// rows 36 px high and an offset of (5, -20) from the click.
TEST(ContextMenuPlacementTest, CasesFromTheRules)
{
    QList<ContextMenuItem> five(5, ContextMenuItem{QStringLiteral("x"), QStringLiteral("x")});
    auto p = ContextMenuHost::placeMenu(QPointF(900, 100), QSizeF(1000, 800), 230, five, 36, QPointF(5, -20));
    // To the right the menu would end at 900 + 5 + 230 = 1135, beyond 1000, so it opens to the
    // left: 900 - 5 - 230 = 665.
    EXPECT_DOUBLE_EQ(p.x, 665);
    p = ContextMenuHost::placeMenu(QPointF(200, 100), QSizeF(400, 800), 230, five, 36, QPointF(5, -20));
    // Neither side fits here: the right would end at 435 of 400 and the left would start at -35.
    // The menu is then held 20 px from the right edge: 400 - 230 - 20 = 150.
    EXPECT_DOUBLE_EQ(p.x, 150);
    QList<ContextMenuItem> thirty(30, ContextMenuItem{QStringLiteral("x"), QStringLiteral("x")});
    p = ContextMenuHost::placeMenu(QPointF(100, 100), QSizeF(1000, 700), 230, thirty, 36, QPointF(5, -20));
    EXPECT_TRUE(p.scrolls);
    // Thirty rows need 1080 px, so the height is cut to the window less 20 px at the top and
    // bottom: 700 - 40 = 660. With no room to move, y is the top margin of 20.
    EXPECT_DOUBLE_EQ(p.height, 660);
    EXPECT_DOUBLE_EQ(p.y, 20);

    QList<ContextMenuItem> rows(3, ContextMenuItem{QStringLiteral("x"), QStringLiteral("x")});
    EXPECT_EQ(ContextMenuHost::hitTestMenuIndex(rows, 40, 36), 1);
    rows[1] = ContextMenuItem::divider();
    // The divider now takes the place of row 1 and covers y 36 up to 49, so 40 hits it and gives
    // no row.
    EXPECT_FALSE(ContextMenuHost::hitTestMenuIndex(rows, 40, 36).has_value());
    // A divider is 13 px high, so row 2 starts at 36 + 13 = 49 and no longer at 72. The index
    // still counts the divider.
    EXPECT_EQ(ContextMenuHost::hitTestMenuIndex(rows, 49, 36), 2);
    QList<ContextMenuItem> dividers(3, ContextMenuItem::divider());
    // Three dividers are 39 px high, so the last step, y 39, also tries a position just past the
    // end of the list.
    for (qreal y = 0; y < 40; y += 1)
        EXPECT_FALSE(ContextMenuHost::hitTestMenuIndex(dividers, y, 36).has_value());
}

// Walks two hosts through opening, submenus, trailing views and closing. The callbacks count up,
// so the checks show both what ran and what did not.
TEST_F(PopupTest, ContextMenuActivationAndSingleOpen)
{
    Stage stage(800, 600);
    auto* area1 = new QWidget;
    auto* area2 = new QWidget;
    ContextMenuHost h1(area1, {}, &stage);
    ContextMenuHost h2(area2, {}, &stage);
    h1.setGeometry(0, 0, 400, 600);
    h2.setGeometry(400, 0, 400, 600);
    stage.show();
    QApplication::processEvents();
    int tapped = 0, trailing = 0, subTapped = 0;
    // Row 0 has a trailing view, index 1 is the divider and row 2 has a submenu. Row 2 also has an
    // onTap of its own, so that the test can show it is ignored while there are children.
    QList<ContextMenuItem> items = {
        {.label = QStringLiteral("cancel"), .id = QStringLiteral("a"), .onTap = [&] { ++tapped; },
         .hoverTrailing = QStringLiteral("assets/svg/close.svg"), .onHoverTrailingTap = [&] { ++trailing; }},
        ContextMenuItem::divider(),
        {.label = QStringLiteral("More"), .id = QStringLiteral("m"), .onTap = [&] { ++tapped; },
         .children = {{.label = QStringLiteral("Sub"), .id = QStringLiteral("s"), .onTap = [&] { ++subTapped; }}}},
    };
    const QPoint global = stage.mapToGlobal(QPoint(100, 100));
    h1.showAt(global, items);
    EXPECT_FALSE(h1.isMenuOpen());  // waits for window activation and 16 ms
    clock.advance(16);
    ASSERT_TRUE(h1.isMenuOpen());
    EXPECT_EQ(ContextMenuHost::openHost(), &h1);
    // Two quick requests: only the second shows.
    h1.showAt(global, items);
    h1.showAt(stage.mapToGlobal(QPoint(150, 150)), items);
    clock.advance(16);
    ASSERT_TRUE(h1.isMenuOpen());
    // The place belongs to the second request: 150 + 5 across and 150 - 20 down.
    EXPECT_EQ(h1.menuRect().topLeft(), QPoint(155, 130));

    // The row with a submenu runs nothing; hovering it opens the submenu.
    h1.hoverByPosition(false, 36 + 13 + 5);
    EXPECT_TRUE(h1.hasSubMenu());
    h1.activateRow(false, 2, false);
    EXPECT_EQ(tapped, 0);
    h1.activateRow(true, 0, true);  // submenu rows act on press
    EXPECT_EQ(subTapped, 1);
    // Choosing an entry in the submenu closes the main menu along with it.
    EXPECT_FALSE(h1.isMenuOpen());

    h1.showAt(global, items);
    clock.advance(16);
    h1.pressHoverTrailing(false, 0);
    // Stands for the release that follows the press on the trailing view. It arrives at a menu
    // that has already acted, and must not run the row's own onTap too.
    h1.activateRow(false, 0, false);
    EXPECT_EQ(trailing, 1);
    EXPECT_EQ(tapped, 0);
    EXPECT_FALSE(h1.isMenuOpen());

    h1.showAt(global, items);
    clock.advance(16);
    h2.showAt(stage.mapToGlobal(QPoint(500, 100)), items);
    // The other host's menu closes as soon as the request is made, before the new one has finished
    // its wait, so there is a moment with no menu open.
    EXPECT_FALSE(h1.isMenuOpen());
    clock.advance(16);
    EXPECT_TRUE(h2.isMenuOpen());
    // A press outside closes it and still reaches the page.
    QApplication::processEvents();
    // This point is in the area of h1 while the open menu belongs to h2, so a press over another
    // host has to close it as well.
    QTest::mousePress(area1, Qt::LeftButton, {}, QPoint(10, 500));
    QTest::mouseRelease(area1, Qt::LeftButton, {}, QPoint(10, 500));
    EXPECT_FALSE(h2.isMenuOpen());
}

// The width is the same for long and short entries, and the height grows with the rows until the
// window limits it.
TEST_F(PopupTest, ContextMenuIsMaxWidthWithFixedRowsAndScrolls)
{
    Stage stage(1180, 760);
    ContextMenuHost host(new QWidget, ContextMenuHostOptions{.maxWidth = 230}, &stage);
    host.setGeometry(0, 0, 1180, 760);
    stage.show();
    QApplication::processEvents();
    QList<ContextMenuItem> items;
    for (int i = 0; i < 22; ++i)
        items << ContextMenuItem{.label = QStringLiteral("Entry %1").arg(i), .id = QString::number(i)};
    items[3].label = QStringLiteral("Limit Buy 56,091.25 USDT at the crosshair price");
    // 22 rows and a divider come to 22 * 36 + 13 = 805 px, more than the 720 that a 760 px window
    // leaves between its margins, so the menu has to scroll.
    items.insert(5, ContextMenuItem::divider());
    host.showAt(stage.mapToGlobal(QPoint(900, 600)), items);
    clock.advance(16);
    ASSERT_TRUE(host.isMenuOpen());
    // A long entry is cut with an ellipsis, rows keep 36 px and the menu scrolls within the window.
    EXPECT_EQ(host.menuRect().width(), 230);
    EXPECT_EQ(host.options().itemHeight, 36);
    // The 20 px margins at both ends limit the rows to 720 px, and the panel's own padding adds 10
    // to that.
    EXPECT_EQ(host.menuRect().height(), 760 - 40 + 10);
    EXPECT_EQ(host.menuRect().top(), 20);
    host.close();
    host.showAt(stage.mapToGlobal(QPoint(100, 100)), items.mid(0, 3));
    clock.advance(16);
    // The three short entries left here would fit in far less, yet the width stays at 230: it does
    // not follow the text.
    EXPECT_EQ(host.menuRect().width(), 230);
    EXPECT_EQ(host.menuRect().height(), 3 * 36 + 10);
}

// Presses beside the drawn panel close the menu and reach the page; only presses on the panel act on rows.
TEST_F(PopupTest, ContextMenuPressesBesideThePanelRunNoRow)
{
    Stage stage(800, 600);
    auto* area = new QWidget;
    ContextMenuHost host(area, {}, &stage);
    host.setGeometry(0, 0, 800, 600);
    stage.show();
    QApplication::processEvents();
    int closeAll = 0, other = 0;
    const QList<ContextMenuItem> items = {
        {.label = QStringLiteral("close all positions"), .id = QStringLiteral("closeAll"), .onTap = [&] { ++closeAll; }},
        {.label = QStringLiteral("other"), .id = QStringLiteral("other"), .onTap = [&] { ++other; }},
    };
    const QPoint rightClick(300, 300);
    // One press position per case. With fromPanel it is added to the panel's corner, which is
    // known once the menu is open, and otherwise to the click point.
    struct Case
    {
        const char* name;
        QPoint press;  // relative to the panel's top-left corner, or to the right click
        bool fromPanel;
    };
    // The panel is 230 px wide and 2 * 36 + 10 = 82 px high, so its last pixels are at 229 and 81,
    // and adding 7 to the sizes lands 8 px beyond them. The click point itself is free because the
    // panel opens 5 px right of it and 20 px above.
    const Case cases[] = {
        {"where the right click was made", {0, 0}, false},
        {"8 px left of the panel, level with row 0", {-8, 20}, true},
        {"8 px right of the panel, level with row 0", {230 + 7, 20}, true},
        {"8 px below the panel", {100, 2 * 36 + 10 + 7}, true},
    };
    for (const Case& c : cases) {
        // The press in the round before closed the menu, so each case opens it anew.
        host.showAt(stage.mapToGlobal(rightClick), items);
        clock.advance(16);
        settle();
        ASSERT_TRUE(host.isMenuOpen()) << c.name;
        const QPoint at = c.fromPanel ? host.menuRect().topLeft() + c.press : rightClick + c.press;
        QWidget* under = stage.childAt(at);
        ASSERT_NE(under, nullptr) << c.name;
        const QPoint local = under->mapFrom(&stage, at);
        QTest::mousePress(under, Qt::LeftButton, {}, local);
        QTest::mouseRelease(under, Qt::LeftButton, {}, local);
        EXPECT_FALSE(host.isMenuOpen()) << c.name;
        // The widget was looked up before the press, while the menu was still open. Finding the
        // page there shows that the panel has no invisible border that would swallow the press.
        EXPECT_EQ(under, area) << c.name << ": the press reaches the page";
    }
    EXPECT_EQ(closeAll, 0);
    EXPECT_EQ(other, 0);
    // A press on the panel's row 0 runs it.
    host.showAt(stage.mapToGlobal(rightClick), items);
    clock.advance(16);
    settle();
    // 5 px of padding at the top and half of a 36 px row: the middle of row 0.
    const QPoint row0 = host.menuRect().topLeft() + QPoint(100, 5 + 18);
    QWidget* under = stage.childAt(row0);
    QTest::mousePress(under, Qt::LeftButton, {}, under->mapFrom(&stage, row0));
    QTest::mouseRelease(under, Qt::LeftButton, {}, under->mapFrom(&stage, row0));
    EXPECT_EQ(closeAll, 1);
}

// The view at the end of a hovered row has an object name made from the item's id, its own size
// and a hand cursor, and it acts apart from the row.
TEST_F(PopupTest, ContextMenuHoverTrailingHasItsIdentityAndCursor)
{
    Stage stage(800, 600);
    ContextMenuHost host(new QWidget, {}, &stage);
    host.setGeometry(0, 0, 800, 600);
    stage.show();
    QApplication::processEvents();
    int tapped = 0, trailing = 0;
    host.showAt(stage.mapToGlobal(QPoint(100, 100)),
                {{.label = QStringLiteral("BTCUSDT"), .id = QStringLiteral("btc"), .onTap = [&] { ++tapped; },
                  .hoverTrailing = QStringLiteral("assets/svg/close.svg"), .onHoverTrailingTap = [&] { ++trailing; }}});
    clock.advance(16);
    settle();
    // The trailing view belongs to the hovered row, so the hover comes before the view is fetched;
    // y 10 is inside row 0.
    host.hoverByPosition(false, 10);
    QWidget* view = host.hoverTrailingView(false);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->objectName(), "context-menu-hover-trailing-btc");
    EXPECT_EQ(view->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(view->size(), QSize(24, 24));
    // There is no release here: the view acts on the press alone, and the menu is closed by it.
    QTest::mousePress(view, Qt::LeftButton);
    EXPECT_EQ(trailing, 1);
    EXPECT_EQ(tapped, 0);
    EXPECT_FALSE(host.isMenuOpen());
}

// With activateWindowOnShow off, a later request in a window that already has the focus must not
// wait for the clock.
TEST_F(PopupTest, ChartAreaHostInAFocusedWindowOpensWithoutDelay)
{
    Stage stage(800, 600);
    ContextMenuHost host(new QWidget, ContextMenuHostOptions{.offset = {}, .activateWindowOnShow = false}, &stage);
    host.setGeometry(0, 0, 800, 600);
    stage.show();
    stage.activateWindow();
    QApplication::processEvents();
    // Some platform plugins do not activate windows. The test is skipped there, as its subject
    // depends on an active window.
    if (!stage.isActiveWindow())
        GTEST_SKIP() << "the platform activates no window";
    const QList<ContextMenuItem> items = {{.label = QStringLiteral("x"), .id = QStringLiteral("x")}};
    host.showAt(stage.mapToGlobal(QPoint(100, 100)), items);
    EXPECT_FALSE(host.isMenuOpen()) << "the first opening activates the window";
    clock.advance(16);
    ASSERT_TRUE(host.isMenuOpen());
    // No clock.advance() follows, so the menu has to be open by the time showAt() returns.
    host.showAt(stage.mapToGlobal(QPoint(120, 100)), items);
    EXPECT_TRUE(host.isMenuOpen()) << "a focused window needs no activation wait";
}

// Covers which buttons each alert type gets, when the error cue is requested, and the value that
// comes back from each button.
TEST_F(PopupTest, AlertDialogButtonsAndResults)
{
    Stage stage(700, 500);
    stage.show();
    int cues = 0;
    // The handler is kept statically and refers to the local counter, so it is reset at the end of
    // the test; otherwise a later alert would write to a variable that is gone.
    AppAlertDialog::setErrorCueHandler([&] { ++cues; });
    EXPECT_EQ(toString(AppAlertType::caution), "AppAlertType.caution");
    auto* caution = AppAlertDialog::open(&stage, QStringLiteral("Delete?"), AppAlertType::caution);
    auto* dlg = static_cast<AppAlertDialog*>(caution->content());
    EXPECT_NE(dlg->cancelButton(), nullptr);
    EXPECT_EQ(dlg->titleText(), lookUpText("confirm_action"));
    caution->pop();
    auto* warning = AppAlertDialog::open(&stage, QStringLiteral("Careful"), AppAlertType::warning);
    EXPECT_EQ(static_cast<AppAlertDialog*>(warning->content())->cancelButton(), nullptr);
    // The caution and the warning together have raised one cue.
    EXPECT_EQ(cues, 1);
    warning->pop();
    // A caution has a cancel button by default, as seen above, and this option takes it away.
    auto* hidden = AppAlertDialog::open(&stage, QStringLiteral("x"), AppAlertType::caution, {.showCancelButton = false});
    EXPECT_EQ(static_cast<AppAlertDialog*>(hidden->content())->cancelButton(), nullptr);
    hidden->pop();
    // Errors request the cue even when nothing can be shown.
    AppAlertDialog::open(nullptr, QStringLiteral("x"), AppAlertType::error);
    EXPECT_EQ(cues, 2);
    // Runs whatever the closed dialogs have left in the event queue before the routes on the stage
    // are counted.
    QApplication::processEvents();

    bool confirmedCallback = false;
    // A QCoro task starts running when it is called, so the dialog is already open here and can be
    // found through routesOf() before anyone waits for the result.
    auto task = AppAlertDialog::show(&stage, QStringLiteral("Go?"), AppAlertType::success,
                                     {.onConfirm = [&] { confirmedCallback = true; }});
    auto routes = OverlayDialogRoute::routesOf(&stage);
    ASSERT_EQ(routes.size(), 1);
    QTest::keyClick(&stage, Qt::Key_Return);  // Enter presses confirm
    // waitFor() runs an event loop until the task is done. The key has to be sent before it, since
    // nothing could press the button during the wait.
    const std::optional<bool> result = QCoro::waitFor(std::move(task));
    EXPECT_TRUE(confirmedCallback);
    EXPECT_EQ(result, std::optional<bool>(true));

    auto cancelTask = AppAlertDialog::show(&stage, QStringLiteral("Go?"), AppAlertType::caution);
    auto* route = OverlayDialogRoute::routesOf(&stage).front();
    static_cast<ButtonWidget*>(static_cast<AppAlertDialog*>(route->content())->cancelButton())->invokeTap();
    // Cancel gives an explicit false, which callers can tell apart from an empty optional.
    EXPECT_EQ(QCoro::waitFor(std::move(cancelTask)), std::optional<bool>(false));
    AppAlertDialog::setErrorCueHandler({});
}

// A dialog opened over a focused field takes the keys: Enter answers the dialog (the field behind never sees it,
// so a form is not sent again behind an error); Escape does not close an alert, only its buttons do; the field gets
// the focus back.
TEST_F(PopupTest, DialogTakesTheKeysFromTheFieldBehindIt)
{
    Stage stage(700, 500);
    stage.show();
    QApplication::setActiveWindow(&stage);
    auto* field = new QLineEdit(&stage);
    field->show();
    field->setFocus();
    int sent = 0;
    QObject::connect(field, &QLineEdit::returnPressed, [&] { ++sent; });
    struct Case
    {
        const char* name;
        // The last key answers the dialog; the keys before it have to leave it open.
        std::vector<Qt::Key> keys;
    };
    const Case cases[] = {{"enter", {Qt::Key_Return}}, {"escape then enter", {Qt::Key_Escape, Qt::Key_Return}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round starts from a focused field, so the second round also depends on the first
        // dialog having given the focus back.
        ASSERT_EQ(QApplication::focusWidget(), field);
        auto task = AppAlertDialog::show(&stage, QStringLiteral("Login failed"), AppAlertType::error,
                                         {.showCancelButton = false});
        // A QPointer turns null when the route is deleted, so the check inside the loop stays
        // valid even if a key destroys the dialog. value(0) gives null for an empty list where
        // front() would be undefined.
        QPointer<OverlayDialogRoute> route = OverlayDialogRoute::routesOf(&stage).value(0);
        ASSERT_TRUE(route);
        ASSERT_NE(QApplication::focusWidget(), field);
        // Written as i + 1 < size so that the last key is left out without subtracting from an
        // unsigned size. With a single key the loop does not run.
        for (std::size_t i = 0; i + 1 < c.keys.size(); ++i) {
            // The key goes where the keyboard focus is, as a real key press does.
            QTest::keyClick(QApplication::focusWidget(), c.keys[i]);
            ASSERT_TRUE(route && !route->isClosed());
        }
        QTest::keyClick(QApplication::focusWidget(), c.keys.back());
        EXPECT_EQ(QCoro::waitFor(std::move(task)), std::optional<bool>(true));
        // The counter is not reset between the rounds, so a key that leaked to the field in either
        // of them would show.
        EXPECT_EQ(sent, 0);
        EXPECT_EQ(QApplication::focusWidget(), field);
    }
}

// Tab has to go round within the dialog and not reach the field behind it, which stays visible and
// could otherwise take the focus.
TEST_F(PopupTest, TabCyclesInsideTheDialog)
{
    Stage stage(700, 500);
    stage.show();
    QApplication::setActiveWindow(&stage);
    auto* behind = new QLineEdit(&stage);
    behind->show();
    behind->setFocus();
    auto* body = new QWidget;
    auto* l = new QVBoxLayout(body);
    auto* first = new QLineEdit(body);
    auto* second = new QLineEdit(body);
    l->addWidget(first);
    l->addWidget(second);
    auto* route = AppDialog::open(&stage, body, QStringLiteral("Form"), 300);
    ASSERT_TRUE(route);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QList<QWidget*> seen;
    // Asks for the focus widget again after each Tab. Six steps are more than the two fields, so
    // the round also passes the point where the focus has to leave the last one.
    for (int i = 0; i < 6; ++i) {
        QWidget* w = QApplication::focusWidget();
        ASSERT_TRUE(w);
        EXPECT_TRUE(route->isAncestorOf(w)) << i;
        seen << w;
        QTest::keyClick(w, Qt::Key_Tab);
    }
    EXPECT_TRUE(seen.contains(first));
    EXPECT_TRUE(seen.contains(second));
    EXPECT_FALSE(seen.contains(behind));
    route->pop();
}

// Each dialog is closed through its own route, whatever lies on top of it. The test also covers
// dragging and the loading dialog, which ignores taps and Escape.
TEST_F(PopupTest, DialogsCloseOnlyThemselves)
{
    Stage stage(700, 500);
    stage.show();
    auto* body = new QWidget;
    body->setFixedSize(200, 80);
    auto* lower = AppDialog::open(&stage, body, QStringLiteral("Settings"), 300);
    auto* alert = AppAlertDialog::open(&stage, QStringLiteral("On top"), AppAlertType::success);
    // The lower dialog's close button closes the lower dialog, not the alert on top.
    auto* frame = static_cast<AppDialog*>(lower->content());
    static_cast<ButtonWidget*>(frame->titleBar()->closeButton())->invokeTap();
    EXPECT_TRUE(lower->isClosed());
    EXPECT_FALSE(alert->isClosed());
    alert->pop(true);

    auto* draggable = AppDialog::open(&stage, new QWidget, QStringLiteral("Drag"), 300, Qt::transparent, false, true);
    auto* df = static_cast<AppDialog*>(draggable->content());
    df->handleDrag(QPoint(10, 5));
    df->handleDrag(QPoint(-3, 2));
    // Each drag step is a difference added to the offset so far: 10 - 3 = 7 across and 5 + 2 = 7
    // down.
    EXPECT_EQ(df->dragOffset(), QPoint(7, 7));
    draggable->pop();

    auto* loading = DialogLoading::open(&stage, QStringLiteral("Sending order"));
    QTest::mouseClick(loading, Qt::LeftButton, {}, QPoint(5, 5));  // barrier taps do nothing
    EXPECT_FALSE(loading->isClosed());
    QTest::keyClick(loading, Qt::Key_Escape);  // nor does Escape: its caller closes it
    EXPECT_FALSE(loading->isClosed());
    loading->pop();
    EXPECT_TRUE(loading->isClosed());
}

// When the caller passes the global context, the dialog belongs where the user is working; when it
// passes another widget, that widget is respected.
TEST_F(PopupTest, ResolveDialogContext)
{
    Stage main(300, 200);
    Stage secondary(300, 200);
    auto* page = new QWidget(&main);
    auto* edit = new QLineEdit(&secondary);
    main.show();
    secondary.show();
    DialogContexts::setGlobalContext(&main);
    QApplication::setActiveWindow(&secondary);
    edit->setFocus();
    // main is the global context, so the focused field of the active second window takes its
    // place.
    EXPECT_EQ(AppAlertDialog::resolveDialogContext(&main), edit);
    // The page's window is not the active one either, but the page is not the global context and
    // so comes back unchanged.
    EXPECT_EQ(AppAlertDialog::resolveDialogContext(page), page);
    // The context points at a Stage on this function's stack and has to be cleared before that
    // goes away.
    DialogContexts::setGlobalContext(nullptr);
}

// Makes pictures for a person to look at and checks no values. Each pop-up is closed before the
// next is opened, so that one picture does not show the last one's pop-up.
TEST_F(PopupTest, RenderPopups)
{
    Stage stage(760, 520);
    auto* layout = new QVBoxLayout(&stage);
    layout->setContentsMargins(16, 16, 16, 16);
    auto* row = new QHBoxLayout;
    layout->addLayout(row);
    auto* select = new SelectWidget(QStringLiteral("BTCUSDT"), symbols(), [](const QVariant&) {},
                                    {.label = QStringLiteral("Symbol"), .width = 180, .height = 30});
    row->addWidget(select);
    auto* hintSelect = new SelectWidget(QVariant(), symbols(), [](const QVariant&) {},
                                        {.label = QStringLiteral("Market"), .width = 160, .height = 30});
    row->addWidget(hintSelect);
    auto* search = InputWidget::search(QColor::fromRgba(0xFF3B3B3B), QMargins(0, 7, 8, 7),
                                       QColor::fromRgba(0xFF303030), QStringLiteral("Search symbol"), 4, 28);
    search->setFixedWidth(180);
    row->addWidget(search, 0, Qt::AlignBottom);
    // The stage is its parent, so the controller lives as long as the field that uses it.
    auto* priceCtl = new InputTextController(QStringLiteral("64250.5"), &stage);
    auto* price = InputWidget::suffixTextFilled(priceCtl, {}, QStringLiteral("USDT"), QStringLiteral("Price"));
    price->setFixedWidth(160);
    row->addWidget(price);
    row->addStretch();
    layout->addStretch();
    auto* hostArea = new QWidget;
    hostArea->setFixedHeight(200);
    auto* host = new ContextMenuHost(hostArea, {.maxWidth = 200});
    layout->addWidget(host);
    stage.show();
    QApplication::processEvents();
    settle();
    select->dropdown()->toggleFromAnchorPress();
    select->dropdown()->updateHovered(1);
    QApplication::processEvents();
    settle();
    savePng(&stage, QStringLiteral("select_dropdown_open"));
    select->dropdown()->closeMenu();

    host->showAt(stage.mapToGlobal(QPoint(420, 300)),
                 {{.label = QStringLiteral("New chart window"), .id = QStringLiteral("a"),
                   .icon = QStringLiteral("assets/svg/add.svg"), .shortcut = QStringLiteral("Ctrl+N")},
                  {.label = QStringLiteral("Interval"), .id = QStringLiteral("b"),
                   .children = {{.label = QStringLiteral("1m"), .id = QStringLiteral("1m"), .checkedIcon = QStringLiteral("assets/svg/check.svg"), .checked = true},
                                {.label = QStringLiteral("5m"), .id = QStringLiteral("5m")}}},
                  ContextMenuItem::divider(),
                  {.label = QStringLiteral("close_label"), .id = QStringLiteral("c"), .hoverTrailing = QStringLiteral("assets/svg/close.svg")}});
    clock.advance(16);
    // Row 0 is 36 px high and no divider comes before row 1, so 36 + 5 hovers "Interval" and
    // brings its submenu into the picture.
    host->hoverByPosition(false, 36 + 5);
    QApplication::processEvents();
    savePng(&stage, QStringLiteral("context_menu_open"));
    host->close();

    auto* alert = AppAlertDialog::open(&stage, QStringLiteral("Order placed: BTCUSDT 0.01 @ 64,250.5. The position "
                                                              "will show in the table once the exchange confirms it."),
                                       AppAlertType::caution);
    QApplication::processEvents();
    settle();
    savePng(&stage, QStringLiteral("alert_dialog_caution"));
    alert->pop();
    auto* loading = DialogLoading::open(&stage, QStringLiteral("Sending order, please wait"));
    QApplication::processEvents();
    settle();
    savePng(&stage, QStringLiteral("dialog_loading"));
    loading->pop();
    auto* form = new QWidget;
    auto* fl = new QVBoxLayout(form);
    fl->setContentsMargins(15, 15, 15, 15);
    fl->addWidget(new InputWidget({.type = InputWidgetType::textBorder, .hintText = QStringLiteral("Strategy name"),
                                   .title = QStringLiteral("Name"), .borderColor = QColor::fromRgba(0xFF303030)}));
    auto* frame = AppDialog::open(&stage, form, QStringLiteral("Save strategy"), 320);
    QApplication::processEvents();
    settle();
    savePng(&stage, QStringLiteral("app_dialog"));
    frame->pop();
}

} // namespace

// The loading card is one surface from below its title to its rounded bottom: no seam line and
// no notched corners where the message meets the bottom strip.
TEST_F(PopupTest, LoadingCardBodyIsOneSurface)
{
    // Shown as a window of its own, without a route or barrier, so that the picture holds just the
    // card.
    DialogLoading card(QStringLiteral("Sending order"));
    card.resize(card.sizeHint());
    card.show();
    QApplication::processEvents();
    const QImage image = card.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const qreal dpr = image.devicePixelRatio();
    // The part that has to be one colour: 24 px in from each side, starting at y 51 and ending 40
    // px above the bottom. A card 200 px high would be checked from 51 to 160.
    const QRect body(24, 16 + 34 + 1, card.width() - 48, card.height() - 16 - 32 - 34 - 1 - 8);
    // The two outer columns run close to the sides, where a notched corner would show, and the
    // middle one would cross a seam.
    for (const int x : {body.left() + 1, body.left() + 8, body.right() - 1}) {
        for (int y = body.top() + 1; y < body.bottom(); ++y) {
            // Positions are in logical pixels and the image is in device pixels, so they are
            // scaled; at a ratio of 2, x 25 is read at 50.
            const QColor c = image.pixelColor(QPoint(x, y) * dpr);
            // An ASSERT leaves the test at the first wrong pixel, where an EXPECT could print
            // hundreds of failures. The picture below is then not saved.
            ASSERT_EQ(c, QColor::fromRgba(0xFF303030)) << "x=" << x << " y=" << y;
        }
    }
    card.grab().save(outputDir(QStringLiteral("widgets")) + QStringLiteral("/loading_card.png"));
}

// QCalendarWidget paints weekends in red unless their format is changed, so the panel has to set
// the formats itself.
TEST_F(PopupTest, DatePickerPaintsWeekendsLikeOtherDays)
{
    AppDatePickerPanel panel(300, QDate(2026, 1, 14), QDate(2026, 1, 1), QDate(2026, 1, 31), [] {}, [](const QDate&) {});
    auto* calendar = panel.findChild<QCalendarWidget*>();
    ASSERT_NE(calendar, nullptr);
    // Monday stands for an ordinary weekday, and the two weekend days are compared with it.
    const QColor monday = calendar->weekdayTextFormat(Qt::Monday).foreground().color();
    for (Qt::DayOfWeek day : {Qt::Saturday, Qt::Sunday})
        EXPECT_EQ(calendar->weekdayTextFormat(day).foreground().color(), monday);
    // Equal colours alone would also pass if all days were grey, so two greys are ruled out.
    EXPECT_NE(monday, QColor::fromRgba(0xFF808080));
    EXPECT_NE(monday, QColor(0x5A, 0x5A, 0x5A));
}
