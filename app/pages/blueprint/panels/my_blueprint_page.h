#pragma once

#include <optional>
#include <vector>

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "blueprint_app/editor/blueprint_controller.h"
#include "common/widgets/context_menu_host.h"
#include "global/controller.h"
#include "global/rx.h"

namespace morvi {

class CollapsibleTree;
struct CollapsibleTreeNode;
class InputTextController;

enum class MyBlueprintBottomTab
{
    blueprint,
    templateTab,
};

// The my-blueprints panel's controller: its tab, and the document operations it hands to the editor.
class MyBlueprintController final : public Controller
{
    Q_OBJECT
public:
    Rx<MyBlueprintBottomTab> bottomTab{MyBlueprintBottomTab::blueprint};
    void switchBottomTab(MyBlueprintBottomTab tab);
    std::vector<BlueprintTemplate> templateItems() const;
    QCoro::Task<void> selectBlueprint(QString id);
    QCoro::Task<void> createBlankBlueprint(QString name);
    QCoro::Task<void> createByTemplate(BlueprintTemplate templ, QString name);
    QCoro::Task<bool> importBlueprint();
    QCoro::Task<void> exportBlueprint(QString id);
    void renameBlueprint(const QString& id, const QString& text);
    void deleteBlueprint(const QString& id);
};

// The date span of a quick backtest or debug run, by interval.
struct BlueprintQuickReplayDateRule
{
    int months = 0;
    int days = 0;
};
BlueprintQuickReplayDateRule resolveIntervalDateRule(const QString& interval);
QDateTime shiftDateByRule(const QDateTime& at, int days, int months);
// Start and end (epoch ms): from the rule's distance before today's 23:59:59.999 local time until then.
std::pair<qint64, qint64> resolveQuickReplayRange(const QString& interval, const QDateTime& now);
// Composite boards of one blueprint by parent (empty key for the roots), each list in board order.
QHash<QString, std::vector<BlueprintCanvasGroup>> buildCompositeTree(const std::vector<BlueprintCanvasGroup>& boards);

// The blueprint tree, the templates and the commands on blueprints, below the node panel.
class MyBlueprintPage final : public QWidget
{
    Q_OBJECT
public:
    explicit MyBlueprintPage(QWidget* parent = nullptr);
    ~MyBlueprintPage() override;

    void rebuild();
    CollapsibleTree* tree() const { return m_tree; }
    ContextMenuHost* menuHost() const { return m_menuHost; }
    QWidget* contentArea() const { return m_content; }
    QRect bottomTabRect(int index) const;

    QList<ContextMenuItem> blueprintMenuItems(const BlueprintDocument& document, bool local);
    QList<ContextMenuItem> panelMenuItems();
    void setBlueprintTarget(const BlueprintDocument& document, bool local, bool exportable);
    void setFolderTarget();
    void showCreateBlueprintDialog(std::optional<BlueprintTemplate> templ = {});
    void showRenameBlueprintDialog(const BlueprintDocument& document);
    void showDeleteBlueprintConfirmDialog(const BlueprintDocument& document);
    QCoro::Task<void> openBlueprintReplay(BlueprintDocument document, bool debug);
    QCoro::Task<void> openBlueprintTreePath(QString blueprintId, QStringList path);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void scheduleRebuild();
    void buildBlueprintList();
    void buildTemplateList();
    QList<CollapsibleTreeNode> blueprintRows(const std::vector<BlueprintDocument>& documents, bool local);
    void closeMenu();
    void focusShortcutScope();
    bool isInsideBlueprintTree(const QPoint& global) const;

    QWidget* m_content = nullptr;
    QWidget* m_body = nullptr;
    CollapsibleTree* m_tree = nullptr;
    QWidget* m_templates = nullptr;
    ContextMenuHost* m_menuHost = nullptr;
    bool m_rebuildQueued = false;
    std::optional<MyBlueprintBottomTab> m_builtTab;
};

} // namespace morvi
