/*
 * Drives the settings page as a user would, through clicks and typed keys, and checks what it
 * shows, what its working copies hold and what reaches the config. Edits stay in the working
 * copies until a save or confirm writes them, so many tests compare the config before and after a
 * step. Some tests show the page inside its window shell, others use the bare content with a close
 * callback. Language switches and saves are asynchronous, so a test lets the event loop turn
 * before it looks at their effect.
 */
#include <QDirIterator>
#include <QImage>
#include <QSignalSpy>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "common/widgets/app_checkbox.h"
#include "common/widgets/app_dialog.h"
#include "common/widgets/color_picker_dropdown.h"
#include "common/widgets/input_widget.h"
#include "common/widgets/overlay_dialog.h"
#include "common/widgets/select_widget.h"
#include "common/widgets/text_widget.h"
#include "pages/window/settings/chart_background_image_dialog.h"
#include "pages/window/settings/settings_content.h"
#include "pages/window/settings/settings_standalone_page.h"
#include "settings_fixture.h"
#include "windowing/widgets/app_window_secondary_scene_shell.h"
#include "windowing/widgets/qt_window_toolkit.h"
#include "windowing/widgets/window_chart_style_bar.h"
#include "windowing/widgets/window_title_bar.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// The settings page in its window shell, as the window host shows it.
struct ShownWindow
{
    explicit ShownWindow(int tab)
    {
        // The button bar is installed before the page is built, so that the page's title bar can
        // make use of it.
        WindowChartStyleBar::installAsWindowButtonBar();
        const AppWindowEntry entry =
            AppWindowEntry::fromRequest(SettingsDialog::buildOpenRequest(QStringLiteral("settings"), tab));
        page = new SettingsStandalonePage(entry);
        // The page is handed to the shell as a raw pointer and nothing here deletes it, so use it
        // only while the shell lives.
        shell = std::make_unique<AppWindowSecondarySceneShell>(entry, page);
        shell->resize(600, 500);
        shell->show();
    }
    SettingsContent* content() const { return page->frame()->content(); }

    SettingsStandalonePage* page = nullptr;
    std::unique_ptr<AppWindowSecondarySceneShell> shell;
};

QString pngFile(const QString& dir, const QString& name, QSize size = QSize(64, 48))
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(QColor(0xFF2060C0));
    const QString path = dir + u'/' + name;
    image.save(path, "PNG");
    return path;
}

// Sends real key events, so each character passes the field's own check, which setting the text
// directly might skip. Backspace on the selected text empties the field first, and an empty text
// therefore leaves it empty.
void typeInto(InputWidget* input, const QString& text)
{
    input->lineEdit()->setFocus();
    input->lineEdit()->selectAll();
    QTest::keyClick(input->lineEdit(), Qt::Key_Backspace);
    QTest::keyClicks(input->lineEdit(), text);
}

} // namespace

