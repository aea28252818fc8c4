/*
 * Opens the settings window through the window manager and asks the user for image files. Opening
 * builds a request, compares its tab with the one kept in the arguments of an already open
 * settings entry, and either hands the request on or closes the old entries first. The tab travels
 * in the request's arguments and parseTabIndex reads it back. Image picking uses one process-wide
 * hook and falls back to a file dialog while that hook is empty.
 */
#include "pages/window/settings/settings_dialog.h"

#include <stdexcept>

#include <QFileDialog>
#include <QPointer>

#include <QCoro/QCoroSignal>

#include "common/i18n/translation.h"
#include "global/service_registry.h"
#include "windowing/services/app_window_manager_service.h"
#include "windowing/services/app_window_scene_factory.h"

namespace morvi {

namespace {

// The hook sits in a function-local static, so it is built on first use and shared by the setter
// and chooseImageFile.
SettingsDialog::ImageFileChooser& chooserHook()
{
    static SettingsDialog::ImageFileChooser c;
    return c;
}

// The file dialog runs without a nested event loop: the coroutine waits for its answer.
QCoro::Task<QString> chooseWithFileDialog(QWidget* parent)
{
    QPointer<QFileDialog> dialog = new QFileDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(QStringLiteral("Images (*.png *.jpg *.jpeg *.webp *.bmp *.gif)"));
    dialog->setWindowModality(Qt::WindowModal);
    QString chosen;
    // The lambda writes into a local of the coroutine, which stays alive in the coroutine frame
    // while the dialog is open. Cancelling leaves it empty.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [&chosen](const QString& f) { chosen = f; });
    dialog->open();
    co_await qCoro(dialog.data(), &QDialog::finished);
    co_return chosen;
}

} // namespace

// Goes through text, so the number 2 and the string " 2 " both give 2, while "abc" gives 0. The
// result is not limited to existing tabs.
int SettingsDialog::parseTabIndex(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return 0;
    bool ok = false;
    const int index = value.toString().trimmed().toInt(&ok);
    return ok ? index : 0;
}

AppWindowOpenRequest SettingsDialog::buildOpenRequest(const QString& title, int initialTabIndex)
{
    // The default title goes as its text key, so the window's titles follow a later language switch.
    const QString key = QStringLiteral("settings");
    AppWindowOpenRequest request(AppWindowSceneType::settings,
                                 title.isEmpty() || title == lookUpText(key) ? key : title);
    request.singletonKey = kSingletonKey;
    request.containerType = AppWindowContainerType::modalDialog;
    request.minSize = QSizeF(600, 500);
    request.preferredSize = QSizeF(600, 500);
    // The same argument name is read in openWindow and in SettingsStandalonePage, so all three
    // must change together.
    request.arguments = {{QStringLiteral("initialTabIndex"), initialTabIndex}};
    AppWindowChromeConfig chrome;
    chrome.fixedSize = true;
    chrome.disableMaximizeButton = true;
    chrome.showSystemTitleBar = false;
    chrome.darkWindowTitleBar = false;
    chrome.linuxUseDialogTypeHint = false;
    chrome.titleBarColor = QColor::fromRgba(0xFF2E2E2E);
    request.chrome = chrome;
    return request;
}

// The title is taken by value because the coroutine may outlive the caller's string.
QCoro::Task<void> SettingsDialog::openWindow(QString title, int initialTabIndex)
{
    if (!ServiceRegistry::instance().isRegistered<AppWindowManagerService>())
        throw std::logic_error(lookUpText(QStringLiteral("settings_window_manager_not_registered")).toStdString());
    AppWindowManagerService& manager = find<AppWindowManagerService>();
    AppWindowOpenRequest request = buildOpenRequest(title, initialTabIndex);

    std::vector<AppWindowEntry> open;
    // Matching entries are copied before anything is awaited, so the closing loop never walks the
    // manager's own list across a suspension.
    for (const AppWindowEntry& e : manager.windows())
        if (e.singletonKey() == kSingletonKey)
            open.push_back(e);
    // Only the last match is compared: open on tab 2 and asked for 2, the request goes straight
    // on; asked for 0, every match is closed first.
    if (!open.empty()
        && parseTabIndex(open.back().arguments().value(QStringLiteral("initialTabIndex"))) == initialTabIndex) {
        co_await manager.openWindow(std::move(request));
        co_return;
    }
    // The manager is looked up again for each call instead of keeping the earlier reference across
    // a co_await.
    for (const AppWindowEntry& e : open)
        co_await find<AppWindowManagerService>().closeWindow(e.id());
    co_await find<AppWindowManagerService>().openWindow(std::move(request));
}

void SettingsDialog::setImageFileChooser(ImageFileChooser chooser)
{
    chooserHook() = std::move(chooser);
}

QCoro::Task<QString> SettingsDialog::chooseImageFile(QWidget* parent)
{
    if (const auto& hook = chooserHook())
        co_return co_await hook(parent);
    co_return co_await chooseWithFileDialog(parent);
}

} // namespace morvi
