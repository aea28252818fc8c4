/*
 * Shows the blueprint library as a page with two tabs, a tree of local and market blueprints and a
 * list of templates, and runs the commands on them. Controller notifications queue one rebuild,
 * which reads the controllers again and refills the body for the selected tab. Clicks and
 * right-clicks first choose a target, which installs the shortcut handlers, so the menu and the
 * keyboard act on the same blueprint. Commands go through the page's controller or straight to the
 * editor controller as coroutines, and results return to the page as notifications. The page can
 * die while a dialog or a launch is pending, so stored callbacks hold it by QPointer and test it
 * before use.
 */
#include "pages/blueprint/panels/my_blueprint_page.h"

#include <cmath>

#include <QDebug>
#include <QLineEdit>
#include <QPainterPath>
#include <QTimeZone>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "blueprint_app/editor/blueprint_editor_hooks.h"
#include "blueprint_core/models/json_text.h"
#include "common/i18n/translation.h"
#include "common/services/config_service.h"
#include "common/shortcuts/shortcut_bridges.h"
#include "common/shortcuts/shortcut_definition.h"
#include "common/shortcuts/shortcut_hint_service.h"
#include "common/widgets/app_alert_dialog.h"
#include "common/widgets/collapsible_tree.h"
#include "common/widgets/icon_widget.h"
#include "common/widgets/input_widget.h"
#include "global/service_registry.h"
#include "pages/blueprint/panels/blueprint_value_controls.h"
#include "pages/home/resources/resource_blueprint_hooks.h"
#include "pages/window/blueprint_trade_mount/blueprint_trade_mount_dialog.h"
#include "windowing/widgets/app_shortcut_host.h"

namespace morvi {

using namespace blueprint_panels;

namespace {

// These heights are used as the layout margins of the content and again when painting and hit
// testing. The header and the tab strip are painted by the page itself, beneath its children, so
// the margins must leave exactly these bands free.
constexpr int kHeaderHeight = 36;
constexpr int kTabStripHeight = 30;

BlueprintController& editor()
{
    return find<BlueprintController>();
}

// Registers the page's controller on first use. The isPrepared test covers the time between
// lazyPut and the first find, when a factory is already waiting and must not be put in a second
// time.
MyBlueprintController& myBlueprints()
{
    auto& registry = ServiceRegistry::instance();
    if (!registry.isRegistered<MyBlueprintController>() && !registry.isPrepared<MyBlueprintController>())
        registry.lazyPut<MyBlueprintController>([] { return std::make_unique<MyBlueprintController>(); });
    return find<MyBlueprintController>();
}

// Null when no execution hooks are registered; openBlueprintReplay then opens the blueprint's tab
// but launches nothing.
BlueprintExecutionHooks* executionHooks()
{
    auto& registry = ServiceRegistry::instance();
    return registry.isRegistered<BlueprintExecutionHooks>() ? registry.tryFind<BlueprintExecutionHooks>() : nullptr;
}

// Runs a command nobody waits for. A std::exception thrown by the task is logged here, since there
// is no caller left to receive it.
void detach(QCoro::Task<void> task)
{
    // The task is a parameter, not a capture: parameters are moved into the coroutine's frame and
    // live until it ends, while the lambda object with its captures is gone after this statement.
    [](QCoro::Task<void> t) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (const std::exception& e) {
            qWarning().noquote() << "[MyBlueprint] command failed:" << e.what();
        }
    }(std::move(task));
}

// True when the list begins with the whole prefix; an empty prefix matches any list. Callers that
// need equality compare the sizes as well.
bool pathStartsWith(const QStringList& list, const QStringList& prefix)
{
    if (list.size() < prefix.size())
        return false;
    for (qsizetype i = 0; i < prefix.size(); ++i)
        if (list[i] != prefix[i])
            return false;
    return true;
}

// A tree row's label: a tinted icon and one elided line.
class RowLabel final : public QWidget
{
public:
    // The text is not a child widget but painted in paintEvent, so the row can become narrower
    // than its text. An empty icon name leaves the icon out.
    RowLabel(QString icon, qreal iconSize, QRgb iconColor, QString text, QRgb textColor, qreal fontSize = 12)
        : m_text(std::move(text))
        , m_textColor(textColor)
        , m_fontSize(fontSize)
    {
        auto* h = new QHBoxLayout(this);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(6);
        if (!icon.isEmpty()) {
            IconOptions o;
            o.size = iconSize;
            o.color = QColor::fromRgba(iconColor);
            h->addWidget(IconWidget::svg(icon, o));
        }
        h->addStretch(1);
        setMinimumHeight(22);
        // The painted text must start where the layout's icon ends, so this repeats the spacing of
        // 6 set above: a 12 px icon puts the text at x = 18, a 15 px icon at x = 21, no icon at x
        // = 0.
        m_iconWidth = icon.isEmpty() ? 0 : int(iconSize) + 6;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QFont f = p.font();
        f.setPixelSize(int(m_fontSize));
        p.setFont(f);
        p.setPen(QColor::fromRgba(m_textColor));
        const QRect r(m_iconWidth, 0, width() - m_iconWidth, height());
        p.drawText(r, Qt::AlignVCenter | Qt::AlignLeft, p.fontMetrics().elidedText(m_text, Qt::ElideRight, r.width()));
    }

private:
    QString m_text;
    QRgb m_textColor;
    qreal m_fontSize;
    int m_iconWidth = 0;
};

} // namespace

// ---- controller -----------------------------------------------------------------------------------------------------

void MyBlueprintController::switchBottomTab(MyBlueprintBottomTab tab)
{
    // A click on the tab already selected sets nothing and so causes no rebuild.
    if (bottomTab.value() != tab)
        bottomTab.set(tab);
}

// Returns copies, so a caller's loop does not depend on the editor's list staying unchanged.
// Without an editor controller the result is empty, and the template tab shows its "no_templates"
// line.
std::vector<BlueprintTemplate> MyBlueprintController::templateItems() const
{
    auto* e = tryFind<BlueprintController>();
    if (!e)
        return {};
    return std::vector<BlueprintTemplate>(e->templates.items().begin(), e->templates.items().end());
}

QCoro::Task<void> MyBlueprintController::selectBlueprint(QString id)
{
    auto opening = editor().selectBlueprintWithLoading(id);
    co_await std::move(opening);
}

