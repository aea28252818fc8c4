/*
 * Lays an indicator's controls over a chart: a legend row for an indicator of the main plot, and a
 * header, a button group and a resize handle for an indicator pane. setInputs stores the chart's
 * state and calls rebuild, which matches the widgets, kept by indicator id, to the controller's
 * lists; refreshValues only reads the values again. The widgets are children of the chart, not of
 * the overlay, but read the hover marks, the collapsed ids, the plot width and the candles from
 * it. Clicks and drags go back to the IndicatorController, with the indicator looked up by id at
 * that moment. A widget that is no longer wanted is retired first and deleted later, since it may
 * be running its own handler.
 */
#include "widget/indicator_overlay.h"

#include <cmath>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QVariantAnimation>

#include "core/chart_coordinate_mapper.h"
#include "core/qix_chart_controller.h"
#include "renderer/chart_text.h"
#include "renderer/painter.h"
#include "widget/chart_controls.h"
#include "widget/indicator_settings/indicator_settings_dialog.h"
#include "widget/private/inset_shadow.h"
#include "widget/private/placement.h"

namespace qix {

namespace {

constexpr QRgb kGrey = 0xFFB2B2B2;

// Ease out: fast at first, slowing to the end.
QEasingCurve easeOut()
{
    // The spline starts at (0, 0) by itself and needs its last end point at (1, 1) to be a valid
    // easing curve, so the single segment must end there.
    QEasingCurve c(QEasingCurve::BezierSpline);
    c.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return c;
}
// One opener is shared by the overlays of the whole process. It is built on first use with the
// built-in dialog as default, and returned by reference so that setSettingsOpener can replace it.
IndicatorSettingsOpener& settingsOpener()
{
    static IndicatorSettingsOpener opener = [](QWidget* context, const IndicatorInstance& instance,
                                                std::function<void()> changed, QixChartStylePtr style) {
        return showIndicatorSettingsDialog(context, instance, std::move(changed), std::move(style));
    };
    return opener;
}

QColor greyAt(double opacity)
{
    return withOpacity(kGrey, opacity);
}

// Builds an SVG icon button owned by its parent widget. A disabled button is simply one with an
// empty tap handler; its paler colour has to come from the caller.
ChartButtonWidget* iconButton(QWidget* parent, const QString& icon, double size, QRgb color, const QString& tip,
    std::function<void()> tap, bool onPointerDown, double box, bool enabled = true)
{
    ChartButtonParams p;
    p.type = ButtonWidgetType::icon;
    p.icon = ChartIconSpec{IconWidgetType::svg, icon, size, color};
    p.color = color;
    p.hoverColor = color;
    p.tooltip = tip;
    p.onTap = enabled ? std::move(tap) : std::function<void()>();
    p.width = box;
    p.height = box;
    p.tapOnPointerDown = onPointerDown;
    return new ChartButtonWidget(p, parent);
}

constexpr double kBadgeGap = 6;
constexpr double kBadgeLineGap = 2;

// The value texts as laid out: lines of whole texts.
struct BadgeLayout
{
    QList<QList<IndicatorBadgeValue>> lines;
    // The widest line, without the gap that follows its last text.
    double width = 0;
    // An empty layout still counts as one line, so a pane header without values keeps its height
    // of one row.
    int lineCount() const { return std::max(1, int(lines.size())); }
};

// The values on one line, 6 px apart: the text that meets the width is cut with an ellipsis, those after it go.
BadgeLayout oneLineBadges(const QList<IndicatorBadgeValue>& values, double maxWidth)
{
    BadgeLayout out;
    // Written as a negated comparison so that a width that is not a number is turned away along
    // with zero and negative ones.
    if (values.isEmpty() || !(maxWidth > 0))
        return out;
    out.lines.append(QList<IndicatorBadgeValue>());
    const QFontMetricsF& fm = ChartText::metrics(11);
    // x is where the next text starts, so it includes the gap after the last one. With a width of
    // 100 and three texts of 40, the first two start at 0 and 46 and x ends at 92. The third has 8
    // px left and is cut to that; if nothing remains of it, the width is 92 - 6 = 86.
    double x = 0;
    for (const IndicatorBadgeValue& v : values) {
        const double room = maxWidth - x;
        if (room <= 0)
            break;
        const double w = fm.horizontalAdvance(v.text);
        if (w <= room) {
            out.lines.last() << v;
            x += w + kBadgeGap;
            continue;
        }
        const QString cut = fm.elidedText(v.text, Qt::ElideRight, room);
        if (!cut.isEmpty()) {
            out.lines.last() << IndicatorBadgeValue{cut, v.color};
            x += fm.horizontalAdvance(cut) + kBadgeGap;
        }
        break;
    }
    // Takes off the gap after the last text. The lower bound covers the case where no text was
    // placed and x is still 0; the upper one a cut text that is wider than its room.
    out.width = std::min(maxWidth, std::max(0.0, x - kBadgeGap));
    return out;
}

// The values as a wrapping run: 6 px apart, lines 2 px apart, every text whole.
BadgeLayout wrappedBadges(const QList<IndicatorBadgeValue>& values, double maxWidth)
{
    BadgeLayout out;
    double x = 0;
    for (const IndicatorBadgeValue& v : values) {
        const double w = ChartText::measure(v.text, 11).width();
        // The first text opens a line whatever its width, and a text wider than maxWidth gets a
        // line of its own, so nothing is dropped and the layout may be wider than asked. With
        // maxWidth 100 and three texts of 40, the second ends at 86, the third would end at 132
        // and wraps, and the width is 86.
        if (out.lines.isEmpty() || x + kBadgeGap + w > maxWidth) {
            out.lines.append(QList<IndicatorBadgeValue>());
            // Starting at minus one gap cancels the gap added below, so the first text of a line
            // ends at exactly its own width.
            x = -kBadgeGap;
        }
        out.lines.last() << v;
        x += kBadgeGap + w;
        out.width = std::max(out.width, x);
    }
    return out;
}

QStringList shownTexts(const BadgeLayout& layout)
{
    QStringList out;
    for (const QList<IndicatorBadgeValue>& line : layout.lines)
        for (const IndicatorBadgeValue& v : line)
            out << v.text;
    return out;
}

// The step from the top of one line of values to the top of the next; painting, sizing and the
// changed regions share it so that they agree.
double badgeLineHeight()
{
    return ChartText::metrics(11).height() + kBadgeLineGap;
}

// Draws the layout with its top left corner at the given point. A value without a colour of its
// own takes the fallback, which lets it dim together with the indicator's name.
void paintBadges(QPainter& p, QPointF at, const BadgeLayout& layout, QColor fallback)
{
    double y = at.y();
    for (const QList<IndicatorBadgeValue>& line : layout.lines) {
        double x = at.x();
        for (const IndicatorBadgeValue& v : line) {
            ChartText::draw(p, QPointF(x, y), v.text, v.color ? *v.color : fallback, 11);
            x += ChartText::measure(v.text, 11).width() + kBadgeGap;
        }
        y += badgeLineHeight();
    }
}

// New icon, colour and tooltip for a button, keeping its handler.
void redress(ChartButtonWidget* b, const QString& icon, double size, QRgb color, const QString& tip)
{
    // Starting from a copy of the present parameters is what keeps the tap handler, the box size
    // and the pointer-down setting.
    ChartButtonParams p = b->params();
    p.icon = ChartIconSpec{IconWidgetType::svg, icon, size, color};
    p.color = color;
    p.hoverColor = color;
    p.tooltip = tip;
    p.child = nullptr;
    b->setParams(std::move(p));
}

// Remembers which chart and which indicator a settings dialog was opened for. Both widgets are
// guarded pointers because either can be deleted elsewhere; the renderer is only compared by
// address to recognise the indicator.
struct OpenSettingsDialog
{
    QPointer<ChartOverlayDialog> dialog;
    QPointer<QWidget> chart;
    const IndicatorRenderer* renderer = nullptr;
};

// Shared by the overlays of all charts, so whoever reads it has to filter by chart. Entries of
// deleted dialogs stay until closeStaleSettings drops them.
QList<OpenSettingsDialog>& openSettingsDialogs()
{
    static QList<OpenSettingsDialog> dialogs;
    return dialogs;
}

} // namespace

// ---- legend row ----

class LegendRowWidget final : public QWidget
{
public:
    LegendRowWidget(IndicatorOverlay* overlay, QString id)
        : QWidget(overlay->chart())
        , m_overlay(overlay)
        , m_id(std::move(id))
    {
        setAttribute(Qt::WA_Hover);
        setMouseTracking(true);
        // Remembers the state the collapse button was built for, so that rebuild can tell when the
        // button needs a new chevron.
        m_collapseExpanded = !m_overlay->m_collapsed.contains(m_id);
        m_collapse = new ChartButtonWidget(collapseParams(), this);
        // The row's buttons live as long as the row: a click handler may rebuild the row (the dialog it opens
        // sends a leave event), so they are only shown, hidden and re-dressed, never deleted while in use.
        QPointer<IndicatorOverlay> ov(m_overlay);
        const QString rid = m_id;
        // The handlers hold a guarded overlay and the id, not the indicator itself. The indicator
        // is looked up when the click comes, so they act on its current state and do nothing once
        // it is gone.
        m_eye = iconButton(this, "assets/svg/eye.svg", 16, kGrey, {}, [ov, rid] {
            if (ov && ov->m_indicators)
                if (auto i = ov->instance(rid))
                    ov->m_indicators->toggleVisible(*i);
        }, false, 18);
        m_settings = iconButton(this, "assets/svg/settings.svg", 14, kGrey, {}, [ov, rid] {
            if (ov)
                ov->openSettings(rid);
        }, false, 18);
        m_delete = iconButton(this, "assets/svg/delete.svg", 13, kGrey, {}, [ov, rid] {
            if (ov && ov->m_indicators)
                if (auto i = ov->instance(rid))
                    ov->m_indicators->remove(*i);
        }, false, 18);
        for (ChartButtonWidget* b : {m_eye, m_settings, m_delete})
            b->hide();
        // The hover decoration eases in and out over 120 ms.
        m_decor.setDuration(120);
        m_decor.setEasingCurve(easeOut());
        // m_hoverT runs between 0 and 1 and scales the opacity of the hover plate. It is also part
        // of what the kept image is compared by, so each step of the animation draws the row anew.
        QObject::connect(&m_decor, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_hoverT = v.toDouble();
            update();
        });
    }
    const QString& id() const { return m_id; }
    // Set by IndicatorOverlay::retire. From then on the event handlers and layout methods return
    // before they touch m_overlay, which is a plain pointer.
    bool retired = false;
    QStringList valueTexts() const { return shownTexts(m_layout); }

