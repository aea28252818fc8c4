/*
 * Draws named marker shapes as vector glyphs and builds a small preview widget for one of them. A
 * name is looked up in a fixed table, its position there selects a path drawn in a 24 × 24 box,
 * and the painter is moved and scaled so that this box fits the target rectangle. The table order
 * and the switch labels must therefore stay in step. The preview widget keeps only the name and
 * paints through the same public function as any other caller, so lookup and path are worked out
 * afresh at each paint.
 */
#include "pages/window/blueprint_trade_mount/blueprint_trade_mount_shape_glyphs.h"

#include <array>
#include <cmath>

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "blueprint_core/models/node_schema.h"

namespace morvi::trade_mount {

namespace {

// The position of a name is the case label of its glyph in glyphPath: "flag_sharp" stands at 2 and
// is drawn by case 2. Inserting or reordering names shifts the glyphs after them, so add a name at
// the end together with its case and a larger array size. Fewer names than the size would leave
// null entries at the end.
constexpr std::array<const char*, 26> kShapeNames{
    "close_sharp",
    "add_sharp",
    "flag_sharp",
    "arrow_drop_down_sharp",
    "arrow_drop_up_sharp",
    "arrow_left_sharp",
    "arrow_right_sharp",
    "circle_sharp",
    "square_sharp",
    "favorite_sharp",
    "grade_sharp",
    "thumb_up_off_alt_sharp",
    "label_sharp",
    "alarm_sharp",
    "south_sharp",
    "north_sharp",
    "notifications_active_sharp",
    "sentiment_very_satisfied_sharp",
    "workspace_premium_sharp",
    "sentiment_dissatisfied_sharp",
    "chat_bubble_sharp",
    "place_sharp",
    "upload_sharp",
    "download_sharp",
    "vertical_align_bottom_sharp",
    "vertical_align_top_sharp",
};

// Closing the subpath adds the edge from the last point back to the first, so callers don't repeat
// the first point. An empty list gives an empty path.
QPainterPath polygon(std::initializer_list<QPointF> points)
{
    QPainterPath p;
    bool first = true;
    for (const QPointF& pt : points) {
        if (first)
            p.moveTo(pt);
        else
            p.lineTo(pt);
        first = false;
    }
    p.closeSubpath();
    return p;
}

// The hole exists only under the odd-even rule: a point between the radii lies in one circle and
// is filled, a point within the inner one lies in two and is not. Radii 10 and 8 leave a band 2
// units wide.
QPainterPath ring(QPointF c, qreal outer, qreal inner)
{
    QPainterPath p;
    p.addEllipse(c, outer, outer);
    p.addEllipse(c, inner, inner);
    return p;
}

// Arrow along the vertical centre line: shaft from `from` to the head's base, head pointing to `tip`.
QPainterPath verticalArrow(qreal from, qreal tip)
{
    // The y axis grows downwards, so a tip smaller than the start points up. From 3 to 21 the
    // direction is 1 and the head's base is 14; from 21 to 3 the direction is -1 and the base is
    // 10.
    const qreal dir = tip < from ? -1 : 1;
    const qreal base = tip - dir * 7;
    QPainterPath p = polygon({{11, from}, {13, from}, {13, base}, {18, base}, {12, tip}, {6, base}, {11, base}});
    return p;
}

// The eyes and the mouth lie inside the ring's hole. An eye is covered by three circles, an odd
// number, and so is filled; the mouth is joined to the rest by a union.
QPainterPath face(bool happy)
{
    QPainterPath p = ring({12, 12}, 10, 8);
    p.addEllipse(QPointF(8.5, 9.5), 1.5, 1.5);
    p.addEllipse(QPointF(15.5, 9.5), 1.5, 1.5);
    QPainterPath mouth;
    if (happy) {
        // One curve closed by a straight line across the top gives a solid half-moon.
        mouth.moveTo(6.5, 13.5);
        mouth.cubicTo(7.5, 18.5, 16.5, 18.5, 17.5, 13.5);
        mouth.closeSubpath();
    } else {
        // The outline runs along the upper curve and back along the lower one, which leaves a bent
        // band. In the middle the curves pass at y 14.5 and 15.85, so the band is 1.35 units thick
        // there.
        mouth.moveTo(7.5, 17.5);
        mouth.cubicTo(9, 13.5, 15, 13.5, 16.5, 17.5);
        mouth.lineTo(15, 17.5);
        mouth.cubicTo(13.5, 15.3, 10.5, 15.3, 9, 17.5);
        mouth.closeSubpath();
    }
    return p.united(mouth);
}

// Each glyph in a 24 × 24 box, filled with the odd-even rule.
QPainterPath glyphPath(int index)
{
    // The labels are positions in kShapeNames. An index without a case gives an empty path, which
    // would paint nothing while the caller still reports success.
    switch (index) {
    case 0: { // close
        // The two crossing bars are one twelve-point outline. As two overlapping bars, their
        // crossing would be covered twice and left empty by the odd-even rule.
        QPainterPath a = polygon({{5.4, 4}, {12, 10.6}, {18.6, 4}, {20, 5.4}, {13.4, 12}, {20, 18.6}, {18.6, 20},
                                  {12, 13.4}, {5.4, 20}, {4, 18.6}, {10.6, 12}, {4, 5.4}});
        return a;
    }
    case 1: // add
        return polygon({{11, 5}, {13, 5}, {13, 11}, {19, 11}, {19, 13}, {13, 13}, {13, 19}, {11, 19}, {11, 13},
                        {5, 13}, {5, 11}, {11, 11}});
    case 2: // flag
        return polygon({{5, 3}, {14.4, 3}, {14.8, 5}, {20, 5}, {20, 15}, {13, 15}, {12.6, 13}, {7, 13}, {7, 21},
                        {5, 21}});
    case 3: // arrow_drop_down
        return polygon({{7, 10}, {17, 10}, {12, 15}});
    case 4: // arrow_drop_up
        return polygon({{7, 14}, {12, 9}, {17, 14}});
    case 5: // arrow_left
        return polygon({{14, 7}, {14, 17}, {9, 12}});
    case 6: // arrow_right
        return polygon({{10, 7}, {15, 12}, {10, 17}});
    case 7: { // circle
        QPainterPath p;
        p.addEllipse(QPointF(12, 12), 10, 10);
        return p;
    }
    case 8: { // square
        QPainterPath p;
        p.addRect(3, 3, 18, 18);
        return p;
    }
    case 9: { // favorite
        QPainterPath p;
        p.moveTo(12, 21.35);
        p.lineTo(10.55, 20.03);
        p.cubicTo(5.4, 15.36, 2, 12.28, 2, 8.5);
        p.cubicTo(2, 5.42, 4.42, 3, 7.5, 3);
        p.cubicTo(9.24, 3, 10.91, 3.81, 12, 5.09);
        p.cubicTo(13.09, 3.81, 14.76, 3, 16.5, 3);
        p.cubicTo(19.58, 3, 22, 5.42, 22, 8.5);
        p.cubicTo(22, 12.28, 18.6, 15.36, 13.45, 20.04);
        p.closeSubpath();
        return p;
    }
    case 10: { // grade (a five-pointed star)
        QPainterPath p;
        // Ten points, 36 degrees apart, alternate between radius 10 and 4.2, starting straight up.
        // Point 0 is (12, 2.6), a tip; point 1 is about (14.47, 9.2), the notch to its right.
        for (int i = 0; i < 10; ++i) {
            const qreal r = i % 2 == 0 ? 10 : 4.2;
            const qreal a = -M_PI / 2 + i * M_PI / 5;
            const QPointF pt(12 + r * std::cos(a), 12.6 + r * std::sin(a));
            if (i == 0)
                p.moveTo(pt);
            else
                p.lineTo(pt);
        }
        p.closeSubpath();
        return p;
    }
    case 11: { // thumb_up_off_alt (outlined)
        QPainterPath outer = polygon({{1, 10}, {5, 10}, {5, 21}, {1, 21}});
        outer.addPath(polygon({{7, 21}, {7, 9.5}, {13.6, 2.9}, {15.2, 4.5}, {14.1, 9}, {23, 9}, {23, 12.5},
                               {19.6, 21}}));
        // This contour lies inside the hand's outline, so the odd-even rule cuts it out and leaves
        // a border. The cuff on the left has no inner contour and stays solid.
        outer.addPath(polygon({{9, 19}, {18.3, 19}, {21, 12.9}, {21, 11}, {11.6, 11}, {12.8, 6.3}, {9, 10.3}}));
        return outer;
    }
    case 12: // label
        return polygon({{3, 5}, {16, 5}, {21, 12}, {16, 19}, {3, 19}});
    case 13: { // alarm
        QPainterPath p = ring({12, 13}, 8.5, 6.7);
        // The hands lie in the ring's hole and are covered three times, hence filled. The two
        // marks added after them lie outside the ring.
        p.addPath(polygon({{11, 8}, {12.6, 8}, {12.6, 12.6}, {16, 14.6}, {15.2, 15.9}, {11, 13.4}}));
        p.addPath(polygon({{2, 5.7}, {6.6, 1.9}, {7.8, 3.4}, {3.3, 7.2}}));
        p.addPath(polygon({{22, 5.7}, {17.4, 1.9}, {16.2, 3.4}, {20.7, 7.2}}));
        return p;
    }
    case 14: // south
        return verticalArrow(3, 21);
    case 15: // north
        return verticalArrow(21, 3);
    case 16: { // notifications_active (a bell with its ringing marks)
        QPainterPath bell = polygon({{6, 17}, {6, 11}, {7, 7.5}, {10.5, 5}, {10.5, 3}, {13.5, 3}, {13.5, 5},
                                     {17, 7.5}, {18, 11}, {18, 17}, {20, 19}, {4, 19}});
        bell.addEllipse(QPointF(12, 20.5), 2, 2);
        bell.addPath(polygon({{2, 10}, {3.5, 5}, {6.6, 2.3}, {7.7, 3.5}, {5, 6}, {3.7, 10}}));
        bell.addPath(polygon({{22, 10}, {20.5, 5}, {17.4, 2.3}, {16.3, 3.5}, {19, 6}, {20.3, 10}}));
        return bell;
    }
    case 17: // sentiment_very_satisfied
        return face(true);
    case 18: { // workspace_premium (a medal on its ribbon)
        QPainterPath p = ring({12, 9}, 6.5, 4.8);
        // A third circle within the hole makes the count odd again: solid up to radius 3, empty
        // from 3 to 4.8, solid from 4.8 to 6.5.
        p.addEllipse(QPointF(12, 9), 3, 3);
        p.addPath(polygon({{7.5, 13.5}, {9.5, 14.8}, {9.5, 21.5}, {12, 20}, {14.5, 21.5}, {14.5, 14.8}, {16.5, 13.5},
                           {16.5, 23.5}, {12, 21.5}, {7.5, 23.5}}));
        return p;
    }
    case 19: // sentiment_dissatisfied
        return face(false);
    case 20: // chat_bubble
        return polygon({{2, 2}, {22, 2}, {22, 18}, {6, 18}, {2, 22}});
    case 21: { // place (a map pin with its hole)
        QPainterPath p;
        p.moveTo(12, 2);
        p.cubicTo(8.13, 2, 5, 5.13, 5, 9);
        // The second control point equals the end point, and the next curve starts the same way,
        // so both sides meet in a sharp tip at (12, 22).
        p.cubicTo(5, 14.25, 12, 22, 12, 22);
        p.cubicTo(12, 22, 19, 14.25, 19, 9);
        p.cubicTo(19, 5.13, 15.87, 2, 12, 2);
        p.closeSubpath();
        p.addEllipse(QPointF(12, 9), 2.5, 2.5);
        return p;
    }
    case 22: { // upload
        QPainterPath p = polygon({{9, 16}, {15, 16}, {15, 10}, {19, 10}, {12, 3}, {5, 10}, {9, 10}});
        p.addRect(5, 18, 14, 2);
        return p;
    }
    case 23: { // download
        QPainterPath p = polygon({{9, 3}, {15, 3}, {15, 9}, {19, 9}, {12, 16}, {5, 9}, {9, 9}});
        p.addRect(5, 18, 14, 2);
        return p;
    }
    case 24: { // vertical_align_bottom
        QPainterPath p = polygon({{11, 3}, {13, 3}, {13, 13}, {16, 13}, {12, 17}, {8, 13}, {11, 13}});
        p.addRect(4, 19, 16, 2);
        return p;
    }
    case 25: { // vertical_align_top
        QPainterPath p = polygon({{11, 21}, {13, 21}, {13, 11}, {16, 11}, {12, 7}, {8, 11}, {11, 11}});
        p.addRect(4, 3, 16, 2);
        return p;
    }
    default:
        return {};
    }
}

// A fixed 16 × 16 view that holds the name rather than an index or a path. A name the table
// doesn't know would leave it blank, so the builder below checks the option before creating one.
class ShapeGlyphView final : public QWidget
{
public:
    ShapeGlyphView(QString name, QWidget* parent)
        : QWidget(parent)
        , m_name(std::move(name))
    {
        setFixedSize(16, 16);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        paintShapeGlyph(p, QRectF(0, 0, 16, 16), m_name, Qt::white);
    }

private:
    QString m_name;
};

} // namespace

std::optional<int> resolveShapeGlyph(const QString& name)
{
    // The match is case-sensitive: " flag_sharp " gives 2, "Flag_sharp" gives none.
    const QString n = name.trimmed();
    for (std::size_t i = 0; i < kShapeNames.size(); ++i)
        if (n == QLatin1String(kShapeNames[i]))
            return int(i);
    return std::nullopt;
}

bool paintShapeGlyph(QPainter& painter, const QRectF& box, const QString& name, const QColor& color)
{
    const std::optional<int> index = resolveShapeGlyph(name);
    // Rejected before the painter is touched, so false means nothing was drawn and no painter
    // state changed. A zero or negative side would also give a useless scale.
    if (!index || box.width() <= 0 || box.height() <= 0)
        return false;
    QPainterPath path = glyphPath(*index);
    // Rings, eyes, the pin's hole and the outlined thumb all depend on this rule, so it is set
    // here once for every glyph.
    path.setFillRule(Qt::OddEvenFill);
    // The shorter side keeps the glyph undistorted and centred. A 40 × 16 box at the origin gives
    // side 16, an offset of (12, 0) and a scale of 16 / 24.
    const qreal side = std::min(box.width(), box.height());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The move must come before the scale, since it is given in the units of the box and would
    // otherwise be scaled too.
    painter.translate(box.center().x() - side / 2, box.center().y() - side / 2);
    painter.scale(side / 24, side / 24);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(path);
    painter.restore();
    return true;
}

QWidget* buildShapeGlyphPreview(const BlueprintParamSchema& schema, const QString& option, QWidget* parent)
{
    // The key is compared without regard to case or outer spaces, the option name only without
    // outer spaces. Null tells the caller that there is no preview for this option.
    if (schema.key.trimmed().toLower() != u"shape" || !resolveShapeGlyph(option))
        return nullptr;
    // The row belongs to the given parent; without a parent the caller must delete it.
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("mount_shape_glyph"));
    // Mouse events pass through the whole row, its empty stretch included, to the widget behind
    // it.
    row->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(new ShapeGlyphView(option.trimmed(), row), 0, Qt::AlignLeft | Qt::AlignVCenter);
    h->addStretch(1);
    return row;
}

} // namespace morvi::trade_mount
