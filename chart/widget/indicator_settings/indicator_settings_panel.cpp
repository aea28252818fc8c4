/*
 * Gives settings panels their common machinery: a replaceable body of rows, the reset hook, number
 * parsing and formatting, and builders for labels, fields and swatches. A subclass loads its
 * working values and calls redraw(), which makes a new body, lets build() fill it through the row
 * builders and puts it into the outer layout. The row builders write into m_body and m_rows, so
 * they need a body made by redraw(). After an edit the subclass writes to its renderer and calls
 * notifyChanged(), which passes control to the owner's callback.
 */
#include "widget/indicator_settings/indicator_settings_panel.h"

#include <cmath>

#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>

namespace qix {

namespace {

// The colour trigger: a 20 × 20 rounded square with a light border.
class ColorSwatch final : public QWidget
{
public:
    explicit ColorSwatch(QColor color)
        : m_color(color)
    {
        setFixedSize(20, 20);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // QColor made from a QRgb ignores the alpha byte and is opaque, so the border's alpha is
        // set in a step of its own.
        QColor border(0xFFB2B2B2);
        border.setAlphaF(0.6f);
        p.setPen(QPen(border, 1));
        p.setBrush(m_color);
        // The half-pixel inset puts the 1-wide pen on whole pixels: the 20-wide rectangle runs
        // from 0.5 to 19.5, so the stroke covers 0 to 1 and 19 to 20 and is not cut off at the
        // edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }

private:
    // Fixed at construction, so a newly picked colour shows once redraw() has made another swatch.
    QColor m_color;
};

} // namespace

// A missing style is replaced by a default one, so style() can dereference m_style without a
// check. No rows are built here: build() is pure virtual, and the subclass has to call redraw()
// from its own constructor.
IndicatorSettingsPanel::IndicatorSettingsPanel(IndicatorSettingsInputs inputs, QWidget* parent)
    : QWidget(parent)
    , m_in(std::move(inputs))
    , m_style(m_in.style ? m_in.style : std::make_shared<const QixChartStyle>())
{
    m_outer = new QVBoxLayout(this);
    m_outer->setContentsMargins(0, 0, 0, 0);
    m_outer->setSpacing(0);
}

IndicatorSettingsPanel::~IndicatorSettingsPanel()
{
    // The actions pointer is a QPointer and turns null when that object is destroyed first.
    // Passing `this` leaves the hook alone if another panel has installed its own since.
    if (m_in.actions)
        m_in.actions->clearOnReset(this);
}

void IndicatorSettingsPanel::setInputs(IndicatorSettingsInputs inputs)
{
    // The hook is taken back from the old actions before the pointer changes; afterwards there
    // would be no way to reach them, and they would keep a hook that captures this panel.
    if (inputs.actions != m_in.actions) {
        if (m_in.actions)
            m_in.actions->clearOnReset(this);
        m_in.actions = inputs.actions;
        installReset();
    }
    m_in.onChanged = std::move(inputs.onChanged);
    // A null style keeps the present one, so m_style never becomes null. The rows on show are not
    // rebuilt, so a new style reaches them with the next redraw().
    if (inputs.style)
        m_style = inputs.style;
}

void IndicatorSettingsPanel::installReset()
{
    if (m_in.actions)
        m_in.actions->setOnReset([this] { resetDefaults(); }, this);
}

void IndicatorSettingsPanel::redraw()
{
    if (m_body) {
        m_body->hide();
        // redraw() is often called from the handler of a control inside the old body. Deleting the
        // body at once would destroy that control while its handler is still running, so it is
        // hidden now and deleted from the event loop.
        m_body->deleteLater();
    }
    m_body = new QWidget(this);
    m_rows = new QVBoxLayout(m_body);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(12);
    build();
    // The stretch takes the spare height and keeps the rows together at the top.
    m_rows->addStretch(1);
    m_outer->addWidget(m_body);
    m_body->show();
    updateGeometry();
}

void IndicatorSettingsPanel::notifyChanged()
{
    ++m_applyCount;
    if (m_in.onChanged) {
        // Calls a copy, so the function stays alive even if the callback replaces m_in.onChanged
        // through setInputs().
        auto cb = m_in.onChanged;
        cb();
    }
}

IndicatorSettingsTexts IndicatorSettingsPanel::texts() const
{
    return IndicatorSettingsTexts(m_style->texts());
}

ChartTextController* IndicatorSettingsPanel::newController(const QString& text)
{
    // The panel is the parent, not the body, so the controller and its text outlive a redraw().
    return new ChartTextController(text, this);
}

// Takes the pointer by reference to null the caller's own variable; a null pointer may be passed.
void IndicatorSettingsPanel::disposeController(ChartTextController*& controller)
{
    delete controller;
    controller = nullptr;
}

std::optional<qint64> IndicatorSettingsPanel::parseInteger(const QString& text)
{
    bool ok = false;
    // " 14 " gives 14, while "1.5", an empty text and a number beyond the qint64 range give no
    // value.
    const qint64 v = text.trimmed().toLongLong(&ok, 10);
    if (!ok || text.trimmed().isEmpty())
        return std::nullopt;
    return v;
}

std::optional<double> IndicatorSettingsPanel::parseDecimal(const QString& text)
{
    const QString s = text.trimmed();
    if (s.isEmpty())
        return std::nullopt;
    bool ok = false;
    // The C locale reads "0.5" the same way whatever the user's locale is. It also accepts texts
    // for infinity and NaN, which the finite check turns away.
    const double v = QLocale::c().toDouble(s, &ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

QString IndicatorSettingsPanel::decimalText(double value)
{
    QString s = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // 2 is first written "2" and becomes "2.0"; 0.02 stays "0.02", and a text with an exponent
    // such as "1e+20" is left as it is.
    if (std::isfinite(value) && !s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e')))
        s += QStringLiteral(".0");
    return s;
}

QString IndicatorSettingsPanel::numberText(double value)
{
    // Infinity equals its own floor, so the finite check is what keeps it from the integer cast.
    // 70 gives "70" and 12.5 gives "12.5".
    if (value == std::floor(value) && std::isfinite(value))
        return QString::number(qint64(value));
    return QString::number(value, 'f', 1);
}

QString IndicatorSettingsPanel::percentText(double fraction)
{
    return numberText(fraction * 100);
}

// Each half has its own holder with stretch 1, so a null side still takes up its half and the
// columns of successive rows line up.
void IndicatorSettingsPanel::addRow(QWidget* left, QWidget* right, int gap)
{
    auto* row = new QWidget(m_body);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(gap);
    auto* l = new QWidget(row);
    auto* lh = new QHBoxLayout(l);
    lh->setContentsMargins(0, 0, 0, 0);
    if (left)
        lh->addWidget(left, 1);
    h->addWidget(l, 1);
    auto* r = new QWidget(row);
    auto* rh = new QHBoxLayout(r);
    rh->setContentsMargins(0, 0, 0, 0);
    if (right)
        rh->addWidget(right, 1);
    h->addWidget(r, 1);
    m_rows->addWidget(row);
}

void IndicatorSettingsPanel::addTitle(const QString& text)
{
    ChartTextWidget::Style s;
    s.fontSize = 12;
    s.fontWeight = QFont::DemiBold;
    s.color = QColor(0xFFB2B2B2);
    m_rows->addWidget(new ChartTextWidget(text, s, m_body));
}

void IndicatorSettingsPanel::addWidgetRow(QWidget* row)
{
    row->setParent(m_body);
    m_rows->addWidget(row);
}

// The label has no parent until a layout takes it in; the same goes for the controls made by the
// builders below.
ChartTextWidget* IndicatorSettingsPanel::label(const QString& text, std::optional<QColor> color) const
{
    ChartTextWidget::Style s;
    s.fontSize = 12;
    s.fontWeight = QFont::Normal;
    s.color = color.value_or(QColor(0xFFE0E0E0));
    return new ChartTextWidget(text, s);
}

ChartCheckWidget* IndicatorSettingsPanel::check(bool value, std::function<void(bool)> onChanged)
{
    return new ChartCheckWidget(value, std::move(onChanged), 16, QMargins(2, 2, 2, 2));
}

QWidget* IndicatorSettingsPanel::switchLabel(bool value, std::function<void(bool)> onChanged, const QString& text)
{
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    h->addWidget(check(value, std::move(onChanged)));
    h->addWidget(label(text), 1);
    return w;
}

ChartInputWidget* IndicatorSettingsPanel::numberField(ChartTextController* controller, const QString& hint,
    ChartKeyboardType keyboard, std::function<void(const QString&)> onText, const QString& suffix)
{
    ChartInputParams p;
    p.type = ChartInputWidgetType::textBorder;
    p.controller = controller;
    p.onChanged = std::move(onText);
    p.hintText = hint;
    p.keyboardType = keyboard;
    p.suffix = suffix;
    return new ChartInputWidget(std::move(p));
}

ChartColorPickerDropdown* IndicatorSettingsPanel::colorSwatch(QColor color, std::function<void(QColor)> onPicked)
{
    // The colour travels as a QRgb with alpha and comes back through fromRgba(), so its
    // transparency is kept both ways.
    auto* d = new ChartColorPickerDropdown(color.rgba(),
        [onPicked = std::move(onPicked)](QRgb c) {
            if (onPicked)
                onPicked(QColor::fromRgba(c));
        },
        m_style, new ColorSwatch(color), 360, 520);
    d->setFixedSize(20, 20);
    return d;
}

QWidget* IndicatorSettingsPanel::fieldWithSwatch(QWidget* field, QWidget* swatch)
{
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(12);
    h->addWidget(field, 1);
    h->addWidget(swatch, 0, Qt::AlignVCenter);
    return w;
}

QWidget* IndicatorSettingsPanel::leftAligned(QWidget* control)
{
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(control, 0, Qt::AlignVCenter);
    h->addStretch(1);
    return w;
}

} // namespace qix
