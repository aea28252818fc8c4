/*
 * Gives each test its own temporary folders and points the process at them through environment
 * variables, the current directory, the clock and the translation host, before any service is
 * started. All of these are process-wide, so tests using the fixture cannot run side by side in
 * one process.
 */
#pragma once

#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "common/i18n/translation.h"
#include "common/services/config_service.h"
#include "common/services/config_toml.h"
#include "global/clock.h"
#include "pages/main/global.h"
#include "global/service_registry.h"
#include "support/async_wait.h"

namespace morvi::test {

// A real config.toml in temporary program, application-data and current folders.
class ConfigFixture : public ::testing::Test
{
protected:
    // File names built from the clock contain this number, which lets tests spell them out in
    // full.
    static constexpr qint64 kEpochMs = 1'718'000'000'000;

    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        programDir = m_root.filePath(QStringLiteral("program"));
        appDataDir = m_root.filePath(QStringLiteral("appdata"));
        currentDir = m_root.filePath(QStringLiteral("cwd"));
        for (const QString& d : {programDir, appDataDir, currentDir})
            ASSERT_TRUE(QDir().mkpath(d));
        qputenv("MORVI_PROGRAM_DIR", programDir.toUtf8());
        qputenv("APPDATA", appDataDir.toUtf8());
        m_oldCurrent = QDir::currentPath();
        QDir::setCurrent(currentDir);
        Clock::setInstance(&clock);
        TranslationHost::current().setLocale(std::nullopt);
    }

    void TearDown() override
    {
        // Leaves the temporary folder before m_root deletes it: members are destroyed after
        // TearDown, and Windows does not remove a folder that is still the current one.
        QDir::setCurrent(m_oldCurrent);
        Clock::setInstance(nullptr);
        qunsetenv("MORVI_PROGRAM_DIR");
        qunsetenv("APPDATA");
        TranslationHost::current().setLocale(std::nullopt);
    }

    QString configPath() const { return QDir(programDir).filePath(QStringLiteral("config.toml")); }

    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        // ASSERT_TRUE needs a function returning void and leaves only this helper, not the test
        // that called it.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    static QByteArray readFile(const QString& path)
    {
        QFile f(path);
        // A file that cannot be opened gives the same empty result as an empty one.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The file on disk read back by the TOML reader.
    static Json parsedFile(const QString& path)
    {
        const auto parsed = ConfigToml::parse(readFile(path));
        return parsed.tables.value_or(Json());
    }

    std::unique_ptr<ConfigService> startService()
    {
        auto service = std::make_unique<ConfigService>();
        await(service->init());
        return service;
    }
    std::unique_ptr<ConfigService> startWith(const QByteArray& toml)
    {
        // The text must be in place first, because init() is what reads it.
        writeFile(configPath(), toml);
        return startService();
    }

    ManualClock clock{kEpochMs};
    QString programDir;
    QString appDataDir;
    QString currentDir;

private:
    QTemporaryDir m_root;
    QString m_oldCurrent;
};

} // namespace morvi::test
