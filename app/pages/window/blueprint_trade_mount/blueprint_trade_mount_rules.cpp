/*
 * Holds the rules for reading, matching, checking and assembling trade mounts, as free functions
 * that keep no state of their own. Symbols, markets and intervals are normalized first, and the
 * functions that look for an existing mount compare those normalized forms. Field text goes
 * through a refusal function, which returns an empty string when the text is acceptable, and the
 * parsers then turn it into numbers. buildMount takes the finished draft and produces the record
 * to store. A few helpers reach into the service registry for the workspace documents and the
 * editor controller, and cope with either being absent.
 */
#include "pages/window/blueprint_trade_mount/blueprint_trade_mount_rules.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QCryptographicHash>
#include <QDir>

#include "blueprint_app/editor/blueprint_controller.h"
#include "blueprint_app/services/blueprint_mount_compilation.h"
#include "blueprint_app/services/blueprint_workspace_service.h"
#include "blueprint_core/models/json_text.h"
#include "blueprint_core/services/node_catalog.h"
#include "blueprint_core/services/templates.h"
#include "common/i18n/translation.h"
#include "common/services/config_service.h"
#include "common/utils/account_key_utils.h"
#include "common/utils/number_format_utils.h"
#include "global/service_registry.h"

namespace morvi::trade_mount {

namespace {

// Gives a JSON scalar as text; null, arrays and objects give an empty string, which callers treat
// as "no value". Doubles use 17 significant digits so that they read back to the same value, at
// the price of texts such as 0.10000000000000001 for 0.1.
QString textOf(const Json& v)
{
    if (v.is_string())
        return QString::fromUtf8(v.get_string().data(), qsizetype(v.get_string().size()));
    if (v.is_int64())
        return QString::number(v.get_int64());
    if (v.is_uint64())
        return QString::number(v.get_uint64());
    if (v.is_double())
        return QString::number(v.get_double(), 'g', 17);
    if (v.is_bool())
        return v.get_bool() ? QStringLiteral("true") : QStringLiteral("false");
    return {};
}

// Accepts both a JSON number and a number held in a string, so 20 and " 20 " both give 20. A
// missing key, null, a boolean or other text gives no value, never 0.
std::optional<double> doubleOrNone(const Json* v)
{
    if (!v || v->is_null())
        return std::nullopt;
    if (v->is_number())
        return v->to_number<double>();
    bool ok = false;
    const double d = textOf(*v).trimmed().toDouble(&ok);
    return ok && std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

// A lower rank wins in resolveChartMount, so a running mount hides a stopped one.
int rankOf(BlueprintTradeMountStatus s)
{
    switch (s) {
    case BlueprintTradeMountStatus::running: return 0;
    case BlueprintTradeMountStatus::paused: return 1;
    case BlueprintTradeMountStatus::error: return 2;
    case BlueprintTradeMountStatus::stopped: return 3;
    }
    // Reached only by a value outside the enumerators, which then ranks with stopped.
    return 3;
}

} // namespace

// Brings the spellings of a symbol to one form: "btc-usdt", "BTC/USDT" and " BTC_USDT " all become
// BTCUSDT. Both sides of a comparison must pass through here, or equal symbols would not match.
QString normalizeMountSymbol(const QString& symbol)
{
    QString s = symbol.trimmed().toUpper();
    s.remove(u'-');
    s.remove(u'/');
    s.remove(u'_');
    return s;
}

// The result is compared with blueprintTradeMountName of a mount's market, so both must keep using
// the same names.
QString normalizeMarketName(const QString& marketType)
{
    return normalizeBlueprintTradeMountMarketTypeName(Json(marketType.toStdString()));
}

QString normalizeInterval(const QString& interval)
{
    const QString t = interval.trimmed();
    // "1M" keeps its capital because lowercase would merge it with "1m". Other intervals are
    // lowered, so "4H" becomes "4h".
    return t == u"1M" ? t : t.toLower();
}

// Two blank intervals are not the same: an unknown interval matches nothing.
bool isSameInterval(const QString& a, const QString& b)
{
    const QString x = normalizeInterval(a), y = normalizeInterval(b);
    return !x.isEmpty() && x == y;
}

// The top-level "interval" wins. When it is missing, null or blank, the one inside "execution" is
// used, and a document with neither gives an empty string.
QString blueprintMountInterval(const BlueprintDocument& document)
{
    const JsonObject& meta = document.metadata();
    if (const Json* v = meta.if_contains("interval")) {
        const QString i = normalizeInterval(textOf(*v));
        if (!i.isEmpty())
            return i;
    }
    if (const Json* e = meta.if_contains("execution"); e && e->is_object())
        if (const Json* v = e->get_object().if_contains("interval"))
            return normalizeInterval(textOf(*v));
    return {};
}

// The account's own key wins, and one is worked out by AccountKeyUtils only when that key is
// blank. An absent account, or one that is not an object, gives an empty key, which the matching
// functions below each treat in their own way.
QString accountKeyOf(const std::optional<Json>& account)
{
    if (!account || !account->is_object())
        return {};
    const QString own = JsonRead::str(*account, "accountKey").trimmed();
    return own.isEmpty() ? AccountKeyUtils::resolve(*account).trimmed() : own;
}

QString accountPlatformOf(const std::optional<Json>& account)
{
    return account && account->is_object() ? JsonRead::str(*account, "platform").trimmed() : QString();
}

// The strict test: a blank key on either side means no match. findExistingTradeMountForTarget lets
// a blank on either side pass, and mountBadgeBelongsToAccount only a blank on the mount.
bool mountBelongsToAccount(const BlueprintTradeMount& mount, const QString& accountKey)
{
    const QString own = mount.accountKey().trimmed();
    const QString key = accountKey.trimmed();
    if (own.isEmpty() || key.isEmpty())
        return false;
    return AccountKeyUtils::keysReferToSameAccount(own, key, mount.accountPlatform());
}

// Finds the mount that already occupies the same account, market and symbol. The first match in
// list order is returned, with no regard to its status or age.
std::optional<BlueprintTradeMount> findExistingTradeMountForTarget(const QString& accountKey,
                                                                   const QString& marketTypeName,
                                                                   const std::vector<BlueprintTradeMount>& mounts,
                                                                   const QString& symbol,
                                                                   const QString& excludeMountId)
{
    const QString s = normalizeMountSymbol(symbol);
    const QString market = normalizeMarketName(marketTypeName);
    const QString skip = excludeMountId.trimmed();
    for (const BlueprintTradeMount& m : mounts) {
        // Leaves out the mount being edited, which would otherwise be found as its own duplicate.
        // A blank id leaves nothing out.
        if (!skip.isEmpty() && m.id() == skip)
            continue;
        // A mount without an account key, or no key to compare with, counts as the same account.
        const QString own = m.accountKey().trimmed();
        const QString key = accountKey.trimmed();
        if (!own.isEmpty() && !key.isEmpty() && !AccountKeyUtils::keysReferToSameAccount(own, key, m.accountPlatform()))
            continue;
        if (normalizeMountSymbol(m.symbol()) == s && blueprintTradeMountName(m.marketType()) == market)
            return m;
    }
    return std::nullopt;
}

// A mount without a key belongs to every account, but a mount with a key does not match a blank
// account key.
bool mountBadgeBelongsToAccount(const BlueprintTradeMount& mount, const QString& accountKey)
{
    const QString own = mount.accountKey().trimmed();
    if (own.isEmpty())
        return true;
    const QString key = accountKey.trimmed();
    if (key.isEmpty())
        return false;
    return AccountKeyUtils::keysReferToSameAccount(own, key, mount.accountPlatform());
}

// Picks one mount for a chart when several match: status rank decides first, then the later update
// time. A running mount updated at 100 beats a paused one updated at 900, while of two paused
// mounts the one at 900 wins. On a full tie the earlier one in the list stays, as both comparisons
// are strict.
std::optional<BlueprintTradeMount> resolveChartMount(const std::vector<BlueprintTradeMount>& mounts,
                                                     const QString& accountKey, const QString& marketType,
                                                     const QString& symbol)
{
    const QString s = normalizeMountSymbol(symbol);
    const QString market = normalizeMarketName(marketType);
    // Without this, a blank symbol would match mounts whose own symbol is blank.
    if (s.isEmpty())
        return std::nullopt;
    // Points into the caller's vector during the scan; the return makes a copy, so the result does
    // not depend on that vector.
    const BlueprintTradeMount* best = nullptr;
    for (const BlueprintTradeMount& m : mounts) {
        if (!mountBadgeBelongsToAccount(m, accountKey) || normalizeMountSymbol(m.symbol()) != s
            || blueprintTradeMountName(m.marketType()) != market)
            continue;
        if (!best || rankOf(m.status()) < rankOf(best->status())
            || (rankOf(m.status()) == rankOf(best->status()) && m.updatedAtMs() > best->updatedAtMs()))
            best = &m;
    }
    return best ? std::optional<BlueprintTradeMount>(*best) : std::nullopt;
}

// Lists the modes to try in a symbol lookup, from specific to general. BTCUSDT gives "USDT" then
// the empty mode, and BTCUSD gives "COIN" then the empty mode. At most one suffix can match,
// because a name ending in USDT or USDC does not end in USD.
QStringList modeCandidates(const QString& symbol)
{
    const QString s = normalizeMountSymbol(symbol);
    QStringList out;
    if (s.endsWith(u"USDT"))
        out << QStringLiteral("USDT");
    if (s.endsWith(u"USDC"))
        out << QStringLiteral("USDC");
    if (s.endsWith(u"USD"))
        out << QStringLiteral("COIN");
    out << QString();
    return out;
}

// Finds the leverage ceiling in steps: the symbol's row, then the platform's catalogue entry, then
// kMaxLeverage. Markets other than futures have a ceiling of 1. The result is held to
// 1..kMaxLeverage whichever source it came from.
int resolveMaxLeverage(const QString& marketType, const QString& platform, const QString& symbol,
                       const SymbolRowLookup& lookup, const std::vector<Json>& platformCatalogue)
{
    if (normalizeMarketName(marketType) != u"futures")
        return 1;
    const QString p = platform.trimmed();
    const QString s = normalizeMountSymbol(symbol);
    std::optional<int> max;
    if (!p.isEmpty() && !s.isEmpty() && lookup) {
        for (const QString& mode : modeCandidates(s)) {
            const Json row = lookup(p, s, mode);
            if (!row.is_object())
                continue;
            const JsonObject& o = row.get_object();
            std::optional<double> v = doubleOrNone(o.if_contains("max_lever"));
            // The second spelling is tried only when the first gives no number. A max_lever of 0
            // counts as read, so maxLever is skipped and the catalogue is asked instead.
            if (!v)
                v = doubleOrNone(o.if_contains("maxLever"));
            if (v && *v > 0)
                max = int(std::floor(*v));
            // The first row found ends the search even when it holds no usable limit; a later mode
            // is tried only when there is no row.
            break;
        }
    }
    // The catalogue is consulted only when the symbol's row gave no limit, so it cannot override a
    // more specific one.
    if (!max && !p.isEmpty())
        for (const Json& entry : platformCatalogue) {
            if (JsonRead::str(entry, "name").trimmed().toUpper() != p.toUpper())
                continue;
            const std::optional<double> v = doubleOrNone(JsonRead::find(entry, "futures_max_lever"));
            if (v && *v > 0)
                max = int(std::floor(*v));
            break;
        }
    // The lower bound matters for fractions: a limit of 0.5 is floored to 0 above and comes out as
    // 1.
    return std::clamp(max.value_or(kMaxLeverage), 1, kMaxLeverage);
}

// Turns a stored or typed leverage into a whole number from 1 to the ceiling. A number is rounded,
// so 12.5 becomes 13, but text must already be whole, so "12.5" falls back to the default. Null
// falls back too, and the default is itself held to the ceiling.
int normalizeLeverage(const Json& value, int maxLeverage)
{
    const int top = std::max(1, maxLeverage);
    int lev = kDefaultLeverage;
    if (value.is_number()) {
        const double d = value.to_number<double>();
        // Clamped before the cast, because converting a double outside the range of int is
        // undefined behaviour.
        lev = std::isfinite(d) ? int(std::clamp(std::round(d), -1e9, 1e9)) : kDefaultLeverage;
    } else if (!value.is_null()) {
        bool ok = false;
        const int parsed = textOf(value).trimmed().toInt(&ok);
        if (ok)
            lev = parsed;
    }
    return std::clamp(lev, 1, top);
}

// Maps 0..100 percent evenly onto 1..top. With a ceiling of 21, 50 percent gives 0.5 * 20 + 1 =
// 11.
int leverageFromSliderPercent(double percent, int maxLeverage)
{
    const int top = std::clamp(maxLeverage, 1, kMaxLeverage);
    const double v = std::clamp(percent, 0.0, 100.0) / 100.0 * (top - 1) + 1;
    return std::clamp(int(std::round(v)), 1, top);
}

// The inverse of leverageFromSliderPercent: 11 under a ceiling of 21 gives 10 / 20 * 100 = 50.
// Both clamp the ceiling in the same way, which keeps the slider and the number in step.
double sliderPercentForLeverage(int leverage, int maxLeverage)
{
    const int top = std::clamp(maxLeverage, 1, kMaxLeverage);
    // With a ceiling of 1 the slider has no span, and the division below would be by zero.
    if (top == 1)
        return 0;
    return std::clamp(double(std::clamp(leverage, 1, top) - 1) / (top - 1) * 100.0, 0.0, 100.0);
}

QString trimTrailingZeros(const QString& text)
{
    // Only zeros after a decimal point may go: "100" must keep its zeros, and trimming "1.5e10"
    // would change the exponent.
    if (text.isEmpty() || text.contains(u'e') || text.contains(u'E') || !text.contains(u'.'))
        return text;
    QString t = text;
    while (t.endsWith(u'0'))
        t.chop(1);
    // "2.000" is down to "2." here, so the bare point goes as well.
    if (t.endsWith(u'.'))
        t.chop(1);
    return t;
}

// Trailing zeros are cut for numeric parameters only, even when the number is stored as a string.
// A text parameter holding "1.50" is shown unchanged.
QString formatParamDisplayText(const BlueprintParamSchema& schema, const Json& value)
{
    if (value.is_null())
        return {};
    if (schema.type == BlueprintParamType::number || schema.type == BlueprintParamType::integer) {
        if (value.is_number())
            return trimTrailingZeros(NumberFormatUtils::formatPlain(value.to_number<double>()));
        return trimTrailingZeros(textOf(value));
    }
    return textOf(value);
}

// There is no colour type in this test, so a text parameter counts as a colour by its key or its
// label.
bool isColorParam(const BlueprintParamSchema& schema)
{
    return schema.type == BlueprintParamType::text
        && (schema.key.trimmed().toLower().contains(u"color") || schema.label.trimmed().contains(QStringLiteral("颜色")));
}

// Reads RRGGBB or AARRGGBB, with or without a leading "#" or "0x" and in either case. Any other
// length or character gives no colour, so the caller can choose a fallback.
std::optional<QColor> parseColorText(const Json& value)
{
    QString t = textOf(value).trimmed().toUpper();
    if (t.startsWith(u"0X"))
        t = t.mid(2);
    if (t.startsWith(u'#'))
        t = t.mid(1);
    // Six digits carry no alpha, so full opacity is put in front: "#FF8800" is read as FFFF8800.
    if (t.size() == 6)
        t.prepend(QStringLiteral("FF"));
    if (t.size() != 8)
        return std::nullopt;
    // Hexadecimal digits only: the number reader would take a sign too.
    for (const QChar c : t)
        if (!c.isDigit() && (c < u'A' || c > u'F'))
            return std::nullopt;
    bool ok = false;
    const uint argb = t.toUInt(&ok, 16);
    return ok ? std::optional<QColor>(QColor::fromRgba(argb)) : std::nullopt;
}

// Gives a colour in any case: the value if it reads, else the schema's default, else kAccent.
QColor resolveColorParamValue(const BlueprintParamSchema& schema, const Json& value)
{
    if (const auto c = parseColorText(value))
        return *c;
    if (const auto c = parseColorText(schema.defaultValue))
        return *c;
    return QColor::fromRgba(kAccent);
}

// Writes all eight digits with alpha first, a form that parseColorText reads back. The zero
// padding keeps the length when alpha is small: fully transparent red is #00FF0000.
QString formatColorValue(const QColor& color)
{
    return u'#' + QStringLiteral("%1").arg(color.rgba(), 8, 16, QLatin1Char('0')).toUpper();
}

// Blank means 0, while unreadable text gives no value, so the two stay distinct. Sign and upper
// limit are not checked here; riskRefusal does that.
std::optional<double> parseRiskDouble(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return 0.0;
    bool ok = false;
    const double d = t.toDouble(&ok);
    if (!ok || !std::isfinite(d))
        return std::nullopt;
    return d;
}

// The whole-number counterpart of parseRiskDouble: "2.5" gives no value and is not rounded.
std::optional<int> parseRiskInt(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return 0;
    bool ok = false;
    const int i = t.toInt(&ok);
    if (!ok)
        return std::nullopt;
    return i;
}

namespace {

QString atMost(const QString& field, const QString& max)
{
    return textWith("blueprint_trade_mount_value_at_most", "field", field, "max", max);
}

QString boundText(double v)
{
    // Whole bounds are printed without an exponent, so 1e16 reads 10000000000000000. The 1e18
    // limit keeps the cast within the range of qint64.
    return v == std::floor(v) && std::fabs(v) < 1e18 ? QString::number(qint64(v)) : QString::number(v, 'g', 15);
}

} // namespace

// Returns the message to show, or an empty string when the text is acceptable. Blank passes
// because the parsers read it as 0.
QString riskRefusal(const QString& text, bool wholeNumber, const QString& fieldLabel)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return {};
    bool ok = false;
    if (wholeNumber) {
        // Read as 64 bits so that a number too large for int is still recognized: 3000000000 is
        // answered with the limit of 2147483647 and not as invalid input.
        const qlonglong n = t.toLongLong(&ok);
        if (!ok || n < 0)
            return textWith("blueprint_trade_mount_invalid_risk", "field", fieldLabel);
        if (n > std::numeric_limits<int>::max())
            return atMost(fieldLabel, QString::number(std::numeric_limits<int>::max()));
        return {};
    }
    const double d = t.toDouble(&ok);
    // A number too large for a double reads as not ok with an infinite value.
    if (ok ? (!std::isfinite(d) || d > kMaxOrderValueLimit) : std::isinf(d))
        return atMost(fieldLabel, boundText(kMaxOrderValueLimit));
    if (!ok || !std::isfinite(d) || d < 0)
        return textWith("blueprint_trade_mount_invalid_risk", "field", fieldLabel);
    return {};
}

// Unlike the risk fields, blank is refused here. With a ceiling of 20, "" or "2.5" gets the
// "between" message, "25" gets "at most 20" and "0" gets "at least 1".
QString leverageRefusal(const QString& text, int maxLeverage)
{
    const QString field = lookUpText(QStringLiteral("leverage_label"));
    const int top = std::max(1, maxLeverage);
    bool ok = false;
    const qlonglong n = text.trimmed().toLongLong(&ok);
    if (!ok)
        return textWith("blueprint_trade_mount_value_between", "field", field, "min", QStringLiteral("1"), "max",
                        QString::number(top));
    if (n > top)
        return atMost(field, QString::number(top));
    if (n < 1)
        return textWith("blueprint_trade_mount_value_at_least", "field", field, "min", QStringLiteral("1"));
    return {};
}

// Checks numeric parameters only; other types are accepted whatever the text. It first asks
// whether the text reads as a number, then whether it lies within the schema's bounds.
QString parameterRefusal(const BlueprintParamSchema& param, const QString& raw, const QString& fieldLabel)
{
    if (param.type != BlueprintParamType::number && param.type != BlueprintParamType::integer)
        return {};
    std::optional<double> v;
    if (param.type == BlueprintParamType::number) {
        v = BlueprintController::tryParseUserDouble(raw);
    } else {
        // The smallest qint64 stands for "not readable", so 0 and negative numbers remain valid
        // input. That one value cannot be entered as a parameter.
        const qint64 sentinel = std::numeric_limits<qint64>::min();
        const qint64 n = BlueprintController::toInt(Json(raw.trimmed().toStdString()), sentinel);
        if (n != sentinel)
            v = double(n);
    }
    if (!v || !std::isfinite(*v))
        return textWith(param.type == BlueprintParamType::integer ? "blueprint_trade_mount_value_not_whole"
                                                                   : "blueprint_trade_mount_value_not_number",
                        "field", fieldLabel);
    // Bounds are inclusive, and a bound that is missing or not finite is not applied.
    if (const auto lo = blueprintJsonDoubleOrNull(param.min); lo && std::isfinite(*lo) && *v < *lo)
        return textWith("blueprint_trade_mount_value_at_least", "field", fieldLabel, "min", boundText(*lo));
    if (const auto hi = blueprintJsonDoubleOrNull(param.max); hi && std::isfinite(*hi) && *v > *hi)
        return atMost(fieldLabel, boundText(*hi));
    return {};
}

std::vector<BlueprintProjectParameterOption> exposedParameters(const BlueprintDocument& document)
{
    return BlueprintController::projectParameterOptionsOf(document, true);
}

QString blueprintDisplayName(const BlueprintDocument& document)
{
    return blueprintMountDisplayName(document);
}

// Returns copies of the documents, so changing them leaves the workspace untouched. Without a
// workspace service the list is empty.
std::vector<BlueprintDocument> workspaceDocuments()
{
    auto* workspace = tryFind<BlueprintWorkspaceService>();
    return workspace ? workspace->documents.items() : std::vector<BlueprintDocument>{};
}

// Ids are compared exactly, without trimming or case folding. An unknown id and an absent
// workspace both give no value.
std::optional<BlueprintDocument> workspaceDocument(const QString& id)
{
    if (auto* workspace = tryFind<BlueprintWorkspaceService>())
        for (const BlueprintDocument& d : workspace->documents)
            if (d.id() == id)
                return d;
    return std::nullopt;
}

BlueprintController* builtEditorController()
{
    // Registration is tested first, so a controller that is only prepared gives null here,
    // although editorControllerRegistered answers true for it.
    return ServiceRegistry::instance().isRegistered<BlueprintController>() ? tryFind<BlueprintController>() : nullptr;
}

bool editorControllerRegistered()
{
    const ServiceRegistry& registry = ServiceRegistry::instance();
    return registry.isRegistered<BlueprintController>() || registry.isPrepared<BlueprintController>();
}

// Looks up a translated text and fills up to three named values. A null name leaves its pair out,
// so shorter calls can omit the trailing ones.
QString textWith(const char* key, const char* n1, const QString& v1, const char* n2, const QString& v2, const char* n3,
                 const QString& v3)
{
    TextParams params;
    if (n1)
        params.append({QString::fromLatin1(n1), v1});
    if (n2)
        params.append({QString::fromLatin1(n2), v2});
    if (n3)
        params.append({QString::fromLatin1(n3), v3});
    return lookUpTextWithParams(QString::fromLatin1(key), params);
}

// Hashes the encoded document, so it follows the content and not just the version number. SHA-1
// gives 20 bytes, stored as 40 hexadecimal digits.
QString blueprintHash(const BlueprintDocument& document)
{
    return QString::fromLatin1(QCryptographicHash::hash(document.encodeBytes(), QCryptographicHash::Sha1).toHex());
}

// Assembles the record to store from the draft. What the editor controls comes from the draft,
// while creation time, start time and last error are carried over from the initial mount when
// there is one. Leverage and the limits are taken as given, so they must be checked and parsed
// beforehand.
BlueprintTradeMount buildMount(const MountDraft& d)
{
    const std::optional<BlueprintTradeMount>& initial = d.initialMount;
    BlueprintTradeMount::Fields f;
    f.id = d.mountId;
    f.accountKey = accountKeyOf(d.account);
    f.accountName = d.account && d.account->is_object() ? JsonRead::str(*d.account, "name").trimmed() : QString();
    f.accountPlatform = accountPlatformOf(d.account);
    f.blueprintId = d.document.id();
    f.blueprintName = d.blueprintName;
    f.blueprintVersion = d.document.version();
    f.blueprintHash = blueprintHash(d.document);
    f.symbol = normalizeMountSymbol(d.symbol);
    f.marketType = d.marketType == u"spot" ? BlueprintTradeMountMarketType::spot : BlueprintTradeMountMarketType::futures;
    f.runtimeMode = d.runtimeMode == u"live" ? BlueprintTradeMountRuntimeMode::live : BlueprintTradeMountRuntimeMode::paper;
    // An existing mount keeps its status while auto trading is on. With it off, or for a new
    // mount, the status is stopped, so building a record does not by itself mark a new mount as
    // running.
    f.status = d.autoTradingEnabled && initial ? initial->status() : BlueprintTradeMountStatus::stopped;
    f.parameterValues = d.parameterValues;
    JsonObject risk;
    risk["maxOrderValue"] = d.maxOrderValue;
    risk["maxDailyOrders"] = std::int64_t(d.maxDailyOrders);
    // Any market but futures is stored with leverage 1, whatever the draft holds, in line with the
    // ceiling from resolveMaxLeverage.
    risk["leverage"] = std::int64_t(f.marketType == BlueprintTradeMountMarketType::futures ? d.leverage : 1);
    // Text other than "reverse" becomes "normal". The allowReverse flag below is derived from this
    // same value, so the two cannot disagree.
    const QString direction = d.orderDirectionMode == u"reverse" ? QStringLiteral("reverse") : QStringLiteral("normal");
    risk["orderDirectionMode"] = direction.toStdString();
    risk["allowReverse"] = direction == u"reverse";
    risk["liveConfirmed"] = f.runtimeMode == BlueprintTradeMountRuntimeMode::live;
    f.riskConfig = std::move(risk);
    f.createdAtMs = initial ? initial->createdAtMs() : d.nowMs;
    f.updatedAtMs = d.nowMs;
    f.startedAtMs = initial ? initial->startedAtMs() : std::nullopt;
    // With auto trading on, an earlier stop time is kept. With it off, the stop time is set to now
    // on each build, even if the mount was already stopped.
    if (d.autoTradingEnabled)
        f.stoppedAtMs = initial ? initial->stoppedAtMs() : std::nullopt;
    else
        f.stoppedAtMs = d.nowMs;
    f.lastError = initial ? initial->lastError() : QString();
    return BlueprintTradeMount(std::move(f));
}

} // namespace morvi::trade_mount
