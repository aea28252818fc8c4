/*
 * Loads candles for the home chart with retries, and passes loaded history on to the mounted chart
 * through a hook installed at run time. The hooks sit in one process-wide store, set by
 * setRuntimeHooks and read by rerunMountedChartOutputForHistory, which returns 0 while no refresh
 * hook is set.
 */
#include "pages/home/home_chart_data.h"

#include <QDebug>

#include "common/models/trade_platform.h"
#include "common/services/account/api_account_service.h"
#include "common/services/market/trade_platform_service.h"
#include "common/utils/account_key_utils.h"
#include "global/clock.h"
#include "global/json.h"
#include "global/service_registry.h"

namespace morvi::HomeChartData {

namespace {
HomeChartRuntimeHooks& hooksStore()
{
    // Built on first use, so hooks can be set even during static initialisation.
    static HomeChartRuntimeHooks hooks;
    return hooks;
}
} // namespace

void setRuntimeHooks(HomeChartRuntimeHooks hooks)
{
    hooksStore() = std::move(hooks);
}

const HomeChartRuntimeHooks& runtimeHooks()
{
    return hooksStore();
}

QCoro::Task<int> rerunMountedChartOutputForHistory(qix::KLineList candles, QString interval, QString type,
                                                   QString symbol)
{
    // A copy, so replacing the hooks during the await does not destroy the running function.
    const auto refresh = hooksStore().refreshMountedChartVisualSceneForHistory;
    if (!refresh)
        co_return 0;
    std::optional<Json> account;
    if (auto* accounts = tryFind<ApiAccountService>())
        account = accounts->currentLoggedInAccount();
    // With nobody logged in, the refresh still runs, with an empty key and platform.
    const QString accountKey = account ? AccountKeyUtils::resolve(*account) : QString();
    const QString platform = account ? JsonRead::str(*account, "platform").trimmed() : QString();
    co_return co_await refresh(accountKey, platform, candles, interval, type, symbol);
}

// Parameters are taken by value because the coroutine needs them after it suspends.
QCoro::Task<qix::KLineList> fetchKline(QString symbol, QString interval, std::optional<QString> mode, QString type,
                                       std::optional<qint64> endTime)
{
    QString lastError;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        try {
            // Looked up per attempt: the market-data exchange may change while the chart loads.
            TradePlatformService& service = TradePlatform::getTradePlatformService();
            const TradePlatformService::KlineRange range{std::nullopt, endTime};
            const QString contractType = mode.value_or(QString());
            qix::KLineList list = co_await service.fetchKline(symbol, interval, kPageSize, contractType, type, range);
            if (!list.isEmpty())
                co_return list;
            // The last attempt decides: an error followed by an empty answer gives an empty list,
            // an empty answer followed by an error throws.
            lastError.clear();
        } catch (const std::exception& e) {
            lastError = QString::fromUtf8(e.what());
            qDebug().noquote() << QStringLiteral("[HomeChartData][kline][retry] symbol=%1 interval=%2 attempt=%3 error=%4")
                                      .arg(symbol, interval)
                                      .arg(attempt)
                                      .arg(lastError);
        }
        // Waits one step after the first attempt, two after the second, and not at all after the
        // last. It stands outside the handler because co_await is not allowed in a catch block.
        if (attempt < kAttempts)
            co_await sleepFor(attempt * kRetryStepMs);
    }
    if (!lastError.isEmpty())
        throw KlineHistoryError(lastError.toStdString());
    co_return qix::KLineList{};
}

} // namespace morvi::HomeChartData
