#pragma once

#include <QObject>
#include <QString>

namespace morvi {

// Tells every market view that a favourite of a market mode was written, so the home list and
// the quote board show the same stars.
class MarketFavorites final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MarketFavorites)
public:
    static MarketFavorites& instance();
    void announce(const QString& mode, const QObject* source) { emit changed(mode, source); }

signals:
    void changed(const QString& mode, const QObject* source);

private:
    MarketFavorites() = default;
};

} // namespace morvi
