#pragma once

#include <map>
#include <memory>
#include <optional>

#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include "windowing/services/platform_window_toolkit.h"
#include "windowing/services/window_control_channel.h"

namespace morvi {

// A top-level window of the process: one view with its own id, showing one content widget.
class AppWindowView final : public QWidget
{
    Q_OBJECT
public:
    AppWindowView(qint64 viewId, bool dialog);

    qint64 viewId() const { return m_viewId; }
    // Replaces the content; the old one is deleted later (it may be running a handler).
    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }

    std::function<void()> onCloseRequested;
    bool destroying = false;

    // The title the system shows: a text key is shown in the current language, and follows it; any other
    // text as it is.
    void setTitleText(const QString& title);
    QString titleText() const { return m_titleText; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyTitle();

    qint64 m_viewId;
    QPointer<QWidget> m_content;
    QString m_titleText;
};

// The multi-window facility on Qt: every window is a top-level widget; the main
// window is the implicit view 0, created windows get 1, 2, ...
class QtWindowToolkit final : public PlatformWindowToolkit
{
    Q_OBJECT
public:
    static constexpr qint64 kImplicitViewId = 0;

    explicit QtWindowToolkit(QWidget* mainWindow = nullptr, QObject* parent = nullptr);
    ~QtWindowToolkit() override;

    void adoptMainWindow(QWidget* mainWindow);
    QWidget* mainWindow() const { return m_main; }

    std::unique_ptr<NativeWindowController> createRegularWindow(const NativeWindowSpec& spec,
                                                                NativeWindowDelegate delegate) override;
    std::unique_ptr<NativeWindowController> createDialogWindow(const NativeWindowSpec& spec,
                                                               NativeWindowDelegate delegate) override;
    std::vector<PlatformView> views() const override;
    std::optional<qint64> implicitViewId() const override;

    // The window of a view (the main window for the implicit view), or nullptr.
    QWidget* widgetForView(qint64 viewId) const;
    AppWindowView* windowView(qint64 viewId) const;

    // Frame options and spawn place remembered for the next created window.
    void prepareNextChrome(const QVariantMap& options) { m_nextChrome = options; }
    void prepareNextSpawnOnParent(qint64 parentViewId) { m_nextSpawnParent = parentViewId; }
    void prepareNextSpawnOnCurrentScreen() { m_nextSpawnParent = -1; }

    // Applies frame options ("fixedSize", "showSystemTitleBar", ... and the size hints).
    static void applyFrameOptions(QWidget* window, const QVariantMap& options, bool dialog);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<NativeWindowController> create(const NativeWindowSpec& spec, NativeWindowDelegate delegate,
                                                   bool dialog);

    QPointer<QWidget> m_main;
    std::map<qint64, QPointer<AppWindowView>> m_windows;
    qint64 m_nextViewId = 1;
    std::optional<QVariantMap> m_nextChrome;
    std::optional<qint64> m_nextSpawnParent;
};

// The window-control channel served by Qt itself.
class QtWindowControlChannel final : public WindowControlChannel
{
public:
    explicit QtWindowControlChannel(QtWindowToolkit& toolkit);
    QCoro::Task<ChannelReply> invoke(QString method, QVariantMap arguments) override;
    // The same, synchronously.
    ChannelReply call(const QString& method, const QVariantMap& arguments);

private:
    QPointer<QtWindowToolkit> m_toolkit;
};

} // namespace morvi
