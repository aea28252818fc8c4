// The resource tree's quick replay in the real app: the grid template set to one-second bars, its menu's backtest
// clicked, replays 100,000 bars of the fake Binance with its chart scene at the replay window's pace (8,000 bars at
// that size's pace under the sanitizers).
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>

#include <iostream>

#include "blueprint_core/services/file_codec.h"
#include "blueprint_core/services/templates.h"
#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/context_menu_probe.h"
#include "e2e/fake_endpoints.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_binance.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeBinance;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MORVI_E2E_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MORVI_E2E_SANITIZED 1
#endif
#endif

// The replay's pacing of a large run: a pause of 8 ms after every 20 bars, 2,500 bars/s. The engine under the
// sanitizers runs several times slower than the product's build, below that pace (and below the 1,000 bars/s of
// runs up to 24,000 bars once the machine is busy); there the run is the largest paced at 12 ms after every 5
// bars (417 bars/s), which it keeps ahead of.
#ifdef MORVI_E2E_SANITIZED
constexpr qint64 kBars = 8000;
constexpr qint64 kChunkBars = 5;
constexpr qint64 kPauseMs = 12;
#else
constexpr qint64 kBars = 100000;
constexpr qint64 kChunkBars = 20;
constexpr qint64 kPauseMs = 8;
#endif

// The shipped grid template on one-second bars, named so that it is told apart from the shipped one in the tree.
bool writeGridPackage(const AppProcess& app)
{
    const auto grid = BlueprintTemplateLibrary::buildTemplate(QStringLiteral("tpl_demo_grid_trading"), 1700000000000);
    if (!grid)
        return false;
    JsonObject metadata = grid->metadata();
    metadata["interval"] = "1s";
    JsonObject execution = metadata["execution"].as_object();
    execution["interval"] = "1s";
    metadata["execution"] = std::move(execution);
    const BlueprintDocument doc(grid->id(), QStringLiteral("Grid Seconds"), grid->version(), 1700000000000, grid->nodes(),
                                grid->connections(), std::move(metadata));
    const QString folder = QDir(app.programDir()).filePath(QStringLiteral("data/blueprint"));
    QDir().mkpath(folder);
    QFile f(QDir(folder).filePath(doc.id() + QStringLiteral(".blueprint")));
    return f.open(QIODevice::WriteOnly) && f.write(BlueprintFileCodecService().encodePackage(doc, true, 1700000000000)) > 0;
}

using image::near;

using image::bandsOf;

} // namespace

using BlueprintQuickReplay = XvfbWindowManagerCase;

TEST_P(BlueprintQuickReplay, AHundredThousandBarsOfTheGridReplayAtTheWindowsPace)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeBinance binance;
    ASSERT_TRUE(binance.start());
    // 100,000 closed one-second bars, the last a few seconds before the start: the quick replay's range (the month up
    // to the end of today) holds them all on any day at any hour.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 last = now - now % 1000 - 5000;
    binance.klineOpenTimes[QStringLiteral("1s")] = {last - (kBars - 1) * 1000, last};

    AppProcess app;
    app.useBackend(backend);
    useFakeBinanceEndpoints(app, binance);
    app.useDisplay(display());
    ASSERT_TRUE(writeGridPackage(app));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
    const auto window = mainWindowPastLogin(app, display());
    ASSERT_TRUE(window);
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[ResourceManagement] tree "), 30000)) << app.output().toStdString();
    // The tree's menu acts through the blueprint editor, made when its page is first shown: the editor's page in the
    // left rail, then home again.
    const QImage first = window->grabSettled();
    const QRect quotes(50, 45, 290, 100);
    ASSERT_TRUE(display().click(window->toScreen({24, 43 + 3 * 53 + 24})));
    ASSERT_TRUE(app.waitUntil([&] { return image::differingShare(first, window->grab(), quotes, 12) > 0.1; }, 10000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("quick-replay-no-editor")).toStdString();
    window->grabSettled();
    ASSERT_TRUE(display().click(window->toScreen({24, 43 + 24})));
    ASSERT_TRUE(app.waitUntil([&] { return image::differingShare(first, window->grab(), quotes, 12) < 0.02; }, 10000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("quick-replay-no-home")).toStdString();
    const QImage home = window->grabSettled();
    XvfbDisplay::save(home, QStringLiteral("quick-replay-1-home"));

    // The tree in the left panel's lower half: its orange "Add" and "Create" on the account and blueprint rows, then
    // the "Local" folder and its first entry, the package written above (the shipped templates follow it).
    const std::optional<QPoint> treeRow = resourceTreeRow(home, 1, QStringLiteral("quick-replay"));
    ASSERT_TRUE(treeRow);
    const QPoint row = window->toScreen(*treeRow);

    // Its menu, found where it opened; its first entry is the quick replay.
    const std::optional<QRect> menu = contextMenuAt(app, display(), *window, row, QStringLiteral("quick-replay"));
    ASSERT_TRUE(menu);
    XvfbDisplay::save(display().screenshot(), QStringLiteral("quick-replay-2-menu"));
    ASSERT_TRUE(display().click(firstContextMenuEntry(*menu)));

    // The replay runs in its window at once, at its pacing.
    const QRegularExpression completed(
        QStringLiteral("\\[BlueprintExecution\\]\\[INFO\\] [^\\n]* completed: (\\d+) bars, elapsed (\\d+) ms, speed ([\\d.]+) bars/s"));
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[BlueprintExecution]"), 30000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("quick-replay-not-started")).toStdString();
    const auto ended = [&] {
        return completed.match(app.output()).hasMatch() || app.output().contains(QStringLiteral("[BlueprintExecution][ERROR]"));
    };
    ASSERT_TRUE(app.waitUntil(ended, 60000) && completed.match(app.output()).hasMatch())
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("quick-replay-no-run")).toStdString() << "\n"
        << app.output().toStdString();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("quick-replay-3-done"));
    const QString out = app.output();
    const auto m = completed.match(out);
    const qint64 bars = m.captured(1).toLongLong();
    const qint64 elapsed = m.captured(2).toLongLong();
    EXPECT_EQ(bars, kBars);
    // The pauses alone take a pause per chunk of bars; a run bound by them spends less time on its bars than in the
    // pauses, on a busy machine too (a run bound by the engine's 1.3 k bars/s took three times the pauses).
    const qint64 paced = (bars + kChunkBars - 1) / kChunkBars * kPauseMs;
    std::cout << "[e2e] quick replay: " << bars << " bars in " << elapsed << " ms, pauses " << paced << " ms\n";
    EXPECT_GE(elapsed, paced) << "the replay outran its pacing";
    EXPECT_LT(elapsed, 2 * paced) << "the engine, not the pacing, bounds the run";
    EXPECT_FALSE(out.contains(QStringLiteral("through the full pass"))) << out.toStdString();
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(E2E, BlueprintQuickReplay,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
