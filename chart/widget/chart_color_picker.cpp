/*
 * Lets the user pick a colour from a fixed palette in a floating panel. The dropdown places the
 * panel in its top-level window; a click in the grid changes only the panel's draft, with its
 * swatch and code label. The confirm button hands the draft back to the dropdown, which closes the
 * panel and then runs its callback. The dropdown's own colour changes only through setColor. While
 * the panel is open, an application-wide event filter closes it on presses outside.
 */
#include "widget/chart_color_picker.h"

#include <cmath>

#include <QApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QToolTip>
#include <QVBoxLayout>

#include "widget/chart_controls.h"
#include "widget/private/inset_shadow.h"

namespace qix {

// Alpha comes first, and the number is padded to eight digits: 0x0A00FF10 becomes #0A00FF10.
QString formatChartColor(QRgb color)
{
    return QStringLiteral("#%1").arg(quint32(color), 8, 16, QLatin1Char('0')).toUpper();
}

// ---- palette ----

namespace {

// Hue is in degrees, saturation runs from 0 to 1. One band makes one row of the grid.
struct Band
{
    double hue;
    double saturation;
};

// The first band has no saturation and so yields greys, whatever its hue.
constexpr Band kBandsTable[ChartColorPickerPalette::kBands] = {{0, 0}, {6, 0.86}, {24, 0.88}, {42, 0.90}, {78, 0.76},
    {132, 0.68}, {168, 0.62}, {196, 0.72}, {220, 0.78}, {304, 0.70}};
// Runs from dark to light, giving each row its order from left to right.
constexpr double kLightness[ChartColorPickerPalette::kPerBand] = {0.16, 0.22, 0.28, 0.34, 0.40, 0.48, 0.56, 0.64,
    0.72, 0.80, 0.88, 0.94};

} // namespace

// Standard HSL conversion with an opaque result. Hue 120, saturation 1, lightness 0.5 gives c = 1,
// h = 2, x = 0 and m = 0, so only green is set and the result is (0, 255, 0).
QRgb ChartColorPickerPalette::fromHsl(double hueDegrees, double saturation, double lightness)
{
    const double c = (1 - std::fabs(2 * lightness - 1)) * saturation;
    // The double fmod also wraps negative hues: -30 becomes 330, then 5.5 sixths of the circle.
    const double h = std::fmod(std::fmod(hueDegrees, 360) + 360, 360) / 60;
    const double x = c * (1 - std::fabs(std::fmod(h, 2) - 1));
    double r = 0, g = 0, b = 0;
    if (h < 1) {
        r = c; g = x;
    } else if (h < 2) {
        r = x; g = c;
    } else if (h < 3) {
        g = c; b = x;
    } else if (h < 4) {
        g = x; b = c;
    } else if (h < 5) {
        r = x; b = c;
    } else {
        r = c; b = x;
    }
    // Adding m to each channel brings the colour to the wanted lightness; the clamp catches values
    // that rounding or inputs out of range push past a byte.
    const double m = lightness - c / 2;
    auto to8 = [m](double v) { return std::clamp(int(std::round((v + m) * 255)), 0, 255); };
    return qRgba(to8(r), to8(g), to8(b), 255);
}

const QList<QRgb>& ChartColorPickerPalette::colors()
{
    // Built on first use and then shared. Colours lie band by band, so index / kPerBand is the
    // band and index % kPerBand the lightness step, which the names and the grid rely on.
    static const QList<QRgb> palette = [] {
        QList<QRgb> out;
        out.reserve(kBands * kPerBand);
        for (const Band& band : kBandsTable)
            for (double l : kLightness)
                out << fromHsl(band.hue, band.saturation, l);
        return out;
    }();
    return palette;
}

// Names count from 1, with the step padded to two digits. With 12 colours per band, index 13 ends
// in "2-02".
QList<ChartPaletteSwatch> ChartColorPickerPalette::customColorSwatchesAndNames(const QixChartLocalizations& texts)
{
    QList<ChartPaletteSwatch> out;
    const QList<QRgb>& all = colors();
    out.reserve(all.size());
    for (int i = 0; i < all.size(); ++i)
        out.push_back({all[i], QStringLiteral("%1 %2-%3").arg(texts.color()).arg(i / kPerBand + 1)
                                   .arg(i % kPerBand + 1, 2, 10, QLatin1Char('0'))});
    return out;
}

// ---- palette picker ----

namespace {
constexpr int kLabelHeight = 22;
constexpr int kGap = 4;
} // namespace

ChartPalettePicker::ChartPalettePicker(QString pageLabel, QList<ChartPaletteSwatch> swatches, QRgb selected,
    QRgb accent, std::function<void(QRgb)> onChanged, QWidget* parent)
    : QWidget(parent)
    , m_pageLabel(std::move(pageLabel))
    , m_swatches(std::move(swatches))
    , m_selected(selected)
    , m_accent(accent)
    , m_onChanged(std::move(onChanged))
{
    // Without tracking, move events arrive only while a button is held and the hover outline would
    // not follow the cursor.
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Changes the mark without calling m_onChanged, so a callback may call this without starting a
// loop.
void ChartPalettePicker::setSelected(QRgb color)
{
    if (m_selected == color)
        return;
    m_selected = color;
    update();
}

// Shares the width left after the gaps among the columns, but never below 8 px. Twelve columns in
// 330 px give (330 - 44) / 12, about 23.8.
double ChartPalettePicker::cell() const
{
    const int cols = ChartColorPickerPalette::kPerBand;
    return std::max(8.0, (width() - kGap * (cols - 1)) / double(cols));
}

// Repeats the formula of cell() for a width not yet applied; the two must stay in step or the last
// rows get cut off. 120 swatches in 12 columns at 344 px give cells of 25 and 10 rows: 22 + 250 +
// 36 = 308.
int ChartPalettePicker::heightForWidth(int w) const
{
    const int cols = ChartColorPickerPalette::kPerBand;
    const double c = std::max(8.0, (w - kGap * (cols - 1)) / double(cols));
    const int rows = int((m_swatches.size() + cols - 1) / cols);
    return kLabelHeight + int(std::ceil(rows * c + (rows - 1) * kGap));
}

QSize ChartPalettePicker::sizeHint() const
{
    return {330, heightForWidth(330)};
}

// Painting, hit testing and tooltips all use this rectangle, so they agree. toAlignedRect rounds
// outwards to whole pixels, which may take a little from the gaps.
QRect ChartPalettePicker::swatchRect(int index) const
{
    const int cols = ChartColorPickerPalette::kPerBand;
    const double c = cell();
    const int row = index / cols, col = index % cols;
    return QRectF(col * (c + kGap), kLabelHeight + row * (c + kGap), c, c).toAlignedRect();
}

// Returns -1 over the label, the gaps and the space after the last swatch.
int ChartPalettePicker::swatchAt(QPoint pos) const
{
    for (int i = 0; i < m_swatches.size(); ++i)
        if (swatchRect(i).contains(pos))
            return i;
    return -1;
}

void ChartPalettePicker::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QFont f = font();
    f.setPixelSize(11);
    p.setFont(f);
    p.setPen(withOpacity(0xFFB2B2B2, 0.9));
    p.drawText(QRect(0, 0, width(), kLabelHeight - 6), Qt::AlignLeft | Qt::AlignVCenter, m_pageLabel);
    for (int i = 0; i < m_swatches.size(); ++i) {
        const QRectF r = swatchRect(i);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(m_swatches[i].color));
        p.drawRoundedRect(r, 3, 3);
        if (i == m_hover) {
            p.setPen(QPen(withOpacity(0xFFFFFFFF, 0.6), 1));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        }
        // Compares all four channels, so a selected colour outside the palette, or one with a
        // different alpha, shows no mark.
        if (m_swatches[i].color == m_selected) {
            p.setPen(QPen(QColor::fromRgba(m_accent), 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(r.adjusted(-1, -1, 1, 1), 4, 4);
            // Check mark in a colour that reads on the swatch.
            const QColor sw = QColor::fromRgba(m_swatches[i].color);
            const bool light = sw.lightnessF() > 0.6;
            QPen mark(light ? Qt::black : Qt::white, std::max(1.5, r.width() / 10));
            mark.setCapStyle(Qt::RoundCap);
            mark.setJoinStyle(Qt::RoundJoin);
            p.setPen(mark);
            QPainterPath path;
            path.moveTo(r.left() + r.width() * 0.25, r.top() + r.height() * 0.52);
            path.lineTo(r.left() + r.width() * 0.43, r.top() + r.height() * 0.70);
            path.lineTo(r.left() + r.width() * 0.76, r.top() + r.height() * 0.32);
            p.drawPath(path);
        }
    }
}

void ChartPalettePicker::mousePressEvent(QMouseEvent* event)
{
    // Accepting the press keeps it from passing on to the parent widgets and brings the matching
    // release here.
    event->accept();
}

void ChartPalettePicker::mouseMoveEvent(QMouseEvent* event)
{
    const int i = swatchAt(event->position().toPoint());
    // Repaints only when the cursor enters another swatch, not on each move.
    if (i != m_hover) {
        m_hover = i;
        update();
    }
}

void ChartPalettePicker::leaveEvent(QEvent*)
{
    if (m_hover != -1) {
        m_hover = -1;
        update();
    }
}

void ChartPalettePicker::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const int i = swatchAt(event->position().toPoint());
    // The swatch under the cursor at release counts, not the one pressed; releasing on a gap or
    // the label picks nothing.
    if (i < 0)
        return;
    m_selected = m_swatches[i].color;
    update();
    if (m_onChanged) {
        // Calls a copy, so the function stays alive even if the callback replaces m_onChanged or
        // deletes the picker. No member is touched afterwards.
        auto cb = m_onChanged;
        cb(m_selected);
    }
}

bool ChartPalettePicker::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* he = static_cast<QHelpEvent*>(event);
        const int i = swatchAt(he->pos());
        // Passing the swatch rectangle makes the tip disappear once the cursor leaves that swatch.
        if (i >= 0)
            QToolTip::showText(he->globalPos(), m_swatches[i].name, this, swatchRect(i));
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

// ---- panel ----

namespace {

class SwatchBox final : public QWidget
{
public:
    explicit SwatchBox(QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(18, 18);
    }
    // Plain field: whoever changes it must call update() to see the new colour.
    QRgb color = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor::fromRgba(0xFF4B4C4E), 1));
        p.setBrush(QColor::fromRgba(color));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
};

