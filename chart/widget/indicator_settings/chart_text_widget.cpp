/*
 * Draws a text label whose measuring and painting both go through textFont, so the size reported
 * to layouts matches what is drawn. Empty text hides the widget and gives it zero size, which lets
 * callers add optional labels without checking them first.
 */
#include "widget/indicator_settings/chart_text_widget.h"

#include <cmath>

#include <QFontMetricsF>
#include <QPainter>

namespace qix {

ChartTextWidget::ChartTextWidget(QString text, Style style, QWidget* parent)
    : QWidget(parent)
    , m_text(std::move(text))
    , m_style(style)
{
    // Mouse events pass through to the widget underneath, so a label on a button or title bar does
    // not block clicks or drags.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setVisible(!m_text.isEmpty());
}

ChartTextWidget::ChartTextWidget(QString text, QWidget* parent)
    : ChartTextWidget(std::move(text), Style(), parent)
{
}

ChartTextWidget* ChartTextWidget::button(const QString& text, QWidget* parent)
{
    Style s;
    s.color = QColor(Qt::white);
    s.fontSize = 13;
    s.fontWeight = QFont::Medium;
    s.softWrap = false;
    return new ChartTextWidget(text, s, parent);
}

void ChartTextWidget::setText(const QString& text)
{
    // Unchanged text returns early and avoids a relayout. Otherwise visibility follows the new
    // text, so setting non-empty text also shows a label that a caller had hidden.
    if (m_text == text)
        return;
    m_text = text;
    setVisible(!m_text.isEmpty());
    updateGeometry();
    update();
}

QFont ChartTextWidget::textFont() const
{
    QFont f = font();
    // Pixel sizes are whole numbers, so a fractional size is rounded: 12.5 becomes 13.
    f.setPixelSize(int(std::lround(m_style.fontSize.value_or(12))));
    f.setWeight(QFont::Weight(m_style.fontWeight.value_or(QFont::Normal)));
    f.setUnderline(false);
    return f;
}

QSize ChartTextWidget::sizeHint() const
{
    if (m_text.isEmpty())
        return {0, 0};
    const QFontMetricsF fm(textFont());
    // lineHeight is a multiple of the pixel size, not a pixel count: 1.5 with a 12 px font gives
    // 18.
    const double line = m_style.lineHeight ? *m_style.lineHeight * textFont().pixelSize() : fm.height();
    return {int(std::ceil(fm.horizontalAdvance(m_text))) + 1, int(std::ceil(line))};
}

QSize ChartTextWidget::minimumSizeHint() const
{
    // The zero minimum width lets a layout squeeze the label below its text width; the text then
    // wraps or is clipped.
    return m_text.isEmpty() ? QSize(0, 0) : QSize(0, sizeHint().height());
}

int ChartTextWidget::heightForWidth(int width) const
{
    if (m_text.isEmpty())
        return 0;
    const QFontMetricsF fm(textFont());
    // The 10000 px tall box leaves room for wrapped lines, and the width is kept at 1 or more. The
    // result is never less than the single-line height from sizeHint.
    const QRectF r = fm.boundingRect(QRectF(0, 0, std::max(1, width), 10000), Qt::TextWordWrap, m_text);
    return int(std::ceil(std::max(r.height(), double(sizeHint().height()))));
}

void ChartTextWidget::paintEvent(QPaintEvent*)
{
    if (m_text.isEmpty())
        return;
    QPainter p(this);
    p.setFont(textFont());
    p.setPen(color());
    p.setClipRect(rect());
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | (m_style.softWrap ? Qt::TextWordWrap : Qt::TextSingleLine);
    p.drawText(rect(), flags, m_text);
}

} // namespace qix
