#pragma once

#include <functional>
#include <typeindex>
#include <vector>

#include <QString>
#include <QStringList>

#include "core/indicator_renderer.h"
#include "global/rx.h"

namespace morvi {

// A chart's indicators, shared by the chart and its indicators window.
using ChartIndicatorList = RxList<qix::IndicatorRendererPtr>;

// One indicator a user can switch on: the factory id, the renderer class it makes and its full name.
struct ChartIndicatorOption
{
    QString id;
    std::type_index rendererType;
    QString fullName;

    // The renderer is exactly of this option's class (a subclass does not count).
    bool matches(const qix::IndicatorRenderer* renderer) const;
};

// Every switchable indicator, in table order.
const std::vector<ChartIndicatorOption>& chartIndicatorOptions();
// The first option whose renderer class is `type`, or nullptr.
const ChartIndicatorOption* findChartIndicatorOption(std::type_index type);
const ChartIndicatorOption* findChartIndicatorOption(const QString& id);

// A category of the indicators window: its title key and its options in table order.
struct IndicatorsCategoryGroup
{
    QString titleKey;
    std::vector<ChartIndicatorOption> options;
};

// The three categories: main overlay, trend oscillator, volume.
const std::vector<IndicatorsCategoryGroup>& indicatorsCategoryGroups();

// Removes every renderer of the option's class when the list holds one, else appends a new one
// from the factory; the list notifies its readers once either way.
void toggleChartIndicatorByList(ChartIndicatorList& list, const ChartIndicatorOption& option);
bool isChartIndicatorActive(const ChartIndicatorList& list, const ChartIndicatorOption& option);

} // namespace morvi
