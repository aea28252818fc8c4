#include "common/services/notification/app_notification_service.h"

#include <exception>

#include "common/services/audio_service.h"
#include "common/services/notification/notification_log.h"
#include "global/service_registry.h"

namespace morvi {

namespace {
// Opening and closing a position notify alike; only the type differs.
AppNotificationRequest positionRequest(AppNotificationType type, AppNotificationPositionArgs&& args)
{
    AppNotificationRequest request;
    request.type = type;
    request.level = AppNotificationLevel::success;
    request.accountKey = std::move(args.accountKey);
    request.body = std::move(args.body);
    request.metadata = std::move(args.metadata);
    request.textKeys = std::move(args.textKeys);
    request.source = std::move(args.source);
    request.summary = std::move(args.summary);
    request.symbol = std::move(args.symbol);
    request.title = std::move(args.title);
    return request;
}
} // namespace

AppNotificationService::AppNotificationService(std::unique_ptr<SystemNotificationBackend> backend)
    : m_systemBackend(backend ? std::move(backend) : std::make_unique<SystemNotificationBackend>())
{
}

AppNotificationService::~AppNotificationService()
{
    m_priceAlertLoop.cancel();
}

AppNotificationService& AppNotificationService::to()
{
    auto& registry = ServiceRegistry::instance();
    if (auto* existing = registry.tryFind<AppNotificationService>())
        return *existing;
    return registry.put<AppNotificationService>(std::make_unique<AppNotificationService>(), true);
}

QCoro::Task<AppNotificationService*> AppNotificationService::init()
{
    if (m_initialized)
        co_return this;
    m_initialized = true;
    SystemNotificationBackend::PayloadHandler onPayload = [this](const QString& payload) {
        handleSystemPayload(payload);
    };
    // Named task: temporaries inside co_await expressions are fragile.
    auto initialised = m_systemBackend->init(std::move(onPayload));
    co_await std::move(initialised);
    co_return this;
}

AppNotificationRecord AppNotificationService::notify(AppNotificationRequest request)
{
    AppNotificationRecord record;
    record.createdAtMs = request.createdAtMs.value_or(Clock::instance().epochMs());
    record.id = QStringLiteral("%1_%2").arg(record.createdAtMs).arg(m_sequence);
    ++m_sequence;
    record.type = request.type;
    record.title = std::move(request.title);
    record.summary = buildNotificationSummary(request.summary, request.body);
    record.body = std::move(request.body);
    record.level = request.level;
    record.source = request.source;
    record.isRead = false;
    record.symbol = request.symbol;
    record.accountKey = request.accountKey;
    record.action = QString();
    record.channels = allNotificationChannels();
    record.metadata = request.metadata.is_object() ? std::move(request.metadata) : Json(JsonObject());
    record.textKeys = std::move(request.textKeys);

    records.pushFront(record);
    deliver(record, request);
    return record;
}

AppNotificationRecord AppNotificationService::notifyOpenPosition(AppNotificationPositionArgs args)
{
    return notify(positionRequest(AppNotificationType::openPosition, std::move(args)));
}

AppNotificationRecord AppNotificationService::notifyClosePosition(AppNotificationPositionArgs args)
{
    return notify(positionRequest(AppNotificationType::closePosition, std::move(args)));
}

AppNotificationRecord AppNotificationService::notifyPriceAlert(const AppNotificationPriceAlertArgs& args)
{
    AppNotificationRequest request;
    request.type = AppNotificationType::priceAlert;
    request.level = AppNotificationLevel::warning;
    request.dedupeKey = args.dedupeKey;
    request.body = args.body;
    request.metadata = args.metadata;
    request.textKeys = args.textKeys;
    request.source = args.source;
    request.summary = args.summary;
    request.symbol = args.symbol;
    request.title = args.title;
    return notify(std::move(request));
}

bool AppNotificationService::passesDebounce(const AppNotificationRecord& record, const AppNotificationRequest& request)
{
    const QString key = request.dedupeKey.value_or(QString()).trimmed();
    if (key.isEmpty())
        return true;
    const qint64 window = record.type == AppNotificationType::priceAlert ? AppNotificationSettings::priceAlertDebounceMs
                                                                          : AppNotificationSettings::defaultDebounceMs;
    const qint64 now = Clock::instance().epochMs();
    const auto previous = m_lastDeliveryMs.find(key);
    const bool suppressed = previous != m_lastDeliveryMs.end() && now - previous->second < window;
    // Stored also when suppressed, so a steady stream stays suppressed.
    m_lastDeliveryMs[key] = now;
    return !suppressed;
}

void AppNotificationService::deliver(const AppNotificationRecord& record, const AppNotificationRequest& request)
{
    if (!passesDebounce(record, request))
        return;

    if (record.type != AppNotificationType::priceAlert) {
        if (AudioService* audio = AudioService::to())
            audio->playCue(NotificationAudioMapper::cueFor(record));
    }

    if (record.type == AppNotificationType::priceAlert)
        openPriceAlertDialog(record);
    else
        m_presenter.show(record, [this](const AppNotificationRecord& tapped) { handleRecordTap(tapped); });

    deliverSystem(record);
}

QCoro::Task<void> AppNotificationService::deliverSystem(AppNotificationRecord record)
{
    try {
        if (!m_initialized) {
            auto initialised = init();
            co_await std::move(initialised);
        }
        auto shown = m_systemBackend->show(std::move(record));
        co_await std::move(shown);
    } catch (const std::exception& e) {
        logNotificationIssue("AppNotificationService", QStringLiteral("notification_system_show_failed"),
                             QStringLiteral("reason=%1").arg(QString::fromUtf8(e.what())));
    }
}

QCoro::Task<void> AppNotificationService::openPriceAlertDialog(AppNotificationRecord record)
{
    if (m_priceAlertDialogOpen) {
        startPriceAlertLoop();
        co_return;
    }
    const bool canShow = m_dialogHooks.show && m_dialogHooks.hasDialogContext && m_dialogHooks.hasDialogContext();
    if (!canShow) {
        startPriceAlertLoop();
        co_return;
    }
    m_priceAlertDialogOpen = true;
    startPriceAlertLoop();
    const QString id = record.id;
    try {
        std::function<void()> onConfirm = [this, id] {
            markRead(id);
            stopPriceAlertLoop();
        };
        auto dialog = m_dialogHooks.show(record, std::move(onConfirm));
        co_await std::move(dialog);
    } catch (const std::exception& e) {
        logNotificationIssue("AppNotificationService", QStringLiteral("notification_price_alert_dialog_failed"),
                             QStringLiteral("id=%1 reason=%2").arg(id, QString::fromUtf8(e.what())));
    }
    stopPriceAlertLoop();
    m_priceAlertDialogOpen = false;
}

void AppNotificationService::startPriceAlertLoop()
{
    stopPriceAlertLoop();
    if (!AudioService::to())
        return;
    playPriceAlertOnce();
    if (m_priceAlertPlays >= priceAlertLoopPlays)
        return;
    m_priceAlertLoop = Clock::periodic(priceAlertLoopPeriodMs, this, [this] {
        playPriceAlertOnce();
        if (m_priceAlertPlays >= priceAlertLoopPlays)
            m_priceAlertLoop.cancel();
    });
}

void AppNotificationService::playPriceAlertOnce()
{
    ++m_priceAlertPlays;
    if (AudioService* audio = AudioService::to())
        audio->playPriceAlert(true);
}

void AppNotificationService::stopPriceAlertLoop()
{
    m_priceAlertLoop.cancel();
    m_priceAlertPlays = 0;
    if (AudioService* audio = AudioService::to())
        audio->stop();
}

void AppNotificationService::handleRecordTap(const AppNotificationRecord& record)
{
    markRead(record.id);
    m_router.handle(record);
}

void AppNotificationService::handleSystemPayload(const QString& payload)
{
    if (payload.trimmed().isEmpty())
        return;
    const std::optional<Json> decoded = parseJson(payload.toUtf8());
    if (!decoded || !decoded->is_object()) {
        logNotificationIssue("AppNotificationService", QStringLiteral("notification_payload_invalid"),
                             QStringLiteral("length=%1").arg(payload.size()));
        return;
    }
    const QString id = JsonRead::str(*decoded, "id").trimmed();
    if (id.isEmpty())
        return;
    for (const AppNotificationRecord& record : records) {
        if (record.id == id) {
            const AppNotificationRecord copy = record;
            handleRecordTap(copy);
            return;
        }
    }
}

void AppNotificationService::markRead(const QString& id)
{
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].id != id)
            continue;
        if (!records[i].isRead)
            records.replaceAt(i, records[i].copyWith(true));
        return;
    }
}

void AppNotificationService::markAllRead()
{
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (!records[i].isRead)
            records.replaceAt(i, records[i].copyWith(true));
    }
}

void AppNotificationService::clear()
{
    records.clear();
    m_presenter.clear();
}

int AppNotificationService::unreadCount() const
{
    int count = 0;
    for (const AppNotificationRecord& record : records)
        count += record.isRead ? 0 : 1;
    return count;
}

void AppNotificationService::onClose()
{
    stopPriceAlertLoop();
    m_presenter.clear();
}

} // namespace morvi
