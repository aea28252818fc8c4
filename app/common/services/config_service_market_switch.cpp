// The market-mode switch of ConfigService: six named steps shown in the full-screen mask.
#include <memory>

#include <QDebug>

#include <QCoro/QCoroSignal>

#include "common/i18n/translation.h"
#include "common/services/bridges/home_presentation_bridge_service.h"
#include "common/services/config_service.h"
#include "common/services/database_service.h"
#include "common/services/market_list_loader.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

namespace {

// Moves the application from one market mode to another in named steps. changeMarketMode resets
// the observable switch state, then passes each step to runMarketSwitchTask, which races it
// against a time-out and records the result under the task's id. The mode and quote steps come
// first and must succeed, since the quote step reads the mode that the mode step has set; a
// failure in a later step makes the result partial. At the end the status text is set, the mask
// hidden and a warning raised if its hook is installed. The hooks live in one static object, apart
// from any ConfigService instance.
ConfigService::MarketSwitchHooks& hooks()
{
    static ConfigService::MarketSwitchHooks h;
    return h;
}

// Completes once, with the body's outcome or the time-out, whichever comes first.
class StepOutcome final : public QObject
{
    Q_OBJECT
public:
    bool done = false;
    bool ok = false;
    QString error;
    void finish(bool success, const QString& err)
    {
        // Body and timer both report here. Whichever comes second finds done set and is dropped,
        // so finished() is emitted once and ok and error keep the first result.
        if (done)
            return;
        done = true;
        ok = success;
        error = err;
        emit finished();
    }
signals:
    void finished();
};

// Turns every way the body can end, including a throw from the call itself, into one finish()
// call, so no exception of the body is lost in a task nobody awaits any more. The body is taken by
// value: its captures then live in this coroutine's frame, even when the step has already timed
// out.
QCoro::Task<void> runBody(std::function<QCoro::Task<void>()> body, QPointer<StepOutcome> outcome)
{
    QString error;
    bool ok = true;
    try {
        QCoro::Task<void> work = body();
        co_await std::move(work);
    } catch (const std::exception& e) {
        ok = false;
        error = QString::fromUtf8(e.what());
    } catch (...) {
        ok = false;
        error = QStringLiteral("unknown error");
    }
    // Null after a time-out: runMarketSwitchTask has returned by then and its outcome object is
    // gone.
    if (outcome)
        outcome->finish(ok, error);
}

void setTaskStatus(const QString& id, MarketSwitchTaskStatus status)
{
    auto& config = find<ConfigService>();
    // Tasks are matched by id, so an id that buildMarketSwitchTasks does not list changes no
    // status. The progress is computed after the update, from the new statuses.
    config.marketModeSwitchTasks().update([&](std::vector<MarketSwitchTaskState>& tasks) {
        for (auto& t : tasks)
            if (t.id == id)
                t.status = status;
    });
    config.marketModeSwitchProgress().set(
        ConfigService::recalculateMarketSwitchProgress(config.marketModeSwitchTasks().items()));
}

class StrictStepFailed : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Runs one step with its time-out. A strict step throws on failure; a soft one answers false.
QCoro::Task<bool> runMarketSwitchTask(std::function<QCoro::Task<void>()> body, QString id, bool strict)
{
    setTaskStatus(id, MarketSwitchTaskStatus::running);
    auto outcome = std::make_shared<StepOutcome>();
    QPointer<StepOutcome> guard(outcome.get());
    TimerHandle timeout = Clock::singleShot(ConfigService::kMarketSwitchTaskTimeoutMs, outcome.get(), [guard] {
        if (guard)
            guard->finish(false, QStringLiteral("timed out after 20 s"));
    });
    QCoro::Task<void> running = runBody(body, guard);  // abandoned, not cancelled, on a time-out
    // A body that never suspends has already finished here. Its signal has been emitted, so
    // waiting for it now would never end.
    if (!outcome->done)
        co_await qCoro(outcome.get(), &StepOutcome::finished);
    timeout.cancel();
    if (outcome->ok) {
        setTaskStatus(id, MarketSwitchTaskStatus::success);
        co_return true;
    }
    setTaskStatus(id, MarketSwitchTaskStatus::failed);
    // A strict failure leaves by exception, which skips the remaining steps in changeMarketMode;
    // their tasks stay pending.
    if (strict)
        throw StrictStepFailed(outcome->error.toStdString());
    qDebug().noquote() << "changeMarketMode soft task failed(" + id + "): " + outcome->error;
    co_return false;
}

QCoro::Task<void> modeStep(QString target)
{
    auto& config = find<ConfigService>();
    config.marketMode().set(target);
    co_await DatabaseService::to().upsertConfig(target);
}

QCoro::Task<void> quoteStep()
{
    auto& config = find<ConfigService>();
    config.symbolListReady().set(false);
    co_await ConfigService::getSymbolNavList();
    // Without a registered loader the step still succeeds, with just the navigation list
    // refreshed.
    if (auto* list = tryFind<MarketListLoader>()) {
        co_await list->getSymbolListData();
        co_await list->getSymbolList();
    }
}

// An unset hook counts as a step that succeeded, so the switch also completes without the layers
// that install hooks.
QCoro::Task<void> optionalStep(std::function<QCoro::Task<void>()> step)
{
    if (!step)
        co_return;
    QCoro::Task<void> work = step();
    co_await std::move(work);
}

QCoro::Task<void> chartStep()
{
    if (auto* bridge = tryFind<HomePresentationBridgeService>())
        bridge->resetChartsForMode();
    co_return;
}

QCoro::Task<void> dataListStep(QString target)
{
    if (auto* bridge = tryFind<HomePresentationBridgeService>())
        bridge->resetDataListForMarketMode(target);
    co_return;
}

} // namespace