QCoro::Task<void> MyBlueprintController::createBlankBlueprint(QString name)
{
    auto creation = editor().createBlueprintWithLoading(name);
    co_await std::move(creation);
}

QCoro::Task<void> MyBlueprintController::createByTemplate(BlueprintTemplate templ, QString name)
{
    // The task is named: a temporary argument inside a co_await expression is destroyed twice by this compiler.
    std::optional<BlueprintTemplate> chosen = std::move(templ);
    auto creation = editor().createBlueprintWithLoading(name, std::move(chosen));
    co_await std::move(creation);
    // Reached only once the creation has finished without an exception. The user then leaves the
    // template tab and sees the tree that holds the new blueprint.
    switchBottomTab(MyBlueprintBottomTab::blueprint);
}

QCoro::Task<bool> MyBlueprintController::importBlueprint()
{
    co_return co_await editor().importBlueprint();
}

QCoro::Task<void> MyBlueprintController::exportBlueprint(QString id)
{
    auto exporting = editor().exportBlueprint(id);
    co_await std::move(exporting);
}

void MyBlueprintController::renameBlueprint(const QString& id, const QString& text)
{
    editor().renameBlueprint(id, text);
}

void MyBlueprintController::deleteBlueprint(const QString& id)
{
    editor().deleteBlueprint(id);
}

// ---- dates --------------------------------------------------------------------------------------------------------

BlueprintQuickReplayDateRule resolveIntervalDateRule(const QString& raw)
{
    // The match is exact after trimming and respects case, so "1M" is not taken for "1m". Longer
    // intervals get a longer replay range.
    const QString interval = raw.trimmed();
    if (interval == QStringLiteral("1m"))
        return {0, 3};
    if (interval == QStringLiteral("5m"))
        return {0, 15};
    if (interval == QStringLiteral("15m"))
        return {1, 0};
    if (interval == QStringLiteral("30m"))
        return {3, 0};
    if (interval == QStringLiteral("1h"))
        return {6, 0};
    if (interval == QStringLiteral("4h") || interval == QStringLiteral("1d"))
        return {12, 0};
    // An unknown or empty interval gets the same rule as "15m".
    return {1, 0};
}

// Moves a time by months first and then by days, and returns midnight of the resulting date in the
// time's own zone. Negative numbers go back. Even with both at zero the time of day is dropped.
QDateTime shiftDateByRule(const QDateTime& at, int days, int months)
{
    QDateTime t = at;
    if (months != 0) {
        // Months are counted from year 0 so that crossing a year needs no special case. January
        // 2024 minus 3 gives 24288 + 0 - 3 = 24285, which is year 2023 with remainder 9, so
        // October 2023.
        const int k = t.date().year() * 12 + (t.date().month() - 1) + months;
        // Integer division in C++ rounds towards zero, so negative counts need their own form to
        // round down: k = -1 gives year -1, and the next line gives month 12.
        const int year = k >= 0 ? k / 12 : -((-k + 11) / 12);
        const int month = ((k % 12) + 12) % 12 + 1;
        // The day is cut to the length of the target month, because QDate would be invalid
        // otherwise. 31 March 2024 minus one month becomes 29 February 2024.
        const int day = std::min(t.date().day(), QDate(year, month, 1).daysInMonth());
        t = QDateTime(QDate(year, month, day), QTime(0, 0), t.timeZone());
    }
    // Days are moved as spans of 24 hours; the return below then cuts the result to midnight of
    // the date it falls on.
    if (days != 0)
        t = t.addMSecs(qint64(days) * 24 * 3600 * 1000);
    return QDateTime(t.date(), QTime(0, 0), t.timeZone());
}

std::pair<qint64, qint64> resolveQuickReplayRange(const QString& interval, const QDateTime& now)
{
    const BlueprintQuickReplayDateRule rule = resolveIntervalDateRule(interval);
    const QDateTime end(now.date(), QTime(23, 59, 59, 999), now.timeZone());
    const QDateTime start = shiftDateByRule(end, -rule.days, -rule.months);
    return {start.toMSecsSinceEpoch(), end.toMSecsSinceEpoch()};
}

// Derives the nesting of composite boards from their node sets, as a map from a parent's id to its
// direct children. Boards without a parent are stored under the empty string, which is where
// blueprintRows starts. Children keep the order of the input. Each board is compared with each
// other one, so the cost grows with the square of their number.
QHash<QString, std::vector<BlueprintCanvasGroup>> buildCompositeTree(const std::vector<BlueprintCanvasGroup>& boards)
{
    std::vector<const BlueprintCanvasGroup*> composite;
    for (const BlueprintCanvasGroup& b : boards)
        if (b.composite)
            composite.push_back(&b);
    // As sets, the node ids compare regardless of order, and repeated ids count once in the sizes
    // below.
    auto members = [](const BlueprintCanvasGroup& b) { return QSet<QString>(b.nodeIds.begin(), b.nodeIds.end()); };
    QHash<QString, std::vector<BlueprintCanvasGroup>> out;
    for (const BlueprintCanvasGroup* b : composite) {
        const QSet<QString> mine = members(*b);
        const BlueprintCanvasGroup* parent = nullptr;
        qsizetype parentSize = 0;
        for (const BlueprintCanvasGroup* c : composite) {
            if (c == b)
                continue;
            const QSet<QString> theirs = members(*c);
            // A parent must hold strictly more nodes. Two boards with equal sets therefore become
            // siblings, and no board can end up beneath itself, which keeps the recursion in
            // blueprintRows finite.
            if (theirs.size() <= mine.size() || !theirs.contains(mine))
                continue;
            // The smallest containing board is the direct parent. With A = {1,2,3,4}, B = {1,2,3}
            // and C = {1,2}, both A and B contain C, but C goes under B and B under A. Among
            // parents of equal size the first in the input stays.
            if (!parent || theirs.size() < parentSize) {
                parent = c;
                parentSize = theirs.size();
            }
        }
        out[parent ? parent->id : QString()].push_back(*b);
    }
    return out;
}

// ---- page -----------------------------------------------------------------------------------------------------------

