#pragma once

#include <optional>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "global/controller.h"
#include "global/json.h"
#include "global/rx.h"
#include "windowing/models/app_window_entry.h"

class QLineEdit;

namespace morvi {

class AppTable;
class ButtonWidget;
class LoadingBar;
class TextWidget;

enum class InvitationRewardsTab { inviteRecords, commissionRecords };

struct InvitationRewardRecord
{
    qint64 uid = 0;
    QString registrationTime;
    QString subscriptionLevel;

    static InvitationRewardRecord fromJson(const Json& json);
    QString displaySubscription() const;
    bool operator==(const InvitationRewardRecord&) const = default;
};

struct InvitationCommissionRecord
{
    qint64 uid = 0;
    QString commissionAmount;
    QString currency;
    QString createdAt;

    static InvitationCommissionRecord fromJson(const Json& json);
    QString displayCommission() const;
    bool operator==(const InvitationCommissionRecord&) const = default;
};

// The referral programme of the signed-in user: figures, invite link and the two record lists.
class InvitationRewardsController final : public Controller
{
    Q_OBJECT

public:
    static constexpr int kPageLimit = 20;

    Rx<bool> rewardsLoading{false};
    Rx<bool> inviteRecordsLoading{false};
    Rx<bool> commissionRecordsLoading{false};
    Rx<QString> rewardsError;
    Rx<QString> inviteRecordsError;
    Rx<QString> commissionRecordsError;
    Rx<QString> inviteCode;
    Rx<QString> inviteLink;
    Rx<QString> totalCommission{QStringLiteral("0.00")};
    Rx<QString> currentCommission{QStringLiteral("0.00")};
    Rx<qint64> invitedCount{0};
    Rx<InvitationRewardsTab> activeTab{InvitationRewardsTab::inviteRecords};
    Rx<std::vector<InvitationRewardRecord>> inviteRecordList;
    Rx<std::vector<InvitationCommissionRecord>> commissionRecordList;

    QCoro::Task<void> loadRewards();
    QCoro::Task<void> loadInviteRecords();
    QCoro::Task<void> loadCommissionRecords();
    void setActiveTab(InvitationRewardsTab tab);
    QCoro::Task<void> copyInvitationLink(QPointer<QWidget> context);

    // The backend's site with "/" and invite_code=code; never carries user info of the address.
    static QString buildInviteLink(const QString& code);
    static QString amountText(const Json& value);
    static QString resolveErrorMessage(const QString& failure);
    static std::vector<InvitationRewardRecord> readInviteRecords(const Json& value);
    static std::vector<InvitationCommissionRecord> readCommissionRecords(const Json& value);

protected:
    void onReady() override;
    void onClose() override { m_closed = true; }

private:
    struct Slot
    {
        Rx<bool>& loading;
        Rx<QString>& error;
        const char* failureKey;
    };
    // The one procedure of the three loads: apply(data of a successful reply).
    QCoro::Task<void> load(Slot slot, QString path, QList<std::pair<QString, QString>> query,
                           std::function<void(const Json& body)> apply);
    static QString currentToken();

    bool m_closed = false;
    bool m_commissionRecordsLoaded = false;
};

// The window's content under its title bar.
class InvitationRewardsPage final : public QWidget
{
    Q_OBJECT

public:
    explicit InvitationRewardsPage(const QString& tagPrefix, QWidget* parent = nullptr);
    ~InvitationRewardsPage() override;

    InvitationRewardsController* controller() const { return m_controller; }
    ButtonWidget* copyButton() const { return m_copy; }
    AppTable* table() const { return m_table; }
    QString linkText() const;
    QStringList tileValues() const;

private:
    void rebuildFigures();
    void rebuildTable();

    QString m_tag;
    QPointer<InvitationRewardsController> m_controller;
    LoadingBar* m_loading = nullptr;
    std::vector<TextWidget*> m_tiles;
    QLineEdit* m_link = nullptr;
    TextWidget* m_error = nullptr;
    ButtonWidget* m_copy = nullptr;
    std::vector<QWidget*> m_tabs;
    AppTable* m_table = nullptr;
};

// The page of the invitation rewards scene, built from the window's entry.
class InvitationRewardsStandalonePage final : public QWidget
{
    Q_OBJECT

public:
    explicit InvitationRewardsStandalonePage(const AppWindowEntry& entry, QWidget* parent = nullptr);
    InvitationRewardsPage* page() const { return m_page; }

private:
    InvitationRewardsPage* m_page = nullptr;
};

namespace InvitationRewardsDialog {
// Opens the one invitation rewards window (focuses it when open), above the caller's window.
QCoro::Task<void> show(QWidget* context);
QCoro::Task<void> openWindow(std::optional<QString> parentWindowId);
} // namespace InvitationRewardsDialog

} // namespace morvi
