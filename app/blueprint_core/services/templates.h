#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QString>

#include "blueprint_core/models/graph.h"

namespace morvi {

struct BlueprintTemplate
{
    QString id;
    QString name;
    QString description;
    std::function<BlueprintDocument()> build;
};

// The five built-in strategy templates and the blank document.
class BlueprintTemplateLibrary
{
public:
    BlueprintTemplateLibrary() = delete;

    // Names and descriptions are looked up once, at the first use.
    static const std::vector<BlueprintTemplate>& builtIns();
    static std::optional<qint64> builtInVersionOf(const QString& templateId);
    static BlueprintDocument buildBlank(std::optional<qint64> nowMs = {});
    static JsonObject defaultMetadata(const QString& templateId);
    // A built-in template built at the given time; nullopt for an unknown id.
    static std::optional<BlueprintDocument> buildTemplate(const QString& templateId, qint64 nowMs);
    // Ids of the built-ins in list order.
    static QStringList builtInIds();
};

} // namespace morvi
