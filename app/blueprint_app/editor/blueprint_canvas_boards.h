/*
 * Declares the operations on a graph's boards, working through two borrowed collaborators and one
 * optional id of its own. Queries and helpers are const and return by value, so a caller receives
 * a new list, document or metadata object and has to pass it on for it to take effect. The create
 * and resize gestures are split into start, update and finishing or cancelling calls; the later
 * calls name no board, so they depend on what the earlier ones recorded.
 */
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>

#include "blueprint_app/editor/blueprint_state.h"
#include "blueprint_app/services/blueprint_graph_edit_service.h"
#include "blueprint_core/models/graph.h"
#include "global/json.h"

namespace morvi {

class BlueprintController;
class BlueprintGraphEditor;

// Optional named values of a board update; a value not given keeps the old one.
struct BlueprintCanvasGroupUpdate
{
    // An engaged optional counts as given even when it holds false, zero or an empty string:
    // collapsed = false is a request, while an unset collapsed is none.
    std::optional<QString> title;
    std::optional<QString> color;
    std::optional<bool> collapsed;
    std::optional<bool> composite;
    std::optional<double> paddingLeft;
    std::optional<double> paddingTop;
    std::optional<double> paddingRight;
    std::optional<double> paddingBottom;
    // The four frame values are separate optionals, so an update can carry a new width without
    // also stating a position.
    std::optional<double> frameLeft;
    std::optional<double> frameTop;
    std::optional<double> frameWidth;
    std::optional<double> frameHeight;
};

// The background boards of a graph: their frames and members, composite boards and the view inside one, and the
// create, resize and update gestures, each change one undoable step through the editor.
class BlueprintCanvasBoards final
{
public:
    // Both arguments are held as references and not owned, so the controller and the graph editor
    // must outlive this object.
    explicit BlueprintCanvasBoards(BlueprintController& editor, BlueprintGraphEditor& graph);
    BlueprintCanvasBoards(const BlueprintCanvasBoards&) = delete;
    BlueprintCanvasBoards& operator=(const BlueprintCanvasBoards&) = delete;

    std::vector<BlueprintCanvasGroup> canvasGroupsForDocument(const std::optional<BlueprintDocument>& document) const;
    std::optional<BlueprintCanvasGroup> canvasGroupById(const QString& id,
                                                        const std::optional<BlueprintDocument>& document = {}) const;
    std::optional<BlueprintCanvasGroup> activeCompositeGroup() const;
    QSet<QString> currentCompositeScopeNodeIds() const;
    bool isGroupVisibleInCurrentScope(const BlueprintCanvasGroup& group) const;
    void enterCanvasGroup(const QString& id);
    void exitCanvasGroupView();
    void exitAllCanvasGroupViews();
    bool encapsulateSelectionAsComposite();
    void toggleCanvasGroupCreateMode();
    void startCanvasGroupCreateMode();
    void cancelCanvasGroupCreateMode();
    void startCanvasGroupCreateDrag(QPointF point);
    void updateCanvasGroupCreateDrag(QPointF point);
    // Takes no point, so the rectangle has to come from the points given to the start and update
    // calls.
    bool finishCanvasGroupCreateDrag();
    void clearCanvasGroupCreateDragPreview();
    bool createCanvasGroupFromRect(const QRectF& rect);
    bool createCanvasGroupFromSelection();
    void selectCanvasGroup(const QString& id);
    bool updateCanvasGroup(const QString& id, const BlueprintCanvasGroupUpdate& update);
    bool toggleCanvasGroupCollapsed(const QString& id);
    void removeCanvasGroup(const QString& id);
    void startCanvasGroupResize(const QString& id, BlueprintCanvasGroupResizeHandle handle);
    void updateCanvasGroupResize(QPointF delta);
    void commitCanvasGroupResize();
    void cancelCanvasGroupResize();
    // Reads the document through a const reference; the boards reach a document only once the
    // caller stores the returned metadata.
    JsonObject buildMetadataWithCanvasGroups(const BlueprintDocument& document,
                                             const std::vector<BlueprintCanvasGroup>& groups) const;

    // ---- for the other parts: normalising, frames, scope ----
    BlueprintDocument normalizeDocumentCanvasGroups(const BlueprintDocument& document) const;
    std::optional<QRectF> resolveCanvasGroupFrameRectByNodeIds(const BlueprintDocument& document,
                                                               const QStringList& nodeIds,
                                                               const BlueprintCanvasGroup& paddings) const;
    // The caller has to run the command returned here, not the one passed in, for the wrapping to
    // count.
    std::shared_ptr<const BlueprintGraphEditCommand> wrapNodeAddCommandForCurrentScope(
        std::shared_ptr<const BlueprintGraphEditCommand> command, const BlueprintDocument& document,
        const QStringList& newNodeIds) const;
    std::vector<BlueprintCanvasGroup> shiftCanvasGroupFrame(QPointF offset, const BlueprintDocument& document,
                                                            const QString& groupId) const;
    BlueprintCanvasGroup newBoard(const BlueprintDocument& document) const;

private:
    void clearCanvasGroupResizeState();

    BlueprintController& m_editor;
    // The one member that can be reassigned, as the other two are references; const methods cannot
    // change it.
    std::optional<QString> m_resizeFrameGroupId;
    BlueprintGraphEditor& m_graph;
};

} // namespace morvi
