#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QHash>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include "blueprint_app/marketplace/extension_service.h"
#include "common/i18n/translation.h"
#include "blueprint_app/marketplace/market_workspace.h"
#include "common/widgets/app_alert_dialog.h"
#include "global/controller.h"
#include "global/rx.h"

namespace morvi {

class InputTextController;

// The marketplace's observable state, drawn by the marketplace page, the details page and the rating dialog.
class MarketState
{
public:
    static inline const QString kAll = QStringLiteral("__all__");

    RxList<MarketExtension> installedItems;
    RxList<MarketExtension> marketItems;
    RxList<MarketExtensionComment> comments;
    RxList<MarketExtensionCategory> categoryItems;
    Rx<std::optional<MarketExtension>> selectedItem;
    Rx<QString> searchKeyword;
    Rx<QString> selectedCategory{kAll};
    Rx<QString> selectedMarketType{kAll};
    Rx<QString> errorMessage;
    Rx<bool> isLoading{false};
    Rx<bool> isDetailLoading{false};
    Rx<bool> isActionLoading{false};
    Rx<bool> isBacktestLoading{false};
    Rx<bool> isScoreSubmitting{false};
    Rx<bool> isCommentsLoading{false};
    Rx<QString> actionItemId;
};

// The single controller of the marketplace tab: loads the market, the user's extensions and the installed files,
// filters and selects, and installs, upgrades and uninstalls.
class ExtensionController final : public Controller
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ExtensionController)

public:
    // What the controller shows and asks; the app's dialogs unless replaced.
    struct Prompts
    {
        std::function<void(const QString& message, const QString& title, AppAlertType type)> alert;
        // true when confirmed.
        std::function<QCoro::Task<bool>(QString message, QString title, QString confirmText)> confirm;
    };

    ExtensionController();
    ~ExtensionController() override;

    MarketState state;
    InputTextController* searchController() const { return m_searchController; }
    void setPrompts(Prompts prompts) { m_prompts = std::move(prompts); }
    MarketWorkspace& workspace() { return *m_workspace; }
    void setWorkspace(std::unique_ptr<MarketWorkspace> workspace) { m_workspace = std::move(workspace); }

    // Loading.
    QCoro::Task<void> loadMarket(bool keepSelection);
    QCoro::Task<void> refreshExtensions();
    void refreshOnEnter(bool keepSelection = true);
    QCoro::Task<void> refreshInstalledPanel();
    static QCoro::Task<void> refreshIfAvailable();
    static QCoro::Task<void> refreshInstalledPanelIfAvailable();

    // Views.
    QStringList marketTypes() const;
    QStringList categories() const;
    std::vector<MarketExtension> visibleMarketExtensions() const;
    std::vector<MarketExtension> installedExtensions() const { return state.installedItems.items(); }
    std::optional<MarketExtension> selectedExtension() const { return state.selectedItem.value(); }

    // Filters.
    void setMarketType(const QString& value);
    void setCategory(const QString& value);
    void submitSearch(std::optional<QString> text = std::nullopt);

    // Selection.
    QCoro::Task<void> selectExtension(MarketExtension extension);
    void closeDetail();
    QCoro::Task<void> openExtensionDetailById(QString id);

    bool isItemActionLoading(const MarketExtension& extension) const;

    // Install, upgrade, uninstall.
    QCoro::Task<void> installSelectedExtension();
    QCoro::Task<void> upgradeSelectedExtension();
    QCoro::Task<void> uninstallSelectedExtension();
    QCoro::Task<void> downloadAndInstallUserExtension(MarketExtension extension);
    QCoro::Task<void> upgradeUserExtension(MarketExtension extension);
    QCoro::Task<void> uninstallUserExtension(MarketExtension extension);
    bool canUpgradeExtension(const MarketExtension& extension) const;

    // Comments, rating, quick backtest.
    QCoro::Task<void> loadExtensionComments(MarketExtension extension);
    QCoro::Task<bool> submitExtensionScore(QString text, MarketExtension extension, int score);
    QCoro::Task<void> backtestSelectedExtension();

    // The look-back of the quick backtest: (end, start) in epoch milliseconds, from `today` (local).
    static std::pair<qint64, qint64> resolveQuickReplayRange(const QString& interval, const QDate& today);

protected:
    void onInit() override;
    void onReady() override;
    void onClose() override;

