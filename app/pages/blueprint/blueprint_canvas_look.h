#pragma once

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <QRegion>
#include <QString>

#include "blueprint_app/editor/blueprint_canvas_controller.h"

namespace morvi {

// The curve of a wire from an output anchor to an input anchor: it leaves to the right and enters from the left,
// looping round when the target lies behind the source.
QPainterPath buildBlueprintConnectionPath(QPointF from, QPointF to);

// Strokes a path as 7-unit dashes with 5-unit gaps, shifted along the path by the phase (units).
void drawBlueprintDashedPath(QPainter& p, const QPainterPath& path, double phase);

// The colours, sizes and looks the canvas draws its boards, wires and cards with, and their painting.
namespace canvas_look {

constexpr QRgb kBackground = 0xFF1B1B1B;
constexpr QRgb kGridMinor = 0xFF2E2E2E;
constexpr QRgb kGridMajor = 0xFF000000;
constexpr QRgb kAccent = 0xFFFF5714;
constexpr QRgb kAccept = 0xFF5ECC89;
constexpr QRgb kError = 0xFFED201D;
// A card's body: black at half opacity, so wires and board tints under it show through.
constexpr QRgb kCardBody = 0x80000000;
constexpr double kTitle = 36;
constexpr double kTitleWithNote = 51;
constexpr double kRow = 22;
constexpr double kInlineFieldWidth = 40;

// The colour of a category's title gradient; a node without a schema takes the market one.
QColor categoryColor(BlueprintNodeCategory c);

inline bool finitePoint(QPointF p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

// Whether the rectangle holds the point, its left and top edges in and its right and bottom edges out (unlike
// QRectF::contains, which takes all four).
inline bool holdsPoint(const QRectF& r, QPointF p)
{
    return p.x() >= r.left() && p.x() < r.right() && p.y() >= r.top() && p.y() < r.bottom();
}

inline double clampTo(double x, double lo, double hi)
{
    return std::max(std::min(x, hi), lo);
}

inline QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(float(alpha));
    return c;
}

struct BoardLook
{
    QRectF rect;
    QRgb color = 0;
    // Selected or dragged.
    bool emphasised = false;
    // Another board is selected.
    bool faded = false;
    QString title;
    // The composite label beside the title.
    QString tag;
    bool collapsed = false;
    QString count;
    bool operator==(const BoardLook&) const = default;
};

struct LineLook
{
    QPointF from;
    QPointF to;
    QRgb color = 0;
    bool compileError = false;
    bool highlighted = false;
    bool dimmed = false;
    bool dashed = false;
    bool pulseOn = false;
    bool operator==(const LineLook&) const = default;
};

struct PortLook
{
    QPointF anchor;
    QString label;
    QRgb dot = 0;
    double labelWidth = 0;
    std::optional<QRectF> field;
    QString fieldText;
    // A filled dot, else a ring in the dot's colour.
    bool filled = false;
    // The port a wire is drawn from, or the input of the selected wire: its label is white.
    bool highlighted = false;
    bool operator==(const PortLook&) const = default;
};

struct CardLook
{
    QRectF rect;
    double titleHeight = 0;
    QRgb head = 0;
    // The category's icon before the title; none for a node without a schema.
    QString icon;
    QString title;
    QString note;
    bool selected = false;
    // In a failed compile: a red border, solid with a red glow while the pulse is on, faint while it is off.
    bool compileError = false;
    bool pulseOn = false;
    // 0.5 for a card that cannot take the wire being drawn, 0.22 for one outside the focus, else 1.
    double opacity = 1;
    // Device pixels per view pixel: outlines are as wide in view pixels on every screen.
    double dpr = 1;
    std::vector<PortLook> inputs;
    std::vector<PortLook> outputs;
    bool operator==(const CardLook&) const = default;
};

// One wire with the colour and width of its state; the phase moves the dashes of a dashed wire.
void paintLine(QPainter& p, const LineLook& line, const QPainterPath& path, double phase);
void paintBoard(QPainter& p, const BoardLook& b);
// `visible`, when given: the canvas rectangle the painter's clip leaves of the card; rows outside it are skipped.
void paintCard(QPainter& p, const CardLook& c, const QRectF& visible = QRectF());

// The parameter an input's inline constant edits, remembered per schema and input: the body asks for every input
// and wire on every build.
const std::optional<QString>& inlineParamKey(const QString& schemaId, const QString& inputKey);

// Rectangles holding every pixel a wire's stroke paints: the control hulls of the quarters of each of its curves,
// widened by half the widest pen, so a wire repaints a band along it rather than its whole box.
std::vector<QRectF> wireReach(const QPainterPath& path);

// The union of the parts, merged pairwise: adding many one by one to a growing region costs the square.
QRegion unitedRects(std::vector<QRegion> parts);

} // namespace canvas_look

} // namespace morvi
