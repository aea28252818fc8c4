#pragma once

#include <deque>
#include <initializer_list>
#include <string_view>

#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>

#include "global/json.h"

namespace morvi {

// Socket order events are checked before they touch a row: a malformed one (no order id, an id not of
// the exchange's form, a status the exchange does not use, a number that is not finite) is refused and
// counted; one older than what was applied for the order (an earlier event time, a smaller executed
// quantity, anything but a final state after a final state) is ignored.
class WsOrderEventGuard
{
public:
    struct Event
    {
        QString accountKey;
        QString orderId;
        // Keeps id spaces apart (plan or algo orders numbered apart from the others).
        QString scope;
        QString status;
        bool idWellFormed = true;
        bool statusKnown = true;
        bool numbersFinite = true;
        // Filled, cancelled, rejected: no later event brings the order back.
        bool terminal = false;
        qint64 eventTimeMs = 0;
        double executedQty = 0;
    };
    enum class Verdict
    {
        apply,
        stale,
        refused,
    };

    Verdict check(const Event& event, const QString& platform);
    // Whether a final event ended the order (under any scope).
    bool heldEnded(const QString& accountKey, const QString& orderId) const;
    // A list read holds the order open after a final event ended it: that event was wrong, and later
    // events of the order are judged against the read (its executed quantity and, when given, its update
    // time) instead.
    void restored(const QString& accountKey, const QString& orderId, double executedQty, qint64 updateTimeMs,
                  const QString& platform);
    int refusedCount() const { return m_refused; }
    int staleCount() const { return m_stale; }
    // A text frame of a user socket that is not JSON (heartbeat words aside): it changes no row.
    void noteUnreadableFrame(const QString& accountKey, const QString& platform, QByteArrayView frame);
    int unreadableCount() const { return m_unreadable; }

    // Numeric fields of a raw event: false when a given one (a number or a non-empty text) is not a
    // finite number.
    static bool finiteNumbers(const JsonObject& raw, std::initializer_list<std::string_view> keys);
    // Only the digits 0-9.
    static bool digitsOnly(const QString& id);
    // The text of a field given as a text or a whole number; empty otherwise.
    static QString idText(const Json* value);

private:
    struct Seen
    {
        qint64 eventTimeMs = 0;
        double executedQty = 0;
        bool terminal = false;
        QString scope;
        QString idKey;
    };
    static constexpr int kCap = 4096;
    static QString idKey(const QString& accountKey, const QString& orderId) { return accountKey + u'|' + orderId; }
    static QString seenKey(const QString& accountKey, const QString& scope, const QString& orderId)
    {
        return accountKey + u'|' + scope + u'|' + orderId;
    }
    QHash<QString, Seen> m_seen;
    // The scopes seen per account and order id.
    QHash<QString, QStringList> m_scopes;
    std::deque<QString> m_order;
    int m_refused = 0;
    int m_stale = 0;
    int m_unreadable = 0;
};

} // namespace morvi
