/*
 * Declares the display side of the market insight panels: a text that is either a key or plain
 * words, the shared colours, and the functions that map engine output to them. A function ending
 * in Key returns a text key, and its namesake without Key, where there is one, looks that key up
 * in the current language. Messages and signal reasons first yield an InsightText, which a caller
 * can keep, compare and resolve later with text(). An absent or unknown word gives a fallback key
 * or the neutral colour.
 */
#pragma once

#include <optional>

#include <QRgb>
#include <QString>

#include "common/i18n/translation.h"
#include "common/market_intelligence/models/market_insight_result.h"

namespace morvi {

// One shown text: a text key with its parameters, or a plain text passed through as it came (never looked up).
struct InsightText
{
    QString key;
    TextParams params;
    QString plain;
    // Decides which fields text() reads: plain when true, key and params when false. A
    // default-built InsightText thus counts as a key text with an empty key.
    bool isPlain = false;

    // The braces fill the fields by position, so their order matters: key and plain are both
    // QString, and swapping them would still compile.
    static InsightText ofKey(QString key, TextParams params = {}) { return {std::move(key), std::move(params), {}, false}; }
    static InsightText ofPlain(QString text) { return {{}, {}, std::move(text), true}; }
    QString text() const;
    // Compares the stored fields, not the shown text, so an unchanged text can be recognised
    // without a lookup.
    bool operator==(const InsightText&) const = default;
};

// The dashboard's one palette.
namespace InsightPalette {
// QRgb is 0xAARRGGBB, and the leading FF makes each of these colours opaque.
inline constexpr QRgb bullish = 0xFF5ECC89;
inline constexpr QRgb bearish = 0xFFED201D;
// Also the colour for absent and unknown words in regimeColor and openInterestStateColor.
inline constexpr QRgb neutral = 0xFFB2B2B2;
inline constexpr QRgb noData = 0xFF808080;
inline constexpr QRgb accent = 0xFFFF5714;
inline constexpr QRgb ranging = 0xFFFEBC2E;
inline constexpr QRgb highVolatility = 0xFF32A5E4;
inline constexpr QRgb compression = 0xFF8085FF;
inline constexpr QRgb line = 0xFF303030;
inline constexpr QRgb innerFill = 0xFF222222;
inline constexpr QRgb titleBar = 0xFF242424;
inline constexpr QRgb track = 0xFF4B4C4E;
} // namespace InsightPalette

// Machine words, engine sentences and signal reasons to texts, colours and numbers. Every operation is a pure
// function of its arguments and the current language; none throws.
class MarketInsightPresenter final
{
public:
    // There is no state to construct: the members are static functions.
    MarketInsightPresenter() = delete;

    static QString number(std::optional<double> value, int digits = 2);
    static QString compactNumber(std::optional<double> value);
    static QString signedPercent(std::optional<double> value);
    static QString duration(int bars, const QString& timeframe);

    // The display of a module, signal-row or worker message: a known engine sentence becomes its text key.
    static InsightText moduleMessageText(const QString& message);
    // Resolves at once, so the string stays in the language of the call. Keep the InsightText
    // instead where the language can change while the message is shown.
    static QString moduleMessage(const QString& message) { return moduleMessageText(message).text(); }

    // Word to text key; the fallback key for a word the table lacks.
    static QString regimeKey(const std::optional<QString>& word);
    static QString trendStrengthKey(const std::optional<QString>& word);
    static QString volatilityKey(const std::optional<QString>& word);
    static QString sweepKey(const std::optional<QString>& word);
    static QString liquiditySweepKey(const std::optional<QString>& word);
    static QString fundingKey(const std::optional<QString>& word);
    static QString openInterestStateKey(const std::optional<QString>& word);
    static QString biasKey(const std::optional<QString>& word);
    static QString deltaStateKey(const std::optional<QString>& word);
    static QString orderFlowDivergenceKey(const std::optional<QString>& word);
    static QString volumeNodeKey(const std::optional<QString>& word);
    static QString priceLocationKey(const std::optional<QString>& word);

    // These shortcuts return shown text, not a key, so their result must not be looked up again.
    static QString regime(const std::optional<QString>& w) { return lookUpText(regimeKey(w)); }
    static QString trendStrength(const std::optional<QString>& w) { return lookUpText(trendStrengthKey(w)); }
    static QString volatility(const std::optional<QString>& w) { return lookUpText(volatilityKey(w)); }
    static QString sweep(const std::optional<QString>& w) { return lookUpText(sweepKey(w)); }
    static QString liquiditySweep(const std::optional<QString>& w) { return lookUpText(liquiditySweepKey(w)); }
    static QString funding(const std::optional<QString>& w) { return lookUpText(fundingKey(w)); }
    static QString openInterestState(const std::optional<QString>& w) { return lookUpText(openInterestStateKey(w)); }
    static QString bias(const std::optional<QString>& w) { return lookUpText(biasKey(w)); }
    static QString deltaState(const std::optional<QString>& w) { return lookUpText(deltaStateKey(w)); }
    static QString orderFlowDivergence(const std::optional<QString>& w) { return lookUpText(orderFlowDivergenceKey(w)); }
    static QString volumeNode(const std::optional<QString>& w) { return lookUpText(volumeNodeKey(w)); }
    static QString priceLocation(const std::optional<QString>& w) { return lookUpText(priceLocationKey(w)); }

    // Colours are chosen by the engine's word, not by its text key, so the language has no effect
    // on them.
    static QRgb regimeColor(const std::optional<QString>& word);
    static QRgb openInterestStateColor(const std::optional<QString>& word);

    static QString signalDirectionKey(MarketInsightSignalDirection d);
    static QString signalStrengthKey(MarketInsightSignalStrength s);
    static QString signalBiasKey(MarketInsightSignalDirection d);
    static QString signalNameKey(const QString& type);
    // An SVG asset path under assets/svg/.
    static QString signalIcon(const QString& type);
    static QString signalDirection(MarketInsightSignalDirection d) { return lookUpText(signalDirectionKey(d)); }
    static QString signalStrength(MarketInsightSignalStrength s) { return lookUpText(signalStrengthKey(s)); }
    static QString signalName(const QString& type) { return lookUpText(signalNameKey(type)); }

    // A known signal type gets its own sentence with parameters; another type returns
    // signal.reason as plain text.
    static InsightText signalReasonText(const MarketInsightSignal& signal);
    static QString signalReason(const MarketInsightSignal& signal) { return signalReasonText(signal).text(); }
};

} // namespace morvi
