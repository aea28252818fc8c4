#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <QHash>
#include <QString>
#include <QStringList>

#include "blueprint_core/models/graph.h"
#include "blueprint_core/models/node_schema.h"
#include "common/i18n/translation.h"

namespace morvi {

// The 136 node types with their texts in the current language.
// One catalogue per thread (text look-ups are per thread too); a built list is never
// changed: a language change swaps a new list in whole, lists handed out before stay valid.
class BlueprintNodeCatalog
{
public:
    using SchemaList = std::vector<BlueprintNodeSchema>;
    using SchemaPtr = std::shared_ptr<const BlueprintNodeSchema>;

    static constexpr const char* kRevisionTag = "price-action-structure-hh-hl-lh-ll-v1";

    BlueprintNodeCatalog() = default;
    BlueprintNodeCatalog(const BlueprintNodeCatalog&) = delete;
    BlueprintNodeCatalog& operator=(const BlueprintNodeCatalog&) = delete;

    // This thread's shared catalogue.
    static BlueprintNodeCatalog& instance();

    std::shared_ptr<const SchemaList> schemas();
    SchemaPtr schemaById(const QString& id);
    // The schema of a placed node: a fresh one for the dynamic expression and table types.
    SchemaPtr schemaForNode(const BlueprintNodeInstance& node);
    const QString& localeCacheKey() const { return m_localeCacheKey; }

    static QString resolveLocaleCacheKey();
    static SchemaList buildSchemas();

    // Expression variables.
    static QString expressionVariableKeyForIndex(qint64 index);
    static std::optional<qint64> expressionVariableIndexForKey(const QString& key);
    static QStringList expressionVariableKeysForCount(qint64 count);
    static int resolveExpressionVariableCount(const Json& value, int fallback = 8);
    static QStringList resolveExpressionVariableKeys(const Json& stored, qint64 count);
    static int defaultExpressionVariableCountForSchema(const QString& schemaId);
    static QStringList resolveDynamicExpressionVariableKeys(const JsonObject& params, const QString& schemaId);
    static int resolveDynamicExpressionVariableCount(const JsonObject& params, const QString& schemaId);
    static bool isDynamicExpressionNode(const QString& schemaId);
    static QString expressionAliasParamKeyForInputKey(const QString& key);
    static bool isExpressionAliasParamKey(const QString& key);

    // Chart table items.
    static QString chartTableInputKeyForIndex(qint64 index);
    static std::optional<int> chartTableInputIndexForKey(const QString& key);
    static QStringList chartTableItemKeysForCount(qint64 count);
    static int resolveChartTableItemCount(const Json& value);
    static QStringList resolveChartTableItemKeyList(const Json& stored, qint64 count);
    static QStringList resolveChartTableItemKeys(const JsonObject& params);
    static bool isChartTableLabelParamKey(const QString& key);
    static QString chartTableLabelParamKeyForInputKey(const QString& key);
    static bool isChartTablesNode(const QString& schemaId);

    // Shared builders.
    static std::vector<BlueprintPortSchema> expressionInputPorts(const QStringList& keys, const JsonObject& params = {});
    static std::vector<BlueprintParamSchema> expressionAliasParams(const QStringList& keys);
    static BlueprintParamSchema expressionVariableCountParam();
    static BlueprintPortSchema orderPlotInputPort();
    static std::vector<BlueprintPortSchema> chartEventInputs(std::vector<BlueprintPortSchema> dataInputs = {});
    struct VisualOptions
    {
        bool includePane = true;
        bool includeLayer = true;
        QString defaultPane = QStringLiteral("main");
        QString defaultLayer = QStringLiteral("overlay");
    };
    static std::vector<BlueprintParamSchema> chartVisualParams(int defaultZIndex, std::vector<BlueprintParamSchema> own,
                                                               const VisualOptions& options);
    static const QStringList& markerIconNames();

private:
    void ensureLocalizedSchemas();

    // Texts of the dynamic schemas, looked up with the list.
    struct DynamicTexts
    {
        BlueprintParamSchema variableCount;
        QString aliasDescription;
        QString aliasLetterLabels[8];
    };

    QString m_localeCacheKey;
    std::optional<AppLocale> m_builtFor;  // the locale the list was built for, when one was set
    std::shared_ptr<const DynamicTexts> m_texts;
    std::shared_ptr<const SchemaList> m_list;
    std::shared_ptr<const QHash<QString, int>> m_index;
    // Expression schemas already resolved for this list, by type and the params they follow from.
    std::unordered_map<std::string, SchemaPtr> m_dynamic;
};

} // namespace morvi
