/*
 * Turns a text key or an indicator's instance name into text in the chart's current language. The
 * object is a thin view over the chart's localizations, cheap enough to be made for a single
 * lookup, as the panels' t() does. It stores no language of its own, so each call follows what the
 * localizations report at that moment.
 */
#pragma once

#include <QString>

#include "localization/qix_chart_localizations.h"

namespace qix {

// Texts of the indicator settings dialog and its panels, in the chart's six languages.
class IndicatorSettingsTexts
{
public:
    // The values are row indexes into the text table, counted from 0 without gaps. A key added,
    // removed or moved here needs the same change at the same place in the table; otherwise the
    // later keys show their neighbours' texts.
    enum Key {
        settings,
        resetDefaults,
        indicatorNoConfigurableItems,
        period,
        upColor,
        downColor,
        longLabel,
        shortLabel,
        solid,
        hollow,
        volumeProfileGraph,
        volumeProfileGraphStyle,
        volumeProfileGraphBars,
        volumeProfileGraphArea,
        volumeProfileGraphBarsArea,
        volumeProfileHeightMode,
        volumeProfileHeightFull,
        volumeProfileHeightPriceScale,
        volumeProfileRows,
        volumeProfileValueAreaPercent,
        volumeProfileMaxWidth,
        volumeProfileRowHeight,
        volumeProfileOpacity,
        volumeProfilePosition,
        volumeProfilePositionRight,
        volumeProfilePositionLeft,
        volumeProfileDisplayMode,
        volumeProfileDisplaySplit,
        volumeProfileDisplayDominant,
        volumeProfileShowValueArea,
        volumeProfileAreaColor,
        volumeProfileValueAreaColor,
        marketProfileSettings,
        marketProfileTpoStyle,
        marketProfileTpoLetters,
        marketProfileTpoBlocks,
        marketProfileHeightMode,
        marketProfileHeightFull,
        marketProfileHeightPriceScale,
        marketProfileRows,
        marketProfilePeriodSize,
        marketProfileValueAreaPercent,
        marketProfileMaxWidth,
        marketProfileCellSize,
        marketProfileOpacity,
        marketProfilePosition,
        // Reads the same as volumeProfilePositionRight, but has a row of its own, so either
        // wording can change alone.
        marketProfilePositionRight,
        marketProfilePositionLeft,
        marketProfileColorMode,
        marketProfileColorByDirection,
        marketProfileColorSingle,
        marketProfileShowValueArea,
        marketProfileUpColor,
        marketProfileDownColor,
        marketProfileBlockColor,
        marketProfileValueAreaColor,
        dataType,
        fastPeriod,
        slowPeriod,
        signalPeriod,
        calculationPeriod,
        movingAveragePeriod1,
        movingAveragePeriod2,
        bandWidth,
        background,
        multiplier,
        upBackground,
        downBackground,
        start,
        maximum,
        swingLength,
        confirmBreakByClose,
        showSwingLabels,
        // Not a text but the number of keys; it sizes the table and must stay last.
        KeyCount
    };

    explicit IndicatorSettingsTexts(const QixChartLocalizations& chart)
        : m_chart(chart)
    {
    }
    QString text(Key key) const;
    const QixChartLocalizations& chart() const { return m_chart; }
    // Shown name of an instance name ("DonChian" reads "Donchian"); other names unchanged.
    QString indicatorDisplayName(const QString& name) const;
    // Subtitle of an instance name, or an empty text when there is none.
    QString indicatorSubtitle(const QString& name) const;

private:
    // A reference, not a copy: the localizations must live longer than this object.
    const QixChartLocalizations& m_chart;
};

} // namespace qix
