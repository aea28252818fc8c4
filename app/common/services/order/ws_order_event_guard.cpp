#include "common/services/order/ws_order_event_guard.h"

#include <cmath>

#include <QDebug>

namespace morvi {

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
    if (value->is_int64())
        return QString::number(value->get_int64());
    if (value->is_uint64())
        return QString::number(value->get_uint64());
    return {};
}

WsOrderEventGuard::Verdict WsOrderEventGuard::check(const Event& e, const QString& platform)
{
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
    const QString key = e.accountKey + u'|' + e.scope + u'|' + e.orderId;
    const auto it = m_seen.find(key);
    const double executed = std::isfinite(e.executedQty) ? e.executedQty : 0;
    if (it != m_seen.end()) {
        Seen& seen = it.value();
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
        seen.eventTimeMs = std::max(seen.eventTimeMs, e.eventTimeMs);
        seen.executedQty = std::max(seen.executedQty, executed);
        seen.terminal = seen.terminal || e.terminal;
        return Verdict::apply;
    }
    m_seen.insert(key, Seen{e.eventTimeMs, executed, e.terminal});
    m_order.push_back(key);
    while (int(m_order.size()) > kCap) {
        m_seen.remove(m_order.front());
        m_order.pop_front();
    }
    return Verdict::apply;
}

} // namespace morvi