MyBlueprintPage::MyBlueprintPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("my_blueprint_page"));
    (void)myBlueprints();
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("my_blueprint_content"));
    // The content must be able to take focus, because focusShortcutScope gives it the focus
    // whenever a target is chosen.
    m_content->setFocusPolicy(Qt::StrongFocus);
    // The content covers the page, so presses on the painted tab strip arrive here and not at the
    // page. The filter turns them into tab switches.
    m_content->installEventFilter(this);
    auto* v = new QVBoxLayout(m_content);
    v->setContentsMargins(0, kHeaderHeight, 0, kTabStripHeight);
    v->setSpacing(0);
    // The header's icon, left of the title.
    IconOptions headerIcon;
    headerIcon.size = 13;
    headerIcon.color = QColor::fromRgba(kGrey);
    auto* icon = IconWidget::svg(QStringLiteral("assets/svg/blueprint_box.svg"), headerIcon, m_content);
    icon->setObjectName(QStringLiteral("my_blueprints_header_icon"));
    // Lets presses on the icon through to the content beneath, so a right-click there opens the
    // panel menu like the rest of the header.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    icon->setGeometry(11, (kHeaderHeight - 13) / 2, 13, 13);
    m_body = new QWidget;
    auto* bv = new QVBoxLayout(m_body);
    bv->setContentsMargins(0, 0, 0, 0);
    v->addWidget(m_body, 1);
    // The widgets nest as menu host, shortcut host, content. Focus inside the content is thus also
    // inside the host that carries the global and the blueprint page's shortcut scopes.
    auto* shortcutHost = new AppShortcutHost(m_content, {ShortcutScopes::global(), ShortcutScopes::myBlueprint()}, {}, true);
    ContextMenuHostOptions menu;
    menu.minWidth = 240;
    menu.maxWidth = 240;
    m_menuHost = new ContextMenuHost(shortcutHost, menu);
    m_menuHost->setObjectName(QStringLiteral("my_blueprint_menu_host"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_menuHost);

    BlueprintController& e = editor();
    // Everything the rows, the template list or the tab strip are built from is watched here. A
    // new source of displayed data needs its notifier in this list, or the page keeps showing the
    // old state. With the page as context object, the connections end with it.
    for (RxNotifier* n : {e.blueprints().notifier(), e.state.activeBlueprintId.notifier(), e.state.compositeScopeGroupIds.notifier(),
                          e.documentRevision.notifier(), e.templates.notifier(), myBlueprints().bottomTab.notifier()})
        connect(n, &RxNotifier::changed, this, [this] { scheduleRebuild(); });
    connect(&e, &Controller::updated, this, [this](const QString& id) {
        if (id == QStringLiteral("my_blueprint"))
            scheduleRebuild();
    });
    if (auto* config = tryFind<ConfigService>())
        connect(config, &ConfigService::uiLocaleChanged, this, [this] { scheduleRebuild(); });
    // The first build runs at once and not through the timer, so the page has its content when the
    // constructor returns.
    rebuild();
}

MyBlueprintPage::~MyBlueprintPage() = default;

// Merges a burst of changes into one rebuild. One action can fire several of the notifiers, and
// the rebuild runs only when control is back in the event loop, after the code that made the
// changes.
void MyBlueprintPage::scheduleRebuild()
{
    if (m_rebuildQueued)
        return;
    m_rebuildQueued = true;
    QTimer::singleShot(0, this, [this] { rebuild(); });
}

void MyBlueprintPage::rebuild()
{
    // Cleared before building, so that a change arriving during the build can queue another pass.
    m_rebuildQueued = false;
    const MyBlueprintBottomTab tab = myBlueprints().bottomTab.value();
    if (m_builtTab != tab) {
        // Switching tabs starts the tree afresh.
        auto* layout = m_body->layout();
        // takeAt hands the layout item to the caller, and deleting the item does not delete its
        // widget. Both therefore have to be released, the widget through deleteLater so that
        // events still pending for it can finish.
        while (QLayoutItem* item = layout->takeAt(0)) {
            if (QWidget* w = item->widget())
                w->deleteLater();
            delete item;
        }
        // buildBlueprintList decides by this pointer whether to create a tree or to refill it.
        // Left set, it would point at the widget just given up for deletion.
        m_tree = nullptr;
        m_templates = nullptr;
        m_builtTab = tab;
    }
    if (tab == MyBlueprintBottomTab::blueprint)
        buildBlueprintList();
    else
        buildTemplateList();
    // The title and the tab strip belong to no child widget, so a change of language or tab shows
    // there only when the page itself repaints.
    update();
}

