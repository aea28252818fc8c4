/*
 * Runs the application twice against local fakes and checks the indicator values it logs. The
 * first process leaves a template on disk, which the test decodes; the second, on the same
 * folders, backtests a renamed copy of it. The decoded document then serves as the specification:
 * its connections show which plots to check and its node parameters give period and window. The
 * expected values come from the closes that were fed to the fake exchange, so both sides start
 * from identical numbers.
 */
#include <cmath>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "blueprint_core/services/file_codec.h"
#include "common/i18n/translation.h"
#include "e2e/backtest_tree.h"
#include "e2e/fake_endpoints.h"
#include "support/fake_backend.h"
#include "support/fake_exchange.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeExchange;
using test::FakeVenue;

namespace {

// Gives null when the node has no such key, so callers that dereference the result rely on the
// template setting it.
const Json* paramOf(const BlueprintNodeInstance& n, const char* key)
{
    return n.params().if_contains(key);
}

} // namespace

using BlueprintIndicatorsE2E = TreeBacktestCase;

// The real app backtests, from the resource tree, the shipped trend template (a package made of the copy it
// writes into its data folder) over the fake exchange's candles: its fast and slow EMA plots carry, at the last
// bar, the EMA of the visible candles worked out here from the same candles.
TEST_F(BlueprintIndicatorsE2E, TheShippedTrendTemplatePlotsItsEmas)
{
    Translation::ensureRegistered();
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeExchange binance(FakeVenue::Binance);
    ASSERT_TRUE(binance.start());
    constexpr qint64 kQuarter = 15 * 60000;
    // Closed bars ending before the start, inside the tree's backtest range (the month up to the end of today).
    const qint64 t0 = QDateTime::currentMSecsSinceEpoch() / kQuarter * kQuarter - 302 * kQuarter;
    // Holds the same doubles the candles carry, in the same order, so the later comparison has no
    // conversion error of its own.
    std::vector<double> closes;
    QList<test::FakeCandle> candles;
    double prev = 100;
    for (int i = 0; i < 300; ++i) {
        const double close = std::round((100 + 8 * std::sin(i / 23.0) + 1.3 * std::sin(i * 1.9)) * 100) / 100;
        // Each bar opens at the previous close, and high and low reach 0.4 beyond the body. The
        // first bar has open and close 100, high 100.4 and low 99.6.
        candles.push_back({t0 + i * kQuarter, prev, std::max(prev, close) + 0.4, std::min(prev, close) - 0.4, close, 10, true});
        closes.push_back(close);
        prev = close;
    }
    // The interval has to agree with the 15-minute spacing above and with the run settings given
    // to the package below.
    binance.setRestCandles("BTCUSDT", "15m", candles);

    // A first start writes the shipped templates.
    AppProcess first;
    first.useBackend(backend);
    first.setEndpoints(endpointsOf(binance));
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(first.waitForFirstFrame()) << first.output().toStdString();
    ASSERT_TRUE(first.stop()) << first.output().toStdString();
    const QString path = QDir(first.programDir()).filePath(QStringLiteral("data/blueprint/template/Trend Trading.qsvb"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    const auto decoded = BlueprintFileCodecService().decodeDocumentBytes(file.readAll());
    ASSERT_TRUE(decoded.ok()) << decoded.error.toStdString();

    AppProcess app(first.folders());
    app.useBackend(backend);
    app.setEndpoints(endpointsOf(binance));
    app.useDisplay(display());
    // The package must be in place before this process starts. The copy gets its own id and name,
    // apart from the shipped template.
    ASSERT_TRUE(writeBlueprintPackage(app,
                                      withRunSettings(*decoded.document, QStringLiteral("trend_copy"), QStringLiteral("Trend Copy"),
                                                      QStringLiteral("BTCUSDT"), QStringLiteral("15m")),
                                      t0));
    ASSERT_TRUE(app.start());
    const QString failed = startBacktestFromTree(app, display(), QStringLiteral("indicators-backtest"));
    ASSERT_TRUE(failed.isEmpty()) << failed.toStdString() << "\n" << app.output().toStdString();
    // The streamed operands are evaluated only on failure, so the screenshot is taken only when
    // the backtest does not end in time.
    ASSERT_TRUE(waitForBacktestEnd(app, 60000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("indicators-backtest-no-run")).toStdString() << "\n"
        << app.output().toStdString();
    const QString out = app.output();
    // The space after 300 keeps a longer number such as 3000 from matching.
    ASSERT_TRUE(out.contains(QStringLiteral("[backtest][done] bars=300 "))) << out.toStdString();

    // Each plot fed by an EMA node: the EMA seeded with the first visible close of the candle node's window.
    const BlueprintDocument& doc = *decoded.document;
    auto nodeById = [&](const QString& id) -> const BlueprintNodeInstance* {
        for (const auto& n : doc.nodes())
            if (n.id() == id)
                return &n;
        return nullptr;
    };
    int checked = 0;
    for (const auto& c : doc.connections()) {
        const BlueprintNodeInstance* from = nodeById(c.fromNodeId());
        const BlueprintNodeInstance* to = nodeById(c.toNodeId());
        // The null test comes first because a connection's end may name no node in the document.
        if (!from || !to || from->schemaId() != u"indicator.ema" || to->schemaId() != u"chart.plots")
            continue;
        const int period = int(paramOf(*from, "period")->to_number<double>());
        const BlueprintNodeInstance* source = nullptr;
        for (const auto& d : doc.connections())
            if (d.toNodeId() == from->id() && d.toPortKey() == u"series")
                source = nodeById(d.fromNodeId());
        ASSERT_TRUE(source && source->schemaId() == u"market.get_ohlcv");
        const std::size_t limit = std::size_t(paramOf(*source, "limit")->to_number<double>());
        // With 300 closes and a limit of 240 the window starts at index 60; with a limit of 500 it
        // starts at 0. Comparing first avoids wrapping the unsigned subtraction.
        const std::size_t start = closes.size() > limit ? closes.size() - limit : 0;
        const double a = 2.0 / (period + 1);
        double ema = closes[start];
        for (std::size_t i = start + 1; i < closes.size(); ++i)
            ema = closes[i] * a + ema * (1 - a);
        // The id is escaped so that any regex metacharacters in it match literally.
        const QRegularExpression re(QStringLiteral("\\[backtest\\]\\[plot\\] node=%1 points=(\\d+) last=(\\S+)")
                                        .arg(QRegularExpression::escape(to->id())));
        const auto m = re.match(out);
        ASSERT_TRUE(m.hasMatch()) << to->id().toStdString() << "\n" << out.toStdString();
        EXPECT_GT(m.captured(1).toInt(), 1) << to->id().toStdString();
        // The tolerance is relative: around a value of 100 it allows about 1e-7, so the log has to
        // print the value with enough digits.
        EXPECT_NEAR(m.captured(2).toDouble(), ema, 1e-9 * std::abs(ema)) << to->id().toStdString() << " EMA " << period;
        ++checked;
    }
    // Without this count the test would pass with nothing compared if no connection matched the
    // filter.
    EXPECT_EQ(checked, 2) << "the fast and the slow EMA plots";
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}