// Walks through both tabs, a colour picker and the background dialog in one window, saves a
// picture of each and checks the default values on the way.
TEST_F(SettingsFixture, RendersBothTabsAndTheBackgroundDialog)
{
    ShownWindow w(0);
    settle();
    ASSERT_TRUE(w.page->frame()->showsContent());
    EXPECT_EQ(w.content()->selectedTab(), 0);
    EXPECT_EQ(w.content()->select(QStringLiteral("system_language"))->displayText(), QStringLiteral("English"));
    EXPECT_EQ(w.content()->select(QStringLiteral("time_format"))->displayText(), QStringLiteral("YYYY-MM-DD"));
    EXPECT_EQ(w.content()->spotAmountInput()->text(), QStringLiteral("0.15"));
    EXPECT_EQ(w.content()->futuresAmountInput()->text(), QStringLiteral("300"));
    savePng(w.shell.get(), QStringLiteral("general_tab"));

    QTest::mouseClick(w.content()->nav()->entry(1), Qt::LeftButton);
    settle();
    ASSERT_EQ(w.content()->selectedTab(), 1);
    // The band slides on the animation clock; the grab waits (bounded) until it rests on Chart.
    SettingsNav* nav = w.content()->nav();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !nav->isAnimating(); }, 2000));
    // The Chart entry has index 1, so the band must rest exactly one entry height below the top of
    // the list.
    EXPECT_DOUBLE_EQ(nav->bandTop(), SettingsNav::kTop + SettingsNav::kEntryHeight * 1);
    EXPECT_EQ(w.content()->select(QStringLiteral("chart_type"))->displayText(), QStringLiteral("Hollow Candles"));
    // The transparent default background shows the no-entry swatch.
    EXPECT_TRUE(w.content()->colorSwatch(QStringLiteral("background_color"))->showsNoEntry());
    EXPECT_FALSE(w.content()->colorSwatch(QStringLiteral("primary_color"))->showsNoEntry());
    savePng(w.shell.get(), QStringLiteral("chart_tab"));
    // The scroll bar limits the value to its maximum, so any large number means the bottom.
    w.content()->chartScrollArea()->verticalScrollBar()->setValue(10000);
    settle();
    savePng(w.shell.get(), QStringLiteral("chart_tab_bottom"));

    ColorPickerDropdown* rise = w.content()->colorPicker(QStringLiteral("rise_color"));
    // The tab is still scrolled to the bottom, so the row is brought into view before its picker
    // opens.
    w.content()->chartScrollArea()->ensureWidgetVisible(rise);
    settle();
    rise->toggle();
    ASSERT_TRUE(rise->isOpen());
    settle();
    savePng(w.shell.get(), QStringLiteral("color_picker"));
    rise->panel()->cancel();

    // Puts a real image file into the working copy only, so that the dialog has something to
    // preview; nothing is stored.
    w.content()->updateTempChart([&](AppChartSettings& s) {
        s.chartBackgroundImagePath = pngFile(root(), QStringLiteral("bg.png"));
    });
    w.content()->showChartBackgroundImageDialog();
    settle();
    // Overlay routes are looked up by the top-level window, not by the content that opened the
    // dialog.
    const auto routes = OverlayDialogRoute::routesOf(w.shell->window());
    ASSERT_EQ(routes.size(), 1);
    auto* dialog = routes.front()->findChild<ChartBackgroundImageDialog*>();
    ASSERT_NE(dialog, nullptr);
    // The preview gets its image some time after the dialog opens, so this polls instead of
    // looking once.
    EXPECT_TRUE(waitUntil([&] { return dialog->preview()->hasImage(); }));
    EXPECT_EQ(dialog->percentLabel()->text(), QStringLiteral("20%"));
    savePng(w.shell.get(), QStringLiteral("background_image_dialog"));
    dialog->cancel();
    settle();
}

// For each bad amount, save() must refuse, show the error and leave the config file as it was, and
// confirm() must not close. Typing a good amount then has to clear the error without another save.
TEST_F(SettingsFixture, InvalidAmountsBlockConfirmUntilCorrected)
{
    // All three can be typed into the field, so they have to be caught when saving: nothing at
    // all, a lone point, and a zero amount.
    for (const QString& bad : {QString(), QStringLiteral("."), QStringLiteral("0")}) {
        SCOPED_TRACE(bad.toStdString());
        bool closed = false;
        SettingsContent content([&] { closed = true; }, 0);
        content.resize(449, 400);
        content.show();
        typeInto(content.spotAmountInput(), bad);
        ASSERT_EQ(content.spotAmountInput()->text(), bad);
        // The whole file text is compared, so a partial write of some other setting would show as
        // well.
        const QByteArray before = configText();
        EXPECT_FALSE(await(content.save()));
        EXPECT_TRUE(content.showQuickTradeAmountError());
        EXPECT_TRUE(content.quickTradeAmountErrorText()->isVisible());
        EXPECT_EQ(configText(), before);
        // confirm() gives nothing to await, so the loop is turned to let a wrongful close happen
        // before the flag is read.
        content.confirm();
        settle();
        EXPECT_FALSE(closed);
        if (bad.isEmpty())
            savePng(&content, QStringLiteral("general_tab_amount_error"));
        // Correcting the one bad amount removes the error at once.
        typeInto(content.spotAmountInput(), QStringLiteral("2.5"));
        EXPECT_FALSE(content.showQuickTradeAmountError());
        EXPECT_FALSE(content.quickTradeAmountErrorText()->isVisible());
    }
}

