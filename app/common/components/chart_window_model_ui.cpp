/*
 * Supplies the chart models with the dialogs, loading masks and default style they need from the
 * view layer. One call installs a set of callbacks, and the models then pass contexts and loading
 * handles as plain QObject pointers, which the callbacks cast back to widget types.
 */
#include "common/components/chart_window_model_ui.h"

#include <QPointer>

#include "common/services/config_service.h"
#include "common/style/default_chart_style.h"
#include "common/trading/chart_window_model.h"
#include "common/widgets/app_alert_dialog.h"
#include "common/widgets/app_dialog.h"
#include "common/widgets/overlay_dialog.h"

namespace morvi {

namespace {

AppAlertType alertType(ChartAlertKind kind)
{
    switch (kind) {
    case ChartAlertKind::success:
        return AppAlertType::success;
    case ChartAlertKind::warning:
        return AppAlertType::warning;
    case ChartAlertKind::error:
        return AppAlertType::error;
    }
    // Reached only by a value outside the three named kinds, which is then shown as an error.
    return AppAlertType::error;
}

} // namespace

void installChartWindowModelHooks()
{
    ChartWindowModel::setHooks({
        .currentDialogContext = []() -> QObject* {
            QWidget* global = DialogContexts::globalContext();
            return DialogContexts::isUsableContext(global) ? global : nullptr;
        },
        .showAlert = [](QObject* context, ChartAlertKind kind, QString title, QString message) -> QCoro::Task<void> {
            // The cast gives null for a missing context and for an object that is no widget; the
            // task then completes with no alert shown.
            QPointer<QWidget> widget = qobject_cast<QWidget*>(context);
            if (!widget)
                co_return;
            AppAlertDialogOptions options;
            options.title = title;
            options.showCancelButton = false;
            co_await AppAlertDialog::show(widget, message, alertType(kind), options);
        },
        .showLoadingMask = [](const QString& text) { ConfigService::showFullMask(new DialogLoading(text)); },
        .hideLoadingMask = [] { ConfigService::hideFullMask(); },
        .showLoadingIn = [](QObject* context, const QString& text) -> QObject* {
            auto* widget = qobject_cast<QWidget*>(context);
            // A null handle means nothing was opened; hideLoadingIn accepts it, because its cast
            // of null fails and pop is skipped.
            return widget ? DialogLoading::open(widget, text) : nullptr;
        },
        .hideLoadingIn = [](QObject* loading) {
            if (auto* route = qobject_cast<OverlayDialogRoute*>(loading))
                route->pop();  // a closed route ignores it
        },
        .defaultChartStyle = [] { return buildDefaultChartStyle(); },
    });
}

} // namespace morvi
