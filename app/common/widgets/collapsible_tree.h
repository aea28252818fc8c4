#pragma once

#include <functional>
#include <optional>

#include <QHash>
#include <QWidget>

namespace morvi {

struct CollapsibleTreeNode
{
    QString id;
    QString title;  // text key of the label
    std::function<QWidget*()> titleView;          // replaces `title` when set
    std::function<QWidget*()> selectedTitleView;  // label while selected
    QString icon;                                 // SVG asset shown before the label
    std::function<QWidget*()> trailing;
    QList<CollapsibleTreeNode> children;
    bool expanded = false;
    bool showToggle = true;
    std::function<void()> onTap;
    std::function<void()> onDoubleTap;
    std::function<void(const QPoint& global, const QPoint& local)> onSecondaryTapDown;
    std::function<QWidget*(QWidget* row)> rowWrapper;
};

// A forest of indented rows with plus/minus toggles, one selection and connector lines.
class CollapsibleTree final : public QWidget
{
    Q_OBJECT

public:
    static constexpr qreal kLevelStep = 26;

    CollapsibleTree(QList<CollapsibleTreeNode> nodes, qreal indent = 16, qreal rootSpacing = 10,
                    QWidget* parent = nullptr);

    void setNodes(QList<CollapsibleTreeNode> nodes);
    bool isExpanded(const QString& id) const;
    std::optional<QString> selectedId() const { return m_selectedId; }
    void toggle(const QString& id);
    void select(const QString& id);
    void doubleTap(const QString& id);
    // Runs the node's tap action, as a press and release on its row does.
    void tap(const QString& id);
    // Shown rows (ids) in order, and each item's geometry (tests).
    QStringList shownIds() const;
    QWidget* itemWidget(const QString& id) const;
    bool toggleShown(const QString& id) const;
    bool toggleEnabled(const QString& id) const;
    static qreal columnX(int level) { return 15 + kLevelStep * level + 6; }

private:
    void syncNodes();
    void rebuild();
    void buildNode(const CollapsibleTreeNode& node, int depth, const QList<bool>& ancestorsLast, bool isLast,
                   qreal bottomSpacing, qreal topSpacing);

    QList<CollapsibleTreeNode> m_nodes;
    qreal m_indent;
    qreal m_rootSpacing;
    QHash<QString, bool> m_expandedById;
    std::optional<QString> m_selectedId;
    QHash<QString, QWidget*> m_items;
    QWidget* m_body = nullptr;
};

} // namespace morvi
