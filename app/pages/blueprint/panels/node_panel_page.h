#pragma once

#include <optional>
#include <vector>

#include <QWidget>

#include "blueprint_core/models/node_schema.h"
#include "global/controller.h"

class QScrollArea;
class QVariantAnimation;

namespace morvi {

class InputWidget;

// The node panel's controller: no state of its own; the keyword, the filter and the list are the editor's.
class NodePanelController final : public Controller
{
    Q_OBJECT
public:
    std::vector<std::pair<BlueprintNodeCategory, std::vector<BlueprintNodeSchema>>> groupedNodes() const;
    void setKeyword(const QString& text);
    void setCategory(const std::optional<BlueprintNodeCategory>& category);
    // Adds a node of the schema at the centre of the visible canvas.
    void addNode(const BlueprintNodeSchema& schema);
};

// The category column: twelve rows, the selected one marked by a sliding orange band.
class NodeCategoryTabs final : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 90;
    static constexpr int kRowHeight = 34;
    static constexpr int kTop = 16;
    explicit NodeCategoryTabs(QWidget* parent = nullptr);
    static const std::vector<std::optional<BlueprintNodeCategory>>& entries();
    int selectedIndex() const;
    qreal bandTop() const { return m_bandTop; }
    // How far a row's label is in the selected style: 0 grey and regular, 1 white and semi-bold.
    qreal labelEmphasis(int index) const;
    bool sliding() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void follow();
    int m_selected = 0;
    int m_previous = 0;
    qreal m_progress = 1;
    qreal m_bandFrom = kTop;
    qreal m_bandTo = kTop;
    qreal m_bandTop = kTop;
    QVariantAnimation* m_animation = nullptr;
};

// One catalogue entry: name, description, Add; dragged onto the canvas it adds the node where it is dropped.
class NodeTile final : public QWidget
{
    Q_OBJECT
public:
    NodeTile(BlueprintNodeSchema schema, QWidget* parent = nullptr);
    const BlueprintNodeSchema& schema() const { return m_schema; }
    QRect addButtonRect() const;
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QStringList descriptionLines(int width) const;
    BlueprintNodeSchema m_schema;
    QPoint m_pressAt;
    bool m_pressed = false;
    bool m_dragging = false;
};

// The catalogue at the top of the editor's left column: search, category column and node list.
class NodePanelPage final : public QWidget
{
    Q_OBJECT
public:
    explicit NodePanelPage(QWidget* parent = nullptr);
    InputWidget* searchField() const { return m_search; }
    QList<NodeTile*> tiles() const;
    NodeCategoryTabs* categories() const { return m_categories; }
    void rebuildList();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    InputWidget* m_search = nullptr;
    NodeCategoryTabs* m_categories = nullptr;
    QScrollArea* m_list = nullptr;
    bool m_rebuildQueued = false;
};

} // namespace morvi
