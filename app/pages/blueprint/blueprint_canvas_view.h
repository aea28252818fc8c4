#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QHash>
#include <QPainterPath>
#include <QPicture>
#include <QPointer>
#include <QWidget>

#include "blueprint_app/editor/blueprint_canvas_controller.h"

namespace morvi {

class ContextMenuHost;

// What one version of the active document draws as, in canvas coordinates: card and port geometry for the
// hit tests, and the recorded pictures of the content layer (boards, wires, cards) with the dragged cards
// apart. Built once per document revision, selection and drag set; panning and zooming only transform it.
struct BlueprintCanvasBodyCache
{
    struct Port
    {
        QString key;
        QString label;
        BlueprintFlowKind flowKind = BlueprintFlowKind::data;
        QPointF anchor;
    };
    struct Card
    {
        QString id;
        QRectF rect;
        std::vector<Port> inputs;
        std::vector<Port> outputs;
    };
    struct Board
    {
        QString id;
        QRectF rect;
        bool collapsed = false;
        QStringList nodeIds;
    };
    struct Wire
    {
        QString id;
        QPainterPath path;
    };

    QString documentId;
    quint64 revision = 0;
    quint64 stateStamp = 0;
    std::vector<Card> cards;
    QHash<QString, int> cardIndex;
    std::vector<Board> boards;
    std::vector<Wire> wires;
    QPicture content;
    QPicture dragged;
    int builds = 0;

    const Card* card(const QString& id) const
    {
        const auto it = cardIndex.constFind(id);
        return it == cardIndex.constEnd() ? nullptr : &cards[std::size_t(*it)];
    }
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

    explicit BlueprintCanvasView(QWidget* parent = nullptr);
    ~BlueprintCanvasView() override;

    void setContextMenuHost(ContextMenuHost* host) { m_menuHost = host; }
    const BlueprintCanvasBodyCache& bodyCache();
    int cacheBuilds() const { return m_cache ? m_cache->builds : 0; }

    std::optional<BlueprintCanvasPortHit> portAt(QPointF viewPoint, std::optional<bool> output = {});
    std::optional<QString> cardAt(QPointF viewPoint);
    // The topmost board whose title bar (or collapsed block) is under the point.
    std::optional<QString> boardTitleAt(QPointF viewPoint);
    // The wire within 8 view pixels of the point.
    std::optional<QString> connectionAt(QPointF viewPoint);
    // The board the dragged nodes would drop into: the topmost expanded board holding the centre of their bounds.
    std::optional<QString> dropBoardFor(const QStringList& nodeIds, QPointF offset);

    static QRectF cardRect(const BlueprintNodeInstance& node, const BlueprintNodeSchema* schema);
    static QPainterPath connectionPath(QPointF from, QPointF to);
    static QColor flowColor(BlueprintFlowKind kind);

protected:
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

private:
    enum class Gesture
    {
        none,
        pan,
        wire,
        drag,
        band,
        board,
    };

    BlueprintCanvasController& canvas() const;
    BlueprintController& editor() const;
    void rebuildCache();
    quint64 stateStamp() const;
    void paintGrid(QPainter& p);
    void showCanvasMenu(QPoint globalPos, QPointF canvasPoint);
    void showCardMenu(QPoint globalPos, const QString& nodeId);
    void showBoardMenu(QPoint globalPos, const QString& boardId);
    void editBoard(const QString& boardId);
    void endGesture();

    std::unique_ptr<BlueprintCanvasBodyCache> m_cache;
    QPointer<ContextMenuHost> m_menuHost;
    Gesture m_gesture = Gesture::none;
    QPointF m_lastPointer;
    QPointF m_pressPointer;
    bool m_spaceHeld = false;
    bool m_dragMoved = false;
    std::optional<QString> m_pressedCard;
    std::optional<QString> m_pressedBoard;
    QSet<QString> m_dragSourceBoards;
    quint64 m_stampCounter = 0;
};

} // namespace morvi