// Amount 0 returns c and 1 returns target; the alpha of c is kept. A channel of 0.2 moved halfway
// to 1 becomes 0.6.
QColor mixTowards(QColor c, QColor target, double amount)
{
    return QColor::fromRgbF(float(c.redF() + (target.redF() - c.redF()) * amount),
        float(c.greenF() + (target.greenF() - c.greenF()) * amount),
        float(c.blueF() + (target.blueF() - c.blueF()) * amount), c.alphaF());
}

} // namespace

// Window size sets the panel size within fixed bounds, and largest wins even below the lower
// bounds. A 400 x 600 window gives a width of min(376, 360) = 360 and a height of 432, if largest
// allows it.
QSize ChartColorPickerPanel::panelSizeFor(QSize window, QSize largest)
{
    const double w = std::min(std::clamp(window.width() - 24.0, 240.0, 360.0), double(largest.width()));
    const double h = std::min(std::clamp(window.height() * 0.72, 300.0, 520.0), double(largest.height()));
    return {int(std::floor(w)), int(std::floor(h))};
}

// Nothing is reported while the user tries colours; onConfirm receives the draft held at the
// moment of the click. The panel does not close itself, that is up to the callbacks.
ChartColorPickerPanel::ChartColorPickerPanel(QRgb color, std::function<void(QRgb)> onConfirm,
    std::function<void()> onClose, const QixChartStyle& style, QSize maxSize, QWidget* parent)
    : QWidget(parent)
    , m_draft(color)
{
    const QixChartLocalizations& texts = style.texts();
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(8, 8, 8, 8);
    root->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* swatch = new SwatchBox(this);
    swatch->color = color;
    m_swatch = swatch;
    header->addWidget(swatch, 0, Qt::AlignVCenter);
    auto* col = new QVBoxLayout;
    col->setSpacing(2);
    auto* title = new QLabel(texts.selectColor(), this);
    QFont tf = title->font();
    tf.setPixelSize(12);
    tf.setWeight(QFont::DemiBold);
    title->setFont(tf);
    QPalette tp = title->palette();
    tp.setColor(QPalette::WindowText, Qt::white);
    title->setPalette(tp);
    m_code = new QLabel(formatChartColor(color), this);
    QFont cf = m_code->font();
    cf.setPixelSize(11);
    m_code->setFont(cf);
    QPalette cp = m_code->palette();
    cp.setColor(QPalette::WindowText, withOpacity(0xFFB2B2B2, 0.9));
    m_code->setPalette(cp);
    col->addWidget(title);
    col->addWidget(m_code);
    header->addLayout(col);
    header->addStretch();
    root->addLayout(header);
    root->addSpacing(8);

    m_picker = new ChartPalettePicker(texts.selectColor(), ChartColorPickerPalette::customColorSwatchesAndNames(texts),
        color, style.baseColor, [this](QRgb c) { setDraftColor(c); });
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The scroll area stretches the grid to the viewport's width, while its fixed height, set
    // below, makes it scroll when the panel is too short.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(m_picker);
    // Must follow setWidget, which turns background filling on for the grid. With it on, the
    // panel's gradient would be covered.
    scroll->viewport()->setAutoFillBackground(false);
    m_picker->setAutoFillBackground(false);
    root->addWidget(scroll, 1);
    root->addSpacing(8);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(8);
    footer->addStretch();
    m_close = ChartButtonWidget::secondary(texts.closeAction(), [onClose] { if (onClose) onClose(); }, 30, 82,
        ChartButtonWidget::SecondaryOptions{true, 0xFF3B3B3B, 6, true}, this);
    m_confirm = ChartButtonWidget::primary(texts.confirm(), [this, onConfirm] {
        if (onConfirm)
            onConfirm(m_draft);
    }, 30, 82, 6, this);
    footer->addWidget(m_close);
    footer->addWidget(m_confirm);
    root->addLayout(footer);

    // Palette rows need ~ 10 x (cell + gap); the panel takes what it needs up to the largest size.
    const int w = maxSize.width();
    // 16 is the left and right margin of 8 each, so the height is worked out for the width the
    // grid really gets.
    const int pickerH = m_picker->heightForWidth(w - 16);
    m_picker->setFixedHeight(pickerH);
    // Margins, header, spacing and footer come to 100 px plus a full grid. A grid of 308 asks for
    // 408; if maxSize is lower, the scroll area takes the loss.
    const int h = std::min(maxSize.height(), 8 + 34 + 8 + pickerH + 8 + 30 + 8 + 4);
    setFixedSize(w, h);
}

