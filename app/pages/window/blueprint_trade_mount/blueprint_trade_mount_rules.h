#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QColor>
#include <QString>
#include <QStringList>

#include "blueprint_app/models/blueprint_trade_mount.h"
#include "blueprint_core/models/graph.h"
#include "blueprint_core/models/node_schema.h"
#include "blueprint_app/editor/blueprint_controller.h"
#include "global/json.h"

namespace morvi {

// The rules of the trade-mount window that need no screen: symbol and interval forms, the one mount per account,
// symbol and market, leverage limits, the texts of parameter values and the mount a save builds.
namespace trade_mount {

inline constexpr int kMaxLeverage = 125;
inline constexpr int kDefaultLeverage = 10;
inline constexpr QRgb kAccent = 0xFFFF5714;

// Trimmed, upper-cased, every "-", "/" and "_" removed.
QString normalizeMountSymbol(const QString& symbol);
// "spot" or "futures".
QString normalizeMarketName(const QString& marketType);

// Trimmed; "1M" (a month) kept, everything else lower-cased.
QString normalizeInterval(const QString& interval);
bool isSameInterval(const QString& a, const QString& b);
// The document's "interval", else its "execution" map's; normalised, "" when none.
QString blueprintMountInterval(const BlueprintDocument& document);

// The account key of an account map: its "accountKey", else the resolved key; "" without an account.
QString accountKeyOf(const std::optional<Json>& account);
QString accountPlatformOf(const std::optional<Json>& account);
// Whether a stored mount trades on the account. A mount or an account without a key matches none.
bool mountBelongsToAccount(const BlueprintTradeMount& mount, const QString& accountKey);
// Another mount on the same account, symbol and market type; the blueprint does not matter. A mount without an
// account key, or a blank key, counts as the same account.
std::optional<BlueprintTradeMount> findExistingTradeMountForTarget(const QString& accountKey,
                                                                   const QString& marketTypeName,
                                                                   const std::vector<BlueprintTradeMount>& mounts,
                                                                   const QString& symbol,
                                                                   const QString& excludeMountId = {});
// Whether a chart's badge shows a mount for the account: a mount without a key belongs to every account.
bool mountBadgeBelongsToAccount(const BlueprintTradeMount& mount, const QString& accountKey);
// The mount a chart's badge shows: running first, then paused, error, stopped; the newest of one rank.
std::optional<BlueprintTradeMount> resolveChartMount(const std::vector<BlueprintTradeMount>& mounts,
                                                     const QString& accountKey, const QString& marketType,
                                                     const QString& symbol);

// "USDT", "USDC" or "COIN" by the symbol's quote, then the candidate without a mode ("").
QStringList modeCandidates(const QString& symbol);
// The catalogue row of a futures symbol on a platform and mode; null when none.
using SymbolRowLookup = std::function<Json(const QString& platform, const QString& symbol, const QString& mode)>;
// 1 for spot; for futures the symbol's "max_lever"/"maxLever", else the exchange's "futures_max_lever", else 125;
// held to 1..125.
int resolveMaxLeverage(const QString& marketType, const QString& platform, const QString& symbol,
                       const SymbolRowLookup& lookup, const std::vector<Json>& platformCatalogue);
// A number to its nearest integer, a text parsed as an integer; anything else 10; held to 1..max.
int normalizeLeverage(const Json& value, int maxLeverage);
int leverageFromSliderPercent(double percent, int maxLeverage);
double sliderPercentForLeverage(int leverage, int maxLeverage);

// Trailing zeros of a decimal text dropped ("1.500" -> "1.5", "2.000" -> "2"); exponent forms unchanged.
QString trimTrailingZeros(const QString& text);
QString formatParamDisplayText(const BlueprintParamSchema& schema, const Json& value);
bool isColorParam(const BlueprintParamSchema& schema);
std::optional<QColor> parseColorText(const Json& value);
QColor resolveColorParamValue(const BlueprintParamSchema& schema, const Json& value);
// "#AARRGGBB", upper case.
QString formatColorValue(const QColor& color);

// A risk limit typed by the user: blank is 0; non-finite or unreadable text reads as none (stored 0).
std::optional<double> parseRiskDouble(const QString& text);
std::optional<int> parseRiskInt(const QString& text);
// The largest maximum order value a mount takes.
inline constexpr double kMaxOrderValueLimit = 1e15;
// Why a typed value is refused, naming the field ("" when it is taken). A risk limit: letters or a negative value, or
// more than its field holds; the leverage: blank or not a whole number of 1 to `maxLeverage`; a number or integer
// parameter: not a number, or outside its bounds (other kinds are taken as they are).
QString riskRefusal(const QString& text, bool wholeNumber, const QString& fieldLabel);
QString leverageRefusal(const QString& text, int maxLeverage);
QString parameterRefusal(const BlueprintParamSchema& param, const QString& raw, const QString& fieldLabel);

// The parameters a blueprint exposes to its mounts, with their current values: the entry's "value", else its
// "defaultValue", else the node's parameter, else the schema's default.
std::vector<BlueprintProjectParameterOption> exposedParameters(const BlueprintDocument& document);
// The editor's name of a document: its "displayName", else its name, else "untitled_blueprint_name".
QString blueprintDisplayName(const BlueprintDocument& document);

// The loaded blueprints the tree and the editor share, without making the editor's controller.
std::vector<BlueprintDocument> workspaceDocuments();
std::optional<BlueprintDocument> workspaceDocument(const QString& id);
// The editor's controller when it exists already.
BlueprintController* builtEditorController();
// Whether the editor's controller is registered, built or waiting for its first look-up.
bool editorControllerRegistered();

// A translated text with up to three parameters (safe to call from coroutines).
QString textWith(const char* key, const char* n1 = nullptr, const QString& v1 = {}, const char* n2 = nullptr,
                 const QString& v2 = {}, const char* n3 = nullptr, const QString& v3 = {});

// SHA-1 in lower-case hex of the document's compact JSON.
QString blueprintHash(const BlueprintDocument& document);

// What a save builds a mount from.
struct MountDraft
{
    QString mountId;
    std::optional<Json> account;
    BlueprintDocument document;
    QString blueprintName;
    QString symbol;
    QString marketType;  // "spot" or "futures"
    QString runtimeMode; // "live" or "paper"
    QString orderDirectionMode;
    bool autoTradingEnabled = false;
    JsonObject parameterValues;
    double maxOrderValue = 0;
    int maxDailyOrders = 0;
    int leverage = 1;
    std::optional<BlueprintTradeMount> initialMount;
    qint64 nowMs = 0;
};
BlueprintTradeMount buildMount(const MountDraft& draft);

} // namespace trade_mount

} // namespace morvi
