#pragma once

#include <QString>

class QWidget;

namespace morvi::test {

// Folder under the build tree where tests write rendered PNGs and other artefacts.
QString outputDir(const QString& sub = {});
// The folder of this support code (fixtures/ is below it).
QString supportDir();

// Renders the widget to <outputDir(folder)>/<name>.png and answers the file's path.
QString saveWidgetPng(QWidget* widget, const QString& folder, const QString& name);

} // namespace morvi::test