void ConfigService::setMarketSwitchHooks(MarketSwitchHooks h)
{
    // Replaces the whole set. To change one hook and keep the others, start from a copy of
    // marketSwitchHooks().
    hooks() = std::move(h);
}

const ConfigService::MarketSwitchHooks& ConfigService::marketSwitchHooks()
{
    return hooks();
}

// The ids must equal those changeMarketMode passes to runMarketSwitchTask. The number of entries
// is the divisor of the progress: with six, each finished task adds about 16.7 percent.
std::vector<MarketSwitchTaskState> ConfigService::buildMarketSwitchTasks()
{
    return {
        {QStringLiteral("mode"), QStringLiteral("switch_mode_config"), MarketSwitchTaskStatus::pending},
        {QStringLiteral("quote"), QStringLiteral("refresh_market_quotes"), MarketSwitchTaskStatus::pending},
        {QStringLiteral("market_ws"), QStringLiteral("switch_market_ws"), MarketSwitchTaskStatus::pending},
        {QStringLiteral("account_ws"), QStringLiteral("switch_account_ws"), MarketSwitchTaskStatus::pending},
        {QStringLiteral("chart"), QStringLiteral("switch_chart"), MarketSwitchTaskStatus::pending},
        {QStringLiteral("data_list"), QStringLiteral("switch_data_list"), MarketSwitchTaskStatus::pending},
    };
}

// A failed task counts as finished, so a partial switch still reaches 100. A running one counts
// 0.45: one success, one running and four pending give 1.45 / 6, about 24.2 percent. No tasks give
// 0, which also avoids dividing by zero.
double ConfigService::recalculateMarketSwitchProgress(const std::vector<MarketSwitchTaskState>& tasks)
{
    if (tasks.empty())
        return 0;
    double sum = 0;
    for (const auto& t : tasks) {
        if (t.status == MarketSwitchTaskStatus::success || t.status == MarketSwitchTaskStatus::failed)
            sum += 1;
        else if (t.status == MarketSwitchTaskStatus::running)
            sum += 0.45;
    }
    return std::clamp(sum / double(tasks.size()) * 100.0, 0.0, 100.0);
}

// Makes one line of at most 123 characters, 120 of the text plus the dots. Blank text becomes the
// translated unknown_error.
QString ConfigService::shortError(const QString& error)
{
    QString t = error;
    t.replace(u'\n', u' ');
    t.replace(u'\r', u' ');
    t = t.trimmed();
    if (t.isEmpty())
        return lookUpText(QStringLiteral("unknown_error"));
    if (t.size() > 120)
        t = t.left(120) + QStringLiteral("...");
    return t;
}

void ConfigService::showFullMask(QObject* view)
{
    auto& config = find<ConfigService>();
    // The panel is set before the mask becomes visible, so whoever reacts to the visibility finds
    // it in place; hideFullMask goes the other way round. The pointer does not own the panel and
    // hiding does not delete it.
    config.fullMaskWidget().set(QPointer<QObject>(view));
    config.fullMaskVisible().set(true);
}

void ConfigService::hideFullMask()
{
    auto& config = find<ConfigService>();
    config.fullMaskVisible().set(false);
    config.fullMaskWidget().set(QPointer<QObject>());
}