    // Takes a fresh copy of the indicator, brings the buttons up to date and ends in relayout,
    // which measures and sizes the row. Needed when the indicator, the hover or the collapsed
    // state changes; for new values alone relayout is enough.
    void rebuild()
    {
        if (retired)
            return;
        const std::optional<IndicatorInstance> inst = m_overlay->instance(m_id);
        if (!inst)
            return;
        m_instance = *inst;
        const bool hovered = m_overlay->m_hoveredRow == m_id;
        const bool expanded = !m_overlay->m_collapsed.contains(m_id);
        // collapseParams creates a new chevron widget on each call, so it is called only when the
        // state has really changed.
        if (expanded != m_collapseExpanded) {
            m_collapseExpanded = expanded;
            m_collapse->setParams(collapseParams());
        }
        m_showButtons = hovered && expanded;
        const QixChartLocalizations& t = m_overlay->m_style->texts();
        // The buttons' icons follow the visibility, their tooltips the language.
        const std::pair dress(m_instance.visible, t.language());
        // m_dress starts out empty, so the first rebuild dresses the buttons in any case and gives
        // them the tooltips the constructor left blank. Later value changes skip this work.
        if (dress != m_dress) {
            m_dress = dress;
            const QRgb icon = m_instance.visible ? kGrey : greyAt(0.6).rgba();
            redress(m_eye, m_instance.visible ? "assets/svg/eye.svg" : "assets/svg/eye_hide.svg", 16, icon,
                m_instance.visible ? t.hide() : t.show());
            redress(m_settings, "assets/svg/settings.svg", 14, icon, t.settings());
            redress(m_delete, "assets/svg/delete.svg", 13, icon, t.deleteText());
        }
        relayout();
    }

