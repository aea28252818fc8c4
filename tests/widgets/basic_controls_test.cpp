#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTest>

#include "common/widgets/app_checkbox.h"
#include "common/widgets/app_tooltip.h"
#include "common/widgets/button_widget.h"
#include "common/widgets/default_dialog_action_scope.h"
#include "common/widgets/hover_auto_scroll.h"
#include "common/widgets/icon_widget.h"
#include "common/widgets/loading_indicators.h"
#include "common/widgets/tappable.h"
#include "common/widgets/private/svg_asset_cache.h"
#include "common/widgets/text_widget.h"
#include "widget_test_support.h"

using namespace morvi;
using namespace morvi::test;

namespace {

class ControlsTest : public ::testing::Test, public WidgetFixtureBase
{
};

// Counts the layout requests a widget receives.
class LayoutRequestCounter final : public QObject
{
public:
    explicit LayoutRequestCounter(QWidget* w) { w->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::LayoutRequest)
            ++count;
        return false;
    }
};

TEST_F(ControlsTest, TextWidgetLooksUpKeysAndEmptyTakesNoSpace)
{
    TextWidget empty(QString{});
    EXPECT_EQ(empty.sizeHint(), QSize(0, 0));
    TextWidget plain(QStringLiteral("not a key here"));
    EXPECT_EQ(plain.shownText(), "not a key here");
    TextWidget key(QStringLiteral("cancel"));
    EXPECT_EQ(key.shownText(), "Cancel");
    TranslationHost::current().setLocale(AppLocale{QStringLiteral("zh"), QStringLiteral("CN")});
    EXPECT_EQ(key.shownText(), "取消");
}

TEST_F(ControlsTest, TextWidgetLaysOutAgainOnlyWhenItsSizeChanges)
{
    QWidget host;
    auto* row = new QHBoxLayout(&host);
    row->setContentsMargins(0, 0, 0, 0);
    auto* text = new TextWidget(QStringLiteral("Cancel"));
    text->setSoftWrap(false);
    auto* after = new QWidget;
    after->setFixedSize(10, 10);
    row->addWidget(text);
    row->addWidget(after);
    row->addStretch(1);
    host.resize(400, 40);
    host.show();
    QCoreApplication::processEvents();
    LayoutRequestCounter layoutRequests(&host);

    // The key shows the same text: same size, no new layout.
    text->setText(QStringLiteral("cancel"));
    QCoreApplication::processEvents();
    EXPECT_EQ(layoutRequests.count, 0);
    const int x = after->x();
    text->setText(QStringLiteral("Cancel and something longer"));
    QCoreApplication::processEvents();
    EXPECT_GT(layoutRequests.count, 0);
    EXPECT_GT(after->x(), x);
}

TEST_F(ControlsTest, SvgIconSizesAndSharedLoad)
{
    int loads = 0;
    SvgAssetCache::setLoader([&loads](const QString&) {
        ++loads;
        return std::optional<QByteArray>(QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 2 2\"/>"));
    });
    std::unique_ptr<IconWidget> a(IconWidget::svg(QStringLiteral("assets/svg/new_one.svg")));
    std::unique_ptr<IconWidget> b(IconWidget::svg(QStringLiteral("assets/svg/new_one.svg"), IconOptions{.width = 126}));
    EXPECT_EQ(a->size(), QSize(24, 24));
    EXPECT_EQ(b->size(), QSize(126, 24));
    settle();
    EXPECT_EQ(loads, 1);
    EXPECT_TRUE(a->hasBytes());
    EXPECT_TRUE(b->hasBytes());
    // A later icon of the same asset shows at once from the cache.
    std::unique_ptr<IconWidget> c(IconWidget::svg(QStringLiteral("assets/svg/new_one.svg")));
    EXPECT_TRUE(c->hasBytes());
    EXPECT_EQ(loads, 1);
}