QCoro::Task<void> ConfigService::changeMarketMode(QString rawTarget)
{
    auto& config = find<ConfigService>();
    const QString target = rawTarget.trimmed();
    // The comparison is case-sensitive, and a request made while a switch is running is dropped,
    // not queued.
    if (target.isEmpty() || target == config.marketMode().value() || config.marketModeSwitching().value())
        co_return;

    config.marketModeSwitching().set(true);
    config.marketModeSwitchTarget().set(target);
    config.marketModeSwitchProgress().set(0);
    config.marketModeSwitchCurrentItem().set(
        lookUpTextWithParams(QStringLiteral("market_switch_preparing"), {{QStringLiteral("mode"), target}}));
    config.marketModeSwitchTasks().assignAll(buildMarketSwitchTasks());
    if (hooks().buildProgressView)
        showFullMask(hooks().buildProgressView(target));
    else
        showFullMask(nullptr);

    QString error;
    bool partial = false;
    try {
        // Named locals throughout: GCC 12 mishandles temporaries in coroutine call arguments.
        std::function<QCoro::Task<void>()> mode = [target] { return modeStep(target); };
        const QString modeId = QStringLiteral("mode");
        co_await runMarketSwitchTask(mode, modeId, true);
        std::function<QCoro::Task<void>()> quote = [] { return quoteStep(); };
        const QString quoteId = QStringLiteral("quote");
        co_await runMarketSwitchTask(quote, quoteId, true);
        // Copied just before its step: a hook installed since the switch began is used, and
        // replacing the hooks later does not touch the running step.
        const auto marketWsHook = hooks().switchMarketWs;
        std::function<QCoro::Task<void>()> marketWs = [marketWsHook] { return optionalStep(marketWsHook); };
        const QString marketWsId = QStringLiteral("market_ws");
        const bool marketWsOk = co_await runMarketSwitchTask(marketWs, marketWsId, false);
        if (!marketWsOk)
            partial = true;
        const auto accountHook = hooks().reconnectAccountSessions;
        std::function<QCoro::Task<void>()> accountWs = [accountHook] { return optionalStep(accountHook); };
        std::function<QCoro::Task<void>()> chart = [] { return chartStep(); };
        std::function<QCoro::Task<void>()> dataList = [target] { return dataListStep(target); };
        const QString accountId = QStringLiteral("account_ws");
        const QString chartId = QStringLiteral("chart");
        const QString dataListId = QStringLiteral("data_list");
        // The last three run side by side.
        QCoro::Task<bool> accountTask = runMarketSwitchTask(accountWs, accountId, false);
        QCoro::Task<bool> chartTask = runMarketSwitchTask(chart, chartId, false);
        QCoro::Task<bool> dataListTask = runMarketSwitchTask(dataList, dataListId, false);
        // QCoro tasks start when called, so all three are under way by now and the order of these
        // awaits does not matter. Each has its own time-out.
        const bool accountOk = co_await std::move(accountTask);
        const bool chartOk = co_await std::move(chartTask);
        const bool dataListOk = co_await std::move(dataListTask);
        partial = partial || !accountOk || !chartOk || !dataListOk;
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
        // An empty error means success further down, so an exception without text gets a blank
        // one. shortError trims it and shows unknown_error.
        if (error.isEmpty())
            error = QStringLiteral(" ");
        qDebug().noquote() << "changeMarketMode failed: " + error;
    }

    const bool success = error.isEmpty() && !partial;
    QString statusKey = QStringLiteral("market_switch_complete");
    if (!error.isEmpty())
        statusKey = QStringLiteral("market_switch_failed");
    else if (partial)
        statusKey = QStringLiteral("market_switch_complete_partial");
    if (success) {
        config.marketModeSwitchTasks().update([](std::vector<MarketSwitchTaskState>& tasks) {
            for (auto& t : tasks)
                if (t.status == MarketSwitchTaskStatus::pending)
                    t.status = MarketSwitchTaskStatus::success;
        });
        config.marketModeSwitchProgress().set(100);
    } else {
        // After a strict failure the rest stays pending: if the quote step fails, two of six tasks
        // are finished and the bar stops at about 33.3.
        config.marketModeSwitchProgress().set(recalculateMarketSwitchProgress(config.marketModeSwitchTasks().items()));
    }
    config.marketModeSwitchCurrentItem().set(lookUpText(statusKey));
    config.marketModeSwitching().set(false);

    // Leaves the final status readable for a moment. The warning comes after the mask is gone, so
    // the mask does not cover it.
    co_await sleepFor(450);
    hideFullMask();
    if (!success && hooks().showWarning) {
        const QString message = !error.isEmpty() ? shortError(error)
                                                 : lookUpText(QStringLiteral("market_switch_partial_failure"));
        hooks().showWarning(QStringLiteral("market_switch_exception"), message);
    }
}

} // namespace morvi

#include "config_service_market_switch.moc"
