#pragma once

#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace morvi {

// The strategy templates shipped among the program's assets, copied into the workspace.
namespace BundledBlueprintTemplates {

// Asset paths ("assets/bluePrints/<name>.qsvb") of the shipped templates, in text order.
QStringList assetPaths();
bool isTemplateAsset(const QString& assetPath);
// The last non-empty part of a path split at "/" or "\"; empty when none is left.
QString fileNameFromPath(const QString& path);
bool hasSameBytes(const QString& filePath, const QByteArray& bytes);
QByteArray assetBytes(const QString& assetPath);
// Writes each template whose file does not hold the shipped bytes, through a temporary file
// renamed into place. Stops at the first error and returns its text.
std::optional<QString> syncInto(const QString& folder);

} // namespace BundledBlueprintTemplates

} // namespace morvi
