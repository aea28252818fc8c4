#pragma once

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QLineEdit>
#include <QWidget>

#include "blueprint_app/editor/blueprint_canvas_controller.h"
#include "common/widgets/context_menu_host.h"
#include "pages/blueprint/blueprint_canvas_body.h"
#include "pages/blueprint/blueprint_canvas_body_builder.h"
#include "pages/blueprint/blueprint_canvas_raster_layers.h"
#include "global/clock.h"

namespace morvi {


// Drives the flowing dashes of the wires around the selection: a periodic repaint on the app clock while any
// wire animates, and the time spent animating (never reset, so the dashes resume where they stopped).
class BlueprintDashFlowTicker final : public QObject
{
    Q_OBJECT
public:
    static constexpr double kUnitsPerSecond = 42;

    static BlueprintDashFlowTicker& instance();
    static qint64 intervalFor(int animatedLineCount);

    void setActive(bool active, int animatedLineCount = 0);
    bool isActive() const { return m_active; }
    qint64 tickInterval() const { return m_interval; }
    double elapsedSeconds() const;

signals:
    void ticked();

private:
    bool m_active = false;
    qint64 m_interval = 33;
    qint64 m_elapsedMs = 0;
    qint64 m_startedAtMs = 0;
    ScopedTimer m_timer;
};

// Whether Space is held anywhere in the application: the canvas pans with it whatever has the focus.
class BlueprintPanKeyTracker final : public QObject
{
    Q_OBJECT
public:
    static BlueprintPanKeyTracker& instance();
    bool isHeld() const { return m_held; }

signals:
    void changed(bool held);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    BlueprintPanKeyTracker();
    void setHeld(bool held);
    bool m_held = false;
};

// A port found under the pointer.
struct BlueprintCanvasPortHit
{
    QString nodeId;
    QString key;
    bool output = false;
    BlueprintFlowKind flowKind = BlueprintFlowKind::data;
};

// The node canvas: one painted widget over the controller. Grid, content pictures, the drag layer, the pending
// wire and the rubber band are drawn in that order; every gesture goes to the canvas controller.
class BlueprintCanvasView final : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kCardWidth = 228;
    static constexpr double kPortHitPixels = 12;
    // A wheel or pinch zoom shows the last sharp pixels scaled until the zoom rests this long.
    static constexpr qint64 kZoomSettleMs = 120;
    // A dragged item's pixels reach this far round it: canvas units (a board's shadow) and view pixels (outlines).
    static constexpr double kSpriteMargin = 12;
    static constexpr double kSpriteMarginPixels = 4;
    // Runs a stepped zoom (the toolbar's): a shown canvas scales its last sharp frame and draws the sharp one in
    // tiles from the next turn, as after a wheel zoom; a canvas not shown draws the next frame sharp.
    static void stepZoom(const std::function<void()>& zoom);

    explicit BlueprintCanvasView(QWidget* parent = nullptr);
    ~BlueprintCanvasView() override;

    void setContextMenuHost(ContextMenuHost* host) { m_menuHost = host; }
    const BlueprintCanvasBodyCache& bodyCache();
    int cacheBuilds() const { return m_body.builds(); }
    // Full renders of the pixel layers (a pan that only scrolls them does not count).
    int rasterRenders() const { return m_raster.renders(); }
    // Whether the sharp frame after a zoom is still being drawn, a few tiles per turn, while the scaled one shows.
    bool isDrawingSharpFrame() const { return m_raster.isDrawingSharpFrame(); }
    // Dragged items held as pixels: those that have been in the view during the drag, none once it has ended.
    int dragSpriteCount() const { return m_raster.dragSpriteCount(); }

    std::optional<BlueprintCanvasPortHit> portAt(QPointF viewPoint, std::optional<bool> output = {});
    // The nearest port of that side that can take the wire or wire end in progress; the earlier one on a tie.
    std::optional<BlueprintCanvasPortHit> dropPortAt(QPointF viewPoint, bool output);
    std::optional<QString> cardAt(QPointF viewPoint);
    // The topmost board whose title bar (or collapsed block) is under the point.
    std::optional<QString> boardTitleAt(QPointF viewPoint);
    // The topmost board whose drawn rectangle holds the view point.
    std::optional<QString> boardAt(QPointF viewPoint);
    // The resize hot zone under a view point on the topmost board there: the board and the edges it moves.
    std::optional<std::pair<QString, BlueprintCanvasGroupResizeHandle>> boardHotzoneAt(QPointF viewPoint, Qt::CursorShape* cursor = nullptr);
    // The wire within 8 view pixels of the point, measured to the chords of its curve.
    std::optional<QString> connectionAt(QPointF viewPoint);
    // Canvas units from the point to the 32 chords between 33 points spread evenly along the curve.
    static double distanceToConnectionLine(const QPainterPath& path, QPointF point);
    static double distanceToSegment(QPointF point, QPointF a, QPointF b);
    // The connection end a press there would re-attach: an end of the selected wire within 18 view pixels, or
    // a connected input holding one wire.
    std::optional<std::pair<QString, BlueprintConnectionEndpoint>> rewireEndAt(QPointF viewPoint);
    // The port whose half of a card's port row holds the point: inputs on the left half, outputs on the right.
    std::optional<BlueprintCanvasPortHit> portHalfAt(QPointF viewPoint);
    // The board the dragged nodes would drop into, from the bounds of their cards moved by the offset.
    std::optional<QString> dropBoardFor(const QStringList& nodeIds, QPointF offset);

