/*
 * Turns the active document into a cached picture in canvas coordinates and hands the same cache
 * back until the document, its revision, the state stamp or the pixel ratio changes. A rebuild
 * first chooses the visible nodes and boards, then lays out cards with their port anchors, since
 * boards are placed around card rectangles and wires end on anchors. Looks then go into two
 * layers, boards and wires below and cards above, while dragged items and flowing wires are kept
 * apart. Both layers are compared with the previous build to list the changed areas, so that build
 * must outlive the comparison; a queued call frees it later.
 */
#include "pages/blueprint/blueprint_canvas_body_builder.h"

#include <algorithm>

#include <QApplication>

#include "blueprint_core/models/json_text.h"
#include "common/i18n/translation.h"
#include "global/service_registry.h"
#include "pages/blueprint/blueprint_canvas_board_view.h"
#include "pages/blueprint/blueprint_canvas_view.h"
#include "pages/blueprint/blueprint_card_icons.h"

namespace morvi {

using namespace canvas_look;

// The context is the receiver of the queued call that frees a replaced build, so its thread needs
// a running event loop for that memory to go.
BlueprintCanvasBodyBuilder::BlueprintCanvasBodyBuilder(QObject* context)
    : m_context(context)
{
}

// The open field is passed on to a rebuild but is not compared here, so opening or closing one
// shows only when the state stamp or another compared value changes too. The returned reference
// points into m_cache, which the next rebuild replaces, so it should not be kept across calls.
const BlueprintCanvasBodyCache& BlueprintCanvasBodyBuilder::body(quint64 stateStamp, qreal dpr, const std::optional<OpenField>& openField)
{
    BlueprintController& e = morvi::find<BlueprintController>();
    const auto document = e.activeBlueprint();
    const QString id = document ? document->id() : QString();
    if (!m_cache || m_cache->documentId != id || m_cache->revision != e.documentRevision.value() || m_cache->stateStamp != stateStamp
        || m_cache->dpr != dpr)
        rebuild(stateStamp, dpr, openField);
    return *m_cache;
}

void BlueprintCanvasBodyBuilder::rebuild(quint64 stateStamp, qreal dpr, const std::optional<OpenField>& openField)
{
    BlueprintController& e = morvi::find<BlueprintController>();
    const int builds = m_cache ? m_cache->builds : 0;
    // The old build is taken out before the new one is made, because its layers serve below as the
    // source of kept looks and curves.
    std::unique_ptr<BlueprintCanvasBodyCache> previous = std::move(m_cache);
    m_cache = std::make_unique<BlueprintCanvasBodyCache>();
    m_cache->builds = builds + 1;
    // Build numbers start at 1 and a change list refers to the number just before: the third build
    // has builds 3 and changedSince 2. A painter holding an older picture than that cannot use the
    // list.
    m_cache->changedSince = builds;
    m_cache->revision = e.documentRevision.value();
    m_cache->stateStamp = stateStamp;
    m_cache->fontKey = QApplication::font().key();
    m_cache->dpr = dpr;
    const auto document = e.activeBlueprint();
    // Without a document the cache stays empty but is still stamped, the dash ticker is stopped,
    // and `changed` remains none, so everything counts as different.
    if (!document) {
        BlueprintDashFlowTicker::instance().setActive(false);
        return;
    }
    m_cache->documentId = document->id();
    // Pictures are kept only from a build of the same document drawn with the same font.
    if (previous && (previous->documentId != document->id() || previous->fontKey != m_cache->fontKey))
        previous.reset();
    // Both pointers are taken after the check above, so a build of another document or font leaves
    // them null and every added item then counts as changed. They point into `previous` and are
    // used until the end of this method.
    const BlueprintCanvasPictureLayer* keptUnder = previous ? &previous->under : nullptr;
    const BlueprintCanvasPictureLayer* keptContent = previous ? &previous->content : nullptr;
    BlueprintNodeCatalog& catalog = BlueprintNodeCatalog::instance();
    const QSet<QString> scope = e.currentCompositeScopeNodeIds();
    const QStringList dragIds = e.currentDraggingNodeIds();
    const QSet<QString> dragging(dragIds.begin(), dragIds.end());
    const QStringList selectedList = e.state.selectedNodeIds.value();
    const QSet<QString> selected(selectedList.begin(), selectedList.end());
    const auto selectedGroup = e.state.selectedCanvasGroupId.value();
    QSet<QString> hidden;
    const std::vector<BlueprintCanvasGroup> groups = e.canvasGroupsForDocument(document);
    const auto active = e.activeCompositeGroup();
    struct Drawn
    {
        // Borrowed from the document's node list, which must stay in place until the rebuild ends.
        const BlueprintNodeInstance* node;
        BlueprintNodeCatalog::SchemaPtr schema;
    };
    std::vector<Drawn> drawn;
    std::vector<BlueprintCanvasGroup> drawnBoards;
    for (const BlueprintCanvasGroup& g : groups) {
        // The composite group being viewed from inside gets no board of its own. Groups skipped
        // here also hide nothing, since only the boards that are drawn add their members to
        // `hidden`.
        if ((active && g.id == active->id) || !e.isGroupVisibleInCurrentScope(g))
            continue;
        if (g.collapsed)
            for (const QString& n : g.nodeIds)
                hidden.insert(n);
        drawnBoards.push_back(g);
    }
    for (const BlueprintNodeInstance& n : document->nodes()) {
        // An empty scope means no filter, not an empty canvas. Nodes with an infinite or NaN
        // position are dropped here, before they could spoil rectangles and unions. The order of
        // the document is kept and becomes the drawing order of the cards.
        if ((!scope.isEmpty() && !scope.contains(n.id())) || hidden.contains(n.id()) || !finitePoint({n.position().dx, n.position().dy}))
            continue;
        // A node whose schema is unknown has no card: it is neither drawn nor hit, and neither are its wires.
        auto schema = catalog.schemaForNode(n);
        if (!schema)
            continue;
        drawn.push_back({&n, std::move(schema)});
    }
    m_cache->cards.reserve(drawn.size());
    m_cache->cardIndex.reserve(qsizetype(drawn.size()));
    for (const Drawn& d : drawn) {
        BlueprintCanvasBodyCache::Card card;
        card.id = d.node->id();
        card.rect = BlueprintCanvasView::cardRect(*d.node, d.schema.get());
        card.titleHeight = d.node->note().trimmed().isEmpty() ? kTitle : kTitleWithNote;
        card.head = d.schema ? categoryColor(d.schema->category).rgba() : 0xFFFF5714;
        const double top = card.rect.top() + card.titleHeight;
        if (d.schema) {
            for (std::size_t i = 0; i < d.schema->inputs.size(); ++i) {
                // The anchor is the centre of the port's row: the third input, i = 2, sits two and
                // a half rows below the title bar and 13 in from the card's left edge. Hit tests,
                // wires and the painted dots share this one point.
                card.inputs.push_back({d.schema->inputs[i].key, d.schema->inputs[i].label, d.schema->inputs[i].flowKind,
                                       {card.rect.left() + 13, top + kRow * double(i) + kRow / 2}});
                // The field ends the input half: 8 of padding, halves of (228 - 16 - 10) / 2.
                if (const auto param = inlineParamKey(d.schema->id, d.schema->inputs[i].key)) {
                    // The byte array is named so that its bytes outlive the string_view built over
                    // them for the lookup.
                    const QByteArray k = param->toUtf8();
                    const Json* v = d.node->params().if_contains(std::string_view(k.constData(), std::size_t(k.size())));
                    // With a card 228 wide, half is (228 - 16 - 10) / 2 = 101, so the field's
                    // right edge lies 8 + 101 = 109 from the card's left edge, whatever the
                    // field's width.
                    const double half = (BlueprintCanvasView::kCardWidth - 16 - 10) / 2;
                    // The text stays empty when the parameter is absent or not usable. get_string
                    // needs a JSON string, so hasUsableConstValue must let nothing else through.
                    card.fields.push_back({d.schema->inputs[i].key, *param,
                                           QRectF(card.rect.left() + 8 + half - kInlineFieldWidth, top + kRow * double(i), kInlineFieldWidth, kRow),
                                           v && BlueprintController::hasUsableConstValue(*v) ? fromJsonString(v->get_string()) : QString()});
                }
            }
            for (std::size_t i = 0; i < d.schema->outputs.size(); ++i)
                card.outputs.push_back({d.schema->outputs[i].key, d.schema->outputs[i].label, d.schema->outputs[i].flowKind,
                                        {card.rect.right() - 13, top + kRow * double(i) + kRow / 2}});
        }
        // The index is the size before the push; swapping these two lines would make each id point
        // one card too far.
        m_cache->cardIndex.insert(card.id, int(m_cache->cards.size()));
        m_cache->cards.push_back(std::move(card));
    }

    // Boards in their drawn place: the frame, or around the member cards (hidden ones of collapsed boards too),
    // with the resize preview while one runs. The cache serves every view position, so nothing is culled here.
    if (!drawnBoards.empty()) {
        QHash<QString, QRectF> nodeRects;
        for (const BlueprintCanvasBodyCache::Card& c : m_cache->cards)
            nodeRects.insert(c.id, c.rect);
        for (const BlueprintNodeInstance& n : document->nodes())
            if (hidden.contains(n.id()) && finitePoint({n.position().dx, n.position().dy}))
                if (const auto schema = catalog.schemaForNode(n))
                    nodeRects.insert(n.id(), BlueprintCanvasView::cardRect(n, schema.get()));
        // Serves as the visible area handed to buildVisuals: a square from -10,000,000 to
        // 10,000,000 on both axes.
        constexpr double kEverywhere = 1e7;
        for (const board_view::Visual& v :
             board_view::buildVisuals(drawnBoards, nodeRects, e.state.resizingCanvasGroupId.value(),
                                      e.state.canvasGroupResizePreview.value(),
                                      QRectF(-kEverywhere, -kEverywhere, 2 * kEverywhere, 2 * kEverywhere)))
            m_cache->boards.push_back({v.group.id, v.rect, v.group.collapsed, v.group.nodeIds});
    }

    // Gives none both for a node without a card and for a port key the card lacks. The wire loop
    // relies on this to leave out wires that have nowhere to end.
    auto anchorOf = [&](const QString& nodeId, const QString& key, bool output) -> std::optional<QPointF> {
        const auto* c = m_cache->card(nodeId);
        if (!c)
            return std::nullopt;
        for (const auto& p : output ? c->outputs : c->inputs)
            if (p.key == key)
                return p.anchor;
        return std::nullopt;
    };
    // Boards, lowest first; the one dragged by its title goes to the drag layer.
    const auto draggedBoard = e.draggingCanvasGroupId();
    for (auto& b : m_cache->boards) {
        // The boards come from drawnBoards, which were copied from `groups`, so the search counts
        // on finding the id and the result is used directly.
        const auto g = std::find_if(groups.begin(), groups.end(), [&](const BlueprintCanvasGroup& x) { return x.id == b.id; });
        const QColor color = board_view::parseColor(g->color);
        b.color = color.rgba();
        const bool selectedHere = selectedGroup == b.id;
        const bool dragged = draggedBoard == b.id;
        // Another board counts as selected only if it is drawn in this scope. A selection left on
        // a group outside the scope therefore does not change how the boards here look.
        const bool otherSelected = selectedGroup && !selectedHere && std::any_of(m_cache->boards.begin(), m_cache->boards.end(), [&](const auto& x) {
            return x.id == *selectedGroup;
        });
        QString count;
        if (b.collapsed) {
            count = lookUpTextWithParams(QStringLiteral("node_count_summary"), {{QStringLiteral("count"), QString::number(g->nodeIds.size())}});
            if (g->composite)
                count += QStringLiteral(" \u00B7 ") + lookUpText(QStringLiteral("double_click_enter_hint"));
        }
        const QString tag = !g->composite ? QString()
                            : lookUpText(b.collapsed ? QStringLiteral("subgraph_label") : QStringLiteral("composite_node_label"));
        BoardLook look{b.rect, color.rgba(), selectedHere || dragged, otherSelected && !dragged, lookUpText(g->title), tag, b.collapsed, count};
        auto item = std::make_shared<BlueprintCanvasItemLook>(BlueprintCanvasItemLook{std::move(look), {}});
        // Boards go into the layer before any wire, which keeps them beneath and gives the layer's
        // draw a single point between the two. The key prefixes keep a board and a wire with the
        // same id apart in the shared layer. A dragged board is missing from the layer, so its old
        // place is reported as changed.
        if (draggedBoard == b.id)
            m_cache->dragged.push_back(std::move(item));
        else
            m_cache->under.add(QStringLiteral("b:") + b.id, b.rect, std::move(item), keptUnder);
    }
    // Wires between the boards and the cards, chosen by the display mode and the focus.
    const auto mode = e.state.connectionDisplayMode.value();
    const QStringList errorList = e.state.compileErrorConnectionIds.value();
    const QSet<QString> errors(errorList.begin(), errorList.end());
    const QStringList errorNodeList = e.state.compileErrorNodeIds.value();
    const QSet<QString> errorNodes(errorNodeList.begin(), errorNodeList.end());
    const auto selectedConnection = e.state.selectedConnectionId.value();
    const auto& rewire = e.state.pendingRewire.value();
    // Selected nodes win; the members of the selected group are the focus only when no node is
    // selected.
    QSet<QString> focus = selected;
    if (focus.isEmpty() && selectedGroup)
        if (const auto g = e.canvasGroupById(*selectedGroup))
            focus = QSet<QString>(g->nodeIds.begin(), g->nodeIds.end());
    const bool pulseOn = e.state.compileErrorPulseOn.value();
    m_cache->dragging = dragging;
    // Holds drawn nodes only; a lookup of another id yields a null pointer.
    QHash<QString, const BlueprintNodeInstance*> nodeOf;
    for (const Drawn& d : drawn)
        nodeOf.insert(d.node->id(), d.node);
    m_cache->lines.reserve(document->connections().size());
    m_cache->wires.reserve(document->connections().size());
    for (const BlueprintConnection& c : document->connections()) {
        // The wire being rewired gets neither a picture nor a hit path, though the connection
        // counts further down still include it.
        if (rewire && rewire->connectionId == c.id())
            continue;
        // Out-of-scope, hidden and unknown nodes have no card.
        const auto from = anchorOf(c.fromNodeId(), c.fromPortKey(), true);
        const auto to = anchorOf(c.toNodeId(), c.toPortKey(), false);
        // Out-of-scope, hidden and unknown nodes, and ports a card no longer has, draw no wire.
        if (!from || !to) {
            continue;
        }
        const bool touchesFocus = focus.contains(c.fromNodeId()) || focus.contains(c.toNodeId());
        const bool isSelected = selectedConnection == c.id();
        const bool isError = errors.contains(c.id());
        // A selected wire or one with a compile error is kept whatever the display mode. The
        // others are filtered here, before `wires` is filled, so a wire that is not shown cannot
        // be hit either.
        if (!isSelected && !isError) {
            const bool eventLike = c.flowKind() != BlueprintFlowKind::data;
            bool keep = true;
            // Smart mode shows the non-data wires while nothing is in focus. Once node A is in
            // focus it shows A's wires of every kind and drops the rest, event wires included.
            switch (mode) {
            case BlueprintConnectionDisplayMode::hidden: keep = false; break;
            case BlueprintConnectionDisplayMode::eventOnly: keep = eventLike; break;
            case BlueprintConnectionDisplayMode::all: keep = true; break;
            case BlueprintConnectionDisplayMode::smart: keep = focus.isEmpty() ? eventLike : touchesFocus; break;
            }
            if (!keep)
                continue;
        }
        BlueprintCanvasBodyCache::Line line;
        line.id = c.id();
        line.from = *from;
        line.to = *to;
        line.fromNodeId = c.fromNodeId();
        line.toNodeId = c.toNodeId();
        const bool hasFocus = !focus.isEmpty() || selectedConnection.has_value();
        // With node A selected, a wire from A to B is highlighted and dashed, and a wire from C to
        // D is dimmed if the mode shows it. Selecting a wire stops the dashes everywhere, but
        // wires touching the focus stay highlighted.
        line.highlighted = isSelected || touchesFocus;
        line.dimmed = hasFocus && !line.highlighted;
        line.dashed = line.animated = !selectedConnection && !focus.isEmpty() && touchesFocus;
        line.compileError = isError;
        line.color = BlueprintCanvasView::flowColor(c.flowKind());
        // A wire into an input whose inline constant is set is overridden by it: grey.
        if (const auto* target = nodeOf.value(c.toNodeId()))
            if (const auto key = inlineParamKey(target->schemaId(), c.toPortKey())) {
                const QByteArray k = key->toUtf8();
                const Json* v = target->params().if_contains(std::string_view(k.constData(), std::size_t(k.size())));
                if (v && BlueprintController::hasUsableConstValue(*v))
                    line.color = QColor::fromRgba(0xFF808080);
            }
        // The curve of the build before while the ends stay.
        const BlueprintCanvasItemLook* before = keptUnder ? keptUnder->lookOf(QStringLiteral("w:") + c.id()) : nullptr;
        const auto* drawnBefore = before ? std::get_if<LineLook>(&before->look) : nullptr;
        // Only wires recorded in the previous lower layer can give back their curve. One that was
        // flowing or on a dragged card then has no look there, so its path is built again.
        line.path = drawnBefore && drawnBefore->from == line.from && drawnBefore->to == line.to ? before->path
                                                                                                  : buildBlueprintConnectionPath(line.from, line.to);
        m_cache->wires.push_back({c.id(), line.path});
        m_cache->lines.push_back(line);
    }
    // The first flowing wires are drawn every tick; wires on dragged cards follow the live offset; the rest are
    // recorded once.
    // Past the first 24 near the view as it is at this build, dashed wires stand still.
    std::optional<QRectF> lineCull;
    {
        const double z = e.state.canvasZoom.value();
        const QSizeF viewport = e.state.canvasViewportSize.value();
        const QPointF o = e.liveCanvasOffset.value();
        // Without a usable zoom, viewport or offset there is no cull area, and nearView then
        // accepts every wire.
        if (z > 0 && viewport.width() > 0 && viewport.height() > 0 && finitePoint(o)) {
            // At zoom 0.5 with a viewport of 1000 by 600, m is the larger of 900 / 0.5 = 1800 and
            // 1000 / 0.5 = 2000, so the area grows by 2160 on each side. The floor of 300 matters
            // only when zoomed far in, where m falls below 140.
            const double m = std::max(900 / z, std::max(viewport.width(), viewport.height()) / z);
            const double grow = std::max(300.0, m + 160);
            lineCull = QRectF(-o / z, viewport / z).adjusted(-grow, -grow, grow, grow);
        }
    }
    auto nearView = [&](const BlueprintCanvasBodyCache::Line& line) {
        if (!lineCull)
            return true;
        // The test uses the box around the two ends, not the curve itself, widened by 240 sideways
        // and 100 up and down. Ends at x 100 and 300 therefore count as covering -140 to 540.
        const double minX = std::min(line.from.x(), line.to.x()), maxX = std::max(line.from.x(), line.to.x());
        const double minY = std::min(line.from.y(), line.to.y()), maxY = std::max(line.from.y(), line.to.y());
        return maxX + 240 > lineCull->left() && minX - 240 < lineCull->right() && maxY + 100 > lineCull->top()
               && minY - 100 < lineCull->bottom();
    };
    int flowing = 0;
    for (const auto& line : m_cache->lines) {
        // Of 30 dashed wires near the view, the first 24 in document order flow and the last 6 are
        // recorded in the lower layer.
        const bool flows = line.animated && flowing < BlueprintCanvasBodyCache::kMaxAnimatedLines && nearView(line);
        if (flows)
            ++flowing;
        // Dragging is tested first, so a flowing wire on a dragged card goes to `moving` and not
        // to `animated`, yet still uses up one of the 24 places. Each line lands in exactly one of
        // the three, or it would be drawn twice.
        if (dragging.contains(line.fromNodeId) || dragging.contains(line.toNodeId))
            m_cache->moving.push_back(line);
        else if (flows)
            m_cache->animated.push_back(line);
        else
            m_cache->under.add(QStringLiteral("w:") + line.id, line.path.controlPointRect(),
                               std::make_shared<BlueprintCanvasItemLook>(BlueprintCanvasItemLook{lineLook(line, pulseOn), line.path}), keptUnder);
    }
    m_cache->flowing = flowing;
    // Called on each rebuild, also with a count of zero, so the ticker stops once no wire flows.
    BlueprintDashFlowTicker::instance().setActive(flowing > 0, flowing);
    // Every node of the document for the minimap, wherever it sits.
    for (const BlueprintNodeInstance& n : document->nodes()) {
        if (!finitePoint({n.position().dx, n.position().dy}))
            continue;
        const auto schema = catalog.schemaForNode(n);
        // A node without a known schema still gets a minimap rectangle, but it does not widen
        // nodeBounds, which stays none if no node has a schema.
        const QRectF r = BlueprintCanvasView::cardRect(n, schema.get());
        m_cache->miniNodes.push_back({r, selected.contains(n.id())});
        if (schema)
            m_cache->nodeBounds = m_cache->nodeBounds ? m_cache->nodeBounds->united(r) : r;
    }
    QSet<QString> connectedInputs;
    // Wires per input and flow kind: an input's single wire is the one of its own kind.
    QHash<QString, int> inputWires;
    for (const BlueprintConnection& c : document->connections()) {
        connectedInputs.insert(c.toNodeId() + u'|' + c.toPortKey());
        // The count starts at zero for a new key and covers all connections of the document,
        // including those the display mode leaves out.
        ++inputWires[c.toNodeId() + u'|' + c.toPortKey() + u'|' + QString::number(int(c.flowKind()))];
    }
    // The focus: the nodes in a failed compile and, in smart mode, the selection with its neighbours along its wires
    // and the ends of the selected wire. Cards outside it are faded.
    QSet<QString> focusNodes(errorNodes);
    // Nodes with compile errors form a focus in any display mode; the selection joins them only in
    // smart mode.
    if (mode == BlueprintConnectionDisplayMode::smart && (!focus.isEmpty() || selectedConnection)) {
        focusNodes.unite(focus);
        for (const BlueprintConnection& c : document->connections())
            if (focus.contains(c.fromNodeId()) || focus.contains(c.toNodeId()) || selectedConnection == c.id()) {
                // The test above looks at `focus`, not at the growing `focusNodes`, so the spread
                // stops after one step: with A selected and wires A to B and B to C, B is added
                // and C is not.
                focusNodes.insert(c.fromNodeId());
                focusNodes.insert(c.toNodeId());
            }
    }
    const auto& pending = e.state.pendingConnection.value();
    // Both the node and the port must be set for the pending wire to count as starting at an
    // output; the dereferences below rest on this flag.
    const bool pendingFromOutput = pending && pending->fromNodeId && pending->fromPortKey;
    // Without a pending wire each card can take one. Otherwise a card qualifies if the wire
    // started on it or if at least one port on the opposite side accepts the connection.
    auto connectable = [&](const Drawn& d) {
        if (!pending)
            return true;
        if (pendingFromOutput) {
            if (*pending->fromNodeId == d.node->id())
                return true;
            return d.schema && std::any_of(d.schema->inputs.begin(), d.schema->inputs.end(),
                                           [&](const BlueprintPortSchema& in) { return e.canConnectToInput(d.node->id(), in.key); });
        }
        if (pending->toNodeId && *pending->toNodeId == d.node->id())
            return true;
        return d.schema && std::any_of(d.schema->outputs.begin(), d.schema->outputs.end(),
                                       [&](const BlueprintPortSchema& out) { return e.canConnectToOutput(d.node->id(), out.key); });
    };
    QSet<QString> selectedWireInputs;
    if (selectedConnection)
        if (const auto c = e.connectionById(*selectedConnection)) {
            selectedWireInputs.insert(c->toNodeId() + u'|' + c->toPortKey());
        }
    // Cards.
    for (const Drawn& d : drawn) {
        // The card is always found, because `cards` was filled from this same list.
        const auto* card = m_cache->card(d.node->id());
        const QRectF r = card->rect;
        CardLook look;
        look.rect = r;
        // Must follow the same rule as the geometry pass above, or the painted title bar would no
        // longer meet the port rows.
        look.titleHeight = d.node->note().trimmed().isEmpty() ? kTitle : kTitleWithNote;
        look.head = d.schema ? categoryColor(d.schema->category).rgba() : 0xFFFF5714;
        look.icon = d.schema ? blueprintCategoryIcon(d.schema->category) : QString();
        look.title = d.schema ? d.schema->name : d.node->schemaId();
        look.note = d.node->note().trimmed();
        // Cards being dragged, alone or with their board, are drawn selected.
        look.selected = selected.contains(d.node->id()) || dragging.contains(d.node->id());
        look.compileError = errorNodes.contains(d.node->id());
        // Masked by the error flag so that a pulse changes the look of failing cards only; the
        // other cards compare equal and are kept.
        look.pulseOn = look.compileError && pulseOn;
        const bool canTake = connectable(d);
        look.opacity = canTake ? 1.0 : 0.5;
        // A card outside the focus drops to 0.22, unless it is selected, has an error or can take
        // the pending wire. One that cannot take the wire but is in the focus stays at 0.5, and
        // the minimum keeps the fainter value when both apply.
        if (!focusNodes.isEmpty() && !focusNodes.contains(d.node->id()) && !look.selected && !look.compileError
            && !(pending && canTake))
            look.opacity = std::min(look.opacity, 0.22);
        look.dpr = m_cache->dpr;
        const bool orderLike = d.schema && (d.schema->category == BlueprintNodeCategory::order
                                            || d.schema->category == BlueprintNodeCategory::function);
        // Two halves with 8 of padding and a gap of 10; the dot and its gap of 4 take 14 of a half.
        const double labelWidth = (r.width() - 16 - 10) / 2 - 14;
        look.inputs.reserve(card->inputs.size());
        look.outputs.reserve(card->outputs.size());
        for (const auto& port : card->inputs) {
            const auto field = std::find_if(card->fields.begin(), card->fields.end(),
                                            [&](const BlueprintCanvasBodyCache::Field& f) { return f.inputKey == port.key; });
            const bool hasField = field != card->fields.end();
            // A connected input whose constant is set is overridden by it: its dot is grey.
            const bool overridden = hasField && !field->text.trimmed().isEmpty() && connectedInputs.contains(d.node->id() + u'|' + port.key);
            // The risk inputs of order and function nodes carry the red accent.
            const bool risk = orderLike && port.key == QLatin1String("riskInputs") && port.flowKind == BlueprintFlowKind::data;
            // The risk colour wins over the grey of an overridden input. Beside a field the label
            // runs from 9 right of the anchor to 2 before the field: on a card 228 wide that is
            // 107 - 22 = 85, less the field's width. Without a field it is 101 - 14 = 87.
            PortLook p{port.anchor, port.label,
                       risk ? kError : overridden ? 0xFF808080 : BlueprintCanvasView::flowColor(port.flowKind).rgba(),
                       hasField ? field->rect.left() - 2 - (port.anchor.x() + 9) : labelWidth, std::nullopt, QString()};
            const bool drawnFromHere = pending && !pendingFromOutput && pending->toNodeId == d.node->id() && pending->toPortKey == port.key;
            // An input lights up if the pending wire started there, or if the selected wire ends
            // there and is the only one of the port's flow kind. With two data wires into a data
            // input, selecting one leaves the dot plain.
            p.highlighted = drawnFromHere
                            || (selectedWireInputs.contains(d.node->id() + u'|' + port.key)
                                && inputWires.value(d.node->id() + u'|' + port.key + u'|' + QString::number(int(port.flowKind))) == 1);
            p.filled = p.highlighted;
            if (hasField) {
                p.field = field->rect;
                // The open field draws its own text.
                const bool open = openField && openField->nodeId == d.node->id() && openField->inputKey == port.key;
                // The text is blanked only in the look; the cached field keeps it, so the grey dot
                // of an overridden input does not change while the field is open.
                p.fieldText = open ? QString() : field->text;
            }
            look.inputs.push_back(std::move(p));
        }
        for (const auto& port : card->outputs) {
            // The data outputs of a risk node carry the red accent; the source of the wire being drawn is filled.
            const bool risk = d.schema && d.schema->isRiskNode && port.flowKind == BlueprintFlowKind::data;
            PortLook p{port.anchor, port.label, risk ? kError : BlueprintCanvasView::flowColor(port.flowKind).rgba(),
                       labelWidth, std::nullopt, QString()};
            p.highlighted = pendingFromOutput && *pending->fromNodeId == d.node->id() && *pending->fromPortKey == port.key;
            p.filled = p.highlighted;
            look.outputs.push_back(std::move(p));
        }
        auto item = std::make_shared<BlueprintCanvasItemLook>(BlueprintCanvasItemLook{std::move(look), {}});
        if (dragging.contains(d.node->id())) {
            // Its pixels in the cards' layer of the build before can be lifted as they are when it looked the same
            // there and nothing else reaches its sprite at any zoom.
            const QString key = QStringLiteral("c:") + d.node->id();
            const BlueprintCanvasItemLook* before = keptContent ? keptContent->lookOf(key) : nullptr;
            // A fixed number of view pixels covers the most canvas units at the smallest zoom, so
            // dividing by that zoom gives a margin wide enough for all the others.
            constexpr double margin = BlueprintCanvasView::kSpriteMargin + BlueprintCanvasView::kSpriteMarginPixels / BlueprintController::kMinZoom;
            // Dragged boards were pushed to `dragged` without an entry here, so the list is first
            // padded to the same length. With one dragged board, the first dragged card then gets
            // index 1 in both lists.
            m_cache->draggedLifted.resize(m_cache->dragged.size());
            // Dragged cards are drawn selected, so one that was not selected in the build before
            // differs from it and is not lifted. The comparison has to come before the item is
            // moved away below.
            m_cache->draggedLifted.push_back(before && *before == *item
                                             && !keptContent->othersReach(key, r.adjusted(-margin, -margin, margin, margin)));
            m_cache->draggedBefore.resize(m_cache->dragged.size(), -1);
            // The number of cards added so far is the index the next undragged card will get. For
            // cards A, B and C with B dragged this is 1, the place of C.
            m_cache->draggedBefore.push_back(m_cache->content.itemCount());
            m_cache->dragged.push_back(std::move(item));
        } else
            m_cache->content.add(QStringLiteral("c:") + d.node->id(), r, std::move(item), keptContent);
    }
    // The build before goes once this turn's frame is painted.
    if (previous) {
        // Builds within one turn keep only the last one waiting.
        const bool queued = m_retired != nullptr;
        // Only ownership moves, not the object, so keptUnder and keptContent stay valid for the
        // two finish calls below. An older build still waiting here is freed at once.
        m_retired = std::move(previous);
        // Qt drops the queued call if the context is destroyed first. The call uses `this`, so the
        // builder must not be gone while the context can still receive it.
        if (!queued)
            QMetaObject::invokeMethod(m_context, [this] { m_retired.reset(); }, Qt::QueuedConnection);
    }
    // Both layers must have all their items by now, since an item of the previous build that was
    // not added again counts as gone.
    const auto underChanged = m_cache->under.finish(keptUnder);
    const auto contentChanged = m_cache->content.finish(keptContent);
    // If either layer may differ as a whole, `changed` stays none and the entire canvas has to be
    // redrawn.
    if (underChanged && contentChanged) {
        std::vector<QRectF> changed = *underChanged;
        // Taken before the cards' areas are appended: with 3 areas from below and 2 from the
        // cards, the list has 5 and the first 3 belong to the lower layer.
        m_cache->changedUnder = changed.size();
        changed.insert(changed.end(), contentChanged->begin(), contentChanged->end());
        m_cache->changed = std::move(changed);
    }
}

} // namespace morvi
