#include "global/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace morvi {

namespace {
const Json& nullJson()
{
    static const Json n;
    return n;
}

std::optional<double> parseNumberText(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    bool ok = false;
    const double d = t.toDouble(&ok);
    if (!ok || !std::isfinite(d))
        return std::nullopt;
    return d;
}
} // namespace

namespace JsonRead {

const Json& field(const Json& obj, std::string_view key)
{
    if (!obj.is_object())
        return nullJson();
    auto it = obj.find(key);
    return it == obj.end() ? nullJson() : *it;
}

QString asStr(const Json& v, const QString& def)
{
    if (v.is_string())
        return QString::fromStdString(v.get_ref<const std::string&>());
    if (v.is_number_integer())
        return QString::number(v.get<std::int64_t>());
    if (v.is_number_unsigned())
        return QString::number(v.get<std::uint64_t>());
    if (v.is_number_float())
        return QString::fromStdString(formatJsNumber(v.get<double>()));
    if (v.is_boolean())
        return v.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    return def;
}

QString str(const Json& obj, std::string_view key, const QString& def)
{
    return asStr(field(obj, key), def);
}

std::optional<double> asNumOpt(const Json& v)
{
    if (v.is_number()) {
        const double d = v.get<double>();
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    if (v.is_string())
        return parseNumberText(QString::fromStdString(v.get_ref<const std::string&>()));
    return std::nullopt;
}

double asNum(const Json& v, double def)
{
    return asNumOpt(v).value_or(def);
}

double num(const Json& obj, std::string_view key, double def)
{
    return asNum(field(obj, key), def);
}

std::optional<std::int64_t> asIntOpt(const Json& v)
{
    if (v.is_number_integer())
        return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > std::uint64_t(INT64_MAX))
            return std::nullopt;
        return std::int64_t(u);
    }
    std::optional<double> d;
    if (v.is_number_float())
        d = v.get<double>();
    else if (v.is_string()) {
        const QString t = QString::fromStdString(v.get_ref<const std::string&>()).trimmed();
        bool ok = false;
        const qlonglong n = t.toLongLong(&ok);
        if (ok)
            return std::int64_t(n);
        d = parseNumberText(t);
    }
    if (!d || !std::isfinite(*d) || std::fabs(*d) > 9.2e18)
        return std::nullopt;
    return std::int64_t(std::trunc(*d));
}

std::int64_t asInt(const Json& v, std::int64_t def)
{
    return asIntOpt(v).value_or(def);
}

std::int64_t integer(const Json& obj, std::string_view key, std::int64_t def)
{
    return asInt(field(obj, key), def);
}

const QStringList& defaultTruthyTexts()
{
    static const QStringList texts{QStringLiteral("true"), QStringLiteral("1")};
    return texts;
}

bool asBool(const Json& v, bool def, const QStringList& truthy)
{
    if (v.is_boolean())
        return v.get<bool>();
    if (v.is_number())
        return v.get<double>() != 0.0;
    if (v.is_string()) {
        const QString t = QString::fromStdString(v.get_ref<const std::string&>()).trimmed();
        if (t.isEmpty())
            return def;
        return truthy.contains(t, Qt::CaseInsensitive);
    }
    return def;
}

bool boolean(const Json& obj, std::string_view key, bool def, const QStringList& truthy)
{
    return asBool(field(obj, key), def, truthy);
}

Json object(const Json& obj, std::string_view key)
{
    const Json& f = field(obj, key);
    return f.is_object() ? f : Json::object();
}

Json array(const Json& obj, std::string_view key)
{
    const Json& f = field(obj, key);
    return f.is_array() ? f : Json::array();
}

} // namespace JsonRead

namespace JsonStrict {

namespace {
void setError(QString* error, std::string_view key, const char* kind)
{
    if (error)
        *error = QStringLiteral("field %1 is not %2").arg(QString::fromUtf8(key.data(), int(key.size())), QLatin1String(kind));
}
} // namespace

std::optional<QString> str(const Json& obj, std::string_view key, QString* error)
{
    const Json& f = JsonRead::field(obj, key);
    if (f.is_null())
        return std::nullopt;
    if (!f.is_string()) {
        setError(error, key, "a string");
        return std::nullopt;
    }
    return QString::fromStdString(f.get_ref<const std::string&>());
}

std::optional<double> num(const Json& obj, std::string_view key, QString* error)
{
    const Json& f = JsonRead::field(obj, key);
    if (f.is_null())
        return std::nullopt;
    if (!f.is_number()) {
        setError(error, key, "a number");
        return std::nullopt;
    }
    return f.get<double>();
}

std::optional<std::int64_t> integer(const Json& obj, std::string_view key, QString* error)
{
    const Json& f = JsonRead::field(obj, key);
    if (f.is_null())
        return std::nullopt;
    if (f.is_number_integer())
        return f.get<std::int64_t>();
    if (f.is_number_float()) {
        const double d = f.get<double>();
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18)
            return std::int64_t(d);
    }
    setError(error, key, "an integer");
    return std::nullopt;
}