// The one place that changes the draft, keeping swatch, code label and grid mark in step. The cast
// holds because the constructor stores a SwatchBox in m_swatch.
void ChartColorPickerPanel::setDraftColor(QRgb color)
{
    m_draft = color;
    static_cast<SwatchBox*>(m_swatch)->color = color;
    m_swatch->update();
    m_code->setText(formatChartColor(color));
    m_picker->setSelected(color);
}

// Replaces a choice the user has not confirmed yet.
void ChartColorPickerPanel::resetColor(QRgb color)
{
    setDraftColor(color);
}

void ChartColorPickerPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor base = QColor::fromRgba(0xFF3B3B3B);
    // Runs from slightly lighter at the top to slightly darker at the bottom.
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, mixTowards(base, Qt::white, 0.04));
    g.setColorAt(1, mixTowards(base, Qt::black, 0.08));
    p.setPen(QPen(withOpacity(0xFFB2B2B2, 0.22), 1));
    p.setBrush(g);
    p.drawRoundedRect(r, 6, 6);
}

// ---- dropdown ----

namespace {

// Soft shadow behind the floating panel, painted in the window's top layer.
class PanelShadow final : public QWidget
{
public:
    explicit PanelShadow(QWidget* parent)
        : QWidget(parent)
    {
        // The shadow reaches beyond the panel, so presses there must go to the widgets below it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Undoes the 12 px margin that open() adds around the panel, then moves the shape 4 px
        // down.
        const QRectF inner = QRectF(rect()).adjusted(12, 12 + 4, -12, -12 + 4);
        // Stacks ever smaller translucent shapes, so the shade deepens towards the panel. Alpha
        // starts at 0 for i = 12 and reaches int(6.375) = 6 for i = 2.
        for (int i = 12; i > 0; i -= 2) {
            QColor c(0, 0, 0, int(255 * 0.18 * (1 - i / 12.0) / 6));
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawRoundedRect(inner.adjusted(-i, -i, i, i), 6 + i, 6 + i);
        }
    }
};

} // namespace

