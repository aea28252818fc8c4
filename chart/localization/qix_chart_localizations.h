#pragma once

#include <QString>
#include <QStringList>

namespace qix {

// The chart's own small text set, one instance per language.
class QixChartLocalizations
{
public:
    enum class Language { en, zhCN, zhTW, vi, pt, ko };

    // Known locale names: "en_US", "zh_CN", "zh_TW", "vi_VN", "pt_PT", "ko_KR" (and their language prefixes).
    static const QixChartLocalizations& forLocale(const QString& locale);
    static const QixChartLocalizations& forLanguage(Language language);
    static const QixChartLocalizations& english();

    Language language() const { return m_language; }

    QString volume() const;
    QString open() const;
    QString high() const;
    QString low() const;
    QString close() const;
    QString priceSourceOpen() const;
    QString priceSourceHigh() const;
    QString priceSourceLow() const;
    QString priceSourceClose() const;
    QStringList monthShortNames() const;
    QString localTimeZoneLabel() const;
    QString entryPricePrefix() const;
    QString takeProfitPrefix() const;
    QString stopLossPrefix() const;
    QString trigger() const;
    QString styleNotImplemented() const;
    QString renderError() const;
    QString chartPlaceholder(const QString& message) const;
    QString color() const;
    QString selectColor() const;
    QString closeAction() const;
    QString confirm() const;

private:
    explicit QixChartLocalizations(Language language)
        : m_language(language)
    {
    }
    QString text(int key) const;

    Language m_language;
};

// The English text set; a style built without a text set uses it.
inline const QixChartLocalizations& QixChartEnLocalizations()
{
    return QixChartLocalizations::english();
}

} // namespace qix
