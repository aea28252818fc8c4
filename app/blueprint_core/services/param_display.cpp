/*
 * Turns the stored value of a select option into the text shown for it, picking a formatter by the
 * param's key. Values and keys are matched without regard to case, and a value or key that is not
 * recognised yields the trimmed value itself.
 */
#include "blueprint_core/services/param_display.h"

#include "blueprint_core/models/node_schema.h"
#include "common/i18n/translation.h"

namespace morvi {

namespace {

QString formatOrderType(const QString& v)
{
    const QString l = v.toLower();
    if (l == u"market")
        return QStringLiteral("Market");
    if (l == u"limit")
        return QStringLiteral("Limit");
    // Returns v rather than l, so an unknown value keeps the casing it was stored with.
    return v;
}

QString formatValueMode(const QString& v)
{
    const QString l = v.toLower();
    if (l == u"fixed")
        return QStringLiteral("Fixed");
    if (l == u"percent")
        return QStringLiteral("Percent");
    if (l == u"quantity")
        return QStringLiteral("Quantity");
    if (l == u"all")
        return QStringLiteral("All");
    return v;
}

QString formatBarQualityMode(const QString& v)
{
    const QString l = v.toLower();
    // The lower-cased value becomes part of the translation key: "Trend" looks up
    // node_bar_quality_mode_trend.
    if (l == u"auto" || l == u"trend" || l == u"rejection")
        return lookUpText(QStringLiteral("node_bar_quality_mode_") + l);
    return v;
}

} // namespace

QString formatBlueprintSelectOptionLabel(const QString& value, const QString& paramKey)
{
    const QString v = value.trimmed();
    if (v.isEmpty())
        return {};
    // Lower-cased here, so the literals compared below must be written in lower case.
    const QString key = paramKey.trimmed().toLower();
    if (key == u"ordertype")
        return formatOrderType(v);
    if (key == u"qtymode")
        return formatValueMode(v);
    if (key == u"barqualitymode")
        return formatBarQualityMode(v);
    return v;
}

QString formatBlueprintSelectOptionLabel(const QString& value, const BlueprintParamSchema& param)
{
    return formatBlueprintSelectOptionLabel(value, param.key);
}

} // namespace morvi
