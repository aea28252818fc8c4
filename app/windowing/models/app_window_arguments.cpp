/*
 * Turns a window's arguments into JSON for display. The map function passes each value to toJson,
 * which calls itself for list items and the map function for nested maps, so any depth is covered.
 */
#include "windowing/models/app_window_arguments.h"

#include <QMetaType>

namespace morvi {

namespace {

Json toJson(const QVariant& v)
{
    if (!v.isValid())
        return nullptr;
    if (v.metaType() == QMetaType::fromType<Json>())
        return v.value<Json>();
    switch (v.metaType().id()) {
    case QMetaType::Nullptr: return nullptr;
    case QMetaType::Bool: return v.toBool();
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar: return v.toLongLong();
    // Kept apart from the signed types so that values above the signed 64-bit maximum do not turn
    // negative.
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar: return v.toULongLong();
    case QMetaType::Double:
    case QMetaType::Float: return v.toDouble();
    case QMetaType::QString: return Json(v.toString().toStdString());
    case QMetaType::QByteArray: return Json(v.toByteArray().toStdString());
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        JsonArray arr;
        // toList also turns a QStringList into variants, so one loop serves both list types.
        for (const QVariant& item : v.toList())
            arr.push_back(toJson(item));
        return arr;
    }
    case QMetaType::QVariantMap: return appWindowArgumentsToJson(v.toMap());
    default: break;
    }
    // Live objects and callbacks land here; a QObject* becomes "<QObject*>".
    return Json(std::string("<") + v.metaType().name() + ">");
}

} // namespace

Json appWindowArgumentsToJson(const AppWindowArguments& arguments)
{
    JsonObject obj;
    for (auto it = arguments.cbegin(); it != arguments.cend(); ++it)
        obj[it.key().toStdString()] = toJson(it.value());
    return obj;
}

} // namespace morvi
