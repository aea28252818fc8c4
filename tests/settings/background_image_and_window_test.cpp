/*
 * Checks how a chart background image is picked and copied, how its dialog edits path, opacity,
 * mode and position, how the settings window opens, and how the window's chart style bar acts.
 * Importing and editing run on the shared settings fixture with the widgets driven directly;
 * opening and the bar add a fake window channel and toolkit, whose recorded calls show which
 * window commands were sent. Coroutines are started without blocking, and the test then turns the
 * event loop, and where needed the manual clock, until they have stored a result. Changes made in
 * the dialog are followed in two steps: into the working copy on confirm, and into the stored
 * config, which must stay as it was.
 */
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QSlider>
#include <QTest>

#include "common/widgets/text_widget.h"

#include "common/widgets/overlay_dialog.h"
#include "pages/window/settings/chart_background_image_dialog.h"
#include "pages/window/settings/settings_content.h"
#include "settings_fixture.h"
#include "windowing/windowing_fakes.h"
#include "windowing/widgets/window_chart_style_bar.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// Lists names without their path. QDir sorts by name unless told otherwise, so copies named by
// time come back in import order and can be compared with a fixed list. A folder that does not
// exist gives an empty list.
QStringList copiesIn(const QString& programDir)
{
    return QDir(programDir + QStringLiteral("/chart_background")).entryList(QDir::Files);
}

// The alert shown over `window`, its message as text; closes it.
QString takeAlert(QWidget* window)
{
    const auto routes = OverlayDialogRoute::routesOf(window);
    // No overlay gives an empty string, so a caller can poll this until an alert turns up.
    if (routes.isEmpty())
        return {};
    QStringList texts;
    // The message may sit in either kind of text widget, so both are searched. Everything is read
    // before pop(), and nothing here relies on the dialog's widgets outliving their route.
    for (auto* t : routes.back()->findChildren<TextWidget*>())
        texts << t->shownText();
    for (auto* l : routes.back()->findChildren<QLabel*>())
        texts << l->text();
    routes.back()->pop();
    return texts.join(u'|');
}

// Fills an input whose opacity is passed on unclamped, so that the dialog itself has to bring it
// into range. The pick function may stay empty for dialogs that never choose a file.
ChartBackgroundImageDialog::Input dialogInput(double opacity, ChartBackgroundImageDialog::PickFunction pick = {})
{
    ChartBackgroundImageDialog::Input in;
    // The blanks around the path are deliberate: the dialog must trim them, and the test expects
    // "/x/y.png".
    in.imagePath = QStringLiteral("  /x/y.png  ");
    in.opacity = opacity;
    in.modes = {ChartBackgroundImageMode::stretch, ChartBackgroundImageMode::tile, ChartBackgroundImageMode::original};
    in.positions = {ChartBackgroundImagePosition::topLeft, ChartBackgroundImagePosition::center};
    in.modeLabel = &SettingsContent::chartBackgroundImageModeLabel;
    in.positionLabel = &SettingsContent::chartBackgroundImagePositionLabel;
    in.pick = std::move(pick);
    return in;
}

} // namespace