std::optional<bool> boolean(const Json& obj, std::string_view key, QString* error)
{
    const Json& f = JsonRead::field(obj, key);
    if (f.is_null())
        return std::nullopt;
    if (!f.is_boolean()) {
        setError(error, key, "a boolean");
        return std::nullopt;
    }
    return f.get<bool>();
}

} // namespace JsonStrict

std::string formatJsNumber(double d)
{
    if (std::isnan(d))
        return "NaN";
    if (std::isinf(d))
        return d > 0 ? "Infinity" : "-Infinity";
    if (d == 0)
        return "0";
    // Shortest round-trip digits, then laid out as ECMAScript Number::toString does.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    bool negative = false;
    std::size_t pos = 0;
    if (sci[0] == '-') {
        negative = true;
        pos = 1;
    }
    const std::size_t ePos = sci.find('e');
    std::string mant = sci.substr(pos, ePos - pos);
    const int exp10 = std::stoi(sci.substr(ePos + 1));
    std::string digits;
    for (char c : mant)
        if (c != '.')
            digits.push_back(c);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    const int k = int(digits.size());
    const int n = exp10 + 1;  // position of the decimal point
    std::string out = negative ? "-" : "";
    if (k <= n && n <= 21) {
        out += digits;
        out.append(std::size_t(n - k), '0');
    } else if (0 < n && n <= 21) {
        out += digits.substr(0, std::size_t(n));
        out += '.';
        out += digits.substr(std::size_t(n));
    } else if (-6 < n && n <= 0) {
        out += "0.";
        out.append(std::size_t(-n), '0');
        out += digits;
    } else {
        out += digits[0];
        if (k > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        const int e = n - 1;
        out += e >= 0 ? '+' : '-';
        out += std::to_string(std::abs(e));
    }
    return out;
}

namespace {

void writeString(std::string& out, const std::string& s)
{
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                out += esc;
            } else {
                out += char(c);
            }
        }
    }
    out += '"';
}

void writeValue(std::string& out, const Json& v, int indent, int depth)
{
    auto newline = [&](int d) {
        if (indent < 0)
            return;
        out += '\n';
        out.append(std::size_t(indent * d), ' ');
    };
    switch (v.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
    case Json::value_t::number_float: {
        const double d = v.get<double>();
        if (!std::isfinite(d)) {
            out += "null";  // JSON has no NaN or Infinity
            break;
        }
        std::string s = formatJsNumber(d);
        if (s.find_first_of(".e") == std::string::npos)
            s += ".0";
        out += s;
        break;
    }
    case Json::value_t::string: writeString(out, v.get_ref<const std::string&>()); break;
    case Json::value_t::array: {
        out += '[';
        if (v.empty()) {
            out += ']';
            break;
        }
        bool first = true;
        for (const auto& item : v) {
            if (!first)
                out += ',';
            first = false;
            newline(depth + 1);
            writeValue(out, item, indent, depth + 1);
        }
        newline(depth);
        out += ']';
        break;
    }
    case Json::value_t::object: {
        out += '{';
        if (v.empty()) {
            out += '}';
            break;
        }
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first)
                out += ',';
            first = false;
            newline(depth + 1);
            writeString(out, it.key());
            out += indent < 0 ? ":" : ": ";
            writeValue(out, it.value(), indent, depth + 1);
        }
        newline(depth);
        out += '}';
        break;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded: out += "null"; break;
    }
}

} // namespace

std::string writeJson(const Json& v, int indent)
{
    std::string out;
    writeValue(out, v, indent, 0);
    return out;
}

QByteArray writeJsonBytes(const Json& v, int indent)
{
    const std::string s = writeJson(v, indent);
    return QByteArray(s.data(), qsizetype(s.size()));
}

std::optional<Json> parseJson(std::string_view text)
{
    Json j = Json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded())
        return std::nullopt;
    return j;
}

std::optional<Json> parseJson(const QByteArray& bytes)
{
    return parseJson(std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

} // namespace morvi
