/*
 * Declares the settings forms for indicators drawn as lines, each tied to one renderer through a
 * typed pointer. Three intermediate panels serve indicators that share a set of options, and their
 * final subclasses declare nothing beyond a constructor; SAR, VWAP and KDJ derive straight from
 * IndicatorSettingsPanel. The panels hold working values beside the renderer pointer and split
 * their work the same way: build() for the rows, a private apply() for passing values on, and
 * resetDefaults() for starting over.
 */
#pragma once

#include "indicators/line_overlays.h"
#include "indicators/moving_average_renderer.h"
#include "indicators/kdj_renderer.h"
#include "indicators/oscillator_renderers.h"
#include "widget/indicator_settings/indicator_settings_panel.h"

namespace qix {

// One row per moving-average line: shown, period, price source and colour.
class MovingAverageSettingsPanel : public IndicatorSettingsPanel
{
    Q_OBJECT
public:
    void resetDefaults() override;

protected:
    // The lists are parallel: index i in each of them describes the same line, so a line added to
    // one has to be added to the others.
    struct Defaults
    {
        QList<int> periods;
        QList<QColor> colors;
        QList<bool> enabled;
        QList<indicators::PriceSource> sources;
    };
    // Protected, so the panel can only be created through a subclass, which supplies the prefix,
    // the label style and the defaults.
    MovingAverageSettingsPanel(IndicatorSettingsInputs inputs, QString prefix, bool plainLabel,
        std::function<Defaults()> defaults, QWidget* parent);
    void build() override;

private:
    void apply();
    // Has no initialiser, so the constructor must set it before anything reads it.
    MovingAverageRenderer* m_renderer;
    QString m_prefix;
    bool m_plainLabel;
    // A callable instead of a stored value: each call hands back a Defaults object of its own,
    // which can be changed without spoiling a later reset.
    std::function<Defaults()> m_defaults;
    QList<int> m_periods;
    QList<QColor> m_colors;
    QList<bool> m_enabled;
    QList<indicators::PriceSource> m_sources;
    // Text state of the period fields, kept as a list because the number of lines is not fixed by
    // the class.
    QList<ChartTextController*> m_controllers;
};

// Differs from its EMA and WMA siblings only in what its constructor passes up, so a change to the
// base panel reaches all three.
class MASettingsPanel final : public MovingAverageSettingsPanel
{
    Q_OBJECT
public:
    explicit MASettingsPanel(IndicatorSettingsInputs inputs, QWidget* parent = nullptr);
};

class EMASettingsPanel final : public MovingAverageSettingsPanel
{
    Q_OBJECT
public:
    explicit EMASettingsPanel(IndicatorSettingsInputs inputs, QWidget* parent = nullptr);
};

class WMASettingsPanel final : public MovingAverageSettingsPanel
{
    Q_OBJECT
public:
    explicit WMASettingsPanel(IndicatorSettingsInputs inputs, QWidget* parent = nullptr);
};

// RSI and MFI: shown, period and colour per line.
class OscillatorSettingsPanel : public IndicatorSettingsPanel
{
    Q_OBJECT
public:
    void resetDefaults() override;

protected:
    // Takes the default periods as a list, whose length can differ between subclasses, while
    // colours are not a parameter.
    OscillatorSettingsPanel(IndicatorSettingsInputs inputs, QString prefix, QList<int> defaultPeriods, QWidget* parent);
    void build() override;

private:
    void apply();
    OscillatorRenderer* m_renderer;
    QString m_prefix;
    QList<int> m_defaultPeriods;
    QList<int> m_periods;
    QList<QColor> m_colors;
    QList<bool> m_enabled;
    QList<ChartTextController*> m_controllers;
};

class RSISettingsPanel final : public OscillatorSettingsPanel
{
    Q_OBJECT
public:
    explicit RSISettingsPanel(IndicatorSettingsInputs inputs, QWidget* parent = nullptr);
};

class MFISettingsPanel final : public OscillatorSettingsPanel
{
    Q_OBJECT
public:
    explicit MFISettingsPanel(IndicatorSettingsInputs inputs, QWidget* parent = nullptr);
};

// CCI and ATR: one period and one line colour.
class SingleLineSettingsPanel : public IndicatorSettingsPanel
{
    Q_OBJECT
public:
    void resetDefaults() override;

protected:
    // A single default period is enough here, as these indicators have one line and no per-line
    // lists.
    SingleLineSettingsPanel(IndicatorSettingsInputs inputs, int defaultPeriod, QWidget* parent);
    void build() override;

private:
    void apply();
    SingleLinePaneRenderer* m_renderer;
    int m_defaultPeriod;
    int m_period;
    QColor m_lineColor;
    // Null until a controller is assigned, unlike the renderer pointer and the numbers above,
    // which start without a value.
    ChartTextController* m_periodController = nullptr;
};

class CCISettingsPanel final : public SingleLineSettingsPanel
{
    Q_OBJECT
public:
    explicit CCISettingsPanel(IndicatorSettingsInputs inputs, QWidget* parent = nullptr);
};

class ATRSettingsPanel final : public SingleLineSettingsPanel
{
    Q_OBJECT
public:
    explicit ATRSettingsPanel(IndicatorSettingsInputs inputs, QWidget* parent = nullptr);
};

class SARSettingsPanel final : public IndicatorSettingsPanel
{
    Q_OBJECT
public:
    explicit SARSettingsPanel(IndicatorSettingsInputs inputs, QWidget* parent = nullptr);
    void resetDefaults() override;

protected:
    void build() override;

private:
    void apply();
    SARRenderer* m_renderer;
    // Both steps are fractional, hence double and a separate text controller for each, where the
    // other panels here use whole-number periods.
    double m_step;
    double m_maxStep;
    QColor m_color;
    ChartTextController* m_stepController = nullptr;
    ChartTextController* m_maxController = nullptr;
};

class VWAPSettingsPanel final : public IndicatorSettingsPanel
{
    Q_OBJECT
public:
    explicit VWAPSettingsPanel(IndicatorSettingsInputs inputs, QWidget* parent = nullptr);
    void resetDefaults() override;

protected:
    void build() override;

private:
    void apply();
    VWAPRenderer* m_renderer;
    int m_period;
    QColor m_color;
    ChartTextController* m_periodController = nullptr;
};

class KDJSettingsPanel final : public IndicatorSettingsPanel
{
    Q_OBJECT
public:
    explicit KDJSettingsPanel(IndicatorSettingsInputs inputs, QWidget* parent = nullptr);
    void resetDefaults() override;

protected:
    void build() override;

private:
    void apply();
    KDJRenderer* m_renderer;
    // Held as 64-bit integers, wider than an int, so they need narrowing with periodValue() or a
    // similar limit before they go into an int field.
    qint64 m_period, m_ma1, m_ma2;
    bool m_showK, m_showD, m_showJ;
    QColor m_kColor, m_dColor, m_jColor;
    ChartTextController* m_periodController = nullptr;
    ChartTextController* m_ma1Controller = nullptr;
    ChartTextController* m_ma2Controller = nullptr;
};

// Integer periods are stored in an int renderer field: larger values are held at the field's limit.
int periodValue(qint64 value);

} // namespace qix
