#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QHash>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include "blueprint_app/execution/backtest_kline_loader.h"
#include "blueprint_core/models/graph.h"

namespace morvi {

class AsyncCompleter;

struct BacktestOpenInterestSeriesData
{
    std::vector<double> values;
    std::vector<qint64> timestamps;
    QString period;
};

// Open-interest history of Binance USDⓈ-M futures for the last 30 days, 500 points a page and at most 100
// pages, kept 10 minutes per symbol, timeframe and range. Loads of one key at the same time share one fetch.
class BacktestOpenInterestLoader
{
public:
    static constexpr int kPageLimit = 500;
    static constexpr int kMaxPages = 100;
    static constexpr qint64 kHistoryMs = 2'592'000'000;
    static constexpr qint64 kFreshMs = 600'000;

    // `baseUrl` gives the futures REST base (it may throw for a missing configuration).
    BacktestOpenInterestLoader(std::function<QString()> baseUrl, std::function<qint64()> nowMs, BacktestLogSink log);

    // The timeframes the document's open-interest nodes ask for; blank and "runtime" stand for the interval.
    static QStringList collectTimeframes(const BlueprintDocument& document, const QString& executionInterval);
    static QString normalizePeriod(const QString& timeframe);

    QCoro::Task<BacktestOpenInterestSeriesData> load(qint64 endTime, QString timeframe, qint64 startTime, QString symbol);

private:
    struct Entry
    {
        BacktestOpenInterestSeriesData data;
        qint64 updatedAtMs = 0;
    };
    struct Load;
    QCoro::Task<BacktestOpenInterestSeriesData> fetch(qint64 endTime, QString timeframe, QString period,
                                                      qint64 startTime, QString symbol);

    std::function<QString()> m_baseUrl;
    std::function<qint64()> m_now;
    BacktestLogSink m_log;
    QHash<QString, Entry> m_entries;
    QHash<QString, std::shared_ptr<Load>> m_loads;
};

} // namespace morvi