// Builds one row per document with its composite boards nested below. The callbacks outlive this
// call inside the tree nodes, so they capture copies of the document, ids and titles, and the page
// by QPointer.
QList<CollapsibleTreeNode> MyBlueprintPage::blueprintRows(const std::vector<BlueprintDocument>& documents, bool local)
{
    BlueprintController& e = editor();
    const auto active = e.state.activeBlueprintId.value();
    // The boards the user has entered in the active blueprint, outermost first. The rows compare
    // their own path with it to find the one on display.
    const QStringList stack = e.state.compositeScopeGroupIds.value();
    QList<CollapsibleTreeNode> rows;
    QPointer<MyBlueprintPage> self(this);
    for (const BlueprintDocument& d : documents) {
        const QString id = d.id();
        const bool isActive = active == id;
        CollapsibleTreeNode row;
        row.id = QStringLiteral("blueprint_") + id;
        const QString name = e.blueprintDisplayName(d);
        row.titleView = [name, isActive] {
            return new RowLabel(QStringLiteral("assets/svg/blueprint_box.svg"), 12, isActive ? kAccent : kMuted, name,
                                isActive ? 0xFFFFFFFF : kGrey);
        };
        row.selectedTitleView = [name, isActive] {
            return new RowLabel(QStringLiteral("assets/svg/blueprint_box.svg"), 12, isActive ? kAccent : kMuted, name, 0xFFFFFFFF);
        };
        // A tap only makes the blueprint the target of the shortcuts; opening it takes a double
        // tap. Export is offered for a local blueprint that the editor can export.
        row.onTap = [self, d, local] {
            if (self)
                self->setBlueprintTarget(d, local, local && editor().canExportBlueprint(d.id()));
        };
        row.onDoubleTap = [self, id] {
            if (self)
                detach(self->openBlueprintTreePath(id, {}));
        };
        row.onSecondaryTapDown = [self, d, local](const QPoint& global, const QPoint&) {
            if (!self)
                return;
            self->m_menuHost->showAt(global, self->blueprintMenuItems(d, local));
        };
        // Composite boards, nested by containment.
        const auto tree = buildCompositeTree(e.canvasGroupsForDocument(d));
        // Recursive, hence a std::function and not auto. It captures locals by reference, which
        // holds because it is called only within this pass of the loop; the callbacks it creates
        // capture by value.
        std::function<QList<CollapsibleTreeNode>(const QString&, const QStringList&)> boards =
            [&](const QString& parent, const QStringList& path) {
                QList<CollapsibleTreeNode> out;
                for (const BlueprintCanvasGroup& b : tree.value(parent)) {
                    const QStringList mine = path + QStringList{b.id};
                    // With A and then B entered, the row of A is on the path but not exact: white
                    // text, muted icon, expanded. The row of B has the path [A, B], is exact and
                    // gets the accent icon. Rows of an inactive blueprint are never on the path,
                    // even if board ids coincide.
                    const bool onPath = isActive && pathStartsWith(stack, mine);
                    const bool exact = onPath && stack.size() == mine.size();
                    CollapsibleTreeNode n;
                    n.id = QStringLiteral("blueprint_group_") + id + u'_' + b.id;
                    const QString title = b.title;
                    n.titleView = [title, onPath, exact] {
                        return new RowLabel(QStringLiteral("assets/svg/sub_node.svg"), 12, exact ? kAccent : kMuted, title,
                                            onPath ? 0xFFFFFFFF : kGrey);
                    };
                    n.selectedTitleView = [title, exact] {
                        return new RowLabel(QStringLiteral("assets/svg/sub_node.svg"), 12, exact ? kAccent : kMuted, title, 0xFFFFFFFF);
                    };
                    n.children = boards(b.id, mine);
                    n.showToggle = !n.children.isEmpty();
                    n.expanded = onPath;
                    n.onDoubleTap = [self, id, mine] {
                        if (self)
                            detach(self->openBlueprintTreePath(id, mine));
                    };
                    out << n;
                }
                return out;
            };
        row.children = boards(QString(), {});
        // A blueprint with boards starts expanded, while a board row starts expanded only on the
        // path to the board on display.
        row.expanded = !row.children.isEmpty();
        row.showToggle = !row.children.isEmpty();
        rows << row;
    }
    return rows;
}

// Fills the tree with a local and a market folder. The nodes are made anew on each call, but an
// existing tree widget is kept and given the new nodes, so it and its scroll area survive until
// the tab changes.
void MyBlueprintPage::buildBlueprintList()
{
    BlueprintController& e = editor();
    QPointer<MyBlueprintPage> self(this);
    auto folder = [&](const QString& id, const QString& label, const std::vector<BlueprintDocument>& docs, bool local) {
        CollapsibleTreeNode f;
        f.id = id;
        f.titleView = [label] { return new RowLabel(QStringLiteral("assets/svg/folders.svg"), 15, kGrey, lookUpText(label), kGrey); };
        f.selectedTitleView = [label] {
            return new RowLabel(QStringLiteral("assets/svg/folders.svg"), 15, kGrey, lookUpText(label), 0xFFFFFFFF);
        };
        f.expanded = true;
        f.children = blueprintRows(docs, local);
        // An empty folder gets one small placeholder row without a toggle or callbacks, so it
        // still says that there is nothing in it.
        if (f.children.isEmpty()) {
            CollapsibleTreeNode empty;
            empty.id = id + QStringLiteral("_empty");
            empty.titleView = [] { return new RowLabel(QString(), 0, kMuted, lookUpText(QStringLiteral("no_blueprints")), kMuted, 10); };
            empty.showToggle = false;
            f.children << empty;
        }
        // The nodes are built before the tree exists on the first call, so the tree is read
        // through the page when the double tap happens.
        f.onDoubleTap = [self, id] {
            if (self && self->m_tree)
                self->m_tree->toggle(id);
        };
        // The panel menu creates and imports blueprints, which concerns the local folder; the
        // market folder gets no menu of its own.
        if (local)
            f.onSecondaryTapDown = [self](const QPoint& global, const QPoint&) {
                if (self)
                    self->m_menuHost->showAt(global, self->panelMenuItems());
            };
        return f;
    };
    QList<CollapsibleTreeNode> nodes{folder(QStringLiteral("my_blueprints_local"), QStringLiteral("local"), e.localBlueprints(), true),
                                     folder(QStringLiteral("my_blueprints_market"), QStringLiteral("extensions"),
                                            e.marketBlueprints(), false)};
    if (!m_tree) {
        m_tree = new CollapsibleTree(nodes);
        m_tree->setObjectName(QStringLiteral("my_blueprint_tree"));
        auto* scroll = panelScrollArea();
        scroll->setObjectName(QStringLiteral("my_blueprint_tree_scroll"));
        auto* holder = new QWidget;
        auto* hv = new QVBoxLayout(holder);
        hv->setContentsMargins(0, 6, 0, 0);
        hv->addWidget(m_tree);
        hv->addStretch(1);
        // The holder also covers the blank space below the tree. Filtering its events lets a
        // right-click there open the panel menu.
        holder->installEventFilter(this);
        scroll->setWidget(holder);
        m_body->layout()->addWidget(scroll);
    } else {
        m_tree->setNodes(nodes);
    }
}