// Runs one import for each case with a chooser that answers at once, closes the alert if one comes
// up, and compares result and alert with the case. The folder is checked only after the last case,
// so a copy made by a refused case would show up there too.
TEST_F(SettingsFixture, PickedFilesAreCopied)
{
    QImage image(20, 10, QImage::Format_ARGB32);
    image.fill(Qt::red);
    const QString png = root() + QStringLiteral("/Photo.PNG");
    image.save(png, "PNG");
    const QString text = tempFile(QStringLiteral("notes.png"), "not an image at all");
    const QString large = root() + QStringLiteral("/large.png");
    {
        // resize() stretches the empty file to 21 MiB (22,020,096 bytes) without writing any
        // content, so this one is not decodable either. The block ends the QFile's life, which
        // closes the file before the import reads it.
        QFile f(large);
        f.open(QIODevice::WriteOnly);
        f.resize(21LL * 1024 * 1024);
    }

    struct Case
    {
        // An empty path stands for a chooser closed without a choice: nothing is imported, and no
        // alert is expected.
        QString chosen;
        bool imported;
        QString alertKey;  // empty: no alert
    };
    const Case cases[] = {
        {QString(), false, {}},
        // Not decodable: copied all the same; the thumbnail shows nothing.
        {text, true, {}},
        // Any size is imported.
        {large, true, {}},
        {root() + QStringLiteral("/gone.png"), false, QStringLiteral("chart_background_image_import_failed")},
        {png, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen.toStdString());
        // The clock starts at kEpochMs, so the cases run at kEpochMs + 1 to + 5. The empty choice
        // (+ 1) and the missing file (+ 4) leave no copy, which is why the names expected below
        // end at + 2, + 3 and + 5.
        clock.advance(1);  // each import in its own millisecond
        QWidget window;
        window.resize(600, 500);
        // The window is the parent and deletes the content at the end of each round.
        auto* content = new SettingsContent({}, 1, &window);
        content->resize(600, 500);
        window.show();
        int asked = 0;
        // The chooser holds references to this round's locals. The next round replaces it and
        // TearDown clears it, so it must not be called in between.
        SettingsDialog::setImageFileChooser([&](QWidget*) -> QCoro::Task<QString> {
            ++asked;
            co_return c.chosen;
        });
        // The outer optional tells whether the coroutine has finished, the inner one whether it
        // gave a path. With a single optional, a cancelled choice would look like an import still
        // running.
        auto started = std::make_shared<std::optional<std::optional<QString>>>();
        // Content and result slot go in as parameters because a coroutine copies its parameters
        // into its own frame. Captures would live in this temporary lambda, which is gone after
        // the full expression while the coroutine may still be suspended.
        [](SettingsContent* content, auto out) -> QCoro::Task<void> {
            *out = co_await content->pickChartBackgroundImage();
        }(content, started);
        QString alert;
        // The alert has to be closed from inside the polling loop, as the import may not finish
        // while it is open. The first text found is kept, and later polls no longer look for one.
        ASSERT_TRUE(waitUntil([&] {
            if (alert.isEmpty())
                alert = takeAlert(&window);
            return started->has_value();
        }));
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(started->value().has_value(), c.imported);
        if (c.alertKey.isEmpty()) {
            EXPECT_TRUE(alert.isEmpty()) << alert.toStdString();
        } else {
            const QString message = lookUpTextWithParams(c.alertKey, {{QStringLiteral("size"), QStringLiteral("20")}});
            EXPECT_TRUE(alert.contains(message)) << alert.toStdString();
        }
    }
    // The three files taken were copied under the import's own names.
    EXPECT_EQ(copiesIn(programDir), (QStringList{QStringLiteral("background_%1.png").arg(kEpochMs + 2),
                                                 QStringLiteral("background_%1.png").arg(kEpochMs + 3),
                                                 QStringLiteral("background_%1.png").arg(kEpochMs + 5)}));
    // Picking hands the path to the caller only; the stored chart settings are not touched.
    EXPECT_EQ(config->chartSettings().value().chartBackgroundImagePath, QString());
}

