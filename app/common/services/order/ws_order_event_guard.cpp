/*
 * Decides, event by event, whether a user-socket order update may be applied, and remembers per
 * account, scope and order id how far each order has come. The static helpers test raw fields and
 * ids for their form, while check() reads the outcome of such tests from the event's flags. A
 * first map holds the state under the full key, a second lists the scopes of an order id so that
 * heldEnded() and restored() can search without knowing the scope, and a queue holds the keys in
 * order of first sight for eviction. The three containers must change together. restored() is the
 * one way back from a final state.
 */
#include "common/services/order/ws_order_event_guard.h"

#include <cmath>

#include <QDebug>

namespace morvi {

// Absent, null and blank fields pass, so a caller may list keys that only some events carry. A
// boolean, array or object under a listed key fails.
bool WsOrderEventGuard::finiteNumbers(const JsonObject& raw, std::initializer_list<std::string_view> keys)
{
    for (std::string_view k : keys) {
        const Json* v = raw.if_contains(k);
        if (!v || v->is_null())
            continue;
        if (v->is_double() && !std::isfinite(v->get_double()))
            return false;
        if (v->is_string()) {
            const std::string_view t = v->get_string();
            if (t.find_first_not_of(" \t") == std::string_view::npos)
                continue;
            const std::optional<double> d = numberFromText(t);
            if (!d || !std::isfinite(*d))
                return false;
        } else if (!v->is_number()) {
            return false;
        }
    }
    return true;
}

bool WsOrderEventGuard::digitsOnly(const QString& id)
{
    if (id.isEmpty())
        return false;
    // The range test admits ASCII digits only; QChar::isDigit would also accept digits of other
    // scripts.
    for (QChar c : id)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

QString WsOrderEventGuard::idText(const Json* value)
{
    if (!value)
        return {};
    if (value->is_string()) {
        const std::string_view t = value->get_string();
        return QString::fromUtf8(t.data(), qsizetype(t.size()));
    }
    // Only integer values become text. A floating-point id yields an empty string, since a double
    // cannot hold every whole number above 2^53 exactly.
    if (value->is_int64())
        return QString::number(value->get_int64());
    if (value->is_uint64())
        return QString::number(value->get_uint64());
    return {};
}

WsOrderEventGuard::Verdict WsOrderEventGuard::check(const Event& e, const QString& platform)
{
    // The first failing test names the reason. A refused event returns before the held state is
    // read or changed.
    const char* refusal = e.orderId.trimmed().isEmpty() ? "no-order-id"
                          : !e.idWellFormed             ? "malformed-order-id"
                          : !e.statusKnown              ? "unknown-status"
                          : !e.numbersFinite            ? "non-finite-number"
                                                        : nullptr;
    if (refusal) {
        ++m_refused;
        qDebug().noquote() << "[" + platform + "][WS][order][refused] accountKey=" + e.accountKey + " reason="
                                  + QString::fromLatin1(refusal) + " orderId=" + e.orderId + " status=" + e.status
                                  + " refused=" + QString::number(m_refused);
        return Verdict::refused;
    }
    const QString key = seenKey(e.accountKey, e.scope, e.orderId);
    const auto it = m_seen.find(key);
    // A non-finite quantity would make the comparisons below meaningless, so it counts as 0.
    const double executed = std::isfinite(e.executedQty) ? e.executedQty : 0;
    if (it != m_seen.end()) {
        Seen& seen = it.value();
        // Equal times pass, and an event time of 0 skips the time test. With 5 executed held, an
        // event reporting 3 is stale and one reporting 5 applies; the 1e-12 absorbs rounding. A
        // second final event is not stale for being final, but still faces the time and quantity
        // tests.
        const char* stale = (seen.terminal && !e.terminal)                                       ? "after-final"
                            : (e.eventTimeMs > 0 && seen.eventTimeMs > e.eventTimeMs)            ? "older-event"
                            : (executed + 1e-12 < seen.executedQty)                              ? "executed-decreased"
                                                                                                 : nullptr;
        if (stale) {
            ++m_stale;
            qDebug().noquote() << "[" + platform + "][WS][order][stale] accountKey=" + e.accountKey + " reason="
                                      + QString::fromLatin1(stale) + " orderId=" + e.orderId + " status=" + e.status;
            return Verdict::stale;
        }
        // The held values only move forward here: an event without a time keeps the known one, and
        // a final state stays final.
        seen.eventTimeMs = std::max(seen.eventTimeMs, e.eventTimeMs);
        seen.executedQty = std::max(seen.executedQty, executed);
        seen.terminal = seen.terminal || e.terminal;
        return Verdict::apply;
    }
    const QString id = idKey(e.accountKey, e.orderId);
    m_seen.insert(key, Seen{e.eventTimeMs, executed, e.terminal, e.scope, id});
    // Reached only for a key not yet held, so a scope is listed once per order id.
    m_scopes[id].append(e.scope);
    m_order.push_back(key);
    // Eviction goes by first sight, not last use: the 4097th key drops the first. An order dropped
    // this way counts as new if another event arrives.
    while (int(m_order.size()) > kCap) {
        const auto oldest = m_seen.constFind(m_order.front());
        if (oldest != m_seen.constEnd()) {
            const auto s = m_scopes.find(oldest->idKey);
            // The scope entry goes first, because it is found through the fields of the record
            // erased below.
            if (s != m_scopes.end()) {
                s->removeOne(oldest->scope);
                if (s->isEmpty())
                    m_scopes.erase(s);
            }
            m_seen.erase(oldest);
        }
        m_order.pop_front();
    }
    return Verdict::apply;
}

void WsOrderEventGuard::noteUnreadableFrame(const QString& accountKey, const QString& platform, QByteArrayView frame)
{
    const QByteArray word = frame.trimmed().toByteArray().toLower();
    if (word == "pong" || word == "ping")
        return;
    ++m_unreadable;
    qDebug().noquote() << "[" + platform + "][WS][user][unreadable] accountKey=" + accountKey
                              + " bytes=" + QString::number(frame.size()) + " unreadable=" + QString::number(m_unreadable);
}

bool WsOrderEventGuard::heldEnded(const QString& accountKey, const QString& orderId) const
{
    const auto s = m_scopes.constFind(idKey(accountKey, orderId));
    if (s == m_scopes.constEnd())
        return false;
    for (const QString& scope : *s)
        if (m_seen.value(seenKey(accountKey, scope, orderId)).terminal)
            return true;
    return false;
}

void WsOrderEventGuard::restored(const QString& accountKey, const QString& orderId, double executedQty,
                                 qint64 updateTimeMs, const QString& platform)
{
    const auto s = m_scopes.constFind(idKey(accountKey, orderId));
    if (s == m_scopes.constEnd())
        return;
    // Each ended scope is reopened, since the caller gives no scope; those not ended keep their
    // values.
    for (const QString& scope : *s) {
        const auto it = m_seen.find(seenKey(accountKey, scope, orderId));
        if (it == m_seen.end() || !it->terminal)
            continue;
        it->terminal = false;
        // This may lower the held quantity: after a final event with 10 executed, a read of 4 lets
        // a later event with 4 apply, where it would otherwise be stale.
        it->executedQty = std::isfinite(executedQty) ? std::max(0.0, executedQty) : 0;
        it->eventTimeMs = std::max<qint64>(0, updateTimeMs);
        qDebug().noquote() << "[" + platform + "][WS][order][restored] accountKey=" + accountKey
                                  + " orderId=" + orderId + " scope=" + scope;
    }
}

} // namespace morvi