ChartColorPickerDropdown::ChartColorPickerDropdown(QRgb color, std::function<void(QRgb)> onChanged,
    QixChartStylePtr style, QWidget* child, double panelWidth, double panelHeight, QWidget* parent)
    : QWidget(parent)
    , m_color(color)
    , m_onChanged(std::move(onChanged))
    , m_style(style ? std::move(style) : std::make_shared<const QixChartStyle>())
    , m_child(child)
    , m_largest(int(panelWidth), int(panelHeight))
{
    setCursor(Qt::PointingHandCursor);
    // The child serves only as the trigger's face. It ignores the mouse so that clicks reach the
    // dropdown itself.
    if (child) {
        child->setParent(this);
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
        child->show();
    }
}

ChartColorPickerDropdown::~ChartColorPickerDropdown()
{
    // The panel is a child of the window, not of this widget, so it has to be closed here; the
    // event filter goes with it.
    close();
}

QSize ChartColorPickerDropdown::sizeHint() const
{
    return m_child ? m_child->sizeHint() : QSize(18, 18);
}

void ChartColorPickerDropdown::resizeEvent(QResizeEvent*)
{
    if (m_child)
        m_child->setGeometry(rect());
}

// Takes a colour from outside without calling m_onChanged. An open panel drops its draft for the
// new colour.
void ChartColorPickerDropdown::setColor(QRgb color)
{
    if (m_color == color)
        return;
    m_color = color;
    if (m_panel)
        m_panel->resetColor(color);
}