// Covers the dialog without showing it: range and trimming of the input, rounding of the percent
// text, the guard against two picks at once, and the result after edits.
TEST_F(SettingsFixture, BackgroundDialogClampsOpacityAndPicksOnce)
{
    ChartBackgroundImageDialog high(dialogInput(1.7));
    EXPECT_DOUBLE_EQ(high.opacity(), 1.0);
    EXPECT_EQ(high.imagePath(), QStringLiteral("/x/y.png"));
    ChartBackgroundImageDialog low(dialogInput(-0.3));
    EXPECT_DOUBLE_EQ(low.result().opacity, 0.0);
    EXPECT_EQ(ChartBackgroundImageDialog::percentText(0.2), QStringLiteral("20%"));
    // 55.5 percent is rounded up to 56, not cut to 55.
    EXPECT_EQ(ChartBackgroundImageDialog::percentText(0.555), QStringLiteral("56%"));

    // A second Choose while the first runs opens no second file dialog.
    int picks = 0;
    // Both locals are captured by reference and declared before the dialog, so they outlive it and
    // the pick it holds.
    bool release = false;
    ChartBackgroundImageDialog dialog(dialogInput(0.2, [&]() -> QCoro::Task<std::optional<QString>> {
        ++picks;
        while (!release)
            co_await sleepFor(10);
        co_return QStringLiteral(" /copies/background_1.png ");
    }));
    // The first call runs the pick up to its first sleep, so the count is 1 at once. The second
    // call finds a pick under way and starts none.
    dialog.handlePickImage();
    dialog.handlePickImage();
    EXPECT_TRUE(dialog.isPickingImage());
    EXPECT_EQ(picks, 1);
    // The flag must be set before the clock moves: advancing by 20 ends the 10 ms sleep, and the
    // loop then reads the flag. The other way round it would go back to sleep, and the pick would
    // not end.
    release = true;
    clock.advance(20);
    settle();
    EXPECT_FALSE(dialog.isPickingImage());
    EXPECT_EQ(dialog.imagePath(), QStringLiteral("/copies/background_1.png"));

    dialog.clearImage();
    // The slider counts whole percent, so 45 comes back as an opacity of 0.45.
    dialog.opacitySlider()->setValue(45);
    dialog.setMode(ChartBackgroundImageMode::tile);
    const auto r = dialog.result();
    EXPECT_TRUE(r.imagePath.isEmpty());
    EXPECT_DOUBLE_EQ(r.opacity, 0.45);
    EXPECT_EQ(r.mode, ChartBackgroundImageMode::tile);
}

// Follows one edit through the dialog into the content's working copy, and checks that it goes no
// further.
TEST_F(SettingsFixture, DialogResultReachesTheWorkingCopiesOnlyOnConfirm)
{
    QWidget window;
    window.resize(600, 500);
    auto* content = new SettingsContent({}, 1, &window);
    content->resize(600, 500);
    window.show();
    // Cancel has to come first. It must leave the defaults 0.2 and center in place, while after a
    // confirmed round the working copy would already hold 0.6 and topLeft and a faulty cancel
    // would go unnoticed.
    for (bool confirm : {false, true}) {
        content->showChartBackgroundImageDialog();
        settle();
        auto routes = OverlayDialogRoute::routesOf(&window);
        ASSERT_EQ(routes.size(), 1);
        auto* dialog = routes.front()->findChild<ChartBackgroundImageDialog*>();
        ASSERT_NE(dialog, nullptr);
        dialog->setOpacity(0.6);
        dialog->setPosition(ChartBackgroundImagePosition::topLeft);
        confirm ? dialog->confirm() : dialog->cancel();
        settle();
        EXPECT_EQ(content->tempChart().chartBackgroundImageOpacity, confirm ? 0.6 : 0.2);
        EXPECT_EQ(content->tempChart().chartBackgroundImagePosition,
                  confirm ? ChartBackgroundImagePosition::topLeft : ChartBackgroundImagePosition::center);
    }
    // Even the confirmed round changed the working copy only. The stored value moves when the
    // content itself is saved, which this test does not do.
    EXPECT_EQ(config->chartSettings().value().chartBackgroundImageOpacity, 0.2);
}

// ---- opening the window ----

