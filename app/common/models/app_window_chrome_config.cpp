/*
 * Hashes window chrome configs and derives from them the theme that title bars read. fromConfig
 * turns a config into a theme, and lerp mixes two themes by blending the title bar colour channel
 * by channel while the flags switch in one step. The functions share no state and depend on
 * nothing but their arguments.
 */
#include "common/models/app_window_chrome_config.h"

#include <QtGlobal>

namespace morvi {

namespace {

size_t hashColor(const std::optional<QColor>& c, size_t seed)
{
    // has_value goes into the hash so that an absent colour and a fully transparent black one,
    // which both give 0 here, still differ.
    return qHashMulti(seed, c.has_value(), c ? c->rgba() : 0u);
}

std::optional<QColor> blend(const std::optional<QColor>& a, const std::optional<QColor>& b, double t)
{
    if (!a && !b)
        return std::nullopt;
    // A missing colour blends as the other one made transparent.
    QColor from = a ? *a : QColor::fromRgba(qRgba(b->red(), b->green(), b->blue(), 0));
    QColor to = b ? *b : QColor::fromRgba(qRgba(a->red(), a->green(), a->blue(), 0));
    // From 0 to 255 at t = 0.5 this gives qRound(127.5) = 128; the bound keeps a t outside 0..1
    // from making an invalid channel.
    auto mix = [t](int x, int y) { return qBound(0, qRound(x + (y - x) * t), 255); };
    return QColor(mix(from.red(), to.red()), mix(from.green(), to.green()), mix(from.blue(), to.blue()),
                  mix(from.alpha(), to.alpha()));
}

} // namespace

AppWindowChromeConfig AppWindowChromeConfig::allFlagsOff()
{
    AppWindowChromeConfig c;
    c.showSystemTitleBar = false;
    return c;
}

size_t qHash(const AppWindowChromeConfig& c, size_t seed) noexcept
{
    seed = qHashMulti(seed, c.fixedSize, c.disableMaximizeButton, c.showSystemTitleBar, c.darkWindowTitleBar,
                      c.linuxUseDialogTypeHint);
    seed = hashColor(c.titleBarColor, seed);
    return hashColor(c.backgroundColor, seed);
}

WindowChromeTheme WindowChromeTheme::fromConfig(const AppWindowChromeConfig& config)
{
    WindowChromeTheme t;
    t.titleBarColor = config.titleBarColor;
    t.customTitleBar = !config.showSystemTitleBar;
    t.fixedSize = config.fixedSize;
    t.disableMaximizeButton = config.disableMaximizeButton;
    return t;
}

WindowChromeTheme WindowChromeTheme::lerp(const WindowChromeTheme& other, double t) const
{
    const WindowChromeTheme& flags = t >= 0.5 ? other : *this;
    WindowChromeTheme r = flags;
    r.titleBarColor = blend(titleBarColor, other.titleBarColor, t);
    return r;
}

} // namespace morvi
