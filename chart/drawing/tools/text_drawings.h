#pragma once

#include <QStringList>

#include "drawing/tools/tool_geometry.h"

namespace qix::drawing {

// A laid-out text: its visible lines and box size, 1.2 line height.
struct TextBlock
{
    QStringList lines;
    double lineHeight = 0;
    double width = 0;
    double height = 0;
    double lastLineWidth = 0;
    static TextBlock layout(const QString& text, double fontSize, int maxLines);
};

// The last layout of a drawing's text, kept while the text and size stay the same.
class TextBlockCache
{
public:
    const TextBlock& get(const QString& text, double fontSize, int maxLines) const
    {
        if (!m_valid || text != m_text || fontSize != m_fontSize || maxLines != m_maxLines) {
            m_block = TextBlock::layout(text, fontSize, maxLines);
            m_text = text;
            m_fontSize = fontSize;
            m_maxLines = maxLines;
            m_valid = true;
        }
        return m_block;
    }

private:
    mutable bool m_valid = false;
    mutable QString m_text;
    mutable double m_fontSize = 0;
    mutable int m_maxLines = 0;
    mutable TextBlock m_block;
};

// Free text whose top-left corner is the anchor.
class TextObject : public EditableTextObject
{
public:
    static constexpr int maxLines = 5;

    TextObject(double index, double price, MapperPtr mapper = nullptr, QString text = {}, double fontSize = 14);

    double startIndex() const override { return m_anchor.index; }
    double startPrice() const override { return m_anchor.price; }
    // The text's box on screen.
    QRectF textBox(const DrawingPointMapping* fallback = nullptr) const;

    bool mayShow(const QRectF& area) const override;
    void paint(QPainter& canvas, const DrawingPointMapping& toScreen) override;
    void paintSelection(QPainter& canvas, const DrawingPointMapping& toScreen) override;
    bool hitTest(double index, double price) const override;
    void update(double index, double price) override { m_anchor = {index, price}; }
    void startMoving(double index, double price) override;
    void updateMoving(double index, double price) override;
    void finishMoving() override;
    DrawingObjectPtr copyWith(double endIndex, double endPrice, double startIndex, double startPrice) const override;

private:
    // How far from its anchor's bar the text and its frame reach, in pixels.
    double reachPx() const;

    TextBlockCache m_layout;
    DataPoint m_anchor;
    bool m_moving = false;
    std::optional<DataPoint> m_grab;
    DataPoint m_grabAnchor;
};

// A label box joined by a leader line to an anchor point; handle 2 is the box itself.
class NoteObject : public EditableTextObject
{
public:
    static constexpr int maxLines = 3;

    NoteObject(double index, double price, MapperPtr mapper = nullptr, QString text = {}, double fontSize = 12);

    double startIndex() const override { return m_anchor.index; }
    double startPrice() const override { return m_anchor.price; }
    DataPoint anchor() const { return m_anchor; }
    DataPoint label() const { return m_label; }
    // The text the label shows when painted, and the one the hit tests measure.
    virtual QString paintedText() const;
    virtual QString measuredText() const;
    // The label box for screen points of anchor and label.
    QRectF labelBox(QPointF anchor, QPointF label, const QString& text) const;

    bool mayShow(const QRectF& area) const override;
    void paint(QPainter& canvas, const DrawingPointMapping& toScreen) override;
    void paintSelection(QPainter& canvas, const DrawingPointMapping& toScreen) override;
    bool hitTest(double index, double price) const override;
    std::optional<int> hitTestHandles(double index, double price, double indexTolerance,
        double priceTolerance) const override;
    void updateHandle(int handle, double index, double price) override;
    void update(double index, double price) override { m_label = {index, price}; }
    void startMoving(double index, double price) override;
    void updateMoving(double index, double price) override;
    void finishMoving() override;
    DrawingObjectPtr copyWith(double endIndex, double endPrice, double startIndex, double startPrice) const override;

protected:
    virtual std::shared_ptr<NoteObject> makeSame(double index, double price) const;
    virtual bool paintsCaret() const { return true; }
    // How far from its bars the label box showing `shown` reaches, in pixels.
    double reachPx(const QString& shown) const;

    TextBlockCache m_layout;
    DataPoint m_anchor;
    DataPoint m_label;
    bool m_moving = false;
    std::optional<DataPoint> m_grab;
    DataPoint m_grabAnchor;
    DataPoint m_grabLabel;
    mutable std::optional<QPointF> m_labelGrabOffset;
};

// A note whose label shows the anchor's price; never edited in place.
class PriceNoteObject : public NoteObject
{
public:
    PriceNoteObject(double index, double price, MapperPtr mapper = nullptr, QString text = {}, double fontSize = 12);

    QString displayText() const;
    QString paintedText() const override { return displayText(); }
    QString measuredText() const override { return displayText(); }
    bool isPriceNote() const override { return true; }

protected:
    std::shared_ptr<NoteObject> makeSame(double index, double price) const override;
    bool paintsCaret() const override { return false; }
};

} // namespace qix::drawing
