/*
 * Lets the user edit the parameters of MACD, Bollinger, Donchian, SuperTrend, OBV and
 * market-structure indicators while the chart is showing them. A panel copies the renderer's
 * settings into its own members on construction, and build() lays out input rows whose callbacks
 * write to those members. An accepted edit goes through apply(), which writes the panel's whole
 * set of values back to the renderer and calls notifyChanged(), so there is no separate confirm
 * step. Number fields keep their text in controllers beside the members, so code that changes a
 * number itself has to update both. The resetDefaults() methods do so and then take the same
 * redraw() and apply() path as an edit.
 */
#include "widget/indicator_settings/band_settings_panels.h"

#include "widget/indicator_settings/line_settings_panels.h"

namespace qix {

using Key = IndicatorSettingsTexts;
using indicators::PriceSource;

// ---- MACD ----

MACDSettingsPanel::MACDSettingsPanel(IndicatorSettingsInputs inputs, QWidget* parent)
    : IndicatorSettingsPanel(std::move(inputs), parent)
    , m_renderer(static_cast<MACDRenderer*>(m_in.instance.renderer.get()))
{
    installReset();
    // The members are a working copy: the callbacks change them, and the renderer sees nothing
    // until apply(). The renderer pointer comes from an unchecked static_cast and is not owned, so
    // the panel must only be created for an instance whose renderer really is a MACDRenderer.
    m_short = m_renderer->shortPeriod;
    m_long = m_renderer->longPeriod;
    m_signal = m_renderer->signalPeriod;
    m_source = m_renderer->inputSource;
    m_showDIF = m_renderer->showDIF;
    m_showDEA = m_renderer->showDEA;
    m_difColor = m_renderer->difColor;
    m_deaColor = m_renderer->deaColor;
    // Controllers are created once here and not in build(), so the typed text belongs to the panel
    // and not to a particular set of rows. They start from the copied values, so those must be
    // read first.
    m_shortController = newController(QString::number(m_short));
    m_longController = newController(QString::number(m_long));
    m_signalController = newController(QString::number(m_signal));
    // Comes last because build() uses both the copied values and the controllers.
    redraw();
}

// Rows get their current state from the members, while their callbacks capture `this` or pointers
// to members. New settings therefore need a member, a row here, and a line in both apply() and
// resetDefaults().
void MACDSettingsPanel::build()
{
    const QixChartLocalizations& chart = style().texts();
    const QList<ChartMenuItem<PriceSource>> items = {{PriceSource::close, chart.priceSourceClose()},
        {PriceSource::open, chart.priceSourceOpen()}, {PriceSource::high, chart.priceSourceHigh()},
        {PriceSource::low, chart.priceSourceLow()}};
    addRow(label(t(Key::dataType)),
        select<PriceSource>(m_source, items,
            [this](const PriceSource& s) {
                m_source = s;
                redraw();
                apply();
            },
            [this](const std::optional<PriceSource>& s) {
                // The enum value is used as the array index, so the keys must stay in the same
                // order as the PriceSource enumerators: the value 2 picks "high". An enumerator
                // added without a key would read past the end. An empty selection is labelled as
                // close.
                static const char* keys[] = {"close", "open", "high", "low"};
                return style().priceSourceLabel(QString::fromLatin1(keys[int(s.value_or(PriceSource::close))]));
            }),
        12);
    // Builds a period field bound to one member. The pointer is captured by value and refers to a
    // panel member, so it stays usable after build() returns.
    auto intField = [this](ChartTextController* c, Key::Key hint, qint64* target) {
        return numberField(c, t(hint), ChartKeyboardType::number, [this, target](const QString& text) {
            const auto v = parseInteger(text);
            // Rejected text leaves the member and the renderer at the last accepted value. With 12
            // in force, typing 0 changes nothing on the chart, and typing 15 applies at once.
            if (!v || *v < 1)
                return;
            *target = *v;
            // No redraw() here, unlike the switch and colour callbacks: the field's controller
            // already holds the new text.
            apply();
        });
    };
    addRow(label(t(Key::fastPeriod)), intField(m_shortController, Key::fastPeriod, &m_short), 12);
    addRow(label(t(Key::slowPeriod)), intField(m_longController, Key::slowPeriod, &m_long), 12);
    addRow(label(t(Key::signalPeriod)), intField(m_signalController, Key::signalPeriod, &m_signal), 12);
    // One row per line: a switch for visibility and a swatch for colour. The swatch is added
    // whatever *show is, so a hidden line can still be recoloured.
    auto line = [this](bool* show, QColor* color, const char* name) {
        addRow(switchLabel(*show, [this, show](bool v) {
            *show = v;
            // The switch and swatch are created from the member's value, so the rows are redrawn
            // after the member has changed.
            redraw();
            apply();
        }, QString::fromLatin1(name)),
            leftAligned(colorSwatch(*color, [this, color](QColor c) {
                *color = c;
                redraw();
                apply();
            })),
            12);
    };
    line(&m_showDIF, &m_difColor, "DIF");
    line(&m_showDEA, &m_deaColor, "DEA");
}

// Writes every setting, not just the edited one, so callers need not say what changed. The periods
// go through periodValue() on the way from the panel's qint64 members to the renderer.
void MACDSettingsPanel::apply()
{
    m_renderer->shortPeriod = periodValue(m_short);
    m_renderer->longPeriod = periodValue(m_long);
    m_renderer->signalPeriod = periodValue(m_signal);
    m_renderer->inputSource = m_source;
    m_renderer->showDIF = m_showDIF;
    m_renderer->showDEA = m_showDEA;
    m_renderer->difColor = m_difColor;
    m_renderer->deaColor = m_deaColor;
    // Marked before notifyChanged(), so that anything reacting to the notification straight away
    // finds the renderer already dirty.
    m_renderer->markDirty();
    notifyChanged();
}

// Changes the members first, then the field texts, then the rows, and applies once at the end with
// the complete set of defaults.
void MACDSettingsPanel::resetDefaults()
{
    m_short = 12;
    m_long = 26;
    m_signal = 9;
    m_source = PriceSource::close;
    m_showDIF = m_showDEA = true;
    // The QColor constructor taking a QRgb ignores the top byte and gives an opaque colour:
    // 0xFF2196F3 becomes red 33, green 150, blue 243. Translucent defaults need QColor::fromRgba()
    // instead.
    m_difColor = QColor(0xFF2196F3);
    m_deaColor = QColor(0xFFFF9800);
    // Assigning m_short does not touch the controller, so without these calls the fields would go
    // on showing the old numbers.
    m_shortController->setText(QStringLiteral("12"));
    m_longController->setText(QStringLiteral("26"));
    m_signalController->setText(QStringLiteral("9"));
    redraw();
    apply();
}

// ---- Bollinger ----

BollSettingsPanel::BollSettingsPanel(IndicatorSettingsInputs inputs, QWidget* parent)
    : IndicatorSettingsPanel(std::move(inputs), parent)
    , m_renderer(static_cast<BollRenderer*>(m_in.instance.renderer.get()))
{
    installReset();
    m_period = m_renderer->period;
    m_stdMultiplier = m_renderer->stdMultiplier;
    m_bandFill = m_renderer->bandFillColor;
    m_upper = m_renderer->upperColor;
    m_middle = m_renderer->middleColor;
    m_lower = m_renderer->lowerColor;
    m_periodController = newController(QString::number(m_period));
    // The multiplier is fractional, so its text comes from decimalText() and is read back with
    // parseDecimal().
    m_stdController = newController(decimalText(m_stdMultiplier));
    redraw();
}

void BollSettingsPanel::build()
{
    addRow(label(t(Key::period)), numberField(m_periodController, t(Key::period), ChartKeyboardType::number, [this](const QString& text) {
        const auto v = parseInteger(text);
        if (!v || *v < 1)
            return;
        m_period = *v;
        apply();
    }));
    addRow(label(t(Key::bandWidth)), numberField(m_stdController, t(Key::bandWidth), ChartKeyboardType::decimal, [this](const QString& text) {
        const auto v = parseDecimal(text);
        // Written as !(*v > 0) and not *v <= 0 so that NaN is rejected too, since every ordered
        // comparison with NaN is false.
        if (!v || !(*v > 0))
            return;
        m_stdMultiplier = *v;
        apply();
    }));
    // The swatch callback keeps the member's address, not its value, so the same helper serves the
    // fill and the three lines.
    auto colour = [this](const QString& name, QColor* target) {
        addRow(label(name), leftAligned(colorSwatch(*target, [this, target](QColor c) {
            *target = c;
            redraw();
            apply();
        })));
    };
    colour(t(Key::background), &m_bandFill);
    colour(QStringLiteral("UP"), &m_upper);
    colour(QStringLiteral("MB"), &m_middle);
    colour(QStringLiteral("DN"), &m_lower);
}

void BollSettingsPanel::apply()
{
    m_renderer->period = periodValue(m_period);
    m_renderer->stdMultiplier = m_stdMultiplier;
    m_renderer->bandFillColor = m_bandFill;
    m_renderer->upperColor = m_upper;
    m_renderer->middleColor = m_middle;
    m_renderer->lowerColor = m_lower;
    notifyChanged();
}

void BollSettingsPanel::resetDefaults()
{
    m_period = 20;
    m_stdMultiplier = 2.0;
    // fromRgba() keeps the alpha byte: 0x0C is 12 of 255, about 5% opacity, so the fill stays
    // faint. The plain QColor constructor would make it solid.
    m_bandFill = QColor::fromRgba(0x0CFF5814);
    m_upper = QColor(0xFFFF5714);
    m_middle = QColor(0xFFFFEB3B);
    m_lower = QColor(0xFFFF5714);
    m_periodController->setText(QStringLiteral("20"));
    m_stdController->setText(QStringLiteral("2.0"));
    redraw();
    apply();
}

// ---- Donchian ----

DonchianSettingsPanel::DonchianSettingsPanel(IndicatorSettingsInputs inputs, QWidget* parent)
    : IndicatorSettingsPanel(std::move(inputs), parent)
    , m_renderer(static_cast<DonChianRenderer*>(m_in.instance.renderer.get()))
{
    installReset();
    // The renderer must be a DonChianRenderer, as the cast in the initialiser list does not check
    // it.
    m_period = m_renderer->period;
    m_upper = m_renderer->upperColor;
    m_middle = m_renderer->middleColor;
    m_lower = m_renderer->lowerColor;
    m_periodController = newController(QString::number(m_period));
    redraw();
}

void DonchianSettingsPanel::build()
{
    addRow(label(t(Key::period)), numberField(m_periodController, t(Key::period), ChartKeyboardType::number, [this](const QString& text) {
        const auto v = parseInteger(text);
        // Periods below 1 are dropped and the previous one stays in force; there is no upper limit
        // at this point.
        if (!v || *v < 1)
            return;
        m_period = *v;
        apply();
    }));
    auto colour = [this](const QString& name, QColor* target) {
        addRow(label(name), leftAligned(colorSwatch(*target, [this, target](QColor c) {
            *target = c;
            redraw();
            apply();
        })));
    };
    colour(QStringLiteral("UP"), &m_upper);
    colour(QStringLiteral("MB"), &m_middle);
    colour(QStringLiteral("DN"), &m_lower);
}

// Copies the period and the three line colours together, then marks the renderer dirty ahead of
// the notification.
void DonchianSettingsPanel::apply()
{
    m_renderer->period = periodValue(m_period);
    m_renderer->upperColor = m_upper;
    m_renderer->middleColor = m_middle;
    m_renderer->lowerColor = m_lower;
    m_renderer->markDirty();
    notifyChanged();
}

void DonchianSettingsPanel::resetDefaults()
{
    m_period = 20;
    m_upper = QColor(0xFFF44336);
    m_middle = QColor(0xFFFFEB3B);
    m_lower = QColor(0xFF4CAF50);
    // Keeps the visible text equal to m_period, which was set to 20 above.
    m_periodController->setText(QStringLiteral("20"));
    redraw();
    apply();
}

// ---- SuperTrend ----

SuperTrendSettingsPanel::SuperTrendSettingsPanel(IndicatorSettingsInputs inputs, QWidget* parent)
    : IndicatorSettingsPanel(std::move(inputs), parent)
    , m_renderer(static_cast<SuperTrendRenderer*>(m_in.instance.renderer.get()))
{
    installReset();
    // Trend colours and fill colours are copied separately, so changing one later does not alter
    // the other.
    m_period = m_renderer->period;
    m_multiplier = m_renderer->multiplier;
    m_upColor = m_renderer->upColor;
    m_downColor = m_renderer->downColor;
    m_showUpFill = m_renderer->showUpFill;
    m_showDownFill = m_renderer->showDownFill;
    m_upFillColor = m_renderer->upFillColor;
    m_downFillColor = m_renderer->downFillColor;
    m_periodController = newController(QString::number(m_period));
    m_multiplierController = newController(decimalText(m_multiplier));
    redraw();
}

void SuperTrendSettingsPanel::build()
{
    addRow(label(t(Key::period)), numberField(m_periodController, t(Key::period), ChartKeyboardType::number, [this](const QString& text) {
        const auto v = parseInteger(text);
        if (!v || *v < 1)
            return;
        m_period = *v;
        apply();
    }));
    addRow(label(t(Key::multiplier)), numberField(m_multiplierController, t(Key::multiplier), ChartKeyboardType::decimal, [this](const QString& text) {
        const auto v = parseDecimal(text);
        // Zero, negative numbers and NaN are all refused, while a fraction such as 2.5 is
        // accepted.
        if (!v || !(*v > 0))
            return;
        m_multiplier = *v;
        apply();
    }));
    // Returns the widget without adding a row, so that it can sit beside a plain label or, in the
    // fill rows, beside a switch.
    auto swatch = [this](QColor* target) {
        return leftAligned(colorSwatch(*target, [this, target](QColor c) {
            *target = c;
            redraw();
            apply();
        }));
    };
    addRow(label(t(Key::upColor)), swatch(&m_upColor));
    addRow(label(t(Key::downColor)), swatch(&m_downColor));
    // Captures swatch by copy, and the callbacks hold only `this` and member pointers, so none of
    // them depends on the locals of build().
    auto fill = [this, swatch](bool* show, QColor* color, Key::Key name) {
        addRow(switchLabel(*show, [this, show](bool v) {
            *show = v;
            redraw();
            apply();
        }, t(name)),
            swatch(color));
    };
    fill(&m_showUpFill, &m_upFillColor, Key::upBackground);
    fill(&m_showDownFill, &m_downFillColor, Key::downBackground);
}

void SuperTrendSettingsPanel::apply()
{
    m_renderer->period = periodValue(m_period);
    m_renderer->multiplier = m_multiplier;
    m_renderer->upColor = m_upColor;
    m_renderer->downColor = m_downColor;
    m_renderer->showUpFill = m_showUpFill;
    m_renderer->showDownFill = m_showDownFill;
    m_renderer->upFillColor = m_upFillColor;
    m_renderer->downFillColor = m_downFillColor;
    m_renderer->markDirty();
    notifyChanged();
}

void SuperTrendSettingsPanel::resetDefaults()
{
    m_period = 10;
    m_multiplier = 3.0;
    m_upColor = QColor(0xFF4CAF50);
    m_downColor = QColor(0xFFF44336);
    m_showUpFill = m_showDownFill = true;
    // Alpha 0x22 is 34 of 255, about 13% opacity. Each fill uses the same red, green and blue as
    // its trend colour, but as an independent value.
    m_upFillColor = QColor::fromRgba(0x224CAF50);
    m_downFillColor = QColor::fromRgba(0x22F44336);
    m_periodController->setText(QStringLiteral("10"));
    m_multiplierController->setText(QStringLiteral("3.0"));
    redraw();
    apply();
}

// ---- OBV ----

OBVSettingsPanel::OBVSettingsPanel(IndicatorSettingsInputs inputs, QWidget* parent)
    : IndicatorSettingsPanel(std::move(inputs), parent)
    , m_renderer(static_cast<OBVRenderer*>(m_in.instance.renderer.get()))
{
    installReset();
    m_obvColor = m_renderer->obvColor;
    m_showMA = m_renderer->showMA;
    m_maPeriod = m_renderer->maPeriod;
    m_maColor = m_renderer->maColor;
    m_showEMA = m_renderer->showEMA;
    m_emaPeriod = m_renderer->emaPeriod;
    m_emaColor = m_renderer->emaColor;
    m_maController = newController(QString::number(m_maPeriod));
    m_emaController = newController(QString::number(m_emaPeriod));
    redraw();
}

void OBVSettingsPanel::build()
{
    // Left unaligned here because the average rows pass the swatch to fieldWithSwatch(), while the
    // OBV row wraps it in leftAligned() itself.
    auto swatch = [this](QColor* target) {
        return colorSwatch(*target, [this, target](QColor c) {
            *target = c;
            redraw();
            apply();
        });
    };
    addRow(label(QStringLiteral("OBV")), leftAligned(swatch(&m_obvColor)));
    // Puts the switch, period field and swatch of one average in a single row. The field does not
    // depend on *show, so a period can be set while the average is hidden and is already in place
    // when it is switched on.
    auto average = [this, swatch](bool* show, qint64* period, QColor* color, ChartTextController* c, const char* name) {
        auto* field = numberField(c, t(Key::period), ChartKeyboardType::number, [this, period](const QString& text) {
            const auto v = parseInteger(text);
            if (!v || *v < 1)
                return;
            *period = *v;
            apply();
        });
        addRow(switchLabel(*show, [this, show](bool v) {
            *show = v;
            redraw();
            apply();
        }, QString::fromLatin1(name)),
            fieldWithSwatch(field, swatch(color)));
    };
    average(&m_showMA, &m_maPeriod, &m_maColor, m_maController, "MA");
    average(&m_showEMA, &m_emaPeriod, &m_emaColor, m_emaController, "EMA");
}

void OBVSettingsPanel::apply()
{
    m_renderer->obvColor = m_obvColor;
    m_renderer->showMA = m_showMA;
    m_renderer->maPeriod = periodValue(m_maPeriod);
    m_renderer->maColor = m_maColor;
    m_renderer->showEMA = m_showEMA;
    m_renderer->emaPeriod = periodValue(m_emaPeriod);
    m_renderer->emaColor = m_emaColor;
    m_renderer->markDirty();
    notifyChanged();
}

void OBVSettingsPanel::resetDefaults()
{
    m_obvColor = QColor(0xFF00BCD4);
    // Both averages start hidden, yet their periods and colours are still reset, so switching one
    // on afterwards shows it with the defaults.
    m_showMA = m_showEMA = false;
    m_maPeriod = m_emaPeriod = 7;
    m_maColor = QColor(0xFFFF9800);
    m_emaColor = QColor(0xFF9C27B0);
    m_maController->setText(QStringLiteral("7"));
    m_emaController->setText(QStringLiteral("7"));
    redraw();
    apply();
}

// ---- Market structure ----

MarketStructureSettingsPanel::MarketStructureSettingsPanel(IndicatorSettingsInputs inputs, QWidget* parent)
    : IndicatorSettingsPanel(std::move(inputs), parent)
    , m_renderer(static_cast<MarketStructureRenderer*>(m_in.instance.renderer.get()))
{
    m_swingLength = m_renderer->swingLength;
    m_confirmByClose = m_renderer->confirmByClose;
    m_showSwingLabels = m_renderer->showSwingLabels;
    m_bullish = m_renderer->upColor;
    m_bearish = m_renderer->downColor;
    m_swingLengthController = newController(QString::number(m_swingLength));
    installReset();
    redraw();
}

void MarketStructureSettingsPanel::build()
{
    addRow(label(t(Key::swingLength)), numberField(m_swingLengthController, t(Key::swingLength), ChartKeyboardType::number, [this](const QString& text) {
        const auto v = parseInteger(text);
        // Unlike the other periods, this one has an upper bound: 1 and 50 are accepted, 0 and 51
        // are ignored and the previous length stays.
        if (!v || *v < 1 || *v > 50)
            return;
        m_swingLength = *v;
        apply();
    }));
    // Uses a label with a separate check box, where the other panels put the label on the switch
    // itself.
    auto flag = [this](Key::Key name, bool* target) {
        addRow(label(t(name)), leftAligned(check(*target, [this, target](bool v) {
            *target = v;
            redraw();
            apply();
        })));
    };
    flag(Key::confirmBreakByClose, &m_confirmByClose);
    flag(Key::showSwingLabels, &m_showSwingLabels);
    auto colour = [this](Key::Key name, QColor* target) {
        addRow(label(t(name)), leftAligned(colorSwatch(*target, [this, target](QColor c) {
            *target = c;
            redraw();
            apply();
        })));
    };
    colour(Key::upColor, &m_bullish);
    colour(Key::downColor, &m_bearish);
}

void MarketStructureSettingsPanel::apply()
{
    // A plain int cast is enough for typed values, because the field admits only 1 to 50.
    m_renderer->swingLength = int(m_swingLength);
    m_renderer->confirmByClose = m_confirmByClose;
    m_renderer->showSwingLabels = m_showSwingLabels;
    m_renderer->upColor = m_bullish;
    m_renderer->downColor = m_bearish;
    m_renderer->markDirty();
    notifyChanged();
}

void MarketStructureSettingsPanel::resetDefaults()
{
    m_swingLength = 3;
    m_confirmByClose = m_showSwingLabels = true;
    m_bullish = QColor(0xFF22C55E);
    m_bearish = QColor(0xFFEF4444);
    // The text has to follow m_swingLength by hand, as the controller is not bound to the member.
    m_swingLengthController->setText(QStringLiteral("3"));
    redraw();
    apply();
}

} // namespace qix
