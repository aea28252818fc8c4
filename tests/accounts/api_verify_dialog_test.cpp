/*
 * Drives the verification of an exchange key, first as bare state with four steps, then through
 * the dialog that shows it, and finally through the add-account form that uses the dialog's
 * answer. The fixture replaces the outside calls with scripted values and installs a manual clock,
 * so the waits of the Bitget polling take no real time. Its callbacks read the fixture's members
 * when they are called, not when deps() builds them. A test can therefore change a reply while a
 * dialog is open and see the effect on the next retry.
 */
#include <gtest/gtest.h>

#include <deque>

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "common/i18n/translation.h"
#include "common/services/account/bitget_account_mode_api.h"
#include "common/widgets/app_dialog.h"
#include "common/widgets/app_tooltip.h"
#include "common/widgets/button_widget.h"
#include "common/widgets/overlay_dialog.h"
#include "global/clock.h"
#include "pages/window/add_account/account_add_dialog.h"
#include "pages/window/api_verify/account_api_verify_dialog.h"

using namespace morvi;

namespace {

// Writes a picture only if MORVI_TEST_OUTPUT names a folder. The pictures are for people to look
// at and decide no test.
void savePng(QWidget& w, const char* name)
{
    const QString out = qEnvironmentVariable("MORVI_TEST_OUTPUT");
    if (out.isEmpty())
        return;
    QDir().mkpath(out);
    w.grab().save(QDir(out).filePath(QString::fromLatin1(name)));
}

// The text must be valid JSON, since the parsed value is taken without a check.
Json reply(const char* text)
{
    return *parseJson(text);
}

// Plays back queued answers and counts the calls. Mode and upgrade status have separate queues,
// because an upgrade can report success while the account mode has not changed yet.
class ScriptedBitget final : public BitgetAccountModeApi
{
public:
    std::deque<Json> modes;    // detectAccountMode answers in order; the last one repeats
    Json upgrade = reply(R"({"status":0})");
    std::deque<Json> statuses;  // upgrade status answers; the last one repeats
    int modeCalls = 0;
    int upgradeCalls = 0;
    int statusCalls = 0;

    QCoro::Task<Json> detectAccountMode(QString, QString, QString) override
    {
        ++modeCalls;
        co_return next(modes);
    }
    QCoro::Task<Json> requestUnifiedAccountUpgrade(QString, QString, QString) override
    {
        ++upgradeCalls;
        co_return Json(upgrade);  // a copy: co_return of a member would move it out
    }
    QCoro::Task<Json> getUnifiedAccountUpgradeStatus(QString, QString, QString) override
    {
        ++statusCalls;
        co_return next(statuses);
    }

private:
    // Drops the front entry only while another one follows, so a queue of A, B answers A, B, B, B.
    // The queue must hold at least one entry, as front() on an empty deque is undefined.
    static Json next(std::deque<Json>& q)
    {
        Json v = q.front();
        if (q.size() > 1)
            q.pop_front();
        return v;
    }
};

// A result that passes every step. For withdrawals the good outcome is disabled: the key must not
// be able to move funds out.
PermissionCheckResult allGranted()
{
    PermissionCheckResult r;
    r.supported = r.spotChecked = r.futuresChecked = r.withdrawalChecked = true;
    r.spotTradingEnabled = r.futuresTradingEnabled = r.withdrawalDisabled = true;
    return r;
}

class ApiVerifyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Translation::ensureRegistered();
        Clock::setInstance(&clock);
    }
    // The global clock points at a member of this fixture, so it has to be cleared before the
    // fixture is destroyed.
    void TearDown() override { Clock::setInstance(nullptr); }

    // The callbacks capture this and look at the members on each call, so whatever uses them must
    // not outlive the test.
    AccountApiVerifyState::Deps deps()
    {
        AccountApiVerifyState::Deps d;
        d.verifyApiKey = [this](ApiCredentials, QString platform) -> QCoro::Task<Json> {
            ++keyChecks;
            // A made-up platform name that selects the exception path. The call has already been
            // counted at this point.
            if (platform == u"Nowhere")
                throw UnsupportedPlatformError(QStringLiteral("unsupported_platform"), QStringLiteral("no such exchange"));
            co_return Json(keyReply);
        };
        d.verifyPermissionSteps = [this](ApiCredentials, QString) -> QCoro::Task<PermissionCheckResult> {
            co_return PermissionCheckResult(permissions);
        };
        d.bitget = [this] { return &bitget; };
        d.confirmBitgetUpgrade = [this]() -> QCoro::Task<bool> {
            ++prompts;
            co_return confirmUpgrade;
        };
        d.showError = [this](QString message) -> QCoro::Task<void> {
            errors << message;
            co_return;
        };
        d.mounted = [] { return true; };
        return d;
    }

    // Runs one verification and lets the clock pass every wait of the Bitget polling.
    void run(AccountApiVerifyState& state)
    {
        state.verifyApiKey();
        // At most 200 steps of 1000 each. The limit turns a run that never finishes into a failed
        // check instead of a hang, and a run without waits ends before the first step.
        for (int i = 0; i < 200 && !state.finished().value(); ++i)
            clock.advance(1000);
    }

    // Icons load on the next turn of the clock.
    void shoot(QWidget& w, const char* name)
    {
        // Advancing by 0 fires what is due now without moving time on, so a waiting poll is not
        // triggered by taking a picture.
        clock.advance(0);
        QCoreApplication::processEvents();
        savePng(w, name);
    }

    // Step 0 is the check of the key itself, including the Bitget account mode; 1 is spot trading,
    // 2 futures trading and 3 withdrawals.
    VerifyStep step(AccountApiVerifyState& state, int i) { return state.steps().value()[std::size_t(i)]; }

    ManualClock clock;
    ScriptedBitget bitget;
    // The defaults let every check pass, so a test changes only the values it is about.
    Json keyReply = reply(R"({"status":0})");
    PermissionCheckResult permissions = allGranted();
    bool confirmUpgrade = true;
    int keyChecks = 0;
    int prompts = 0;
    QStringList errors;
};

} // namespace

