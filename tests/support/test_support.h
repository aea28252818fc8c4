#pragma once

#include <QString>

namespace morvi::test {

// Folder under the build tree where tests write rendered PNGs and other artefacts.
QString outputDir(const QString& sub = {});

} // namespace morvi::test