    // Works from the indicator copied by the last rebuild. It reads the values at the active
    // candle, fits them into the plot, places the buttons, sizes the row, starts the hover
    // animation if needed and asks for the smallest repaint that will do.
    void relayout()
    {
        if (retired)
            return;
        const bool expanded = !m_overlay->m_collapsed.contains(m_id);
        const QString name = m_overlay->displayName(m_instance);
        // The name is measured again only when it changes, since this method runs for each refresh
        // of the values.
        if (name != m_measuredName) {
            m_measuredName = name;
            m_nameWidth = ChartText::measure(name, 11).width();
        }
        m_values = expanded ? values() : QList<IndicatorBadgeValue>();
        // The buttons of a hovered row stay inside the plot too.
        const double buttons = m_showButtons ? 3 * (12 + 18) : 0;
        const double room = m_overlay->m_plotWidth - 8 - 10 - (20 + 4 + m_nameWidth + 4) - buttons;
        // The values get the smaller of two limits. For a plot of 400 and a name of 60, a row
        // without buttons has 400 - 8 - 10 - 88 = 294 left but is held to 400 - 120 = 280. When
        // hovered, the buttons take 90 and leave 204. A narrow plot gives 0, and with it no
        // values.
        const double maxValues = std::max(0.0, std::min(m_overlay->m_plotWidth - 120, room));
        m_layout = oneLineBadges(m_values, maxValues);
        // x is the right end of what has been placed so far. A name of 60 ends at 84 and values of
        // 100 end at 188; the buttons then start at 200, 230 and 260, the last ends at 278, and
        // the row is 288 wide.
        double x = 20 + 4 + m_nameWidth;
        if (!m_values.isEmpty())
            x += 4 + m_layout.width;
        placeWidget(m_collapse, QRect(0, 2, 20, 20));
        for (ChartButtonWidget* b : {m_eye, m_settings, m_delete}) {
            if (!m_showButtons) {
                b->hide();
                continue;
            }
            x += 12;
            placeWidget(b, QRect(int(x), 3, 18, 18));
            b->show();
            x += 18;
        }
        const double maxW = std::max(0.0, m_overlay->m_plotWidth - 8);
        // Must be read before the row is resized: a changed size rules out repainting the values
        // alone.
        const QSize before = size();
        // Padded 0, 2, 10, 2 around the 20 px collapse button.
        const QSize target(int(std::min(maxW, x + 10)), 24);
        const bool hovered = m_overlay->m_hoveredRow == m_id;
        resizeWidget(this, target);
        if (hovered != m_decorHovered) {
            m_decorHovered = hovered;
            m_decor.stop();
            // Starts from where the animation stands now, so a pointer that leaves half way
            // through reverses the fade without a jump. m_decorHovered holds the target, which
            // keeps a mere value refresh from restarting it.
            m_decor.setStartValue(m_hoverT);
            m_decor.setEndValue(hovered ? 1.0 : 0.0);
            m_decor.start();
        }
        // The row lies over the plot: a repaint of it repaints what is under it too, so only when it looks other,
        // and only the values that changed when nothing else did.
        if (name != m_paintedName || m_layout.lines != m_paintedLines || m_instance.visible != m_paintedVisible
            || hovered != m_paintedHovered) {
            const bool onlyValues = name == m_paintedName && m_instance.visible == m_paintedVisible
                && hovered == m_paintedHovered && size() == before;
            // Has to be worked out before the painted lines are overwritten below, since it
            // compares them with the new ones.
            const QRegion changed = onlyValues ? changedValues(m_paintedLines, m_layout.lines) : QRegion(rect());
            m_paintedName = name;
            m_paintedLines = m_layout.lines;
            m_paintedVisible = m_instance.visible;
            m_paintedHovered = hovered;
            update(changed);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (retired)
            return;
        // Drawn once per look and kept: the row is repainted with every strip of the live plot under it.
        const QString name = m_overlay->displayName(m_instance);
        const double hovered = m_hoverT;
        const qreal dpr = devicePixelRatioF();
        const QSize px = (QSizeF(size()) * dpr).toSize();
        // True when everything except the value texts still matches the image. The values are
        // compared apart from this, because a change in them alone can be drawn into the image in
        // place.
        const bool kept = m_image.size() == px && m_image.devicePixelRatio() == dpr && name == m_imageName
            && m_instance.visible == m_imageVisible && hovered == m_imageHovered
            && m_values.isEmpty() == m_imageNoValues;
        if (!kept || m_layout.lines != m_imageLines) {
            // Values that keep their places are drawn again alone, where whole device pixels make their strips exact.
            const QRegion changed = kept && dpr == std::floor(dpr) ? changedValues(m_imageLines, m_layout.lines)
                                                                   : QRegion(rect());
            if (m_image.size() != px || m_image.devicePixelRatio() != dpr) {
                // A new image starts with undefined pixels. A change of size or ratio also makes
                // kept false, so the region to draw is then the whole row and none of those pixels
                // stay.
                m_image = QImage(px, QImage::Format_ARGB32_Premultiplied);
                m_image.setDevicePixelRatio(dpr);
            }
            QPainter p(&m_image);
            // paintRow draws the whole row each time, while only this region is meant to change.
            // The old pixels there have to go first, as the translucent hover plate would
            // otherwise build up over itself.
            Painter::clipAndFill(p, changed, Qt::transparent);
            paintRow(p, name, hovered);
            m_imageName = name;
            m_imageLines = m_layout.lines;
            m_imageVisible = m_instance.visible;
            m_imageHovered = hovered;
            m_imageNoValues = m_values.isEmpty();
        }
        // The painter on m_image ended with the block above, so the image is complete when it is
        // copied to the widget here.
        QPainter p(this);
        p.drawImage(0, 0, m_image);
    }

private:
    // Where two layouts of the values differ: the values whose text or colour changed, each within its text line
    // (which holds the glyphs' ink), when every value keeps its line and width and so its place; the whole row
    // otherwise.
    QRegion changedValues(const QList<QList<IndicatorBadgeValue>>& before,
        const QList<QList<IndicatorBadgeValue>>& after) const
    {
        if (before.size() != after.size())
            return QRegion(rect());
        const double lineHeight = ChartText::metrics(11).height();
        QRegion out;
        for (qsizetype line = 0; line < after.size(); ++line) {
            // The left edge given here has to be the one paintRow passes to paintBadges, 24 +
            // m_nameWidth + 4; otherwise the strips would lie beside the texts they stand for.
            const std::optional<QRegion> changed = changedTextStrips(
                before[line], after[line], 24 + m_nameWidth + 4, height(), 11,
                [](const IndicatorBadgeValue& a, const IndicatorBadgeValue& b) { return a == b; },
                [](const IndicatorBadgeValue& v) -> const QString& { return v.text; },
                [](const IndicatorBadgeValue&) { return double(kBadgeGap); });
            if (!changed)
                return QRegion(rect());
            // The strip is cut down to the height of its text line. toAlignedRect rounds outwards,
            // so pixel rows that the line covers only in part are included.
            const double top = textTop() + line * badgeLineHeight();
            out += changed->intersected(QRectF(0, top, width(), lineHeight).toAlignedRect());
        }
        return out.intersected(rect());
    }

    // Centres one text line in the 24 px row: a line height of 14 gives a top of 5. Painting and
    // the changed strips both use it, so they cannot drift apart.
    static double textTop() { return (24 - ChartText::metrics(11).height()) / 2; }

    void paintRow(QPainter& p, const QString& name, double hovered)
    {
        p.setRenderHint(QPainter::Antialiasing);
        if (hovered > 0) {
            // Both opacities grow with the hover position: half way in, the outline is at 0.3 and
            // the fill at 0.425.
            p.setPen(QPen(greyAt(0.6 * hovered), 0.6));
            p.setBrush(withOpacity(0xFF3B3B3B, 0.85 * hovered));
            // The inset of 0.3 is half the pen width, which keeps the outline inside the widget
            // instead of being cut at its edge.
            p.drawRoundedRect(QRectF(rect()).adjusted(0.3, 0.3, -0.3, -0.3), 4, 4);
        }
        // The name and the values without a colour of their own fade to 0.45 while the indicator
        // is hidden.
        const QColor label = greyAt(m_instance.visible ? 1 : 0.45);
        ChartText::draw(p, QPointF(24, textTop()), name, label, 11);
        if (!m_values.isEmpty())
            paintBadges(p, QPointF(24 + m_nameWidth + 4, textTop()), m_layout, label);
    }

protected:
    // The hover mark lives in the overlay, so at most one row holds it. The rebuild that follows
    // shows the buttons and starts the hover animation.
    void enterEvent(QEnterEvent*) override
    {
        if (!retired && m_overlay->m_hoveredRow != m_id) {
            m_overlay->m_hoveredRow = m_id;
            rebuild();
        }
    }
    void leaveEvent(QEvent*) override
    {
        // Clears the mark only if this row still holds it, so a row that was entered in the
        // meantime keeps its own.
        if (!retired && m_overlay->m_hoveredRow == m_id) {
            m_overlay->m_hoveredRow.reset();
            rebuild();
        }
    }

private:
    // The values at the candle under the crosshair, or at the last candle without one. With no
    // candles the list is empty.
    QList<IndicatorBadgeValue> values() const
    {
        const int index = m_overlay->activeIndex();
        if (index < 0)
            return {};
        QList<IndicatorBadgeValue> v = m_instance.renderer
            ? m_instance.renderer->mainBadges(m_overlay->m_candles, index, m_instance.visible,
                m_overlay->m_style->pricePrecision)
            : QList<IndicatorBadgeValue>();
        // When the renderer has nothing to show, the indicator's own badge text stands in, unless
        // it is blank. It has no colour, so it is painted in that of the label.
        if (v.isEmpty() && m_instance.badge && !m_instance.badge->trimmed().isEmpty())
            v << IndicatorBadgeValue{*m_instance.badge, std::nullopt};
        return v;
    }
    // Describes the collapse button for the present state. Each call creates a new ChevronBox that
    // goes to the button through p.child, so the result is meant to be used once.
    ChartButtonParams collapseParams()
    {
        const bool expanded = !m_overlay->m_collapsed.contains(m_id);
        ChartButtonParams p;
        p.type = ButtonWidgetType::child;
        p.child = new ChevronBox(expanded);
        p.width = 20;
        p.height = 20;
        p.tooltip = expanded ? m_overlay->m_style->texts().collapse() : m_overlay->m_style->texts().expand();
        QPointer<IndicatorOverlay> ov(m_overlay);
        const QString id = m_id;
        // Flips the id in the overlay's set of collapsed rows, then finds the row again through
        // the overlay. Capturing the id and not the row means that a row replaced or removed in
        // the meantime is never touched.
        p.onTap = [ov, id] {
            if (!ov)
                return;
            if (ov->m_collapsed.contains(id))
                ov->m_collapsed.remove(id);
            else
                ov->m_collapsed.insert(id);
            if (auto* row = ov->m_rows.value(id))
                row->rebuild();
        };
        return p;
    }

    class ChevronBox final : public QWidget
    {
    public:
        // An expanded row gets the chevron that points right, a collapsed one the chevron that
        // points down.
        explicit ChevronBox(bool right)
            : m_right(right)
        {
            // Lets clicks pass through to the button that contains the box.
            setAttribute(Qt::WA_TransparentForMouseEvents);
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            // Stroked once per size and kept: the box is repainted with its row, under every live strip.
            const qreal dpr = devicePixelRatioF();
            const QSize px = (QSizeF(size()) * dpr).toSize();
            // The direction needs no check here because it never changes within one box: a change
            // of state brings a new box.
            if (m_image.size() != px || m_image.devicePixelRatio() != dpr) {
                m_image = QImage(px, QImage::Format_ARGB32_Premultiplied);
                m_image.setDevicePixelRatio(dpr);
                m_image.fill(Qt::transparent);
                QPainter p(&m_image);
                p.setRenderHint(QPainter::Antialiasing);
                QPen pen(QColor::fromRgba(kGrey), 1.4);
                pen.setCapStyle(Qt::RoundCap);
                p.setPen(pen);
                const QPointF c = QRectF(rect()).center();
                if (m_right)
                    p.drawPolyline(QPolygonF({c + QPointF(-2, -4), c + QPointF(2, 0), c + QPointF(-2, 4)}));
                else
                    p.drawPolyline(QPolygonF({c + QPointF(-4, -2), c + QPointF(0, 2), c + QPointF(4, -2)}));
            }
            QPainter p(this);
            p.drawImage(0, 0, m_image);
        }

    private:
        bool m_right;
        QImage m_image;
    };

    IndicatorOverlay* m_overlay;
    QString m_id;
    // The copy taken by the last rebuild; relayout and painting work from it without asking the
    // controller.
    IndicatorInstance m_instance;
    ChartButtonWidget* m_collapse = nullptr;
    ChartButtonWidget* m_eye = nullptr;
    ChartButtonWidget* m_settings = nullptr;
    ChartButtonWidget* m_delete = nullptr;
    bool m_collapseExpanded = true;
    bool m_showButtons = false;
    // What the last repaint asked for shows.
    QString m_paintedName;
    QList<QList<IndicatorBadgeValue>> m_paintedLines;
    bool m_paintedVisible = true;
    bool m_paintedHovered = false;
    // The fields from here to m_imageNoValues describe what the image holds. They are separate
    // from the painted ones above because painting comes later than the request and also runs for
    // each step of the hover animation.
    QImage m_image;
    QString m_imageName;
    QList<QList<IndicatorBadgeValue>> m_imageLines;
    bool m_imageVisible = true;
    double m_imageHovered = 0;
    bool m_imageNoValues = true;
    QVariantAnimation m_decor;
    double m_hoverT = 0;
    bool m_decorHovered = false;
    std::optional<std::pair<bool, QixChartLocalizations::Language>> m_dress;
    QList<IndicatorBadgeValue> m_values;
    BadgeLayout m_layout;
    QString m_measuredName;
    double m_nameWidth = 0;
};

// ---- pane header label group ----

class PaneHeaderWidget final : public QWidget
{
public:
    PaneHeaderWidget(IndicatorOverlay* overlay, QString id)
        : QWidget(overlay->chart())
        , m_overlay(overlay)
        , m_id(std::move(id))
    {
        setAttribute(Qt::WA_Hover);
        // Kept for the header's life and only shown or hidden: their handlers open a dialog or remove the pane,
        // both of which rebuild this header.
        QPointer<IndicatorOverlay> ov(m_overlay);
        const QString hid = m_id;
        m_settings = iconButton(this, "assets/svg/settings.svg", 14, kGrey, {}, [ov, hid] {
            if (ov)
                ov->openSettings(hid);
        }, true, 22);
        m_delete = iconButton(this, "assets/svg/delete.svg", 14, kGrey, {}, [ov, hid] {
            if (ov && ov->m_indicators)
                if (auto i = ov->instance(hid))
                    ov->m_indicators->remove(*i);
        }, true, 22);
        m_settings->hide();
        m_delete->hide();
        // The hover decoration eases over 120 ms; the buttons fade over 120 ms while the group's width follows
        // over 140 ms.
        m_decor.setDuration(120);
        m_decor.setEasingCurve(easeOut());
        QObject::connect(&m_decor, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_hoverT = v.toDouble();
            update();
        });
        for (ChartButtonWidget* b : {m_settings, m_delete}) {
            // Each button needs its own effect, as an effect can serve only one widget. The button
            // owns it; m_effects merely keeps the pointers for the fade.
            auto* effect = new QGraphicsOpacityEffect(b);
            effect->setOpacity(0);
            b->setGraphicsEffect(effect);
            m_effects << effect;
        }
        m_fade.setDuration(120);
        m_fade.setEasingCurve(easeOut());
        QObject::connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_fadeT = v.toDouble();
            for (QGraphicsOpacityEffect* e : std::as_const(m_effects))
                e->setOpacity(m_fadeT);
        });
        QObject::connect(&m_fade, &QVariantAnimation::finished, this, [this] {
            // The buttons stay visible while they fade out and are hidden only at the end. If the
            // pointer came back in the meantime m_buttonsShown is true again and they stay.
            if (!m_buttonsShown) {
                m_settings->hide();
                m_delete->hide();
            }
        });
        m_widthAnim.setDuration(140);
        m_widthAnim.setEasingCurve(easeOut());
        QObject::connect(&m_widthAnim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            // Only the width follows this value: applySize adds that share of the buttons' room to
            // the header's base width.
            m_widthT = v.toDouble();
            applySize();
        });
    }
    bool retired = false;
    QStringList valueTexts() const { return shownTexts(m_layout); }

    // Serves both a change of state and a plain refresh of the values. If the indicator can no
    // longer be found, the last copy stays in use until the overlay retires the header.
    void rebuild()
    {
        if (retired)
            return;
        if (auto i = m_overlay->instance(m_id))
            m_instance = *i;
        const bool hovered = m_overlay->m_hoveredHeader == m_id;
        const QixChartLocalizations& t = m_overlay->m_style->texts();
        // The buttons' icons follow the visibility, their tooltips the language.
        const std::pair dress(m_instance.visible, t.language());
        if (dress != m_dress) {
            m_dress = dress;
            const QRgb icon = m_instance.visible ? kGrey : greyAt(0.6).rgba();
            redress(m_settings, "assets/svg/settings.svg", 14, icon, t.settings());
            redress(m_delete, "assets/svg/delete.svg", 14, icon, t.deleteText());
        }
        const QString name = m_overlay->displayName(m_instance);
        m_values = values();
        // Measured at weight 600 because the name is painted at that weight; a lighter measure
        // would let the values run into it.
        m_nameWidth = ChartText::measure(name, 11, 600).width();
        // The header shares its row with the pane's button group on the right.
        const double room = m_overlay->m_plotWidth - 8 - 84 - 6 - 3 - m_nameWidth - 6 - (hovered ? kButtons : 0) - 3;
        // For a plot of 500 and a name of 80 the values get 500 - 8 - 84 - 6 - 3 - 80 - 6 - 3 =
        // 310, and 68 less, 242, while hovered. They may therefore wrap onto more lines when the
        // pointer enters.
        m_layout = wrappedBadges(m_values, std::max(0.0, room));
        m_baseWidth = 3 + m_nameWidth + (m_values.isEmpty() ? 0 : 6 + m_layout.width);
        // The buttons go to their final places at once, and the growing width uncovers them. With
        // a base width of 100 they lie at 118 and 146, the last ends at 168, and the full width is
        // 171.
        m_settings->setGeometry(int(m_baseWidth + 18), 0, 22, 22);
        m_delete->setGeometry(int(m_baseWidth + 18 + 22 + 6), 0, 22, 22);
        // The three animations start only when the hover state flips, each from its present
        // position. Without this check a value refresh during a fade would start it over.
        if (hovered != m_buttonsShown) {
            m_buttonsShown = hovered;
            if (hovered) {
                m_settings->show();
                m_delete->show();
            }
            const double to = hovered ? 1.0 : 0.0;
            m_fade.stop();
            m_fade.setStartValue(m_fadeT);
            m_fade.setEndValue(to);
            m_fade.start();
            m_widthAnim.stop();
            m_widthAnim.setStartValue(m_widthT);
            m_widthAnim.setEndValue(to);
            m_widthAnim.start();
            m_decor.stop();
            m_decor.setStartValue(m_hoverT);
            m_decor.setEndValue(to);
            m_decor.start();
        }
        applySize();
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (retired)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (m_hoverT > 0) {
            p.setPen(QPen(greyAt(0.6 * m_hoverT), 0.6));
            p.setBrush(withOpacity(0xFF3B3B3B, 0.85 * m_hoverT));
            p.drawRoundedRect(QRectF(rect()).adjusted(0.3, 0.3, -0.3, -0.3), 4, 4);
        }
        const QColor label = greyAt(m_instance.visible ? 1 : 0.45);
        // Centres the name in the first 22 px, which are also the height of the buttons; further
        // lines of values extend the header downwards.
        const double top = (22 - ChartText::metrics(11, 600).height()) / 2;
        ChartText::draw(p, QPointF(3, top), m_overlay->displayName(m_instance), label, 11, 600);
        if (!m_values.isEmpty())
            paintBadges(p, QPointF(3 + m_nameWidth + 6, top), m_layout, label);
    }
    void enterEvent(QEnterEvent*) override
    {
        if (retired)
            return;
        m_overlay->m_hoveredHeader = m_id;
        // While the pointer is on the header the chart's crosshair is held back; leaving the
        // header releases it.
        m_overlay->setCrosshairBlocked(true);
        rebuild();
    }
    void leaveEvent(QEvent*) override
    {
        if (retired)
            return;
        if (m_overlay->m_hoveredHeader == m_id)
            m_overlay->m_hoveredHeader.reset();
        m_overlay->setCrosshairBlocked(false);
        rebuild();
    }

