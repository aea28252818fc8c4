#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>

#include "common/i18n/translation.h"
#include "windowing/widgets/qt_window_toolkit.h"

using namespace morvi;

namespace {

QVariantMap frameOptions(bool systemTitleBar, bool fixedSize = false)
{
    return {{QStringLiteral("showSystemTitleBar"), systemTitleBar},
            {QStringLiteral("fixedSize"), fixedSize},
            {QStringLiteral("disableMaximizeButton"), false},
            {QStringLiteral("preferredWidth"), 640},
            {QStringLiteral("preferredHeight"), 480}};
}

} // namespace

// A window without the system title bar stays frameless: Qt drops the hint when customised buttons come with
// it, and applying the same options again (as the window manager service does once the window settled) neither
// changes the flags nor brings the frame back.
TEST(QtWindowToolkit, FramelessWindowsStayFramelessAndSystemFramesKeepTheirButtons)
{
    AppWindowView view(1, false);
    QtWindowToolkit::applyFrameOptions(&view, frameOptions(false), false);
    view.show();
    EXPECT_TRUE(view.windowFlags().testFlag(Qt::FramelessWindowHint));
    const Qt::WindowFlags settled = view.windowFlags();
    QtWindowToolkit::applyFrameOptions(&view, frameOptions(false), false);
    EXPECT_EQ(view.windowFlags(), settled);

    AppWindowView framed(2, false);
    QtWindowToolkit::applyFrameOptions(&framed, frameOptions(true, true), false);
    EXPECT_FALSE(framed.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(framed.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(framed.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
}

// The system title of a window whose title is a text key is that text in the current language, and follows a
// language switch; a title that is no key is shown as it is.
TEST(QtWindowToolkit, TitleKeysShowInTheCurrentLanguage)
{
    Translation::ensureRegistered();
    TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
    AppWindowView settings(1, true);
    settings.setTitleText(QStringLiteral("settings"));
    EXPECT_EQ(settings.windowTitle(), QStringLiteral("Settings"));
    AppWindowView chart(2, false);
    chart.setTitleText(QStringLiteral("BTCUSDT · H1"));
    EXPECT_EQ(chart.windowTitle(), QStringLiteral("BTCUSDT · H1"));

    TranslationHost::current().setLocale(AppLocale{QStringLiteral("zh"), QStringLiteral("CN")});
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(&settings, &change);
    QApplication::sendEvent(&chart, &change);
    EXPECT_EQ(settings.windowTitle(), QStringLiteral("设置"));
    EXPECT_EQ(chart.windowTitle(), QStringLiteral("BTCUSDT · H1"));
    TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
}