// The blocks share one fixture, so values set in one still hold in the next. The changed
// permissions of the second block do not matter later, because the blocks after it already stop at
// step 0.
TEST_F(ApiVerifyTest, StepsFollowTheKeyCheckAndThePermissionResult)
{
    const ApiCredentials creds{QStringLiteral("k"), {}, QStringLiteral("s")};
    {
        AccountApiVerifyState state(QStringLiteral("Binance"), creds, deps());
        run(state);
        EXPECT_TRUE(state.finished().value());
        EXPECT_TRUE(state.passed().value());
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(step(state, i).status, VerifyStepStatus::success) << i;
    }
    {
        // An unchecked permission leaves its step pending, while withdrawals that are not disabled
        // turn step 3 into an error with the given message.
        permissions.spotChecked = false;
        permissions.withdrawalDisabled = false;
        permissions.withdrawalMessage = QStringLiteral("withdrawals are on");
        AccountApiVerifyState state(QStringLiteral("Binance"), creds, deps());
        run(state);
        EXPECT_FALSE(state.passed().value());
        EXPECT_EQ(step(state, 0).status, VerifyStepStatus::success) << step(state, 0).message.toStdString();
        EXPECT_EQ(step(state, 1), VerifyStep{});  // not checked: pending, no message
        EXPECT_EQ(step(state, 2).status, VerifyStepStatus::success);
        EXPECT_EQ(step(state, 3), (VerifyStep{VerifyStepStatus::error, QStringLiteral("withdrawals are on")}));
    }
    {
        // The exception does not leave the state: its text lands on step 0, the run still counts
        // as finished, and the later steps are not reached.
        AccountApiVerifyState state(QStringLiteral("Nowhere"), creds, deps());
        run(state);
        EXPECT_TRUE(state.finished().value());
        EXPECT_FALSE(state.passed().value());
        EXPECT_EQ(step(state, 0), (VerifyStep{VerifyStepStatus::error, QStringLiteral("no such exchange")}));
        for (int i = 1; i < 4; ++i)
            EXPECT_EQ(step(state, i).status, VerifyStepStatus::pending) << i;
    }
    {
        const QString unsupported = lookUpText(QStringLiteral("unsupported_unified_account"));
        keyReply = Json(JsonObject{{"status", 1}, {"message", toStd(unsupported)}});
        AccountApiVerifyState state(QStringLiteral("Binance"), creds, deps());
        run(state);
        EXPECT_EQ(step(state, 0), (VerifyStep{VerifyStepStatus::error, unsupported}));
        // This refusal is also reported through showError, in addition to the step. The list has
        // exactly one entry, so the blocks before it reported nothing that way.
        EXPECT_EQ(errors, QStringList{unsupported});
    }
    {
        // A reply without a status counts as refused and is not read as status 0.
        keyReply = reply(R"({"message":"no status at all"})");
        AccountApiVerifyState state(QStringLiteral("Binance"), creds, deps());
        run(state);
        EXPECT_FALSE(state.passed().value());
        EXPECT_EQ(step(state, 0).status, VerifyStepStatus::error);
    }
}