private:
    // The room of the hover buttons: a gap of 18, a button of 22, a gap of 6 and another button of
    // 22, 68 in all. It has to match the positions set in rebuild.
    static constexpr double kButtons = 18 + 22 + 6 + 22;
    // Rounds up so that no part of a pixel is cut off. With a base width of 100 and the animation
    // half way, the width is 100 + 34 + 3 = 137. The height is 22 for one line plus one line step
    // for each further one.
    void applySize()
    {
        resize(int(std::ceil(m_baseWidth + m_widthT * kButtons + 3)),
            22 + int(std::ceil((m_layout.lineCount() - 1) * badgeLineHeight())));
    }
    // Unlike the legend row, a header has no badge text to fall back on: without a renderer or
    // candles it shows just the name.
    QList<IndicatorBadgeValue> values() const
    {
        const int index = m_overlay->activeIndex();
        if (index < 0 || !m_instance.renderer)
            return {};
        return m_instance.renderer->paneBadges(m_overlay->m_candles, index, m_instance.visible,
            m_overlay->m_style->pricePrecision);
    }

    IndicatorOverlay* m_overlay;
    QString m_id;
    IndicatorInstance m_instance;
    ChartButtonWidget* m_settings = nullptr;
    ChartButtonWidget* m_delete = nullptr;
    std::optional<std::pair<bool, QixChartLocalizations::Language>> m_dress;
    QList<IndicatorBadgeValue> m_values;
    BadgeLayout m_layout;
    double m_nameWidth = 0;
    double m_baseWidth = 0;
    QVariantAnimation m_decor;
    double m_hoverT = 0;
    QList<QGraphicsOpacityEffect*> m_effects;
    QVariantAnimation m_fade;
    double m_fadeT = 0;
    QVariantAnimation m_widthAnim;
    double m_widthT = 0;
    bool m_buttonsShown = false;
};