class SettingsOpenFixture : public SettingsFixture
{
protected:
    void SetUp() override
    {
        // The base goes first because it resets the registry; services put there earlier would be
        // lost.
        SettingsFixture::SetUp();
        WindowControlService::setChannel(&channel);
        auto& reg = ServiceRegistry::instance();
        bus = &reg.put(std::make_unique<AppWindowCommandBus>(), true);
        factory = &reg.put(std::make_unique<AppWindowSceneFactory>(), true);
        // The manager is built on references to the bus and the factory, so those two have to
        // exist before it.
        manager = &reg.put(std::make_unique<AppWindowManagerService>(*bus, *factory), true);
        manager->setToolkit(&toolkit);
        manager->syncPlatformViews(toolkit.views());
    }
    void TearDown() override
    {
        // The base resets the registry while the channel and the toolkit are still alive, and only
        // then is the global channel pointer cleared.
        SettingsFixture::TearDown();
        WindowControlService::setChannel(nullptr);
    }
    // Returns copies of the entries, so a test can keep one and compare it after the window has
    // been replaced.
    std::vector<AppWindowEntry> settingsWindows() const
    {
        std::vector<AppWindowEntry> out;
        for (const auto& e : manager->windows())
            if (e.singletonKey() == SettingsDialog::kSingletonKey)
                out.push_back(e);
        return out;
    }
    // Returns void because the fatal gtest assertions need that. A failure in here leaves only
    // this function, and the calling test goes on.
    void open(int tab)
    {
        auto s = startVoid(SettingsDialog::openWindow(QStringLiteral("settings"), tab));
        ASSERT_TRUE(waitUntil([&] {
            // waitUntil() by itself does not let manual time pass, so each poll adds 50 ms for
            // waits that run on that clock.
            clock.advance(50);
            return s->done;
        }));
        ASSERT_FALSE(s->error);
    }

    FakeWindowChannel channel;
    FakeToolkit toolkit;
    // The registry takes these three over as unique_ptr, so the pointers are not to be used once
    // TearDown has reset it.
    AppWindowCommandBus* bus = nullptr;
    AppWindowSceneFactory* factory = nullptr;
    AppWindowManagerService* manager = nullptr;
};

// A second opening with the same tab must keep the one window and its id. Another tab must again
// leave exactly one window, but with a new id and the new tab in its arguments.
TEST_F(SettingsOpenFixture, SameTabFocusesOtherTabReplaces)
{
    open(0);
    ASSERT_EQ(settingsWindows().size(), 1u);
    const QString first = settingsWindows().front().id();
    const AppWindowEntry e = settingsWindows().front();
    EXPECT_EQ(e.containerType(), AppWindowContainerType::modalDialog);
    EXPECT_EQ(e.preferredSize(), QSizeF(600, 500));
    EXPECT_TRUE(e.chrome().fixedSize);
    EXPECT_FALSE(e.chrome().showSystemTitleBar);
    EXPECT_EQ(e.chrome().titleBarColor, QColor::fromRgba(0xFF2E2E2E));

    open(0);
    ASSERT_EQ(settingsWindows().size(), 1u);
    EXPECT_EQ(settingsWindows().front().id(), first);

    clock.advance(1);
    open(1);
    ASSERT_EQ(settingsWindows().size(), 1u);
    EXPECT_NE(settingsWindows().front().id(), first);
    EXPECT_EQ(SettingsDialog::parseTabIndex(settingsWindows().front().arguments().value(QStringLiteral("initialTabIndex"))),
              1);
}

// Runs without the fixture, so it has to set up the little global state it needs itself. Null and
// text that is no number fall back to tab 0, blanks are trimmed, and 5 stays 5: the parser sets no
// upper limit at the number of tabs.
TEST(SettingsDialogStatic, TabIndexParsingAndMissingManager)
{
    EXPECT_EQ(SettingsDialog::parseTabIndex(QVariant()), 0);
    EXPECT_EQ(SettingsDialog::parseTabIndex(QStringLiteral("abc")), 0);
    EXPECT_EQ(SettingsDialog::parseTabIndex(5), 5);
    EXPECT_EQ(SettingsDialog::parseTabIndex(QStringLiteral(" 1 ")), 1);
    // After the reset no window manager is registered. openWindow() must then fail with a
    // logic_error that reaches whoever awaits it.
    ServiceRegistry::instance().reset();
    Translation::ensureRegistered();
    EXPECT_THROW(await(SettingsDialog::openWindow()), std::logic_error);
}

