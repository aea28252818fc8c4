#pragma once

#include <memory>
#include <optional>
#include <stdexcept>

#include <QList>
#include <QString>

#include "global/json.h"

namespace morvi {

class BlueprintDocument;

enum class BlueprintTradeMountRuntimeMode
{
    live,
    paper,
};

enum class BlueprintTradeMountStatus
{
    stopped,
    running,
    paused,
    error,
};

enum class BlueprintTradeMountMarketType
{
    spot,
    futures,
};

enum class BlueprintTradeMountOrderDirectionMode
{
    normal,
    reverse,
};

QString blueprintTradeMountName(BlueprintTradeMountRuntimeMode mode);
QString blueprintTradeMountName(BlueprintTradeMountStatus status);
QString blueprintTradeMountName(BlueprintTradeMountMarketType market);
QString blueprintTradeMountName(BlueprintTradeMountOrderDirectionMode mode);

// A mount record whose map field holds neither null nor an object.
class BlueprintTradeMountTypeError : public std::invalid_argument
{
public:
    using std::invalid_argument::invalid_argument;
};

// One blueprint bound to an account, a symbol and a market, run live or on paper. A plain value: changes are new
// records made by copyWith.
class BlueprintTradeMount
{
public:
    struct Fields
    {
        QString id;
        QString accountKey;
        QString accountName;
        QString accountPlatform;
        QString blueprintId;
        QString blueprintName;
        QString blueprintVersion = QStringLiteral("0.1.0");
        QString blueprintHash;
        QString symbol;
        BlueprintTradeMountMarketType marketType = BlueprintTradeMountMarketType::futures;
        BlueprintTradeMountRuntimeMode runtimeMode = BlueprintTradeMountRuntimeMode::paper;
        BlueprintTradeMountStatus status = BlueprintTradeMountStatus::stopped;
        JsonObject parameterValues;
        JsonObject riskConfig;
        qint64 createdAtMs = 0;
        qint64 updatedAtMs = 0;
        std::optional<qint64> startedAtMs;
        std::optional<qint64> stoppedAtMs;
        QString lastError;
        // Shared read-only: a mount copied or changed keeps the same scene instead of copying it. None reads as an
        // empty map.
        std::shared_ptr<const Json> chartVisualScene;
    };

    // What copyWith may change; an argument left unset keeps the current value.
    struct Changes
    {
        std::optional<QString> accountKey;
        std::optional<QString> accountPlatform;
        std::optional<QString> blueprintHash;
        std::optional<QString> blueprintName;
        std::optional<QString> blueprintVersion;
        std::optional<std::shared_ptr<const Json>> chartVisualScene;
        std::optional<QString> lastError;
        std::optional<JsonObject> parameterValues;
        std::optional<JsonObject> riskConfig;
        std::optional<qint64> startedAtMs;
        std::optional<BlueprintTradeMountStatus> status;
        std::optional<qint64> stoppedAtMs;
        std::optional<qint64> updatedAtMs;
    };

    BlueprintTradeMount() = default;
    explicit BlueprintTradeMount(Fields fields);

    // Reads leniently by the field rules; throws BlueprintTradeMountTypeError when parameterValues, riskConfig or
    // chartVisualScene is neither null nor an object.
    static BlueprintTradeMount fromJson(const JsonObject& map);
    JsonObject toJson() const;
    BlueprintTradeMount copyWith(Changes changes) const&;
    // The same, taking this mount's fields instead of copying them.
    BlueprintTradeMount copyWith(Changes changes) &&;

    const Fields& fields() const { return m_f; }
    const QString& id() const { return m_f.id; }
    const QString& accountKey() const { return m_f.accountKey; }
    const QString& accountName() const { return m_f.accountName; }
    const QString& accountPlatform() const { return m_f.accountPlatform; }
    const QString& blueprintId() const { return m_f.blueprintId; }
    const QString& blueprintName() const { return m_f.blueprintName; }
    const QString& blueprintVersion() const { return m_f.blueprintVersion; }
    const QString& blueprintHash() const { return m_f.blueprintHash; }
    const QString& symbol() const { return m_f.symbol; }
    BlueprintTradeMountMarketType marketType() const { return m_f.marketType; }
    BlueprintTradeMountRuntimeMode runtimeMode() const { return m_f.runtimeMode; }
    BlueprintTradeMountStatus status() const { return m_f.status; }
    const JsonObject& parameterValues() const { return m_f.parameterValues; }
    const JsonObject& riskConfig() const { return m_f.riskConfig; }
    qint64 createdAtMs() const { return m_f.createdAtMs; }
    qint64 updatedAtMs() const { return m_f.updatedAtMs; }
    std::optional<qint64> startedAtMs() const { return m_f.startedAtMs; }
    std::optional<qint64> stoppedAtMs() const { return m_f.stoppedAtMs; }
    const QString& lastError() const { return m_f.lastError; }
    const JsonObject& chartVisualScene() const;
    // The shared scene itself (none when the mount has none); readers must not change it.
    const std::shared_ptr<const Json>& sharedChartVisualScene() const { return m_f.chartVisualScene; }

    // Risk settings as the runtime sees them.
    int leverage() const;
    double maxOrderValue() const;
    int maxDailyOrders() const;
    BlueprintTradeMountOrderDirectionMode orderDirectionMode() const;
    bool reverseOrderDirection() const { return orderDirectionMode() == BlueprintTradeMountOrderDirectionMode::reverse; }
    // What the runtime's live-order guard is given: a live mount, or one whose stored settings carry the
    // confirmation. Whether the trader confirmed is liveConfirmationStored(); restore and save check that.
    bool liveOrdersAllowed() const;
    // Whether the stored risk settings carry the trader's live confirmation (the boolean true).
    bool liveConfirmationStored() const;

    bool operator==(const BlueprintTradeMount& o) const { return toJson() == o.toJson(); }

private:
    Fields m_f;
};

// Trimmed lower-case "spot" is spot; anything else (empty and null included) futures.
BlueprintTradeMountMarketType resolveBlueprintTradeMountMarketType(const Json& value);
QString normalizeBlueprintTradeMountMarketTypeName(const Json& value);
// "spot"; "futures" for "futures", "future" and "contract"; else "all".
QString normalizeBlueprintTradeMountMarketScope(const Json& value);
// The markets a blueprint may be mounted on, from its metadata's "projectMarketScope" ("marketScope" only when
// that is absent or null).
QList<BlueprintTradeMountMarketType> blueprintTradeMountMarketOptionsForDocument(const BlueprintDocument& document);
bool blueprintSupportsTradeMountMarket(const BlueprintDocument& document, BlueprintTradeMountMarketType market);
BlueprintTradeMountOrderDirectionMode resolveBlueprintTradeMountOrderDirectionMode(const Json& value,
                                                                                   const Json& legacyAllowReverse = {});

} // namespace morvi
