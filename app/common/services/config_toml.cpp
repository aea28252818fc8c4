#include "common/services/config_toml.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include <QRegularExpression>

#include <toml++/toml.h>

namespace morvi::ConfigToml {

namespace {

Json fromNode(const toml::node& node)
{
    switch (node.type()) {
    case toml::node_type::string:
        return Json(node.as_string()->get());
    case toml::node_type::integer:
        return Json(static_cast<std::int64_t>(node.as_integer()->get()));
    case toml::node_type::floating_point:
        return Json(node.as_floating_point()->get());
    case toml::node_type::boolean:
        return Json(node.as_boolean()->get());
    case toml::node_type::table: {
        JsonObject out;
        for (auto&& [key, child] : *node.as_table())
            out[std::string(key.str())] = fromNode(child);
        return out;
    }
    case toml::node_type::array: {
        JsonArray out;
        for (const toml::node& child : *node.as_array())
            out.push_back(fromNode(child));
        return out;
    }
    default: {
        // Dates and times: their TOML text.
        std::ostringstream os;
        node.visit([&os](auto&& v) { os << v; });
        return Json(os.str());
    }
    }
}

std::string quoted(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04X", c);
                out += buf;
            } else {
                out += char(c);
            }
        }
    }
    out += '"';
    return out;
}

std::string floatText(double d)
{
    if (std::isnan(d))
        return "nan";
    if (std::isinf(d))
        return d > 0 ? "inf" : "-inf";
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, res.ptr);
    if (s.find_first_of(".e") == std::string::npos)
        s += ".0";
    return s;
}

// A bare key is ASCII letters, digits, '_' and '-' only, at least one of them.
bool isBareKey(const std::string& key)
{
    return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

std::string keyText(const std::string& key)
{
    return isBareKey(key) ? key : quoted(key);
}

std::string valueText(const Json& v)
{
    if (v.is_bool())
        return v.get_bool() ? "true" : "false";
    if (v.is_int64())
        return std::to_string(v.get_int64());
    if (v.is_uint64())
        return std::to_string(v.get_uint64());
    if (v.is_double())
        return floatText(v.to_number<double>());
    if (v.is_string())
        return quoted(std::string(view(v.get_string())));
    return quoted(writeJson(v));
}

std::optional<qint64> parseDecimalInteger(const QString& t)
{
    static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
    if (!digits.match(t).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 n = t.toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

bool isHexDigits(const QString& s)
{
    for (QChar c : s) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    }
    return true;
}

} // namespace

ParseResult parse(const QByteArray& text)
{
    try {
        const toml::table root = toml::parse(std::string_view(text.constData(), std::size_t(text.size())));
        return {fromNode(root), {}};
    } catch (const toml::parse_error& e) {
        std::ostringstream os;
        os << e.description() << " at " << e.source().begin;
        return {std::nullopt, QString::fromStdString(os.str())};
    }
}

QByteArray write(const Json& tables)
{
    std::string out;
    bool first = true;
    if (!tables.is_object())
        return {};
    for (const auto& table : tables.get_object()) {
        if (!table.value().is_object())
            continue;
        if (!first)
            out += '\n';
        first = false;
        out += '[' + keyText(std::string(table.key())) + "]\n";
        for (const auto& kv : table.value().get_object())
            out += keyText(std::string(kv.key())) + " = " + valueText(kv.value()) + '\n';
    }
    return QByteArray::fromStdString(out);
}

Json table(const Json& root, std::string_view key)
{
    const Json& v = JsonRead::field(root, key);
    return v.is_object() ? v : JsonObject();
}

QString text(const Json& value)
{
    if (value.is_null())
        return {};
    if (value.is_double()) {
        const double d = value.to_number<double>();
        QString s = QString::fromStdString(formatJsNumber(d));
        if (std::isfinite(d) && !s.contains(u'.') && !s.contains(u'e'))
            s += QStringLiteral(".0");  // a float reads as a float ("12345678.0")
        return s;
    }
    if (value.is_object() || value.is_array())
        return QString::fromStdString(writeJson(value)).trimmed();
    return JsonRead::asStr(value).trimmed();
}

QString enumeration(const Json& value, const QStringList& names, const QString& def)
{
    const QString t = text(value);
    return names.contains(t) ? t : def;
}

bool boolean(const Json& value, bool def)
{
    if (value.is_bool())
        return value.get_bool();
    const QString t = text(value).toLower();
    if (t == u"true")
        return true;
    if (t == u"false")
        return false;
    return def;
}

qint64 integer(const Json& value, qint64 def)
{
    if (value.is_int64())
        return value.get_int64();
    if (value.is_uint64())
        return std::numeric_limits<qint64>::max();
    if (value.is_double()) {
        const double d = value.to_number<double>();
        if (!std::isfinite(d))
            return def;
        const double t = std::trunc(d);
        constexpr double lo = double(std::numeric_limits<qint64>::min());
        constexpr double hi = 9.2233720368547748e18;  // first double above the qint64 range
        if (t < lo)
            return std::numeric_limits<qint64>::min();
        if (t >= hi)
            return std::numeric_limits<qint64>::max();
        return qint64(t);
    }
    if (value.is_string())
        return parseDecimalInteger(text(value)).value_or(def);
    return def;
}

double floating(const Json& value, double def)
{
    if (value.is_number())
        return value.to_number<double>();
    if (!value.is_string())
        return def;
    const QString t = text(value);
    if (t.isEmpty())
        return def;
    bool ok = false;
    const double d = t.toDouble(&ok);
    return ok ? d : def;
}

QColor colour(const Json& value, const QColor& def)
{
    QString t = text(value);
    if (t.isEmpty())
        return def;
    if (t.startsWith(u'#'))
        t.remove(0, 1);
    else if (t.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive))
        t.remove(0, 2);
    if (t.size() == 6)
        t.prepend(QStringLiteral("FF"));
    if (t.size() != 8 || !isHexDigits(t))
        return def;
    bool ok = false;
    const uint argb = t.toUInt(&ok, 16);
    return ok ? QColor::fromRgba(argb) : def;
}

QString colourText(const QColor& colour)
{
    return u'#' + QStringLiteral("%1").arg(uint(colour.rgba()), 8, 16, QLatin1Char('0')).toUpper();
}

} // namespace morvi::ConfigToml
