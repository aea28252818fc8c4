#include "blueprint_core/models/json_text.h"

#include <cmath>

namespace morvi {

QString blueprintTextForm(const Json& v)
{
    switch (v.kind()) {
    case boost::json::kind::null: return QStringLiteral("null");
    case boost::json::kind::string: return fromJsonString(v.get_string());
    case boost::json::kind::array:
    case boost::json::kind::object: return QString::fromStdString(writeJson(v));
    case boost::json::kind::double_: {
        const double d = v.get_double();
        std::string s = formatJsNumber(d);
        if (std::isfinite(d) && s.find_first_of(".e") == std::string::npos)
            s += ".0";
        return QString::fromStdString(s);
    }
    default: return JsonRead::asStr(v);
    }
}

QString blueprintTrimmedText(const Json& v)
{
    return v.is_null() ? QString() : blueprintTextForm(v).trimmed();
}

JsonObject blueprintJsonMap(const Json& v)
{
    if (const JsonObject* o = v.if_object())
        return JsonObject(*o, boost::json::storage_ptr());  // never the storage of the tree read
    return {};
}

std::optional<double> blueprintJsonDoubleOrNull(const Json& v)
{
    if (!v.is_number() && !v.is_string())
        return std::nullopt;
    return JsonRead::asNumOpt(v);
}

double blueprintJsonDouble(const Json& v, double fallback)
{
    return blueprintJsonDoubleOrNull(v).value_or(fallback);
}

std::optional<std::int64_t> blueprintJsonIntOrNull(const Json& v)
{
    if (v.is_int64())
        return v.get_int64();
    if (v.is_uint64()) {
        const auto u = v.get_uint64();
        return u > std::uint64_t(INT64_MAX) ? std::nullopt : std::optional<std::int64_t>(std::int64_t(u));
    }
    if (v.is_double()) {
        const double d = std::trunc(v.get_double());
        if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
            return std::nullopt;
        return std::int64_t(d);
    }
    if (v.is_string()) {
        bool ok = false;
        const qlonglong n = fromJsonString(v.get_string()).trimmed().toLongLong(&ok);
        if (ok)
            return std::int64_t(n);
    }
    return std::nullopt;
}

std::int64_t blueprintJsonInt(const Json& v, std::int64_t fallback)
{
    return blueprintJsonIntOrNull(v).value_or(fallback);
}

QString blueprintTextField(const JsonObject& obj, std::string_view key, const QString& def)
{
    const Json* f = obj.if_contains(key);
    if (!f || f->is_null())
        return def;
    return blueprintTextForm(*f);
}

} // namespace morvi
