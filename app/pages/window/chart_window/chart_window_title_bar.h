/*
 * Declares the title bar widget of a chart window and the state its handlers share. The text
 * getters are computed from the controller on request, while focus, maximised state and press data
 * are kept here between events. The surrounding window is watched, not owned.
 */
#pragma once

#include <functional>
#include <optional>

#include <QPointer>
#include <QWidget>

class QLabel;

namespace morvi {

class ChartWindowController;
class TextWidget;

// The chart window's own top edge: chart icon, symbol, contract tag and interval; drag to move,
// double-click to maximise or restore; minimise, maximise/restore and close buttons.
class ChartWindowCustomBar final : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHeight = 34;
    // Wait after a resize, move or state change before the maximised state is read; further events
    // restart it.
    static constexpr int kMetricsSyncMs = 48;

    ChartWindowCustomBar(QString fallbackTitle, ChartWindowController* controller, std::function<void()> onClose,
                         QWidget* parent = nullptr);
    ~ChartWindowCustomBar() override;

    // "15m" -> "M15", "4h" -> "H4", "1M" -> "MN1"; any other text upper-cased.
    static QString formatIntervalLabel(const QString& interval);

    QString titleText() const;
    QString intervalText() const;
    QString contractTagText() const;
    bool isFocusedLook() const { return m_focused; }
    bool showsMaximized() const { return m_maximized; }
    QWidget* buttonsRow() const { return m_buttons; }
    QWidget* maximizeButton() const { return m_maximizeButton; }

    void toggleWindowMaximize();
    // A new call cancels the pending reads of earlier calls.
    void scheduleWindowMaximizedStateSync(QList<int> delays = {0});

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyFocusColours();
    void rebuildMaximizeIcon();
    void syncWindowMaximizedState();
    bool insideButtons(QPointF global) const;
    std::optional<qint64> viewId() const;

    QString m_fallbackTitle;
    // Can become null while the bar lives; the text getters then return the fallback title or
    // empty text.
    QPointer<ChartWindowController> m_controller;
    std::function<void()> m_onClose;
    TextWidget* m_title = nullptr;
    QLabel* m_tag = nullptr;
    QLabel* m_interval = nullptr;
    QWidget* m_arrow = nullptr;
    QWidget* m_buttons = nullptr;
    QWidget* m_maximizeButton = nullptr;
    QWidget* m_maximizeIcon = nullptr;
    bool m_focused = true;
    bool m_maximized = false;
    // Global position of the last press, also of one made on a child widget; unset until the first
    // press.
    std::optional<QPointF> m_pressGlobal;
    Qt::MouseButtons m_pressButtons;
    bool m_dragStarted = false;
    // Number of the latest scheduled read; timers carrying another number do nothing.
    int m_syncGeneration = 0;
    QPointer<QWidget> m_watchedWindow;
};

} // namespace morvi
