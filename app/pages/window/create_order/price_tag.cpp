/*
 * Turns prices into button text and draws and hit-tests the two slanted halves of the futures
 * order button. One path builder serves both painting and hit-testing, so the area that takes a
 * press matches the area that is painted. Prices arrive as finished text through the setters,
 * which store it and schedule a repaint; painting then splits the text again to size its digits. A
 * left press goes through the hit test and reaches the owner as a direction number.
 */
#include "pages/window/create_order/price_tag.h"

#include <algorithm>
#include <cmath>

#include <QLocale>
#include <QMouseEvent>
#include <QPainter>

#include "common/utils/number_format_utils.h"

namespace morvi {

QString normalizePriceText(const QString& text)
{
    if (text.isEmpty())
        return QStringLiteral("--");
    if (!text.contains(u'.'))
        return text + QStringLiteral(".00");
    // Only the first point separates the integer part; later ones are joined back into the
    // fraction. "5.1" becomes "5.10", "5." becomes "5.00", and a longer fraction such as "5.1234"
    // is kept whole.
    QStringList pieces = text.split(u'.');
    const QString integer = pieces.takeFirst();
    QString fraction = pieces.join(u'.');
    if (fraction.size() < 2)
        fraction = fraction.leftJustified(2, u'0');
    return integer + u'.' + fraction;
}

QString formatOrderButtonPrice(std::optional<double> price, std::optional<int> precision)
{
    if (!price || !std::isfinite(*price))
        return QStringLiteral("--");
    // Padding to two decimals applies only when no precision is given. A given precision decides
    // the digits alone, so 0 yields "65000" without a point.
    if (!precision)
        return normalizePriceText(NumberFormatUtils::shortestDecimal(*price));
    return QString::number(*price, 'f', std::clamp(*precision, 0, 12));
}

QPainterPath buildPriceTagPath(PriceTagDirection direction, QSizeF size, QPointF offset)
{
    const double w = size.width(), h = size.height(), r = 5;
    // The slant runs as far sideways as the tag is high, 45 degrees, unless the tag is narrow. The
    // limit of w - 6 then leaves the short edge ending 6 from the curved side, just past the
    // corner radius of 5.
    const double s = std::max(0.0, std::min(h, w - 6));
    QPainterPath p;
    if (direction == PriceTagDirection::left) {
        p.moveTo(r, 0);
        p.lineTo(w, 0);
        p.lineTo(w - s, h);
        p.lineTo(r, h);
        // Qt measures arc angles counter-clockwise from three o'clock, so the negative sweeps
        // follow the outline clockwise on screen.
        p.arcTo(QRectF(0, h - 2 * r, 2 * r, 2 * r), 270, -90);
        p.lineTo(0, r);
        p.arcTo(QRectF(0, 0, 2 * r, 2 * r), 180, -90);
    } else {
        p.moveTo(s, 0);
        p.lineTo(w - r, 0);
        p.arcTo(QRectF(w - 2 * r, 0, 2 * r, 2 * r), 90, -90);
        p.lineTo(w, h - r);
        p.arcTo(QRectF(w - 2 * r, h - 2 * r, 2 * r, 2 * r), 0, -90);
        p.lineTo(0, h);
        p.lineTo(s, 0);
    }
    p.closeSubpath();
    p.translate(offset);
    return p;
}

FuturesOrderButton::FuturesOrderButton(QWidget* parent)
    : QWidget(parent)
{
    // Painting and hit-testing both compute with kHeight, not the widget's actual height, so the
    // two must stay equal.
    setFixedHeight(kHeight);
    setCursor(Qt::PointingHandCursor);
    setObjectName(QStringLiteral("create_order_futures_button"));
}

void FuturesOrderButton::setPrices(const QString& buyText, const QString& sellText)
{
    if (buyText == m_buyPrice && sellText == m_sellPrice)
        return;
    m_buyPrice = buyText;
    m_sellPrice = sellText;
    update();
}

void FuturesOrderButton::setLabels(const QString& buyLabel, const QString& sellLabel)
{
    m_buyLabel = buyLabel;
    m_sellLabel = sellLabel;
    update();
}

std::optional<int> FuturesOrderButton::directionAt(QPointF pos) const
{
    const QSizeF size(shapeWidth(), kHeight);
    const bool inBuy = buildPriceTagPath(PriceTagDirection::left, size).contains(pos);
    const bool inSell = buildPriceTagPath(PriceTagDirection::right, size, QPointF(sellOffset(), 0)).contains(pos);
    if (!inBuy && !inSell)
        return std::nullopt;
    if (inBuy != inSell)
        return inSell ? 1 : 0;
    // Both shapes can contain the point only when the slant is shorter than kOverlap, in a very
    // narrow widget. The buy tag's slanted edge then decides. At width 370 the tags are 202.5 wide
    // with a slant of 42, which leaves a gap of 7 instead.
    const double slant = std::max(0.0, std::min(double(kHeight), size.width() - 6));
    const double t = std::clamp(pos.y() / kHeight, 0.0, 1.0);
    return pos.x() > size.width() - slant * t ? 1 : 0;
}

void FuturesOrderButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const std::optional<int> d = directionAt(event->position());
    if (d && onPress)
        onPress(*d);
}

