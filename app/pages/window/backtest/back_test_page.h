#pragma once

#include <functional>

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "blueprint_app/editor/blueprint_editor_hooks.h"
#include "pages/window/backtest/back_test_controller.h"
#include "windowing/models/app_window_entry.h"
#include "windowing/models/app_window_open_request.h"

class QLabel;
class QStackedWidget;

namespace qix {
class QixChartWidget;
}

namespace morvi {

class BacktestToolbar;
class BacktestWorkspace;
class BacktestTabStrip;
class BacktestTabContent;

// The page of a backtest window: title bar, toolbar with playback and figures, parameters panel beside the
// chart and the result tabs.
class BackTestPage final : public QWidget
{
    Q_OBJECT
public:
    BackTestPage(BackTestController* controller, std::function<void()> onClose, QWidget* parent = nullptr);
    ~BackTestPage() override;

    BackTestController* controller() const { return m_controller; }
    BacktestWorkspace* workspace() const { return m_workspace; }

    // The window arguments of an open request.
    static AppWindowOpenRequest buildOpenRequest(const BlueprintQuickLaunchArgs& args);
    // Closes every backtest window, then opens one for these arguments; it starts its run at once.
    static QCoro::Task<void> openWindow(BlueprintQuickLaunchArgs args);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildChartArea();

    QPointer<BackTestController> m_controller;
    std::function<void()> m_onClose;
    BacktestToolbar* m_toolbar = nullptr;
    BacktestWorkspace* m_workspace = nullptr;
    QStackedWidget* m_chartStack = nullptr;
    QWidget* m_loading = nullptr;
    QLabel* m_loadingSymbol = nullptr;
    QWidget* m_empty = nullptr;
    qix::QixChartWidget* m_chart = nullptr;
    QWidget* m_chartHost = nullptr;
};

// The scene of a backtest window: the page for valid arguments, else a title bar over a notice.
class BackTestStandalonePage final : public QWidget
{
    Q_OBJECT
public:
    explicit BackTestStandalonePage(const AppWindowEntry& entry, QWidget* parent = nullptr);
    ~BackTestStandalonePage() override;
    static BackTestStandalonePage* fromEntry(const AppWindowEntry& entry) { return new BackTestStandalonePage(entry); }
    static QString controllerTag(const QString& windowId) { return QStringLiteral("backtest_window_") + windowId; }
    // The ten values of the window arguments; nothing when an argument has the wrong type.
    static std::optional<BackTestController::Args> readArguments(const AppWindowArguments& arguments, bool* autoStart);

    BackTestController* controller() const { return m_controller; }
    BackTestPage* page() const { return m_page; }

private:
    QString m_tag;
    QPointer<BackTestController> m_controller;
    BackTestPage* m_page = nullptr;
};

// Registers the window opener the editor's launches use.
void registerBacktestWindowOpener();

} // namespace morvi
