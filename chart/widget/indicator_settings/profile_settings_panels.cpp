/*
 * Builds the settings forms for volume, volume profile and market profile, and carries edits from
 * the form to the renderer. Each constructor copies the renderer's values into members, creates
 * text controllers from them and calls redraw(). The callbacks set up in build() change a member
 * and then call apply(), which writes the whole set to the renderer and ends with notifyChanged();
 * choices from a list or check box call redraw() first. The members are the working state, so a
 * renderer value changed elsewhere after construction is overwritten by the next apply(). A reset
 * loads fixed defaults into members and text fields and then takes the same route.
 */
#include "widget/indicator_settings/profile_settings_panels.h"

#include <algorithm>

#include "widget/indicator_settings/line_settings_panels.h"

namespace qix {

using Key = IndicatorSettingsTexts;

// ---- volume ----

VolumeSettingsPanel::VolumeSettingsPanel(IndicatorSettingsInputs inputs, QWidget* parent)
    : IndicatorSettingsPanel(std::move(inputs), parent)
    , m_renderer(static_cast<VolumeRenderer*>(m_in.instance.renderer.get()))
{
    installReset();
    // Editing starts from the renderer's present values, not from the defaults. The renderer was
    // cast without a type check and is not owned here, so the instance in m_in must hold a
    // VolumeRenderer.
    m_longFilled = m_renderer->longFilled;
    m_shortFilled = m_renderer->shortFilled;
    m_maPeriods = m_renderer->maPeriods;
    m_maColors = m_renderer->maColors;
    // One controller per period in the same order, because build() pairs them by index. They
    // belong to the panel and not to a single build, so the same text state is used each time
    // build() runs.
    for (int p : m_maPeriods)
        m_controllers.push_back(newController(QString::number(p)));
    redraw();
}

// Lays out two fill selectors, then one row per moving average. A fill change calls redraw()
// because the selector was given the value as it stood at build time; a period edit needs only
// apply(), as the field already shows what was typed.
void VolumeSettingsPanel::build()
{
    const QList<ChartMenuItem<bool>> fill = {{true, t(Key::solid)}, {false, t(Key::hollow)}};
    // A missing value reads as solid, which matches the state after a reset.
    auto fillText = [this](const std::optional<bool>& v) { return v.value_or(true) ? t(Key::solid) : t(Key::hollow); };
    addRow(label(t(Key::longLabel)), select<bool>(m_longFilled, fill, [this](const bool& v) {
        m_longFilled = v;
        redraw();
        apply();
    }, fillText));
    addRow(label(t(Key::shortLabel)), select<bool>(m_shortFilled, fill, [this](const bool& v) {
        m_shortFilled = v;
        redraw();
        apply();
    }, fillText));
    // The callbacks capture i by value, so each keeps its own index after the loop has ended. With
    // two periods, the second row is labelled MAVOL2 and writes m_maPeriods[1].
    for (qsizetype i = 0; i < m_maPeriods.size(); ++i) {
        // value(i) gives a null controller for an index past the end, where operator[] would be
        // out of bounds. The constructor and resetDefaults() keep the two lists equally long.
        auto* field = periodField(m_controllers.value(i), t(Key::period), [this, i](qint64 v) {
            m_maPeriods[i] = periodValue(v);
            apply();
        });
        auto* swatch = colorSwatch(m_maColors.isEmpty() ? QColor(Qt::white) : m_maColors[i % m_maColors.size()], [this, i](QColor c) {
            if (i < m_maColors.size())
                m_maColors[i] = c;
            redraw();
            apply();
        });
        addRow(label(QStringLiteral("MAVOL") + QString::number(i + 1)), fieldWithSwatch(field, swatch));
    }
}

void VolumeSettingsPanel::apply()
{
    m_renderer->longFilled = m_longFilled;
    m_renderer->shortFilled = m_shortFilled;
    m_renderer->maPeriods = QList<int>(m_maPeriods);
    // An empty colour list is never handed over: the renderer gets its default palette in that
    // case.
    m_renderer->maColors = m_maColors.isEmpty() ? VolumeRenderer::defaultMAColors() : QList<QColor>(m_maColors);
    // The fields have to be written before this point, so that whoever reacts to the notification
    // reads the new settings.
    m_renderer->markDirty();
    notifyChanged();
}

// The controllers are replaced and not just refilled, because the default list may have more or
// fewer periods than the current one. Building them from the new list restores one controller per
// period.
void VolumeSettingsPanel::resetDefaults()
{
    for (ChartTextController*& c : m_controllers)
        disposeController(c);
    m_controllers.clear();
    m_longFilled = m_shortFilled = true;
    m_maPeriods = VolumeRenderer::defaultMAPeriods();
    m_maColors = VolumeRenderer::defaultMAColors();
    for (int p : m_maPeriods)
        m_controllers.push_back(newController(QString::number(p)));
    redraw();
    apply();
}

// ---- profiles ----

void ProfileSettingsPanel::addPercentRow(Key::Key name, const char* hint, ChartTextController* controller, double* target,
                                         double lo, double hi)
{
    // The form speaks in percent while the member holds a fraction, so 70 is stored as 0.7. The
    // callback keeps the target's address, which must therefore stay valid as long as the row;
    // callers pass members of the panel.
    addRow(label(t(name)), numberField(controller, QString::fromLatin1(hint), ChartKeyboardType::decimal, [this, target, lo, hi](const QString& text) {
        // Text that gives no number leaves the last value in place and does not reach the
        // renderer. A number outside the range is pulled to the nearer bound: with lo 0.05 and hi
        // 0.45, an entry of 60 becomes 0.6 and is stored as 0.45.
        if (const auto v = parseDecimal(text)) {
            *target = std::clamp(*v / 100, lo, hi);
            apply();
        }
    }, QStringLiteral("%")));
}

// The swatch receives the member's address and the callback receives no colour, so the member has
// to hold the new colour by the time apply() runs.
void ProfileSettingsPanel::addColourRow(Key::Key name, QColor* target)
{
    addRow(label(t(name)), leftAligned(colorSwatchFor(target, [this] { apply(); })));
}

// ---- volume profile ----

VolumeProfileSettingsPanel::VolumeProfileSettingsPanel(IndicatorSettingsInputs inputs, QWidget* parent)
    : ProfileSettingsPanel(std::move(inputs), parent)
    , m_renderer(static_cast<VolumeProfileRenderer*>(m_in.instance.renderer.get()))
{
    installReset();
    // The members below are copies, and this constructor reads the renderer through a const
    // reference; edits reach it through apply().
    const VolumeProfileRenderer& r = *m_renderer;
    m_rows = r.rows;
    m_valueAreaPercent = r.valueAreaPercent;
    m_maxWidthRatio = r.maxWidthRatio;
    m_barHeightRatio = r.barHeightRatio;
    m_opacity = r.opacity;
    m_graphStyle = r.graphStyle;
    m_heightMode = r.heightMode;
    m_showValueArea = r.showValueArea;
    m_splitBullBear = r.splitBullBear;
    m_alignRight = r.alignRight;
    m_upColor = r.upColor;
    m_downColor = r.downColor;
    m_areaColor = r.areaColor;
    m_valueAreaColor = r.valueAreaColor;
    // Created after the values are copied, since the starting text is made from them. The row
    // count is shown as it is, the fractions as percentages.
    m_rowsController = newController(QString::number(m_rows));
    m_valueAreaController = newController(percentText(m_valueAreaPercent));
    m_maxWidthController = newController(percentText(m_maxWidthRatio));
    m_barHeightController = newController(percentText(m_barHeightRatio));
    m_opacityController = newController(percentText(m_opacity));
    redraw();
}

void VolumeProfileSettingsPanel::build()
{
    using GS = VolumeProfileGraphStyle;
    using HM = VolumeProfileHeightMode;
    // Shared ending for choices that must also show up in the form. The callbacks copy this lambda
    // instead of referring to it, because they run after build() has returned and the local
    // variable is gone.
    auto redrawApply = [this] {
        redraw();
        apply();
    };
    addTitle(t(Key::volumeProfileGraph));
    const QList<ChartMenuItem<GS>> styles = {{GS::bars, t(Key::volumeProfileGraphBars)},
        {GS::area, t(Key::volumeProfileGraphArea)}, {GS::barsAndArea, t(Key::volumeProfileGraphBarsArea)}};
    addRow(label(t(Key::volumeProfileGraphStyle)), select<GS>(m_graphStyle, styles, [this, redrawApply](const GS& v) {
        m_graphStyle = v;
        redrawApply();
    }, [this](const std::optional<GS>& v) {
        // The bars case leaves the switch and meets the return below, which also covers a missing
        // value, so every path ends with a label.
        switch (v.value_or(GS::bars)) {
        case GS::area: return t(Key::volumeProfileGraphArea);
        case GS::barsAndArea: return t(Key::volumeProfileGraphBarsArea);
        case GS::bars: break;
        }
        return t(Key::volumeProfileGraphBars);
    }));
    const QList<ChartMenuItem<HM>> heights = {{HM::fullChart, t(Key::volumeProfileHeightFull)},
        {HM::priceScale, t(Key::volumeProfileHeightPriceScale)}};
    addRow(label(t(Key::volumeProfileHeightMode)), select<HM>(m_heightMode, heights, [this, redrawApply](const HM& v) {
        m_heightMode = v;
        redrawApply();
    }, [this](const std::optional<HM>& v) {
        return v.value_or(HM::fullChart) == HM::priceScale ? t(Key::volumeProfileHeightPriceScale) : t(Key::volumeProfileHeightFull);
    }));
    // The number is stored as typed and limited only in apply(): an entry of 200 leaves m_rows at
    // 200 while the renderer gets 120. The percent rows below differ, as they limit the value on
    // entry.
    addRow(label(t(Key::volumeProfileRows)), numberField(m_rowsController, QStringLiteral("8-120"), ChartKeyboardType::number, [this](const QString& text) {
        if (const auto v = parseInteger(text)) {
            m_rows = *v;
            apply();
        }
    }));
    // Each range appears three times: in the hint as percent, in the bounds here as fractions, and
    // again in apply(). They must be changed together; a hint of 5-45 goes with 0.05 and 0.45.
    addPercentRow(Key::volumeProfileValueAreaPercent, "10-100", m_valueAreaController, &m_valueAreaPercent, 0.1, 1.0);
    addPercentRow(Key::volumeProfileMaxWidth, "5-45", m_maxWidthController, &m_maxWidthRatio, 0.05, 0.45);
    addPercentRow(Key::volumeProfileRowHeight, "20-100", m_barHeightController, &m_barHeightRatio, 0.2, 1.0);
    addPercentRow(Key::volumeProfileOpacity, "5-100", m_opacityController, &m_opacity, 0.05, 1.0);
    const QList<ChartMenuItem<bool>> side = {{true, t(Key::volumeProfilePositionRight)}, {false, t(Key::volumeProfilePositionLeft)}};
    addRow(label(t(Key::volumeProfilePosition)), select<bool>(m_alignRight, side, [this, redrawApply](const bool& v) {
        m_alignRight = v;
        redrawApply();
    }, [this](const std::optional<bool>& v) { return v.value_or(true) ? t(Key::volumeProfilePositionRight) : t(Key::volumeProfilePositionLeft); }));
    const QList<ChartMenuItem<bool>> display = {{true, t(Key::volumeProfileDisplaySplit)}, {false, t(Key::volumeProfileDisplayDominant)}};
    addRow(label(t(Key::volumeProfileDisplayMode)), select<bool>(m_splitBullBear, display, [this, redrawApply](const bool& v) {
        m_splitBullBear = v;
        redrawApply();
    }, [this](const std::optional<bool>& v) { return v.value_or(true) ? t(Key::volumeProfileDisplaySplit) : t(Key::volumeProfileDisplayDominant); }));
    addRow(label(t(Key::volumeProfileShowValueArea)), leftAligned(check(m_showValueArea, [this, redrawApply](bool v) {
        m_showValueArea = v;
        redrawApply();
    })));
    addTitle(style().texts().color());
    // All four colours are offered whatever the graph style or display mode, so this part needs no
    // condition.
    addColourRow(Key::upColor, &m_upColor);
    addColourRow(Key::downColor, &m_downColor);
    addColourRow(Key::volumeProfileAreaColor, &m_areaColor);
    addColourRow(Key::volumeProfileValueAreaColor, &m_valueAreaColor);
}

// Writes the complete set each time, whichever setting changed. The limits are applied again
// because members may still hold values copied from the renderer or a row count stored as typed.
void VolumeProfileSettingsPanel::apply()
{
    VolumeProfileRenderer& r = *m_renderer;
    // The limit is applied to the 64-bit number before the conversion to int, since converting a
    // huge entry first could change it into another number, even one within range. An entry of 5
    // gives 8, and 500 gives 120.
    r.rows = int(std::clamp<qint64>(m_rows, 8, 120));
    r.valueAreaPercent = std::clamp(m_valueAreaPercent, 0.1, 1.0);
    r.maxWidthRatio = std::clamp(m_maxWidthRatio, 0.05, 0.45);
    r.barHeightRatio = std::clamp(m_barHeightRatio, 0.2, 1.0);
    r.opacity = std::clamp(m_opacity, 0.05, 1.0);
    r.graphStyle = m_graphStyle;
    r.heightMode = m_heightMode;
    r.showValueArea = m_showValueArea;
    r.splitBullBear = m_splitBullBear;
    r.alignRight = m_alignRight;
    r.upColor = m_upColor;
    r.downColor = m_downColor;
    r.areaColor = m_areaColor;
    r.valueAreaColor = m_valueAreaColor;
    notifyChanged();
}

// The controllers are kept here because their number is fixed, so each text must be set along with
// its member. Without that the fields would go on showing the old entries: 0.7 goes with 70, and
// 0.46 with 46.
void VolumeProfileSettingsPanel::resetDefaults()
{
    m_rows = 100;
    m_valueAreaPercent = 0.7;
    m_maxWidthRatio = 0.28;
    m_barHeightRatio = 0.72;
    m_opacity = 0.46;
    m_graphStyle = VolumeProfileGraphStyle::bars;
    m_heightMode = VolumeProfileHeightMode::fullChart;
    m_showValueArea = false;
    m_splitBullBear = true;
    m_alignRight = true;
    m_upColor = QColor(kResetUpColor);
    m_downColor = QColor(kResetDownColor);
    m_areaColor = QColor(0xFF38BDF8);
    // fromRgba() keeps the alpha byte, while the plain QColor constructor used above ignores it
    // and gives an opaque colour. 0x18 is 24 of 255, about 9 percent opacity.
    m_valueAreaColor = QColor::fromRgba(0x1838BDF8);
    m_rowsController->setText(QStringLiteral("100"));
    m_valueAreaController->setText(QStringLiteral("70"));
    m_maxWidthController->setText(QStringLiteral("28.0"));
    m_barHeightController->setText(QStringLiteral("72"));
    m_opacityController->setText(QStringLiteral("46"));
    // Members and texts are all in place by now, so neither the form nor the renderer is given a
    // mix of old and new values.
    redraw();
    apply();
}

// ---- market profile ----

MarketProfileSettingsPanel::MarketProfileSettingsPanel(IndicatorSettingsInputs inputs, QWidget* parent)
    : ProfileSettingsPanel(std::move(inputs), parent)
    , m_renderer(static_cast<MarketProfileRenderer*>(m_in.instance.renderer.get()))
{
    installReset();
    const MarketProfileRenderer& r = *m_renderer;
    // As in the other panels, the form opens with the values in use, and the unchecked cast
    // requires the instance to hold a MarketProfileRenderer.
    m_rows = r.rows;
    m_periodSize = r.periodSize;
    m_valueAreaPercent = r.valueAreaPercent;
    m_maxWidthRatio = r.maxWidthRatio;
    m_cellSize = r.cellSize;
    m_opacity = r.opacity;
    m_tpoStyle = r.tpoStyle;
    m_heightMode = r.heightMode;
    m_showValueArea = r.showValueArea;
    m_splitBullBear = r.splitBullBear;
    m_alignRight = r.alignRight;
    m_upColor = r.upColor;
    m_downColor = r.downColor;
    m_cellColor = r.cellColor;
    m_valueAreaColor = r.valueAreaColor;
    m_rowsController = newController(QString::number(m_rows));
    m_periodSizeController = newController(QString::number(m_periodSize));
    m_valueAreaController = newController(percentText(m_valueAreaPercent));
    m_maxWidthController = newController(percentText(m_maxWidthRatio));
    // The cell size is a length in pixels and not a fraction, so it goes through numberText()
    // where its neighbours use percentText().
    m_cellSizeController = newController(numberText(m_cellSize));
    m_opacityController = newController(percentText(m_opacity));
    redraw();
}

void MarketProfileSettingsPanel::build()
{
    using TS = MarketProfileTpoStyle;
    using HM = MarketProfileHeightMode;
    auto redrawApply = [this] {
        redraw();
        apply();
    };
    // Read once per build and used twice below, for the colour mode row and for the colour rows. A
    // style change must therefore call redraw(), or the form would keep the rows of the previous
    // style.
    const bool blocks = m_tpoStyle == TS::blocks;
    addTitle(t(Key::marketProfileSettings));
    addRow(label(t(Key::marketProfileTpoStyle)),
        select<TS>(m_tpoStyle, {{TS::letters, t(Key::marketProfileTpoLetters)}, {TS::blocks, t(Key::marketProfileTpoBlocks)}},
            [this, redrawApply](const TS& v) {
                m_tpoStyle = v;
                redrawApply();
            },
            [this](const std::optional<TS>& v) {
                return v.value_or(TS::letters) == TS::blocks ? t(Key::marketProfileTpoBlocks) : t(Key::marketProfileTpoLetters);
            }));
    addRow(label(t(Key::marketProfileHeightMode)),
        select<HM>(m_heightMode,
            {{HM::fullChart, t(Key::marketProfileHeightFull)}, {HM::priceScale, t(Key::marketProfileHeightPriceScale)}},
            [this, redrawApply](const HM& v) {
                m_heightMode = v;
                redrawApply();
            },
            [this](const std::optional<HM>& v) {
                return v.value_or(HM::fullChart) == HM::priceScale ? t(Key::marketProfileHeightPriceScale)
                                                                   : t(Key::marketProfileHeightFull);
            }));
    // The helper itself runs only during build(), but the callback it creates lives on, so that
    // one captures the target pointer by value. Numbers are stored as typed and limited in
    // apply().
    auto integer = [this](Key::Key name, const char* hint, ChartTextController* c, qint64* target) {
        addRow(label(t(name)), numberField(c, QString::fromLatin1(hint), ChartKeyboardType::number, [this, target](const QString& text) {
            if (const auto v = parseInteger(text)) {
                *target = *v;
                apply();
            }
        }));
    };
    integer(Key::marketProfileRows, "8-80", m_rowsController, &m_rows);
    integer(Key::marketProfilePeriodSize, "1-96", m_periodSizeController, &m_periodSize);
    addPercentRow(Key::marketProfileValueAreaPercent, "10-100", m_valueAreaController, &m_valueAreaPercent, 0.1, 1.0);
    // The upper bound is 0.55 here, against 0.45 in the volume profile form, so the two width rows
    // cannot share one pair of limits.
    addPercentRow(Key::marketProfileMaxWidth, "5-55", m_maxWidthController, &m_maxWidthRatio, 0.05, 0.55);
    // addPercentRow() does not fit this row because it would divide by 100: an entry of 12 has to
    // stay 12. The range in the hint is enforced in apply(), where 30 becomes 24.
    addRow(label(t(Key::marketProfileCellSize)), numberField(m_cellSizeController, QStringLiteral("6-24"), ChartKeyboardType::decimal, [this](const QString& text) {
        if (const auto v = parseDecimal(text)) {
            m_cellSize = *v;
            apply();
        }
    }, QStringLiteral("px")));
    addPercentRow(Key::marketProfileOpacity, "5-100", m_opacityController, &m_opacity, 0.05, 1.0);
    addRow(label(t(Key::marketProfilePosition)),
        select<bool>(m_alignRight, {{true, t(Key::marketProfilePositionRight)}, {false, t(Key::marketProfilePositionLeft)}},
            [this, redrawApply](const bool& v) {
                m_alignRight = v;
                redrawApply();
            },
            [this](const std::optional<bool>& v) {
                return v.value_or(true) ? t(Key::marketProfilePositionRight) : t(Key::marketProfilePositionLeft);
            }));
    // The colour mode is offered for blocks only. m_splitBullBear keeps its value while the row is
    // hidden, so the earlier choice is back when blocks are selected again.
    if (blocks) {
        addRow(label(t(Key::marketProfileColorMode)),
            select<bool>(m_splitBullBear,
                {{true, t(Key::marketProfileColorByDirection)}, {false, t(Key::marketProfileColorSingle)}},
                [this, redrawApply](const bool& v) {
                    m_splitBullBear = v;
                    redrawApply();
                },
                [this](const std::optional<bool>& v) {
                    return v.value_or(true) ? t(Key::marketProfileColorByDirection) : t(Key::marketProfileColorSingle);
                }));
    }
    addRow(label(t(Key::marketProfileShowValueArea)), leftAligned(check(m_showValueArea, [this, redrawApply](bool v) {
        m_showValueArea = v;
        redrawApply();
    })));
    addTitle(style().texts().color());
    // Blocks get either the two direction colours or the single block colour, and letters get
    // neither. With blocks and m_splitBullBear false, the section has two rows: block colour and
    // value area colour.
    if (blocks && m_splitBullBear) {
        addColourRow(Key::marketProfileUpColor, &m_upColor);
        addColourRow(Key::marketProfileDownColor, &m_downColor);
    } else if (blocks) {
        addColourRow(Key::marketProfileBlockColor, &m_cellColor);
    }
    addColourRow(Key::marketProfileValueAreaColor, &m_valueAreaColor);
}

// Settings whose rows are hidden are written as well, so the renderer holds a full set in either
// style and a switch of style needs no extra step.
void MarketProfileSettingsPanel::apply()
{
    MarketProfileRenderer& r = *m_renderer;
    r.rows = int(std::clamp<qint64>(m_rows, 8, 80));
    // The lower limit keeps the period size from reaching zero or below: an entry of 0 gives 1,
    // and 200 gives 96. As with the rows, the limit comes before the conversion to int.
    r.periodSize = int(std::clamp<qint64>(m_periodSize, 1, 96));
    r.valueAreaPercent = std::clamp(m_valueAreaPercent, 0.1, 1.0);
    r.maxWidthRatio = std::clamp(m_maxWidthRatio, 0.05, 0.55);
    r.cellSize = std::clamp(m_cellSize, 6.0, 24.0);
    r.opacity = std::clamp(m_opacity, 0.05, 1.0);
    r.tpoStyle = m_tpoStyle;
    r.heightMode = m_heightMode;
    r.showValueArea = m_showValueArea;
    r.splitBullBear = m_splitBullBear;
    r.alignRight = m_alignRight;
    r.upColor = m_upColor;
    r.downColor = m_downColor;
    r.cellColor = m_cellColor;
    r.valueAreaColor = m_valueAreaColor;
    notifyChanged();
}

// The numbers and the texts further down describe the same defaults in two forms and must be
// changed in pairs, such as 0.32 with 32 for the width.
void MarketProfileSettingsPanel::resetDefaults()
{
    m_rows = 32;
    m_periodSize = 1;
    m_valueAreaPercent = 0.7;
    m_maxWidthRatio = 0.32;
    m_cellSize = 12;
    m_opacity = 0.88;
    m_tpoStyle = MarketProfileTpoStyle::letters;
    m_heightMode = MarketProfileHeightMode::fullChart;
    m_showValueArea = false;
    m_splitBullBear = true;
    m_alignRight = true;
    // Taken from the volume profile panel's constants, so both forms return to the same up and
    // down colours.
    m_upColor = QColor(VolumeProfileSettingsPanel::kResetUpColor);
    m_downColor = QColor(VolumeProfileSettingsPanel::kResetDownColor);
    m_cellColor = QColor(0xFFCBD5E1);
    // The alpha byte 0x1F is 31 of 255, about 12 percent, and takes effect only because fromRgba()
    // is used.
    m_valueAreaColor = QColor::fromRgba(0x1F818CF8);
    m_rowsController->setText(QStringLiteral("32"));
    m_periodSizeController->setText(QStringLiteral("1"));
    m_valueAreaController->setText(QStringLiteral("70"));
    m_maxWidthController->setText(QStringLiteral("32"));
    m_cellSizeController->setText(QStringLiteral("12"));
    m_opacityController->setText(QStringLiteral("88"));
    // redraw() is needed as well as the new texts, because resetting the style to letters changes
    // which rows the form has.
    redraw();
    apply();
}

} // namespace qix