// Unlike the tree, the template list is built from scratch on each rebuild. The new content is
// complete before the old scroll area is taken out of the body.
void MyBlueprintPage::buildTemplateList()
{
    const auto templates = myBlueprints().templateItems();
    auto* content = new QWidget;
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(8, 8, 8, 8);
    v->setSpacing(6);
    if (templates.empty()) {
        auto* none = panelLabel(lookUpText(QStringLiteral("no_templates")), kMuted, 12);
        none->setObjectName(QStringLiteral("no_templates"));
        none->setAlignment(Qt::AlignCenter);
        v->addWidget(none, 1);
    }
    QPointer<MyBlueprintPage> self(this);
    for (const BlueprintTemplate& t : templates) {
        auto* cardWidget = new QWidget;
        cardWidget->setObjectName(QStringLiteral("template_card"));
        cardWidget->setAttribute(Qt::WA_StyledBackground);
        // The object name in the selector keeps the border and background on the card; a plain
        // QWidget rule would also apply to the widgets inside it.
        cardWidget->setStyleSheet(QStringLiteral("QWidget#template_card{background:#232323;border:1px solid #303030;border-radius:6px;}"));
        auto* h = new QHBoxLayout(cardWidget);
        h->setContentsMargins(10, 8, 8, 8);
        auto* texts = new QWidget;
        auto* tv = new QVBoxLayout(texts);
        tv->setContentsMargins(0, 0, 0, 0);
        tv->setSpacing(2);
        // A built-in template is named in the current language.
        QString templateName = lookUpText(t.name);
        QString description = lookUpText(t.description);
        // The template's own name and description serve as the fallback. When the id belongs to a
        // built-in template, the library's texts replace them.
        for (const BlueprintTemplate& builtIn : BlueprintTemplateLibrary::builtIns())
            if (builtIn.id == t.id) {
                templateName = lookUpText(builtIn.name);
                description = lookUpText(builtIn.description);
            }
        tv->addWidget(new ElidedLabel(templateName, 0xFFFFFFFF, 12, 600));
        tv->addWidget(new ElidedLabel(description, kMuted, 10));
        h->addWidget(texts, 1);
        auto* create = new QLabel(lookUpText(QStringLiteral("create")));
        create->setObjectName(QStringLiteral("template_create"));
        create->setStyleSheet(QStringLiteral("QLabel{color:#FF5714;font-size:12px;}"));
        create->setCursor(Qt::PointingHandCursor);
        // The label carries just the id. eventFilter recognises a create label by this property
        // and looks the template up again at the time of the click.
        create->setProperty("templateId", t.id);
        create->installEventFilter(this);
        h->addWidget(create);
        v->addWidget(cardWidget);
    }
    v->addStretch(1);
    auto* scroll = panelScrollArea(content);
    auto* layout = m_body->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    layout->addWidget(scroll);
    m_templates = scroll;
}

// The one source for the tabs' geometry, used for painting and for hit testing, so a click lands
// on the tab that is drawn. It is in page coordinates and depends on the translated labels. An
// index outside the tabs gives a null rectangle, which contains no point.
QRect MyBlueprintPage::bottomTabRect(int index) const
{
    // Measured at 12 px semi-bold while the labels are painted at 11 px, so the width does not
    // change when a tab becomes selected and its text turns bolder.
    QFont f = font();
    f.setPixelSize(12);
    f.setWeight(QFont::DemiBold);
    const QFontMetrics fm(f);
    const QStringList labels{QStringLiteral("blueprint"), QStringLiteral("template_label")};
    int x = 8;
    for (int i = 0; i < labels.size(); ++i) {
        // 28 px of padding are added to the text, and the next tab follows after a gap of 6. A
        // label 50 px wide gives a tab of 78 px at x = 8, and the second one starts at x = 92.
        const int w = fm.horizontalAdvance(lookUpText(labels[i])) + 28;
        if (i == index)
            return QRect(x, height() - kTabStripHeight, w, 26);
        x += w + 6;
    }
    return {};
}

void MyBlueprintPage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(0xFF1F1F1F));
    // Header.
    QFont f = p.font();
    f.setPixelSize(13);
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(30, 0, width() - 40, kHeaderHeight), Qt::AlignVCenter | Qt::AlignLeft,
               p.fontMetrics().elidedText(lookUpText(QStringLiteral("my_blueprints")), Qt::ElideRight, width() - 40));
    // Tab strip: the top line is broken over the selected tab, which hangs from the content.
    const int top = height() - kTabStripHeight;
    const int selected = int(myBlueprints().bottomTab.value());
    const QRect gap = bottomTabRect(selected);
    const QColor line = QColor::fromRgba(0xFF303030);
    // The clamps keep both parts within a page narrower than its tab. At width 60 with a tab from
    // 8 to 85, the left part is 8 px wide and the right part has width 0. QRect::right is the last
    // pixel inside, hence the + 1.
    p.fillRect(QRect(0, top, std::clamp(gap.left(), 0, width()), 1), line);
    p.fillRect(QRect(std::clamp(gap.right() + 1, 0, width()), top, std::max(0, width() - gap.right() - 1), 1), line);
    QColor bottom = line;
    bottom.setAlphaF(0.5);
    p.fillRect(QRect(0, height() - 1, width(), 1), bottom);
    const QStringList labels{QStringLiteral("blueprint"), QStringLiteral("template_label")};
    for (int i = 0; i < 2; ++i) {
        const QRect r = bottomTabRect(i);
        // Size and weight are both set in each pass, because p.font() still holds what the header
        // or the previous tab left in the painter.
        QFont tf = p.font();
        tf.setPixelSize(11);
        tf.setWeight(i == selected ? QFont::DemiBold : QFont::Normal);
        p.setFont(tf);
        if (i == selected) {
            p.setRenderHint(QPainter::Antialiasing);
            QPainterPath path;
            // The outline goes down the left side, along the bottom and up the right side with two
            // rounded corners, and stays open at the top, where the line has its gap. The
            // half-pixel offsets centre the 1 px pen on whole pixels, so it stays sharp under
            // antialiasing.
            path.moveTo(r.left() + 0.5, r.top());
            path.lineTo(r.left() + 0.5, r.bottom() - 2);
            path.quadTo(r.left() + 0.5, r.bottom() + 0.5, r.left() + 2.5, r.bottom() + 0.5);
            path.lineTo(r.right() - 2, r.bottom() + 0.5);
            path.quadTo(r.right() + 0.5, r.bottom() + 0.5, r.right() + 0.5, r.bottom() - 2);
            path.lineTo(r.right() + 0.5, r.top());
            p.setPen(line);
            p.setBrush(Qt::NoBrush);
            p.drawPath(path);
        }
        p.setPen(i == selected ? Qt::white : QColor::fromRgba(kMuted));
        p.drawText(r, Qt::AlignCenter, lookUpText(labels[i]));
    }
}

// Tests the tree's own area, not its scroll area, so the blank space below the last row counts as
// outside. False while the template tab is shown, since there is no tree then.
bool MyBlueprintPage::isInsideBlueprintTree(const QPoint& global) const
{
    if (!m_tree || !m_tree->isVisible())
        return false;
    return QRect(QPoint(0, 0), m_tree->size()).contains(m_tree->mapFromGlobal(global));
}