// ---- window chart style bar ----

TEST_F(SettingsOpenFixture, ChartStyleBarButtonsAndMaximiseToggle)
{
    // The first two fields go into the bar, the last two say which buttons must exist. A fixed
    // size removes both minimise and maximise, noMax removes maximise alone, and close is there in
    // all three cases.
    struct Case
    {
        bool fixed;
        bool noMax;
        bool minimise;
        bool maximise;
    };
    for (const Case c : {Case{true, false, false, false}, Case{false, true, true, false}, Case{false, false, true, true}}) {
        WindowChartStyleBar bar({[](bool f) { return WindowChartStyleBar::buildTitleText(QStringLiteral("Chart"), f); },
                                 [] {}, 34, c.fixed, c.noMax});
        EXPECT_EQ(bar.minimizeButton() != nullptr, c.minimise);
        EXPECT_EQ(bar.maximizeButton() != nullptr, c.maximise);
        EXPECT_NE(bar.closeButton(), nullptr);
    }

    channel.calls.clear();
    WindowChartStyleBar fixed({{}, [] {}, 34, true, false});
    fixed.resize(400, 34);
    fixed.show();
    settle();
    // Showing the bar may send calls of its own, so the record is emptied again right before the
    // double click.
    channel.calls.clear();
    QTest::mouseDClick(&fixed, Qt::LeftButton, {}, QPoint(50, 17));
    settle();
    EXPECT_TRUE(channel.callsOf(QStringLiteral("maximizeCurrentWindow")).empty());

    int closes = 0;
    WindowChartStyleBar bar({[](bool f) { return WindowChartStyleBar::buildTitleText(QStringLiteral("Chart"), f); },
                             [&] { ++closes; }, 34, false, false});
    bar.resize(400, 34);
    bar.show();
    settle();
    savePng(&bar, QStringLiteral("chart_style_bar"));
    channel.calls.clear();
    // The point lies on the free part of the bar at half its height of 34. Besides sending the
    // command, the bar must take on the maximised state and turn its button into restore.
    QTest::mouseDClick(&bar, Qt::LeftButton, {}, QPoint(50, 17));
    settle();
    EXPECT_FALSE(channel.callsOf(QStringLiteral("maximizeCurrentWindow")).empty()) << channel.methods().join(u',').toStdString();
    EXPECT_TRUE(bar.isMaximized());
    EXPECT_EQ(bar.maximizeButton()->kind(), WindowBarButton::Kind::restore);
    savePng(&bar, QStringLiteral("chart_style_bar_maximised"));

    // A double click on a button toggles nothing; the close button closes.
    channel.calls.clear();
    // The bar is maximised by now, so a toggle by mistake would be an unmaximise call; that is why
    // this name is looked for.
    QTest::mouseDClick(bar.minimizeButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(channel.callsOf(QStringLiteral("unmaximizeCurrentWindow")).empty());
    QTest::mouseClick(bar.closeButton(), Qt::LeftButton);
    EXPECT_EQ(closes, 1);

    // A loss of focus before the first gain leaves the bar focused.
    WindowChartStyleBar fresh({[](bool f) { return WindowChartStyleBar::buildTitleText(QStringLiteral("Chart"), f); },
                               [] {}, 34, false, false});
    // The focus changes are fed in by hand, without showing the bar. The first false is ignored,
    // and only the false after a true takes the focus away.
    fresh.resize(400, 34);
    fresh.handleViewFocusChanged(false);
    EXPECT_TRUE(fresh.isFocused());
    fresh.handleViewFocusChanged(true);
    fresh.handleViewFocusChanged(false);
    EXPECT_FALSE(fresh.isFocused());
    savePng(&fresh, QStringLiteral("chart_style_bar_unfocused"));
}
