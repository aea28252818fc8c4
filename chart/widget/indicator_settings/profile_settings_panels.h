/*
 * Declares three settings panels, for volume, volume profile and market profile, each holding a
 * renderer pointer next to its own copies of the values being edited. The two profile panels share
 * a base whose row helpers lead to the virtual apply(), while the volume panel has a private
 * apply() of its own. All three override build() and resetDefaults() from the common panel class.
 */
#pragma once

#include "indicators/profile_renderers.h"
#include "indicators/volume_renderers.h"
#include "widget/indicator_settings/indicator_settings_panel.h"

namespace qix {

class VolumeSettingsPanel final : public IndicatorSettingsPanel
{
    Q_OBJECT
public:
    explicit VolumeSettingsPanel(IndicatorSettingsInputs inputs, QWidget* parent = nullptr);
    void resetDefaults() override;

protected:
    void build() override;

private:
    void apply();
    // The renderer pointer and the two flags have no initialiser, so the constructor must set them
    // before build() or apply() reads them; the lists start empty.
    VolumeRenderer* m_renderer;
    bool m_longFilled;
    bool m_shortFilled;
    QList<int> m_maPeriods;
    QList<QColor> m_maColors;
    QList<ChartTextController*> m_controllers;
};

// The rows both profile panels build alike; an edit applies through the panel's own apply().
class ProfileSettingsPanel : public IndicatorSettingsPanel
{
protected:
    using IndicatorSettingsPanel::IndicatorSettingsPanel;
    virtual void apply() = 0;
    // A percent typed into `target` as a ratio clamped to [lo, hi].
    void addPercentRow(IndicatorSettingsTexts::Key name, const char* hint, ChartTextController* controller, double* target,
                       double lo, double hi);
    void addColourRow(IndicatorSettingsTexts::Key name, QColor* target);
};

class VolumeProfileSettingsPanel final : public ProfileSettingsPanel
{
    Q_OBJECT
public:
    explicit VolumeProfileSettingsPanel(IndicatorSettingsInputs inputs, QWidget* parent = nullptr);
    void resetDefaults() override;
    // Packed as 0xAARRGGBB, so the leading FF makes both reset colours opaque; this one is red
    // 0x22, green 0xC5, blue 0x5E.
    static constexpr QRgb kResetUpColor = 0xFF22C55E;
    static constexpr QRgb kResetDownColor = 0xFFEF4444;

protected:
    void build() override;

private:
    void apply() override;
    VolumeProfileRenderer* m_renderer;
    // The number, enum and bool members from here on start out indeterminate, so the constructor
    // has to set each of them; the controllers below start as null.
    qint64 m_rows;
    double m_valueAreaPercent, m_maxWidthRatio, m_barHeightRatio, m_opacity;
    VolumeProfileGraphStyle m_graphStyle;
    VolumeProfileHeightMode m_heightMode;
    bool m_showValueArea, m_splitBullBear, m_alignRight;
    QColor m_upColor, m_downColor, m_areaColor, m_valueAreaColor;
    ChartTextController* m_rowsController = nullptr;
    ChartTextController* m_valueAreaController = nullptr;
    ChartTextController* m_maxWidthController = nullptr;
    ChartTextController* m_barHeightController = nullptr;
    ChartTextController* m_opacityController = nullptr;
};

class MarketProfileSettingsPanel final : public ProfileSettingsPanel
{
    Q_OBJECT
public:
    explicit MarketProfileSettingsPanel(IndicatorSettingsInputs inputs, QWidget* parent = nullptr);
    void resetDefaults() override;

protected:
    void build() override;

private:
    void apply() override;
    MarketProfileRenderer* m_renderer;
    // Two integer settings here against one in the volume profile panel; these too have no value
    // until the constructor gives them one.
    qint64 m_rows, m_periodSize;
    double m_valueAreaPercent, m_maxWidthRatio, m_cellSize, m_opacity;
    MarketProfileTpoStyle m_tpoStyle;
    MarketProfileHeightMode m_heightMode;
    bool m_showValueArea, m_splitBullBear, m_alignRight;
    QColor m_upColor, m_downColor, m_cellColor, m_valueAreaColor;
    ChartTextController* m_rowsController = nullptr;
    ChartTextController* m_periodSizeController = nullptr;
    ChartTextController* m_valueAreaController = nullptr;
    ChartTextController* m_maxWidthController = nullptr;
    ChartTextController* m_cellSizeController = nullptr;
    ChartTextController* m_opacityController = nullptr;
};

} // namespace qix