// ---- pane button group ----

class PaneButtonGroup final : public QWidget
{
public:
    // The icons, colours and handlers are fixed here and there is no rebuild. When the pane's
    // position, visibility or maximized state changes, the overlay replaces the whole group.
    PaneButtonGroup(IndicatorOverlay* overlay, QString id, int paneIndex)
        : QWidget(overlay->chart())
        , m_overlay(overlay)
        , m_id(std::move(id))
    {
        setAttribute(Qt::WA_Hover);
        const std::optional<IndicatorInstance> inst = overlay->instance(m_id);
        const QixChartLocalizations& t = overlay->m_style->texts();
        QPointer<IndicatorOverlay> ov(overlay);
        const QString iid = m_id;
        // The topmost pane has nowhere to go, so its button is drawn paler and gets no handler.
        const bool canMove = paneIndex > 0;
        m_up = iconButton(this, "assets/svg/arrow_up.svg", 14, canMove ? kGrey : greyAt(0.4).rgba(), t.moveUp(), [ov, iid] {
            if (ov && ov->m_indicators)
                if (auto i = ov->instance(iid))
                    ov->m_indicators->moveUp(*i);
        }, true, 22, canMove);
        // An indicator that cannot be found is treated like a visible one.
        const QRgb icon = inst && !inst->visible ? greyAt(0.6).rgba() : kGrey;
        m_delete = iconButton(this, "assets/svg/delete.svg", 14, icon, t.deleteText(), [ov, iid] {
            if (ov && ov->m_indicators)
                if (auto i = ov->instance(iid))
                    ov->m_indicators->remove(*i);
        }, true, 22);
        const bool maximized = inst && inst->maximized;
        m_max = iconButton(this, maximized ? "assets/svg/restore_window.svg" : "assets/svg/maximize.svg", 14, icon,
            maximized ? t.restore() : t.maximize(), [ov, iid] {
                if (ov && ov->m_indicators)
                    if (auto i = ov->instance(iid))
                        ov->m_indicators->toggleMaximized(*i);
            }, true, 22);
        // Three buttons of 22 with gaps of 6 give the left edges 0, 28 and 56 and the total width
        // of 78.
        m_up->setGeometry(0, 0, 22, 22);
        m_delete->setGeometry(28, 0, 22, 22);
        m_max->setGeometry(56, 0, 22, 22);
        resize(78, 22);
    }
    ChartButtonWidget* moveUpButton() const { return m_up; }
    bool retired = false;

protected:
    void enterEvent(QEnterEvent*) override
    {
        if (!retired)
            m_overlay->setCrosshairBlocked(true);
    }
    void leaveEvent(QEvent*) override
    {
        if (!retired)
            m_overlay->setCrosshairBlocked(false);
    }

private:
    IndicatorOverlay* m_overlay;
    QString m_id;
    ChartButtonWidget* m_up;
    ChartButtonWidget* m_delete;
    ChartButtonWidget* m_max;
};

