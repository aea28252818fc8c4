#pragma once

#include <optional>

#include <QRectF>
#include <QString>
#include <QWidget>

class QPainter;

namespace morvi {

struct BlueprintParamSchema;

namespace trade_mount {

// The marker shapes a strategy can draw ("circle_sharp", "flag_sharp", …): the name, trimmed and compared exactly,
// to its place in the table, or none for any other name.
std::optional<int> resolveShapeGlyph(const QString& name);
// Paints the glyph of a known name filling `box` (a square reads best); false for any other name.
bool paintShapeGlyph(QPainter& painter, const QRectF& box, const QString& name, const QColor& color);
// A 16-pixel white glyph, aligned left, for an option of a select parameter keyed "shape"; none otherwise.
QWidget* buildShapeGlyphPreview(const BlueprintParamSchema& schema, const QString& option, QWidget* parent = nullptr);

} // namespace trade_mount
} // namespace morvi