private:
    struct LocalInstallInfo
    {
        QString version;
        QString installedAt;
    };
    struct LocalSnapshot
    {
        QHash<QString, LocalInstallInfo> installInfoByKey;
        std::vector<MarketExtension> extensions;
    };

    void bindAuthStateWatcher();
    bool hasUserSession() const;
    QCoro::Task<LocalSnapshot> localInstalledExtensionSnapshot();
    MarketExtension marketExtensionFromLocalBlueprint(const BlueprintDocument& document, const LocalInstallInfo& info) const;
    std::vector<MarketExtension> applyLocalInstalledState(const std::vector<MarketExtension>& list,
                                                          const QHash<QString, LocalInstallInfo>& info) const;
    MarketExtension hydrateExtensionDisplayData(const MarketExtension& item) const;
    void cacheExtensionDisplayData(const std::vector<MarketExtension>& list);
    void applyLocalExtensionSnapshot(const LocalSnapshot& snapshot, bool keepSelection);
    void refreshInstalledPanelState(bool keepSelection, const LocalSnapshot& snapshot,
                                    const std::vector<MarketExtension>& merged);
    void normalizeActiveFilters();
    void refreshSelectedFromLatestList();
    MarketExtension mergeInstalledState(const MarketExtension& detail) const;
    void replaceMarketItem(const MarketExtension& extension);
    void replaceInstalledItem(const MarketExtension& extension);
    void upsertInstalledItem(const MarketExtension& extension);
    QCoro::Task<void> waitForMarketLoad();
    void showAlert(const QString& messageKey, const QString& titleKey, AppAlertType type, const TextParams& params = {});

    QCoro::Task<bool> downloadAndInstallOrUpgradeExtension(MarketExtension extension, bool upgrade,
                                                           QString preserveBlueprintId);
    QCoro::Task<bool> upgradeExtension(MarketExtension extension);
    QCoro::Task<bool> uninstallExtensionWithGuards(MarketExtension extension);
    // The words of an upgrade or an uninstall: its confirmation, and the alert while one of its mounts runs.
    struct GuardedChange
    {
        QString inUseKey;
        QString mountedKey;
        QString confirmKey;
        TextParams confirmParams;
        QString titleKey;
        QString actionKey;
    };
    // The extension's mounts once the user confirmed and none of them runs, before and after the question.
    QCoro::Task<std::optional<std::vector<BlueprintTradeMount>>> confirmWithNoMountRunning(MarketExtension extension,
                                                                                          GuardedChange change);
    void markExtensionInstalledLocally(const MarketExtension& extension, const QString& version);
    QCoro::Task<std::vector<BlueprintTradeMount>> blueprintMountsForExtension(MarketExtension extension);
    QCoro::Task<std::optional<BlueprintDocument>> primaryLocalBlueprintForExtension(MarketExtension extension);
    QCoro::Task<void> cleanupLocalInstalledExtension(MarketExtension extension);
    void ensureSubmittedCommentVisible(const QString& text, const MarketExtension& extension, int score);
    QString currentUserCommentRole(const MarketExtension& extension) const;
    // Keys of extensions with an action running: one action at a time per extension.
    using Action = std::function<QCoro::Task<bool>(MarketExtension)>;
    // One action at a time: on the selected item while the page shows it loading, or on one item
    // while the page marks that item busy.
    QCoro::Task<void> runOnSelected(std::function<bool(const MarketExtension&)> allowed, Action action);
    QCoro::Task<void> runOnItem(MarketExtension extension, Action action);
    QCoro::Task<bool> installFresh(MarketExtension extension);
    bool beginAction(const MarketExtension& extension);
    void endAction(const MarketExtension& extension);

    InputTextController* m_searchController = nullptr;
    std::unique_ptr<MarketWorkspace> m_workspace;
    Prompts m_prompts;
    quint64 m_marketRequestSeq = 0;
    quint64 m_installedRequestSeq = 0;  // the installed panel's: advanced by full loads and panel reloads
    quint64 m_detailRequestSeq = 0;
    bool m_authBound = false;
    QMetaObject::Connection m_authWorker;
    std::vector<MarketExtension> m_userExtensions;
    QHash<QString, MarketExtension> m_displayDataCache;
    QSet<QString> m_busyKeys;
};

// Identity rules of the marketplace.
QStringList extensionIdentityKeys(const MarketExtension& extension);
bool isExtensionIdentityMatched(const MarketExtension& extension, const QString& key);
bool isSameExtension(const MarketExtension& a, const MarketExtension& b);
QSet<QString> blueprintDocumentExtensionKeys(const BlueprintDocument& document);
bool isBlueprintExtension(const MarketExtension& extension);

} // namespace morvi
