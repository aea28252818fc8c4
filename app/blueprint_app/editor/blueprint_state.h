#pragma once

#include <optional>

#include <QHash>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include "blueprint_core/models/compiled.h"
#include "blueprint_core/models/types.h"
#include "global/rx.h"

namespace morvi {

enum class BlueprintConnectionDisplayMode
{
    smart,
    all,
    eventOnly,
    hidden,
};

enum class BlueprintConnectionEndpoint
{
    from,
    to,
};

enum class BlueprintCanvasGroupResizeHandle
{
    topLeft,
    top,
    topRight,
    right,
    bottomRight,
    bottom,
    bottomLeft,
    left,
};

// A wire being drawn from one port; exactly one end is set.
struct BlueprintPendingConnection
{
    std::optional<QString> fromNodeId;
    std::optional<QString> fromPortKey;
    std::optional<QString> toNodeId;
    std::optional<QString> toPortKey;
    BlueprintFlowKind flowKind = BlueprintFlowKind::data;
    BlueprintValueType valueType = BlueprintValueType::any;
    bool operator==(const BlueprintPendingConnection&) const = default;
};

// One end of an existing connection being dragged to another port.
struct BlueprintPendingConnectionRewire
{
    QString connectionId;
    BlueprintConnectionEndpoint endpoint = BlueprintConnectionEndpoint::to;
    QString fixedNodeId;
    QString fixedPortKey;
    BlueprintFlowKind flowKind = BlueprintFlowKind::data;
    BlueprintValueType valueType = BlueprintValueType::any;
    bool operator==(const BlueprintPendingConnectionRewire&) const = default;
};

// One line of the editor log: a level ("INFO", "WARN", "ERROR") and the translated text.
struct BlueprintLogRecord
{
    qint64 atMs = 0;
    QString level;
    QString message;
    bool operator==(const BlueprintLogRecord&) const = default;
};

// The editor's observable state; every view of the editor reads it. Node id sets are ordered lists without
// duplicates (the first remaining id becomes primary when the primary one is toggled off).
class BlueprintState
{
public:
    RxList<QString> openedBlueprintIds;
    Rx<std::optional<QString>> activeBlueprintId;
    Rx<std::optional<QString>> selectedNodeId;
    Rx<QStringList> selectedNodeIds;
    Rx<std::optional<QString>> selectedCanvasGroupId;
    Rx<QStringList> compositeScopeGroupIds;
    Rx<std::optional<QString>> selectedConnectionId;
    Rx<BlueprintConnectionDisplayMode> connectionDisplayMode{BlueprintConnectionDisplayMode::all};
    Rx<std::optional<QRectF>> selectionRect;
    Rx<std::optional<QPointF>> selectionStart;
    Rx<bool> canvasGroupCreateMode{false};
    Rx<std::optional<QPointF>> canvasGroupCreateStart;
    Rx<std::optional<QRectF>> canvasGroupCreatePreview;
    Rx<std::optional<BlueprintPendingConnection>> pendingConnection;
    Rx<std::optional<QPointF>> pendingConnectionPointer;
    Rx<std::optional<BlueprintPendingConnectionRewire>> pendingRewire;
    Rx<std::optional<QPointF>> pendingRewirePointer;
    Rx<QString> nodeSearchKeyword;
    Rx<std::optional<BlueprintNodeCategory>> nodeCategoryFilter;
    Rx<double> canvasZoom{1.0};
    Rx<QPointF> canvasOffset;
    Rx<QStringList> draggingNodeIds;
    Rx<QPointF> nodeDragOffset;
    Rx<std::optional<QString>> resizingCanvasGroupId;
    Rx<std::optional<BlueprintCanvasGroupResizeHandle>> canvasGroupResizeHandle;
    Rx<QHash<QString, double>> canvasGroupResizePreview;
    Rx<QSizeF> canvasViewportSize;
    Rx<std::optional<BlueprintCompileResult>> lastCompileResult;
    Rx<QStringList> compileErrorConnectionIds;
    Rx<QStringList> compileErrorNodeIds;
    Rx<bool> compileErrorPulseOn{false};
};

} // namespace morvi