// ---- resize handle ----

class PaneResizeHandle final : public QWidget
{
public:
    // The index names the pane whose top edge the handle moves. It can stay fixed because the
    // overlay adds and removes handles only at the end of its list.
    PaneResizeHandle(IndicatorOverlay* overlay, int index)
        : QWidget(overlay->chart())
        , m_overlay(overlay)
        , m_index(index)
    {
        setCursor(Qt::SizeVerCursor);
        setMouseTracking(true);
    }
    int index() const { return m_index; }
    bool retired = false;

protected:
    void mousePressEvent(QMouseEvent* e) override
    {
        if (retired)
            return;
        // Global coordinates are needed because the handle itself moves while a drag changes the
        // pane heights; a position relative to it would shift along.
        m_last = e->globalPosition().y();
        m_dragging = true;
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (retired)
            return;
        if (!m_dragging) {
            // Hover reaches the chart below.
            QMouseEvent forwarded(QEvent::MouseMove, parentWidget()->mapFromGlobal(e->globalPosition()),
                e->globalPosition(), Qt::NoButton, Qt::NoButton, e->modifiers());
            QCoreApplication::sendEvent(parentWidget(), &forwarded);
            return;
        }
        const double y = e->globalPosition().y();
        const double dy = y - m_last;
        // Follows the pointer even when dragHandle refuses the step, so a refused step is not made
        // up for by a later one.
        m_last = y;
        if (dy != 0 && m_overlay)
            m_overlay->dragHandle(m_index, dy);
    }
    void mouseReleaseEvent(QMouseEvent*) override { m_dragging = false; }

private:
    QPointer<IndicatorOverlay> m_overlay;
    int m_index;
    double m_last = 0;
    bool m_dragging = false;
};

// ---- overlay ----

IndicatorOverlay::IndicatorOverlay(QWidget* chart)
    : QObject(chart)
    , m_chart(chart)
{
}

// Gives back the crosshair first, then deletes the widgets directly, since the chart is their
// parent and not the overlay. Retired widgets that the event loop has already deleted have become
// null, and deleting null does nothing.
IndicatorOverlay::~IndicatorOverlay()
{
    release();
    qDeleteAll(m_rows);
    qDeleteAll(m_headers);
    qDeleteAll(m_groups);
    qDeleteAll(m_handles);
    for (const QPointer<QWidget>& w : std::as_const(m_retired))
        delete w.data();
}

// Puts a widget out of use; null is accepted and ignored. The caller still has to take the pointer
// out of its own map or list.
template<typename W>
void IndicatorOverlay::retire(W* w)
{
    // The widget (or a button in it) may be running its own event handler right now: hide it, let it ignore
    // what still reaches it, and delete it from the event loop.
    if (!w)
        return;
    // A widget that goes from under the pointer hears no leave: it must not keep the crosshair blocked.
    if (w->underMouse())
        setCrosshairBlocked(false);
    w->retired = true;
    w->hide();
    w->deleteLater();
    // Drops the entries whose widgets are already deleted, so the list does not grow with each
    // retired widget.
    m_retired.removeIf([](const QPointer<QWidget>& p) { return p.isNull(); });
    m_retired << QPointer<QWidget>(w);
}

// Ends the overlay's life while one of its widgets may still be in a handler: the widgets are
// retired, and the overlay itself goes through the event loop. Clearing m_indicators makes
// instance() come back empty, so a handler that still holds the overlay changes nothing.
void IndicatorOverlay::discard()
{
    release();
    for (LegendRowWidget* r : std::as_const(m_rows))
        retire(r);
    for (PaneHeaderWidget* h : std::as_const(m_headers))
        retire(h);
    for (PaneButtonGroup* g : std::as_const(m_groups))
        retire(g);
    for (PaneResizeHandle* h : std::as_const(m_handles))
        retire(h);
    m_rows.clear();
    m_headers.clear();
    m_groups.clear();
    m_handles.clear();
    m_indicators = nullptr;
    deleteLater();
}

// Closes the dialogs of this chart whose indicator is no longer in the list, and those whose chart
// is gone. A null list closes all dialogs of this chart; those of other living charts stay open.
void IndicatorOverlay::closeStaleSettings(QWidget* chart, const IndicatorController* list)
{
    QList<OpenSettingsDialog>& open = openSettingsDialogs();
    open.removeIf([](const OpenSettingsDialog& d) { return d.dialog.isNull(); });
    // The dialogs are collected first and finished after the loop, because finish runs code
    // outside this function that could alter the shared list. The guarded pointers cover a dialog
    // that goes away while another is being finished.
    QList<QPointer<ChartOverlayDialog>> stale;
    for (const OpenSettingsDialog& d : std::as_const(open)) {
        if (d.chart && d.chart != chart)
            continue;
        bool present = false;
        if (list && d.chart)
            for (const IndicatorInstance& i : list->items())
                present = present || i.renderer.get() == d.renderer;
        if (!present)
            stale << d.dialog;
    }
    for (const QPointer<ChartOverlayDialog>& d : stale)
        if (d)
            d->finish(std::nullopt);
}

