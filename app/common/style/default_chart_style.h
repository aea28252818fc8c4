#pragma once

#include "common/i18n/translation.h"
#include "core/qix_chart_style.h"
#include "localization/qix_chart_localizations.h"

namespace morvi {

struct AppChartSettings;

// The chart library's style built from the chart settings, the UI language, the time zone and
// the time format. Each chart host builds one when it builds its chart and again when the
// chart settings change.
qix::QixChartStyle buildDefaultChartStyle();
qix::QixChartStyle buildChartStyle(const AppChartSettings& settings, const AppLocale& locale,
                                   const QString& timeZoneId, const QString& timeFormatId);

// The chart's text set for a locale (language, region and script codes).
const qix::QixChartLocalizations& resolveQixChartLocalizations(const QString& language, const QString& region,
                                                               const QString& script = {});

} // namespace morvi
