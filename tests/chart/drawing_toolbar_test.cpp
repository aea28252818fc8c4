/*
 * Runs the drawing toolbar in a real window and checks which controls it shows, what they change,
 * where it sits and that it keeps mouse presses to itself. ToolbarFixture ties a controller to one
 * toolbar: selecting a drawing in the controller makes the bar fill, measure and scale in.
 * Measuring and panel placement wait for the event loop, so the helpers process events before
 * geometry or rows are used. The dropdown is also tested alone, with plain widgets as its button
 * and panel.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "drawing/drawing_toolbar.h"
#include "drawing/tools/drawing_tool_registry.h"
#include "drawing/tools/line_drawings.h"
#include "drawing/tools/measure_drawing.h"
#include "drawing/tools/text_drawings.h"
#include "drawing_test_support.h"
#include "widget/chart_controls.h"

using namespace qix;
using namespace qix::drawing;

namespace {

// A chart-sized host with a controller and its toolbar.
struct ToolbarFixture
{
    // The bar is a child of this window, which deletes it, so `bar` stays a plain pointer. The
    // bounds of 740 by 480 are smaller than the window's 800 by 500, which lets the position tests
    // tell the two apart.
    QWidget window;
    DrawingController controller;
    DrawingToolbar* bar = nullptr;

    ToolbarFixture()
    {
        window.resize(800, 500);
        bar = new DrawingToolbar(&controller, std::make_shared<const QixChartStyle>(), QRectF(0, 0, 740, 480), {},
            &window);
        window.show();
    }
    DrawingObjectPtr add(DrawingObjectPtr o)
    {
        controller.addObject(o);
        return o;
    }
    // Leaves the bar at rest: the selection starts the change, processing events lets the bar be
    // measured, and completing the animation brings it to its final scale. Tests that look at the
    // moments in between call the controller directly.
    void select(const DrawingObjectPtr& o)
    {
        controller.setSelectedObject(o);
        QCoreApplication::processEvents(); // the measure after the frame
        bar->completeAnimation();
    }
    QStringList controls() const
    {
        // Gives the control names in child order without their common prefix, so
        // "drawingToolbarWidth" becomes "Width". Only direct children count, which keeps the
        // widgets nested inside a control out of the list; the grip is left out because it is no
        // control.
        QStringList names;
        for (QWidget* w : bar->controlsRow()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (w->objectName().startsWith("drawingToolbar") && w->objectName() != "drawingToolbarGrip")
                names << w->objectName().mid(QString("drawingToolbar").size());
        return names;
    }
    template<typename T = QWidget>
    T* control(const QString& name) const
    {
        // Gives null when no child has both this name and the type T, so a wrong type looks the
        // same as a missing control.
        return bar->controlsRow()->findChild<T*>("drawingToolbar" + name);
    }
    void tapRow(const QString& label)
    {
        // An opened panel shows its rows only after events have run. The search covers the whole
        // window and skips hidden rows, so a row with the same label in a closed panel is not
        // clicked.
        QCoreApplication::processEvents();
        for (QWidget* row : window.findChildren<QWidget*>("drawingToolbarRow"))
            if (row->accessibleName() == label && row->isVisible()) {
                QTest::mouseClick(row, Qt::LeftButton);
                QCoreApplication::processEvents();
                // Leaves at once, since the events just processed may have changed the rows that
                // the rest of the list points at.
                return;
            }
        ADD_FAILURE() << "no row " << label.toStdString();
    }
    void open(const QString& name)
    {
        auto* dropdown = control<DrawingToolbarDropdown>(name);
        // A fatal check in a helper leaves only the helper; the calling test goes on after the
        // failure is recorded.
        ASSERT_TRUE(dropdown);
        dropdown->open();
        QCoreApplication::processEvents();
    }
};

} // namespace

TEST(DrawingToolbar, ShowsTheSelectedDrawingsControlsAndHidesAfterScalingOut)
{
    ToolbarFixture f;
    auto measure = f.add(std::make_shared<MeasureObject>(1, 1));
    auto line = f.add(std::make_shared<LineObject>(1, 1));
    EXPECT_FALSE(f.bar->isVisible());
    f.select(measure);
    // A measure drawing offers no toolbar, so selecting it leaves the bar hidden.
    EXPECT_FALSE(f.bar->isVisible());
    f.select(line);
    ASSERT_TRUE(f.bar->isVisible());
    EXPECT_EQ(f.controls(), (QStringList{"Color", "Width", "LineStyle", "Lock", "Delete"}));
    EXPECT_DOUBLE_EQ(f.bar->scale(), 1);

    f.controller.setSelectedObject(nullptr);
    // Deselecting only starts the scale-out: the bar is still visible but already lets the mouse
    // through, and it hides and drops its drawing when the animation completes.
    EXPECT_TRUE(f.bar->isVisible());
    EXPECT_TRUE(f.bar->isHiding());
    EXPECT_TRUE(f.bar->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(f.bar->shownObject(), line); // the last drawing's controls while it scales out
    f.bar->completeAnimation();
    EXPECT_FALSE(f.bar->isVisible());
    EXPECT_FALSE(f.bar->shownObject());

    auto text = f.add(std::make_shared<TextObject>(1, 1, nullptr, "t", 13.6));
    f.select(text);
    EXPECT_EQ(f.controls(), (QStringList{"Color", "FontSize", "Lock", "Delete"}));
    EXPECT_TRUE(f.control("FontSize")->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    // The size 13.6 must appear rounded, as the label "14", somewhere inside the control.
    bool shows14 = false;
    for (QWidget* w : f.control("FontSize")->findChildren<QWidget*>())
        shows14 = shows14 || w->accessibleName() == "14";
    EXPECT_TRUE(shows14);
    // 4 px between the grip and the first control.
    EXPECT_EQ(f.control("Color")->geometry().left() - f.bar->grip()->geometry().right() - 1, 4);

    // Selecting another drawing while one is selected scales the bar in again.
    f.controller.setSelectedObject(line);
    // Read before any event runs, so the animation has only just begun; at its end the scale is
    // back at 1.
    EXPECT_LT(f.bar->scale(), 1);
    f.bar->completeAnimation();
    EXPECT_DOUBLE_EQ(f.bar->scale(), 1);
}

TEST(DrawingToolbar, ChoicesRestyleTheDrawingAndItsKind)
{
    ToolbarFixture f;
    auto line = f.add(std::make_shared<LineObject>(1, 1));
    f.select(line);
    f.open("Width");
    f.tapRow("3px");
    EXPECT_DOUBLE_EQ(line->strokeWidth(), 3);
    // A choice is written twice, to the selected drawing and to the style remembered for its kind.
    ASSERT_TRUE(f.controller.toolStyleFor(*line));
    EXPECT_DOUBLE_EQ(f.controller.toolStyleFor(*line)->strokeWidth, 3);
    // The next line of the kind takes it.
    LineObject next(5, 5);
    // The width 1 passed here gives way to the remembered 3.
    f.controller.applyStyleToObject(next, 0xFF000000, 1);
    EXPECT_DOUBLE_EQ(next.strokeWidth(), 3);

    f.open("LineStyle");
    f.tapRow("Dotted line");
    EXPECT_EQ(line->lineStyle(), LineStyle::dotted);

    auto text = f.add(std::make_shared<TextObject>(1, 1, nullptr, "t"));
    f.select(text);
    f.open("FontSize");
    f.tapRow("24");
    EXPECT_DOUBLE_EQ(std::static_pointer_cast<TextObject>(text)->fontSize, 24);
    EXPECT_FALSE(f.controller.toolStyleFor(*text)); // font size is not remembered

    // Lock switches its icon at once; a locked drawing keeps its toolbar and can be deleted.
    f.select(line);
    auto* lock = f.control<ChartButtonWidget>("Lock");
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->params().icon->path, "assets/svg/lock_open.svg");
    QTest::mouseClick(lock, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(line->locked());
    // Looked up again instead of using `lock`, so the check holds even if the click replaced the
    // control.
    EXPECT_EQ(f.control<ChartButtonWidget>("Lock")->params().icon->path, "assets/svg/lock.svg");
    QTest::mouseClick(f.control<ChartButtonWidget>("Delete"), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.controller.objects().contains(line));
    f.bar->completeAnimation();
    EXPECT_FALSE(f.bar->isVisible());
}

TEST(DrawingToolbar, PositionIsMeasuredOnceThenKeptInsideTheBounds)
{
    ToolbarFixture f;
    auto a = f.add(std::make_shared<LineObject>(1, 1));
    auto b = f.add(std::make_shared<LineObject>(2, 2));
    f.controller.setSelectedObject(a);
    // With no width known yet, the bar is drawn 6 px in from the right bound, at x 734. Once
    // measured, its width is subtracted too, so that its right edge ends there.
    EXPECT_EQ(f.bar->drawnPosition(), QPointF(740 - 6, 6)); // before it is measured
    QCoreApplication::processEvents();
    ASSERT_TRUE(f.bar->position());
    EXPECT_DOUBLE_EQ(f.bar->position()->x(), 740 - f.bar->width() - 6);
    EXPECT_DOUBLE_EQ(f.bar->position()->y(), 6);

    // The drag overshoots both ways, so x stops at 0 and y at the lowest place where the whole bar
    // fits.
    f.bar->dragBy({-2000, 2000}); // to the bottom-left, clamped
    EXPECT_EQ(*f.bar->position(), QPointF(0, 480 - f.bar->height()));
    f.select(b);
    EXPECT_EQ(*f.bar->position(), QPointF(0, 480 - f.bar->height()));
    // Smaller bounds clamp the kept position again: x is already 0, and y moves up with the new
    // bottom of 300.
    f.bar->setBounds(QRectF(0, 0, 600, 300));
    EXPECT_EQ(*f.bar->position(), QPointF(0, 300 - f.bar->height()));
}

TEST(DrawingToolbarDropdown, PanelIsNudgedInsideTheWindowBeforeItShows)
{
    // The panel must stay 8 px inside an 800 by 500 window. One at x -20 moves by 28 to reach 8;
    // one at x 780 ends at 830 and moves by -38 to end at 792; one at y 470 ends at 520 and moves
    // by -28 to end at 492. Both axes can be corrected together, as in the last case.
    const struct
    {
        QRectF panel;
        QPointF correction;
    } cases[] = {
        {{100, 100, 50, 50}, {0, 0}},
        {{-20, 100, 50, 50}, {28, 0}},
        {{780, 100, 50, 50}, {-38, 0}},
        {{100, 470, 50, 50}, {0, -28}},
        {{2, 3, 50, 50}, {6, 5}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DrawingToolbarDropdown::correctionFor(c.panel, {800, 500}), c.correction) << c.panel.x();

    QWidget window;
    window.resize(400, 300);
    // The first builder makes the 20 px button, the second the 120 by 80 panel. The button sits so
    // near the right edge that a panel starting at its left, at 360, would end at 480 in a 400 px
    // window.
    auto* dropdown = new DrawingToolbarDropdown(
        [](QWidget* p, std::function<void()>, bool) {
            auto* w = new QWidget(p);
            w->setFixedSize(20, 20);
            return w;
        },
        [](QWidget* p, std::function<void()>) {
            auto* w = new QWidget(p);
            w->setFixedSize(120, 80);
            return w;
        },
        DrawingToolbarDropdown::Anchor::bottomLeft, &window);
    dropdown->move(360, 10);
    window.show();
    dropdown->open();
    ASSERT_TRUE(dropdown->isOpen());
    EXPECT_FALSE(dropdown->panel()->isVisible()); // not ready yet
    QCoreApplication::processEvents();
    ASSERT_TRUE(dropdown->isReady());
    EXPECT_TRUE(dropdown->panel()->isVisible());
    // QRect::right() is the last pixel inside the rectangle, so one is added to get the edge,
    // which must be at 392.
    EXPECT_EQ(dropdown->panel()->geometry().right() + 1, 400 - 8);
    dropdown->toggle();
    EXPECT_FALSE(dropdown->isOpen());
}

TEST(DrawingToolbar, RendersWithAnOpenDropdown)
{
    ToolbarFixture f;
    QPalette pal = f.window.palette();
    pal.setColor(QPalette::Window, QColor(0x13, 0x17, 0x22));
    f.window.setPalette(pal);
    f.window.setAutoFillBackground(true);
    auto line = f.add(std::make_shared<LineObject>(1, 1));
    f.select(line);
    f.open("Width");
    QCoreApplication::processEvents();
    // The pictures are meant to be looked at: the test itself only requires that they can be
    // saved.
    const QImage image = f.window.grab().toImage();
    ASSERT_TRUE(image.save(qix::test::outputDir("chart/drawing") + "/toolbar_width_open.png"));
    f.control<DrawingToolbarDropdown>("Width")->close();
    auto text = f.add(std::make_shared<TextObject>(1, 1, nullptr, "t"));
    f.select(text);
    ASSERT_TRUE(f.window.grab().toImage().save(qix::test::outputDir("chart/drawing") + "/toolbar_text.png"));
}

// A press on the bar's controls never reaches the chart below it.
TEST(DrawingToolbar, PressesStayOnTheBar)
{
    ToolbarFixture f;
    int chartPresses = 0;
    // Counts presses that arrive at the window. Qt passes a mouse press that a child does not
    // accept on to its parent, so one the bar let through would be counted here. The filter
    // returns false to watch without swallowing anything.
    struct Filter : QObject
    {
        int* n;
        explicit Filter(int* count) : n(count) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::MouseButtonPress)
                ++*n;
            return false;
        }
    } filter(&chartPresses);
    f.window.installEventFilter(&filter);
    auto line = f.add(std::make_shared<LineObject>(1, 1));
    f.select(line);
    // Presses a widget nested inside the control, since that is what lies under the pointer in
    // use.
    QTest::mousePress(f.control("Width")->findChildren<QWidget*>().first(), Qt::LeftButton);
    QTest::mousePress(f.bar->grip(), Qt::LeftButton);
    QTest::mouseRelease(f.bar->grip(), Qt::LeftButton);
    EXPECT_EQ(chartPresses, 0);
}