// Takes effect for the overlays of all charts. With an empty opener, openSettings does nothing.
void IndicatorOverlay::setSettingsOpener(IndicatorSettingsOpener opener)
{
    settingsOpener() = std::move(opener);
}

void IndicatorOverlay::release()
{
    // Unblocks only when this overlay did the blocking, so a release does not lift a block that
    // was set elsewhere.
    if (m_blocks > 0 && m_controller)
        m_controller->setCrosshairBlocked(false);
    m_blocks = 0;
}

void IndicatorOverlay::setCrosshairBlocked(bool blocked)
{
    if (!m_controller)
        return;
    // A flag and not a count: enters and leaves need not balance, and a single unblock ends the
    // block however many enters came before it.
    m_blocks = blocked ? 1 : 0;
    m_controller->setCrosshairBlocked(blocked);
}

std::optional<IndicatorInstance> IndicatorOverlay::instance(const QString& id) const
{
    if (!m_indicators)
        return std::nullopt;
    return m_indicators->find(id);
}

QString IndicatorOverlay::displayName(const IndicatorInstance& i) const
{
    return m_style->texts().indicatorDisplayName(i.name);
}

// Gives the candle whose values are shown: the one at the crosshair, otherwise the last, or -1
// without candles. The result is clamped because the crosshair may refer to a position outside the
// present list: index 120 with 100 candles becomes 99.
int IndicatorOverlay::activeIndex() const
{
    if (m_candles.isEmpty())
        return -1;
    int index = int(m_candles.size()) - 1;
    if (m_controller && m_controller->crosshairIndex())
        index = *m_controller->crosshairIndex();
    return std::clamp(index, 0, int(m_candles.size()) - 1);
}

void IndicatorOverlay::openSettings(const QString& id)
{
    const std::optional<IndicatorInstance> inst = instance(id);
    if (!inst || !settingsOpener())
        return;
    // The dialog may outlive the indicator list, so its callback holds a guarded pointer and does
    // nothing when the list is gone.
    QPointer<IndicatorController> list(m_indicators);
    ChartOverlayDialog* dialog = settingsOpener()(m_chart, *inst, [list] {
        if (list)
            emit list->changed();
    }, m_style);
    // Recorded so that closeStaleSettings can close the dialog once its indicator is removed. An
    // opener that returns null leaves nothing to record.
    if (dialog)
        openSettingsDialogs() << OpenSettingsDialog{dialog, m_chart, inst->renderer.get()};
}

void IndicatorOverlay::setInputs(IndicatorController* indicators, QixChartController* controller,
    QixChartStylePtr style, std::shared_ptr<const ChartCoordinateMapper> mapper, double leftInset, double plotWidth,
    KLineList candles, double topOverlayHeight)
{
    m_indicators = indicators;
    m_controller = controller;
    // Without a style a default one is made, so the code that reads m_style after this call never
    // meets a null pointer.
    m_style = style ? std::move(style) : std::make_shared<const QixChartStyle>();
    m_mapper = std::move(mapper);
    m_leftInset = leftInset;
    m_plotWidth = plotWidth;
    m_candles = std::move(candles);
    m_topOverlay = topOverlayHeight;
    rebuild();
}

// Brings the widgets in line with the controller's lists: missing ones are created, present ones
// updated and moved, and the rest retired. Widgets are kept by id, so a row or header survives a
// change of order along with its hover state.
void IndicatorOverlay::rebuild()
{
    if (!m_indicators || !m_mapper || !m_chart)
        return;
    const QList<IndicatorInstance> mains = m_indicators->mainIndicators();
    const QList<IndicatorInstance> panes = m_indicators->paneIndicators();
    const QList<QRectF> headers = m_mapper->paneHeaderRects();
    // Indicators and header rectangles may differ in number; only panes that have both get
    // widgets.
    const int count = int(std::min(panes.size(), headers.size()));
    std::optional<int> maximized;
    for (int i = 0; i < panes.size(); ++i)
        if (panes[i].maximized) {
            // Only the first maximized pane counts, and only if it has a header rectangle.
            // Otherwise the layout goes on as if none were maximized, so the widgets do not all
            // vanish.
            if (i < count)
                maximized = i;
            break;
        }

    // Legend rows.
    if (!maximized) {
        // Rows start below whatever covers the top of the plot. With the main plot at 0 and an
        // overlay of 30, rows of 24 px come to lie at 30, 54 and 78.
        double y = std::max(m_mapper->mainRect().top(), m_topOverlay);
        for (const IndicatorInstance& m : mains) {
            LegendRowWidget* row = m_rows.value(m.id);
            if (!row) {
                row = new LegendRowWidget(this, m.id);
                m_rows.insert(m.id, row);
            }
            // Comes before the move because it sets the row's height, which the next row's
            // position depends on.
            row->rebuild();
            moveWidget(row, QPoint(int(m_leftInset + 4), int(y)));
            row->show();
            y += row->height();
        }
    }
    const auto keepRow = [&](const QString& id) {
        return !maximized && std::any_of(mains.cbegin(), mains.cend(), [&](const IndicatorInstance& m) {
            return m.id == id;
        });
    };
    for (auto it = m_rows.begin(); it != m_rows.end();)
        if (!keepRow(it.key())) {
            // A retired row ignores its leave event, so its hover mark has to be cleared here.
            if (m_hoveredRow == it.key())
                m_hoveredRow.reset();
            retire(it.value());
            it = m_rows.erase(it);
        } else
            ++it;

    // Pane areas, headers and button groups.
    m_paneAreas.clear();
    m_paneIds.clear();
    const double chartBottom = m_mapper->chartRect().bottom();
    for (int i = 0; i < count; ++i) {
        const QRectF h = headers[i];
        double bottom = i + 1 < count ? headers[i + 1].top() : chartBottom;
        // A pane reaches from its header to the next one, the last to the bottom of the chart.
        // With headers at 300 and 400 and the bottom at 500 the areas are 300 to 400 and 400 to
        // 500. If the next header is not lower, the pane gets the height of its header alone.
        if (bottom <= h.top())
            bottom = h.bottom();
        m_paneAreas << QRectF(h.left(), h.top(), h.width(), bottom - h.top());
        m_paneIds << panes[i].id;
    }
    // Collects the panes that are to have widgets; headers and groups not named here are retired
    // further down.
    QSet<QString> keepHeaders;
    for (int i = 0; i < count; ++i) {
        if (maximized && *maximized != i)
            continue;
        const QRectF h = headers[i];
        const QRectF a = m_paneAreas[i];
        if (!(h.height() > 0) || !(a.height() > 0))
            continue;
        const QString id = panes[i].id;
        keepHeaders.insert(id);
        PaneHeaderWidget* header = m_headers.value(id);
        if (!header) {
            header = new PaneHeaderWidget(this, id);
            m_headers.insert(id, header);
        }
        header->rebuild();
        moveWidget(header, QPoint(int(m_leftInset + 4), int(a.top() + 2)));
        header->show();
        // The group is rebuilt only when what it shows changes.
        const QString groupKey = QStringLiteral("%1|%2|%3").arg(i).arg(panes[i].maximized).arg(panes[i].visible);
        PaneButtonGroup* group = m_groups.value(id);
        if (!group || group->property("groupKey").toString() != groupKey) {
            // If there was no group yet, take yields null, which retire ignores.
            retire(m_groups.take(id));
            group = new PaneButtonGroup(this, id, i);
            group->setProperty("groupKey", groupKey);
            m_groups.insert(id, group);
        }
        // Right aligned, 4 px from the edge of the plot: a plot of 500 puts the 78 px group at
        // 418. A plot too narrow for it puts the group at the left edge.
        moveWidget(group, QPoint(int(m_leftInset + std::max(0.0, m_plotWidth - 4 - group->width())), int(a.top() + 2)));
        group->setVisible(m_hoveredPane == id);
    }
    for (auto it = m_headers.begin(); it != m_headers.end();)
        if (!keepHeaders.contains(it.key())) {
            if (m_hoveredHeader == it.key()) {
                // The header under the pointer held the crosshair back, and once retired it no
                // longer handles the leave, so both are undone here.
                m_hoveredHeader.reset();
                setCrosshairBlocked(false);
            }
            retire(it.value());
            it = m_headers.erase(it);
        } else
            ++it;
    for (auto it = m_groups.begin(); it != m_groups.end();)
        if (!keepHeaders.contains(it.key())) {
            retire(it.value());
            it = m_groups.erase(it);
        } else
            ++it;

    // Resize handles.
    const int handleCount = maximized ? 0 : count;
    // Shrinking and growing at the end keeps the place of each handle in the list equal to its own
    // index.
    while (m_handles.size() > handleCount)
        retire(m_handles.takeLast());
    while (m_handles.size() < handleCount)
        m_handles << new PaneResizeHandle(this, int(m_handles.size()));
    if (!maximized) {
        for (int i = 0; i < count; ++i) {
            auto top = [&](int k) { return headers[k].top(); };
            // Each handle is 5 px high and centred on its header's top, but held between the
            // midpoints to its neighbours so that handles do not overlap. With tops at 300 and 400
            // they start at 297.5 and 397.5. With tops at 300 and 303 the midpoint is 301.5: the
            // first moves up to 296.5, the second down to 301.5.
            const double lower = i > 0 ? (top(i - 1) + top(i)) / 2 : top(0) - 8;
            const double upper = i == count - 1 ? top(i) + 8 : (top(i) + top(i + 1)) / 2;
            const double limit = std::clamp(upper - 5, std::min(lower, upper), std::max(lower, upper));
            const double y = std::clamp(top(i) - 2.5, std::min(lower, limit), std::max(lower, limit));
            PaneResizeHandle* handle = m_handles[i];
            handle->setGeometry(QRectF(m_leftInset, y, m_plotWidth, 5).toRect());
            handle->show();
        }
    }
}

