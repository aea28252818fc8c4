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

// Runs one test of this test program in a child process without a reachable session bus (no bus address, no
// display, a runtime folder without a bus socket), `marker` set to "no-bus" in its environment so that the child's
// case knows it is the child. Fails the calling test when the child's case did not pass.
void runChildWithoutSessionBus(const QString& gtestFilter, const QString& marker);

} // namespace morvi::test
