#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QPixmap>
#include <QRegion>
#include <QTimer>

#include "pages/blueprint/blueprint_canvas_body_builder.h"

class QWidget;

namespace morvi {

// The view's body as pixels: the grid with the boards and wires under the cards, the cards, and the two put
// together; a pan scrolls the flat picture and draws only the strips it uncovers, the layers when they are
// needed. After a zoom the last sharp frame is scaled while the sharp one is drawn in strips, a few per turn.
// The dragged items are held as pixels too.
class BlueprintCanvasRasterLayers
{
public:
    enum class ChangedPart
    {
        all,
        under,
        content,
    };

    // `body`: the body as it is now (built if it is not); `builder`: the last build, read while drawing.
    BlueprintCanvasRasterLayers(QWidget& view, const BlueprintCanvasBodyBuilder& builder, std::function<const BlueprintCanvasBodyCache&()> body);
    ~BlueprintCanvasRasterLayers();

    // Full renders of the pixel layers (a pan that only scrolls them does not count).
    int renders() const;
    // The body build the shown layers are of (-1 for none).
    int builds() const;
    bool isDrawingSharpFrame() const { return m_sharp != nullptr; }
    // Whether the last sharp frame has pixels a zoom can scale.
    bool hasSharpPixels() const;
    // Dragged items held as pixels.
    int dragSpriteCount() const;
    // Drops the dragged items' pixels (a drag that ended leaves none behind).
    void dropDragSprites();

    // Whether a change of the body can be drawn into the shown layers in part.
    bool takesPartialUpdate(const BlueprintCanvasBodyCache& cache) const;
    // The view area of what the build changed.
    QRegion changedArea(const BlueprintCanvasBodyCache& cache, double zoom, QPointF offset, ChangedPart part = ChangedPart::all) const;

    // A zoom starts: the last sharp frame is scaled from now on and the sharp frame being drawn is dropped;
    // `stopTurn`: no strip is drawn before the next start.
    void beginZoomPreview(bool stopTurn);
    // Whether a zoom's scaled frame shows and no sharp frame is being drawn.
    bool awaitsSharpFrame() const { return m_zoomPreview && !m_sharp; }
    // Starts the sharp frame of the view as it is now, in strips of its own layers; again whenever the view
    // moves, zooms or changes before it is complete.
    void startSharpFrame();

    // Paints the body at the zoom and offset into the view's painter (`painted`: the area the frame covers): the
    // layers with the live wires between them, or the last sharp frame scaled during a zoom, and the dragged
    // cards at the drag offset (a dragged board among the boards). `underCards` paints over the static wires and
    // under the flowing and dragged ones and the cards, `underWires` over the boards and under the wires (the
    // frame then drawn from the body's items), both into a painter set to canvas units.
    void paint(QPainter& p, const BlueprintCanvasBodyCache& cache, double zoom, QPointF offset, QPointF dragOffset, bool pulseOn,
               const QRegion& painted, const std::function<void(QPainter&)>& underCards = {},
               const std::function<void(QPainter&)>& underWires = {});
    // The grid lines crossing `area` (view pixels). `filled`: the lines as rectangles filled on whole device
    // pixels, a stand-in drawn faster than the strokes.
    void paintGrid(QPainter& p, const QRect& area, double zoom, QPointF offset, bool filled = false) const;

private:
    struct Layers;
    void updateLayers(const BlueprintCanvasBodyCache& cache, double zoom, QPointF offset);
    void renderLayers(const QRegion& area, double zoom, QPointF offset);
    void renderLayers(Layers& r, const QRegion& area, double zoom, QPointF offset);
    // Each layer drawn in its own area; the flat picture put together again in both.
    void renderLayers(Layers& r, const QRegion& belowArea, const QRegion& aboveArea, double zoom, QPointF offset);
    // Sizes the layers for the view and marks them as showing it at the zoom and offset (their pixels not drawn).
    void resetLayers(Layers& r, int builds, double zoom, QPointF offset);
    // Draws strips of the sharp frame for a few milliseconds; the complete frame replaces the shown one.
    void drawSharpTiles();
    // The layer under the cards over `area` (view pixels): the background, the grid, and the boards and wires under
    // the cards, `beforeWires` painted in canvas units between the boards and the first wire.
    void paintUnderCards(QPainter& p, const QRegion& area, double zoom, QPointF offset,
                         const std::function<void(QPainter&)>& beforeWires = {}) const;
    // Draws the two layers of the area into pixmaps whose top-left corner is the view point `origin`.
    void paintLayers(QPaintDevice& below, QPaintDevice& above, const QRegion& area, double zoom, QPointF offset, QPoint origin);
    void paintLayers(QPaintDevice& below, QPaintDevice& above, const QRegion& area, const QRegion& aboveArea, double zoom, QPointF offset,
                     QPoint origin);
    // Draws a large area into the layers and the flat picture in bands drawn at once on the thread pool; false,
    // drawing nothing, for an area drawn faster here.
    bool renderBands(Layers& r, const QRegion& belowArea, const QRegion& aboveArea, double zoom, QPointF offset);
    // Draws the area into the flat picture only, the layers left as they are.
    void renderFlat(const QRegion& area, double zoom, QPointF offset);
    // Where the cards' layer paints in the view at the layers' zoom and offset, for the current body build.
    const QRegion& cardsReach(Layers& r);
    // Brings the layers to the flat picture's offset.
    void syncLayers();
    QRegion uncoveredBy(QPointF delta) const;
    // Keys the drag sprites to the body build, zoom and pixel ratio, dropping those of another.
    void resetSpritesFor(const BlueprintCanvasBodyCache& cache, double zoom);
    // Takes the dragged cards that stood alone in the cards' layer as its pixels show them, before it is redrawn
    // without them.
    void liftDragSprites(const BlueprintCanvasBodyCache& cache, double zoom, QPointF offset);

    QWidget& m_view;
    const BlueprintCanvasBodyBuilder& m_builder;
    std::function<const BlueprintCanvasBodyCache&()> m_body;
    std::unique_ptr<Layers> m_frame;
    // The sharp frame being drawn and the view rectangles still to draw into it.
    std::unique_ptr<Layers> m_sharp;
    std::vector<QRect> m_sharpTiles;
    // What one strip of the sharp frame took to draw on the last turn.
    qint64 m_sharpStripNs = 0;
    // The strips drawn on the last turn.
    std::size_t m_sharpStripCount = 0;
    // Pixels of a replaced frame, freed one per turn.
    std::vector<QPixmap> m_sharpFreed;
    QTimer m_sharpTurn;
    bool m_zoomPreview = false;
    // The dragged items as pixels, for the body build, zoom and pixel ratio they were drawn at.
    struct DragSprites
    {
        struct Item
        {
            QPointF topLeft;
            QPixmap pixels;
        };
        std::vector<Item> items;
        int builds = -1;
        double zoom = 0;
        qreal dpr = 0;
    } m_sprites;
};

} // namespace morvi
