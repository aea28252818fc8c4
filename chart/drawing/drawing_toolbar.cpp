/*
 * Shows a floating bar of controls for the selected drawing and applies what the user picks to
 * that drawing. The controller's changed signal drives rebuild, which finds the drawing to show,
 * compares a signature of its style with the one the controls were built from, and builds new
 * controls when they differ. A control edits the drawing through change, whose notification comes
 * back to rebuild, so the controls refresh themselves by being replaced. Dropdown panels live on a
 * layer over the whole window, outside the bar's own widget tree. While the bar scales in or out,
 * a snapshot of the controls is painted in place of the live widgets.
 */
#include "drawing/drawing_toolbar.h"

#include <cmath>

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "renderer/chart_text.h"
#include "widget/chart_color_picker.h"
#include "widget/chart_controls.h"

namespace qix {

namespace {

constexpr QRgb kPanelColor = 0xF21E222D;
constexpr QRgb kIconColor = 0xFFB2B5BE;
constexpr QRgb kRowHover = 0xFF2A2E39;

// A fixed-size widget that paints itself through a function.
class PaintedWidget final : public QWidget
{
public:
    PaintedWidget(QSize size, std::function<void(QPainter&, QRectF)> paint, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_paint(std::move(paint))
    {
        setFixedSize(size);
        setCursor(Qt::PointingHandCursor);
    }
    // A plain QWidget without a layout has no valid size hint, so the fixed size is reported for
    // layouts and adjustSize to use.
    QSize sizeHint() const override { return minimumSize(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        m_paint(p, rect());
    }

private:
    std::function<void(QPainter&, QRectF)> m_paint;
};

// A tappable row of a dropdown panel: an icon (or none) and a 12 px label.
class MenuRow final : public QWidget
{
public:
    MenuRow(QString icon, QSize iconSize, QString label, std::function<void()> onTap, QWidget* parent)
        : QWidget(parent)
        , m_icon(std::move(icon))
        , m_iconSize(iconSize)
        , m_label(std::move(label))
        , m_onTap(std::move(onTap))
    {
        setObjectName("drawingToolbarRow");
        setAccessibleName(m_label);
        setCursor(Qt::PointingHandCursor);
        // Makes Qt repaint the row when the pointer enters or leaves, which the underMouse test in
        // paintEvent relies on.
        setAttribute(Qt::WA_Hover);
        const double textWidth = ChartText::measure(m_label, 12).width();
        // Left margin, optional icon with an 8 px gap, text and right margin. A 24 px icon with 30
        // px of text gives 12 + 32 + 30 + 16 = 90. paintEvent steps through the same offsets, so
        // the two must change together.
        setFixedSize(int(std::ceil(12 + (m_icon.isEmpty() ? 0 : iconSize.width() + 8) + textWidth + 16)), 32);
    }
    const QString& label() const { return m_label; }
    void tap()
    {
        if (m_onTap)
            m_onTap();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse())
            p.fillRect(rect(), QColor::fromRgba(kRowHover));
        double x = 12;
        if (!m_icon.isEmpty()) {
            const QRectF r(x, (height() - m_iconSize.height()) / 2.0, m_iconSize.width(), m_iconSize.height());
            ChartIcons::paint(p, r, m_icon, kIconColor);
            x += m_iconSize.width() + 8;
        }
        const QSizeF t = ChartText::measure(m_label, 12);
        ChartText::draw(p, QPointF(x, (height() - t.height()) / 2), m_label, QColor(0xE0, 0xE3, 0xEB), 12);
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        // Releasing outside the row cancels the tap, as the pressed row still receives the release
        // after the pointer has left it.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
            tap();
    }

private:
    QString m_icon;
    QSize m_iconSize;
    QString m_label;
    std::function<void()> m_onTap;
};

QWidget* panelColumn(QWidget* parent)
{
    auto* panel = new QWidget(parent);
    panel->setObjectName("drawingToolbarPanel");
    panel->setAttribute(Qt::WA_StyledBackground);
    // The selector names the panel, so the border and background do not spread to the rows inside
    // it.
    panel->setStyleSheet("#drawingToolbarPanel { background: #1E222D; border: 1px solid #363A45; border-radius: 4px; }");
    auto* column = new QVBoxLayout(panel);
    // The 1 px side margins keep the rows' hover fill off the panel's border.
    column->setContentsMargins(1, 4, 1, 4);
    column->setSpacing(0);
    return panel;
}

void addRow(QWidget* panel, QString icon, QSize iconSize, QString label, std::function<void()> onTap)
{
    // The cast-free access to the layout works because panelColumn has already installed one; a
    // panel without a layout would crash here.
    panel->layout()->addWidget(new MenuRow(std::move(icon), iconSize, std::move(label), std::move(onTap), panel));
}

QString lineStyleAsset(LineStyle style)
{
    switch (style) {
    case LineStyle::dashed:
        return "assets/svg/dashed.svg";
    case LineStyle::dotted:
        return "assets/svg/dotted.svg";
    case LineStyle::solid:
        break;
    }
    return "assets/svg/solid.svg";
}

// Applies a change to the drawing, remembers its kind's style when asked, and notifies.
void change(DrawingController& controller, const DrawingObjectPtr& drawing, bool remember,
    const std::function<void(DrawingObject&)>& apply)
{
    // The order matters: the style is remembered after the edit so that it holds the new values,
    // and listeners are told last. The notification can make the toolbar replace the very control
    // that called this, so nothing after it should rely on that control staying in place.
    apply(*drawing);
    if (remember)
        controller.rememberStyleFromObject(*drawing);
    controller.notifyListeners();
}

// Builds the table from action id to control builder. The controls show the values the drawing had
// when they were built and rely on the toolbar to rebuild them. Their callbacks hold a QPointer to
// the controller and a weak pointer to the drawing, so a control left open neither keeps a removed
// drawing alive nor touches a destroyed controller; both are tested at the moment of the tap.
QHash<DrawingToolbarActionId, DrawingToolbarAction> buildDefaults()
{
    using A = DrawingToolbarActionId;
    QHash<A, DrawingToolbarAction> map;

    map[A::color] = {[](QWidget* parent, DrawingController& c, const DrawingObjectPtr& d, const QixChartStylePtr& s) {
        const QRgb colour = d->color();
        auto* trigger = new PaintedWidget(QSize(24, 28), [colour](QPainter& p, QRectF r) {
            // The pen sits above a 2 px bar in the drawing's colour. In the 24 px wide trigger the
            // centre is 12, so both span x 4 to 20.
            ChartIcons::paint(p, QRectF(r.center().x() - 8, 4, 16, 16), "assets/svg/pen.svg", kIconColor);
            p.fillRect(QRectF(r.center().x() - 8, 22, 16, 2), QColor::fromRgba(colour));
        });
        QPointer<DrawingController> controller(&c);
        std::weak_ptr<DrawingObject> weak = d;
        auto* picker = new ChartColorPickerDropdown(
            colour,
            [controller, weak](QRgb chosen) {
                auto drawing = weak.lock();
                if (controller && drawing)
                    change(*controller, drawing, true, [chosen](DrawingObject& o) { o.setColor(chosen); });
            },
            s, trigger, 360, 520, parent);
        picker->setObjectName("drawingToolbarColor");
        return static_cast<QWidget*>(picker);
    }};

    map[A::width] = {[](QWidget* parent, DrawingController& c, const DrawingObjectPtr& d, const QixChartStylePtr& s) {
        const double width = d->strokeWidth();
        // The cast drops the fraction, so a stroke of 2.5 is labelled as 2.
        const QString label = s->texts().lineWidthValue(int(width));
        QPointer<DrawingController> controller(&c);
        std::weak_ptr<DrawingObject> weak = d;
        auto* dropdown = new DrawingToolbarDropdown(
            [width, label](QWidget* p, std::function<void()>, bool) -> QWidget* {
                // 16 for the line sample and 6 before the label put the text at x 22, where the
                // painter below draws it; 4 is left on the right.
                const int w = int(std::ceil(16 + 6 + ChartText::measure(label, 12).width() + 4));
                return new PaintedWidget(QSize(w, 28), [width, label](QPainter& painter, QRectF r) {
                    // Limits the sample alone, not the drawing's width: a 12 px stroke is
                    // previewed as 8 px, which still fits the 28 px trigger.
                    const double t = std::clamp(width, 1.0, 8.0);
                    painter.fillRect(QRectF(2, r.center().y() - t / 2, 16, t), QColor::fromRgba(kIconColor));
                    const QSizeF ts = ChartText::measure(label, 12);
                    ChartText::draw(painter, QPointF(22, r.center().y() - ts.height() / 2), label,
                        QColor::fromRgba(kIconColor), 12);
                }, p);
            },
            [controller, weak, s](QWidget* p, std::function<void()> close) -> QWidget* {
                QWidget* panel = panelColumn(p);
                for (int n = 1; n <= 4; ++n)
                    addRow(panel, QString("assets/svg/line_%1.svg").arg(n), QSize(24, 24), s->texts().lineWidthValue(n),
                        [controller, weak, close, n] {
                            auto drawing = weak.lock();
                            if (controller && drawing)
                                change(*controller, drawing, true, [n](DrawingObject& o) { o.setStrokeWidth(n); });
                            // Runs even when the drawing or controller is gone. After a successful
                            // change the toolbar may already have scheduled this dropdown for
                            // deletion, and the call still works because that deletion is deferred
                            // to the event loop.
                            close();
                        });
                return panel;
            },
            DrawingToolbarDropdown::Anchor::bottomLeft, parent);
        dropdown->setObjectName("drawingToolbarWidth");
        return static_cast<QWidget*>(dropdown);
    }};

    map[A::dashed] = {[](QWidget* parent, DrawingController& c, const DrawingObjectPtr& d, const QixChartStylePtr& s) {
        const QString asset = lineStyleAsset(d->lineStyle());
        QPointer<DrawingController> controller(&c);
        std::weak_ptr<DrawingObject> weak = d;
        auto* dropdown = new DrawingToolbarDropdown(
            [asset](QWidget* p, std::function<void()>, bool) -> QWidget* {
                return new PaintedWidget(QSize(28, 28), [asset](QPainter& painter, QRectF r) {
                    ChartIcons::paint(painter, QRectF(r.center().x() - 12, r.center().y() - 8, 24, 16), asset, kIconColor);
                }, p);
            },
            [controller, weak, s](QWidget* p, std::function<void()> close) -> QWidget* {
                QWidget* panel = panelColumn(p);
                const QixChartLocalizations& t = s->texts();
                // Ties the label to the enum value; the icon for a row comes from lineStyleAsset,
                // the same function the trigger uses, so both show the same picture for a style.
                const std::pair<LineStyle, QString> rows[] = {{LineStyle::solid, t.lineStyleSolid()},
                    {LineStyle::dashed, t.lineStyleDashed()}, {LineStyle::dotted, t.lineStyleDotted()}};
                for (const auto& [style, label] : rows)
                    addRow(panel, lineStyleAsset(style), QSize(24, 16), label, [controller, weak, close, style] {
                        auto drawing = weak.lock();
                        if (controller && drawing)
                            change(*controller, drawing, true, [style](DrawingObject& o) { o.setLineStyle(style); });
                        close();
                    });
                return panel;
            },
            DrawingToolbarDropdown::Anchor::bottomLeft, parent);
        dropdown->setObjectName("drawingToolbarLineStyle");
        return static_cast<QWidget*>(dropdown);
    }};

    map[A::fontSize] = {[](QWidget* parent, DrawingController& c, const DrawingObjectPtr& d, const QixChartStylePtr&) {
        // Font size exists on text drawings alone. Any other kind gets an empty widget rather than
        // null, since the toolbar adds whatever widget it receives.
        auto* text = dynamic_cast<EditableTextObject*>(d.get());
        if (!text)
            return new QWidget(parent);
        // Rounds for display, so 13.6 reads as 14 while the drawing keeps its exact size.
        const QString label = QString::number(std::lround(text->fontSize));
        QPointer<DrawingController> controller(&c);
        std::weak_ptr<DrawingObject> weak = d;
        auto* dropdown = new DrawingToolbarDropdown(
            [label](QWidget* p, std::function<void()>, bool) -> QWidget* {
                auto* w = new PaintedWidget(QSize(28, 28), [label](QPainter& painter, QRectF r) {
                    const QSizeF ts = ChartText::measure(label, 12);
                    ChartText::draw(painter, r.center() - QPointF(ts.width() / 2, ts.height() / 2), label,
                        QColor::fromRgba(kIconColor), 12);
                }, p);
                w->setAccessibleName(label);
                return w;
            },
            [controller, weak](QWidget* p, std::function<void()> close) -> QWidget* {
                QWidget* panel = panelColumn(p);
                for (double size : DrawingToolbarActions::fontSizes)
                    addRow(panel, {}, {}, QString::number(size), [controller, weak, close, size] {
                        auto drawing = weak.lock();
                        // Passes false because DrawingToolStyle has no font size, so there would
                        // be nothing new to remember.
                        if (controller && drawing)
                            change(*controller, drawing, false, [size](DrawingObject& o) {
                                if (auto* t = dynamic_cast<EditableTextObject*>(&o))
                                    t->fontSize = size;
                            });
                        close();
                    });
                return panel;
            },
            DrawingToolbarDropdown::Anchor::bottomLeft, parent);
        dropdown->setObjectName("drawingToolbarFontSize");
        return static_cast<QWidget*>(dropdown);
    }};

    map[A::lock] = {[](QWidget* parent, DrawingController& c, const DrawingObjectPtr& d, const QixChartStylePtr&) {
        QPointer<DrawingController> controller(&c);
        std::weak_ptr<DrawingObject> weak = d;
        ChartButtonParams params;
        params.type = ButtonWidgetType::icon;
        // The icon is fixed when the button is built. Toggling the lock changes the toolbar's
        // signature, and the button is then replaced by one with the other icon.
        params.icon = ChartIconSpec{IconWidgetType::svg, d->locked() ? "assets/svg/lock.svg" : "assets/svg/lock_open.svg",
            20, kIconColor};
        params.color = kIconColor;
        params.hoverColor = 0xFFFFFFFF;
        params.width = 28;
        params.height = 28;
        params.onTap = [controller, weak] {
            auto drawing = weak.lock();
            // Flips the state the drawing has at the tap, not the one it had when the button was
            // built. Locking belongs to the single drawing and is not remembered for its kind.
            if (controller && drawing)
                change(*controller, drawing, false, [](DrawingObject& o) { o.setLocked(!o.locked()); });
        };
        auto* button = new ChartButtonWidget(params, parent);
        button->setObjectName("drawingToolbarLock");
        return static_cast<QWidget*>(button);
    }};

    map[A::deleteObject] = {[](QWidget* parent, DrawingController& c, const DrawingObjectPtr& d, const QixChartStylePtr&) {
        QPointer<DrawingController> controller(&c);
        std::weak_ptr<DrawingObject> weak = d;
        ChartButtonParams params;
        params.type = ButtonWidgetType::icon;
        params.icon = ChartIconSpec{IconWidgetType::svg, "assets/svg/trash.svg", 20, kIconColor};
        params.color = kIconColor;
        params.hoverColor = 0xFFFFFFFF;
        params.width = 28;
        params.height = 28;
        params.onTap = [controller, weak] {
            // This strong pointer keeps the drawing alive while removeObject emits changed. The
            // toolbar holds it weakly, and can therefore still find it during that signal and
            // scale out with its controls.
            auto drawing = weak.lock();
            if (controller && drawing)
                controller->removeObject(drawing);
        };
        auto* button = new ChartButtonWidget(params, parent);
        button->setObjectName("drawingToolbarDelete");
        return static_cast<QWidget*>(button);
    }};
    return map;
}

} // namespace

// ---- DrawingToolbarDropdown

DrawingToolbarDropdown::DrawingToolbarDropdown(TriggerBuilder trigger, PanelBuilder panel, Anchor anchor,
    QWidget* parent)
    : QWidget(parent)
    , m_triggerBuilder(std::move(trigger))
    , m_panelBuilder(std::move(panel))
    , m_anchor(anchor)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Roughly sixty position updates a second while a panel is open.
    m_tracking.setInterval(16);
    connect(&m_tracking, &QTimer::timeout, this, &DrawingToolbarDropdown::track);
    // Needs the layout installed above, because rebuildTrigger adds the new trigger to it.
    rebuildTrigger();
}

DrawingToolbarDropdown::~DrawingToolbarDropdown()
{
    // The layer is a child of the window, so it would outlive this widget if it were not closed
    // here. Passing false avoids building a new trigger for a widget that is being destroyed.
    close(false);
}

void DrawingToolbarDropdown::rebuildTrigger()
{
    if (m_trigger) {
        // The old trigger may be delivering the press that toggled; it goes at the next turn.
        layout()->removeWidget(m_trigger);
        m_trigger->hide();
        m_trigger->removeEventFilter(this);
        m_trigger->deleteLater();
    }
    // The builder receives a toggle callback and the current open state, so a trigger can look
    // different while its panel is open.
    m_trigger = m_triggerBuilder(this, [this] { toggle(); }, isOpen());
    m_trigger->installEventFilter(this);
    layout()->addWidget(m_trigger);
    // Takes the trigger's size exactly, because anchoredRect combines the trigger's position with
    // this widget's size.
    setFixedSize(m_trigger->size());
}

void DrawingToolbarDropdown::toggle()
{
    isOpen() ? close() : open();
}

void DrawingToolbarDropdown::open()
{
    // The layer needs a window to cover. A dropdown that is itself the window has no surrounding
    // space to open into, so the call does nothing.
    QWidget* root = window();
    if (isOpen() || !root || root == this)
        return;
    auto* layer = new QWidget(root);
    layer->setObjectName("drawingToolbarDropdownLayer");
    // Covers the whole window, so that a press anywhere outside the panel lands on the layer and
    // can close it.
    layer->setGeometry(root->rect());
    layer->installEventFilter(this);
    m_layer = layer;
    m_panel = m_panelBuilder(layer, [this] { close(); });
    // The size must be settled before anchoredRect is called, since centring and the edge
    // correction both use it.
    m_panel->adjustSize();
    m_nudge = {};
    m_ready = false;
    m_panel->move(anchoredRect().topLeft().toPoint());
    m_panel->hide(); // invisible until it has been nudged inside the window
    layer->show();
    layer->raise();
    // Done once the layer is set, so the trigger is rebuilt for the open state.
    rebuildTrigger();
    // Places and shows the panel at the next turn of the event loop instead of waiting for the
    // first timer tick. The timer then keeps it attached while the bar is dragged or the window is
    // resized.
    QTimer::singleShot(0, this, &DrawingToolbarDropdown::track);
    m_tracking.start();
}

QRectF DrawingToolbarDropdown::anchoredRect() const
{
    if (!m_layer || !m_panel)
        return {};
    // Window coordinates, which are also the layer's, as the layer starts at the window's origin.
    const QRect t(m_trigger ? m_trigger->mapTo(m_layer->parentWidget(), QPoint(0, 0)) : mapTo(window(), QPoint(0, 0)),
        size());
    const QSizeF s = m_panel->size();
    const double x = m_anchor == Anchor::bottomCenter ? t.center().x() - s.width() / 2 : t.left();
    // QRect::bottom() is one less than the true lower edge, hence the 1; the 8 is the gap. A
    // trigger at y 10 with height 28 has bottom() 37, so the panel starts at 46.
    return QRectF(QPointF(x, t.bottom() + 1 + 8), s);
}

// Returns the shift that brings an overflowing panel back inside the overlay, or zero on an axis
// where it fits. With an overlay 800 wide and a margin of 8, a panel from 780 to 880 gets dx = 800
// - 8 - 880 = -88.
QPointF DrawingToolbarDropdown::correctionFor(QRectF panel, QSizeF overlay, double margin)
{
    double dx = 0;
    if (panel.left() < margin)
        dx = margin - panel.left();
    else if (panel.right() > overlay.width() - margin)
        dx = overlay.width() - margin - panel.right();
    double dy = 0;
    if (panel.top() < margin)
        dy = margin - panel.top();
    else if (panel.bottom() > overlay.height() - margin)
        dy = overlay.height() - margin - panel.bottom();
    return {dx, dy};
}

void DrawingToolbarDropdown::track()
{
    // The queued first call may arrive after the panel has been closed, when both pointers are
    // already null.
    if (!m_layer || !m_panel || !m_layer->parentWidget())
        return;
    m_layer->setGeometry(m_layer->parentWidget()->rect());
    const QRectF r = anchoredRect();
    // Worked out from the place without the nudge, so the result replaces the old nudge and does
    // not add up from tick to tick.
    const QPointF c = correctionFor(r, m_layer->size());
    // Differences of up to half a pixel are ignored to keep the panel from jittering: after -88, a
    // new correction of -88.3 leaves the nudge as it is.
    if (std::hypot(c.x() - m_nudge.x(), c.y() - m_nudge.y()) > 0.5)
        m_nudge = c;
    m_panel->move((r.topLeft() + m_nudge).toPoint());
    // The first pass shows the panel after the move, so it does not flash at its uncorrected
    // place.
    if (!m_ready) {
        m_ready = true;
        m_panel->show();
    }
}

void DrawingToolbarDropdown::close(bool rebuild)
{
    m_tracking.stop();
    // Read before the pointers are cleared, since the open state is needed afterwards to decide
    // whether the trigger must change back.
    const bool wasOpen = isOpen();
    if (m_layer) {
        m_layer->hide();
        // Deferred because close is often called from a row inside this layer, whose handler is
        // still running.
        m_layer->deleteLater();
    }
    m_layer = nullptr;
    m_panel = nullptr;
    m_ready = false;
    if (wasOpen && rebuild)
        rebuildTrigger();
}

bool DrawingToolbarDropdown::eventFilter(QObject* watched, QEvent* event)
{
    // Acts on the release, and returning true keeps the trigger from handling it as well.
    if (watched == m_trigger && event->type() == QEvent::MouseButtonRelease) {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton) {
            // Toggling replaces the trigger; do it after this event has been delivered.
            QTimer::singleShot(0, this, &DrawingToolbarDropdown::toggle);
            return true;
        }
    }
    if (watched == m_layer && event->type() == QEvent::MouseButtonPress) {
        auto* e = static_cast<QMouseEvent*>(event);
        // Rows do not handle presses, so Qt passes those up to the layer too. The geometry test,
        // in layer coordinates, keeps such a press from closing the panel before the release can
        // tap the row.
        if (!m_panel || !m_panel->geometry().contains(e->position().toPoint())) {
            QTimer::singleShot(0, this, [this] { close(); });
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Actions

const QHash<DrawingToolbarActionId, DrawingToolbarAction>& DrawingToolbarActions::defaults()
{
    // Built at the first call and then shared by the toolbars that are given no actions of their
    // own.
    static const QHash<DrawingToolbarActionId, DrawingToolbarAction> map = buildDefaults();
    return map;
}

// ---- DrawingToolbar

DrawingToolbar::DrawingToolbar(DrawingController* controller, QixChartStylePtr style, QRectF bounds,
    QHash<DrawingToolbarActionId, DrawingToolbarAction> actions, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_style(style ? std::move(style) : std::make_shared<const QixChartStyle>())
    , m_bounds(bounds)
    , m_actions(actions.isEmpty() ? DrawingToolbarActions::defaults() : std::move(actions))
{
    setObjectName("drawingToolbar");
    // One animation serves both directions: forward from 0 to 1 to appear, backward to disappear.
    // OutBack overshoots, so the scale goes slightly above 1 on the way.
    m_animation.setDuration(animationMs);
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    m_animation.setEasingCurve(QEasingCurve::OutBack);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { onAnimation(v.toDouble()); });
    connect(&m_animation, &QVariantAnimation::finished, this, &DrawingToolbar::onAnimationFinished);
    if (m_controller)
        connect(m_controller, &DrawingController::changed, this, &DrawingToolbar::rebuild);
    // Starts hidden; rebuild then shows the bar at once if the controller already has a selection.
    hide();
    rebuild();
}

DrawingToolbar::~DrawingToolbar() = default;

// Joins the drawing's address with the values the controls display. Changing the width from 1 to 2
// alters the third field and causes a rebuild, while moving the drawing alters none, so a drag
// does not recreate the controls. A control that displays a further property needs that property
// added here, or it would go stale.
QString DrawingToolbar::signatureOf(const DrawingObjectPtr& d) const
{
    if (!d)
        return {};
    const auto* text = dynamic_cast<const EditableTextObject*>(d.get());
    return QString("%1|%2|%3|%4|%5|%6")
        .arg(quintptr(d.get()))
        .arg(d->color())
        .arg(d->strokeWidth())
        .arg(int(d->lineStyle()))
        .arg(d->locked())
        .arg(text ? text->fontSize : 0);
}

void DrawingToolbar::rebuild()
{
    const DrawingObjectPtr selected = m_controller ? m_controller->selectedObject() : nullptr;
    // With nothing selected, the last drawing is still used if it is alive, so the bar can scale
    // out with its controls.
    DrawingObjectPtr shown = selected ? selected : m_shown.lock();
    // A drawing without a toolbar removes the bar immediately, with no scale-out, and clears the
    // state so that the next selection counts as new.
    if (shown && !shown->showsToolbar()) {
        m_shown.reset();
        m_hiding = false;
        m_animation.stop();
        m_scale = 0;
        m_hadSelection = false;
        hide();
        return;
    }
    if (selected) {
        // A new selection, even one replacing another, scales the bar in again.
        const bool appearing = !m_hadSelection || m_hiding || !isVisible() || m_shown.lock() != selected;
        m_shown = selected;
        m_hiding = false;
        m_hadSelection = true;
        if (signatureOf(selected) != m_builtSignature)
            buildControls(selected);
        if (appearing) {
            m_animation.stop();
            m_animation.setDirection(QAbstractAnimation::Forward);
            m_scale = 0;
            show();
            raise();
            // Child widgets cannot be scaled while painting, so their picture is taken and the
            // widgets are hidden. onAnimationFinished shows them again.
            m_snapshot = m_content ? m_content->grab() : QPixmap();
            if (m_content)
                m_content->hide();
            m_animation.start();
        }
    } else if (!shown) {
        // The last drawing no longer exists, so there is nothing to scale out for.
        m_hadSelection = false;
        hide();
        return;
    } else if (m_hadSelection) {
        // Selection cleared: scale out with the last drawing's controls.
        m_hadSelection = false;
        // m_hadSelection was cleared just above, so further changed signals during the scale-out
        // skip this branch and do not restart it.
        m_hiding = true;
        m_snapshot = m_content ? m_content->grab() : QPixmap();
        if (m_content)
            m_content->hide();
        m_animation.stop();
        m_animation.setDirection(QAbstractAnimation::Backward);
        // Starts from the far end, so the scale runs from 1 down to 0.
        m_animation.setCurrentTime(animationMs);
        m_animation.start();
    }
    // The first placement waits for the next event loop turn and then measures the bar. The flag
    // prevents a second call from being queued when rebuild runs again before that.
    if (!m_position && !m_measureScheduled) {
        m_measureScheduled = true;
        QTimer::singleShot(0, this, [this] {
            m_measureScheduled = false;
            measure();
            // Tested again because a drag may have set a position in the meantime. With bounds
            // from 0 to 800 and a bar 200 wide, the default x is 800 - 200 - 6 = 594.
            if (!m_position)
                m_position = clamp(QPointF(m_bounds.right() - m_size.width() - 6, m_bounds.top() + 6));
            applyGeometry();
        });
    }
    // While it scales out the bar lets presses through to the chart.
    setAttribute(Qt::WA_TransparentForMouseEvents, m_hiding);
    applyGeometry();
}

// Jumps a running animation to the end it is heading for. Qt then stops it and emits finished, so
// onAnimationFinished does its usual work; a stopped animation is left alone.
void DrawingToolbar::completeAnimation()
{
    if (m_animation.state() == QAbstractAnimation::Running)
        m_animation.setCurrentTime(m_animation.direction() == QAbstractAnimation::Forward ? animationMs : 0);
}

void DrawingToolbar::buildControls(const DrawingObjectPtr& drawing)
{
    if (m_content) {
        m_content->hide();
        // Deferred, since the change that led here may come from a control inside the old content.
        m_content->deleteLater();
    }
    m_content = new QWidget(this);
    m_content->setObjectName("drawingToolbarRow");
    auto* row = new QHBoxLayout(m_content);
    row->setContentsMargins(6, 4, 6, 4);
    row->setSpacing(0);
    m_grip = new PaintedWidget(QSize(12, 20), [](QPainter& p, QRectF r) {
        ChartIcons::paint(p, r, "assets/svg/move.svg", kIconColor);
    }, m_content);
    m_grip->setObjectName("drawingToolbarGrip");
    m_grip->installEventFilter(this);
    row->addWidget(m_grip);
    const QList<DrawingToolbarActionId> ids = drawing->toolbarActions();
    if (!ids.isEmpty())
        row->addSpacing(4);
    for (DrawingToolbarActionId id : ids) {
        const auto it = m_actions.constFind(id);
        // Ids with no entry or no builder are left out of the bar without an error, so a custom
        // action table can offer fewer controls.
        if (it == m_actions.constEnd() || !it->builder || !m_controller)
            continue;
        if (QWidget* control = it->builder(m_content, *m_controller, drawing, m_style))
            row->addWidget(control);
    }
    m_content->adjustSize();
    m_content->move(0, 0);
    m_content->show();
    m_builtSignature = signatureOf(drawing);
    m_size = m_content->size();
    resize(m_content->size());
    // New controls can make the bar wider, so a place that was inside the bounds may no longer be.
    if (m_position)
        m_position = clamp(*m_position);
}

void DrawingToolbar::measure()
{
    if (m_content) {
        m_content->adjustSize();
        m_size = m_content->size();
        resize(m_content->size());
    }
}

QPointF DrawingToolbar::clamp(QPointF p) const
{
    // std::clamp needs its lower limit not to exceed the upper one. With bounds from 0 to 100 and
    // a bar 150 wide, the outer max turns -50 into 0 and the bar is pinned to the left edge.
    const double maxX = std::max(m_bounds.left(), m_bounds.right() - m_size.width());
    const double maxY = std::max(m_bounds.top(), m_bounds.bottom() - m_size.height());
    return {std::clamp(p.x(), m_bounds.left(), maxX), std::clamp(p.y(), m_bounds.top(), maxY)};
}

QPointF DrawingToolbar::drawnPosition() const
{
    // The fallback serves until the queued first placement, before a measured width is available
    // to subtract.
    return m_position.value_or(QPointF(m_bounds.right() - 6, m_bounds.top() + 6));
}

void DrawingToolbar::applyGeometry()
{
    move(drawnPosition().toPoint());
    update();
}

void DrawingToolbar::setBounds(QRectF bounds)
{
    if (bounds == m_bounds)
        return;
    m_bounds = bounds;
    // A bar not placed yet needs no correction, because its first placement reads the new bounds.
    // Otherwise the size is refreshed first, since clamp depends on it.
    if (m_position) {
        measure();
        m_position = clamp(*m_position);
    }
    applyGeometry();
}

void DrawingToolbar::dragBy(QPointF delta)
{
    measure();
    // Clamps at each step, so no distance builds up beyond the edge.
    m_position = clamp(drawnPosition() + delta);
    applyGeometry();
}

void DrawingToolbar::onAnimation(double value)
{
    m_scale = value;
    update();
}

void DrawingToolbar::onAnimationFinished()
{
    if (m_animation.direction() == QAbstractAnimation::Forward) {
        m_scale = 1;
        // Dropping the snapshot and showing the live controls hands the bar back to normal
        // painting and input.
        m_snapshot = QPixmap();
        if (m_content)
            m_content->show();
        update();
        return;
    }
    m_scale = 0;
    m_hiding = false;
    // Undoes the pass-through that rebuild set for the scale-out.
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    if (!m_controller || !m_controller->selectedObject()) {
        m_shown.reset();
        // Forces the next selection to build its controls, even if a new drawing happens to get
        // the old one's address and has the same style.
        m_builtSignature.clear();
        hide();
    }
}

void DrawingToolbar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = std::max(0.0, m_scale);
    // Scaled from the top-right corner.
    const QRectF full(QPointF(0, 0), QSizeF(size()));
    // Keeps the right edge fixed while the size changes. A 200 by 36 bar at scale 0.5 is drawn
    // from x 100 to 200 with height 18.
    const QRectF r(full.right() - full.width() * s, 0, full.width() * s, full.height() * s);
    if (r.isEmpty())
        return;
    QPainterPath bg;
    bg.addRoundedRect(r, 4, 4);
    p.fillPath(bg, QColor::fromRgba(kPanelColor));
    p.setPen(QPen(QColor(0x36, 0x3A, 0x45), 1));
    p.drawPath(bg);
    // Drawn while the live controls are hidden; otherwise they would appear twice.
    if (!m_snapshot.isNull() && (!m_content || !m_content->isVisible()))
        p.drawPixmap(r, m_snapshot, QRectF(m_snapshot.rect()));
}

// Presses on the bar stay on the bar: the chart below must not take them as a press on empty chart.
void DrawingToolbar::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void DrawingToolbar::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}

void DrawingToolbar::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
}

bool DrawingToolbar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_grip) {
        if (event->type() == QEvent::MouseButtonPress) {
            // Global coordinates are needed because the grip moves together with the bar, which
            // would distort positions measured relative to the grip.
            m_dragFrom = static_cast<QMouseEvent*>(event)->globalPosition();
            return true;
        }
        if (event->type() == QEvent::MouseMove && m_dragFrom) {
            const QPointF now = static_cast<QMouseEvent*>(event)->globalPosition();
            dragBy(now - *m_dragFrom);
            // Moves on to the current point, so the next delta covers the new movement alone.
            m_dragFrom = now;
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease) {
            m_dragFrom.reset();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace qix
