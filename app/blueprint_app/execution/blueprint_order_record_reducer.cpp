/*
 * Turns filled order intents into the rows of an order history, newest first. An intent is
 * filtered, built into a record, and then takes one of two paths. An opening fill becomes a new
 * row at the front. A close gets no row of its own: it is matched to open rows of the same symbol
 * and opposite side, which are completed with exit price, fees and profit. A partial close may
 * split one row in two.
 */
#include "blueprint_app/execution/blueprint_order_record_reducer.h"

#include <cmath>

#include <QRegularExpression>

#include "common/i18n/translation.h"
#include "global/json.h"

namespace morvi {

namespace {

// An empty result means absent or unreadable, which lets callers tell a given 0 from no value and
// choose their own default.
std::optional<double> extraDouble(const JsonObject& extra, std::string_view key)
{
    const Json* v = extra.if_contains(key);
    if (!v)
        return std::nullopt;
    if (v->is_number())
        return v->to_number<double>();
    if (v->is_string()) {
        const QString t = fromJsonString(v->get_string()).trimmed();
        bool ok = false;
        const double d = t.toDouble(&ok);
        if (ok && std::isfinite(d))
            return d;
    }
    return std::nullopt;
}

// A fractional number is cut toward zero, so 12.7 gives 12, while the text "12.7" is not an
// integer and gives nothing.
std::optional<qint64> extraInt(const JsonObject& extra, std::string_view key)
{
    const Json* v = extra.if_contains(key);
    if (!v)
        return std::nullopt;
    if (v->is_int64())
        return v->as_int64();
    if (v->is_uint64())
        return qint64(v->as_uint64());
    if (v->is_double())
        return std::isfinite(v->as_double()) ? std::optional<qint64>(qint64(v->as_double())) : std::nullopt;
    if (v->is_string()) {
        bool ok = false;
        const qint64 n = fromJsonString(v->get_string()).trimmed().toLongLong(&ok);
        if (ok)
            return n;
    }
    return std::nullopt;
}

QString normalizeMarketType(const JsonObject& extra)
{
    const Json* v = extra.if_contains("marketType");
    const QString t = v && v->is_string() ? fromJsonString(v->get_string()).trimmed().toLower() : QString();
    return t == u"futures" || t == u"future" || t == u"contract" ? QStringLiteral("futures") : QStringLiteral("spot");
}

QString addPositionRemark()
{
    return lookUpText(QStringLiteral("order_record_add_position_remark"));
}

} // namespace

// The status is matched by its start, so "filled" passes and "PARTIALLY_FILLED" does not. The
// quantity's sign plays no part.
bool BlueprintOrderRecordReducer::shouldRecordOrderIntent(const BlueprintRuntimeOrderIntent& intent)
{
    return std::abs(intent.qty) > 1e-7 && intent.status.trimmed().toUpper().startsWith(QLatin1String("FILLED"));
}

bool BlueprintOrderRecordReducer::matchesAddPositionLabel(const QString& raw)
{
    const QString label = raw.trimmed();
    if (label.isEmpty())
        return false;
    // Matches "add" as a separate word: "add_long" and "scale-add" match, "address" does not.
    static const QRegularExpression word(QStringLiteral("(^|[\\s_-])add($|[\\s_-])"));
    if (word.match(label.toLower()).hasMatch())
        return true;
    const QString key = QStringLiteral("order_record_add_position_remark");
    // The label may have been written in another language than the current one, so the Chinese and
    // English texts are compared too.
    QStringList texts{addPositionRemark()};
    for (const char* id : {"zh_CN", "en_US"})
        if (const LanguageTable* t = Translation::table(QString::fromLatin1(id)))
            texts << t->value(key);
    // An empty text must be skipped, because every label contains the empty string. A text equal
    // to its key is no translation.
    for (const QString& t : texts)
        if (!t.isEmpty() && t != key && label.contains(t))
            return true;
    return false;
}

// Values in `extra` win over the defaults. Without them an opening fill takes the pass time and
// price as its opening side and leaves the closing side 0, and a close does the reverse. An
// opening fill of 2 at 100 thus gets an open price of 100, an open amount of 200 and a close time
// of 0.
BlueprintOrderRecord BlueprintOrderRecordReducer::buildOrderRecord(const BlueprintRuntimeOrderIntent& intent, qint64 passTimeMs)
{
    const JsonObject& x = intent.extra;
    const bool closing = intent.orderType.toLower() == u"close_position";
    const double price = intent.fillPrice > 0 ? intent.fillPrice : intent.requestedPrice;
    const double notional = std::abs(intent.qty * price);
    const qint64 openTime = extraInt(x, "openTimeMs").value_or(closing ? 0 : passTimeMs);
    const qint64 closeTime = extraInt(x, "closeTimeMs").value_or(closing ? passTimeMs : 0);
    const double openPrice = extraDouble(x, "openPrice").value_or(closing ? 0 : price);
    const double closePrice = extraDouble(x, "closePrice").value_or(closing ? price : 0);
    double openAmount = 0;
    if (auto a = extraDouble(x, "openAmount"))
        openAmount = *a;
    else if (openPrice > 0)
        openAmount = std::abs(intent.qty) * openPrice;
    else
        openAmount = closing ? 0 : notional;
    const double leverage = std::clamp(extraDouble(x, "leverage").value_or(1), 1.0, 125.0);
    const double fee = extraDouble(x, "fee").value_or(intent.fee);
    const double balance = extraDouble(x, "balance").value_or(extraDouble(x, "equity").value_or(0));
    // The opening time of the position the fill belongs to. Fills of one position share it, and
    // appendCloseRecord uses it to find them.
    qint64 cycle = 0;
    if (auto p = extraInt(x, "positionOpenTimeMs"))
        cycle = *p;
    else if (auto o = extraInt(x, "openTimeMs"))
        cycle = *o;
    else
        cycle = closing ? 0 : passTimeMs;
    QString remark;
    if (!closing) {
        // A position that began before this fill means the fill adds to it: a cycle of 1000 with
        // an open time of 5000 gets the remark. The label is consulted only when the times do not
        // show this.
        if (cycle >= 1 && openTime >= 1 && cycle < openTime) {
            remark = addPositionRemark();
        } else if (const Json* label = x.if_contains("label")) {
            if (matchesAddPositionLabel(label->is_string() ? fromJsonString(label->get_string()) : JsonRead::asStr(*label)))
                remark = addPositionRemark();
        }
    }
    BlueprintOrderRecord r;
    r.timeMs = openTime >= 1 ? openTime : passTimeMs;
    r.symbol = intent.symbol;
    // "CLOSE" is the mark appendOrderRecord branches on. It hides the real side, which is why that
    // method passes the intent's side separately.
    r.side = closing ? QStringLiteral("CLOSE") : intent.side.toUpper();
    r.qty = intent.qty;
    r.price = price;
    r.status = intent.status;
    r.openAmount = openAmount;
    r.openPrice = openPrice;
    r.closePrice = closePrice;
    r.closeTimeMs = closeTime;
    r.realizedPnl = intent.realizedPnl;
    r.fee = fee;
    r.balance = balance;
    r.marketType = normalizeMarketType(x);
    r.leverage = leverage;
    r.remark = remark;
    r.cycleOpenTimeMs = cycle;
    return r;
}

// Returns false, with the list untouched, when no open row fits. The profit is worked out from the
// matched rows; the close's own realizedPnl is not used.
bool BlueprintOrderRecordReducer::appendCloseRecord(const BlueprintOrderRecord& close, const QString& closingSide,
                                                    std::vector<BlueprintOrderRecord>& records)
{
    // A SELL closes BUY rows and a BUY closes SELL rows.
    const QString openSide = closingSide.toUpper() == u"BUY" ? QStringLiteral("SELL") : QStringLiteral("BUY");
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const BlueprintOrderRecord& r = records[i];
        if (r.isOpen() && r.symbol == close.symbol && r.side.toUpper() == openSide)
            candidates.push_back(i);
    }
    std::vector<std::size_t> matched;
    if (close.cycleOpenTimeMs >= 1)
        for (std::size_t i : candidates) {
            const BlueprintOrderRecord& r = records[i];
            // A row without a cycle time stands for a position opened at its own time.
            if ((r.cycleOpenTimeMs >= 1 ? r.cycleOpenTimeMs : r.timeMs) == close.cycleOpenTimeMs)
                matched.push_back(i);
        }
    // With no cycle time, or none that fits, the close applies to the open rows of that symbol and
    // side.
    if (matched.empty())
        matched = candidates;
    if (matched.empty())
        return false;
    const double exitPrice = close.closePrice > 0 ? close.closePrice : close.price;
    const qint64 exitTime = close.closeTimeMs >= 1 ? close.closeTimeMs : close.timeMs;
    double totalQty = 0;
    for (std::size_t i : matched)
        totalQty += std::abs(records[i].qty);
    const double closeFee = std::abs(close.fee);
    const double closeQty = std::abs(close.qty);
    // A close of less than the open quantity closes the oldest fills first, the last of them in part; the rest
    // stays open.
    const bool partial = closeQty > 1e-7 && closeQty < totalQty - 1e-9;
    // Dividing by the quantity actually closed makes the shares add up to the whole closing fee. A
    // fee of 3 over fills of 1 and 2 is split into 1 and 2.
    const double feeBase = partial ? closeQty : totalQty;
    auto complete = [&](BlueprintOrderRecord& r, double q) {
        const double share = feeBase > 1e-7 ? q / feeBase * closeFee : 0;
        const double entry = r.openPrice > 0 ? r.openPrice : r.price;
        double gross = 0;
        if (exitPrice > 0 && entry > 0 && q > 0) {
            if (r.side == u"BUY")
                gross = (exitPrice - entry) * q;
            else if (r.side == u"SELL")
                gross = (entry - exitPrice) * q;
        }
        r.price = entry;
        r.status = close.status;
        r.closePrice = exitPrice;
        r.closeTimeMs = exitTime;
        // Must run before the fee is raised, or the closing share would be deducted twice. Buying
        // 2 at 100 and leaving at 110, with an entry fee of 1 and a share of 1, gives 20 - 1 - 1 =
        // 18, and the fee becomes 2.
        r.realizedPnl = gross - r.fee - share;
        r.fee = r.fee + share;
        r.balance = close.balance > 0 ? close.balance : r.balance;
    };
    if (!partial) {
        for (std::size_t i : matched)
            complete(records[i], std::abs(records[i].qty));
        return true;
    }
    // Oldest first: the list is newest first.
    std::vector<std::size_t> order = matched;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return records[a].timeMs < records[b].timeMs; });
    // Closing 2 against an older fill of 1 and a newer one of 2 completes the first, leaving 1.
    // The second is then split with a part of 0.5: 1 closed, 1 still open.
    double left = closeQty;
    std::optional<std::pair<std::size_t, BlueprintOrderRecord>> remainder;
    for (std::size_t i : order) {
        if (left <= 1e-9)
            break;
        BlueprintOrderRecord& r = records[i];
        const double q = std::abs(r.qty);
        if (q <= left + 1e-9) {
            complete(r, q);
            left -= q;
            continue;
        }
        // The fill is split: the closed part is completed in place, the rest stays open beside it.
        const double part = left / q;
        // Copied before the row is scaled, so both parts are computed from the full quantity, fee
        // and amount.
        BlueprintOrderRecord open = r;
        open.qty = r.qty * (1 - part);
        open.fee = r.fee * (1 - part);
        open.openAmount = r.openAmount * (1 - part);
        r.qty = r.qty * part;
        r.fee = r.fee * part;
        r.openAmount = r.openAmount * part;
        // Runs after the scaling because it reads the row's fee, which by now is the closed part's
        // share.
        complete(r, left);
        left = 0;
        // Inserted after the loop, since inserting now would shift the indices in `order` and
        // invalidate `r`. One slot is enough: a split uses up the quantity left.
        remainder.emplace(i, std::move(open));
    }
    if (remainder)
        records.insert(records.begin() + qsizetype(remainder->first), std::move(remainder->second));
    return true;
}

// Returns whether the list changed: false for an intent that is filtered out or a close that
// matches no row.
bool BlueprintOrderRecordReducer::appendOrderRecord(const BlueprintRuntimeOrderIntent& intent, qint64 passTimeMs,
                                                    std::vector<BlueprintOrderRecord>& records)
{
    if (!shouldRecordOrderIntent(intent))
        return false;
    BlueprintOrderRecord record = buildOrderRecord(intent, passTimeMs);
    if (record.side != u"CLOSE") {
        records.insert(records.begin(), std::move(record));
        return true;
    }
    return appendCloseRecord(record, intent.side, records);
}

void BlueprintOrderRecordReducer::appendOrderRecord(const BlueprintRuntimeOrderIntent& intent, qint64 passTimeMs,
                                                    RxList<BlueprintOrderRecord>& records)
{
    // Tested here as well, so that an intent which will not be recorded never reaches the list's
    // update.
    if (!shouldRecordOrderIntent(intent))
        return;
    records.update([&](std::vector<BlueprintOrderRecord>& rows) { appendOrderRecord(intent, passTimeMs, rows); });
}

} // namespace morvi
