#pragma once

#include <cmath>
#include <initializer_list>

#include <QDebug>
#include <QString>

#include "common/i18n/translation.h"
#include "global/json.h"

// Readers shared by the gateway's files.
namespace morvi::gateway {

// Any scalar as text (numbers in their shortest form), empty for other values.
inline QString textOf(const Json& v) { return JsonRead::asStr(v); }

inline const Json& at(const JsonObject& o, std::string_view key)
{
    static const Json none;
    const Json* v = o.if_contains(key);
    return v ? *v : none;
}

inline QString text(const JsonObject& o, std::string_view key) { return textOf(at(o, key)).trimmed(); }

inline double toDouble(const Json& v, double fallback = 0)
{
    if (v.is_number())
        return v.to_number<double>();
    if (v.is_string()) {
        bool ok = false;
        const double d = fromJsonString(v.get_string()).trimmed().toDouble(&ok);
        return ok ? d : fallback;
    }
    return fallback;
}

inline qint64 toInt(const Json& v)
{
    if (v.is_int64())
        return v.get_int64();
    if (v.is_uint64())
        return qint64(v.get_uint64());
    if (v.is_double())
        return std::isfinite(v.get_double()) ? qint64(v.get_double()) : 0;
    if (v.is_string()) {
        bool ok = false;
        const qint64 n = fromJsonString(v.get_string()).trimmed().toLongLong(&ok);
        return ok ? n : 0;
    }
    return 0;
}

// The first value read above 0 (NaN never), else 0.
inline double firstPositive(std::initializer_list<const Json*> values)
{
    for (const Json* v : values) {
        if (!v)
            continue;
        const double d = toDouble(*v, 0);
        if (d > 0)
            return d;
    }
    return 0;
}

inline QString firstNonEmptyText(std::initializer_list<const Json*> values)
{
    for (const Json* v : values) {
        if (!v)
            continue;
        const QString t = textOf(*v).trimmed();
        if (!t.isEmpty())
            return t;
    }
    return {};
}

inline Json jstr(const QString& s) { return Json(boost::json::string_view(s.toStdString())); }

inline QString tr(const char* key) { return lookUpText(QString::fromLatin1(key)); }
inline QString trParams(const char* key, const TextParams& params)
{
    return lookUpTextWithParams(QString::fromLatin1(key), params);
}

// LONG / SHORT of a position row: its "positionSide" (or "posSide"), else its "side" (BUY long, SELL
// short); a row that names neither (or a one-way "BOTH" / "NET") takes the sign of its quantity.
inline QString positionSideOf(const JsonObject& row)
{
    QString side = text(row, "positionSide").toUpper();
    if (side.isEmpty())
        side = text(row, "posSide").toUpper();
    if (side.isEmpty() || side == u"BOTH" || side == u"NET") {
        const QString s = text(row, "side").toUpper();
        if (!s.isEmpty())
            side = s;
    }
    if (side == u"BUY")
        return QStringLiteral("LONG");
    if (side == u"SELL")
        return QStringLiteral("SHORT");
    if (side.isEmpty() || side == u"BOTH" || side == u"NET") {
        const double q = toDouble(at(row, "qty"));
        if (q > 0)
            return QStringLiteral("LONG");
        if (q < 0)
            return QStringLiteral("SHORT");
    }
    return side;
}

// "BUY" / "SELL" of a position row, from the sign of its quantity when it names no side.
inline QString positionOrderSideOf(const JsonObject& row)
{
    const QString s = text(row, "side").toUpper();
    if (!s.isEmpty())
        return s;
    const QString p = positionSideOf(row);
    if (p == u"SHORT")
        return QStringLiteral("SELL");
    return QStringLiteral("BUY");
}

} // namespace morvi::gateway