// Separates what may stand in the field while typing from what counts as an amount. Unfinished
// texts such as "." or "12." must pass here, or "0.5" could not be typed as ".5" and no fraction
// could be begun.
TEST_F(SettingsFixture, AmountInputRefusesWhatIsNoPlainDecimal)
{
    struct Case
    {
        QString text;
        bool accepted;
    };
    // The two long numbers mark the limit: 16 digits after the point pass, 17 do not.
    const Case cases[] = {
        {QStringLiteral("1.2.3"), false},        {QStringLiteral("-1"), false},
        {QStringLiteral("1e5"), false},          {QStringLiteral("1 000"), false},
        {QStringLiteral("0.1234567890123456"), true}, {QStringLiteral("0.12345678901234567"), false},
        {QStringLiteral("."), true},             {QString(), true},
        {QStringLiteral("12."), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SettingsContent::acceptsQuickTradeAmountText(c.text), c.accepted) << c.text.toStdString();

    SettingsContent content({}, 0);
    content.show();
    // The check works key by key. "1.2" is accepted, the second point is refused and leaves "1.2"
    // standing, and the 3 then makes it "1.23".
    typeInto(content.futuresAmountInput(), QStringLiteral("1.2.3"));
    EXPECT_EQ(content.futuresAmountInput()->text(), QStringLiteral("1.23"));
}

// Changes settings on both tabs through setters, keys, clicks and the working copy, confirms once,
// and looks for them both in the config's values and in the text of its file.
TEST_F(SettingsFixture, ConfirmStoresEveryWorkingCopyAndCloses)
{
    int closed = 0;
    SettingsContent content([&] { ++closed; }, 0);
    content.show();
    content.setTempTimeZoneId(QStringLiteral("UTC"));
    content.setTempTimeFormatId(QStringLiteral("english_date"));
    typeInto(content.spotAmountInput(), QStringLiteral("1.5"));
    content.selectTab(1);
    // The click is aimed at the middle of the drawn switch, which need not be the middle of the
    // widget.
    QTest::mouseClick(content.toggle(QStringLiteral("order_horizontal_line")), Qt::LeftButton, {},
                      content.toggle(QStringLiteral("order_horizontal_line"))->drawnRect().center().toPoint());
    QTest::mouseClick(content.toggle(QStringLiteral("show_grid")), Qt::LeftButton, {},
                      content.toggle(QStringLiteral("show_grid"))->drawnRect().center().toPoint());
    content.updateTempChart([](AppChartSettings& s) { s.upColor = QColor::fromRgba(0xFF112233); });

    content.confirm();
    // Saving is asynchronous and the close callback comes after it, so the stored values are read
    // only once the callback has run, and it must have run once.
    ASSERT_TRUE(waitUntil([&] { return closed == 1; }));
    EXPECT_EQ(config->timeZoneId().value(), QStringLiteral("UTC"));
    EXPECT_EQ(config->timeFormatId().value(), QStringLiteral("english_date"));
    EXPECT_EQ(config->spotQuickTradeDefaultAmount().value(), 1.5);
    // The switch goes by the key order_horizontal_line, while the setting it changes is
    // showTradeLines.
    EXPECT_TRUE(config->chartSettings().value().showTradeLines);
    EXPECT_FALSE(config->chartSettings().value().showGrid);
    const QByteArray text = configText();
    EXPECT_TRUE(text.contains("time_zone = \"UTC\"")) << text.toStdString();
    // Colours are written with the alpha first, so 0xFF112233 becomes #FF112233.
    EXPECT_TRUE(text.contains("up_color = \"#FF112233\""));
    EXPECT_TRUE(text.contains("show_trade_lines = true"));
}

// Stores values that differ from the defaults, restores once and drops the content, then restores
// again and saves. Only the second run may change the config.
TEST_F(SettingsFixture, RestoreDefaultChangesNothingUntilConfirm)
{
    AppChartSettings stored = config->chartSettings().value();
    stored.pricePrecision = 5;
    stored.showGrid = false;
    stored.chartStyle = ChartStyle::volumeCandles;
    await(config->updateChartSettings(stored));
    await(config->updateTimeZoneId(QStringLiteral("UTC")));
    await(config->updateQuickTradeDefaultAmounts({500, 2}));

    {
        // The block destroys the first content without saving, which stands for closing the window
        // by Cancel.
        SettingsContent content({}, 1);
        content.show();
        // A style outside the six shows its member name.
        EXPECT_EQ(content.select(QStringLiteral("chart_type"))->displayText(), QStringLiteral("volumeCandles"));
        const QByteArray before = configText();
        content.restoreDefaults();
        // The stored value is false, so a true here shows that the restore did reach the working
        // copy and its switch.
        EXPECT_TRUE(content.toggle(QStringLiteral("show_grid"))->value());
        EXPECT_EQ(configText(), before);  // Cancel: the window just goes away
    }
    EXPECT_EQ(config->chartSettings().value().pricePrecision, 5);

    SettingsContent content({}, 0);
    content.show();
    content.restoreDefaults();
    EXPECT_EQ(content.spotAmountInput()->text(), QStringLiteral("0.15"));
    EXPECT_TRUE(await(content.save()));
    // The fixture had stored en_US, so this shows that the language too goes back to its default.
    EXPECT_EQ(config->appLocaleId().value(), QStringLiteral("system"));
    EXPECT_EQ(config->timeZoneId().value(), QStringLiteral("Asia/Shanghai"));
    EXPECT_EQ(config->futuresQuickTradeDefaultAmount().value(), 300.0);
    // Compares the whole struct with a default one, so a chart setting left out of the restore
    // would be noticed.
    EXPECT_EQ(config->chartSettings().value(), AppChartSettings{});
    EXPECT_TRUE(configText().contains("price_precision = 2"));
}

// Changes the stored chart settings while the content is open. Only the trade line switch may take
// the new value over; the other working copies keep the user's edits.
TEST_F(SettingsFixture, TradeLineSwitchFollowsChartsAndAxisSwitchGreysThePositionSelect)
{
    SettingsContent content({}, 1);
    content.show();
    // The grid is turned off in the working copy while the stored settings still have it on. If
    // the update below copied everything, the grid would come back on.
    content.updateTempChart([](AppChartSettings& s) { s.showGrid = false; });
    AppChartSettings stored = config->chartSettings().value();
    stored.showTradeLines = true;
    await(config->updateChartSettings(stored));
    EXPECT_TRUE(content.toggle(QStringLiteral("order_horizontal_line"))->value());
    // No other working copy follows.
    EXPECT_FALSE(content.tempChart().showGrid);

    SelectWidget* position = content.select(QStringLiteral("price_axis_position"));
    EXPECT_TRUE(position->isEnabled());
    // Turning the axis off disables the position select and gives it a graphics effect, but the
    // chosen side must stay, so that it is still there when the axis is turned on again.
    QTest::mouseClick(content.toggle(QStringLiteral("show_price_axis")), Qt::LeftButton, {},
                      content.toggle(QStringLiteral("show_price_axis"))->drawnRect().center().toPoint());
    EXPECT_FALSE(position->isEnabled());
    EXPECT_NE(position->graphicsEffect(), nullptr);
    EXPECT_EQ(content.tempChart().priceAxisAlignment, PriceAxisAlignment::right);
}

TEST_F(SettingsFixture, LanguageChangeRebuildsTextsButNotTheChartTypeLabels)
{
    SettingsContent content({}, 1);
    content.show();
    EXPECT_EQ(content.select(QStringLiteral("price_axis_position"))->displayText(), QStringLiteral("Right"));
    await(config->updateAppLocaleId(QStringLiteral("zh_CN")));
    settle();
    EXPECT_EQ(content.select(QStringLiteral("price_axis_position"))->displayText(),
              TranslationHost::current().lookUp(QStringLiteral("axis_right")));
    // The check above would also pass if the lookup fell back to English; this one makes sure that
    // the text really changed.
    EXPECT_NE(content.select(QStringLiteral("price_axis_position"))->displayText(), QStringLiteral("Right"));
    // The candle styles keep their English names in every language.
    EXPECT_EQ(content.select(QStringLiteral("chart_type"))->displayText(), QStringLiteral("Hollow Candles"));
    savePng(&content, QStringLiteral("chart_tab_zh_CN"));
}

// The window opened without a title (the app bar's gear) or with the translated default goes by the text key, so
// its titles show in the current language; a title of its own stays as given.
TEST_F(SettingsFixture, UntitledWindowTakesTheTranslatedTitle)
{
    EXPECT_EQ(SettingsDialog::buildOpenRequest({}, 0).resolvedTitle(), QStringLiteral("settings"));
    // The default title in the current language counts as no title of its own and is turned back
    // into the key, while "Chart" is kept as it stands.
    EXPECT_EQ(SettingsDialog::buildOpenRequest(QStringLiteral("Settings"), 1).resolvedTitle(), QStringLiteral("settings"));
    EXPECT_EQ(SettingsDialog::buildOpenRequest(QStringLiteral("Chart"), 1).resolvedTitle(), QStringLiteral("Chart"));
}

// An open settings window takes the new language's titles at a switch: its own title bar and the system title.
TEST_F(SettingsFixture, OpenWindowTitlesFollowALanguageSwitch)
{
    ShownWindow w(0);
    // Stands for the system window beside the page. It is given the entry's title and has to
    // translate it and follow the language by itself.
    AppWindowView view(1, true);
    view.setTitleText(w.shell->entry().title());
    settle();
    // The title label may have either of two object names, depending on which bar the frame uses.
    // If neither is found the text is empty, and the comparison fails instead of crashing.
    const auto barTitle = [&] {
        const auto* label = w.page->frame()->titleBar()->findChild<QLabel*>(QStringLiteral("window_chart_style_bar_title"));
        if (!label)
            label = w.page->frame()->titleBar()->findChild<QLabel*>(QStringLiteral("title_bar_title"));
        return label ? label->text() : QString();
    };
    EXPECT_EQ(barTitle(), QStringLiteral("Settings"));
    EXPECT_EQ(view.windowTitle(), QStringLiteral("Settings"));
    // Two switches in a row show that titles are looked up from the key each time: the second
    // starts from a window that is no longer in English.
    for (const auto& [locale, want] : {std::pair{QStringLiteral("zh_CN"), QStringLiteral("设置")},
                                       std::pair{QStringLiteral("pt_PT"), QStringLiteral("Definições")}}) {
        await(config->updateAppLocaleId(locale));
        settle();
        EXPECT_EQ(barTitle(), want) << locale.toStdString();
        EXPECT_EQ(view.windowTitle(), want) << locale.toStdString();
    }
    savePng(w.shell.get(), QStringLiteral("title_after_switch_pt_PT"));
}

TEST_F(SettingsFixture, SystemLanguageShowsTheDeviceLanguageAndStaysSystem)
{
    await(config->updateAppLocaleId(QStringLiteral("system")));
    SettingsContent content({}, 0);
    content.show();
    // The device language differs between machines, so the expected label is worked out by the
    // same mapping instead of being written down.
    const QString expected = SettingsContent::appLocaleLabel(SettingsContent::selectableAppLocaleId(QStringLiteral("system")));
    EXPECT_EQ(content.select(QStringLiteral("system_language"))->displayText(), expected);
    // The select shows a real language although the setting is "system". Saving without touching
    // it must not replace "system" with the language shown.
    EXPECT_TRUE(await(content.save()));
    EXPECT_EQ(config->appLocaleId().value(), QStringLiteral("system"));
    // A language the page does not offer is labelled as English, while a tag with a script, such
    // as zh-Hant, finds its own label.
    EXPECT_EQ(SettingsContent::appLocaleLabel(QStringLiteral("fr")), QStringLiteral("English"));
    EXPECT_EQ(SettingsContent::appLocaleLabel(QStringLiteral("zh-Hant")), QStringLiteral("繁體中文"));
}

// At 300 x 400 the frame hides its content instead of squeezing it. Going back to 600 x 500 must
// bring it back, so the state follows the size both ways.
TEST_F(SettingsFixture, SqueezedFrameShowsNothing)
{
    ShownWindow w(0);
    w.shell->resize(300, 400);
    settle();
    EXPECT_FALSE(w.page->frame()->showsContent());
    w.shell->resize(600, 500);
    settle();
    EXPECT_TRUE(w.page->frame()->showsContent());
}

// Checks that a picked swatch goes straight into the working copy and the row, and that neither
// way of closing the panel takes it back. The stored config must not change during all of this.
TEST_F(SettingsFixture, ColourRowFollowsDraftsAndKeepsThemOnCancelOrOutsidePress)
{
    ShownWindow w(1);
    settle();
    SettingsContent* content = w.content();
    ColorPickerDropdown* picker = content->colorPicker(QStringLiteral("rise_color"));
    ColorSwatchTrigger* swatch = content->colorSwatch(QStringLiteral("rise_color"));
    ASSERT_NE(picker, nullptr);
    ASSERT_NE(swatch, nullptr);
    const QColor start = content->tempChart().upColor;
    const QColor drafted = ColorPickerPalette::colors()[17];
    // If both colours were equal, the checks below would pass without the pick having done
    // anything.
    ASSERT_NE(drafted, start);

    enum class Close { cancel, outsidePress };
    for (Close how : {Close::cancel, Close::outsidePress}) {
        SCOPED_TRACE(how == Close::cancel ? "cancel" : "outside press");
        QTest::mouseClick(picker, Qt::LeftButton);
        settle();
        ASSERT_TRUE(picker->isOpen());
        picker->panel()->pickSwatch(17);
        // A draft is the working colour at once.
        EXPECT_EQ(content->tempChart().upColor, drafted);
        EXPECT_EQ(swatch->color(), drafted);
        // An outside press has no button of the panel to go through, so it is sent to the
        // navigation, 10 pixels above its lower edge.
        if (how == Close::cancel)
            picker->panel()->cancel();
        else
            QTest::mousePress(content->nav(), Qt::LeftButton, {}, QPoint(10, content->nav()->height() - 10));
        settle();
        EXPECT_FALSE(picker->isOpen());
        // Closing takes nothing back: the row keeps the draft it was given.
        EXPECT_EQ(content->tempChart().upColor, drafted);
        EXPECT_EQ(swatch->color(), drafted);
    }

    // Confirm keeps the colour, and the next opening starts from it.
    const QColor confirmed = ColorPickerPalette::colors()[29];
    QTest::mouseClick(picker, Qt::LeftButton);
    ASSERT_TRUE(picker->isOpen());
    picker->panel()->pickSwatch(29);
    picker->panel()->confirm();
    settle();
    EXPECT_FALSE(picker->isOpen());
    EXPECT_EQ(content->tempChart().upColor, confirmed);
    EXPECT_EQ(swatch->color(), confirmed);
    EXPECT_EQ(picker->value(), confirmed);
    QTest::mouseClick(picker, Qt::LeftButton);
    ASSERT_TRUE(picker->isOpen());
    // The new draft must start from the confirmed colour. The cancel that follows changes nothing,
    // since no swatch was picked this time.
    EXPECT_EQ(picker->panel()->draftColor(), confirmed);
    picker->panel()->cancel();
    EXPECT_EQ(content->tempChart().upColor, confirmed);

    // The transparent background: a swatch makes it opaque, and cancel leaves it so.
    ColorPickerDropdown* background = content->colorPicker(QStringLiteral("background_color"));
    ColorSwatchTrigger* backgroundSwatch = content->colorSwatch(QStringLiteral("background_color"));
    // The no-entry mark stands for a fully transparent colour, so the test first makes sure that
    // the row starts there.
    ASSERT_TRUE(backgroundSwatch->showsNoEntry());
    QTest::mouseClick(background, Qt::LeftButton);
    ASSERT_TRUE(background->isOpen());
    background->panel()->pickSwatch(12);
    // The swatch has to set the alpha to 255 as well. If the old alpha were kept, the picked
    // colour would stay invisible.
    EXPECT_EQ(content->tempChart().backgroundColor.alpha(), 255);
    EXPECT_FALSE(backgroundSwatch->showsNoEntry());
    settle();
    savePng(w.shell.get(), QStringLiteral("color_picker_background_draft"));
    background->panel()->cancel();
    EXPECT_EQ(content->tempChart().backgroundColor.alpha(), 255);
    EXPECT_FALSE(backgroundSwatch->showsNoEntry());
    EXPECT_EQ(config->chartSettings().value().upColor, AppChartSettings{}.upColor);  // nothing stored yet
}

// The settings window closes by its title bar only: Escape does not close it.
TEST_F(SettingsFixture, EscapeDoesNotCloseTheWindow)
{
    int closed = 0;
    SettingsFrame frame(QStringLiteral("settings"), 0, [&closed] { ++closed; });
    frame.resize(600, 500);
    frame.show();
    frame.activateWindow();
    // The window must be active before the field can take the focus, so the test stops here if
    // that does not happen.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
    settle();
    auto* amount = frame.findChild<QLineEdit*>();
    ASSERT_TRUE(amount);
    amount->setFocus();
    // Escape goes first to the focused field and then to the frame itself, since a shortcut could
    // be handled at either place.
    QTest::keyClick(amount, Qt::Key_Escape);
    QTest::keyClick(&frame, Qt::Key_Escape);
    settle();
    EXPECT_EQ(closed, 0);
}
