#include <gtest/gtest.h>

#include <QFile>

#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/fake_endpoints.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_binance.h"

using namespace morvi;
using namespace morvi::e2e;

namespace {

// The switch's icon on the board's tool bar: a green play triangle while auto trading is on, a red stop square
// while it is off.
bool isPlayGreen(QRgb c)
{
    return qGreen(c) > 170 && qRed(c) < 110 && qBlue(c) > 90 && qBlue(c) < 170;
}
bool isStopRed(QRgb c)
{
    return qRed(c) > 190 && qGreen(c) < 80 && qBlue(c) < 80;
}

// The icon's box in the tool bar band (below the app bar, right of the market column), or within `area`.
std::optional<QRect> iconIn(const QImage& image, bool (*match)(QRgb), QRect area = {})
{
    if (area.isNull())
        area = QRect(QPoint(360, 46), QPoint(image.width() - 1, 75));
    area &= image.rect();
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (match(image.pixel(x, y)))
                box = box.isNull() ? QRect(x, y, 1, 1) : box.united(QRect(x, y, 1, 1));
    if (box.isNull() || box.width() > 20 || box.height() > 20 || box.width() < 5)
        return std::nullopt;
    return box;
}

std::optional<bool> savedSetting(const AppProcess& app)
{
    QFile file(app.configPath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = file.readAll();
    if (text.contains("auto_trading_enabled = true"))
        return true;
    if (text.contains("auto_trading_enabled = false"))
        return false;
    return std::nullopt;
}

} // namespace

using AutoTradingSwitch = XvfbWindowManagerCase;

// The auto-trading button of the board's tool bar and its key command (Ctrl+Shift+A over a chart, or right after a
// click on the button) turn auto trading off and on again, each time: the button shows the state and the saved
// setting follows.
TEST_P(AutoTradingSwitch, ButtonAndShortcutTurnItOffAndOnAgain)
{
    test::FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    test::FakeBinance binance;
    ASSERT_TRUE(binance.start());
    AppProcess app;
    const auto window = startPastLogin(app, backend, binance, display());
    ASSERT_TRUE(window);
    QImage shot;
    std::optional<QRect> icon;
    ASSERT_TRUE(app.waitUntil([&] { return (icon = iconIn(shot = window->grab(), isPlayGreen)).has_value(); }, 20000))
        << "no green switch: " << XvfbDisplay::save(shot, QStringLiteral("no-switch")).toStdString();
    const QPoint button = window->toScreen(icon->center() + QPoint(30, 0));   // on the label beside the icon
    // Where the icon is drawn; the red of the board's Sell buttons and candles lies outside it.
    const QRect spot = icon->adjusted(-4, -4, 4, 4);
    const auto shows = [&](bool on) {
        shot = window->grab();
        return iconIn(shot, on ? isPlayGreen : isStopRed, spot).has_value()
            && !iconIn(shot, on ? isStopRed : isPlayGreen, spot);
    };
    const auto switched = [&](bool on) { return shows(on) && savedSetting(app) == on; };

    struct Step
    {
        const char* name;
        bool shortcut;
        bool after;
        bool overChart = true;
    };
    // The keys also answer straight after a click on the button, with no click on a chart between.
    const Step steps[] = {{"button off", false, false}, {"button on", false, true},
                          {"keys off after the button", true, false, false}, {"keys on", true, true}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.shortcut) {
            // Over a chart of the board, whose scope holds the chart commands.
            if (s.overChart) {
                ASSERT_TRUE(display().click(window->toScreen(QPoint(600, 300))));
            }
            ASSERT_TRUE(display().key(QStringLiteral("ctrl+shift+a")));
        } else {
            ASSERT_TRUE(display().click(button));
        }
        EXPECT_TRUE(app.waitUntil([&] { return switched(s.after); }, 10000))
            << XvfbDisplay::save(shot, QString::fromLatin1(s.name)).toStdString() << " saved "
            << (savedSetting(app) ? (*savedSetting(app) ? "on" : "off") : "nothing") << " green "
            << iconIn(shot, isPlayGreen, spot).has_value() << " red " << iconIn(shot, isStopRed, spot).has_value();
        XvfbDisplay::save(shot, QString::fromLatin1(s.name));
    }
    EXPECT_TRUE(app.stop()) << app.output().right(3000).toStdString();
    EXPECT_EQ(savedSetting(app), true);
}

INSTANTIATE_TEST_SUITE_P(E2E, AutoTradingSwitch,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
