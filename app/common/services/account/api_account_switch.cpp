#include <memory>

#include <QDebug>

#include <QCoro/QCoroSignal>

#include "common/i18n/translation.h"
#include "common/services/account/api_account_service.h"
#include "common/services/config_service.h"
#include "common/services/database_service.h"
#include "common/services/user_data/account_user_ws_service.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

namespace {

QString shortError(const QString& text)
{
    QString t = text;
    t.replace(u'\n', u' ');
    t = t.trimmed();
    if (t.isEmpty())
        return QStringLiteral("unknown_error");
    if (t.size() > 120)
        t = t.left(120) + QStringLiteral("...");
    return t;
}

QCoro::Task<void> sleepMs(qint64 ms, QObject* context)
{
    RxNotifier fired;
    ScopedTimer timer = Clock::singleShot(ms, context, [&fired] { emit fired.changed(); });
    co_await qCoro(&fired, &RxNotifier::changed);
}

} // namespace

double ApiAccountService::switchProgressOf(const QList<AccountSwitchTaskState>& tasks)
{
    if (tasks.isEmpty())
        return 0;
    double sum = 0;
    for (const AccountSwitchTaskState& t : tasks)
        sum += t.status == AccountSwitchTaskStatus::running ? 0.45
            : (t.status == AccountSwitchTaskStatus::success || t.status == AccountSwitchTaskStatus::failed) ? 1.0
                                                                                                             : 0.0;
    return std::clamp(sum / double(tasks.size()) * 100.0, 0.0, 100.0);
}

void ApiAccountService::setSwitchTaskState(const QString& id, AccountSwitchTaskStatus status)
{
    QList<AccountSwitchTaskState> tasks = m_switchTasks.value();
    for (AccountSwitchTaskState& t : tasks) {
        if (t.id == id) {
            t.status = status;
            m_switchTasks.set(tasks);
            m_switchProgress.set(switchProgressOf(tasks));
            return;
        }
    }
}

QCoro::Task<bool> ApiAccountService::runAccountSwitchTask(std::function<QCoro::Task<void>()> action, QString id,
                                                          QString title, bool strict)
{
    m_switchItem.set(title);
    setSwitchTaskState(id, AccountSwitchTaskStatus::running);
    struct Run
    {
        RxNotifier done;
        bool finished = false;
        std::exception_ptr error;
    };
    auto run = std::make_shared<Run>();
    [](std::shared_ptr<Run> state, std::function<QCoro::Task<void>()> work) -> QCoro::Task<void> {
        try {
            co_await work();
        } catch (...) {
            state->error = std::current_exception();
        }
        state->finished = true;
        emit state->done.changed();
    }(run, std::move(action));
    if (!run->finished) {
        const auto signalled = co_await qCoro(&run->done, &RxNotifier::changed, std::chrono::milliseconds(kSwitchTaskTimeoutMs));
        if (!signalled && !run->finished)
            run->error = std::make_exception_ptr(std::runtime_error("timed out after 20 seconds"));
    }
    if (!run->error) {
        setSwitchTaskState(id, AccountSwitchTaskStatus::success);
        co_return true;
    }
    setSwitchTaskState(id, AccountSwitchTaskStatus::failed);
    if (strict)
        std::rethrow_exception(run->error);
    try {
        std::rethrow_exception(run->error);
    } catch (const std::exception& e) {
        qWarning().noquote() << QStringLiteral("loginAccountWithProgress soft task failed(%1): ").arg(id)
                             << shortError(QString::fromUtf8(e.what()));
    } catch (...) {
    }
    co_return false;
}

QCoro::Task<void> ApiAccountService::loginAccountWithProgress(QString name, QString platform, Precheck precheck)
{
    name = name.trimmed();
    platform = platform.trimmed();
    if (name.isEmpty() || platform.isEmpty() || m_switching.value())
        co_return;
    const QString label = platform + QStringLiteral(" / ") + name;
    m_switching.set(true);
    m_switchTarget.set(label);
    m_switchProgress.set(0);
    m_switchItem.set(lookUpTextWithParams(QStringLiteral("switching_account_to"), {{QStringLiteral("account"), label}}));
    const QList<AccountSwitchTaskState> fresh{
        {QStringLiteral("precheck"), QStringLiteral("check_permission")},
        {QStringLiteral("login"), QStringLiteral("persist_login_account_state")},
        {QStringLiteral("cache"), QStringLiteral("reload_account_cache")},
        {QStringLiteral("runtime"), QStringLiteral("sync_account_runtime")},
        {QStringLiteral("symbols"), QStringLiteral("sync_account_symbol_catalog")},
        {QStringLiteral("account_ws"), QStringLiteral("reconnect_account_channels")},
    };
    m_switchTasks.set(fresh);
    if (m_switchPresenter.show)
        m_switchPresenter.show(label);

    using Action = std::function<QCoro::Task<void>()>;
    struct Step
    {
        const char* id;
        const char* title;
        bool strict;
        Action action;
    };
    const std::vector<Step> steps{
        {"precheck", "check_permission", true,
         [precheck]() -> QCoro::Task<void> {
             if (!precheck)
                 co_return;
             const std::optional<QString> refusal = co_await precheck();
             if (refusal && !refusal->trimmed().isEmpty())
                 throw ApiAccountSwitchPrecheckException(refusal->trimmed());
         }},
        {"login", "persist_login_account_state", true,
         [name, platform]() { return find<DatabaseService>().switchLoggedInApiAccount(platform, name); }},
        {"cache", "reload_account_cache", true, [this]() { return initAccountCache(true); }},
        {"runtime", "sync_account_runtime", false, [this]() { return refreshSymbolsFromDatabaseForActiveAccount(); }},
        {"symbols", "sync_account_symbol_catalog", false,
         []() -> QCoro::Task<void> {
             if (auto* config = tryFind<ConfigService>())
                 co_await config->syncSymbolsFromServer();
         }},
        {"account_ws", "reconnect_account_channels", false,
         []() -> QCoro::Task<void> {
             if (auto* ws = tryFind<AccountUserWsService>())
                 co_await ws->syncNowAsync();
         }},
    };
    std::exception_ptr failure;
    bool partial = false;
    try {
        for (const Step& step : steps) {
            const QString id = QString::fromLatin1(step.id);
            const QString title = lookUpText(QString::fromLatin1(step.title));
            const bool ok = co_await runAccountSwitchTask(step.action, id, title, step.strict);
            if (!ok)
                partial = true;
        }
    } catch (const std::exception& e) {
        failure = std::current_exception();
        qWarning().noquote() << "loginAccountWithProgress failed: " << e.what();
    }
    const bool success = !failure && !partial;
    const QString finalText = lookUpText(failure ? QStringLiteral("account_switch_failed")
                                                 : partial ? QStringLiteral("account_switch_complete_partial")
                                                           : QStringLiteral("account_switch_complete"));
    if (success) {
        QList<AccountSwitchTaskState> tasks = m_switchTasks.value();
        for (AccountSwitchTaskState& t : tasks)
            if (t.status == AccountSwitchTaskStatus::pending)
                t.status = AccountSwitchTaskStatus::success;
        m_switchTasks.set(tasks);
        m_switchProgress.set(100);
    } else {
        m_switchProgress.set(switchProgressOf(m_switchTasks.value()));
    }
    m_switchItem.set(finalText);
    m_switching.set(false);
    co_await sleepMs(450, this);
    if (m_switchPresenter.hide)
        m_switchPresenter.hide();
    if (partial && !failure && m_switchPresenter.partialFailure)
        co_await m_switchPresenter.partialFailure();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace morvi
