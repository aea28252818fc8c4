/*
 * Asks the channel for keep-alive and turns its loosely typed answer into two observable values,
 * the active flag and a detail text. start() awaits the channel and passes the result to
 * applyReply() or applyFailure(). In the other direction, the handler set in onInit() takes the
 * host's sleep and wake calls, which are stamped with the time and emitted until onClose(). A
 * wake-up also requests keep-alive again while it is wanted.
 */
#include "common/services/system/system_keep_alive_service.h"

#include <QPointer>

#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

namespace {
const QString kEnabled = QStringLiteral("系统保活已启用");
const QString kNotEnabled = QStringLiteral("系统保活未启用");
const QString kUnsupported = QStringLiteral("当前平台暂未接入系统保活");
const QString kFailedPrefix = QStringLiteral("系统保活启动失败: ");
} // namespace

SystemKeepAliveService::SystemKeepAliveService(std::unique_ptr<KeepAliveChannel> channel, QObject* parent)
    : Controller(parent)
    , m_channel(channel ? std::move(channel) : createSystemKeepAliveChannel())
{
}

SystemKeepAliveService::~SystemKeepAliveService()
{
    // The handler captures this object, so it is removed here too, in case onClose() did not run.
    if (m_channel)
        m_channel->setHostCallHandler({});
}

SystemKeepAliveService& SystemKeepAliveService::to()
{
    return find<SystemKeepAliveService>();
}

void SystemKeepAliveService::onInit()
{
    m_channel->setHostCallHandler([this](const QString& method) { handleHostCall(method); });
}

void SystemKeepAliveService::onClose()
{
    m_channel->setHostCallHandler({});
    m_closed = true;
}

QCoro::Task<void> SystemKeepAliveService::start()
{
    m_wanted.set(true);
    // The service may be destroyed while the channel is awaited, so the results are applied only
    // while this pointer is set.
    QPointer<SystemKeepAliveService> self(this);
    try {
        const ChannelReply reply = co_await m_channel->invoke(QStringLiteral("startKeepAlive"));
        if (self)
            applyReply(reply);
    } catch (const std::exception& e) {
        if (self)
            applyFailure(QString::fromUtf8(e.what()));
    } catch (...) {
        if (self)
            applyFailure(QStringLiteral("unknown error"));
    }
}

void SystemKeepAliveService::applyReply(const ChannelReply& reply)
{
    if (reply.status == ChannelReply::Status::notImplemented) {
        m_active.set(false);
        m_detail.set(kUnsupported);
        return;
    }
    if (reply.status == ChannelReply::Status::platformError) {
        // With a code "E1" and a message "denied" the text is "E1 denied"; without a message it is
        // just the code.
        applyFailure(reply.errorMessage.isEmpty() ? reply.errorCode : reply.errorCode + u' ' + reply.errorMessage);
        return;
    }
    const QVariant& v = reply.value;
    if (v.metaType().id() == QMetaType::QVariantMap) {
        const QVariantMap m = v.toMap();
        const QVariant active = m.value(QStringLiteral("active"));
        // Only a real boolean counts: the text "true" or the number 1 under "active" gives false.
        m_active.set(active.metaType().id() == QMetaType::Bool && active.toBool());
        const QVariant detail = m.value(QStringLiteral("detail"));
        m_detail.set(detail.isValid() && !detail.isNull() ? detail.toString() : QString());
        return;
    }
    // An answer that is neither a map nor a boolean leaves the active flag as it was, and the text
    // below follows that flag.
    if (v.metaType().id() == QMetaType::Bool)
        m_active.set(v.toBool());
    m_detail.set(m_active.value() ? kEnabled : kNotEnabled);
}

void SystemKeepAliveService::applyFailure(const QString& error)
{
    m_active.set(false);
    m_detail.set(kFailedPrefix + error);
}

void SystemKeepAliveService::publish(SystemPowerEventKind kind)
{
    if (m_closed)
        return;
    emit powerEvent(SystemPowerEvent{kind, Clock::instance().epochMs()});
}

void SystemKeepAliveService::handleHostCall(const QString& method)
{
    if (method == QLatin1String("systemWillSleep")) {
        publish(SystemPowerEventKind::willSleep);
    } else if (method == QLatin1String("systemDidWake")) {
        publish(SystemPowerEventKind::didWake);
        // The notice goes out before the new request. start() handles the channel's exceptions
        // itself, so its task needs no waiting here.
        if (m_wanted.value())
            start();
    }
}

} // namespace morvi