TEST_F(ApiVerifyTest, BitgetAccountModeAndUpgrade)
{
    struct Case
    {
        const char* what;
        std::vector<const char*> modes;
        std::vector<const char*> statuses;
        bool confirm;
        bool passed;
        QString stepOneMessage;  // when it ends in an error
        int prompts;
        bool keyChecked;
    };
    const QString required = lookUpText(QStringLiteral("bitget_classic_account_upgrade_required"));
    const QString timeout = lookUpText(QStringLiteral("bitget_account_upgrade_timeout"));
    // In "classic, upgraded" the mode answer is not unified, so the user is asked once. The polls
    // then give processing and SUCCESS, in upper case here and lower case elsewhere, and the
    // second mode answer is unified, so the key is checked. A finished upgrade alone is not
    // enough: if the mode never becomes unified, the run ends in the timeout text. The mode
    // "switching" counts as an upgrade under way even with isUnified true, so it polls without
    // asking.
    const Case cases[] = {
        {"unified", {R"({"status":0,"isUnified":true,"mode":"unified"})"}, {R"({"status":0})"}, true, true, {}, 0, true},
        {"classic, declined", {R"({"status":0,"isUnified":false})"}, {R"({"status":0})"}, false, false, required, 1, false},
        {"classic, upgraded",
         {R"({"status":0,"isUnified":false})", R"({"status":0,"isUnified":true})"},
         {R"({"status":0,"upgradeStatus":"processing"})", R"({"status":0,"upgradeStatus":"SUCCESS"})"},
         true, true, {}, 1, true},
        {"switching but unified: polls without a prompt",
         {R"({"status":0,"isUnified":true,"mode":"switching"})", R"({"status":0,"isUnified":true})"},
         {R"({"status":0,"upgradeStatus":"success"})"}, true, true, {}, 0, true},
        {"upgrade done, never unified",
         {R"({"status":0,"isUnified":false})"}, {R"({"status":0,"upgradeStatus":"success"})"}, true, false, timeout, 1,
         false},
        {"upgrade fails",
         {R"({"status":0,"isUnified":false})"}, {R"({"status":0,"upgradeStatus":"fail","reason":" no margin "})"}, true,
         false, lookUpTextWithParams(QStringLiteral("bitget_account_upgrade_failed"), {{QStringLiteral("reason"), QStringLiteral("no margin")}}),
         1, false},
        {"still processing after every poll",
         {R"({"status":0,"isUnified":false})"}, {R"({"status":1})"}, true, false, timeout, 1, false},
        {"mode check refused", {R"({"status":5,"message":"bad key"})"}, {R"({"status":0})"}, true, false,
         QStringLiteral("bad key"), 0, false},
    };
    for (const Case& c : cases) {
        // Assigned in place, because deps() hands out the address of this member. The assignment
        // also sets the call counters back to 0.
        bitget = ScriptedBitget{};
        bitget.modes.clear();
        for (const char* m : c.modes)
            bitget.modes.push_back(reply(m));
        for (const char* s : c.statuses)
            bitget.statuses.push_back(reply(s));
        confirmUpgrade = c.confirm;
        prompts = 0;
        keyChecks = 0;
        AccountApiVerifyState state(QStringLiteral("Bitget"), ApiCredentials{"k", "p", "s"}, deps());
        run(state);
        EXPECT_TRUE(state.finished().value()) << c.what;
        EXPECT_EQ(state.passed().value(), c.passed) << c.what;
        EXPECT_EQ(prompts, c.prompts) << c.what;
        // The key is checked only once the account is unified, so a declined, failed or timed-out
        // upgrade must leave keyChecks at 0.
        EXPECT_EQ(keyChecks > 0, c.keyChecked) << c.what;
        if (!c.passed) {
            EXPECT_EQ(step(state, 0), (VerifyStep{VerifyStepStatus::error, c.stepOneMessage})) << c.what;
        }
        // An upper bound for all cases; it matters most where each status reply is status 1 and
        // only the poll limit ends the waiting.
        EXPECT_LE(bitget.statusCalls, AccountApiVerifyState::kUpgradePolls) << c.what;
    }
}

