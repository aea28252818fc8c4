#pragma once

#include <QApplication>
#include <QPainter>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include "common/i18n/translation.h"
#include "common/widgets/private/svg_asset_cache.h"
#include "global/clock.h"
#include "support/qstring_printer.h"
#include "support/test_support.h"

namespace morvi::test {

// A dark window that hosts the controls under test.
class Stage : public QWidget
{
public:
    explicit Stage(int w = 400, int h = 300)
    {
        resize(w, h);
        setAutoFillBackground(true);
        QPalette pal = palette();
        pal.setColor(QPalette::Window, QColor::fromRgba(0xFF1E1E1E));
        setPalette(pal);
    }
};

// Installs a manual clock and the language tables for one test.
class WidgetFixtureBase
{
public:
    WidgetFixtureBase()
    {
        Translation::ensureRegistered();
        TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
        Clock::setInstance(&clock);
    }
    ~WidgetFixtureBase()
    {
        // Loads scheduled on this clock never finish once it is gone.
        SvgAssetCache::setLoader({});
        SvgAssetCache::resetForTests();
        Clock::setInstance(nullptr);
    }

    // Lets queued work and the clock's zero-delay timers run.
    void settle(int rounds = 3)
    {
        for (int i = 0; i < rounds; ++i) {
            clock.advance0();
            QApplication::processEvents();
        }
    }

    ManualClock clock;
};

inline QString savePng(QWidget* w, const QString& name)
{
    return saveWidgetPng(w, QStringLiteral("widgets"), name);
}

} // namespace morvi::test
