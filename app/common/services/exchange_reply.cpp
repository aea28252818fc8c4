/*
 * Turns loosely typed exchange JSON into Qt and C++ values, with absence reported as a null
 * pointer, an empty text or an empty optional instead of an exception. The field lookup feeds the
 * scalar readers, which accept numbers sent either as JSON numbers or as text. Frames and reply
 * bodies share one parser, and texts meant for messages pass through scrub.
 */
#include "common/services/exchange_reply.h"

#include <cmath>

#include "common/services/http_service.h"

namespace morvi::exchange {

const bj::value* field(const bj::object& o, std::string_view key)
{
    // The pointer refers into the object itself, so it holds only while the object lives and is
    // not changed.
    auto it = o.find(key);
    return it == o.end() ? nullptr : &it->value();
}

QString text(const bj::value* v)
{
    if (!v)
        return {};
    switch (v->kind()) {
    case bj::kind::string: return QString::fromUtf8(v->get_string().data(), qsizetype(v->get_string().size())).trimmed();
    case bj::kind::int64: return QString::number(v->get_int64());
    case bj::kind::uint64: return QString::number(v->get_uint64());
    // 17 significant digits let a double be read back exactly, at the price of longer texts: 0.1
    // becomes "0.10000000000000001".
    case bj::kind::double_: return QString::number(v->get_double(), 'g', 17);
    case bj::kind::bool_: return v->get_bool() ? QStringLiteral("true") : QStringLiteral("false");
    default: return {};
    }
}

QString text(const bj::object& o, std::string_view key)
{
    return text(field(o, key));
}

std::optional<double> toDouble(const bj::value& v)
{
    switch (v.kind()) {
    case bj::kind::int64: return double(v.get_int64());
    case bj::kind::uint64: return double(v.get_uint64());
    case bj::kind::double_: return v.get_double();
    case bj::kind::string: return numberFromText(view(v.get_string()));
    default: return std::nullopt;
    }
}

std::optional<double> parseDouble(const bj::value* v)
{
    if (!v || v->is_null())
        return std::nullopt;
    return toDouble(*v);
}

std::optional<double> finiteNumber(const bj::value* v)
{
    // parseDouble lets infinities and NaN through, so they are turned away here before they can
    // enter a calculation.
    const auto d = parseDouble(v);
    if (!d || !std::isfinite(*d))
        return std::nullopt;
    return d;
}

std::optional<qint64> toInt(const bj::value* v)
{
    if (!v)
        return std::nullopt;
    switch (v->kind()) {
    case bj::kind::int64: return v->get_int64();
    case bj::kind::uint64: return qint64(v->get_uint64());
    case bj::kind::double_:
        if (!std::isfinite(v->get_double()))
            return std::nullopt;
        // Cuts toward zero: 2.7 gives 2 and -2.7 gives -2. A text is stricter: " 42 " gives 42
        // after trimming, but "2.7" gives none.
        return qint64(std::trunc(v->get_double()));
    case bj::kind::string: {
        bool ok = false;
        const qint64 n = text(v).toLongLong(&ok);
        return ok ? std::optional<qint64>(n) : std::nullopt;
    }
    default: return std::nullopt;
    }
}

std::optional<bj::value> parse(QByteArrayView bytes)
{
    boost::system::error_code ec;
    bj::value v = bj::parse(bj::string_view(bytes.data(), std::size_t(bytes.size())), ec);
    // The error code form keeps bad input from throwing. Text left over after the first value is
    // an error too.
    if (ec)
        return std::nullopt;
    return v;
}

bj::value decodeWsPayload(const QByteArray& data, bool isText)
{
    if (!isText) {
        // Bytes count only when they are strict UTF-8.
        const QString s = QString::fromUtf8(data);
        // Decoding replaces malformed bytes, so encoding the result again gives different bytes.
        // Such a frame is handed on as a string and is not parsed.
        if (s.toUtf8() != data)
            return bj::value(bj::string_view(data.constData(), std::size_t(data.size())));
    }
    if (auto v = parse(data))
        return std::move(*v);
    // A frame such as a bare pong is no JSON and arrives as the string "pong", while 42 arrives as
    // a number.
    return bj::value(bj::string_view(data.constData(), std::size_t(data.size())));
}

QString scrub(QString out, const QStringList& secrets)
{
    for (const QString& s : secrets) {
        // Shorter entries are skipped. An empty one would otherwise match between all characters
        // and fill the text with stars.
        if (s.size() >= 4)
            out.replace(s, QStringLiteral("***"));
    }
    return redactUrlQueries(out);
}

QString toQString(const bj::value& v)
{
    const std::string s = bj::serialize(v);
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

} // namespace morvi::exchange
