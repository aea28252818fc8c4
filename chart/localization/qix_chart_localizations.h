/*
 * Hands out the chart's wording in one of six languages. A caller picks a set once, from a locale,
 * a locale name or an explicit language, and then asks that object for each label. The static
 * functions return const references, and the constructor is private, so outside code selects a set
 * instead of building one. An instance carries nothing but its language, the only state in which
 * two sets can differ.
 */
#pragma once

#include <optional>

#include <QLocale>
#include <QString>
#include <QStringList>

namespace qix {

// The chart's own text set, one shared constant instance per language.
class QixChartLocalizations
{
public:
    // Being a scoped enum, it does not convert to int by itself, so a language passed by mistake
    // as the key of text() fails to compile.
    enum class Language { en, zhCN, zhTW, vi, pt, ko };

    // The set for a locale's language, country and script codes (any case; missing ones empty):
    // Chinese with script Hant or country TW/HK/MO is traditional, other Chinese simplified; vi, pt, ko; else English.
    static const QixChartLocalizations& forLocale(const QString& language, const QString& country,
        const QString& script = {});
    // A lone string goes to the name overload below, since the overload above has no default for
    // the country and needs at least two arguments: "zh" on its own is read as a locale name.
    static const QixChartLocalizations& forLocale(const QLocale& locale);
    // Locale names such as "en_US", "zh_TW", "zh_Hant_HK", "pt-BR".
    static const QixChartLocalizations& forLocale(const QString& locale);
    // Bind the result to a const reference; plain auto makes a separate copy, which keeps the same
    // language but has another address.
    static const QixChartLocalizations& forLanguage(Language language);
    static const QixChartLocalizations& english();

    // Compare this value, not addresses, to see whether two sets match, since the class can be
    // copied.
    Language language() const { return m_language; }

    // The texts come back by value, so a caller may keep or edit one without changing what the set
    // returns next.
    QString open() const;
    QString high() const;
    QString low() const;
    QString close() const;
    QString volume() const;
    QString priceSourceOpen() const;
    QString priceSourceHigh() const;
    QString priceSourceLow() const;
    QString priceSourceClose() const;
    QString entryPricePrefix() const;
    QString takeProfitPrefix() const;
    QString stopLossPrefix() const;
    QString trigger() const;
    QString depthTooltip() const;
    QString quickTradeTooltip() const;
    QString perpetual() const;
    QString buy() const;
    QString sell() const;
    QString amountHint() const;
    QString show() const;
    QString hide() const;
    QString expand() const;
    QString collapse() const;
    QString settings() const;
    // remove() forwards here, so a new wording changes both.
    QString deleteText() const;
    QString moveUp() const;
    QString maximize() const;
    QString restore() const;
    QString indicatorNoConfigurableItems() const;
    QString resetDefaults() const;
    QString confirm() const;
    QString closeAction() const;
    QString selectColor() const;
    QString period() const;
    QString calculationPeriod() const;
    QString fastPeriod() const;
    QString slowPeriod() const;
    QString signalPeriod() const;
    QString movingAveragePeriod1() const;
    QString movingAveragePeriod2() const;
    QString multiplier() const;
    QString bandWidth() const;
    QString dataType() const;
    QString color() const;
    QString upColor() const;
    QString downColor() const;
    QString background() const;
    QString upBackground() const;
    QString downBackground() const;
    QString maximum() const;
    QString start() const;
    QString swingLength() const;
    QString showSwingLabels() const;
    QString confirmBreakByClose() const;
    QString solid() const;
    QString hollow() const;
    QString longLabel() const;
    QString shortLabel() const;
    QString volumeProfileAreaColor() const;
    QString volumeProfileDisplayDominant() const;
    QString volumeProfileDisplayMode() const;
    QString volumeProfileDisplaySplit() const;
    QString volumeProfileGraph() const;
    QString volumeProfileGraphArea() const;
    QString volumeProfileGraphBars() const;
    QString volumeProfileGraphBarsArea() const;
    QString volumeProfileGraphStyle() const;
    QString volumeProfileHeightFull() const;
    QString volumeProfileHeightMode() const;
    QString volumeProfileHeightPriceScale() const;
    QString volumeProfileMaxWidth() const;
    QString volumeProfileOpacity() const;
    QString volumeProfilePosition() const;
    QString volumeProfilePositionLeft() const;
    QString volumeProfilePositionRight() const;
    QString volumeProfileRowHeight() const;
    QString volumeProfileRows() const;
    QString volumeProfileShowValueArea() const;
    QString volumeProfileValueAreaColor() const;
    QString volumeProfileValueAreaPercent() const;
    QString marketProfileBlockColor() const;
    QString marketProfileCellSize() const;
    QString marketProfileColorByDirection() const;
    QString marketProfileColorMode() const;
    QString marketProfileColorSingle() const;
    QString marketProfileDownColor() const;
    QString marketProfileHeightFull() const;
    QString marketProfileHeightMode() const;
    QString marketProfileHeightPriceScale() const;
    QString marketProfileMaxWidth() const;
    QString marketProfileOpacity() const;
    QString marketProfilePeriodSize() const;
    QString marketProfilePosition() const;
    QString marketProfileRows() const;
    QString marketProfileSettings() const;
    QString marketProfileShowValueArea() const;
    QString marketProfileTpoBlocks() const;
    QString marketProfileTpoLetters() const;
    QString marketProfileTpoStyle() const;
    QString marketProfileUpColor() const;
    QString marketProfileValueAreaColor() const;
    QString marketProfileValueAreaPercent() const;
    QString lineStyleSolid() const;
    QString lineStyleDashed() const;
    QString lineStyleDotted() const;
    QString styleNotImplemented() const;
    QString renderError() const;
    QString loadingHistory() const;
    QString localTimeZoneLabel() const;
    // `delete` is a keyword: the same text under the spelled-out name.
    QString remove() const { return deleteText(); }

    QStringList monthShortNames() const;
    QString chartPlaceholder(const QString& message) const;
    QString indicatorDisplayName(const QString& indicatorId) const;
    // An empty optional is distinct from an empty string, so test the result before dereferencing
    // it.
    std::optional<QString> indicatorSubtitle(const QString& indicatorId) const;
    // Symbol and price are both strings, so the compiler does not notice them swapped. The price
    // arrives already formatted, with its decimals settled by the caller.
    QString crosshairPriceAlertLabel(const QString& symbol, const QString& price) const;
    QString crosshairLimitBuyLabel(const QString& symbol, const QString& price) const;
    QString crosshairLimitSellLabel(const QString& symbol, const QString& price) const;
    // Takes whole widths only: a width of 1.5 passed here is cut to 1 by the implicit conversion.
    QString lineWidthValue(int width) const;

private:
    // Explicit, so a bare Language is never silently turned into a text set, even inside the
    // class.
    explicit QixChartLocalizations(Language language)
        : m_language(language)
    {
    }
    QString text(int key) const;

    // Set at construction and without a setter; the shared sets are reached through const
    // references, which rule out assigning over it.
    Language m_language;
};

// The English text set; a style built without a text set uses it.
inline const QixChartLocalizations& QixChartEnLocalizations()
{
    // Passes the reference on without a copy, so its address equals that of english().
    return QixChartLocalizations::english();
}

} // namespace qix