// Handles the mouse for the content, the tree's holder and the create labels of the template
// cards. Returning true ends an event here; the remaining ones go on to the widget they were meant
// for.
bool MyBlueprintPage::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease && watched->property("templateId").isValid()) {
        const QString id = watched->property("templateId").toString();
        // If the template has gone since the card was built, no dialog opens, but the click still
        // counts as handled.
        for (const BlueprintTemplate& t : myBlueprints().templateItems())
            if (t.id == id) {
                showCreateBlueprintDialog(t);
                break;
            }
        return true;
    }
    if (event->type() == QEvent::MouseButtonPress) {
        auto* me = static_cast<QMouseEvent*>(event);
        const QPoint global = me->globalPosition().toPoint();
        if (watched == m_content && me->button() == Qt::LeftButton) {
            // The tab rectangles are in page coordinates, so the position is mapped to the page
            // and not taken relative to the watched widget.
            const QPoint local = mapFromGlobal(global);
            for (int i = 0; i < 2; ++i)
                if (bottomTabRect(i).contains(local)) {
                    // The index is cast to the tab's enum here and the enum to an index in
                    // paintEvent. The label lists there and in bottomTabRect must therefore keep
                    // the order of the enum.
                    myBlueprints().switchBottomTab(MyBlueprintBottomTab(i));
                    return true;
                }
        }
        // On the template tab a right-click just closes an open menu. On the blueprint tab, a
        // press inside the tree is left alone because the rows open their own menus; anywhere else
        // the panel menu opens.
        if (me->button() == Qt::RightButton) {
            if (myBlueprints().bottomTab.value() == MyBlueprintBottomTab::templateTab) {
                closeMenu();
            } else if (!isInsideBlueprintTree(global)) {
                m_menuHost->showAt(global, panelMenuItems());
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- commands -----------------------------------------------------------------------------------------------------

void MyBlueprintPage::closeMenu()
{
    if (m_menuHost)
        m_menuHost->close();
}

void MyBlueprintPage::focusShortcutScope()
{
    m_content->setFocus(Qt::OtherFocusReason);
}

// Building the menu has a side effect: the document also becomes the target of the shortcuts, so a
// key pressed afterwards acts on the blueprint that was right-clicked. Import is left out for
// market blueprints, and export for those that cannot be exported.
QList<ContextMenuItem> MyBlueprintPage::blueprintMenuItems(const BlueprintDocument& document, bool local)
{
    const bool exportable = local && editor().canExportBlueprint(document.id());
    setBlueprintTarget(document, local, exportable);
    QPointer<MyBlueprintPage> self(this);
    auto entry = [](const char* command, const char* id, const char* label, const char* icon, std::function<void()> run) {
        ContextMenuItem item;
        item.id = QString::fromLatin1(id);
        item.label = QString::fromLatin1(label);
        item.icon = QString::fromLatin1(icon);
        // A command without a shortcut label shows an empty one.
        item.shortcut = myBlueprintShortcutLabel(QString::fromLatin1(command)).value_or(QString());
        item.onTap = std::move(run);
        return item;
    };
    const BlueprintDocument d = document;
    QList<ContextMenuItem> items;
    items << entry("my_blueprint.create", "create", "create", "assets/svg/bluePrintsNew.svg", [self] {
        if (self)
            self->showCreateBlueprintDialog();
    });
    if (local)
        items << entry("my_blueprint.import", "import", "import_label", "assets/svg/import.svg", [self] {
            if (!self)
                return;
            self->closeMenu();
            // The wrapper turns the import's Task<bool> into the Task<void> that detach takes; the
            // result is not needed here. It has no captures, so nothing dangles when the lambda
            // object is gone.
            detach([]() -> QCoro::Task<void> { co_await myBlueprints().importBlueprint(); }());
        });
    if (exportable)
        items << entry("my_blueprint.export", "export", "export_label", "assets/svg/export.svg", [self, id = d.id()] {
            if (!self)
                return;
            self->closeMenu();
            detach(myBlueprints().exportBlueprint(id));
        });
    items << entry("my_blueprint.backtest", "backtest", "backtest", "assets/svg/play.svg", [self, d] {
        if (self)
            detach(self->openBlueprintReplay(d, false));
    });
    items << entry("my_blueprint.debug", "debug", "debug_label", "assets/svg/breakpoint.svg", [self, d] {
        if (self)
            detach(self->openBlueprintReplay(d, true));
    });
    items << entry("my_blueprint.mount", "mount_blueprint", "mount_blueprint", "assets/svg/blueprint.svg", [self, id = d.id()] {
        if (!self)
            return;
        self->closeMenu();
        BlueprintTradeMountDialog::ShowArgs args;
        args.blueprintId = id;
        detach(BlueprintTradeMountDialog::show(self.data(), std::move(args)));
    });
    items << entry("my_blueprint.rename", "rename", "rename_blueprint", "assets/svg/edit.svg", [self, d] {
        if (self)
            self->showRenameBlueprintDialog(d);
    });
    items << entry("my_blueprint.delete", "delete", "delete_label", "assets/svg/close.svg", [self, d] {
        if (self)
            self->showDeleteBlueprintConfirmDialog(d);
    });
    // Styles the delete entry by its position, so it has to remain the last one added.
    items.back().iconColor = kAccent;
    items.back().iconSize = 10;
    return items;
}

// The menu for the local folder and for blank space. It retargets the shortcuts first, so they no
// longer aim at the blueprint chosen before.
QList<ContextMenuItem> MyBlueprintPage::panelMenuItems()
{
    setFolderTarget();
    QPointer<MyBlueprintPage> self(this);
    ContextMenuItem create;
    create.id = QStringLiteral("create");
    create.label = QStringLiteral("new_label");
    create.icon = QStringLiteral("assets/svg/bluePrintsNew.svg");
    create.shortcut = myBlueprintShortcutLabel(QStringLiteral("my_blueprint.create")).value_or(QString());
    create.onTap = [self] {
        if (self)
            self->showCreateBlueprintDialog();
    };
    ContextMenuItem import;
    import.id = QStringLiteral("import");
    import.label = QStringLiteral("import_label");
    import.icon = QStringLiteral("assets/svg/import.svg");
    import.shortcut = myBlueprintShortcutLabel(QStringLiteral("my_blueprint.import")).value_or(QString());
    import.onTap = [self] {
        if (!self)
            return;
        self->closeMenu();
        detach([]() -> QCoro::Task<void> { co_await myBlueprints().importBlueprint(); }());
    };
    return {create, import};
}

// Gives the shortcut bridge the handlers for one document, matching the entries of its menu:
// import and export get a handler under the same conditions as their entries. A command added to
// the menu needs its counterpart here to work from the keyboard.
void MyBlueprintPage::setBlueprintTarget(const BlueprintDocument& document, bool local, bool exportable)
{
    focusShortcutScope();
    QPointer<MyBlueprintPage> self(this);
    const BlueprintDocument d = document;
    ShortcutBridgeHandlers handlers;
    handlers[QStringLiteral("my_blueprint.create")] = bridgeHandler([self] {
        if (self)
            self->showCreateBlueprintDialog();
    });
    // The captures of these coroutine lambdas live in the stored handler, not in the coroutine's
    // frame. They are read before the first co_await, so replacing the handlers while a command is
    // waiting does no harm. Keep new handlers to that order.
    if (local)
        handlers[QStringLiteral("my_blueprint.import")] = [self]() -> QCoro::Task<void> {
            if (self)
                self->closeMenu();
            (void)co_await myBlueprints().importBlueprint();
        };
    if (exportable)
        handlers[QStringLiteral("my_blueprint.export")] = [self, id = d.id()]() -> QCoro::Task<void> {
            if (self)
                self->closeMenu();
            auto exporting = myBlueprints().exportBlueprint(id);
            co_await std::move(exporting);
        };
    handlers[QStringLiteral("my_blueprint.backtest")] = [self, d]() -> QCoro::Task<void> {
        if (self) {
            auto launch = self->openBlueprintReplay(d, false);
            co_await std::move(launch);
        }
    };
    handlers[QStringLiteral("my_blueprint.debug")] = [self, d]() -> QCoro::Task<void> {
        if (self) {
            auto launch = self->openBlueprintReplay(d, true);
            co_await std::move(launch);
        }
    };
    handlers[QStringLiteral("my_blueprint.mount")] = [self, id = d.id()]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        self->closeMenu();
        BlueprintTradeMountDialog::ShowArgs args;
        args.blueprintId = id;
        auto showing = BlueprintTradeMountDialog::show(self.data(), std::move(args));
        co_await std::move(showing);
    };
    handlers[QStringLiteral("my_blueprint.rename")] = bridgeHandler([self, d] {
        if (self)
            self->showRenameBlueprintDialog(d);
    });
    handlers[QStringLiteral("my_blueprint.delete")] = bridgeHandler([self, d] {
        if (self)
            self->showDeleteBlueprintConfirmDialog(d);
    });
    MyBlueprintShortcutBridge::setHandlers(std::move(handlers));
}

// The counterpart for a click that hits no blueprint. The map holds just create and import, since
// the other commands need a document.
void MyBlueprintPage::setFolderTarget()
{
    focusShortcutScope();
    QPointer<MyBlueprintPage> self(this);
    ShortcutBridgeHandlers handlers;
    handlers[QStringLiteral("my_blueprint.create")] = bridgeHandler([self] {
        if (self)
            self->showCreateBlueprintDialog();
    });
    handlers[QStringLiteral("my_blueprint.import")] = [self]() -> QCoro::Task<void> {
        if (self)
            self->closeMenu();
        (void)co_await myBlueprints().importBlueprint();
    };
    MyBlueprintShortcutBridge::setHandlers(std::move(handlers));
}

namespace {

// The name field of the create and rename dialogs; its text outlives the dialog's view.
AppAlertDialogOptions nameDialogOptions(const QString& title, const QString& confirm, QPointer<InputTextController> text)
{
    AppAlertDialogOptions o;
    o.title = title;
    o.confirmText = confirm;
    o.cancelText = QStringLiteral("cancel");
    o.width = 360;
    // The field is created when the dialog asks for its content. The typed text is kept in the
    // controller, so the caller can read it after the field has been destroyed.
    o.content = [text] {
        InputWidgetOptions io;
        io.type = InputWidgetType::textBorder;
        io.controller = text;
        io.hintText = QStringLiteral("enter_blueprint_name");
        io.fontSize = 13;
        auto* field = new InputWidget(io);
        field->setObjectName(QStringLiteral("blueprint_name_field"));
        if (text)
            field->setText(text->text());
        // Focus and selection wait for the next turn of the event loop, when the field has been
        // placed in the dialog. With the field as context object, the call is dropped if the field
        // is destroyed first. Selecting the text lets typing replace the suggested name.
        QTimer::singleShot(0, field, [field] {
            if (field->lineEdit()) {
                field->lineEdit()->setFocus();
                field->lineEdit()->selectAll();
            }
        });
        return field;
    };
    return o;
}

} // namespace

// Asks for a name and creates a blueprint, from the template if one is given and blank otherwise.
// The function returns at once; the coroutine below goes on when the dialog closes.
void MyBlueprintPage::showCreateBlueprintDialog(std::optional<BlueprintTemplate> templ)
{
    closeMenu();
    auto* text = new InputTextController(lookUpText(QStringLiteral("new_blueprint_default_name")), this);
    const AppAlertDialogOptions options = nameDialogOptions(
        templ ? QStringLiteral("create_blueprint_from_template") : QStringLiteral("new_blueprint"), QStringLiteral("confirm"), text);
    // The coroutine has no captures and gets what it needs as parameters, which live in its frame
    // while the dialog is open.
    [](QPointer<MyBlueprintPage> self, QPointer<InputTextController> text, AppAlertDialogOptions options,
       std::optional<BlueprintTemplate> templ) -> QCoro::Task<void> {
        auto dialog = AppAlertDialog::show(self, QString(), AppAlertType::caution, options);
        const auto answer = co_await std::move(dialog);
        // The text is read before its controller is released, and both happen before the answer is
        // checked, so cancelling frees the controller too. If the page died in the meantime, its
        // child controller is gone and the pointer is null.
        QString name = text ? text->text().trimmed() : QString();
        if (text)
            text->deleteLater();
        // A dialog closed without an answer counts as cancelled.
        if (answer.value_or(false) != true)
            co_return;
        // A name of nothing but spaces is empty after trimming and becomes the default name.
        if (name.isEmpty())
            name = lookUpText(QStringLiteral("new_blueprint_default_name"));
        if (!self)
            co_return;
        if (templ)
            detach(myBlueprints().createByTemplate(*templ, name));
        else
            detach(myBlueprints().createBlankBlueprint(name));
    }(QPointer<MyBlueprintPage>(this), QPointer<InputTextController>(text), options, std::move(templ));
}

// Starts with the name the tree shows. It keeps the id and not the document, and passes the text
// on as typed, without the trimming and default name of the create dialog.
void MyBlueprintPage::showRenameBlueprintDialog(const BlueprintDocument& document)
{
    closeMenu();
    auto* text = new InputTextController(editor().blueprintDisplayName(document), this);
    const AppAlertDialogOptions options = nameDialogOptions(QStringLiteral("rename_blueprint"), QStringLiteral("save"), text);
    [](QPointer<MyBlueprintPage> self, QPointer<InputTextController> text, AppAlertDialogOptions options,
       QString id) -> QCoro::Task<void> {
        auto dialog = AppAlertDialog::show(self, QString(), AppAlertType::caution, options);
        const auto answer = co_await std::move(dialog);
        const QString typed = text ? text->text() : QString();
        if (text)
            text->deleteLater();
        if (answer.value_or(false) == true)
            myBlueprints().renameBlueprint(id, typed);
    }(QPointer<MyBlueprintPage>(this), QPointer<InputTextController>(text), options, document.id());
}

// Names the blueprint in the question and deletes it only on an explicit yes. The deletion goes
// through the controller by id, so it does not need the page to be alive.
void MyBlueprintPage::showDeleteBlueprintConfirmDialog(const BlueprintDocument& document)
{
    closeMenu();
    AppAlertDialogOptions options;
    options.title = QStringLiteral("delete_blueprint");
    options.confirmText = QStringLiteral("delete_label");
    options.cancelText = QStringLiteral("cancel");
    const QString message = lookUpTextWithParams(QStringLiteral("confirm_delete_blueprint"),
                                                 {{QStringLiteral("name"), editor().blueprintDisplayName(document)}});
    [](QPointer<MyBlueprintPage> self, QString message, AppAlertDialogOptions options, QString id) -> QCoro::Task<void> {
        auto dialog = AppAlertDialog::show(self, message, AppAlertType::caution, options);
        const auto answer = co_await std::move(dialog);
        if (answer.value_or(false) == true)
            myBlueprints().deleteBlueprint(id);
    }(QPointer<MyBlueprintPage>(this), message, options, document.id());
}

// Opens a backtest or debug window for a document with settings taken from the editor. The
// document is passed by value, so the coroutine keeps its own copy across the waits.
QCoro::Task<void> MyBlueprintPage::openBlueprintReplay(BlueprintDocument document, bool debug)
{
    QPointer<MyBlueprintPage> self(this);
    closeMenu();
    BlueprintController& e = editor();
    // The tab is opened before anything else, because the settings below are read from the
    // blueprint that is active in the editor.
    e.openBlueprintTab(document.id());
    BlueprintExecutionHooks* hooks = executionHooks();
    if (!hooks) {
        qDebug().noquote() << "[MyBlueprint] quick launch skipped: execution not available";
        co_return;
    }
    // A compile check that fails ends the launch here, with the blueprint's tab left open.
    if (!co_await hooks->validateBacktestLaunchCompile())
        co_return;
    // The check can take a while, so the controller is looked up again, and the launch is given up
    // if it has gone.
    BlueprintController* current = tryFind<BlueprintController>();
    if (!current)
        co_return;
    const std::optional<BlueprintDocument> active = current->activeBlueprint();
    BlueprintQuickLaunchArgs args;
    args.blueprintId = document.id();
    args.blueprintName = e.blueprintDisplayName(document);
    args.interval = current->executionIntervalForDocument(active);
    args.marketType = current->executionMarketTypeForDocument(active);
    // Only futures have a contract mode; any other market type passes an empty string.
    args.contractMode = args.marketType == u"futures" ? current->executionContractModeForDocument(active) : QString();
    args.initialCapital = current->executionInitialCapitalForDocument(active);
    args.leverage = current->executionLeverageForDocument(active);
    // The interval decides how far back the replay reaches, ending with today in local time.
    const auto [start, end] = resolveQuickReplayRange(args.interval, QDateTime::currentDateTime());
    args.startTimeMs = start;
    args.endTimeMs = end;
    // The symbol of the blueprint's backtest chart, trimmed and in upper case; when there is none,
    // the launch falls back to BTCUSDT.
    QString symbol = hooks->backtestChartSymbolFor(document.id()).trimmed().toUpper();
    args.symbol = symbol.isEmpty() ? QStringLiteral("BTCUSDT") : symbol;
    auto opening = debug ? hooks->openDebugWindow(args) : hooks->openBacktestWindow(args);
    co_await std::move(opening);
}

// Shows a blueprint at a given board, with the path listing the boards from the outermost inwards.
// An empty path, as from a double tap on the blueprint's own row, leads to its top canvas.
QCoro::Task<void> MyBlueprintPage::openBlueprintTreePath(QString blueprintId, QStringList path)
{
    BlueprintController& e = editor();
    const auto active = e.state.activeBlueprintId.value();
    const QStringList stack = e.state.compositeScopeGroupIds.value();
    // Equal sizes together with the prefix test mean equal paths. Leaving here avoids closing and
    // entering the same boards again.
    if (active == blueprintId && stack.size() == path.size() && pathStartsWith(stack, path))
        co_return;
    if (active == blueprintId) {
        // Going from [A, B] to [A, C] leaves all boards and then enters A and C, so the two paths
        // need not be compared for a common part.
        e.exitAllCanvasGroupViews();
    } else {
        auto opening = myBlueprints().selectBlueprint(blueprintId);
        // The boards belong to the blueprint being opened, so entering them has to wait until it
        // is selected.
        co_await std::move(opening);
    }
    // Entered one at a time from the outside in, so that the editor's stack ends up equal to the
    // path the tree rows compare with.
    for (const QString& board : path)
        tryFind<BlueprintController>()->enterCanvasGroup(board);
}

} // namespace morvi
