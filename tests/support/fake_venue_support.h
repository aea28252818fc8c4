#pragma once

#include <optional>

#include <QByteArray>
#include <QCryptographicHash>
#include <QHash>
#include <QMessageAuthenticationCode>
#include <QString>

#include <boost/json.hpp>

namespace morvi::test {

// Lower-case hex HMAC-SHA256, as the exchanges sign requests.
inline QByteArray hmacSha256Hex(const QByteArray& key, const QByteArray& data)
{
    return QMessageAuthenticationCode::hash(data, key, QCryptographicHash::Sha256).toHex();
}

// The JSON value of a text; none when it is not JSON.
inline std::optional<boost::json::value> parseJsonBytes(const QByteArray& b)
{
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(boost::json::string_view(b.constData(), std::size_t(b.size())), ec);
    if (ec)
        return std::nullopt;
    return v;
}

// A made-up but stable price for a symbol at a time.
inline double madeUpPrice(const QString& symbol, qint64 t)
{
    const double base = 100.0 + double(qHash(symbol) % 50000);
    return base + double((t / 60'000) % 97) * 0.5;
}

// A candle's open swaying within half a percent around a set price, counted back from the current
// candle (which opens at that price): a case's triggers near the market stay on the side it put them,
// whatever the hour.
inline double swayedOpen(double reference, qint64 t, qint64 step, qint64 now)
{
    const qint64 current = now - now % step;
    return reference * (1 + double(((current - t) / step + 5) % 11 - 5) * 0.001);
}

} // namespace morvi::test
