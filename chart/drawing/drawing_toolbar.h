#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include "core/qix_chart_style.h"
#include "drawing/drawing_controller.h"

namespace qix {

// A trigger in the bar that opens an anchored panel in the window, kept 8 px inside the window's edges.
class DrawingToolbarDropdown final : public QWidget
{
    Q_OBJECT
public:
    enum class Anchor { bottomLeft, bottomCenter };
    using TriggerBuilder = std::function<QWidget*(QWidget* parent, std::function<void()> toggle, bool isOpen)>;
    using PanelBuilder = std::function<QWidget*(QWidget* parent, std::function<void()> close)>;

    DrawingToolbarDropdown(TriggerBuilder trigger, PanelBuilder panel, Anchor anchor = Anchor::bottomLeft,
        QWidget* parent = nullptr);
    ~DrawingToolbarDropdown() override;

    bool isOpen() const { return m_layer != nullptr; }
    bool isReady() const { return m_ready; }
    QWidget* panel() const { return m_panel; }
    QPointF nudge() const { return m_nudge; }
    void toggle();
    void open();
    void close(bool rebuild = true);
    // The correction that keeps a panel rectangle 8 px inside an overlay of the given size.
    static QPointF correctionFor(QRectF panel, QSizeF overlay, double margin = 8);
    // One tracking step: re-anchors the panel, updates the nudge and makes it visible.
    void track();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildTrigger();
    QRectF anchoredRect() const;

    TriggerBuilder m_triggerBuilder;
    PanelBuilder m_panelBuilder;
    Anchor m_anchor;
    QPointer<QWidget> m_trigger;
    QPointer<QWidget> m_layer;
    QPointer<QWidget> m_panel;
    QTimer m_tracking;
    QPointF m_nudge;
    bool m_ready = false;
};

inline size_t qHash(DrawingToolbarActionId id, size_t seed = 0)
{
    return ::qHash(int(id), seed);
}

// Builds one control of the bar for a drawing.
struct DrawingToolbarAction
{
    std::function<QWidget*(QWidget* parent, DrawingController& controller, const DrawingObjectPtr& drawing,
        const QixChartStylePtr& style)>
        builder;
};

class DrawingToolbarActions
{
public:
    static const QHash<DrawingToolbarActionId, DrawingToolbarAction>& defaults();
    static constexpr double fontSizes[] = {10, 12, 14, 16, 18, 20, 24, 28, 32, 42};
};

// The floating bar that restyles, locks and deletes the selected drawing.
class DrawingToolbar final : public QWidget
{
    Q_OBJECT
public:
    static constexpr int animationMs = 160;

    DrawingToolbar(DrawingController* controller, QixChartStylePtr style, QRectF bounds,
        QHash<DrawingToolbarActionId, DrawingToolbarAction> actions = {}, QWidget* parent = nullptr);
    ~DrawingToolbar() override;

    void setBounds(QRectF bounds);
    QRectF bounds() const { return m_bounds; }
    std::optional<QPointF> position() const { return m_position; }
    // Top-left corner the bar is drawn at.
    QPointF drawnPosition() const;
    DrawingObjectPtr shownObject() const { return m_shown.lock(); }
    bool isHiding() const { return m_hiding; }
    bool isShown() const { return isVisible(); }
    double scale() const { return m_scale; }
    QWidget* controlsRow() const { return m_content; }
    QWidget* grip() const { return m_grip; }
    // Rebuilds from the controller's selection (the controller's change signal calls it).
    void rebuild();
    // Jumps a running scale animation to its end.
    void completeAnimation();
    // Moves the bar by a drag of its grip, clamped into the bounds.
    void dragBy(QPointF delta);
    QPointF clamp(QPointF p) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls(const DrawingObjectPtr& drawing);
    void measure();
    void applyGeometry();
    void onAnimation(double value);
    void onAnimationFinished();
    QString signatureOf(const DrawingObjectPtr& drawing) const;

    QPointer<DrawingController> m_controller;
    QixChartStylePtr m_style;
    QRectF m_bounds;
    QHash<DrawingToolbarActionId, DrawingToolbarAction> m_actions;
    QWidget* m_content = nullptr;
    QWidget* m_grip = nullptr;
    std::optional<QPointF> m_position;
    QSizeF m_size;
    std::weak_ptr<DrawingObject> m_shown;
    QString m_builtSignature;
    bool m_hiding = false;
    bool m_measureScheduled = false;
    bool m_hadSelection = false;
    double m_scale = 0;
    QPixmap m_snapshot;
    QVariantAnimation m_animation;
    std::optional<QPointF> m_dragFrom;
};

} // namespace qix
