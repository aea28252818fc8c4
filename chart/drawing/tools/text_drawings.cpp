/*
 * Paints, hit-tests, moves and copies the chart's text drawings: free text, notes with a leader
 * line, and notes that show their anchor's price. Positions are kept as bar index and price and
 * turned into pixels on use, by the mapper or, when painting without one, by the mapping handed to
 * paint. Text passes through a one-entry layout cache that serves culling, painting and hit tests
 * alike. That cache is filled without a lock, so mayShow has to run before painting spreads over
 * threads. Whole drawings move through startMoving, updateMoving and finishMoving; dragging a
 * note's box relies on hitTestHandles having run before updateHandle.
 */
#include "drawing/tools/text_drawings.h"

#include <cmath>

#include <QPainter>

#include "core/chart_coordinate_mapper.h"
#include "renderer/chart_text.h"
#include "utils/math_utils.h"

namespace qix::drawing {

namespace {

constexpr double kLineHeightFactor = 1.2;
constexpr double kCaretWidth = 1.4;

// The font's height is centred in each line's slot: with a line height of 16.8 and a font height
// of 16, the second line starts 16.8 + 0.4 = 17.2 below topLeft.
void drawBlock(QPainter& canvas, QPointF topLeft, const TextBlock& block, QColor color, double fontSize)
{
    const QFontMetricsF& fm = ChartText::metrics(fontSize);
    for (qsizetype i = 0; i < block.lines.size(); ++i) {
        const double top = topLeft.y() + i * block.lineHeight + (block.lineHeight - fm.height()) / 2;
        drawLabelText(canvas, QPointF(topLeft.x(), top), block.lines[i], color, fontSize);
    }
}

void drawCaret(QPainter& canvas, QPointF topLeft, const TextBlock& block, QColor color)
{
    // The width is that of the last line kept, so text cut at maxLines has its caret at the end of
    // what is painted.
    const double x = topLeft.x() + block.lastLineWidth;
    // Held at zero or more, so a block without lines puts the caret on the first row.
    const double top = topLeft.y() + std::max<qsizetype>(block.lines.size() - 1, 0) * block.lineHeight;
    canvas.save();
    canvas.setPen(QPen(color, kCaretWidth));
    canvas.drawLine(QPointF(x, top), QPointF(x, top + block.lineHeight));
    canvas.restore();
}

} // namespace

TextBlock TextBlock::layout(const QString& text, double fontSize, int maxLines)
{
    TextBlock b;
    // Splitting keeps empty parts: empty text gives one empty line, and a trailing newline gives
    // an empty last line, which takes the caret down to the new row.
    b.lines = text.split('\n');
    if (b.lines.size() > maxLines)
        b.lines = b.lines.mid(0, maxLines);
    // Size 14 gives 16.8 a line, so three lines make a block 50.4 high. A block without lines
    // still gets the height of one.
    b.lineHeight = fontSize * kLineHeightFactor;
    const QFontMetricsF& fm = ChartText::metrics(fontSize);
    for (const QString& line : b.lines)
        b.width = std::max(b.width, fm.horizontalAdvance(line));
    b.lastLineWidth = b.lines.isEmpty() ? 0 : fm.horizontalAdvance(b.lines.last());
    b.height = b.lineHeight * std::max<qsizetype>(b.lines.size(), 1);
    return b;
}

// ---- TextObject

TextObject::TextObject(double index, double price, MapperPtr mapper, QString initialText, double initialFontSize)
    : m_anchor{index, price}
{
    DrawingObject::setMapper(std::move(mapper));
    text = std::move(initialText);
    fontSize = initialFontSize;
}

QRectF TextObject::textBox(const DrawingPointMapping* fallback) const
{
    // The reference points into the cache and holds until a get with another text, size or line
    // limit overwrites it.
    const TextBlock& block = m_layout.get(text, fontSize, maxLines);
    return QRectF(toScreen(mapper(), m_anchor, fallback), QSizeF(block.width, block.height));
}

bool TextObject::mayShow(const QRectF& area) const
{
    // The selection frame and the caret lie within 8 px of the text; the layout is settled here, before the
    // drawing may paint on several threads.
    const QRectF box = textBox();
    return !mapper() || box.adjusted(-8, -8, 8, 8).intersects(area);
}

double TextObject::reachPx() const
{
    // The text runs right of its anchor for its laid-out width; the frame and the hit margin add a few pixels.
    return std::max(600.0, m_layout.get(text, fontSize, maxLines).width + 16);
}

void TextObject::paint(QPainter& canvas, const DrawingPointMapping& toScreen)
{
    if (offCanvasHorizontally(canvas, mapper(), {m_anchor.index}, reachPx()))
        return;
    // The parameter toScreen hides the free function of the same name, hence the qualifier.
    const QPointF topLeft = drawing::toScreen(mapper(), m_anchor, &toScreen);
    const TextBlock& block = m_layout.get(text, fontSize, maxLines);
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    drawBlock(canvas, topLeft, block, QColor::fromRgba(color()), fontSize);
    if (isEditing && caretVisible)
        drawCaret(canvas, topLeft, block, QColor::fromRgba(color()));
    canvas.restore();
    // Runs after the restore, so the frame is drawn with the caller's render hints and not with
    // the antialiasing set above.
    if (isSelected() || isHovered())
        paintSelection(canvas, toScreen);
}

void TextObject::paintSelection(QPainter& canvas, const DrawingPointMapping& toScreen)
{
    canvas.save();
    canvas.setPen(QPen(QColor::fromRgba(color()), 1));
    canvas.setBrush(Qt::NoBrush);
    canvas.drawRect(textBox(&toScreen).adjusted(-4, -4, 4, 4));
    canvas.restore();
}

bool TextObject::hitTest(double index, double price) const
{
    // The cheap test in bar units comes first. It answers false when there is no mapper, so the
    // null check below is still needed before dataToScreen.
    if (farFromBars(mapper(), index, {m_anchor.index}, reachPx()))
        return false;
    if (!mapper())
        return false;
    return textBox().adjusted(-6, -6, 6, 6).contains(mapper()->dataToScreen(index, price));
}

void TextObject::startMoving(double index, double price)
{
    m_moving = true;
    m_grab = DataPoint{index, price};
    m_grabAnchor = m_anchor;
}

void TextObject::updateMoving(double index, double price)
{
    if (!m_moving || !m_grab)
        return;
    // Counted from the grab and not from the previous step, so rounding does not build up: an
    // anchor at bar 10 grabbed at 12 and dragged to 15 lands on 10 + 15 - 12 = 13.
    m_anchor = {m_grabAnchor.index + index - m_grab->index, m_grabAnchor.price + price - m_grab->price};
}

void TextObject::finishMoving()
{
    m_moving = false;
    m_grab.reset();
}

// The end point is ignored because the text has a single anchor. Style and editing state are
// carried over, while a move in progress is not.
DrawingObjectPtr TextObject::copyWith(double, double, double startIndex, double startPrice) const
{
    auto copy = std::make_shared<TextObject>(startIndex, startPrice, mapper(), text, fontSize);
    copy->setColor(color());
    copy->setStrokeWidth(strokeWidth());
    copy->setLineStyle(lineStyle());
    copy->isEditing = isEditing;
    copy->caretVisible = caretVisible;
    return copy;
}

// ---- NoteObject

NoteObject::NoteObject(double index, double price, MapperPtr mapper, QString initialText, double initialFontSize)
    : m_anchor{index, price}
    , m_label{index, price}
{
    DrawingObject::setMapper(std::move(mapper));
    text = std::move(initialText);
    fontSize = initialFontSize;
}

// Blank text becomes one space: nothing shows, but the box keeps the width of a space.
QString NoteObject::paintedText() const
{
    const QString t = text.trimmed();
    return t.isEmpty() ? QStringLiteral(" ") : t;
}

// Blank text is measured as a word, so an empty note offers a wider target than the box it paints.
QString NoteObject::measuredText() const
{
    const QString t = text.trimmed();
    return t.isEmpty() ? QStringLiteral("Note") : t;
}

// Padding is 8 px at the sides and 6 px above and below, and the box stands 6 px beyond the label
// on the side away from the anchor. For a block 40 wide the box is 56: with the label at x 100 it
// spans 106 to 162 when the anchor is left of it, and 38 to 94 when the anchor is right.
QRectF NoteObject::labelBox(QPointF a, QPointF l, const QString& shown) const
{
    const TextBlock& block = m_layout.get(shown, fontSize, maxLines);
    const double w = block.width + 16;
    const double h = block.height + 12;
    const double left = l.x() >= a.x() ? l.x() + 6 : l.x() - 6 - w;
    return QRectF(left, l.y() - h / 2, w, h);
}

bool NoteObject::mayShow(const QRectF& area) const
{
    if (!mapper()) {
        // The layout is settled here, before the drawing may paint on several threads.
        m_layout.get(paintedText(), fontSize, maxLines);
        return true;
    }
    const ScreenTransform t = ScreenTransform::of(*mapper());
    const QPointF a = t.map(m_anchor);
    const QPointF l = t.map(m_label);
    const QRectF box = labelBox(a, l, paintedText());
    // The leader's rectangle is normalized because the label may lie left of or above the anchor,
    // which would give it a negative size.
    return QRectF(a, l).normalized().united(box).adjusted(-8, -8, 8, 8).intersects(area);
}

double NoteObject::reachPx(const QString& shown) const
{
    // The label box stands beside the label point: its width, the 6 px gap and the hit margin.
    return std::max(600.0, m_layout.get(shown, fontSize, maxLines).width + 16 + 6 + 10);
}

void NoteObject::paint(QPainter& canvas, const DrawingPointMapping& toScreen)
{
    if (offCanvasHorizontally(canvas, mapper(), {m_anchor.index, m_label.index}, reachPx(paintedText())))
        return;
    const QPointF a = drawing::toScreen(mapper(), m_anchor, &toScreen);
    const QPointF l = drawing::toScreen(mapper(), m_label, &toScreen);
    const QString shown = paintedText();
    const QRectF box = labelBox(a, l, shown);
    const QColor c = QColor::fromRgba(color());
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    canvas.setPen(QPen(c, strokeWidth()));
    canvas.drawLine(a, l);
    canvas.fillRect(box, c);
    // The box is centred on the label's y, so this short line runs level across the 6 px gap to
    // the nearer side.
    const double near = l.x() >= a.x() ? box.left() : box.right();
    canvas.drawLine(l, QPointF(near, box.center().y()));
    const TextBlock& block = m_layout.get(shown, fontSize, maxLines);
    // These offsets must match the padding added in labelBox, or the text leaves the middle of its
    // box.
    const QPointF textAt(box.left() + 8, box.top() + 6);
    drawBlock(canvas, textAt, block, Qt::white, fontSize);
    // Laid out apart from the cache, since the trimmed text may differ from the shown one: for a
    // blank note the caret stands at the left edge, not one space in, and the cached block stays
    // untouched.
    if (paintsCaret() && isEditing && caretVisible)
        drawCaret(canvas, textAt, TextBlock::layout(text.trimmed(), fontSize, maxLines), Qt::white);
    canvas.restore();
    if (isSelected() || isHovered() || isEditing)
        paintSelection(canvas, toScreen);
}

void NoteObject::paintSelection(QPainter& canvas, const DrawingPointMapping& toScreen)
{
    paintHandle(canvas, drawing::toScreen(mapper(), m_anchor, &toScreen), color());
    paintHandle(canvas, drawing::toScreen(mapper(), m_label, &toScreen), color());
}

bool NoteObject::hitTest(double index, double price) const
{
    if (farFromBars(mapper(), index, {m_anchor.index, m_label.index}, reachPx(measuredText())))
        return false;
    if (!mapper())
        return false;
    const ScreenTransform t = ScreenTransform::of(*mapper());
    const QPointF p = t.map(index, price);
    const QPointF a = t.map(m_anchor);
    const QPointF l = t.map(m_label);
    // The padding of 6 px also covers the gap between label point and box.
    return labelBox(a, l, measuredText()).adjusted(-6, -6, 6, 6).contains(p) || distanceToSegment(p, a, l) <= 6;
}

// Works in pixels and leaves the two tolerances unused. The points are tested before the box,
// because the padded box reaches the label point and would otherwise take its grabs.
std::optional<int> NoteObject::hitTestHandles(double index, double price, double, double) const
{
    if (!mapper() || farFromBars(mapper(), index, {m_anchor.index, m_label.index}, reachPx(measuredText())))
        return std::nullopt;
    const ScreenTransform t = ScreenTransform::of(*mapper());
    const QPointF p = t.map(index, price);
    const QPointF a = t.map(m_anchor);
    const QPointF l = t.map(m_label);
    if (distance(p, a) <= 8)
        return 0;
    if (distance(p, l) <= 8)
        return 1;
    if (labelBox(a, l, measuredText()).adjusted(-6, -6, 6, 6).contains(p)) {
        // Kept for updateHandle, so the box does not jump to the pointer: a label at (100, 50)
        // grabbed at (130, 55) stores (30, 5), and a pointer at (140, 60) then puts it at (110,
        // 55).
        m_labelGrabOffset = p - l;
        return 2;
    }
    return std::nullopt;
}

void NoteObject::updateHandle(int handle, double index, double price)
{
    if (handle == 0) {
        m_anchor = {index, price};
    } else if (handle == 2 && mapper() && m_labelGrabOffset) {
        // The offset is in pixels, so the subtraction is done on screen and the result turned back
        // into data units.
        const QPointF pointer = mapper()->dataToScreen(index, price);
        const QPointF d = mapper()->localToData(pointer - *m_labelGrabOffset);
        m_label = {d.x(), d.y()};
    } else {
        // Handle 1 ends here, and so does handle 2 when there is no mapper or no stored offset;
        // the label then goes straight to the pointer.
        m_label = {index, price};
    }
}

void NoteObject::startMoving(double index, double price)
{
    m_moving = true;
    m_grab = DataPoint{index, price};
    m_grabAnchor = m_anchor;
    m_grabLabel = m_label;
}

void NoteObject::updateMoving(double index, double price)
{
    if (!m_moving || !m_grab)
        return;
    // Both points shift by the same amount from where they were at the grab, so the leader keeps
    // its length in bars and price.
    const double di = index - m_grab->index;
    const double dp = price - m_grab->price;
    m_anchor = {m_grabAnchor.index + di, m_grabAnchor.price + dp};
    m_label = {m_grabLabel.index + di, m_grabLabel.price + dp};
}

void NoteObject::finishMoving()
{
    m_moving = false;
    m_grab.reset();
    m_labelGrabOffset.reset();
}

// Overridden by subclasses so that copyWith, written once here, yields a copy of the same type.
std::shared_ptr<NoteObject> NoteObject::makeSame(double index, double price) const
{
    return std::make_shared<NoteObject>(index, price, mapper(), text, fontSize);
}

DrawingObjectPtr NoteObject::copyWith(double endIndex, double endPrice, double startIndex, double startPrice) const
{
    auto copy = makeSame(startIndex, startPrice);
    // The constructor put the label on the anchor, so it has to be set afterwards.
    copy->m_label = {endIndex, endPrice};
    copy->setColor(color());
    copy->setStrokeWidth(strokeWidth());
    copy->setLineStyle(lineStyle());
    copy->isEditing = isEditing;
    copy->caretVisible = caretVisible;
    return copy;
}

// ---- PriceNoteObject

PriceNoteObject::PriceNoteObject(double index, double price, MapperPtr mapper, QString initialText,
    double initialFontSize)
    : NoteObject(index, price, std::move(mapper), std::move(initialText), initialFontSize)
{
}

// Follows the anchor's price, so moving the label leaves the text alone while moving the anchor
// changes it, and with it the key of the layout cache. Without a mapper two decimals are used.
QString PriceNoteObject::displayText() const
{
    return MathUtils::groupedDecimal(mapper() ? mapper()->style().pricePrecision : 2, m_anchor.price);
}

std::shared_ptr<NoteObject> PriceNoteObject::makeSame(double index, double price) const
{
    return std::make_shared<PriceNoteObject>(index, price, mapper(), text, fontSize);
}

} // namespace qix::drawing