    // The inline constant field under the point: its card id and input key.
    std::optional<std::pair<QString, QString>> inlineFieldAt(QPointF viewPoint);
    // The editor open on an inline field, if any.
    QLineEdit* inlineEditor() const { return m_inlineEditor; }
    // A typed constant as a number: none for the empty text and for anything that is no decimal number.
    static std::optional<double> parseInlineConstInput(const QString& text);

    static QRectF cardRect(const BlueprintNodeInstance& node, const BlueprintNodeSchema* schema);
    static QPainterPath connectionPath(QPointF from, QPointF to) { return buildBlueprintConnectionPath(from, to); }
    static QColor flowColor(BlueprintFlowKind kind);

    // The minimap box in the top-right corner, and the drawing area inside its padding (view pixels).
    static constexpr QSizeF kMiniMapSize{188, 128};
    static constexpr double kMiniMapMargin = 8;
    static constexpr double kMiniMapPadding = 6;
    QRectF miniMapRect() const;
    QRectF miniMapArea() const { return miniMapRect().adjusted(kMiniMapPadding, kMiniMapPadding, -kMiniMapPadding, -kMiniMapPadding); }
    // The canvas rectangle the minimap shows: the bounds of the document's nodes, else the visible canvas.
    QRectF miniMapWorldBounds();
    // Centres the canvas on the canvas point under a position of the minimap's area (clamped to its content).
    void navigateByMiniMap(QPointF areaPoint);

protected:
    // A node panel tile dropped here carries its schema id as text; the node lands at the drop point.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    enum class Gesture
    {
        none,
        pan,
        wire,
        drag,
        band,
        board,
        miniMap,
        rewire,
        // Pressed on a connected end: a drag re-attaches it; a tap on a connected input focuses its wire, elsewhere
        // on the card it is the card's tap.
        rewireArmed,
        resize,
        // Pressed and not moved yet: a drag starts the gesture, a tap is the tap of what was pressed.
        cardArmed,
        boardArmed,
        resizeArmed,
        wireArmed,
        // Pressed on a wire: a tap over a board's body selects the board on release.
        connectionTap,
    };

    BlueprintCanvasController& canvas() const;
    BlueprintController& editor() const;
public:
    bool isTrackpadGestureActive() const { return m_trackpadActive; }

private:
    quint64 stateStamp() const;
    void paintMiniMap(QPainter& p);
    QRectF visibleCanvasRect() const;
    void showCanvasMenu(QPoint globalPos);
    void showCardMenu(QPoint globalPos, const QString& nodeId);
    void showBoardMenu(QPoint globalPos, const QString& boardId);
    void editBoard(const QString& boardId);
    void endGesture();
    void clearPress();
    // Starts the gesture a press armed, once the pointer has moved; false when none was armed.
    bool startArmedGesture(QPointF viewPoint);
    // A tap on the pressed card (none: nothing): toggles it in the selection when the press did, else selects it.
    void tapPressedCard();
    void startTrackpadGesture();
    void endTrackpadGesture();
    void openInlineField(const QString& nodeId, const QString& inputKey);
    void commitInlineField(const QString& text);
    void closeInlineField();
    void placeInlineEditor();
    bool inlineFieldDocumentActive() const;

    void noteZoomGesture();
    void noteSteppedZoom();
    // Repaints what a change of the body changed, once it is rebuilt on the next turn: the areas of the items
    // drawn differently, the live wires and dragged items before and after, and the minimap; everything when the
    // pixel layers cannot take it in part.
    void scheduleBodyUpdate();
    // Repaints the live wires and dragged items where they were and where they are.
    void updateLive();
    // The flowing wires, the wires on dragged cards and the dragged items at the drag offset (view pixels).
    QRegion liveRegion(const BlueprintCanvasBodyCache& cache, QPointF dragOffset) const;

    BlueprintCanvasBodyBuilder m_body{this};
    // The body as pixels, drawn from the builder's last build.
    BlueprintCanvasRasterLayers m_raster{*this, m_body, [this]() -> const BlueprintCanvasBodyCache& { return bodyCache(); }};
    bool m_bodyUpdateQueued = false;
    static int s_liveCanvases;
    static std::vector<BlueprintCanvasView*> s_canvases;
    // The live region as last painted.
    QRegion m_liveShown;
    ScopedTimer m_zoomSettle;
    bool m_trackpadActive = false;
    double m_lastTrackpadScale = 1.0;
    QPointer<QLineEdit> m_inlineEditor;
    QString m_inlineDocument;
    QString m_inlineNode;
    QString m_inlineInput;
    QString m_inlineParam;
    QPointer<ContextMenuHost> m_menuHost;
    Gesture m_gesture = Gesture::none;
    QPointF m_lastPointer;
    QPointF m_pressPointer;
    bool m_dragMoved = false;
    std::optional<QString> m_pressedCard;
    // Shift, Ctrl or Meta at the press: a tap toggles the card in the selection.
    bool m_pressToggles = false;
    std::optional<QString> m_pressedBoard;
    std::optional<std::pair<QString, BlueprintConnectionEndpoint>> m_armedRewire;
    bool m_armedTapFocuses = false;
    std::optional<BlueprintCanvasPortHit> m_armedPort;
    std::optional<std::pair<QString, BlueprintCanvasGroupResizeHandle>> m_armedZone;
    QSet<QString> m_dragSourceBoards;
    quint64 m_stampCounter = 0;
};

} // namespace morvi
