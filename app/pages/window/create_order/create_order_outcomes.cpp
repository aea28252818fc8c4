/*
 * Shows the course of one order submission: a progress overlay that waits before it appears,
 * alerts that are either opened and left or awaited, and the close of the window. The methods
 * share m_closing, which makes a second close return at once and keeps a late overlay from
 * appearing. closeWindow tries the window manager first and the controller's callback second.
 * reportUnknownOutcome holds m_closing while its alert is open and releases it just before
 * closeWindow, which would otherwise do nothing.
 */
#include "pages/window/create_order/create_order_outcomes.h"

#include <QDebug>
#include <QPointer>

#include "common/i18n/translation.h"
#include "common/services/audio_service.h"
#include "common/widgets/app_alert_dialog.h"
#include "global/service_registry.h"
#include "pages/window/create_order/create_order_controller.h"
#include "windowing/services/app_window_manager_service.h"
#include "windowing/services/app_window_scene_factory.h"

namespace morvi {

namespace {

QString txt(const QString& key)
{
    return lookUpText(key);
}

} // namespace

CreateOrderOutcomes::CreateOrderOutcomes(CreateOrderController& window)
    : m_c(window)
{
}

void CreateOrderOutcomes::showProgress()
{
    const int seq = ++m_progressSeq;
    if (m_c.progressVisible.value() || m_progressTimer.isActive())
        return;
    m_progressTimer = Clock::singleShot(CreateOrderController::kProgressDelayMs, &m_c, [this, seq] {
        if (seq != m_progressSeq || m_closing)
            return;
        m_c.progressVisible.set(true);
    });
}

void CreateOrderOutcomes::hideProgress()
{
    // Cancelling the pending timer means that a submission which ends within the delay never shows
    // the overlay.
    m_progressTimer.cancel();
    m_c.progressVisible.set(false);
}

QCoro::Task<void> CreateOrderOutcomes::closeWindow()
{
    if (m_closing)
        co_return;
    m_closing = true;
    // The controller owns this object, so either await below may destroy both. The guarded pointer
    // and the copied callback are what remains usable afterwards.
    QPointer<CreateOrderController> self(&m_c);
    auto callback = m_c.closeWindowCallback;
    hideProgress();
    const QString id = m_c.managedWindowId.trimmed();
    if (!id.isEmpty()) {
        if (auto* manager = tryFind<AppWindowManagerService>()) {
            try {
                co_await manager->closeWindow(id);
            } catch (const std::exception& e) {
                qDebug().noquote() << QStringLiteral("[CreateOrder][close] window manager failed: ") + QString::fromUtf8(e.what());
            }
            if (!manager->findWindowById(id))
                co_return;
        }
    }
    if (callback) {
        co_await callback();
        co_return;
    }
    // Reached when nothing closed the window: the flag is released so that a later attempt can
    // run.
    if (self)
        m_closing = false;
}

void CreateOrderOutcomes::showAlert(const QString& message, bool error, const QString& title)
{
    // The signal goes out before the context check, so listeners hear of the alert even where no
    // dialog can open.
    emit m_c.alertShown(error ? QStringLiteral("error") : QStringLiteral("warning"), message);
    QWidget* context = AppAlertDialog::resolveDialogContext(m_c.windowContext.data());
    if (!context)
        return;
    AppAlertDialogOptions options;
    options.title = title;
    options.showCancelButton = false;
    AppAlertDialog::open(context, message, error ? AppAlertType::error : AppAlertType::warning, options);
}

QCoro::Task<void> CreateOrderOutcomes::showAlertAndWait(QString message, bool error, QString title)
{
    emit m_c.alertShown(error ? QStringLiteral("error") : QStringLiteral("warning"), message);
    QWidget* context = AppAlertDialog::resolveDialogContext(m_c.windowContext.data());
    if (!context)
        co_return;
    AppAlertDialogOptions options;
    options.title = title;
    options.showCancelButton = false;
    co_await AppAlertDialog::show(context, message, error ? AppAlertType::error : AppAlertType::warning, options);
}

void CreateOrderOutcomes::failAfterSend(const QString& message)
{
    hideProgress();
    if (auto* audio = tryFind<AudioService>())
        audio->playError();
    showAlert(message, true, QStringLiteral("order_failed"));
}

QCoro::Task<void> CreateOrderOutcomes::reportUnknownOutcome(QString message)
{
    QPointer<CreateOrderController> self(&m_c);
    hideProgress();
    if (auto* audio = tryFind<AudioService>())
        audio->playError();
    m_closing = true;  // no further press sends anything from this window
    const QString shown = message.trimmed().isEmpty() ? txt(QStringLiteral("order_outcome_unknown_label")) : message;
    co_await showAlertAndWait(shown, true, QStringLiteral("order_outcome_unknown_label"));
    // A dead controller means that m_closing is gone too, so nothing of this object may be
    // touched.
    if (!self)
        co_return;
    m_closing = false;
    co_await closeWindow();
}

} // namespace morvi
