/*
 * Shows a forest of nodes as indented rows with connector lines, and keeps which nodes are open
 * and which one is selected. The tree holds that state by node id, apart from the widgets, so a
 * change of state throws all rows away and builds them again from the node list. Each row paints
 * its own piece of the connector lines, and spacer widgets between rows carry the lines across the
 * gaps. Mouse input is caught by event filters in the rows, which call back into the tree; since
 * that call may rebuild, a row must not rely on itself afterwards.
 */
#include "common/widgets/collapsible_tree.h"

#include <QPointer>

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QSet>
#include <QVBoxLayout>

#include "common/widgets/house_style.h"
#include "common/widgets/icon_widget.h"
#include "common/widgets/text_widget.h"

namespace morvi {

using house::argb;

namespace {

// What a row or gap needs to draw its part of the lines. ancestorsLast has one entry per ancestor,
// root first, so its size equals depth.
struct ConnectorInputs
{
    int depth = 0;
    QList<bool> ancestorsLast;
    bool isLast = false;
};

// Draws the vertical lines of the levels above this row. An ancestor that was the last of its
// siblings has nothing below it to connect to, so its column stays empty. With depth 2 and
// ancestorsLast {false, true}, a line is drawn at x = 21.5 (column 0) and none at 47.5 (column 1).
void paintAncestorColumns(QPainter& p, const ConnectorInputs& c, int h)
{
    for (int k = 0; k < c.depth && k < c.ancestorsLast.size(); ++k) {
        if (!c.ancestorsLast[k])
            p.drawLine(QPointF(CollapsibleTree::columnX(k) + 0.5, 0), QPointF(CollapsibleTree::columnX(k) + 0.5, h));
    }
}

// The space above the first child or below a node, painted so that the connector lines run through
// it without a break.
class TreeGap final : public QWidget
{
public:
    TreeGap(ConnectorInputs c, bool top, int height, QWidget* parent)
        : QWidget(parent)
        , m_c(std::move(c))
        , m_top(top)
    {
        setFixedHeight(height);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setPen(QPen(argb(house::kOutline), 1));
        paintAncestorColumns(p, m_c, height());
        // A gap above a node leads down to that node, so its line is needed even for a last
        // sibling. Below a last sibling there is nothing more to reach.
        const bool skipOwn = !m_top && m_c.isLast;
        if (!skipOwn) {
            const qreal x = CollapsibleTree::columnX(m_c.depth) + 0.5;
            p.drawLine(QPointF(x, 0), QPointF(x, height()));
        }
    }

private:
    ConnectorInputs m_c;
    bool m_top;
};

// One row: toggle slot, icon, label and trailing part inside a frame. The widget itself paints the
// connector lines, while the frame's selection look and the mouse handling sit in eventFilter.
class TreeItem final : public QWidget
{
public:
    TreeItem(CollapsibleTree* tree, const CollapsibleTreeNode& node, ConnectorInputs c, bool selected, bool hasToggle,
             bool toggleEnabled, bool expanded, QWidget* parent)
        : QWidget(parent)
        , m_tree(tree)
        , m_node(node)
        , m_c(std::move(c))
        , m_selected(selected)
        , m_hasToggle(hasToggle)
        , m_toggleEnabled(toggleEnabled)
        , m_expanded(expanded)
    {
        auto* outer = new QHBoxLayout(this);
        // The indent is 26 per level and the frame adds 15, so the toggle box starts at 15 + 26 *
        // depth. Its centre lies 6 further, which is just what columnX(depth) returns; change one
        // and the lines miss the boxes.
        outer->setContentsMargins(qRound(m_c.depth * CollapsibleTree::kLevelStep), 0, 6, 0);
        m_frame = new QWidget;
        outer->addWidget(m_frame);
        auto* frameLayout = new QHBoxLayout(m_frame);
        frameLayout->setContentsMargins(15, 4, 15, 4);
        m_content = new QWidget;
        auto* row = new QHBoxLayout(m_content);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        // The slot keeps its size without a toggle, so labels on the same level line up.
        m_slot = new QWidget;
        m_slot->setFixedSize(20, 12);
        if (m_hasToggle) {
            // A toggle that cannot be used shows the minus sign, dimmed, whatever the stored state
            // is. This is the case for a root without children.
            auto* box = IconWidget::svg(expanded || !toggleEnabled ? QStringLiteral("assets/svg/decrease.svg")
                                                                    : QStringLiteral("assets/svg/add.svg"),
                                        IconOptions{.size = 12}, m_slot);
            box->move(0, 0);
            if (!toggleEnabled) {
                auto* dim = new QGraphicsOpacityEffect(box);
                dim->setOpacity(0.45);
                box->setGraphicsEffect(dim);
            }
            m_toggleBox = box;
        }
        row->addWidget(m_slot, 0, Qt::AlignVCenter);
        row->addSpacing(6);
        if (!node.icon.isEmpty()) {
            row->addWidget(IconWidget::svg(node.icon, IconOptions{.size = 12}), 0, Qt::AlignVCenter);
            row->addSpacing(8);
        }
        QWidget* label = nullptr;
        // Selected rows prefer their own view. If the chosen function returns null, the plain
        // title is used; a null from selectedTitleView does not fall back to titleView.
        if (selected && node.selectedTitleView)
            label = node.selectedTitleView();
        else if (node.titleView)
            label = node.titleView();
        if (!label) {
            auto* t = new TextWidget(node.title, TextStyle{selected ? QColor(Qt::white) : argb(house::kText), 12, 500, {}});
            t->setSoftWrap(false);
            t->setOverflow(TextOverflow::ellipsis);
            label = t;
        }
        row->addWidget(label, 1, Qt::AlignVCenter);
        QWidget* trailing = node.trailing ? node.trailing() : nullptr;
        if (trailing) {
            row->addSpacing(8);
            row->addWidget(trailing, 0, Qt::AlignVCenter);
        }
        QWidget* finished = m_content;
        // A wrapper gets the finished row and must put it inside the widget it returns, because
        // the filters and hit tests below still work on m_content. Null means no wrapping.
        if (node.rowWrapper) {
            if (QWidget* wrapped = node.rowWrapper(m_content))
                finished = wrapped;
        }
        frameLayout->addWidget(finished);
        // The frame is watched for painting and the content for mouse events.
        m_frame->installEventFilter(this);
        m_content->installEventFilter(this);
        // The row takes the pointer, except over its trailing part, which may hold actions of its own ("Add").
        for (QWidget* w : m_content->findChildren<QWidget*>())
            if (!trailing || (w != trailing && !trailing->isAncestorOf(w)))
                w->setAttribute(Qt::WA_TransparentForMouseEvents);
        // A press on the trailing part selects the node too; its own controls still get the press.
        m_trailing = trailing;
        // The filter has to sit on the inner widgets as well, since a control that accepts a press
        // does not pass it to its parent. Just the widgets present now are covered; one added to
        // the trailing part later gets no filter.
        if (trailing) {
            trailing->installEventFilter(this);
            for (QWidget* w : trailing->findChildren<QWidget*>())
                w->installEventFilter(this);
        }
    }