void ChartColorPickerDropdown::mouseReleaseEvent(QMouseEvent* event)
{
    // A release after dragging off the trigger does nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        toggle();
}

void ChartColorPickerDropdown::open()
{
    if (m_panel)
        return;
    QWidget* top = window();
    const QSize size = ChartColorPickerPanel::panelSizeFor(top->size(), m_largest);
    // The callbacks live in the panel, which can outlast this widget until its deferred deletion
    // runs, so they check a guarded pointer.
    QPointer<ChartColorPickerDropdown> self(this);
    auto* panel = new ChartColorPickerPanel(m_color,
        [self](QRgb c) {
            if (!self)
                return;
            // The callback is copied and the panel closed first, because cb may delete this
            // dropdown. A setColor call from within cb also finds no panel left to reset.
            auto cb = self->m_onChanged;
            self->close();
            if (cb)
                cb(c);
        },
        [self] {
            if (self)
                self->close();
        },
        *m_style, size, top);
    m_panel = panel;
    // Aims for 8 px below the middle of the trigger's bottom edge, in window coordinates.
    const QPoint anchor = mapTo(top, QPoint(width() / 2, height()));
    int x = anchor.x() - panel->width() / 2;
    int y = anchor.y() + 8;
    // Keeps an 8 px margin to the window's edges. The inner max stops the upper bound from falling
    // below 8 when the panel is wider than the window, as std::clamp needs ordered bounds. In a
    // 400 px window, a 360 px panel starts at 32 at most.
    x = std::clamp(x, 8, std::max(8, top->width() - 8 - panel->width()));
    y = std::clamp(y, 8, std::max(8, top->height() - 8 - panel->height()));
    panel->move(x, y);
    auto* shadow = new PanelShadow(top);
    // The 12 px here must match the inset in PanelShadow's paintEvent.
    shadow->setGeometry(panel->geometry().adjusted(-12, -12, 12, 12));
    shadow->setObjectName(QStringLiteral("chartColorPanelShadow"));
    // The shadow is a sibling of the panel, so it is tied to the panel's destruction explicitly.
    connect(panel, &QObject::destroyed, shadow, &QObject::deleteLater);
    shadow->show();
    // The order of the raise calls matters: the shadow goes above the window's content, then the
    // panel above the shadow.
    shadow->raise();
    panel->show();
    panel->raise();
    panel->layout()->activate();
    // Installed only while a panel is open, since it sees the events of the whole application;
    // close() removes it.
    qApp->installEventFilter(this);
}

void ChartColorPickerDropdown::close()
{
    if (!m_panel)
        return;
    qApp->removeEventFilter(this);
    ChartColorPickerPanel* p = m_panel;
    // Cleared before hiding, so a nested close() returns at once and the event filter no longer
    // acts on this panel.
    m_panel = nullptr;
    p->hide();
    // Deletion is deferred because close() can run from a click handler of a button inside this
    // very panel.
    p->deleteLater();
}

bool ChartColorPickerDropdown::eventFilter(QObject* watched, QEvent* event)
{
    // Native window objects receive mouse presses too, so only widgets get past this check and the
    // cast below is valid.
    if (m_panel && event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        const QPoint global = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        // The position test also covers presses delivered to another widget of the same window
        // while the cursor is over the panel.
        const bool inPanel = w == m_panel || m_panel->isAncestorOf(w)
            || (w->window() == m_panel->window() && m_panel->rect().contains(m_panel->mapFromGlobal(global)));
        // A press on the trigger does not close the panel here; mouseReleaseEvent handles it
        // through toggle().
        const bool inTrigger = w == this || isAncestorOf(w) || rect().contains(mapFromGlobal(global));
        if (!inPanel && !inTrigger)
            close();
    }
    // The event is not consumed, so a press outside closes the panel and still reaches its target.
    return QWidget::eventFilter(watched, event);
}

} // namespace qix
