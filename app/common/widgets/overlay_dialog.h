#pragma once

#include <functional>

#include <QColor>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <QCoro/QCoroTask>

namespace morvi {

class DefaultDialogActionScope;

// One modal dialog route over a window: a barrier that covers the window and the
// dialog content centred on it, wrapped in a default dialog action scope.
// The route closes only itself.
class OverlayDialogRoute final : public QWidget
{
    Q_OBJECT

public:
    OverlayDialogRoute(QWidget* window, const QColor& barrierColor, bool barrierDismissible);

    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }
    DefaultDialogActionScope* scope() const { return m_scope; }
    // Closes this route with a result; later pops do nothing.
    void pop(const QVariant& result = {});
    bool isClosed() const { return m_closed; }
    void setContentOffset(const QPoint& offset);
    // Sizes and centres the content again after it changed its own size.
    void contentResized() { layoutContent(); }
    // Routes open over a window, oldest first.
    static QList<OverlayDialogRoute*> routesOf(const QWidget* window);
    // Takes the keyboard focus from what had it (a field behind the dialog no longer gets Enter), unless a control
    // of the dialog has it already; pop() gives it back.
    void takeFocus();

signals:
    void finished(const QVariant& result);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    // Escape that no control of the dialog took closes it when a press on the barrier would.
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Tab and Shift+Tab cycle among the dialog's own controls.
    bool focusNextPrevChild(bool next) override;

private:
    void layoutContent();

    QColor m_barrier;
    bool m_dismissible;
    DefaultDialogActionScope* m_scope;
    QWidget* m_content = nullptr;
    QPoint m_offset;
    bool m_closed = false;
    QPointer<QWidget> m_focusBefore;
};

// The window (navigator) a context shows dialogs in, and the application's global context.
class DialogContexts final
{
public:
    DialogContexts() = delete;
    static void setGlobalContext(QWidget* context);
    static QWidget* globalContext();
    static bool isUsableContext(const QWidget* context);
    static bool isGlobalFallbackContext(const QWidget* context);
};

// Pushes a dialog route; the route is shown at once.
OverlayDialogRoute* showOverlayDialog(QWidget* context, const std::function<QWidget*(OverlayDialogRoute*)>& builder,
                                      const QColor& barrierColor = Qt::transparent, bool barrierDismissible = false);

// Waits for a route's result.
QCoro::Task<QVariant> awaitRoute(QPointer<OverlayDialogRoute> route);

} // namespace morvi
