#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>

class QPainter;

namespace morvi::house {

inline QColor argb(quint32 v)
{
    return QColor::fromRgba(v);
}
inline QColor withAlpha(QColor c, qreal alpha)
{
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

constexpr quint32 kAccent = 0xFFFF5714;
constexpr quint32 kAccentTop = 0xFFFF661A;
constexpr quint32 kAccentBottom = 0xFFFF4705;
constexpr quint32 kText = 0xFFB2B2B2;
constexpr quint32 kMuted = 0xFF808080;
constexpr quint32 kSurface = 0xFF303030;
constexpr quint32 kField = 0xFF4A4A4A;
constexpr quint32 kFieldBorder = 0xFF222222;
constexpr quint32 kOutline = 0xFF4B4C4E;
constexpr quint32 kMenuTop = 0xFF383838;
constexpr quint32 kMenuBottom = 0xFF2E2E2E;

// Font of `px` logical pixels and a CSS-like weight (400, 500, 600, 700).
QFont font(qreal px, int weight = 400);

struct InsetShadow
{
    QColor color;
    QPointF offset;
    qreal spread = 0;
};

struct BoxShadow
{
    QColor color;
    QPointF offset;
    qreal blur = 0;
    qreal spread = 0;
};

QPainterPath roundedPath(const QRectF& r, qreal radius);
// The box with only its top (or bottom) corners rounded, as title bars and dialog bodies are.
QPainterPath roundedTopPath(const QRectF& r, qreal radius);
QPainterPath roundedBottomPath(const QRectF& r, qreal radius);
// Inner shadows without blur, clipped to the rounded box.
void paintInsetShadows(QPainter& p, const QRectF& r, qreal radius, const QList<InsetShadow>& shadows);
// The two edge lines of the house buttons.
QList<InsetShadow> edgeLines();
// Outer shadows drawn as soft layers around the box (the caller leaves room for them).
void paintBoxShadows(QPainter& p, const QRectF& r, qreal radius, const QList<BoxShadow>& shadows);
// The drop shadows of the menus and their inner highlight.
QList<BoxShadow> menuShadows();
void paintMenuPanel(QPainter& p, const QRectF& r, qreal radius);

} // namespace morvi::house
