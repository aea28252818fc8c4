/*
 * Manages the boards drawn behind the nodes of a blueprint, which are stored as a list in the
 * document's metadata. Each change reads that list through canvasGroupsForDocument, edits the copy
 * and hands the whole list back in one metadata command; selection and scope follow only once the
 * command has succeeded. Entered composite boards form a stack of ids in the editor state, the
 * last being the current scope. Create and resize drags live in the editor state as previews and
 * reach the document only when they are finished.
 */
#include "blueprint_app/editor/blueprint_canvas_boards.h"

#include <algorithm>
#include <cmath>

#include "blueprint_app/editor/blueprint_controller.h"
#include "blueprint_app/editor/blueprint_controller_internal.h"
#include "blueprint_app/editor/canvas_group_membership_support.h"

namespace morvi {

using blueprint_editor::lit;

// Both objects are held by reference and must outlive this one.
BlueprintCanvasBoards::BlueprintCanvasBoards(BlueprintController& editor, BlueprintGraphEditor& graph)
    : m_editor(editor)
    , m_graph(graph)
{
}

namespace {

// newBoard cycles through these with a literal 6, so a change in the number of colours must be
// made there too.
const char* const kPalette[] = {"#2F80ED", "#27AE60", "#F2994A", "#EB5757", "#9B51E0", "#56CCF2"};

// All four values are checked for presence before the sizes are read. A width or height of zero or
// less counts as having no frame.
bool positiveFrame(const BlueprintCanvasGroup& g)
{
    return g.frameLeft && g.frameTop && g.frameWidth && g.frameHeight && *g.frameWidth > 0 && *g.frameHeight > 0;
}

void setFrame(BlueprintCanvasGroup& g, const QRectF& r)
{
    g.frameLeft = r.left();
    g.frameTop = r.top();
    g.frameWidth = r.width();
    g.frameHeight = r.height();
}

JsonArray groupsJson(const std::vector<BlueprintCanvasGroup>& groups)
{
    JsonArray out;
    for (const BlueprintCanvasGroup& g : groups)
        out.push_back(g.toJson());
    return out;
}

} // namespace

// The frame is the union of the members' rectangles widened by the paddings: members spanning 100
// to 300 with side paddings of 20 give 80 to 320. Ids without a node in the document add nothing,
// and with no member left there is no frame.
std::optional<QRectF> BlueprintCanvasBoards::resolveCanvasGroupFrameRectByNodeIds(const BlueprintDocument& document,
                                                                                const QStringList& nodeIds,
                                                                                const BlueprintCanvasGroup& paddings) const
{
    const QSet<QString> members(nodeIds.begin(), nodeIds.end());
    std::optional<QRectF> bounds;
    for (const BlueprintNodeInstance& n : document.nodes())
        if (members.contains(n.id())) {
            const QRectF r = m_editor.resolveCanvasNodeRect(n);
            bounds = bounds ? bounds->united(r) : r;
        }
    if (!bounds)
        return std::nullopt;
    return QRectF(QPointF(bounds->left() - paddings.paddingLeft, bounds->top() - paddings.paddingTop),
                  QPointF(bounds->right() + paddings.paddingRight, bounds->bottom() + paddings.paddingBottom));
}

// The one reader of stored boards, which also cleans them: ids of vanished nodes are dropped, and
// a board without a usable frame gets one from its members. What it returns therefore has a finite
// frame of positive size. The document itself is not changed; the cleaned form is stored when a
// caller writes the list back.
std::vector<BlueprintCanvasGroup> BlueprintCanvasBoards::canvasGroupsForDocument(const std::optional<BlueprintDocument>& document) const
{
    std::vector<BlueprintCanvasGroup> out;
    if (!document)
        return out;
    const Json* stored = document->metadata().if_contains("canvasGroups");
    if (!stored || !stored->is_array() || stored->get_array().empty())
        return out;
    QSet<QString> nodeIds;
    for (const BlueprintNodeInstance& n : document->nodes())
        nodeIds.insert(n.id());
    for (const Json& entry : stored->get_array()) {
        if (!entry.is_object())
            continue;
        BlueprintCanvasGroup g = BlueprintCanvasGroup::fromJson(entry.get_object());
        QStringList kept;
        for (const QString& id : g.nodeIds)
            if (nodeIds.contains(id))
                kept << id;
        g.nodeIds = kept;
        // The size test alone would let an infinite width through, and it does not look at the
        // values of left and top.
        const bool positive = positiveFrame(g) && std::isfinite(*g.frameLeft) && std::isfinite(*g.frameTop)
                              && std::isfinite(*g.frameWidth) && std::isfinite(*g.frameHeight);
        // A board without members lives on through its own frame; with neither there is nothing to
        // draw.
        if (kept.isEmpty() && !positive)
            continue;
        if (!positive) {
            const auto frame = resolveCanvasGroupFrameRectByNodeIds(*document, kept, g);
            if (!frame)
                continue;
            setFrame(g, *frame);
        }
        out.push_back(std::move(g));
    }
    return out;
}

// Gives a copy, so changing it does not touch the document. Without a document the active
// blueprint is searched. The id asked for is trimmed, the stored ids are compared as they are.
std::optional<BlueprintCanvasGroup> BlueprintCanvasBoards::canvasGroupById(const QString& id,
                                                                         const std::optional<BlueprintDocument>& document) const
{
    const QString trimmed = id.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    for (BlueprintCanvasGroup& g : canvasGroupsForDocument(document ? document : m_editor.activeBlueprint()))
        if (g.id == trimmed)
            return std::move(g);
    return std::nullopt;
}

JsonObject BlueprintCanvasBoards::buildMetadataWithCanvasGroups(const BlueprintDocument& document,
                                                              const std::vector<BlueprintCanvasGroup>& groups) const
{
    JsonObject metadata = document.metadata();
    // The last board takes the key with it, so a document without boards carries no empty list.
    if (groups.empty())
        eraseKey(metadata, "canvasGroups");
    else
        metadata["canvasGroups"] = groupsJson(groups);
    return metadata;
}

// Stores the cleaned boards in the document, and gives the same document back when cleaning
// changes nothing. The two forms are compared as written JSON.
BlueprintDocument BlueprintCanvasBoards::normalizeDocumentCanvasGroups(const BlueprintDocument& document) const
{
    const Json* stored = document.metadata().if_contains("canvasGroups");
    if (!stored)
        return document;
    const std::vector<BlueprintCanvasGroup> groups = canvasGroupsForDocument(document);
    const std::string before = writeJson(*stored);
    // "null" matches a stored null, which is left alone. A stored empty list is written as "[]",
    // differs from it, and so has its key removed.
    const std::string after = groups.empty() ? std::string("null") : writeJson(Json(groupsJson(groups)));
    if (before == after)
        return document;
    BlueprintDocument::Changes c;
    c.metadata = buildMetadataWithCanvasGroups(document, groups);
    return document.copyWith(std::move(c));
}

// Makes nodes added inside an entered board its members. Outside a board, or when the membership
// list cannot be extended, the command passes through unchanged.
std::shared_ptr<const BlueprintGraphEditCommand> BlueprintCanvasBoards::wrapNodeAddCommandForCurrentScope(
    std::shared_ptr<const BlueprintGraphEditCommand> command, const BlueprintDocument& document, const QStringList& newNodeIds) const
{
    const auto active = activeCompositeGroup();
    if (!active)
        return command;
    // The new ids stay members: the boards are normalised against the document the whole step produces.
    const auto groups = appendNodeIdsToCanvasGroup(active->id, canvasGroupsForDocument(document), newNodeIds);
    if (!groups)
        return command;
    auto metadata = std::make_shared<BlueprintSetDocumentMetadataCommand>(buildMetadataWithCanvasGroups(document, *groups),
                                                                          BlueprintController::text(lit("update_background_board_members_command_label")));
    // Read before the command is moved into the list below, as the pointer is empty afterwards.
    // The combined step thus keeps the label of the original one.
    const QString label = command->label();
    // The nodes are added first, so that they exist when the metadata naming them is set.
    return std::make_shared<BlueprintCompositeGraphCommand>(std::vector<BlueprintGraphEditCommandPtr>{std::move(command), metadata},
                                                            label);
}

// Looks up the last id of the stack in the active blueprint, so an id whose board has gone gives
// none, just as an empty stack does.
std::optional<BlueprintCanvasGroup> BlueprintCanvasBoards::activeCompositeGroup() const
{
    const QStringList& stack = m_editor.state.compositeScopeGroupIds.value();
    if (stack.isEmpty())
        return std::nullopt;
    return canvasGroupById(stack.last());
}

// Callers read an empty set as no restriction.
QSet<QString> BlueprintCanvasBoards::currentCompositeScopeNodeIds() const
{
    const auto g = activeCompositeGroup();
    return g ? QSet<QString>(g->nodeIds.begin(), g->nodeIds.end()) : QSet<QString>{};
}

bool BlueprintCanvasBoards::isGroupVisibleInCurrentScope(const BlueprintCanvasGroup& group) const
{
    const QSet<QString> scope = currentCompositeScopeNodeIds();
    if (scope.isEmpty())
        return true;
    // Every member must lie in the scope; a single one outside hides the board. The entered board
    // itself passes, since its members are the scope.
    if (!group.nodeIds.isEmpty())
        return std::all_of(group.nodeIds.begin(), group.nodeIds.end(), [&](const QString& id) { return scope.contains(id); });
    // A board without members has only its place to go by, so its frame must lie inside that of
    // the entered board.
    const auto active = activeCompositeGroup();
    if (!active || !active->frameRect() || !group.frameRect())
        return false;
    const QRectF a = *active->frameRect();
    const QRectF r = *group.frameRect();
    // The small slack lets a board sharing the right or bottom edge count as inside even when
    // adding left and width rounds slightly past it.
    return a.contains(r.topLeft()) && a.contains(QPointF(r.right() - 0.001, r.bottom() - 0.001));
}

// Selecting a board excludes the other selections, so nodes and connections are deselected, and a
// half-drawn or rewired connection is dropped first. The id is not checked here; callers pass one
// they have found or just created.
void BlueprintCanvasBoards::selectCanvasGroup(const QString& id)
{
    m_graph.clearPendingConnectionState();
    m_graph.clearRewiringConnectionState();
    m_editor.state.selectedCanvasGroupId.set(id);
    m_editor.state.selectedNodeId.set(std::nullopt);
    m_editor.state.selectedNodeIds.set({});
    m_editor.state.selectedConnectionId.set(std::nullopt);
    m_editor.update(lit("canvas"));
    m_editor.update(lit("property"));
}

void BlueprintCanvasBoards::enterCanvasGroup(const QString& id)
{
    const auto g = canvasGroupById(id);
    // Only composite boards can be entered. Others are part of the surrounding canvas and have no
    // view of their own.
    if (!g || !g->composite)
        return;
    QStringList stack = m_editor.state.compositeScopeGroupIds.value();
    // Entering the current board again would push it twice, and leaving it would then take two
    // steps.
    if (!stack.isEmpty() && stack.last() == g->id)
        return;
    stack << g->id;
    m_editor.state.compositeScopeGroupIds.set(stack);
    selectCanvasGroup(g->id);
    m_editor.appendLogKey(lit("INFO"), lit("blueprint_enter_group_node_log"), {{lit("title"), g->title}});
    m_editor.update(lit("canvas"));
    m_editor.update(lit("property"));
}

// Goes up one level and selects the board it arrives in, or nothing on the main graph.
void BlueprintCanvasBoards::exitCanvasGroupView()
{
    QStringList stack = m_editor.state.compositeScopeGroupIds.value();
    if (stack.isEmpty())
        return;
    stack.removeLast();
    m_editor.state.compositeScopeGroupIds.set(stack);
    // Must follow the change of the stack, as it looks at the last id: with A and B entered, B is
    // gone by now and A is found.
    const auto parent = activeCompositeGroup();
    m_editor.state.selectedConnectionId.set(std::nullopt);
    m_editor.state.selectedNodeId.set(std::nullopt);
    m_editor.state.selectedNodeIds.set({});
    m_editor.state.selectedCanvasGroupId.set(parent ? std::optional<QString>(parent->id) : std::nullopt);
    if (parent)
        m_editor.appendLogKey(lit("INFO"), lit("blueprint_returned_group_node_log"), {{lit("title"), parent->title}});
    else
        m_editor.appendLogKey(lit("INFO"), lit("blueprint_returned_main_execution_graph_log"));
    m_editor.update(lit("canvas"));
    m_editor.update(lit("property"));
}

// Leaves all levels at once and selects nothing, whatever the depth. With no board entered it
// returns early and keeps the selection.
void BlueprintCanvasBoards::exitAllCanvasGroupViews()
{
    if (m_editor.state.compositeScopeGroupIds.value().isEmpty())
        return;
    m_editor.state.compositeScopeGroupIds.set({});
    m_editor.state.selectedConnectionId.set(std::nullopt);
    m_editor.state.selectedNodeId.set(std::nullopt);
    m_editor.state.selectedNodeIds.set({});
    m_editor.state.selectedCanvasGroupId.set(std::nullopt);
    m_editor.update(lit("canvas"));
    m_editor.update(lit("property"));
}

// Turns the selected board into a composite one and enters it, or makes a new composite board from
// the selected nodes. A selected id that no longer names a board falls through to the second way.
bool BlueprintCanvasBoards::encapsulateSelectionAsComposite()
{
    if (!m_editor.activeBlueprint())
        return false;
    if (const auto& selected = m_editor.state.selectedCanvasGroupId.value()) {
        if (const auto g = canvasGroupById(*selected)) {
            BlueprintCanvasGroupUpdate u;
            u.composite = true;
            u.collapsed = true;
            // False when the board was already composite and collapsed, as the update then finds
            // nothing to change; it is not entered in that case.
            const bool changed = updateCanvasGroup(g->id, u);
            if (changed)
                enterCanvasGroup(g->id);
            return changed;
        }
    }
    return createCanvasGroupFromSelection();
}

// Prepares a board without members and without storing it; the caller fills it in and adds it to
// the list. The count of boards gives both number and colour: with seven present the title ends in
// 8 and the colour is the second of the palette, as 7 % 6 is 1.
BlueprintCanvasGroup BlueprintCanvasBoards::newBoard(const BlueprintDocument& document) const
{
    const std::size_t n = canvasGroupsForDocument(document).size();
    QSet<QString> ids;
    for (const BlueprintCanvasGroup& g : canvasGroupsForDocument(document))
        ids.insert(g.id);
    qint64 us = Clock::instance().epochUs();
    QString id = lit("group_") + QString::number(us);
    // Counts the microseconds up until the id is free, so boards made within the same clock tick
    // still differ.
    while (ids.contains(id))
        id = lit("group_") + QString::number(++us);
    return BlueprintCanvasGroup(id, BlueprintController::text(lit("block")) + u' ' + QString::number(n + 1), lit(kPalette[n % 6]), {});
}

void BlueprintCanvasBoards::toggleCanvasGroupCreateMode()
{
    if (m_editor.state.canvasGroupCreateMode.value())
        cancelCanvasGroupCreateMode();
    else
        startCanvasGroupCreateMode();
}

// Clears what an earlier drag may have left, so the next drag starts without an old preview.
void BlueprintCanvasBoards::startCanvasGroupCreateMode()
{
    m_editor.state.canvasGroupCreateMode.set(true);
    m_editor.state.canvasGroupCreateStart.set(std::nullopt);
    m_editor.state.canvasGroupCreatePreview.set(std::nullopt);
    m_editor.update(lit("canvas"));
}

void BlueprintCanvasBoards::cancelCanvasGroupCreateMode()
{
    m_editor.state.canvasGroupCreateMode.set(false);
    m_editor.state.canvasGroupCreateStart.set(std::nullopt);
    m_editor.state.canvasGroupCreatePreview.set(std::nullopt);
    m_editor.update(lit("canvas"));
}

void BlueprintCanvasBoards::startCanvasGroupCreateDrag(QPointF point)
{
    if (!m_editor.state.canvasGroupCreateMode.value())
        return;
    m_editor.state.canvasGroupCreateStart.set(point);
    // Starts at zero size, so a press without a move falls below the smallest size accepted at the
    // end.
    m_editor.state.canvasGroupCreatePreview.set(QRectF(point, QSizeF(0, 0)));
}

void BlueprintCanvasBoards::updateCanvasGroupCreateDrag(QPointF point)
{
    const auto start = m_editor.state.canvasGroupCreateStart.value();
    if (!m_editor.state.canvasGroupCreateMode.value() || !start)
        return;
    // Normalised because a drag up or to the left has a negative size: from (200, 200) to (150,
    // 120) the preview starts at (150, 120) and measures 50 by 80.
    m_editor.state.canvasGroupCreatePreview.set(QRectF(*start, point).normalized());
}

// Ends the drag and makes the board. The start point and preview are cleared in either case, but
// the mode is left only when a board was made, so after a failed or too small drag the user can
// draw again.
bool BlueprintCanvasBoards::finishCanvasGroupCreateDrag()
{
    if (!m_editor.state.canvasGroupCreateMode.value())
        return false;
    const auto preview = m_editor.state.canvasGroupCreatePreview.value();
    m_editor.state.canvasGroupCreateStart.set(std::nullopt);
    m_editor.state.canvasGroupCreatePreview.set(std::nullopt);
    // Both sides must reach 24: a drag of 30 by 10 makes nothing.
    if (preview && preview->width() >= 24 && preview->height() >= 24) {
        m_editor.state.canvasGroupCreateMode.set(false);
        const bool created = createCanvasGroupFromRect(*preview);
        if (!created)
            m_editor.state.canvasGroupCreateMode.set(true);
        m_editor.update(lit("canvas"));
        return created;
    }
    m_editor.update(lit("canvas"));
    return false;
}

// Drops the drag but leaves the create mode on, unlike cancelCanvasGroupCreateMode.
void BlueprintCanvasBoards::clearCanvasGroupCreateDragPreview()
{
    m_editor.state.canvasGroupCreateStart.set(std::nullopt);
    m_editor.state.canvasGroupCreatePreview.set(std::nullopt);
    m_editor.update(lit("canvas"));
}

// Makes a board from a drawn rectangle and takes the nodes under it as members. A rectangle over
// empty canvas still gives a board, which then rests on its frame alone.
bool BlueprintCanvasBoards::createCanvasGroupFromRect(const QRectF& raw)
{
    const auto document = m_editor.activeBlueprint();
    if (!document)
        return false;
    const QRectF rect = raw.normalized();
    const QSet<QString> scope = currentCompositeScopeNodeIds();
    QStringList members;
    std::optional<QRectF> united;
    for (const BlueprintNodeInstance& n : document->nodes()) {
        // Inside an entered board only that board's nodes can be taken.
        if (!scope.isEmpty() && !scope.contains(n.id()))
            continue;
        const QRectF r = m_editor.resolveCanvasNodeRect(n);
        const QRectF overlap = r.intersected(rect);
        // A shared area is enough, a touching edge is not. The centre test also takes in a node of
        // zero size, whose overlap has no area.
        if ((overlap.width() > 0 && overlap.height() > 0) || rect.contains(r.center())) {
            members << n.id();
            united = united ? united->united(r) : r;
        }
    }
    BlueprintCanvasGroup g = newBoard(*document);
    g.nodeIds = members;
    if (united) {
        // The paddings record how far the drawn edges stand off the members: with the rectangle's
        // left at 100 and the members' at 130 the left padding is 30. Members sticking out to 80
        // would give -20, which becomes 0.
        g.paddingLeft = std::max(0.0, united->left() - rect.left());
        g.paddingTop = std::max(0.0, united->top() - rect.top());
        g.paddingRight = std::max(0.0, rect.right() - united->right());
        g.paddingBottom = std::max(0.0, rect.bottom() - united->bottom());
    }
    // The frame stays as drawn, even when a member reaches beyond it.
    setFrame(g, rect);
    std::vector<BlueprintCanvasGroup> groups = canvasGroupsForDocument(document);
    groups.push_back(g);
    // On failure the method returns before selecting, so the selection cannot name a board the
    // document does not have.
    if (!m_editor.executeGraphCommand(BlueprintSetDocumentMetadataCommand(buildMetadataWithCanvasGroups(*document, groups),
                                                                 BlueprintController::text(lit("create_background_board_command_label")))))
        return false;
    selectCanvasGroup(g.id);
    m_editor.appendLogKey(lit("INFO"), lit("blueprint_created_background_board_log"), {{lit("title"), g.title}});
    return true;
}

// Wraps the selected nodes in a new composite board and enters it. No frame is set here; for a
// board stored without one, canvasGroupsForDocument works it out from the members and paddings.
bool BlueprintCanvasBoards::createCanvasGroupFromSelection()
{
    const auto document = m_editor.activeBlueprint();
    if (!document)
        return false;
    const QStringList ids = m_graph.resolveClipboardTargetNodeIds(*document);
    if (ids.isEmpty()) {
        m_editor.appendLogKey(lit("WARN"), lit("blueprint_create_background_board_select_node_first_log"));
        return false;
    }
    BlueprintCanvasGroup g = newBoard(*document);
    g.nodeIds = ids;
    g.collapsed = true;
    g.composite = true;
    std::vector<BlueprintCanvasGroup> groups = canvasGroupsForDocument(document);
    groups.push_back(g);
    if (!m_editor.executeGraphCommand(BlueprintSetDocumentMetadataCommand(buildMetadataWithCanvasGroups(*document, groups),
                                                                 BlueprintController::text(lit("create_background_board_command_label")))))
        return false;
    selectCanvasGroup(g.id);
    // Enters only after the command has run, because the board is looked up again in the active
    // blueprint. Made inside another board, it goes on top of that one in the stack.
    enterCanvasGroup(g.id);
    m_editor.appendLogKey(lit("INFO"), lit("blueprint_created_background_board_log"), {{lit("title"), g.title}});
    return true;
}

// Applies the fields set in the update and keeps the others. False means that there is no
// document, that no board has this id, that nothing differs or that the command failed.
bool BlueprintCanvasBoards::updateCanvasGroup(const QString& id, const BlueprintCanvasGroupUpdate& u)
{
    const auto document = m_editor.activeBlueprint();
    if (!document)
        return false;
    std::vector<BlueprintCanvasGroup> groups = canvasGroupsForDocument(document);
    bool changed = false;
    for (BlueprintCanvasGroup& g : groups) {
        if (g.id != id)
            continue;
        BlueprintCanvasGroup next = g;
        next.composite = u.composite.value_or(g.composite);
        // A given value wins. Otherwise a board that stops being composite is opened, and any
        // other keeps its state: a collapsed composite board updated with only composite = false
        // ends up expanded.
        next.collapsed = u.collapsed ? *u.collapsed : (g.composite && !next.composite ? false : g.collapsed);
        if (u.title)
            next.title = *u.title;
        if (u.color)
            next.color = *u.color;
        // NaN and infinity count as not given, so they cannot reach the stored board.
        auto take = [](const std::optional<double>& v, double old) { return v && std::isfinite(*v) ? *v : old; };
        next.paddingLeft = take(u.paddingLeft, g.paddingLeft);
        next.paddingTop = take(u.paddingTop, g.paddingTop);
        next.paddingRight = take(u.paddingRight, g.paddingRight);
        next.paddingBottom = take(u.paddingBottom, g.paddingBottom);
        if (u.frameLeft && std::isfinite(*u.frameLeft))
            next.frameLeft = u.frameLeft;
        if (u.frameTop && std::isfinite(*u.frameTop))
            next.frameTop = u.frameTop;
        if (u.frameWidth && std::isfinite(*u.frameWidth))
            next.frameWidth = u.frameWidth;
        if (u.frameHeight && std::isfinite(*u.frameHeight))
            next.frameHeight = u.frameHeight;
        // Compared as written JSON, so setting a value to what it already is issues no command.
        if (writeJson(Json(next.toJson())) != writeJson(Json(g.toJson()))) {
            changed = true;
            g = next;
        }
    }
    if (!changed)
        return false;
    if (!m_editor.executeGraphCommand(BlueprintSetDocumentMetadataCommand(buildMetadataWithCanvasGroups(*document, groups),
                                                                 BlueprintController::text(lit("update_background_board_command_label")))))
        return false;
    // Read back after the command. A board that is no longer composite cannot be a scope, so its
    // id leaves the stack wherever it stands, and the boards entered above or below it remain.
    if (const auto now = canvasGroupById(id); now && !now->composite) {
        QStringList stack = m_editor.state.compositeScopeGroupIds.value();
        if (stack.removeAll(id) > 0)
            m_editor.state.compositeScopeGroupIds.set(stack);
    }
    m_editor.update(lit("canvas"));
    m_editor.update(lit("property"));
    return true;
}

bool BlueprintCanvasBoards::toggleCanvasGroupCollapsed(const QString& id)
{
    const auto g = canvasGroupById(id);
    if (!g)
        return false;
    BlueprintCanvasGroupUpdate u;
    u.collapsed = !g->collapsed;
    return updateCanvasGroup(id, u);
}

// Removes the board only; its nodes stay in the document, as nothing but the metadata is
// rewritten.
void BlueprintCanvasBoards::removeCanvasGroup(const QString& rawId)
{
    const auto document = m_editor.activeBlueprint();
    if (!document)
        return;
    const QString id = rawId.trimmed();
    if (id.isEmpty())
        return;
    const auto g = canvasGroupById(id);
    if (!g) {
        // An id that names no board still ends a resize and clears the selection, so neither goes
        // on pointing at something gone.
        clearCanvasGroupResizeState();
        m_editor.state.selectedCanvasGroupId.set(std::nullopt);
        m_editor.update(lit("canvas"));
        m_editor.update(lit("property"));
        return;
    }
    std::vector<BlueprintCanvasGroup> groups = canvasGroupsForDocument(document);
    std::erase_if(groups, [&](const BlueprintCanvasGroup& x) { return x.id == id; });
    if (!m_editor.executeGraphCommand(BlueprintSetDocumentMetadataCommand(buildMetadataWithCanvasGroups(*document, groups),
                                                                 BlueprintController::text(lit("delete_background_board_command_label")))))
        return;
    // Done only after the deletion went through, so a failed command leaves scope and selection as
    // they were.
    QStringList stack = m_editor.state.compositeScopeGroupIds.value();
    stack.removeAll(id);
    m_editor.state.compositeScopeGroupIds.set(stack);
    clearCanvasGroupResizeState();
    m_editor.state.selectedCanvasGroupId.set(std::nullopt);
    // g is a copy taken before the deletion, so the title is still there for the log.
    m_editor.appendLogKey(lit("INFO"), lit("blueprint_deleted_background_board_log"), {{lit("title"), g->title}});
    m_editor.update(lit("canvas"));
    m_editor.update(lit("property"));
}

// Gives the board list with one frame moved and runs no command, leaving it to the caller to store
// the list. Member nodes are not moved here: a frame at (100, 50) shifted by (10, -5) goes to
// (110, 45) and its members stay.
std::vector<BlueprintCanvasGroup> BlueprintCanvasBoards::shiftCanvasGroupFrame(QPointF offset, const BlueprintDocument& document,
                                                                             const QString& groupId) const
{
    std::vector<BlueprintCanvasGroup> groups = canvasGroupsForDocument(document);
    for (BlueprintCanvasGroup& g : groups)
        if (g.id == groupId && g.frameLeft && g.frameTop) {
            g.frameLeft = *g.frameLeft + offset.x();
            g.frameTop = *g.frameTop + offset.y();
        }
    return groups;
}

// Opens a resize drag by copying the current edges into the preview, which the later steps change
// in place of the board. A collapsed board cannot be resized.
void BlueprintCanvasBoards::startCanvasGroupResize(const QString& id, BlueprintCanvasGroupResizeHandle handle)
{
    const auto g = canvasGroupById(id);
    if (!g || g->collapsed)
        return;
    m_editor.state.resizingCanvasGroupId.set(id);
    m_editor.state.canvasGroupResizeHandle.set(handle);
    // The frame's edges, or for a board drawn around its members, its paddings.
    if (const auto f = g->frameRect())
        m_editor.state.canvasGroupResizePreview.set(
            {{lit("left"), f->left()}, {lit("top"), f->top()}, {lit("right"), f->right()}, {lit("bottom"), f->bottom()}});
    else
        m_editor.state.canvasGroupResizePreview.set({{lit("left"), g->paddingLeft},
                                            {lit("top"), g->paddingTop},
                                            {lit("right"), g->paddingRight},
                                            {lit("bottom"), g->paddingBottom}});
    m_editor.update(lit("canvas"));
    m_editor.update(lit("property"));
}

// Each delta is added to the preview of the step before, so it must be the movement since the last
// call and not since the drag began: two calls with 5 move the edge by 10.
void BlueprintCanvasBoards::updateCanvasGroupResize(QPointF delta)
{
    const auto id = m_editor.state.resizingCanvasGroupId.value();
    const auto handle = m_editor.state.canvasGroupResizeHandle.value();
    // A NaN let in here would stay in the preview through all later steps.
    if (!id || !handle || !std::isfinite(delta.x()) || !std::isfinite(delta.y()) || delta.isNull())
        return;
    const auto g = canvasGroupById(*id);
    if (!g)
        return;
    using H = BlueprintCanvasGroupResizeHandle;
    QHash<QString, double> e = m_editor.state.canvasGroupResizePreview.value();
    const H h = *handle;
    // A corner handle sets two of these flags and so moves two edges at once.
    const bool left = h == H::left || h == H::topLeft || h == H::bottomLeft;
    const bool right = h == H::right || h == H::topRight || h == H::bottomRight;
    const bool top = h == H::top || h == H::topLeft || h == H::topRight;
    const bool bottom = h == H::bottom || h == H::bottomLeft || h == H::bottomRight;
    if (const auto f = g->frameRect()) {
        // The dragged edge stops 80 short of the opposite one, which does not move. With the right
        // edge at 300 and the left at 200, a delta of 50 gives 220 instead of 250.
        constexpr double kMin = 80;
        double l = e.value(lit("left"), f->left()), t = e.value(lit("top"), f->top());
        double r = e.value(lit("right"), f->right()), b = e.value(lit("bottom"), f->bottom());
        if (left)
            l = std::min(l + delta.x(), r - kMin);
        if (right)
            r = std::max(r + delta.x(), l + kMin);
        if (top)
            t = std::min(t + delta.y(), b - kMin);
        if (bottom)
            b = std::max(b + delta.y(), t + kMin);
        e = {{lit("left"), l}, {lit("top"), t}, {lit("right"), r}, {lit("bottom"), b}};
    } else {
        // Around its members: moving an edge outwards grows that padding.
        double l = e.value(lit("left"), 20), t = e.value(lit("top"), 42);
        double r = e.value(lit("right"), 20), b = e.value(lit("bottom"), 20);
        // The left and top paddings grow against the sign of the delta. From a left padding of 20,
        // moving by -15 gives 35, and moving by 15 would give 5 but stops at 8. The top stops at
        // 28.
        if (left)
            l = std::max(8.0, l - delta.x());
        if (right)
            r = std::max(8.0, r + delta.x());
        if (top)
            t = std::max(28.0, t - delta.y());
        if (bottom)
            b = std::max(8.0, b + delta.y());
        e = {{lit("left"), l}, {lit("top"), t}, {lit("right"), r}, {lit("bottom"), b}};
    }
    m_editor.state.canvasGroupResizePreview.set(e);
    m_editor.update(lit("canvas"));
    m_editor.update(lit("property"));
}

// Turns the preview into a single board update, so a whole drag becomes one command however many
// steps it took. With no preview, or with the board gone, it cancels instead.
void BlueprintCanvasBoards::commitCanvasGroupResize()
{
    const auto id = m_editor.state.resizingCanvasGroupId.value();
    const QHash<QString, double> e = m_editor.state.canvasGroupResizePreview.value();
    const auto g = id ? canvasGroupById(*id) : std::nullopt;
    if (!g || e.isEmpty()) {
        cancelCanvasGroupResize();
        return;
    }
    // Cleared before the update, so the canvas refresh that the update asks for no longer finds a
    // resize in progress. The id and the edges were copied above and survive this.
    clearCanvasGroupResizeState();
    BlueprintCanvasGroupUpdate u;
    if (const auto f = g->frameRect()) {
        const double l = e.value(lit("left"), f->left()), t = e.value(lit("top"), f->top());
        u.frameLeft = l;
        u.frameTop = t;
        // The preview holds edges while the board stores sizes: left 100 and right 350 give a
        // width of 250. The lower bound repeats the one of the drag.
        u.frameWidth = std::max(80.0, e.value(lit("right"), f->right()) - l);
        u.frameHeight = std::max(80.0, e.value(lit("bottom"), f->bottom()) - t);
    } else {
        u.paddingLeft = e.value(lit("left"), g->paddingLeft);
        u.paddingTop = e.value(lit("top"), g->paddingTop);
        u.paddingRight = e.value(lit("right"), g->paddingRight);
        u.paddingBottom = e.value(lit("bottom"), g->paddingBottom);
    }
    updateCanvasGroup(*id, u);
}

// Nothing has to be undone in the document, as the drag changed only the editor state.
void BlueprintCanvasBoards::cancelCanvasGroupResize()
{
    clearCanvasGroupResizeState();
    m_editor.update(lit("canvas"));
    m_editor.update(lit("property"));
}

// Asks for no refresh itself; that is left to the callers, which go on to change more state first.
void BlueprintCanvasBoards::clearCanvasGroupResizeState()
{
    m_editor.state.resizingCanvasGroupId.set(std::nullopt);
    m_editor.state.canvasGroupResizeHandle.set(std::nullopt);
    m_editor.state.canvasGroupResizePreview.set({});
}

} // namespace morvi
