#include "localization/qix_chart_localizations.h"

#include <array>

namespace qix {

namespace {

enum Key {
    KVolume,
    KOpen,
    KHigh,
    KLow,
    KClose,
    KSrcOpen,
    KSrcHigh,
    KSrcLow,
    KSrcClose,
    KLocal,
    KEntry,
    KTakeProfit,
    KStopLoss,
    KTrigger,
    KStyleNotImplemented,
    KRenderError,
    KPlaceholderHead,
    KPlaceholderTail,
    KColor,
    KSelectColor,
    KCloseAction,
    KConfirm,
    KeyCount
};

using Row = std::array<const char*, KeyCount>;

// Columns: en, zh_CN, zh_TW, vi, pt, ko. A null entry falls back to the English text.
constexpr const char* N = nullptr;
constexpr std::array<Row, 6> kTexts = {{
    {"Volume", "O", "H", "L", "C", "Open", "High", "Low", "Close", "Local", "Entry", "TP", "SL", "Trigger",
     "Style Not Implemented", "Render Error", "Chart style: ", "(Concrete painting logic is required)", "Color", "Select color", "Close", "Confirm"},
    {N, N, N, N, N, N, N, N, N, N, N, N, N, N, "样式未实现", "渲染错误", "图表样式：", "（需要具体的绘制逻辑）", "颜色", "选择颜色", "关闭", "确认"},
    {N, N, N, N, N, N, N, N, N, N, N, N, N, N, "樣式未實現", "渲染錯誤", "圖表樣式：", "（需要具體的繪製邏輯）", "顏色", "選擇顏色", "關閉", "確認"},
    {N, N, N, N, N, N, N, N, N, N, N, N, N, N, "Kiểu chưa được hỗ trợ", "Lỗi hiển thị", N, N, "Màu", "Chọn màu", "Đóng", "Xác nhận"},
    {N, N, N, N, N, N, N, N, N, N, N, N, N, N, "Estilo não implementado", "Erro de renderização", N, N, "Cor", "Selecionar cor", "Fechar", "Confirmar"},
    {N, N, N, N, N, N, N, N, N, N, N, N, N, N, "구현되지 않은 스타일", "렌더링 오류", "차트 스타일: ",
     "(구체적인 그리기 로직이 필요합니다)", "색상", "색상 선택", "닫기", "확인"},
}};

constexpr std::array<const char*, 12> kMonths = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

const QixChartLocalizations& QixChartLocalizations::forLanguage(Language language)
{
    static const QixChartLocalizations sets[] = {QixChartLocalizations(Language::en), QixChartLocalizations(Language::zhCN),
        QixChartLocalizations(Language::zhTW), QixChartLocalizations(Language::vi), QixChartLocalizations(Language::pt),
        QixChartLocalizations(Language::ko)};
    return sets[int(language)];
}

const QixChartLocalizations& QixChartLocalizations::english()
{
    return forLanguage(Language::en);
}

const QixChartLocalizations& QixChartLocalizations::forLocale(const QString& locale)
{
    const QString l = locale.trimmed().replace('-', '_');
    if (l.compare("zh_TW", Qt::CaseInsensitive) == 0 || l.compare("zh_HK", Qt::CaseInsensitive) == 0)
        return forLanguage(Language::zhTW);
    if (l.startsWith("zh", Qt::CaseInsensitive))
        return forLanguage(Language::zhCN);
    if (l.startsWith("vi", Qt::CaseInsensitive))
        return forLanguage(Language::vi);
    if (l.startsWith("pt", Qt::CaseInsensitive))
        return forLanguage(Language::pt);
    if (l.startsWith("ko", Qt::CaseInsensitive))
        return forLanguage(Language::ko);
    return english();
}

QString QixChartLocalizations::text(int key) const
{
    const char* t = kTexts[int(m_language)][key];
    return QString::fromUtf8(t ? t : kTexts[0][key]);
}

QString QixChartLocalizations::volume() const { return text(KVolume); }
QString QixChartLocalizations::open() const { return text(KOpen); }
QString QixChartLocalizations::high() const { return text(KHigh); }
QString QixChartLocalizations::low() const { return text(KLow); }
QString QixChartLocalizations::close() const { return text(KClose); }
QString QixChartLocalizations::priceSourceOpen() const { return text(KSrcOpen); }
QString QixChartLocalizations::priceSourceHigh() const { return text(KSrcHigh); }
QString QixChartLocalizations::priceSourceLow() const { return text(KSrcLow); }
QString QixChartLocalizations::priceSourceClose() const { return text(KSrcClose); }
QString QixChartLocalizations::localTimeZoneLabel() const { return text(KLocal); }
QString QixChartLocalizations::entryPricePrefix() const { return text(KEntry); }
QString QixChartLocalizations::takeProfitPrefix() const { return text(KTakeProfit); }
QString QixChartLocalizations::stopLossPrefix() const { return text(KStopLoss); }
QString QixChartLocalizations::trigger() const { return text(KTrigger); }
QString QixChartLocalizations::styleNotImplemented() const { return text(KStyleNotImplemented); }
QString QixChartLocalizations::renderError() const { return text(KRenderError); }
QString QixChartLocalizations::color() const { return text(KColor); }
QString QixChartLocalizations::selectColor() const { return text(KSelectColor); }
QString QixChartLocalizations::closeAction() const { return text(KCloseAction); }
QString QixChartLocalizations::confirm() const { return text(KConfirm); }

QString QixChartLocalizations::chartPlaceholder(const QString& message) const
{
    return text(KPlaceholderHead) + message + '\n' + text(KPlaceholderTail);
}

QStringList QixChartLocalizations::monthShortNames() const
{
    QStringList out;
    for (const char* m : kMonths)
        out << QString::fromUtf8(m);
    return out;
}

} // namespace qix
