/*
 * Drives the chart's buttons, check box, colour picker, dropdowns, text input and overlay dialogs
 * as a user would, and checks what they report and show. The interactive tests put real widgets
 * into a shown Window, send them Qt events and read back locals that the widgets' callbacks
 * capture by reference. Colour codes, the palette, panel sizes and menu placement are checked by
 * direct calls, without a window. The open dropdown is tracked in one place for all dropdowns, so
 * a menu left open would carry over into the next test. The last test paints the controls together
 * into a PNG. A QApplication must exist before these tests run.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "chart_test_support.h"
#include "widget/chart_color_picker.h"
#include "widget/chart_controls.h"
#include "widget/chart_form_controls.h"

using namespace qix;

namespace {

// A dark top-level host for the widgets under test. Placed widgets become its children and are
// deleted with it, so tests don't delete them. Tests declare it first, so it is destroyed last: a
// controller on the stack goes away before the input that uses it.
struct Window
{
    QWidget top;
    Window(int w = 800, int h = 600)
    {
        top.resize(w, h);
        QPalette pal = top.palette();
        pal.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
        top.setPalette(pal);
        top.setAutoFillBackground(true);
        top.show();
    }
    // Gives the widget its sizeHint() size, so a test that needs another size resizes it
    // afterwards. The order matters: setParent() hides a widget and moves it to the parent's
    // origin, so move() and show() have to follow it.
    template<typename W>
    W* place(W* widget, QPoint at)
    {
        widget->setParent(&top);
        widget->move(at);
        widget->resize(widget->sizeHint());
        widget->show();
        return widget;
    }
};

QPoint mid(QWidget* w)
{
    return w->rect().center();
}

} // namespace

TEST(ChartButton, DisabledSecondaryIgnoresPressesButKeepsTooltip)
{
    Window win;
    int taps = 0;
    // The two numbers are height, then width: 32, 96 ends up as QSize(96, 32) in the last check.
    auto* b = win.place(ChartButtonWidget::secondary("Reset", [&] { ++taps; }, 32, 96,
                            ChartButtonWidget::SecondaryOptions{.isEnabled = false}),
        {10, 10});
    // A copy of the parameters is edited and set back whole, so what isn't touched here, the
    // disabled state included, stays as secondary() made it.
    ChartButtonParams p = b->params();
    p.child = nullptr;
    p.tooltip = "Reset all";
    b->setParams(p);
    QTest::mouseClick(b, Qt::LeftButton, {}, mid(b));
    EXPECT_EQ(taps, 0);
    EXPECT_EQ(b->cursor().shape(), Qt::ForbiddenCursor);
    ASSERT_NE(b->tip(), nullptr);
    EXPECT_EQ(b->tip()->message(), "Reset all");
    EXPECT_EQ(b->size(), QSize(96, 32));
}

TEST(ChartButton, TapsOnceAtReleaseOrOnceAtPointerDown)
{
    // One press and release: the running tap count is checked after each half, so a tap that comes
    // at the wrong moment fails even when the total is right.
    struct Case
    {
        bool onDown;
        bool releaseInside;
        int tapsAfterPress;
        int tapsAfterRelease;
    };
    // In release mode a release outside cancels the tap (0, 0). In pointer-down mode the tap has
    // already counted at the press, and the release adds none wherever it lands (1, 1).
    for (const Case c : {Case{false, true, 0, 1}, Case{false, false, 0, 0}, Case{true, true, 1, 1}, Case{true, false, 1, 1}}) {
        Window win;
        int taps = 0;
        ChartButtonParams p;
        p.type = ButtonWidgetType::icon;
        p.icon = ChartIconSpec{IconWidgetType::svg, "assets/svg/eye.svg", 16, std::nullopt};
        p.width = 24;
        p.height = 24;
        p.tapOnPointerDown = c.onDown;
        p.onTap = [&] { ++taps; };
        auto* b = win.place(new ChartButtonWidget(p), {10, 10});
        QTest::mousePress(b, Qt::LeftButton, {}, mid(b));
        EXPECT_EQ(taps, c.tapsAfterPress) << c.onDown;
        // (200, 200) is far outside the 24 x 24 button. The event is sent to the button itself, so
        // it still gets the release, as a widget does that holds the mouse after a press.
        QTest::mouseRelease(b, Qt::LeftButton, {}, c.releaseInside ? mid(b) : QPoint(200, 200));
        EXPECT_EQ(taps, c.tapsAfterRelease) << c.onDown << c.releaseInside;
        // The next press behaves the same: the pointer-down flag was cleared.
        taps = 0;
        QTest::mouseClick(b, Qt::LeftButton, {}, mid(b));
        // One in both modes: at the release in one, at the press in the other, where the release
        // must not count again.
        EXPECT_EQ(taps, 1);
    }
}

TEST(ChartButton, IconTintFollowsHoverAndStaysUntintedWithoutHoverColor)
{
    Window win;
    ChartButtonParams p;
    p.type = ButtonWidgetType::icon;
    p.icon = ChartIconSpec{IconWidgetType::svg, "assets/svg/close.svg", 20, std::nullopt};
    p.color = 0xFF808080;
    p.width = 24;
    p.height = 24;
    auto* b = win.place(new ChartButtonWidget(p), {10, 10});
    // Renders the button anew at each call, so the same lambda reads the colour before and after
    // the hover.
    auto centrePixel = [&] {
        const QImage img = b->grab().toImage();
        // The cross passes through the centre.
        return img.pixel(img.width() / 2, img.height() / 2);
    };
    const QRgb idle = centrePixel();
    // The tint's channels are 0x80, below the 0xA0 limit; the white picture checked further down
    // must exceed 0xE0, so neither colour can pass for the other.
    EXPECT_LT(qRed(idle), 0xA0) << "grey tint while not hovered";
    // The enter event is made by hand, so the hover doesn't depend on where the real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(b, &enter);
    ASSERT_TRUE(b->isHovered());
    const QRgb hovered = centrePixel();
    EXPECT_GT(qRed(hovered), 0xE0) << "the picture's own white while hovered, no hover colour given";
}

TEST(ChartCheck, ReportsTheNegatedValueAndKeepsNoState)
{
    Window win;
    // Empty means the callback never ran, which a plain bool could not tell from a reported false.
    std::optional<bool> reported;
    auto* box = win.place(new ChartCheckWidget(true, [&](bool v) { reported = v; }), {10, 10});
    EXPECT_EQ(box->size(), QSize(20, 20));
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(1, 1)); // on the padding
    ASSERT_TRUE(reported);
    EXPECT_FALSE(*reported);
    EXPECT_TRUE(box->value()) << "unchanged until the owner passes the value back";
}

// Alpha comes first and leading zeros are kept: 0x05ABCDEF gives "#05ABCDEF", and zero still gives
// eight digits.
TEST(ChartColor, CodesAreEightUpperCaseDigits)
{
    const std::pair<QRgb, const char*> cases[] = {
        {0xFFFF5714, "#FFFF5714"}, {0x1A123ABC, "#1A123ABC"}, {0x05ABCDEF, "#05ABCDEF"}, {0x00000000, "#00000000"}};
    for (const auto& [color, code] : cases)
        EXPECT_EQ(formatChartColor(color), code);
}

TEST(ChartColor, PaletteBandsAndNames)
{
    const QList<QRgb>& colors = ChartColorPickerPalette::colors();
    ASSERT_EQ(colors.size(), 120);
    EXPECT_EQ(colors.first(), qRgb(41, 41, 41));
    const QColor last = QColor::fromRgb(colors.last());
    // So close to white the channels span at most about 31 of 255 steps, and one step in a single
    // channel turns the hue by about 2 degrees; rounding to 8 bits therefore needs the tolerance.
    EXPECT_NEAR(last.hslHue(), 304, 2);
    EXPECT_NEAR(last.lightnessF(), 0.94, 0.01);
    for (QRgb c : colors)
        EXPECT_EQ(qAlpha(c), 255);
    // Hue is in degrees, saturation and lightness run from 0 to 1.
    EXPECT_EQ(ChartColorPickerPalette::fromHsl(0, 1, 0.5), qRgb(255, 0, 0));
    EXPECT_EQ(ChartColorPickerPalette::fromHsl(120, 1, 0.5), qRgb(0, 255, 0));

    // The names count 10 bands of 12 swatches, which makes the 120 colours; the swatch number is
    // padded to two digits, the band number is not.
    const auto en = ChartColorPickerPalette::customColorSwatchesAndNames(QixChartLocalizations::english());
    EXPECT_EQ(en.first().name, "Color 1-01");
    EXPECT_EQ(en.last().name, "Color 10-12");
    const auto zh = ChartColorPickerPalette::customColorSwatchesAndNames(
        QixChartLocalizations::forLanguage(QixChartLocalizations::Language::zhCN));
    // Only the number is compared, so the translated word may change without breaking the test, as
    // long as it differs from the English one.
    EXPECT_TRUE(zh.first().name.endsWith(" 1-01"));
    EXPECT_NE(zh.first().name, en.first().name);
}

TEST(ChartColor, PanelSizeFollowsTheWindow)
{
    // The sizes fit a width of the window's less 24, held within 240 and 360, and a height of 72%
    // of the window's, held within 300 and 520. So 300 x 600 gives 276 x 432, while 200 x 300
    // would give 176 x 216 and is raised to 240 x 300.
    const std::pair<QSize, QSize> cases[] = {
        {{400, 500}, {360, 360}}, {{200, 300}, {240, 300}}, {{1600, 1000}, {360, 520}}, {{300, 600}, {276, 432}}};
    for (const auto& [window, panel] : cases)
        EXPECT_EQ(ChartColorPickerPanel::panelSizeFor(window), panel) << window.width() << "x" << window.height();
}

TEST(ChartColor, CancelChangesNothingAndReopeningStartsFromTheColour)
{
    Window win(800, 700);
    std::optional<QRgb> confirmed;
    auto style = std::make_shared<const QixChartStyle>();
    auto* swatch = new QLabel;
    swatch->setFixedSize(24, 24);
    auto* dd = win.place(new ChartColorPickerDropdown(0xFFFF5714, [&](QRgb c) { confirmed = c; }, style, swatch),
        {300, 40});
    // place() has applied the size hint; the position checks below need a trigger of known size.
    dd->resize(24, 24);
    QTest::mouseClick(dd, Qt::LeftButton, {}, mid(dd));
    ASSERT_TRUE(dd->isOpen());
    ChartColorPickerPanel* panel = dd->panel();
    // Centred below the trigger, 8 pixels down.
    const QRect trig(dd->mapTo(&win.top, QPoint(0, 0)), dd->size());
    // QRect::bottom() is the last row inside the rectangle, hence the extra 1: a trigger 24 high
    // at y 40 ends in row 63, so the panel starts at 72.
    EXPECT_EQ(panel->geometry().top(), trig.bottom() + 1 + 8);
    EXPECT_NEAR(panel->geometry().center().x(), trig.center().x(), 1);
    EXPECT_LE(panel->width(), 360);

    ChartPalettePicker* picker = panel->picker();
    QTest::mouseClick(picker, Qt::LeftButton, {}, picker->swatchRect(5).center());
    // Picking a swatch changes the panel's draft only; the owner hears nothing until the confirm
    // button is pressed.
    EXPECT_EQ(panel->draftColor(), ChartColorPickerPalette::colors()[5]);
    QTest::mouseClick(panel->closeButton(), Qt::LeftButton, {}, mid(panel->closeButton()));
    EXPECT_FALSE(dd->isOpen());
    EXPECT_FALSE(confirmed);

    dd->open();
    ASSERT_TRUE(dd->isOpen());
    // The swatch picked before the cancel is forgotten: the draft starts from the dropdown's own
    // colour again.
    EXPECT_EQ(dd->panel()->draftColor(), 0xFFFF5714u);
    // A press outside closes without a change.
    QTest::mouseClick(&win.top, Qt::LeftButton, {}, QPoint(5, 690));
    EXPECT_FALSE(dd->isOpen());
    EXPECT_FALSE(confirmed);

    dd->open();
    // The picker is fetched again, because the earlier pointer belongs to the panel that was
    // closed.
    picker = dd->panel()->picker();
    QTest::mouseClick(picker, Qt::LeftButton, {}, picker->swatchRect(119).center());
    // Choosing a swatch must leave the panel open, or there would be no confirm button to press.
    ASSERT_TRUE(dd->isOpen());
    QTest::mouseClick(dd->panel()->confirmButton(), Qt::LeftButton, {}, mid(dd->panel()->confirmButton()));
    ASSERT_TRUE(confirmed);
    EXPECT_EQ(*confirmed, ChartColorPickerPalette::colors()[119]);
    EXPECT_FALSE(dd->isOpen());
}

TEST(ChartColor, OwnerColourWhileOpenResetsTheDraft)
{
    Window win;
    // The callback, the style and the trigger's child are all left out here; the dropdown has to
    // open without them.
    auto* dd = win.place(new ChartColorPickerDropdown(0xFF000000, {}, nullptr, nullptr), {10, 10});
    dd->resize(18, 18);
    dd->open();
    dd->panel()->setDraftColor(0xFF112233);
    // A colour from the owner wins over an unconfirmed draft: 0xFF112233 is dropped for
    // 0xFF445566.
    dd->setColor(0xFF445566);
    EXPECT_EQ(dd->panel()->draftColor(), 0xFF445566u);
}

TEST(ChartDropdown, MenuPlacement)
{
    // Here content is the height of all the entries and widest the width of the widest one;
    // trigger and expected are in the layer's coordinates.
    struct Case
    {
        const char* name;
        QRect trigger;
        QSize layer;
        int content;
        int widest;
        QRect expected;
    };
    // In the first case the trigger ends at 100 + 30 = 130 and the gap of 5 puts the menu at 135,
    // as wide as the trigger because the entries need only 80. In the wide-entry case the menu
    // starts at 700 and may reach 800 - 16 = 784, which leaves 84 of the 500 wanted.
    const Case cases[] = {
        {"below", QRect(100, 100, 120, 30), QSize(800, 1000), 200, 80, QRect(100, 135, 120, 200)},
        {"flips up near the bottom", QRect(100, 1940, 120, 30), QSize(800, 2000), 300, 80, QRect(100, 1140, 120, 300)},
        {"flipped top not above 8", QRect(100, 570, 120, 30), QSize(800, 600), 300, 80, QRect(100, 8, 120, 300)},
        {"zero-width trigger is at least 40", QRect(10, 10, 0, 20), QSize(800, 600), 100, 20, QRect(10, 35, 40, 100)},
        {"wide entry up to the layer edge less 16", QRect(700, 10, 50, 20), QSize(800, 600), 100, 500,
            QRect(700, 35, 84, 100)},
        {"capped at 800 high", QRect(0, 0, 100, 20), QSize(800, 2000), 1500, 50, QRect(0, 25, 100, 800)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChartDropdownBase::placeMenu(c.trigger, c.layer, c.content, c.widest, 800, 5), c.expected) << c.name;
}

TEST(ChartDropdown, ChoosingClosingAndOneMenuAtATime)
{
    Window win;
    QList<ChartMenuItem<int>> items = {{1, "One"}, {2, "Two"}, {3, "Three"}};
    std::optional<int> first, second;
    // The closed field shows what this function makes of the value, not the item's own text: the
    // value 2 reads "2", not "Two".
    auto label = [](const std::optional<int>& v) { return v ? QString::number(*v) : QString("none"); };
    auto* a = win.place(new ChartSelectWidget<int>(std::nullopt, items, [&](const int& v) { first = v; }, label),
        {10, 10});
    auto* b = win.place(new ChartSelectWidget<int>(2, items, [&](const int& v) { second = v; }, label), {300, 10});
    EXPECT_EQ(a->field()->text(), "none");
    EXPECT_EQ(b->field()->text(), "2");

    QTest::mouseClick(a, Qt::LeftButton, {}, mid(a));
    ASSERT_TRUE(a->isOpen());
    EXPECT_TRUE(a->field()->isOpen());
    EXPECT_EQ(ChartDropdownBase::openOwner(), a);

    // Opening the second closes the first; its chevron turns back.
    QTest::mouseClick(b, Qt::LeftButton, {}, mid(b));
    EXPECT_FALSE(a->isOpen());
    EXPECT_FALSE(a->field()->isOpen());
    EXPECT_TRUE(b->isOpen());

    // Pressing the open trigger closes the menu and does not reopen it.
    QTest::mouseClick(b, Qt::LeftButton, {}, mid(b));
    EXPECT_FALSE(b->isOpen());
    EXPECT_EQ(ChartDropdownBase::openOwner(), nullptr);

    // Closed by a press elsewhere: no choice, nothing reported.
    QTest::mouseClick(b, Qt::LeftButton, {}, mid(b));
    ASSERT_TRUE(b->isOpen());
    QTest::mouseClick(&win.top, Qt::LeftButton, {}, QPoint(600, 500));
    EXPECT_FALSE(b->isOpen());
    EXPECT_FALSE(second);

    // Hover one entry at a time, cleared on leave; choose reports and closes.
    QTest::mouseClick(b, Qt::LeftButton, {}, mid(b));
    QWidget* menu = b->menu();
    ASSERT_NE(menu, nullptr);
    // The menu has 4 pixels of padding above and below its three equal entries, so 4 + entry * i +
    // entry / 2 is the middle of entry i.
    const int entry = (menu->height() - 8) / 3;
    QTest::mouseMove(menu, QPoint(20, 4 + entry / 2));
    EXPECT_EQ(b->hoveredEntry(), 0);
    QTest::mouseMove(menu, QPoint(20, 4 + entry * 2 + entry / 2));
    EXPECT_EQ(b->hoveredEntry(), 2);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(menu, &leave);
    EXPECT_FALSE(b->hoveredEntry());
    QTest::mouseClick(menu, Qt::LeftButton, {}, QPoint(20, 4 + entry + entry / 2));
    // 2 was already the selected value: choosing the current entry still reports it.
    EXPECT_EQ(second, 2);
    EXPECT_FALSE(b->isOpen());
    EXPECT_FALSE(first);
}

TEST(ChartDropdown, RemovedWhileOpenClosesItsMenu)
{
    Window win;
    auto* d = win.place(new ChartDropdown<QString>({{"a", "A"}}, {}, new QLabel("pick")), {10, 10});
    d->openMenu();
    ASSERT_NE(d->menu(), nullptr);
    // Deleting a child also takes it out of its parent, so the window won't delete it twice. The
    // shared open owner must be cleared as well, or the next dropdown to open would find a
    // dangling pointer there.
    delete d;
    EXPECT_EQ(ChartDropdownBase::openOwner(), nullptr);
}

TEST(ChartInput, SurvivesTheOwnerReleasingItsController)
{
    Window win;
    // On the heap, so that it can be deleted while the input is still using it.
    auto* owner = new ChartTextController("14");
    QStringList changes;
    ChartInputParams p;
    p.controller = owner;
    p.hintText = "0.0";
    p.onChanged = [&](const QString& t) { changes << t; };
    auto* input = win.place(new ChartInputWidget(p), {10, 10});
    EXPECT_EQ(input->text(), "14");
    EXPECT_FALSE(input->usesOwnController());

    QTest::keyClicks(input->lineEdit(), "5");
    EXPECT_EQ(owner->text(), "145");
    delete owner;
    // The input switches to a controller of its own that carries on with the last text, so typing
    // continues from "145".
    EXPECT_TRUE(input->usesOwnController());
    EXPECT_EQ(input->text(), "145");
    input->setParams(p); // the owner rebuilds with the dangling pointer gone from its side
    QTest::keyClicks(input->lineEdit(), "0");
    EXPECT_EQ(input->text(), "1450");
    EXPECT_EQ(input->effectiveController()->text(), "1450");
    // One entry per keystroke: neither losing the controller nor setting the parameters again
    // counts as a change.
    EXPECT_EQ(changes, QStringList({"145", "1450"}));
}

TEST(ChartInput, SelectedTextIsWhiteUntilFocusLeaves)
{
    Window win;
    ChartTextController owner("12.5");
    ChartInputParams p;
    p.controller = &owner;
    auto* input = win.place(new ChartInputWidget(p), {10, 10});
    auto* other = win.place(new QLineEdit, {10, 100});
    input->lineEdit()->setFocus();
    EXPECT_EQ(input->textColor(), QColor::fromRgba(0xFFB2B2B2));
    input->lineEdit()->selectAll();
    EXPECT_TRUE(input->hasSelection());
    EXPECT_EQ(input->textColor(), QColor(Qt::white));
    // Setting the focus in a window that isn't active sends no focus events, so the focus-out is
    // also sent by hand.
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(input->lineEdit(), &out);
    other->setFocus();
    EXPECT_FALSE(input->hasSelection());
    EXPECT_EQ(input->textColor(), QColor::fromRgba(0xFFB2B2B2));
}

TEST(ChartInput, SuffixStandsAfterTheValue)
{
    Window win;
    ChartTextController owner("70");
    ChartInputParams p;
    p.controller = &owner;
    auto* plain = win.place(new ChartInputWidget(p), {10, 10});
    // The first input was built before this line, so the suffix is the only difference between the
    // two.
    p.suffix = "%";
    auto* percent = win.place(new ChartInputWidget(p), {10, 80});
    // Equal fixed widths line up the right ends; otherwise a pixel comparison would find
    // differences that have nothing to do with the suffix.
    plain->setFixedWidth(160);
    percent->setFixedWidth(160);
    QApplication::processEvents();
    const QImage a = plain->grab().toImage();
    const QImage b = percent->grab().toImage();
    ASSERT_EQ(a.size(), b.size());
    // Only the field with a suffix shows something at its right end.
    auto differs = [&](int x0, int x1) {
        for (int y = 0; y < a.height(); ++y)
            for (int x = x0; x < x1; ++x)
                if (a.pixel(x, y) != b.pixel(x, y))
                    return true;
        return false;
    };
    EXPECT_TRUE(differs(a.width() - 30, a.width()));
}

TEST(ChartOverlayDialog, ReturnsTheResultOrNothingWhenDismissed)
{
    Window win;
    // The outer optional tells whether the dialog has ended, the inner one whether it returned a
    // value: a dismissal is a set outer holding an empty inner.
    std::optional<std::optional<int>> result;
    QPushButton* ok = nullptr;
    auto* dialog = showChartOverlayDialog<int>(
        &win.top,
        [&](ChartDialogRoute<int> route) {
            auto* box = new QWidget;
            box->resize(200, 100);
            auto* lay = new QHBoxLayout(box);
            auto* edit = new QLineEdit;
            ok = new QPushButton("ok");
            lay->addWidget(edit);
            lay->addWidget(ok);
            // The route is captured by value, since the click comes after the builder has
            // returned.
            QObject::connect(ok, &QPushButton::clicked, [route] { route.pop(7); });
            return box;
        },
        [&](std::optional<int> r) { result = r; });
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->geometry(), win.top.rect());
    // ok is already set here because the builder runs before showChartOverlayDialog() returns.
    QTest::mouseClick(ok, Qt::LeftButton);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, 7);

    // Without the reset, the 7 of the first dialog would satisfy the next check that a result
    // arrived.
    result.reset();
    auto* second = showChartOverlayDialog<int>(&win.top, [](ChartDialogRoute<int>) {
        auto* box = new QWidget;
        box->resize(100, 100);
        return box;
    }, [&](std::optional<int> r) { result = r; });
    // The dialog covers the whole window, so a press near its corner, away from the 100 x 100 box,
    // counts as a press outside and dismisses it.
    QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
}

TEST(ChartOverlayDialog, FocusTraversalWrapsInsideTheDialog)
{
    Window win;
    // A field in the same window but behind the dialog: ordinary Tab order could lead to it.
    auto* outside = win.place(new QLineEdit, {10, 10});
    QLineEdit* firstEdit = nullptr;
    QLineEdit* lastEdit = nullptr;
    auto* dialog = showChartOverlayDialog<int>(&win.top, [&](ChartDialogRoute<int>) {
        auto* box = new QWidget;
        box->resize(240, 60);
        auto* lay = new QHBoxLayout(box);
        firstEdit = new QLineEdit;
        lastEdit = new QLineEdit;
        lay->addWidget(firstEdit);
        lay->addWidget(lastEdit);
        return box;
    });
    // hasFocus() is true only for the application's focus widget, which needs an active window.
    QApplication::setActiveWindow(&win.top);
    lastEdit->setFocus();
    ASSERT_NE(dialog, nullptr);
    QTest::keyClick(lastEdit, Qt::Key_Tab);
    EXPECT_TRUE(firstEdit->hasFocus());
    EXPECT_FALSE(outside->hasFocus());
    dialog->finish(std::nullopt);
}

// Mainly a picture to look at: the test itself requires only that the menu opened and the grab
// isn't null.
TEST(ChartControlsRender, ControlsToPng)
{
    Window win(520, 640);
    auto style = std::make_shared<const QixChartStyle>();
    win.place(ChartButtonWidget::primary("Confirm", {}, 32, 96), {16, 16});
    win.place(ChartButtonWidget::secondary("Reset", {}, 32, 96), {124, 16});
    win.place(ChartButtonWidget::secondary("Off", {}, 32, 96, ChartButtonWidget::SecondaryOptions{.isEnabled = false}),
        {232, 16});
    int x = 16;
    for (const char* icon : {"eye", "eye_hide", "settings", "delete", "arrow_up", "maximize", "restore_window", "close",
             "depth", "order", "add_circle"}) {
        ChartButtonParams p;
        p.type = ButtonWidgetType::icon;
        p.icon = ChartIconSpec{IconWidgetType::svg, QString("assets/svg/%1.svg").arg(icon), 16, 0xFFB2B2B2};
        p.width = 24;
        p.height = 24;
        win.place(new ChartButtonWidget(p), {x, 64});
        // 24-pixel icons with a gap of 6; the eleventh starts at 316 and ends at 340, well inside
        // the 520 of the window.
        x += 30;
    }
    win.place(new ChartCheckWidget(true, {}), {16, 100});
    win.place(new ChartCheckWidget(false, {}), {44, 100});
    ChartTextController text("14");
    ChartInputParams ip;
    ip.controller = &text;
    win.place(new ChartInputWidget(ip), {80, 96})->resize(120, 34);
    ChartInputParams hint;
    hint.hintText = "0.0";
    win.place(new ChartInputWidget(hint), {210, 96})->resize(120, 34);
    auto* select = win.place(new ChartSelectWidget<QString>(QString("close"),
                                 {{"open", "Open"}, {"high", "High"}, {"low", "Low"}, {"close", "Close"}}, {},
                                 [](const std::optional<QString>& v) { return v.value_or("--"); }),
        {340, 96});
    select->resize(140, 30);
    auto* dd = win.place(new ChartColorPickerDropdown(0xFF22C55E, {}, style, nullptr), {16, 150});
    dd->resize(18, 18);
    dd->open();
    select->openMenu();
    QApplication::processEvents();
    auto* menu = static_cast<ChartDropdownBase*>(select)->menu();
    ASSERT_NE(menu, nullptr);
    // Hovers an entry so that its highlight is in the picture as well.
    QTest::mouseMove(menu, QPoint(20, 4 + 50));
    QImage img = win.top.grab().toImage();
    img.save(qix::test::outputDir("chart") + "/chart_controls.png");
    EXPECT_FALSE(img.isNull());
    // Leaves nothing open for a test that runs after this one.
    select->closeMenu();
    dd->close();
}
