#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include "global/controller.h"

namespace morvi {

// Copies the database-held settings (configs table) into ConfigService once at start-up.
class DbConfigService final : public Controller
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DbConfigService)

public:
    explicit DbConfigService(QObject* parent = nullptr);
    ~DbConfigService() override;

    static DbConfigService& to();

    // Reads every configs row and applies the active exchange, the market mode and the
    // chart symbol lists; an empty table applies nothing. Returns the service itself.
    QCoro::Task<DbConfigService*> init();

    // Stored lists are JSON written with single quotes; both quote styles are accepted.
    // Malformed or blank values give an empty list.
    static QStringList parseStringList(const QString& value);
    static QList<QMap<QString, QString>> parseMapList(const QString& value);
};

} // namespace morvi
