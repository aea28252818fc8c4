/*
 * Gives each settings test its own program folder, service registry, clock and language, and the
 * helpers that turn the event loop until asynchronous work is done. SetUp puts the environment and
 * the clock in place before the config service is built on them, and TearDown undoes this while
 * the members still exist. The polling helpers run only what is due at the current manual time, so
 * a test that needs time to pass moves the clock itself.
 */
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "common/i18n/translation.h"
#include "common/services/config_service.h"
#include "common/widgets/private/svg_asset_cache.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "pages/window/settings/settings_dialog.h"
#include "support/async_wait.h"
#include "support/test_support.h"

namespace morvi::test {

// A real ConfigService over a temporary program folder, English texts, a manual clock.
class SettingsFixture : public ::testing::Test
{
protected:
    static constexpr qint64 kEpochMs = 1'718'000'000'000;

    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        programDir = m_root.filePath(QStringLiteral("program"));
        const QString appData = m_root.filePath(QStringLiteral("appdata"));
        QDir().mkpath(programDir);
        QDir().mkpath(appData);
        // Both variables must point into the temporary folder before the config service is created
        // and initialised below, or it could work on the machine's real settings.
        qputenv("MORVI_PROGRAM_DIR", programDir.toUtf8());
        qputenv("APPDATA", appData.toUtf8());
        ServiceRegistry::instance().reset();
        Clock::setInstance(&clock);
        Translation::ensureRegistered();
        TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
        config = &ServiceRegistry::instance().put(std::make_unique<ConfigService>(), true);
        await(config->init());
        // The file's language "system" would follow the machine; start from English.
        await(config->updateAppLocaleId(QStringLiteral("en_US")));
    }

    void TearDown() override
    {
        // A chooser set by a test may hold references to that test's locals, so it is dropped
        // before events are run again.
        SettingsDialog::setImageFileChooser({});
        QApplication::processEvents();
        // Services are destroyed while the manual clock is still installed; the global clock
        // pointer is cleared only afterwards.
        ServiceRegistry::instance().reset();
        SvgAssetCache::setLoader({});
        SvgAssetCache::resetForTests();
        Clock::setInstance(nullptr);
        qunsetenv("MORVI_PROGRAM_DIR");
        qunsetenv("APPDATA");
        TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
    }

    // Lets queued work, worker results and zero-delay timers run.
    void settle(int rounds = 5)
    {
        for (int i = 0; i < rounds; ++i) {
            clock.advance0();
            QApplication::processEvents();
        }
    }
    // At least `rounds` turns and at least 10 s of wall time: work on the database and file workers
    // takes its own time on a loaded or sanitizer build.
    template <class Pred>
    bool waitUntil(Pred pred, int rounds = 400)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        // Polling gives up only when both limits are passed: 400 fast rounds still go on until 10
        // s are over.
        for (int i = 0; (i < rounds || elapsed.elapsed() < 10'000) && !pred(); ++i) {
            clock.advance0();
            QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        }
        // The predicate is called once more after the loop, so it must stay true once it has been
        // true, and any side effect must bear repeating.
        return pred();
    }

    QString configPath() const { return QDir(programDir).filePath(QStringLiteral("config.toml")); }
    QByteArray configText() const
    {
        QFile f(configPath());
        // A file that is missing or cannot be opened reads as empty bytes.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString tempFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_root.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
        return path;
    }
    QString root() const { return m_root.path(); }

    ManualClock clock{kEpochMs};
    ConfigService* config = nullptr;
    QString programDir;

private:
    // Removes the folder and its content when the fixture is destroyed, which is after TearDown
    // has let go of the services.
    QTemporaryDir m_root;
};

inline QString savePng(QWidget* w, const QString& name)
{
    return saveWidgetPng(w, QStringLiteral("settings"), name);
}

} // namespace morvi::test