void FuturesOrderButton::drawTag(QPainter& p, PriceTagDirection dir, double x, const QColor& top,
                                 const QColor& bottom, const QString& label, double labelLeft, const QString& price)
{
    const QSizeF size(shapeWidth(), kHeight);
    const QPainterPath path = buildPriceTagPath(dir, size, QPointF(x, 0));
    QLinearGradient g(QPointF(0, 0), QPointF(0, kHeight));
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.fillPath(path, g);
    p.setPen(Qt::white);
    QFont small = font();
    small.setPixelSize(12);
    p.setFont(small);
    // drawText places the baseline, so adding the ascent puts the top of the label 5 below the
    // edge.
    if (!label.trimmed().isEmpty())
        p.drawText(QPointF(x + labelLeft, 5 + p.fontMetrics().ascent()), label);
    // Price: integer part and point at 12, the last two decimals larger.
    QString head = price, tail;
    if (price != QLatin1String("--") && price.contains(u'.')) {
        const qsizetype dot = price.indexOf(u'.');
        const QString fraction = price.mid(dot + 1);
        // "65000.1234" splits into "65000.12" and "34", while "65000.10" splits into "65000." and
        // "10".
        if (fraction.size() > 2) {
            head = price.left(price.size() - 2);
            tail = price.right(2);
        } else {
            head = price.left(dot + 1);
            tail = fraction;
        }
    }
    // The last two of a longer fraction at 20 in extra-light; a fraction of one or two digits at 22.
    const bool longFraction = !tail.isEmpty() && price.mid(price.indexOf(u'.') + 1).size() > 2;
    QFont big = font();
    big.setPixelSize(longFraction ? 20 : 22);
    if (longFraction)
        big.setWeight(QFont::ExtraLight);
    // The wider inset lies on the slanted side, to keep the centred price off the edge.
    const double insetL = dir == PriceTagDirection::left ? 12 : 28;
    const double insetR = dir == PriceTagDirection::left ? 28 : 12;
    const double hw = QFontMetricsF(small).horizontalAdvance(head);
    const double tw = tail.isEmpty() ? 0 : QFontMetricsF(big).horizontalAdvance(tail);
    const double area = size.width() - insetL - insetR;
    // A price wider than the area starts at the left inset and runs on past the right one.
    const double start = x + insetL + std::max(0.0, (area - hw - tw) / 2);
    const double baseline = kHeight - 6;
    p.setFont(small);
    p.drawText(QPointF(start, baseline), head);
    if (!tail.isEmpty()) {
        p.setFont(big);
        p.drawText(QPointF(start + hw, baseline), tail);
    }
}

void FuturesOrderButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The sell label starts at 50 because its slanted edge is still 37 in from the tag's left at
    // the label's top.
    drawTag(p, PriceTagDirection::right, sellOffset(), QColor::fromRgba(0xFFEF2726), QColor::fromRgba(0xFFA81F22),
            m_sellLabel, 50, m_sellPrice);
    drawTag(p, PriceTagDirection::left, 0, QColor::fromRgba(0xFF2BA0E1), QColor::fromRgba(0xFF0C73AC), m_buyLabel, 10,
            m_buyPrice);
}

} // namespace morvi