TEST_F(ApiVerifyTest, DialogAnswersThePassedFlagWhenItClosesItself)
{
    QWidget screen;
    screen.resize(800, 600);
    screen.show();
    // A run that never answers: closing through the title bar answers false.
    AccountApiVerifyState::Deps hanging = deps();
    auto never = std::make_shared<QObject>();
    hanging.verifyApiKey = [never](ApiCredentials, QString) -> QCoro::Task<Json> {
        // Keeps the run unfinished while the dialog is looked at and closed.
        co_await sleepFor(1'000'000'000);
        co_return Json();
    };
    {
        // A QPointer turns null when the route is deleted, where a plain pointer would be left
        // dangling.
        QPointer<OverlayDialogRoute> route =
            AccountApiVerifyDialog::open(&screen, ApiCredentials{"k", {}, "s"}, QStringLiteral("Binance"), hanging);
        auto* dialog = route->findChild<AccountApiVerifyDialog*>();
        ASSERT_NE(dialog, nullptr);
        // While a run is going on the button can be neither a finish nor a retry, so it is
        // disabled.
        EXPECT_FALSE(dialog->actionButton()->effectiveEnabled());
        shoot(screen, "api_verify_running.png");
        // Starts out invalid, which differs from QVariant(false), so the check below tells an
        // answer of false from no answer at all.
        QVariant answer;
        QObject::connect(route, &OverlayDialogRoute::finished, [&](const QVariant& r) { answer = r; });
        dialog->closeDialog();
        QCoreApplication::processEvents();
        EXPECT_EQ(answer, QVariant(false));
    }
    {
        QPointer<OverlayDialogRoute> route =
            AccountApiVerifyDialog::open(&screen, ApiCredentials{"k", {}, "s"}, QStringLiteral("Binance"), deps());
        auto* dialog = route->findChild<AccountApiVerifyDialog*>();
        ASSERT_NE(dialog, nullptr);
        // open() starts the verification itself. The scripted callbacks finish without waiting, so
        // the result is already there when open() returns, with no turn of the event loop.
        EXPECT_TRUE(dialog->state()->passed().value());
        EXPECT_EQ(dialog->actionButton()->text(), lookUpText(QStringLiteral("finish_label")));
        shoot(screen, "api_verify_passed.png");
        QVariant answer;
        QObject::connect(route, &OverlayDialogRoute::finished, [&](const QVariant& r) { answer = r; });
        // The dialog holds the focus: the tap runs once the focus has left (one turn of the loop).
        dialog->actionButton()->invokeTap();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(answer, QVariant(true));
    }
}

TEST_F(ApiVerifyTest, DialogShowsEachStepState)
{
    QWidget screen;
    screen.resize(500, 400);
    screen.show();
    // One step left pending and one in error, next to two that succeed, put the different step
    // states into a single picture.
    permissions.spotChecked = false;
    permissions.futuresTradingEnabled = false;
    permissions.futuresMessage = QStringLiteral("Futures trading is not enabled");
    QPointer<OverlayDialogRoute> route =
        AccountApiVerifyDialog::open(&screen, ApiCredentials{"k", {}, "s"}, QStringLiteral("Binance"), deps());
    auto* dialog = route->findChild<AccountApiVerifyDialog*>();
    ASSERT_NE(dialog, nullptr);
    // After a failed run the same button offers a retry and is enabled, where after a passed run
    // it closes the dialog.
    EXPECT_EQ(dialog->actionButton()->text(), lookUpText(QStringLiteral("retry_verification")));
    EXPECT_TRUE(dialog->actionButton()->effectiveEnabled());
    shoot(screen, "api_verify_failed.png");
    // Only the fixture's value changes; the open dialog keeps its callbacks, and they read the new
    // value on the retry.
    permissions = allGranted();
    dialog->actionButton()->invokeTap();  // retry runs the whole check again
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog->state()->passed().value());
    // A passed dialog stays open until its button is pressed, so it is taken off here, before the
    // screen it covers is destroyed.
    route->pop();
}