// The light path for a moved crosshair or new candle values: it creates, removes and moves no
// widgets. Legend rows reuse their copy of the indicator, while headers fetch theirs again.
void IndicatorOverlay::refreshValues()
{
    for (LegendRowWidget* r : std::as_const(m_rows))
        r->relayout();
    for (PaneHeaderWidget* h : std::as_const(m_headers))
        h->rebuild();
}

// Decides which pane shows its button group. The point is in the chart's coordinates, while the
// pane areas are relative to the plot and are shifted by the left inset. No point means that the
// pointer has left, which hides the groups.
void IndicatorOverlay::pointerMoved(std::optional<QPointF> local)
{
    std::optional<QString> pane;
    if (local)
        for (int i = 0; i < m_paneAreas.size(); ++i)
            if (m_paneAreas[i].translated(m_leftInset, 0).contains(*local)) {
                pane = m_paneIds[i];
                break;
            }
    if (pane == m_hoveredPane)
        return;
    // Leaving the pane for its own button group keeps the group shown.
    if (!pane && local)
        for (PaneButtonGroup* g : std::as_const(m_groups))
            if (g->isVisible() && g->geometry().contains(local->toPoint()))
                return;
    m_hoveredPane = pane;
    for (auto it = m_groups.begin(); it != m_groups.end(); ++it)
        it.value()->setVisible(m_hoveredPane == it.key());
}

// A positive dy moves the top edge of pane i downwards, so the pane above it grows by what this
// one loses. The first pane has the main plot above it instead.
void IndicatorOverlay::dragHandle(int i, double dy)
{
    const auto draggable = [](double h) {
        return h >= IndicatorController::kMinPaneHeight && h <= IndicatorController::kMaxDraggedPaneHeight;
    };
    if (!m_indicators || !m_mapper)
        return;
    QList<IndicatorInstance> panes = m_indicators->paneIndicators();
    if (i < 0 || i >= panes.size())
        return;
    if (i > 0) {
        IndicatorInstance upper = panes[i - 1];
        IndicatorInstance lower = panes[i];
        const double up = upper.paneHeight + dy, low = lower.paneHeight - dy;
        // Both heights are checked before either changes, so a step is taken whole or not at all
        // and the sum stays the same: 100 and 80 with a dy of 5 become 105 and 75.
        if (!draggable(up) || !draggable(low))
            return;
        m_indicators->adjustPaneHeight(upper, dy);
        m_indicators->adjustPaneHeight(lower, -dy);
        return;
    }
    // Dragging the first edge up takes height from the main plot, which is refused once that is
    // down to 80 px. Dragging down is still possible then.
    if (dy < 0 && m_mapper->mainRect().height() <= 80)
        return;
    IndicatorInstance first = panes[0];
    const double next = first.paneHeight - dy;
    if (!draggable(next))
        return;
    m_indicators->adjustPaneHeight(first, -dy);
}

// Follows the order of the indicators on screen, not that of the map, and skips those without a
// row.
QList<QWidget*> IndicatorOverlay::legendRows() const
{
    QList<QWidget*> out;
    if (!m_indicators)
        return out;
    for (const IndicatorInstance& m : m_indicators->mainIndicators())
        if (auto* r = m_rows.value(m.id))
            out << r;
    return out;
}

QList<QWidget*> IndicatorOverlay::paneHeaders() const
{
    QList<QWidget*> out;
    for (const QString& id : m_paneIds)
        if (auto* h = m_headers.value(id))
            out << h;
    return out;
}

// Groups of panes that are not hovered are included although they are hidden.
QList<QWidget*> IndicatorOverlay::paneButtonGroups() const
{
    QList<QWidget*> out;
    for (const QString& id : m_paneIds)
        if (auto* g = m_groups.value(id))
            out << g;
    return out;
}

// Any widget that is neither a legend row nor a pane header, null included, gives an empty list.
QStringList IndicatorOverlay::shownValueTexts(const QWidget* rowOrHeader)
{
    if (auto* row = dynamic_cast<const LegendRowWidget*>(rowOrHeader))
        return row->valueTexts();
    if (auto* header = dynamic_cast<const PaneHeaderWidget*>(rowOrHeader))
        return header->valueTexts();
    return {};
}

// While a pane is maximized this holds no legend rows and no handles, since rebuild has retired
// them.
QList<QWidget*> IndicatorOverlay::stackedWidgets() const
{
    return legendRows() + paneHeaders() + paneButtonGroups() + resizeHandles();
}

QList<QWidget*> IndicatorOverlay::resizeHandles() const
{
    QList<QWidget*> out;
    for (auto* h : m_handles)
        out << h;
    return out;
}

} // namespace qix