TEST_F(ControlsTest, MissingSvgRetriesOnScheduleThenStops)
{
    QList<qint64> attempts;
    QString current;
    SvgAssetCache::setLoader([&](const QString& name) -> std::optional<QByteArray> {
        if (name == current)
            attempts << clock.nowMs();
        if (name.contains(u'0'))
            return QByteArray();  // empty asset
        return std::nullopt;
    });
    for (const QString& name : {QStringLiteral("assets/svg/missing.svg"), QStringLiteral("assets/svg/empty0.svg")}) {
        attempts.clear();
        current = name;
        const qint64 start = clock.nowMs();
        std::unique_ptr<IconWidget> icon(IconWidget::svg(name, IconOptions{.size = 16}));
        EXPECT_EQ(icon->size(), QSize(16, 16));
        for (int i = 0; i < 8000; i += 10) {
            clock.advance(10);
        }
        QList<qint64> rel;
        for (qint64 t : attempts)
            rel << t - start;
        EXPECT_EQ(rel, (QList<qint64>{0, 120, 420, 1120, 2320, 4320})) << name.toStdString();
        EXPECT_FALSE(icon->hasBytes());
        EXPECT_EQ(icon->retryAttempt(), 5);
        icon->setName(QStringLiteral("assets/svg/other.svg"));
        EXPECT_EQ(icon->retryAttempt(), 0);
    }
    auto load = SvgAssetCache::loadBytes(QStringLiteral("assets/svg/empty0.svg"));
    clock.advance0();
    EXPECT_EQ(load->error(), "Asset is empty: assets/svg/empty0.svg");
}

TEST_F(ControlsTest, ButtonKindsAndLoading)
{
    EXPECT_EQ(toString(ButtonWidgetType::primary), "ButtonWidgetType.primary");
    EXPECT_EQ(toString(IconWidgetType::svg), "IconWidgetType.svg");
    Stage stage(200, 60);
    int taps = 0;
    auto* b = ButtonWidget::primary(QStringLiteral("confirm"), {.onTap = [&] { ++taps; }, .width = 120, .height = 32},
                                    &stage);
    b->move(10, 10);
    stage.show();
    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(taps, 1);
    const QImage img = b->grab().toImage();
    // Orange gradient from 0xFFFF661A at the top to 0xFFFF4705 at the bottom.
    EXPECT_GT(img.pixelColor(60, 4).green(), img.pixelColor(60, 27).green());
    b->setLoading(true);
    EXPECT_FALSE(b->effectiveEnabled());
    EXPECT_EQ(b->cursor().shape(), Qt::ForbiddenCursor);
    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(taps, 1);
    auto* flat = ButtonWidget::primary(QStringLiteral("save"), {.backgroundColor = QColor(0, 128, 0), .height = 32},
                                       &stage);
    flat->resize(80, 32);
    EXPECT_EQ(flat->grab().toImage().pixelColor(4, 16).rgb(), QColor(0, 128, 0).rgb());
}

TEST_F(ControlsTest, ChildButtonFiresOnPrimaryPressOnly)
{
    Stage stage;
    int taps = 0;
    auto* content = new QWidget;
    content->setFixedSize(40, 20);
    ButtonWidget b(ButtonWidgetType::child, {.onTap = [&] { ++taps; }, .tapOnPointerDown = true}, content, &stage);
    b.setGeometry(137, 71, 60, 30);
    stage.show();
    QApplication::processEvents();
    QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(23, 11));
    QApplication::processEvents();  // runs a tap deferred by a focused control
    EXPECT_EQ(taps, 1);
    QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(23, 11));
    EXPECT_EQ(taps, 1);
    QTest::mousePress(&b, Qt::RightButton, {}, QPoint(23, 11));
    QTest::mouseRelease(&b, Qt::RightButton, {}, QPoint(23, 11));
    QApplication::processEvents();
    EXPECT_EQ(taps, 1);
}

