/*
 * Builds the widgets shown inside the settings window. The page reads title, tab and id from the
 * window's entry and creates a frame that stacks a title bar over the content. Both parts receive
 * the same close callback, which asks the window manager to close the window by its id.
 */
#include "pages/window/settings/settings_standalone_page.h"

#include <QResizeEvent>
#include <QVBoxLayout>

#include "common/widgets/default_dialog_action_scope.h"
#include "common/widgets/overlay_dialog.h"
#include "global/service_registry.h"
#include "pages/window/settings/settings_content.h"
#include "pages/window/settings/settings_dialog.h"
#include "pages/window/settings/settings_widgets.h"
#include "windowing/services/app_window_manager_service.h"
#include "windowing/services/app_window_scene_factory.h"
#include "windowing/widgets/window_title_bar.h"

namespace morvi {

SettingsFrame::SettingsFrame(const QString& title, int initialTabIndex, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("settings_frame"));
    // The inner column is placed by hand so that its minimum size never holds the frame open.
    m_inner = new QWidget(this);
    auto* column = new QVBoxLayout(m_inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    WindowTitleBar::Options bar;
    bar.title = title;
    bar.onClose = onClose;
    bar.height = 34;
    bar.cornerRadius = 0;
    bar.nativeWindow = true;
    m_titleBar = new WindowTitleBar(bar, m_inner);
    column->addWidget(m_titleBar);

    m_scope = new DefaultDialogActionScope(m_inner);
    m_content = new SettingsContent(onClose, initialTabIndex);
    m_scope->setChild(m_content);
    // The stretch of 1 gives the content all the height left under the title bar.
    column->addWidget(m_scope, 1);
}

// isHidden reports the flag set in resizeEvent, so the answer does not depend on whether the
// window itself is on screen, as isVisible would.
bool SettingsFrame::showsContent() const
{
    return !m_inner->isHidden();
}

// No layout manages the inner column, so without this it would keep its old size. At 320 x 180 it
// shows; at 319 x 400 it is hidden.
void SettingsFrame::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_inner->setGeometry(rect());
    m_inner->setVisible(width() >= kMinWidth && height() >= kMinHeight);
}

SettingsStandalonePage::SettingsStandalonePage(const AppWindowEntry& entry, QWidget* parent)
    : QWidget(parent)
    , m_windowId(entry.id())
{
    setObjectName(QStringLiteral("settings_standalone_page"));
    const int tab = SettingsDialog::parseTabIndex(entry.arguments().value(QStringLiteral("initialTabIndex")));
    const QString windowId = entry.id();
    // Captures the id by value and not the page, so the callback stays usable whatever happens to
    // the page. Without a registered manager it does nothing.
    auto close = [windowId] {
        if (!ServiceRegistry::instance().isRegistered<AppWindowManagerService>())
            return;
        // The callback returns void and cannot await, so runGuarded carries the task and reports
        // its errors.
        runGuarded(morvi::find<AppWindowManagerService>().closeWindow(windowId));
    };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_frame = new SettingsFrame(entry.title(), tab, std::move(close), this);
    layout->addWidget(m_frame);
}

} // namespace morvi
