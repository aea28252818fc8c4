/*
 * Checks the account switch at three levels: the progress formula, a whole switch run by the
 * service on a temporary database, and the panel that displays it. The service publishes target,
 * tasks, progress and current item as observable values. The second test reads them after real
 * switches, while the third sets them by hand, so the panel is tested with no switch running.
 */
#include <gtest/gtest.h>

#include "accounts/account_fixture.h"
#include "common/i18n/translation.h"
#include "windowing/widgets/switch_progress_panel.h"

#include <QDir>
#include <QImage>

using namespace morvi;
using namespace morvi::test;

TEST(AccountSwitchProgress, CountsRunningTasksAsPartlyDone)
{
    using S = AccountSwitchTaskStatus;
    QList<AccountSwitchTaskState> tasks;
    for (S s : {S::success, S::running, S::pending, S::pending, S::pending, S::pending})
        tasks.append({QStringLiteral("t"), QStringLiteral("t"), s});
    // One finished task counts 1 and the running one 0.45, so 1.45 / 6 * 100 = 24.17, which rounds
    // to 24. An empty list gives 0 and no division by zero.
    EXPECT_NEAR(ApiAccountService::switchProgressOf(tasks), (1 + 0.45) / 6 * 100, 1e-9);
    EXPECT_EQ(qRound(ApiAccountService::switchProgressOf(tasks)), 24);
    EXPECT_EQ(ApiAccountService::switchProgressOf({}), 0);
}