    bool toggleShown() const { return m_hasToggle; }
    bool toggleEnabled() const { return m_toggleEnabled; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Returning false lets the frame's normal painting follow after the selection border and
        // tint are drawn.
        if (watched == m_frame && event->type() == QEvent::Paint) {
            QPainter p(m_frame);
            p.setRenderHint(QPainter::Antialiasing);
            const QRectF r = QRectF(m_frame->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
            if (m_selected) {
                p.setPen(QPen(argb(house::kAccent), 1));
                p.setBrush(house::withAlpha(argb(house::kAccent), 0.1));
            } else {
                p.setPen(QPen(Qt::transparent, 1));
                p.setBrush(Qt::NoBrush);
            }
            p.drawRect(r);
            return false;
        }
        // The type check comes first because the cast to QWidget is valid for widgets alone.
        if (m_trailing && watched->isWidgetType()
            && (watched == m_trailing || m_trailing->isAncestorOf(static_cast<QWidget*>(watched)))) {
            // The selection is applied once the press is over: a rebuild now would take the control away
            // before its release.
            if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)
                m_trailingPressed = true;
            if (event->type() == QEvent::MouseButtonRelease && m_trailingPressed) {
                // Cleared at the first release, so the same release passed up from an inner widget
                // to its parent cannot queue a second selection.
                m_trailingPressed = false;
                QPointer<CollapsibleTree> tree = m_tree;
                const QString id = m_node.id;
                // The call is queued so that the control finishes its release before the rows are
                // rebuilt. The lambda holds a copy of the id and a guarded tree pointer, not this
                // item, which may be gone by then.
                QMetaObject::invokeMethod(m_tree, [tree, id] {
                    if (tree)
                        tree->select(id);
                }, Qt::QueuedConnection);
            }
            return false;
        }
        if (watched != m_content)
            return false;
        if (event->type() == QEvent::MouseButtonPress) {
            auto* me = static_cast<QMouseEvent*>(event);
            const QString id = m_node.id;
            CollapsibleTree* tree = m_tree;
            // The slot is 20 by 12; 4 more pixels above and below make a 20 by 20 target. The
            // geometry and the event position are both relative to m_content, so they compare
            // directly.
            const bool onToggle = m_toggleEnabled && m_slot->geometry().adjusted(0, -4, 0, 4).contains(me->position().toPoint());
            const auto onSecondary = m_node.onSecondaryTapDown;
            const QPoint global = me->globalPosition().toPoint();
            const QPoint local = me->position().toPoint();
            const bool secondary = me->button() == Qt::RightButton;
            m_pressedPrimary = me->button() == Qt::LeftButton;
            // Rebuilding deletes this item: only locals are used from here on.
            tree->select(id);
            if (secondary && onSecondary)
                onSecondary(global, local);
            // A secondary press on the toggle selects the row but leaves it as open or closed as
            // it was.
            if (onToggle && !secondary)
                tree->toggle(id);
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* me = static_cast<QMouseEvent*>(event);
            if (me->button() == Qt::LeftButton && m_node.onTap)
                m_node.onTap();
            return true;
        }
        if (event->type() == QEvent::MouseButtonDblClick) {
            m_tree->doubleTap(m_node.id);
            return true;
        }
        return false;
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setPen(QPen(argb(house::kOutline), 1));
        const int h = height();
        paintAncestorColumns(p, m_c, h);
        const qreal xd = CollapsibleTree::columnX(m_c.depth) + 0.5;
        // Roots have no parent line to join, so they draw no vertical line here. A last sibling
        // stops at half height, where the stub turns off; others run on to the next sibling.
        if (m_c.depth > 0)
            p.drawLine(QPointF(xd, 0), QPointF(xd, m_c.isLast ? h / 2.0 : h));
        // The stub runs from the column to the right end of the 20 wide slot. At depth 1 that is
        // from 47.5 to 61.
        p.drawLine(QPointF(xd, h / 2.0 + 0.5), QPointF(15 + CollapsibleTree::kLevelStep * m_c.depth + 20, h / 2.0 + 0.5));
        // The toggle box covers the start of the stub.
        if (m_hasToggle) {
            const QRectF box(15 + CollapsibleTree::kLevelStep * m_c.depth, h / 2.0 - 6, 12, 12);
            p.fillRect(box, m_selected ? argb(0xFF332A26) : argb(0xFF222222));
        }
    }

private:
    CollapsibleTree* m_tree;
    // Becomes null if the trailing widget is deleted on its own, and the filter then skips its
    // branch.
    QPointer<QWidget> m_trailing;
    bool m_trailingPressed = false;
    // A copy, so the id and callbacks stay valid when setNodes replaces the tree's list while this
    // row still waits for deletion.
    CollapsibleTreeNode m_node;
    ConnectorInputs m_c;
    bool m_selected;
    bool m_hasToggle;
    bool m_toggleEnabled;
    bool m_expanded;
    bool m_pressedPrimary = false;
    QWidget* m_frame = nullptr;
    QWidget* m_content = nullptr;
    QWidget* m_slot = nullptr;
    QWidget* m_toggleBox = nullptr;
};

} // namespace

CollapsibleTree::CollapsibleTree(QList<CollapsibleTreeNode> nodes, qreal indent, qreal rootSpacing, QWidget* parent)
    : QWidget(parent)
    , m_nodes(std::move(nodes))
    , m_indent(indent)
    , m_rootSpacing(rootSpacing)
{
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    // The open states must exist before the rows are built, because buildNode reads them.
    syncNodes();
    rebuild();
}

void CollapsibleTree::setNodes(QList<CollapsibleTreeNode> nodes)
{
    m_nodes = std::move(nodes);
    syncNodes();
    rebuild();
}

// Brings the stored state in line with the current nodes. A new id takes the node's own expanded
// flag. For a known id, expanded = true opens a closed node again, but expanded = false does not
// close one that is open. Ids that are gone are forgotten, so a node that returns later starts
// from its flag. Ids must be unique over the whole forest, as duplicates would share one state.
void CollapsibleTree::syncNodes()
{
    QSet<QString> seen;
    std::function<void(const QList<CollapsibleTreeNode>&)> walk = [&](const QList<CollapsibleTreeNode>& list) {
        for (const CollapsibleTreeNode& n : list) {
            seen.insert(n.id);
            auto it = m_expandedById.find(n.id);
            if (it == m_expandedById.end())
                m_expandedById.insert(n.id, n.expanded);
            else if (!it.value() && n.expanded)
                it.value() = true;
            walk(n.children);
        }
    };
    walk(m_nodes);
    for (auto it = m_expandedById.begin(); it != m_expandedById.end();) {
        if (!seen.contains(it.key()))
            it = m_expandedById.erase(it);
        else
            ++it;
    }
    if (m_selectedId && !seen.contains(*m_selectedId))
        m_selectedId.reset();
}

bool CollapsibleTree::isExpanded(const QString& id) const
{
    return m_expandedById.value(id, false);
}

// Flips the stored state; an id without an entry counts as closed and becomes open. The node
// itself is not changed.
void CollapsibleTree::toggle(const QString& id)
{
    m_expandedById[id] = !m_expandedById.value(id, false);
    rebuild();
}

void CollapsibleTree::select(const QString& id)
{
    // The early return also spares the row under the pointer from being rebuilt when it is pressed
    // again.
    if (m_selectedId == id)
        return;
    m_selectedId = id;
    rebuild();
}

// Searches depth first for the node. Its own double-tap action replaces the default, which opens
// or closes a node that has children; a leaf without an action does nothing.
void CollapsibleTree::doubleTap(const QString& id)
{
    std::function<const CollapsibleTreeNode*(const QList<CollapsibleTreeNode>&)> find =
        [&](const QList<CollapsibleTreeNode>& list) -> const CollapsibleTreeNode* {
        for (const CollapsibleTreeNode& n : list) {
            if (n.id == id)
                return &n;
            if (const CollapsibleTreeNode* c = find(n.children))
                return c;
        }
        return nullptr;
    };
    const CollapsibleTreeNode* node = find(m_nodes);
    if (!node)
        return;
    if (node->onDoubleTap)
        node->onDoubleTap();
    else if (!node->children.isEmpty())
        toggle(id);
}

void CollapsibleTree::tap(const QString& id)
{
    std::function<const CollapsibleTreeNode*(const QList<CollapsibleTreeNode>&)> find =
        [&](const QList<CollapsibleTreeNode>& list) -> const CollapsibleTreeNode* {
        for (const CollapsibleTreeNode& n : list) {
            if (n.id == id)
                return &n;
            if (const CollapsibleTreeNode* c = find(n.children))
                return c;
        }
        return nullptr;
    };
    // A copy: the tap may rebuild the nodes.
    const CollapsibleTreeNode* node = find(m_nodes);
    if (node && node->onTap) {
        const auto onTap = node->onTap;
        onTap();
    }
}

// Computed from the nodes and the stored state, not from widgets. Its test for going into the
// children must stay the same as the one in buildNode, or the list and the rows on screen would
// differ.
QStringList CollapsibleTree::shownIds() const
{
    QStringList out;
    std::function<void(const QList<CollapsibleTreeNode>&)> walk = [&](const QList<CollapsibleTreeNode>& list) {
        for (const CollapsibleTreeNode& n : list) {
            out << n.id;
            if (!n.children.isEmpty() && m_expandedById.value(n.id, n.expanded))
                walk(n.children);
        }
    };
    walk(m_nodes);
    return out;
}

QWidget* CollapsibleTree::itemWidget(const QString& id) const
{
    // Null for an unknown id and for a node inside a closed parent, as no row is built for it.
    return m_items.value(id, nullptr);
}

bool CollapsibleTree::toggleShown(const QString& id) const
{
    // The cast holds because buildNode puts nothing but TreeItem objects into m_items.
    auto* item = static_cast<TreeItem*>(itemWidget(id));
    return item && item->toggleShown();
}

bool CollapsibleTree::toggleEnabled(const QString& id) const
{
    auto* item = static_cast<TreeItem*>(itemWidget(id));
    return item && item->toggleEnabled();
}

void CollapsibleTree::rebuild()
{
    // Deleted later: the press that asked for the rebuild may still be inside an item.
    if (m_body) {
        m_body->hide();
        m_body->deleteLater();
    }
    // The stored pointers belong to the old body, which is about to be deleted, so they go before
    // new rows are added.
    m_items.clear();
    m_body = new QWidget(this);
    auto* l = new QVBoxLayout(m_body);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    for (int i = 0; i < m_nodes.size(); ++i) {
        const bool last = i == m_nodes.size() - 1;
        // Roots take their spacing below them, and the last root gets none.
        buildNode(m_nodes[i], 0, {}, last, last ? 0 : m_rootSpacing, 0);
    }
    l->addStretch(1);
    layout()->addWidget(m_body);
    m_body->show();
}

// Adds a node and its open subtree to the body in reading order: top gap, row, children, bottom
// gap. The layout shows them in the order they are added, so these steps cannot be swapped.
void CollapsibleTree::buildNode(const CollapsibleTreeNode& node, int depth, const QList<bool>& ancestorsLast,
                                bool isLast, qreal bottomSpacing, qreal topSpacing)
{
    auto* l = static_cast<QVBoxLayout*>(m_body->layout());
    const bool hasChildren = !node.children.isEmpty();
    const bool expanded = m_expandedById.value(node.id, node.expanded);
    const bool selected = m_selectedId == node.id;
    // A root with showToggle gets a toggle even without children, though a disabled one; deeper
    // leaves get none.
    const bool hasToggle = node.showToggle && (hasChildren || depth == 0);
    const ConnectorInputs c{depth, ancestorsLast, isLast};
    if (topSpacing > 0)
        l->addWidget(new TreeGap(c, true, qRound(topSpacing), m_body));
    auto* item = new TreeItem(this, node, c, selected, hasToggle, hasToggle && hasChildren, expanded, m_body);
    m_items.insert(node.id, item);
    l->addWidget(item);
    if (hasChildren && expanded) {
        QList<bool> childAncestors = ancestorsLast;
        // The child's list is this node's list plus this node's own flag, which keeps its size
        // equal to the child's depth.
        childAncestors << isLast;
        const qreal gap = depth == 0 ? 10 : 7;
        for (int i = 0; i < node.children.size(); ++i) {
            const bool childLast = i == node.children.size() - 1;
            // The first child has a gap above it and each child but the last has one below. Two
            // children of a root give: gap 10, child, gap 10, child.
            buildNode(node.children[i], depth + 1, childAncestors, childLast, childLast ? 0 : gap, i == 0 ? gap : 0);
        }
    }
    if (bottomSpacing > 0)
        l->addWidget(new TreeGap(c, false, qRound(bottomSpacing), m_body));
}

} // namespace morvi
