/*
 * Runs a BlueprintController over a temporary folder and lets a test create blueprints from the
 * built-in templates, replay backtests and inspect what was left behind. SetUp registers the
 * editor and keeps a plain pointer to it, which the helpers go through, so none of them works
 * before it. What a replay did is then read from three places: the editor's log records, the cache
 * folder on disk and the requests counted by the fake exchange.
 */
#pragma once

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "blueprint_app/editor/blueprint_controller.h"
#include "blueprint_app/execution/backtest_kline_cache.h"
#include "blueprint_core/services/templates.h"
#include "support/binance_fixture.h"

namespace morvi::test {

// An editor over a temporary workspace with the real Binance service in front of the fake Binance.
class ExecutionCase : public BinanceFixture
{
protected:
    void SetUp() override
    {
        BinanceFixture::SetUp();
        ASSERT_TRUE(dir.isValid());
        storage = dir.path() + QStringLiteral("/blueprint");
        editor = &ServiceRegistry::instance().put(std::make_unique<BlueprintController>(nullptr, nullptr, storage));
        editor->setReplayPaced(false);
    }
    void TearDown() override
    {
        // An ASSERT that fails in SetUp leaves the pointer null, and gtest still calls TearDown.
        if (editor) {
            await(editor->fileWriter().flush());
            editor->backtestKlineCache().waitForDisk();
        }
        BinanceFixture::TearDown();
    }

    BlueprintDocument createFromTemplate(const QString& templateId)
    {
        for (const BlueprintTemplate& t : BlueprintTemplateLibrary::builtIns())
            if (t.id == templateId)
                return *await(editor->createBlueprint(t.id, t));
        // An unknown id fails the test without stopping it, and the caller goes on with an empty
        // document.
        ADD_FAILURE() << "no template " << templateId.toStdString();
        return {};
    }

    // The editor log, oldest first.
    QStringList logLines() const
    {
        QStringList out;
        for (auto it = editor->logRecords.items().rbegin(); it != editor->logRecords.items().rend(); ++it)
            out << it->level + u' ' + it->message;
        return out;
    }
    bool logHas(const QString& key, const QList<QPair<QString, QString>>& params = {}) const
    {
        // The whole text must match, parameters included; the level is not compared.
        const QString m = BlueprintController::text(key, params);
        for (const auto& r : editor->logRecords.items())
            if (r.message == m)
                return true;
        return false;
    }
    int logCount(const QString& needle) const
    {
        int n = 0;
        // Counts records, not occurrences: a message holding the needle twice adds 1.
        for (const auto& r : editor->logRecords.items())
            n += r.message.contains(needle) ? 1 : 0;
        return n;
    }
    QStringList cacheFiles() const
    {
        return QDir(storage + QStringLiteral("/backtest_kline_cache")).entryList(QDir::Files, QDir::Name);
    }
    int klineRequests() const
    {
        return int(fake.requestsTo(QStringLiteral("/fapi/v1/klines")).size() + fake.requestsTo(QStringLiteral("/api/v3/klines")).size());
    }
    void runReplay(qint64 start, qint64 end, const QString& symbol = {}, bool debug = false)
    {
        editor->resetBacktestSession();
        try {
            await(editor->runBacktestReplay(start, end, symbol, debug, debug), 120000);
        } catch (const std::exception& e) {
            // An exception becomes a test failure with the log so far, and the caller carries on.
            ADD_FAILURE() << e.what() << "\n" << logLines().join(u'\n').toStdString();
        }
    }

    QTemporaryDir dir;
    QString storage;
    // Not owned: SetUp moved the owning pointer into the registry.
    BlueprintController* editor = nullptr;
};

} // namespace morvi::test