TEST_F(ApiVerifyTest, ARefusedKeyTellsWhyInTheStepTooltipAndKeepsTheBoxSize)
{
    QWidget screen;
    screen.resize(500, 400);
    screen.show();
    const QString reason = lookUpText(QStringLiteral("key_check_signature_invalid"))
        + QStringLiteral(" (Binance -1022: Signature for this request is not valid.)");
    // Any status other than 0 would do as long as the message is set: that message is what the
    // step has to carry into its tooltip unchanged.
    JsonObject refused{{"status", 1}, {"message", reason.toStdString()}};
    keyReply = Json(refused);
    QPointer<OverlayDialogRoute> route =
        AccountApiVerifyDialog::open(&screen, ApiCredentials{"k", {}, "s"}, QStringLiteral("Binance"), deps());
    auto* dialog = route->findChild<AccountApiVerifyDialog*>();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->state()->finished().value());
    auto* frame = qobject_cast<AppDialog*>(dialog->parentWidget());
    // Climbs through the parents until one is an AppDialog or none is left, so the test does not
    // depend on how deeply the content is nested.
    for (QWidget* w = dialog->parentWidget(); w && !frame; w = w->parentWidget())
        frame = qobject_cast<AppDialog*>(w);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->titleBar()->width(), 350);
    // Taken while the error is shown, to be compared with the size after the retry has passed.
    const QSize box = frame->size();  // the box and its shadow margin
    auto* tip = dialog->stepIndicator(0)->findChild<AppTooltip*>();
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->message(), reason);
    // Nothing but the four rows and the button: no extra text under the steps.
    for (QLabel* l : dialog->findChildren<QLabel*>())
        EXPECT_NE(l->text(), reason);
    shoot(screen, "api_verify_reason.png");
    keyReply = reply(R"({"status":0})");
    dialog->actionButton()->invokeTap();  // runs once the focus has left (one turn of the loop)
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog->state()->passed().value());
    // The box must be as large without the reason as with it, which holds because the reason lives
    // in the tooltip and takes no room in the layout.
    EXPECT_EQ(frame->size(), box);
    // The title bar is as wide as the visible box, so the left side is the shadow margin in total.
    // The height must exceed 245 by the same amount: with a margin of 40 the frame would be 390 by
    // 285, and both sides would give 40.
    EXPECT_EQ(box.width() - frame->titleBar()->width(), box.height() - 245);
    route->pop();
}

TEST_F(ApiVerifyTest, AddAccountTurnsTheDialogAnswerIntoItsVerifyState)
{
    QWidget screen;
    // An empty optional means that the dialog closed without an answer. The form treats it like
    // false, so only an explicit true marks the key as verified.
    const std::pair<std::optional<bool>, VerifyButtonStatus> cases[] = {
        {true, VerifyButtonStatus::success},
        {false, VerifyButtonStatus::failed},
        {std::nullopt, VerifyButtonStatus::failed},
    };
    for (const auto& [answer, status] : cases) {
        AccountAddForm form;
        form.platform = QStringLiteral("OKX");
        form.apiKey = QStringLiteral(" key ");
        form.apiSecret = QStringLiteral("secret");
        form.apiPassphrase = QStringLiteral(" pass ");
        ApiCredentials seen;
        // The answer is copied with an init capture, since a lambda cannot capture a structured
        // binding by name before C++20. The reference to seen stays valid because waitFor below
        // returns only after the coroutine has ended.
        form.setVerifierOpener([&, a = answer](QPointer<QWidget>, ApiCredentials c, QString) -> QCoro::Task<std::optional<bool>> {
            seen = c;
            co_return a;
        });
        // Runs the event loop until the task is done, so the status and the captured credentials
        // can be read right after it.
        QCoro::waitFor(form.verify(&screen));
        EXPECT_EQ(form.verifyStatus().value(), status);
        // " key " and " pass " reach the verifier without their blanks, so what is checked is the
        // trimmed text and not the raw input.
        EXPECT_EQ(seen.apiKey, QStringLiteral("key"));
        EXPECT_EQ(seen.apiPassphrase, QStringLiteral("pass"));
    }
}
