#pragma once

#include <utility>
#include <vector>

#include <QWidget>

#include "pages/window/blueprints_debug/blueprints_debug_controller.h"

namespace morvi {

// The six tabs in display order with their label keys.
const std::vector<std::pair<BluePrintsDebugPanelTab, QString>>& debugPanelTabs();
// "nodeFlow", "condition", ...
QString debugPanelTabName(BluePrintsDebugPanelTab tab);
// A tab's content for the shown frame. It builds its sections again only when what they show has changed.
class DebugPanelData : public QWidget
{
public:
    using QWidget::QWidget;
    // logsChanged: the run's log got new records since the last refresh.
    virtual void refresh(BluePrintsDebugController& controller, bool logsChanged) = 0;
};

// The active tab's panel for the shown frame (the node search field excepted), built at once.
DebugPanelData* buildDebugPanelData(BluePrintsDebugController& controller, QWidget* parent);
// A value as indented JSON, or its plain text when JSON cannot hold it.
QString prettyDebugJson(const Json& value);
// The colour of a log level: ERROR red, WARN amber, INFO green, else grey.
QRgb debugLogLevelColor(const QString& level);

} // namespace morvi