TEST_F(AccountStoreFixture, SwitchMakesTheTargetCurrentOrStopsAtARefusedPrecheck)
{
    await(service->saveAccountAndCache(kKey, {}, kSecret, QStringLiteral("a"), QStringLiteral("Binance")));
    await(service->saveAccountAndCache(QStringLiteral("k2"), {}, QStringLiteral("s2"), QStringLiteral("b"),
                                       QStringLiteral("Binance")));
    // The account saved last is the current one, so the switch to "a" below has something to
    // change.
    ASSERT_EQ(JsonRead::str(*service->currentLoggedInAccount(), "name"), "b");

    // A refused precheck: nothing else runs, the database keeps the previous account.
    bool failed = false;
    // The refusal arrives as an exception out of the awaited task; the flag proves that it was
    // thrown. Its text is the precheck's answer without the outer spaces.
    try {
        await(service->loginAccountWithProgress(QStringLiteral("a"), QStringLiteral("Binance"),
                                                []() -> QCoro::Task<std::optional<QString>> {
                                                    co_return QStringLiteral(" not unified ");
                                                }));
    } catch (const ApiAccountSwitchPrecheckException& e) {
        failed = true;
        EXPECT_EQ(e.text, "not unified");
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(service->accountSwitchCurrentItem().value(), lookUpText(QStringLiteral("account_switch_failed")));
    // value() returns a default element for a missing index, so a short list fails the check and
    // does not crash. The second task still pending shows that the run stopped at the precheck.
    EXPECT_EQ(service->accountSwitchTasks().value().value(0).status, AccountSwitchTaskStatus::failed);
    EXPECT_EQ(service->accountSwitchTasks().value().value(1).status, AccountSwitchTaskStatus::pending);
    EXPECT_FALSE(service->accountSwitching().value());
    EXPECT_EQ(JsonRead::str(*service->currentLoggedInAccount(), "name"), "b");
    for (const ApiAccount& r : rows())
        EXPECT_EQ(r.isDefault, r.name == QLatin1String("b") ? 1 : 0);

    // A blank precheck answer lets it through; the first task waits for the turn that paints the mask.
    bool prechecked = false;
    // The name is given with spaces and still has to find "a". The task is kept without awaiting
    // it: its coroutine starts at once and runs to its first suspension, so the switching flag is
    // already set while the precheck has not run.
    auto run = service->loginAccountWithProgress(QStringLiteral(" a "), QStringLiteral("Binance"),
                                                 [&prechecked]() -> QCoro::Task<std::optional<QString>> {
                                                     prechecked = true;
                                                     co_return QStringLiteral("  ");
                                                 });
    EXPECT_TRUE(service->accountSwitching().value());
    EXPECT_FALSE(prechecked);
    // A QCoro task can't be copied, so it is moved into the wait that runs it to its end.
    await(std::move(run));
    EXPECT_TRUE(prechecked);
    EXPECT_EQ(service->accountSwitchProgress().value(), 100);
    EXPECT_EQ(service->accountSwitchCurrentItem().value(), lookUpText(QStringLiteral("account_switch_complete")));
    EXPECT_EQ(JsonRead::str(*service->currentLoggedInAccount(), "name"), "a");
    // The key has to be the one saved with "a", not the "k2" of the account that was current
    // before.
    const std::optional<Json> current = await(service->ensureCurrentLoggedInCredentialsLoaded());
    EXPECT_EQ(JsonRead::str(*current, "apiKey"), kKey);

    // An empty name does nothing.
    await(service->loginAccountWithProgress(QString(), QStringLiteral("Binance"), {}));
    EXPECT_EQ(JsonRead::str(*service->currentLoggedInAccount(), "name"), "a");
}

TEST_F(AccountStoreFixture, SwitchPanelFollowsTheSwitchState)
{
    Translation::ensureRegistered();
    using S = AccountSwitchTaskStatus;
    // The same mix of states as in the formula test: one done, one running and four pending, hence
    // the 24% expected below.
    QList<AccountSwitchTaskState> tasks{{"precheck", "check_permission", S::success},
                                        {"login", "persist_login_account_state", S::running},
                                        {"cache", "reload_account_cache", S::pending},
                                        {"runtime", "sync_account_runtime", S::pending},
                                        {"symbols", "sync_account_symbol_catalog", S::pending},
                                        {"account_ws", "reconnect_account_channels", S::pending}};
    // The state is set before the panel is made, so the panel has to take up values that are
    // already there. Its title comes from this target and not from the text passed to
    // makeAccountSwitchPanel.
    service->accountSwitchTarget().set(QStringLiteral("Binance / main"));
    service->accountSwitchTasks().set(tasks);
    service->accountSwitchProgress().set(ApiAccountService::switchProgressOf(tasks));
    service->accountSwitchCurrentItem().set(lookUpText(QStringLiteral("persist_login_account_state")));
    std::unique_ptr<SwitchProgressPanel> panel(makeAccountSwitchPanel(QStringLiteral("ignored")));
    panel->resize(700, 500);
    EXPECT_EQ(panel->titleText(), lookUpTextWithParams(QStringLiteral("switching_account_to"),
                                                       {{QStringLiteral("account"), QStringLiteral("Binance / main")}}));
    EXPECT_EQ(panel->progressText(), QStringLiteral("24%"));
    EXPECT_EQ(panel->currentOperationText(),
              lookUpText(QStringLiteral("current_operation")) + QStringLiteral("：")
                  + lookUpText(QStringLiteral("persist_login_account_state")));

    // The list is a local copy, so the change reaches the panel only through set(). The panel
    // already exists by now and has to follow; an empty current item makes it show the "preparing"
    // text.
    tasks[1].status = S::failed;
    service->accountSwitchTasks().set(tasks);
    service->accountSwitchCurrentItem().set(QString());
    EXPECT_EQ(panel->currentOperationText(),
              lookUpText(QStringLiteral("current_operation")) + QStringLiteral("：") + lookUpText(QStringLiteral("preparing")));
    // The shared task marks: a green check, a red error mark and a red title for the failed task.
    const QImage shown = panel->grab().toImage();
    // Counts exact colour matches with the alpha masked out. Blended pixels at smoothed edges
    // don't match, so the checks ask for more than 20 pixels and not for an exact number.
    auto count = [&](QRgb want) {
        int n = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                n += (shown.pixel(x, y) & 0xFFFFFF) == (want & 0xFFFFFF);
        return n;
    };
    EXPECT_GT(count(0xFF5ECC89), 20);
    EXPECT_GT(count(0xFFED201D), 20);
    // Another green and another red that must not appear in a single pixel, so a mark drawn in
    // either colour fails.
    EXPECT_EQ(count(0xFF22C55E), 0);
    EXPECT_EQ(count(0xFFEF4444), 0);
    // Around the card the mask is see-through: the window behind is not dimmed.
    EXPECT_EQ(qAlpha(shown.pixel(1, 1)), 0);
    const QString out = qEnvironmentVariable("MORVI_TEST_OUTPUT");
    if (!out.isEmpty()) {
        QDir().mkpath(out);
        panel->show();
        panel->grab().save(QDir(out).filePath(QStringLiteral("account_switch_panel.png")));
    }
}
