/*
 * Declares six settings panels on top of IndicatorSettingsPanel, one for each of six renderer
 * types. A panel keeps its renderer pointer beside the values being edited, and its overrides of
 * build and resetDefaults are the entry points the base class sees, with apply kept private. The
 * registry in the dialog code creates a panel once the renderer's runtime type matches. Numbers,
 * flags and renderer pointers have no initialiser here, so each constructor has to set them before
 * anything reads them.
 */
#pragma once

#include "indicators/band_renderers.h"
#include "indicators/line_overlays.h"
#include "indicators/macd_renderer.h"
#include "indicators/market_structure_renderer.h"
#include "indicators/volume_renderers.h"
#include "widget/indicator_settings/indicator_settings_panel.h"

namespace qix {

class MACDSettingsPanel final : public IndicatorSettingsPanel
{
    Q_OBJECT
public:
    explicit MACDSettingsPanel(IndicatorSettingsInputs inputs, QWidget* parent = nullptr);
    void resetDefaults() override;

protected:
    void build() override;

private:
    void apply();
    // Raw pointer, and no destructor is declared here to release it, so the renderer must stay
    // alive for as long as the panel uses it.
    MACDRenderer* m_renderer;
    qint64 m_short, m_long, m_signal;
    MACDInputSource m_source;
    bool m_showDIF, m_showDEA;
    QColor m_difColor, m_deaColor;
    // The text controllers start null, so code that can run before they are assigned has to test
    // them first.
    ChartTextController* m_shortController = nullptr;
    ChartTextController* m_longController = nullptr;
    ChartTextController* m_signalController = nullptr;
};

class BollSettingsPanel final : public IndicatorSettingsPanel
{
    Q_OBJECT
public:
    explicit BollSettingsPanel(IndicatorSettingsInputs inputs, QWidget* parent = nullptr);
    void resetDefaults() override;

protected:
    void build() override;

private:
    void apply();
    BollRenderer* m_renderer;
    qint64 m_period;
    // Held as a double, unlike the whole-number period, so a fractional multiplier such as 2.5
    // keeps its value.
    double m_stdMultiplier;
    QColor m_bandFill, m_upper, m_middle, m_lower;
    ChartTextController* m_periodController = nullptr;
    ChartTextController* m_stdController = nullptr;
};

class DonchianSettingsPanel final : public IndicatorSettingsPanel
{
    Q_OBJECT
public:
    explicit DonchianSettingsPanel(IndicatorSettingsInputs inputs, QWidget* parent = nullptr);
    void resetDefaults() override;

protected:
    void build() override;

private:
    void apply();
    // The renderer type has a capital C in the middle of its name, unlike this panel; the registry
    // entry pairs the two spellings.
    DonChianRenderer* m_renderer;
    qint64 m_period;
    QColor m_upper, m_middle, m_lower;
    ChartTextController* m_periodController = nullptr;
};

class SuperTrendSettingsPanel final : public IndicatorSettingsPanel
{
    Q_OBJECT
public:
    explicit SuperTrendSettingsPanel(IndicatorSettingsInputs inputs, QWidget* parent = nullptr);
    void resetDefaults() override;

protected:
    void build() override;

private:
    void apply();
    SuperTrendRenderer* m_renderer;
    qint64 m_period;
    double m_multiplier;
    QColor m_upColor, m_downColor;
    // Fill visibility is stored apart from the fill colours, so a fill can be switched off without
    // losing its colour.
    bool m_showUpFill, m_showDownFill;
    QColor m_upFillColor, m_downFillColor;
    ChartTextController* m_periodController = nullptr;
    ChartTextController* m_multiplierController = nullptr;
};

class OBVSettingsPanel final : public IndicatorSettingsPanel
{
    Q_OBJECT
public:
    explicit OBVSettingsPanel(IndicatorSettingsInputs inputs, QWidget* parent = nullptr);
    void resetDefaults() override;

protected:
    void build() override;

private:
    void apply();
    OBVRenderer* m_renderer;
    QColor m_obvColor;
    // The MA and EMA lines each have their own flag, period and colour, so either can be shown
    // without the other.
    bool m_showMA;
    qint64 m_maPeriod;
    QColor m_maColor;
    bool m_showEMA;
    qint64 m_emaPeriod;
    QColor m_emaColor;
    ChartTextController* m_maController = nullptr;
    ChartTextController* m_emaController = nullptr;
};

class MarketStructureSettingsPanel final : public IndicatorSettingsPanel
{
    Q_OBJECT
public:
    explicit MarketStructureSettingsPanel(IndicatorSettingsInputs inputs, QWidget* parent = nullptr);
    void resetDefaults() override;

protected:
    void build() override;

private:
    void apply();
    MarketStructureRenderer* m_renderer;
    // The swing length is the one setting here with a text controller; the others are flags and
    // colours.
    ChartTextController* m_swingLengthController = nullptr;
    qint64 m_swingLength;
    bool m_confirmByClose;
    bool m_showSwingLabels;
    QColor m_bullish, m_bearish;
};

} // namespace qix
