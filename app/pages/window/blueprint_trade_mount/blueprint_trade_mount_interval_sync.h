#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include "blueprint_core/models/graph.h"

namespace morvi {

// Puts the chart a mount was made from on the blueprint's interval: the standalone chart window the editor was
// opened from, else the home chart named by its key, the active one or one showing the symbol and market.
class BlueprintTradeMountChartIntervalSync
{
public:
    // True when a source chart was found and shows (or was asked to show) the blueprint's interval. Never fails.
    static QCoro::Task<bool> syncForDocument(BlueprintDocument document, QString marketType, QString symbol,
                                             bool allowFallbackWithoutSource = false, QString sourceChartInterval = {},
                                             QString sourceChartWindowKey = {}, QString sourceWindowId = {});
};

} // namespace morvi