TEST_F(ControlsTest, TappableRunsOnLeftReleaseInside)
{
    struct Case
    {
        const char* name;
        Qt::MouseButton button;
        QPoint releaseAt;
        int taps;
    };
    const Case cases[] = {
        {"left inside", Qt::LeftButton, QPoint(10, 10), 1},
        {"right inside", Qt::RightButton, QPoint(10, 10), 0},
        {"left released outside", Qt::LeftButton, QPoint(90, 10), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stage stage;
        int taps = 0;
        auto* link = new Tappable<TextWidget>([&] { ++taps; }, QStringLiteral("cancel"), TextStyle{}, &stage);
        link->setGeometry(0, 0, 60, 20);
        stage.show();
        QApplication::processEvents();
        EXPECT_EQ(link->shownText(), "Cancel");
        EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
        QTest::mousePress(link, c.button, {}, QPoint(10, 10));
        QTest::mouseRelease(link, c.button, {}, c.releaseAt);
        EXPECT_EQ(taps, c.taps);
    }
}

TEST_F(ControlsTest, TapWhileFieldFocusedRunsAfterFocusLeaves)
{
    Stage stage;
    auto* layout = new QVBoxLayout(&stage);
    auto* edit = new QLineEdit;
    layout->addWidget(edit);
    bool ran = false;
    bool focusWhenRun = true;
    auto* b = ButtonWidget::primary(QStringLiteral("ok"), {.onTap = [&] {
                                                               ran = true;
                                                               focusWhenRun = edit->hasFocus();
                                                           }});
    layout->addWidget(b);
    stage.show();
    QApplication::setActiveWindow(&stage);
    edit->setFocus();
    ASSERT_TRUE(edit->hasFocus());
    b->invokeTap();
    EXPECT_FALSE(ran);
    QApplication::processEvents();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(focusWhenRun);
    // A button removed before the deferred tap runs does nothing.
    ran = false;
    edit->setFocus();
    b->invokeTap();
    delete b;
    QApplication::processEvents();
    EXPECT_FALSE(ran);
}

TEST_F(ControlsTest, DefaultActionRegistrationAndEnter)
{
    Stage stage;
    auto* scope = new DefaultDialogActionScope(&stage);
    auto* body = new QWidget;
    auto* layout = new QHBoxLayout(body);
    scope->setChild(body);
    int confirmed = 0, cancelled = 0, forced = 0;
    auto* cancel = ButtonWidget::secondary(QStringLiteral("cancel"), [&] { ++cancelled; });
    auto* confirm = ButtonWidget::primary(QStringLiteral("confirm_label"), {.onTap = [&] { ++confirmed; }});
    auto* other = ButtonWidget::primary(QStringLiteral("cancel"), {.onTap = [] {}});
    layout->addWidget(cancel);
    layout->addWidget(confirm);
    layout->addWidget(other);
    stage.show();
    EXPECT_EQ(scope->registrationPriority(confirm), 50);
    EXPECT_FALSE(scope->hasRegistration(cancel));
    EXPECT_FALSE(scope->hasRegistration(other));

    QTest::keyClick(&stage, Qt::Key_Return);
    EXPECT_EQ(confirmed, 1);
    QTest::keyClick(&stage, Qt::Key_Return);  // within 180 ms: swallowed
    EXPECT_EQ(confirmed, 1);
    clock.advance(180);
    QTest::keyClick(&stage, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(confirmed, 2);
    clock.advance(200);
    for (auto mod : {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier})
        QTest::keyClick(&stage, Qt::Key_Return, mod);
    EXPECT_EQ(confirmed, 2);

    // A secondary button with the forced role beats the primary.
    auto* force = ButtonWidget::secondary(QStringLiteral("x"), [&] { ++forced; }, {.defaultDialogAction = true});
    layout->addWidget(force);
    force->show();
    EXPECT_EQ(scope->registrationPriority(force), 100);
    QTest::keyClick(&stage, Qt::Key_Return);
    EXPECT_EQ(forced, 1);
    clock.advance(200);

    // Loading drops the registration; Enter then goes to the primary again.
    force->setLoading(true);
    EXPECT_FALSE(scope->hasRegistration(force));
    QTest::keyClick(&stage, Qt::Key_Return);
    EXPECT_EQ(confirmed, 3);
    EXPECT_EQ(cancelled, 0);
}

TEST_F(ControlsTest, EnterInTextFields)
{
    Stage stage;
    auto* scope = new DefaultDialogActionScope(&stage);
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    scope->setChild(body);
    int confirmed = 0;
    auto* single = new QLineEdit;
    auto* next = new QLineEdit;
    next->setProperty("morviTextInputAction", QStringLiteral("next"));
    auto* multi = new QPlainTextEdit;
    layout->addWidget(single);
    layout->addWidget(next);
    layout->addWidget(multi);
    layout->addWidget(ButtonWidget::primary(QStringLiteral("confirm"), {.onTap = [&] { ++confirmed; }}));
    stage.show();
    QApplication::setActiveWindow(&stage);
    single->setFocus();
    QTest::keyClick(single, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(confirmed, 1);
    clock.advance(200);
    next->setFocus();
    QTest::keyClick(next, Qt::Key_Return);
    multi->setFocus();
    QTest::keyClick(multi, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(confirmed, 1);
    EXPECT_EQ(multi->toPlainText(), "\n");
}

TEST_F(ControlsTest, StackedScopesFollowFocusThenActivation)
{
    Stage stage;
    auto* lower = new DefaultDialogActionScope(&stage);
    auto* upper = new DefaultDialogActionScope(&stage);
    int lowerHits = 0, upperHits = 0;
    auto* lowerBody = new QWidget;
    auto* ll = new QVBoxLayout(lowerBody);
    auto* lowerEdit = new QLineEdit;
    ll->addWidget(lowerEdit);
    ll->addWidget(ButtonWidget::primary(QStringLiteral("confirm"), {.onTap = [&] { ++lowerHits; }}));
    lower->setChild(lowerBody);
    auto* upperBody = new QWidget;
    auto* ul = new QVBoxLayout(upperBody);
    ul->addWidget(ButtonWidget::primary(QStringLiteral("confirm"), {.onTap = [&] { ++upperHits; }}));
    upper->setChild(upperBody);
    stage.show();
    QApplication::setActiveWindow(&stage);
    lowerEdit->setFocus();
    QTest::keyClick(lowerEdit, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(lowerHits, 1);
    EXPECT_EQ(upperHits, 0);
    clock.advance(200);
    lowerEdit->clearFocus();
    QTest::keyClick(&stage, Qt::Key_Return);
    EXPECT_EQ(upperHits, 1);
    clock.advance(200);
    QTest::mousePress(lowerBody, Qt::LeftButton);  // brings the lower scope to the front
    QTest::mouseRelease(lowerBody, Qt::LeftButton);
    QTest::keyClick(&stage, Qt::Key_Return);
    EXPECT_EQ(lowerHits, 2);
    clock.advance(200);

    // A hidden scope (a window closed to the tray, a dialog put away) never takes the Enter.
    lower->hide();
    QTest::keyClick(&stage, Qt::Key_Return);
    EXPECT_EQ(lowerHits, 2);
    EXPECT_EQ(upperHits, 2);
}

TEST_F(ControlsTest, CheckboxAndSwitches)
{
    Stage stage;
    std::vector<bool> reports;
    AppCheckbox box(false, [&](bool v) { reports.push_back(v); }, QStringLiteral("  "), &stage);
    EXPECT_FALSE(box.hasLabel());
    stage.show();
    QTest::mouseClick(&box, Qt::LeftButton);
    EXPECT_EQ(reports, std::vector<bool>{true});
    EXPECT_FALSE(box.value());  // unchanged until the owner rebuilds it
    AppCheckbox disabled(true, [&](bool v) { reports.push_back(v); }, QStringLiteral("x"), {.enabled = false}, &stage);
    QTest::mouseClick(&disabled, Qt::LeftButton);
    EXPECT_EQ(reports.size(), 1u);

    int left = 0, right = 0;
    AppSwitch sw(false, QStringLiteral("spot_label"), QStringLiteral("futures_label"), [&] { ++left; }, [&] { ++right; },
                 180, 26, &stage);
    EXPECT_DOUBLE_EQ(sw.thumbRect().left(), 93);
    QTest::mouseClick(&sw, Qt::LeftButton, {}, QPoint(40, 13));
    QTest::mouseClick(&sw, Qt::LeftButton, {}, QPoint(140, 13));
    QTest::mouseClick(&sw, Qt::LeftButton, {}, QPoint(140, 13));
    EXPECT_EQ(left, 1);
    EXPECT_EQ(right, 2);

    AppToggleSwitch off(true, nullptr);
    EXPECT_FALSE(off.isInteractive());

    // The toggle keeps the stock switch's size and is drawn at half size about its alignment point;
    // only the drawn switch takes taps.
    struct Case
    {
        Qt::Alignment alignment;
        QRectF drawn;
    };
    const QSize stock = AppToggleSwitch::kStockSize;
    for (const Case& c : {Case{Qt::AlignLeft | Qt::AlignVCenter, QRectF(0, 10, 30, 20)},
                          Case{Qt::AlignRight | Qt::AlignVCenter, QRectF(30, 10, 30, 20)},
                          Case{Qt::AlignCenter, QRectF(15, 10, 30, 20)}}) {
        QList<bool> changes;
        AppToggleSwitch toggle(false, [&](bool v) { changes << v; }, c.alignment);
        EXPECT_EQ(toggle.size(), stock);
        EXPECT_EQ(toggle.drawnRect(), c.drawn);
        QTest::mouseClick(&toggle, Qt::LeftButton, {}, c.drawn.center().toPoint());
        const QPoint outside = c.drawn.left() > 0 ? QPoint(2, 20) : QPoint(stock.width() - 2, 20);
        QTest::mouseClick(&toggle, Qt::LeftButton, {}, outside);
        EXPECT_EQ(changes, QList<bool>{true});
    }
}

TEST_F(ControlsTest, InteractiveTooltipTiming)
{
    Stage stage;
    auto* target = new QWidget(&stage);
    target->setGeometry(20, 20, 80, 20);
    stage.show();
    AppTooltip* tip = AppTooltip::attach(target, QStringLiteral("close_label"), {.interactive = true});
    // A quick pass still opens it at 300 ms; with neither pointer it closes 3 s later.
    tip->pointerEnteredTarget();
    clock.advance(100);
    tip->pointerLeftTarget();
    clock.advance(199);
    EXPECT_FALSE(tip->isShown());
    clock.advance(1);
    ASSERT_TRUE(tip->isShown());
    EXPECT_EQ(tip->bubble()->text(), "Close");
    EXPECT_EQ(tip->bubble()->pos(), QPoint(20, 45));
    clock.advance(3000);
    EXPECT_FALSE(tip->isShown());

    // Resting on the control keeps it open past 3 s; moving onto the tooltip within 80 ms keeps it.
    tip->pointerEnteredTarget();
    clock.advance(300);
    ASSERT_TRUE(tip->isShown());
    clock.advance(4000);
    EXPECT_TRUE(tip->isShown());
    tip->pointerLeftTarget();
    clock.advance(50);
    emit tip->bubble()->hoverChanged(true);
    clock.advance(200);
    EXPECT_TRUE(tip->isShown());
    emit tip->bubble()->hoverChanged(false);
    clock.advance(79);
    EXPECT_TRUE(tip->isShown());
    clock.advance(1);
    EXPECT_FALSE(tip->isShown());

    // The plain tooltip goes away with a press on its control.
    auto* button = new QWidget(&stage);
    button->setGeometry(20, 60, 80, 20);
    button->show();
    AppTooltip* plain = AppTooltip::attach(button, QStringLiteral("close_label"));
    plain->pointerEnteredTarget();
    clock.advance(300);
    ASSERT_TRUE(plain->isShown());
    QTest::mousePress(button, Qt::LeftButton);
    EXPECT_FALSE(plain->isShown());
}

TEST_F(ControlsTest, AutoScrollDurations)
{
    EXPECT_EQ(HoverAutoScroll::scrollDurationMs(350), 10000);
    EXPECT_EQ(HoverAutoScroll::scrollDurationMs(7), 400);
    EXPECT_EQ(HoverAutoScroll::scrollDurationMs(10000), 120000);

    Stage stage;
    auto* row = new TextWidget(QStringLiteral("a very long balance row that does not fit the slot at all"));
    row->setSoftWrap(false);
    HoverAutoScroll scroll(QStringLiteral("a"), row, 35, 12, 3000, &stage);
    scroll.setFixedWidth(100);
    stage.show();
    QApplication::processEvents();
    ASSERT_GT(scroll.maxOffset(), 0);
    scroll.pointerEntered();
    clock.advance0();  // the run starts once the current event is done
    EXPECT_EQ(scroll.lastRunDurationMs(), HoverAutoScroll::scrollDurationMs(scroll.maxOffset()));
}

// A row wider than the screen scrolls to its end, whether it came with the constructor or later.
TEST_F(ControlsTest, AutoScrollReachesTheEndOfAWideRow)
{
    for (const bool atConstruction : {true, false}) {
        SCOPED_TRACE(atConstruction ? "constructor" : "setContent");
        Stage stage;
        auto* row = new TextWidget(QStringLiteral("a balance row far wider than the screen ").repeated(40));
        row->setSoftWrap(false);
        HoverAutoScroll scroll(QStringLiteral("a"), atConstruction ? row : nullptr, 35, 12, 3000, &stage);
        if (!atConstruction)
            scroll.setContent(QStringLiteral("b"), row);
        scroll.setFixedWidth(100);
        stage.show();
        QApplication::processEvents();
        auto* area = scroll.findChild<QScrollArea*>();
        ASSERT_NE(area, nullptr);
        EXPECT_EQ(scroll.maxOffset() + area->viewport()->width(), row->sizeHint().width() + 12);
    }
}

TEST_F(ControlsTest, LoadingIndicatorsGeometry)
{
    LoadingBar bar(true, 200);
    bar.setProgress(0);
    EXPECT_DOUBLE_EQ(bar.segmentLeft(500) + 200, 0);
    bar.setProgress(0.9999);
    EXPECT_GT(bar.segmentLeft(500), 499);
    EXPECT_DOUBLE_EQ(MugLoader::steamOpacity(0, 0), 0);
    EXPECT_DOUBLE_EQ(MugLoader::steamOpacity(1, 0), 0.3);
    EXPECT_DOUBLE_EQ(MugLoader::steamOpacity(2, 0), 0);
    EXPECT_DOUBLE_EQ(MugLoader::steamOpacity(0, 0.5), 0.5);
    EXPECT_DOUBLE_EQ(MugLoader::steamOpacity(2, 0.5), 0.6);
    EXPECT_DOUBLE_EQ(MugLoader::steamRise(0, 0.5, 20), -2.5);
    EXPECT_NEAR(MugLoader::steamOpacity(2, 0.999), 0, 0.01);
    EXPECT_NEAR(MugLoader::steamRise(1, 0.999, 20), -2.5, 0.01);
}

TEST_F(ControlsTest, LoadingAnimationsRunOnlyWhileShown)
{
    // Each spinner, built hidden in a hidden page, costs no animation timer until the page is shown.
    QWidget page;
    auto* bar = new LoadingBar(true, 100, 2, 2000, &page);
    auto* ring = new RingSpinner(12, 2, 0xFFFF5714, &page);
    auto* mug = new MugLoader(&page);
    auto* badge = new ChartHistoryLoadingBadge(false, QStringLiteral("Loading history"), &page);
    const auto animating = [&] {
        return QList<bool>{bar->isAnimating(), ring->isAnimating(), mug->isAnimating(), badge->isAnimating()};
    };
    EXPECT_EQ(animating(), (QList<bool>{false, false, false, false})) << "nothing runs from a constructor";
    page.show();
    QApplication::processEvents();
    EXPECT_EQ(animating(), (QList<bool>{true, true, true, false})) << "a badge that is not up stays still";
    badge->setBadgeVisible(true);
    EXPECT_TRUE(badge->isAnimating());
    bar->setLoading(false);
    EXPECT_FALSE(bar->isAnimating());
    page.hide();
    EXPECT_EQ(animating(), (QList<bool>{false, false, false, false})) << "a hidden page stops them all";
    page.show();
    QApplication::processEvents();
    EXPECT_EQ(animating(), (QList<bool>{false, true, true, true}));
    ring->hide();
    EXPECT_FALSE(ring->isAnimating());
}

TEST_F(ControlsTest, RenderBasicControls)
{
    Stage stage(560, 380);
    auto* grid = new QVBoxLayout(&stage);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setSpacing(10);
    auto row = [&] {
        auto* w = new QWidget;
        auto* l = new QHBoxLayout(w);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(12);
        grid->addWidget(w);
        return l;
    };
    auto* r1 = row();
    r1->addWidget(ButtonWidget::primary(QStringLiteral("confirm"), {.onTap = [] {}, .width = 100, .height = 32}));
    r1->addWidget(ButtonWidget::secondary(QStringLiteral("cancel"), [] {}, {.width = 100, .height = 32}));
    r1->addWidget(ButtonWidget::primary(QStringLiteral("save"), {.width = 100, .height = 32, .isEnabled = false}));
    r1->addWidget(ButtonWidget::primary(QStringLiteral("confirm"), {.width = 100, .height = 32, .loading = true}));
    r1->addStretch();
    auto* r2 = row();
    QLinearGradient g(0, 0, 1, 0);
    g.setColorAt(0, QColor::fromRgba(0xFF2EBD85));
    g.setColorAt(1, QColor::fromRgba(0xFF1F8A61));
    auto* custom = ButtonWidget::custom(QStringLiteral("Buy / Long"), g, [] {});
    custom->setFixedWidth(200);
    r2->addWidget(custom);
    r2->addWidget(ButtonWidget::iconButton(IconWidget::svg(QStringLiteral("assets/svg/close.svg"), {.size = 12}),
                                           {.iconColor = QColor::fromRgba(0xFF808080), .width = 22, .height = 22}));
    r2->addWidget(ButtonWidget::primary(QStringLiteral("Bordered"),
                                        {.backgroundColor = QColor::fromRgba(0xFF303030), .border = true, .height = 32}));
    r2->addStretch();
    auto* r3 = row();
    r3->addWidget(new AppCheckbox(true, [](bool) {}, QStringLiteral("TP/SL")));
    r3->addWidget(new AppCheckbox(false, [](bool) {}, QStringLiteral("Auto trade")));
    r3->addWidget(new AppCheckbox(true, [](bool) {}, QStringLiteral("Disabled"), {.enabled = false}));
    r3->addWidget(new AppToggleSwitch(true, [](bool) {}));
    r3->addWidget(new AppToggleSwitch(false, [](bool) {}));
    r3->addStretch();
    auto* r4 = row();
    r4->addWidget(new AppSwitch(true, QStringLiteral("spot_label"), QStringLiteral("futures_label"), {}, {}));
    r4->addWidget(new AppSwitch(false, QStringLiteral("spot_label"), QStringLiteral("futures_label"), {}, {}));
    r4->addStretch();
    auto* r5 = row();
    auto* mug = new MugLoader;
    mug->setT(0.5);
    r5->addWidget(mug);
    r5->addWidget(new ChartHistoryLoadingBadge(true, QStringLiteral("Loading history")));
    r5->addWidget(IconWidget::svg(QStringLiteral("assets/svg/success_alert.svg"), {.size = 42}));
    r5->addWidget(IconWidget::svg(QStringLiteral("assets/svg/error_alert.svg"), {.size = 42}));
    r5->addWidget(IconWidget::svg(QStringLiteral("assets/svg/warning_alert.svg"), {.size = 42}));
    r5->addWidget(IconWidget::svg(QStringLiteral("assets/svg/caution_alert.svg"), {.size = 42, .enableShadow = true}));
    r5->addStretch();
    auto* r6 = row();
    auto* wrapped = new TextWidget(QStringLiteral("A long message text that wraps onto a second line and is then cut "
                                                  "with an ellipsis because of the line limit of two lines."));
    wrapped->setMaxLines(2);
    wrapped->setOverflow(TextOverflow::ellipsis);
    r6->addWidget(wrapped);
    auto* panel = new QWidget;
    panel->setFixedSize(200, 24);
    panel->setAutoFillBackground(true);
    QPalette pal;
    pal.setColor(QPalette::Window, QColor::fromRgba(0xFF222222));
    panel->setPalette(pal);
    auto* bar = new LoadingBar(true, 100);
    bar->attachTo(panel);
    bar->setProgress(0.5);
    r6->addWidget(panel);
    stage.show();
    settle();
    mug->setT(0.5);
    bar->setProgress(0.5);
    savePng(&stage, QStringLiteral("basic_controls"));
}

} // namespace
