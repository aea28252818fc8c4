/*
 * Implements the settings panels of the moving averages, the oscillators, the single-line
 * indicators, SAR, VWAP and KDJ. Each constructor copies the renderer's settings into working
 * members, makes a text controller per number field and draws the rows. A control's callback
 * changes the working members and then calls apply(), which writes them all to the renderer, marks
 * it dirty and notifies the owner. resetDefaults() puts default values into the same members and
 * ends in the same apply(). Controls that show their state through the built row are followed by
 * redraw(); number fields are not.
 */
#include "widget/indicator_settings/line_settings_panels.h"

#include <limits>

#include <QHBoxLayout>

namespace qix {

using Key = IndicatorSettingsTexts;
using indicators::PriceSource;

// Clamps instead of casting: 3000000000 becomes 2147483647, where a plain cast to a 32-bit int
// would wrap round to -1294967296. It only fits the number to the type and does not ask whether it
// makes sense as a period.
int periodValue(qint64 value)
{
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

namespace {

QList<ChartMenuItem<PriceSource>> sourceItems(const QixChartLocalizations& t)
{
    return {{PriceSource::close, t.priceSourceClose()}, {PriceSource::open, t.priceSourceOpen()},
        {PriceSource::high, t.priceSourceHigh()}, {PriceSource::low, t.priceSourceLow()}};
}

} // namespace

// ---- moving averages ----

MovingAverageSettingsPanel::MovingAverageSettingsPanel(IndicatorSettingsInputs inputs, QString prefix, bool plainLabel,
    std::function<Defaults()> defaults, QWidget* parent)
    : IndicatorSettingsPanel(std::move(inputs), parent)
    , m_renderer(static_cast<MovingAverageRenderer*>(m_in.instance.renderer.get()))
    , m_prefix(std::move(prefix))
    , m_plainLabel(plainLabel)
    , m_defaults(std::move(defaults))
{
    // The static_cast above checks nothing at run time, so this panel may be made only for an
    // instance whose renderer is a MovingAverageRenderer.
    installReset();
    m_periods = m_renderer->periods;
    m_colors = m_renderer->colors;
    m_enabled = m_renderer->enabled;
    m_sources = m_renderer->sources;
    // The controllers must exist before redraw(), because build() fetches one for each row by
    // index.
    for (int p : m_periods)
        m_controllers.push_back(newController(QString::number(p)));
    // During construction the virtual build() resolves to this class's version, as the derived
    // part does not exist yet. The working lists are complete by now, so that is enough to draw
    // the rows.
    redraw();
}

void MovingAverageSettingsPanel::build()
{
    const QixChartLocalizations& chart = style().texts();
    // The number of periods sets the number of rows. The enabled flags and sources are written by
    // index, so those lists have to be as long as m_periods. Callbacks capture i by value because
    // they run long after the loop has ended.
    for (qsizetype i = 0; i < m_periods.size(); ++i) {
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(8);
        h->addWidget(check(m_enabled.value(i), [this, i](bool v) {
            m_enabled[i] = v;
            redraw();
            apply();
        }));
        // A plain label is grey with a fixed width of 42, and the spare width goes to a stretch at
        // the end of the row. Otherwise the label itself takes the spare width and pushes the
        // controls to the right.
        auto* name = label(m_prefix + QString::number(i + 1), m_plainLabel ? std::optional(QColor(0xFFB2B2B2)) : std::nullopt);
        if (m_plainLabel)
            name->setFixedWidth(42);
        h->addWidget(name, m_plainLabel ? 0 : 1);
        // No redraw() here: it would replace the very field the user is typing in. The text
        // already shows the new number.
        auto* period = periodField(m_controllers.value(i), t(Key::period), [this, i](qint64 v) {
            m_periods[i] = periodValue(v);
            apply();
        });
        period->setFixedWidth(64);
        h->addWidget(period);
        auto* source = select<PriceSource>(m_sources.value(i), sourceItems(chart),
            [this, i](const PriceSource& s) {
                m_sources[i] = s;
                redraw();
                apply();
            },
            [this](const std::optional<PriceSource>& s) {
                return style().priceSourceLabel(indicators::priceSourceName(s.value_or(PriceSource::close)));
            });
        source->setFixedWidth(90);
        h->addWidget(source);
        // Colours repeat when there are fewer of them than periods: with three colours, the fourth
        // row (i = 3) shows colour 3 % 3 = 0. The lower bound of 1 avoids a modulo by zero when
        // the list is empty, and value() then returns an invalid colour instead of reading past
        // the end.
        h->addWidget(colorSwatch(m_colors.value(i % std::max<qsizetype>(1, m_colors.size())), [this, i](QColor c) {
            // The index may come from a repeated colour, so the write is kept inside the list.
            if (i < m_colors.size())
                m_colors[i] = c;
            redraw();
            apply();
        }));
        if (m_plainLabel)
            h->addStretch(1);
        addWidgetRow(row);
    }
}

void MovingAverageSettingsPanel::apply()
{
    // QList shares its data until one side is written to. The next edit detaches the working list,
    // and the renderer keeps these values until apply() runs again.
    m_renderer->periods = QList<int>(m_periods);
    m_renderer->colors = QList<QColor>(m_colors);
    m_renderer->enabled = QList<bool>(m_enabled);
    m_renderer->sources = QList<PriceSource>(m_sources);
    // Marked dirty after all the fields are set and before the callback, so that whatever the
    // owner does in response meets a renderer that is up to date.
    m_renderer->markDirty();
    notifyChanged();
}

// The defaults may hold another number of periods than the present lists, so the controllers are
// made anew instead of only getting new texts.
void MovingAverageSettingsPanel::resetDefaults()
{
    // Iterates by reference so that disposeController() nulls the list's own pointers.
    for (ChartTextController*& c : m_controllers)
        disposeController(c);
    m_controllers.clear();
    const Defaults d = m_defaults();
    m_periods = d.periods;
    m_colors = d.colors;
    m_enabled = d.enabled;
    m_sources = d.sources;
    for (int p : m_periods)
        m_controllers.push_back(newController(QString::number(p)));
    // Rows first, so that they take up the new controllers, then apply() to hand the values to the
    // renderer.
    redraw();
    apply();
}

// The defaults go in as a function, which the base calls at each reset. This panel asks for the
// plain label; the EMA and WMA panels below do not.
MASettingsPanel::MASettingsPanel(IndicatorSettingsInputs inputs, QWidget* parent)
    : MovingAverageSettingsPanel(std::move(inputs), QStringLiteral("MA"), true,
        [] { return Defaults{MARenderer::defaultPeriods(), MARenderer::defaultColors(), MARenderer::defaultEnabled(),
                 MARenderer::defaultSources()}; },
        parent)
{
}

EMASettingsPanel::EMASettingsPanel(IndicatorSettingsInputs inputs, QWidget* parent)
    : MovingAverageSettingsPanel(std::move(inputs), QStringLiteral("EMA"), false,
        [] { return Defaults{EMARenderer::defaultPeriods(), EMARenderer::defaultColors(), EMARenderer::defaultEnabled(),
                 EMARenderer::defaultSources()}; },
        parent)
{
}

WMASettingsPanel::WMASettingsPanel(IndicatorSettingsInputs inputs, QWidget* parent)
    : MovingAverageSettingsPanel(std::move(inputs), QStringLiteral("WMA"), false,
        [] { return Defaults{WMARenderer::defaultPeriods(), WMARenderer::defaultColors(), WMARenderer::defaultEnabled(),
                 WMARenderer::defaultSources()}; },
        parent)
{
}

// ---- RSI and MFI ----

OscillatorSettingsPanel::OscillatorSettingsPanel(IndicatorSettingsInputs inputs, QString prefix, QList<int> defaultPeriods,
    QWidget* parent)
    : IndicatorSettingsPanel(std::move(inputs), parent)
    , m_renderer(static_cast<OscillatorRenderer*>(m_in.instance.renderer.get()))
    , m_prefix(std::move(prefix))
    , m_defaultPeriods(std::move(defaultPeriods))
{
    // As above, the cast is unchecked: the instance must carry an OscillatorRenderer.
    installReset();
    m_periods = m_renderer->periods;
    m_colors = m_renderer->colors;
    m_enabled = m_renderer->enabled;
    for (int p : m_periods)
        m_controllers.push_back(newController(QString::number(p)));
    redraw();
}

void OscillatorSettingsPanel::build()
{
    for (qsizetype i = 0; i < m_periods.size(); ++i) {
        QWidget* left = switchLabel(m_enabled.value(i), [this, i](bool v) {
            // A flag list shorter than the periods reads as false through value(), and this check
            // keeps the write within it.
            if (i < m_enabled.size())
                m_enabled[i] = v;
            redraw();
            apply();
        }, m_prefix + QString::number(i + 1));
        auto* field = periodField(m_controllers.value(i), t(Key::period), [this, i](qint64 v) {
            m_periods[i] = periodValue(v);
            apply();
        });
        // An empty list gives white, which also avoids a modulo by zero. Otherwise the colours
        // repeat: with two colours, the third row (i = 2) uses 2 % 2 = 0.
        auto* swatch = colorSwatch(m_colors.isEmpty() ? QColor(Qt::white) : m_colors[i % m_colors.size()], [this, i](QColor c) {
            if (i < m_colors.size())
                m_colors[i] = c;
            redraw();
            apply();
        });
        addRow(left, fieldWithSwatch(field, swatch));
    }
}

void OscillatorSettingsPanel::apply()
{
    m_renderer->periods = QList<int>(m_periods);
    m_renderer->colors = QList<QColor>(m_colors);
    m_renderer->enabled = QList<bool>(m_enabled);
    m_renderer->markDirty();
    notifyChanged();
}

void OscillatorSettingsPanel::resetDefaults()
{
    for (ChartTextController*& c : m_controllers)
        disposeController(c);
    m_controllers.clear();
    // Only the periods differ between the subclasses and were handed in at construction; colours
    // and flags come from the common renderer class.
    m_periods = m_defaultPeriods;
    m_colors = OscillatorRenderer::defaultColors();
    m_enabled = OscillatorRenderer::defaultEnabled();
    for (int p : m_periods)
        m_controllers.push_back(newController(QString::number(p)));
    redraw();
    apply();
}

RSISettingsPanel::RSISettingsPanel(IndicatorSettingsInputs inputs, QWidget* parent)
    : OscillatorSettingsPanel(std::move(inputs), QStringLiteral("RSI"), RSIRenderer::defaultPeriods(), parent)
{
}

MFISettingsPanel::MFISettingsPanel(IndicatorSettingsInputs inputs, QWidget* parent)
    : OscillatorSettingsPanel(std::move(inputs), QStringLiteral("MFI"), MFIRenderer::defaultPeriods(), parent)
{
}

// ---- CCI and ATR ----

SingleLineSettingsPanel::SingleLineSettingsPanel(IndicatorSettingsInputs inputs, int defaultPeriod, QWidget* parent)
    : IndicatorSettingsPanel(std::move(inputs), parent)
    , m_renderer(static_cast<SingleLinePaneRenderer*>(m_in.instance.renderer.get()))
    , m_defaultPeriod(defaultPeriod)
{
    // Needs an instance whose renderer is a SingleLinePaneRenderer; the cast does not check it.
    installReset();
    m_period = m_renderer->period;
    m_lineColor = m_renderer->lineColor;
    m_periodController = newController(QString::number(m_period));
    redraw();
}

void SingleLineSettingsPanel::build()
{
    addRow(label(t(Key::period)), periodField(m_periodController, t(Key::period), [this](qint64 v) {
        m_period = periodValue(v);
        apply();
    }));
    // The swatch gets the address of the member, which is valid as long as the panel lives, and
    // apply() as the step that carries a change to the renderer.
    addRow(label(style().texts().color()), leftAligned(colorSwatchFor(&m_lineColor, [this] { apply(); })));
}

void SingleLineSettingsPanel::apply()
{
    m_renderer->period = m_period;
    m_renderer->lineColor = m_lineColor;
    m_renderer->markDirty();
    notifyChanged();
}

// There is just one period field, so its controller stays and gets a new text. The redraw() is
// needed for the swatch, which keeps the colour it was built with.
void SingleLineSettingsPanel::resetDefaults()
{
    m_period = m_defaultPeriod;
    m_lineColor = QColor(0xFFFF9800);
    if (m_periodController)
        m_periodController->setText(QString::number(m_defaultPeriod));
    redraw();
    apply();
}

// The 9 is the period that a reset restores; on opening, the panel shows the renderer's own
// period. The ATR panel does the same with 14.
CCISettingsPanel::CCISettingsPanel(IndicatorSettingsInputs inputs, QWidget* parent)
    : SingleLineSettingsPanel(std::move(inputs), 9, parent)
{
}

ATRSettingsPanel::ATRSettingsPanel(IndicatorSettingsInputs inputs, QWidget* parent)
    : SingleLineSettingsPanel(std::move(inputs), 14, parent)
{
}

// ---- SAR ----

SARSettingsPanel::SARSettingsPanel(IndicatorSettingsInputs inputs, QWidget* parent)
    : IndicatorSettingsPanel(std::move(inputs), parent)
    , m_renderer(static_cast<SARRenderer*>(m_in.instance.renderer.get()))
{
    installReset();
    m_step = m_renderer->step;
    m_maxStep = m_renderer->maxStep;
    m_color = m_renderer->color;
    m_stepController = newController(decimalText(m_step));
    m_maxController = newController(decimalText(m_maxStep));
    redraw();
}

void SARSettingsPanel::build()
{
    // Builds one decimal field that writes to `target`. The pointer is captured by value because
    // the callback runs after build() has returned; it points to a member of the panel, so it is
    // still good then.
    auto decimal = [this](ChartTextController* c, const QString& hint, double* target) {
        auto* f = positiveDecimalField(c, hint, [this, target](double v) {
            *target = v;
            // Both values go to the renderer on every edit, even though only one has changed.
            apply();
        });
        f->setFixedWidth(100);
        return leftAligned(f);
    };
    addRow(label(t(Key::start)), decimal(m_stepController, t(Key::start), &m_step));
    addRow(label(t(Key::maximum)), decimal(m_maxController, t(Key::maximum), &m_maxStep));
    addRow(label(style().texts().color()), leftAligned(colorSwatchFor(&m_color, [this] { apply(); })));
}

void SARSettingsPanel::apply()
{
    m_renderer->step = m_step;
    m_renderer->maxStep = m_maxStep;
    m_renderer->color = m_color;
    m_renderer->markDirty();
    notifyChanged();
}

void SARSettingsPanel::resetDefaults()
{
    m_step = 0.02;
    m_maxStep = 0.2;
    m_color = QColor(0xFFFF9800);
    // The texts must agree with the numbers set above, since the fields show the controller's text
    // and not the member. decimalText() turns 0.2 into "0.2".
    m_stepController->setText(QStringLiteral("0.02"));
    m_maxController->setText(decimalText(m_maxStep));
    redraw();
    apply();
}

// ---- VWAP ----

VWAPSettingsPanel::VWAPSettingsPanel(IndicatorSettingsInputs inputs, QWidget* parent)
    : IndicatorSettingsPanel(std::move(inputs), parent)
    , m_renderer(static_cast<VWAPRenderer*>(m_in.instance.renderer.get()))
{
    installReset();
    m_period = m_renderer->period;
    m_color = m_renderer->color;
    m_periodController = newController(QString::number(m_period));
    redraw();
}

void VWAPSettingsPanel::build()
{
    // The number is clamped on entry, so m_period always fits the renderer's int. The KDJ panel
    // below clamps in apply() instead.
    auto* field = periodField(m_periodController, t(Key::period), [this](qint64 v) {
        m_period = periodValue(v);
        apply();
    });
    addRow(label(t(Key::period)), fieldWithSwatch(field, colorSwatchFor(&m_color, [this] { apply(); })));
}

void VWAPSettingsPanel::apply()
{
    m_renderer->period = m_period;
    m_renderer->color = m_color;
    m_renderer->markDirty();
    notifyChanged();
}

void VWAPSettingsPanel::resetDefaults()
{
    m_period = 14;
    m_color = QColor(0xFFFF9800);
    m_periodController->setText(QStringLiteral("14"));
    // Rebuilds the row so that the swatch shows the default colour.
    redraw();
    apply();
}

// ---- KDJ ----

KDJSettingsPanel::KDJSettingsPanel(IndicatorSettingsInputs inputs, QWidget* parent)
    : IndicatorSettingsPanel(std::move(inputs), parent)
    , m_renderer(static_cast<KDJRenderer*>(m_in.instance.renderer.get()))
{
    // Needs an instance whose renderer is a KDJRenderer. The three numbers are held as qint64 here
    // and are narrowed only on their way out.
    installReset();
    m_period = m_renderer->period;
    m_ma1 = m_renderer->ma1;
    m_ma2 = m_renderer->ma2;
    m_showK = m_renderer->showK;
    m_showD = m_renderer->showD;
    m_showJ = m_renderer->showJ;
    m_kColor = m_renderer->kColor;
    m_dColor = m_renderer->dColor;
    m_jColor = m_renderer->jColor;
    m_periodController = newController(QString::number(m_period));
    m_ma1Controller = newController(QString::number(m_ma1));
    m_ma2Controller = newController(QString::number(m_ma2));
    redraw();
}

void KDJSettingsPanel::build()
{
    // One builder for the three number fields; each gets its own controller and the address of the
    // member it edits. They share the hint text, so it is the row's label that tells them apart.
    auto intField = [this](ChartTextController* c, qint64* target) {
        return periodField(c, t(Key::period), [this, target](qint64 v) {
            *target = v;
            apply();
        });
    };
    addRow(label(t(Key::calculationPeriod)), intField(m_periodController, &m_period));
    addRow(label(t(Key::movingAveragePeriod1)), intField(m_ma1Controller, &m_ma1));
    addRow(label(t(Key::movingAveragePeriod2)), intField(m_ma2Controller, &m_ma2));
    // Builds the row of one line: a switch with its letter on the left and its swatch on the
    // right. The pointers are captured by value, since the callbacks outlive this local function.
    auto line = [this](bool* show, QColor* color, const char* letter) {
        addRow(switchLabel(*show, [this, show](bool v) {
            *show = v;
            // The row is rebuilt from the flag just stored, so the new switch shows the new state.
            redraw();
            apply();
        }, QString::fromLatin1(letter)),
            leftAligned(colorSwatchFor(color, [this] { apply(); })));
    };
    line(&m_showK, &m_kColor, "K");
    line(&m_showD, &m_dColor, "D");
    line(&m_showJ, &m_jColor, "J");
}

void KDJSettingsPanel::apply()
{
    // A typed 3000000000 stays as it is in m_period, but reaches the renderer as 2147483647.
    m_renderer->period = periodValue(m_period);
    m_renderer->ma1 = periodValue(m_ma1);
    m_renderer->ma2 = periodValue(m_ma2);
    m_renderer->showK = m_showK;
    m_renderer->showD = m_showD;
    m_renderer->showJ = m_showJ;
    m_renderer->kColor = m_kColor;
    m_renderer->dColor = m_dColor;
    m_renderer->jColor = m_jColor;
    m_renderer->markDirty();
    notifyChanged();
}

void KDJSettingsPanel::resetDefaults()
{
    m_period = 9;
    m_ma1 = m_ma2 = 3;
    m_showK = m_showD = m_showJ = true;
    m_kColor = QColor(0xFFFFEB3B);
    m_dColor = QColor(0xFF00BCD4);
    m_jColor = QColor(0xFFFF9800);
    // The three controllers are kept and only get new texts, which must match the 9, 3 and 3 set
    // above.
    m_periodController->setText(QStringLiteral("9"));
    m_ma1Controller->setText(QStringLiteral("3"));
    m_ma2Controller->setText(QStringLiteral("3"));
    redraw();
    apply();
}

} // namespace qix
