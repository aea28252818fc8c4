#pragma once

#include <functional>
#include <map>
#include <memory>

#include <QHash>
#include <QString>

#include <QCoro/QCoroTask>

#include "common/services/notification/app_notification_record.h"
#include "common/services/notification/app_notification_record_list.h"
#include "common/services/notification/in_app_notification_presenter.h"
#include "common/services/notification/notification_click_router.h"
#include "common/services/notification/system_notification_backend.h"
#include "global/clock.h"
#include "global/controller.h"
#include "global/rx.h"

namespace morvi {

struct AppNotificationPositionArgs
{
    QString accountKey;
    QString body;
    Json metadata = JsonObject();
    QString source;
    QString summary;
    QString symbol;
    QString title;
    Json textKeys;
};

struct AppNotificationPriceAlertArgs
{
    QString dedupeKey;
    QString body;
    Json metadata = JsonObject();
    QString source;
    QString summary;
    QString symbol;
    QString title;
    Json textKeys;
};

// The blocking price-alert dialog, provided by the view layer.
struct PriceAlertDialogHooks
{
    // True when a window can carry the dialog now.
    std::function<bool()> hasDialogContext;
    // Shows the caution alert (record title and body, no close and no cancel button) and
    // completes when it has closed; onConfirm runs when the user confirms.
    std::function<QCoro::Task<void>(AppNotificationRecord record, std::function<void()> onConfirm)> show;
};

// The one place where notifications are raised, kept (in memory, newest first) and delivered.
class AppNotificationService final : public Controller
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppNotificationService)

public:
    static constexpr int priceAlertLoopPlays = 10;
    static constexpr qint64 priceAlertLoopPeriodMs = 1000;

    explicit AppNotificationService(std::unique_ptr<SystemNotificationBackend> backend = {});
    ~AppNotificationService() override;

    // The registered instance; registers a new one when there is none.
    static AppNotificationService& to();

    // Once per process: initialises the system backend with the click handler.
    QCoro::Task<AppNotificationService*> init();

    AppNotificationRecord notify(AppNotificationRequest request);
    AppNotificationRecord notifyOpenPosition(AppNotificationPositionArgs args);
    AppNotificationRecord notifyClosePosition(AppNotificationPositionArgs args);
    AppNotificationRecord notifyPriceAlert(const AppNotificationPriceAlertArgs& args);

    void markRead(const QString& id);
    void markAllRead();
    void clear();
    int unreadCount() const;

    AppNotificationRecordList records{AppNotificationSettings::maxRecords};

    // Wiring of the view layer.
    InAppNotificationPresenter& presenter() { return m_presenter; }
    NotificationClickRouter& clickRouter() { return m_router; }
    void setPriceAlertDialogHooks(PriceAlertDialogHooks hooks) { m_dialogHooks = std::move(hooks); }

    SystemNotificationBackend& systemBackend() { return *m_systemBackend; }
    bool isInitialized() const { return m_initialized; }
    bool isPriceAlertDialogOpen() const { return m_priceAlertDialogOpen; }
    bool isPriceAlertLoopRunning() const { return m_priceAlertLoop.isActive(); }

protected:
    void onClose() override;

private:
    bool passesDebounce(const AppNotificationRecord& record, const AppNotificationRequest& request);
    void deliver(const AppNotificationRecord& record, const AppNotificationRequest& request);
    QCoro::Task<void> deliverSystem(AppNotificationRecord record);
    QCoro::Task<void> openPriceAlertDialog(AppNotificationRecord record);
    void startPriceAlertLoop();
    void stopPriceAlertLoop();
    void playPriceAlertOnce();
    void handleRecordTap(const AppNotificationRecord& record);
    void handleSystemPayload(const QString& payload);

    std::unique_ptr<SystemNotificationBackend> m_systemBackend;
    InAppNotificationPresenter m_presenter;
    NotificationClickRouter m_router;
    PriceAlertDialogHooks m_dialogHooks;
    int m_sequence = 0;
    std::map<QString, qint64> m_lastDeliveryMs;
    bool m_initialized = false;
    bool m_priceAlertDialogOpen = false;
    ScopedTimer m_priceAlertLoop;
    int m_priceAlertPlays = 0;
};

} // namespace morvi
