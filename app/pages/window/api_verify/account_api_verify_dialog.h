#pragma once

#include <array>
#include <functional>
#include <optional>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "common/services/market/trade_platform_router.h"
#include "global/json.h"
#include "global/rx.h"


namespace morvi {

class BitgetAccountModeApi;
class ButtonWidget;
class OverlayDialogRoute;

enum class VerifyStepStatus { pending, running, success, error };

struct VerifyStep
{
    VerifyStepStatus status = VerifyStepStatus::pending;
    QString message;
    bool operator==(const VerifyStep&) const = default;
};

// The credentials under check, already trimmed by the caller.
struct ApiCredentials
{
    QString apiKey;
    QString apiPassphrase;
    QString apiSecret;
};

// The four-step check of one set of exchange credentials: the key, spot trading, futures trading,
// and no withdrawal right. Bitget accounts are first made sure to be unified trading accounts.
class AccountApiVerifyState final : public QObject
{
    Q_OBJECT

public:
    static constexpr int kStepCount = 4;
    static constexpr int kUpgradePolls = 45;
    static constexpr qint64 kUpgradePollMs = 2000;
    static constexpr int kModeChecks = 5;
    static constexpr qint64 kModeCheckMs = 1000;
    // Label keys in display order.
    static const std::array<const char*, kStepCount>& stepLabelKeys();

    struct Deps
    {
        std::function<QCoro::Task<Json>(ApiCredentials, QString platform)> verifyApiKey;
        std::function<QCoro::Task<PermissionCheckResult>(ApiCredentials, QString platform)> verifyPermissionSteps;
        std::function<BitgetAccountModeApi*()> bitget;
        // Shown only while the dialog is on screen; each completes when its alert has closed.
        std::function<QCoro::Task<bool>()> confirmBitgetUpgrade;
        std::function<QCoro::Task<void>(QString message)> showError;
        std::function<bool()> mounted;
    };
    // The router and the registered Bitget service; alerts over `dialog`.
    static Deps defaultDeps(QWidget* dialog);

    AccountApiVerifyState(QString platform, ApiCredentials credentials, Deps deps, QObject* parent = nullptr);

    Rx<bool>& finished() { return m_finished; }
    Rx<bool>& passed() { return m_passed; }
    Rx<std::array<VerifyStep, kStepCount>>& steps() { return m_steps; }
    const QString& platform() const { return m_platform; }

    // One whole run; also the retry action. Runs never overlap: retry exists only after the end.
    QCoro::Task<void> verifyApiKey();

    // The Bitget mode check shared with callers outside the dialog: unified and not busy.
    static bool isUnifiedAndSettled(const Json& modeReply);

private:
    QCoro::Task<bool> ensureBitgetUnifiedAccount();
    QCoro::Task<bool> waitForUnifiedAccount(BitgetAccountModeApi& api);
    void resetStepStatus();
    void startPermissionChecking();
    void setStep(int index, VerifyStepStatus status, QString message);
    void finishVerify(bool passed);
    bool failBitget(const QString& message);

    QString m_platform;
    ApiCredentials m_credentials;
    Deps m_deps;
    Rx<bool> m_finished{false};
    Rx<bool> m_passed{false};
    Rx<std::array<VerifyStep, AccountApiVerifyState::kStepCount>> m_steps;
};

// The 350 x 245 dialog over the state: four step rows and one button (verifying, finish or retry).
class AccountApiVerifyDialog final : public QWidget
{
    Q_OBJECT

public:
    AccountApiVerifyDialog(QString platform, ApiCredentials credentials,
                           std::optional<AccountApiVerifyState::Deps> deps = std::nullopt, QWidget* parent = nullptr);

    // Resolves to the passed flag at the moment the dialog closed itself; nothing when it was removed
    // another way.
    static QCoro::Task<std::optional<bool>> show(QWidget* context, ApiCredentials credentials, QString platform);
    // Opens at once and hands back the route (tests, and callers that close it by code).
    static OverlayDialogRoute* open(QWidget* context, ApiCredentials credentials, QString platform,
                                    std::optional<AccountApiVerifyState::Deps> deps = std::nullopt);
    // True when the Bitget account is unified, or became so through the dialog.
    static QCoro::Task<bool> ensureBitgetUnifiedAccount(QWidget* context, ApiCredentials credentials);

    AccountApiVerifyState* state() const { return m_state; }
    ButtonWidget* actionButton() const { return m_button; }
    QWidget* stepIndicator(int index) const { return m_indicators[std::size_t(index)]; }
    // The reason of a failed run, shown under the steps; hidden otherwise.
    void setRoute(OverlayDialogRoute* route) { m_route = route; }
    void closeDialog();

private:
    void rebuildSteps();
    void rebuildButton();

    AccountApiVerifyState* m_state;
    QPointer<OverlayDialogRoute> m_route;
    std::array<QWidget*, AccountApiVerifyState::kStepCount> m_rows{};
    std::array<QWidget*, AccountApiVerifyState::kStepCount> m_indicators{};
    ButtonWidget* m_button = nullptr;
};

} // namespace morvi
