/*
 * Builds the right-click menu of a chart as a list of rows and hands it to a menu host. Both entry
 * points end in buildStandaloneRows: the standalone chart passes its own arguments and actions,
 * while buildHomeRows first turns a ChartWindowModel and the home callbacks into that same pair.
 * Labels, ticks, dots and the prices in the price rows are fixed when the rows are built; the work
 * happens later, in the onTap functions. Those lambdas hold copies of callbacks and values, plus a
 * few raw pointers whose targets have to outlive the open menu.
 */
#include "common/components/chart_menu.h"

#include <algorithm>
#include <cmath>

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>

#include "common/components/chart_image_export.h"
#include "common/components/chart_tool_bar_options.h"
#include "common/i18n/translation.h"
#include "common/shortcuts/shortcut_definition.h"
#include "common/shortcuts/shortcut_hint_service.h"
#include "common/trading/chart_window_model.h"
#include "common/utils/chart_interval_key.h"
#include "indicators/volume_renderers.h"

namespace morvi {

using KlineStyle = qix::ChartStyle;
using qix::QixCrosshairActionDetails;
using qix::QixCrosshairActionType;

namespace {

// The top byte of a QRgb is alpha, so the 0xFF there keeps the dot opaque.
constexpr QRgb kOpenedIntervalDot = 0xFFFF5714;

QString svg(const char* name)
{
    return QStringLiteral("assets/svg/") + QLatin1String(name) + QStringLiteral(".svg");
}

// A row with its text key, id, icon and the chart-scope shortcut text of its command.
ContextMenuItem row(const QString& labelKey, const QString& id, const QString& icon, const QString& commandId,
                    std::function<void()> onTap)
{
    ContextMenuItem item;
    item.label = lookUpText(labelKey);
    item.id = id;
    item.icon = icon;
    item.onTap = std::move(onTap);
    // An empty command id skips the lookup and leaves the shortcut column blank.
    if (!commandId.isEmpty())
        item.shortcut = ChartContextMenuService::chartShortcutLabel(commandId);
    return item;
}

// Both states have an icon, so a toggle row that is off still shows an empty box rather than a
// gap.
QString tickIcon(bool on)
{
    return on ? svg("checked") : svg("check");
}


} // namespace

QString ChartContextMenuService::chartShortcutLabel(const QString& commandId)
{
    // Restricting the lookup to the chart scope keeps a binding from another scope off these rows.
    // A command without a binding gives an empty string, which shows as no shortcut.
    const QList<ShortcutScope> scopes{ShortcutScopes::chart()};
    return ShortcutHintService::commandLabel(commandId, scopes).value_or(QString());
}

QList<QVariantMap> ChartContextMenuService::intervalOptions()
{
    QList<QVariantMap> out;
    for (const ChartIntervalOption& o : resolveChartIntervalOptions())
        out.append(QVariantMap{{QStringLiteral("name"), o.name}, {QStringLiteral("value"), o.value}});
    return out;
}

// The app's kline style enum lists the same members in the same order as the chart library's.
QString ChartContextMenuService::chartStyleLabel(KlineStyle style)
{
    // The cast goes by number, so inserting or reordering a member in one of the two enums alone
    // would give styles the wrong label and icon without a compile error.
    return resolveChartStyleLabel(static_cast<morvi::ChartStyle>(style));
}

QString ChartContextMenuService::chartStyleIcon(KlineStyle style)
{
    // A style missing from the icon map, such as one that is not offered in the menu, gets the
    // default icon.
    return resolveChartStyleIcons().value(static_cast<morvi::ChartStyle>(style), kDefaultChartStyleIcon);
}

// Counts the decimals a price really uses by printing it at limited precision and stripping the
// trailing zeros. 12345.6 prints as 12345.6000000000, shrinks to 12345.6 and gives 1; 100 gives 0.
int ChartContextMenuService::priceDecimals(double price)
{
    // Zero and non-finite values must leave here, because log10 of them has no finite result to
    // convert to int below.
    if (!std::isfinite(price) || price == 0)
        return 0;
    // Fifteen significant digits at most: the binary noise of a computed price is not a decimal the user set.
    const double a = std::fabs(price);
    // The digits before the point use up part of the fifteen: 12345.6 has floor(log10) = 4 and so
    // prints 10 decimals. For 0.00001234 the formula gives 19, which the clamp cuts to 12, and the
    // result is 8.
    QString text = QString::number(a, 'f', std::clamp(14 - int(std::floor(std::log10(a))), 0, 12));
    static const QRegularExpression zeros(QStringLiteral("0+$"));
    static const QRegularExpression point(QStringLiteral("\\.$"));
    // Zeros go before the point. The match is anchored at the end, so in 100.000000000000 it stops
    // at the point and the zeros of 100 survive; the second pattern then drops the bare point.
    text.remove(zeros);
    text.remove(point);
    const qsizetype dot = text.indexOf(u'.');
    return dot < 0 ? 0 : int(text.size() - dot - 1);
}

QString ChartContextMenuService::groupedDecimal(double value, int decimals)
{
    // The locale is fixed rather than taken from the system, so a price reads 12,345.60 whatever
    // the user's regional settings are.
    QLocale locale(QLocale::English, QLocale::UnitedStates);
    return locale.toString(value, 'f', decimals);
}

// Picks the price a row acts on. Details stored by the right-click win when they carry a positive
// price and belong to this position; otherwise new details are put together from the fallback
// price and the crosshair.
QixCrosshairActionDetails ChartContextMenuService::resolveActionDetailsForController(
    const qix::QixChartController& controller, const qix::QixChartStyle& style, QixCrosshairActionType action,
    double fallbackPrice, std::optional<QPointF> globalPosition)
{
    const std::optional<QixCrosshairActionDetails>& stored = controller.contextMenuDetails();
    if (stored && std::isfinite(stored->price) && stored->price > 0) {
        // Without a position to compare, the stored details are accepted as they are. With one,
        // the controller must also have a stored position, or the details are refused.
        bool samePosition = !globalPosition.has_value();
        if (globalPosition) {
            if (const std::optional<QPointF> at = controller.contextMenuPosition()) {
                const QPointF d = *at - *globalPosition;
                // The limit is a straight-line distance: an offset of (3, 2) is about 3.6 and
                // matches, (3, 3) is about 4.2 and does not.
                samePosition = std::hypot(d.x(), d.y()) <= 4;
            }
        }
        // The stored details may have been recorded under another action, so the copy takes the
        // action of the row being built.
        if (samePosition)
            return stored->copyWith(action);
    }
    QixCrosshairActionDetails details;
    details.action = action;
    details.price = std::isfinite(fallbackPrice) ? fallbackPrice : 0;
    // Shows at least two decimals, more when the style or the price itself needs them, and never
    // above 12. A price of 12345.6 with a style precision of 1 gives max(2, 1, 1) = 2 and the text
    // 12,345.60.
    details.priceDecimals = std::min(12, std::max({2, style.pricePrecision, priceDecimals(details.price)}));
    details.priceText = groupedDecimal(details.price, details.priceDecimals);
    // An index of -1 and a timestamp of 0 mark what is not known here: no crosshair bar, and no
    // time at all on this path.
    details.index = controller.crosshairIndex().value_or(-1);
    details.timestamp = 0;
    details.position = controller.crosshairPosition().value_or(QPointF());
    return details;
}

QString ChartContextMenuService::priceRowLabel(QixCrosshairActionType action, const QixCrosshairActionDetails& details)
{
    QString key;
    switch (action) {
    case QixCrosshairActionType::limitBuy: key = QStringLiteral("chart_limit_buy"); break;
    case QixCrosshairActionType::limitSell: key = QStringLiteral("chart_limit_sell"); break;
    case QixCrosshairActionType::priceAlert: key = QStringLiteral("chart_price_alert"); break;
    }
    QString price = details.priceText;
    // Details that arrive without a text are formatted from their number, so the label and the
    // details agree on the decimals.
    if (price.isEmpty())
        price = groupedDecimal(details.price, details.priceDecimals);
    price = price.trimmed();
    const QString word = lookUpText(key);
    return price.isEmpty() ? word : word + u' ' + price;
}

// Puts the rows together in display order, which is simply the order of the append calls. Row ids
// are separate from text keys (the volume row has the id volume but the key trading_volume), so an
// id is not a key to look text up with.
QList<ContextMenuItem> ChartContextMenuService::buildStandaloneRows(const StandaloneChartMenuArgs& args,
                                                                    const StandaloneChartMenuActions& actions)
{
    QList<ContextMenuItem> rows;
    // Read once as the fallback of the three price rows. Without a live price it is 0, and a row
    // with no matching stored details then shows a zero price.
    const double live = args.livePrice ? args.livePrice->value() : 0;

    auto priceRow = [&](QixCrosshairActionType action, const char* id, const char* icon, const char* command) {
        // An empty controller stands in when the arguments have none, so the resolver can take a
        // reference in both cases.
        qix::QixChartController none;
        const QixCrosshairActionDetails details = resolveActionDetailsForController(
            args.chartController ? *args.chartController : none, args.chartStyle, action, live,
            QPointF(args.globalPosition));
        ContextMenuItem item;
        item.label = priceRowLabel(action, details);
        item.id = QString::fromLatin1(id);
        item.icon = svg(icon);
        item.shortcut = chartShortcutLabel(QString::fromLatin1(command));
        // The callback and the details are captured by value. The tap therefore acts on the very
        // price the label shows, even if the market or the crosshair has moved while the menu was
        // open.
        auto onPrice = actions.onPriceAction;
        item.onTap = [onPrice, details] {
            if (onPrice)
                onPrice(details);
        };
        return item;
    };

    // 1. New order: any scope's shortcut.
    {
        ContextMenuItem item;
        item.label = lookUpText(QStringLiteral("new_order"));
        item.id = QStringLiteral("new_order");
        item.icon = svg("new_order");
        item.shortcut = ShortcutHintService::commandLabel(QStringLiteral("order.create")).value_or(QString());
        // Unlike the price rows, this one keeps the pointer and reads the price at the tap, so the
        // order starts from the latest value. The Rx it points to has to exist for as long as the
        // row can be tapped.
        const Rx<double>* price = args.livePrice;
        auto onNewOrder = actions.onNewOrder;
        item.onTap = [price, onNewOrder] {
            if (onNewOrder)
                onNewOrder(price ? price->value() : 0);
        };
        rows.append(item);
    }
    rows.append(priceRow(QixCrosshairActionType::limitBuy, "limit_buy", "buy", "chart.limit_buy"));
    rows.append(priceRow(QixCrosshairActionType::limitSell, "limit_sell", "sell", "chart.limit_sell"));
    rows.append(ContextMenuItem::divider());
    rows.append(row(QStringLiteral("trading_depth"), QStringLiteral("market_depth"), svg("depth"),
                    QStringLiteral("chart.depth.open"), actions.onOpenDepth));
    rows.append(row(QStringLiteral("market_insight_title"), QStringLiteral("market_insights"),
                    svg("market_insights_icon"), QStringLiteral("chart.market_insights.open"), actions.onOpenInsights));
    rows.append(priceRow(QixCrosshairActionType::priceAlert, "price_alert", "alert_bell", "chart.price_alert"));
    rows.append(row(QStringLiteral("mount_blueprint"), QStringLiteral("mount_blueprint"), svg("blueprint"),
                    QStringLiteral("chart.blueprint.mount"), actions.onMountBlueprint));
    rows.append(row(QStringLiteral("click_trading"), QStringLiteral("check_trading"), svg("order"),
                    QStringLiteral("chart.quick_trade.toggle"), actions.onToggleQuickTrade));
    rows.append(row(QStringLiteral("indicator"), QStringLiteral("indicators"), svg("indicators"),
                    QStringLiteral("chart.indicators"), actions.onOpenIndicators));
    rows.append(ContextMenuItem::divider());

    // Chart styles: no tick, no shortcut.
    {
        ContextMenuItem parent;
        // The parent row shows the style in use, which is how the current style is visible without
        // a tick in the submenu.
        parent.label = chartStyleLabel(args.klineStyle);
        parent.id = QStringLiteral("chart_style");
        parent.icon = chartStyleIcon(args.klineStyle);
        for (morvi::ChartStyle offered : offeredChartStyles()) {
            const auto style = static_cast<KlineStyle>(offered);
            ContextMenuItem item;
            item.label = chartStyleLabel(style);
            item.id = QStringLiteral("style_ChartStyle.") + qix::chartStyleName(style);
            item.icon = chartStyleIcon(style);
            auto onStyle = actions.onChartStyleChanged;
            item.onTap = [onStyle, style] {
                if (onStyle)
                    onStyle(style);
            };
            parent.children.append(item);
        }
        rows.append(parent);
    }
    // Intervals: ticked when current, a dot when open somewhere, else a new-window icon on hover.
    {
        ContextMenuItem parent;
        parent.label = lookUpText(QStringLiteral("timeframe"));
        parent.id = QStringLiteral("time");
        parent.icon = svg("time");
        for (const QVariantMap& option : intervalOptions()) {
            const QString value = option.value(QStringLiteral("value")).toString();
            ContextMenuItem item;
            item.label = option.value(QStringLiteral("name")).toString();
            item.id = QStringLiteral("interval_") + value;
            // Compared through ChartIntervalKey rather than as plain strings, so the tick follows
            // that class's idea of equal intervals.
            const bool current = ChartIntervalKey::equals(value, args.interval);
            item.icon = tickIcon(current);
            // When nobody can answer which intervals are open, the chart's own interval counts as
            // the one that is.
            const bool open = actions.isIntervalOpen ? actions.isIntervalOpen(value) : current;
            // The dot and the new-window icon exclude each other: an open interval offers no
            // second window from here. A closed one with no callback gets neither.
            if (open) {
                item.trailingDot = kOpenedIntervalDot;
            } else if (actions.onOpenIntervalInNewWindow) {
                item.hoverTrailing = svg("new_window");
                auto openNew = actions.onOpenIntervalInNewWindow;
                item.onHoverTrailingTap = [openNew, value] { openNew(value); };
            }
            auto select = actions.onSelectInterval;
            item.onTap = [select, value] {
                if (select)
                    select(value);
            };
            parent.children.append(item);
        }
        rows.append(parent);
    }
    // Exactly one of the two conditions around Refresh holds, so the menu gets a single divider
    // there, either before the row or after it.
    if (!args.dividerAfterRefresh)
        rows.append(ContextMenuItem::divider());
    rows.append(row(QStringLiteral("refresh"), QStringLiteral("refresh"), svg("refresh"),
                    QStringLiteral("chart.refresh"), actions.onRefresh));
    if (args.dividerAfterRefresh)
        rows.append(ContextMenuItem::divider());
    rows.append(row(QStringLiteral("grid"), QStringLiteral("grid"), tickIcon(args.showGrid),
                    QStringLiteral("chart.grid.toggle"), actions.onToggleGrid));
    {
        // The volume option is looked up by its renderer type. If it is not found, or there is no
        // indicator list, the row still appears but is unticked and its tap does nothing.
        const ChartIndicatorOption* volume = findChartIndicatorOption(std::type_index(typeid(qix::VolumeRenderer)));
        const bool on = volume && args.indicators && isChartIndicatorActive(*args.indicators, *volume);
        // The raw pointer is captured so that the tap changes the chart's own list; a copy would
        // be changed and thrown away. The tick was computed above and does not follow the list
        // while the menu is open.
        ChartIndicatorList* list = args.indicators;
        rows.append(row(QStringLiteral("trading_volume"), QStringLiteral("volume"), tickIcon(on),
                        QStringLiteral("chart.volume.toggle"), [list, volume] {
                            if (list && volume)
                                toggleChartIndicatorByList(*list, *volume);
                        }));
    }
    rows.append(row(QStringLiteral("order_horizontal_line"), QStringLiteral("order_line"), tickIcon(args.showTradeLines),
                    QStringLiteral("chart.order_lines.toggle"), actions.onToggleTradeLines));
    rows.append(ContextMenuItem::divider());
    rows.append(row(QStringLiteral("zoom_in"), QStringLiteral("zoom"), svg("zoom"), QStringLiteral("chart.zoom_in"),
                    actions.onZoomIn));
    rows.append(row(QStringLiteral("zoom_out"), QStringLiteral("shrink"), svg("shrink"),
                    QStringLiteral("chart.zoom_out"), actions.onZoomOut));
    rows.append(row(QStringLiteral("scroll_to_end"), QStringLiteral("move_beginning"), svg("move_beginning"),
                    QStringLiteral("chart.move_to_latest"), actions.onMoveToLatest));
    rows.append(ContextMenuItem::divider());
    rows.append(row(QStringLiteral("save_as_image"), QStringLiteral("save_image"), svg("images"),
                    QStringLiteral("chart.image.save"), actions.onSaveImage));
    rows.append(row(QStringLiteral("settings"), QStringLiteral("settings"), svg("settings"),
                    QStringLiteral("chart.settings"), actions.onOpenSettings));
    return rows;
}

void ChartContextMenuService::showForStandaloneChart(const StandaloneChartMenuArgs& args,
                                                     const StandaloneChartMenuActions& actions)
{
    // Checked before building, so no rows are made for a host that has already been deleted.
    if (!args.host)
        return;
    args.host->showAt(args.globalPosition, buildStandaloneRows(args, actions));
}

// Adapts a home-board chart to the standalone builder: the arguments are read from the model now,
// and the actions reach the model later through a QPointer. A null or disposed model gives an
// empty list, which showForChart takes as a reason to show nothing.
QList<ContextMenuItem> ChartContextMenuService::buildHomeRows(ChartWindowModel* model, QPoint globalPosition,
                                                              const HomeChartMenuCallbacks& cb)
{
    if (!model || model->isDisposed())
        return {};
    QPointer<ChartWindowModel> m(model);
    StandaloneChartMenuArgs args;
    args.chartController = model->chartController();
    args.klineStyle = static_cast<KlineStyle>(model->klineStyle().value());
    // This and the indicator list point into the model instead of copying, so New order reads the
    // price at the tap and the volume row toggles the model's own list.
    args.livePrice = &model->lastPriceRx();
    args.globalPosition = globalPosition;
    args.indicators = &model->indicators();
    args.interval = model->interval();
    args.mode = model->mode();
    args.prefix = model->prefix();
    args.suffix = model->suffix();
    args.symbol = model->symbol();
    args.marketType = model->marketType();
    args.showGrid = model->chartStyle().showGrid;
    args.showTradeLines = model->showTradeLines().value();
    args.chartStyle = model->chartStyle();
    args.dividerAfterRefresh = true;

    // Wraps an action on the model so that it runs only while the model exists and is not
    // disposed. Both tests matter, since a model can be disposed before its object is deleted, and
    // a QPointer notices only the deletion.
    auto on = [m](auto fn) {
        return [m, fn] {
            if (m && !m->isDisposed())
                fn(m.data());
        };
    };
    StandaloneChartMenuActions a;
    a.onChartStyleChanged = [m](KlineStyle style) {
        if (!m || m->isDisposed())
            return;
        // Starts from the style as it is at the tap, not from the copy in args, so a change made
        // since the menu was built is not undone.
        qix::QixChartStyle next = m->chartStyle();
        next.chartStyle = style;
        m->setChartStyle(next);
        // The style lives in two places, the chart style and klineStyle, and the next menu reads
        // its current style from klineStyle. Setting just one of them would leave the menu and the
        // chart disagreeing.
        m->klineStyle().set(static_cast<morvi::ChartStyle>(style));
        m->klines().refresh();
    };
    a.onPriceAction = cb.priceAction;
    if (cb.selectInterval)
        a.onSelectInterval = [m, f = cb.selectInterval](const QString& i) {
            if (m)
                f(m.data(), i);
        };
    // Set only when the board supplies it, because the row builder tests this function for
    // emptiness and then falls back to the current interval. A wrapper around an empty callback
    // would defeat that test and throw when called.
    if (cb.isIntervalOpen)
        a.isIntervalOpen = [m, f = cb.isIntervalOpen](const QString& i) { return m && f(m.data(), i); };
    // Left empty without a callback, which removes the new-window icon from the interval rows.
    if (cb.openIntervalInNewChart)
        a.onOpenIntervalInNewWindow = [m, f = cb.openIntervalInNewChart](const QString& i) {
            if (m)
                f(m.data(), i);
        };
    a.onMountBlueprint = cb.mountBlueprint;
    a.onMoveToLatest = on([](ChartWindowModel* x) {
        x->chartController()->resetToEnd();
        x->refreshMountedBlueprintVisualScene();
    });
    if (cb.openDepth)
        a.onOpenDepth = on([f = cb.openDepth](ChartWindowModel* x) { f(x); });
    if (cb.openInsights)
        a.onOpenInsights = on([f = cb.openInsights](ChartWindowModel* x) { f(x); });
    if (cb.openIndicators)
        a.onOpenIndicators = on([f = cb.openIndicators](ChartWindowModel* x) { f(x); });
    if (cb.refresh)
        a.onRefresh = on([f = cb.refresh](ChartWindowModel* x) { f(x); });
    // A tap handler is a plain function and cannot await, so the task is handed to QCoro::connect,
    // with the application object as context and nothing left to do on completion.
    a.onSaveImage = on([](ChartWindowModel* x) { QCoro::connect(saveChartAsImage(x), qApp, [] {}); });
    a.onToggleGrid = on([](ChartWindowModel* x) {
        qix::QixChartStyle next = x->chartStyle();
        // Flips the value found at the tap, so the toggle stays right even if the grid changed
        // after the tick was drawn.
        next.showGrid = !next.showGrid;
        x->setChartStyle(next);
        x->klines().refresh();
    });
    a.onToggleQuickTrade = on([](ChartWindowModel* x) { x->showQuickTrade().set(!x->showQuickTrade().value()); });
    a.onToggleTradeLines = on([](ChartWindowModel* x) { x->toggleTradeLines(); });
    a.onZoomIn = on([](ChartWindowModel* x) { x->chartController()->zoomIn(); });
    a.onZoomOut = on([](ChartWindowModel* x) { x->chartController()->zoomOut(); });
    if (cb.newOrder)
        a.onNewOrder = [m, f = cb.newOrder](double price) {
            if (m)
                f(m.data(), price);
        };
    a.onOpenSettings = cb.openSettings;
    return buildStandaloneRows(args, a);
}

void ChartContextMenuService::showForChart(QPoint globalPosition, QPointer<ContextMenuHost> host,
                                           ChartWindowModel* model, const HomeChartMenuCallbacks& callbacks)
{
    if (!host)
        return;
    // The host is shown directly here; the args built inside buildHomeRows carry no host of their
    // own.
    QList<ContextMenuItem> rows = buildHomeRows(model, globalPosition, callbacks);
    if (!rows.isEmpty())
        host->showAt(globalPosition, std::move(rows));
}

QCoro::Task<void> ChartContextMenuService::saveChartAsImage(ChartWindowModel* model)
{
    if (!model)
        co_return;
    // Everything the export needs is taken from the model before the co_await, so the model is not
    // touched after a suspension. The QPointer turns null by itself if the widget is deleted
    // meanwhile, and the cast gives null for an object that is not a widget.
    QPointer<QWidget> chart = qobject_cast<QWidget*>(model->chartKey().data());
    const QColor background = QColor::fromRgba(model->chartStyle().backgroundColor);
    const QString name = model->symbol();
    co_await ChartImageExport::saveChartAsImageByContext(background, chart, name);
}

// The parameters are taken by value because a coroutine keeps its own copies of those across a
// suspension, while a reference could outlive what it refers to.
QCoro::Task<void> ChartContextMenuService::saveChartAsImageByContext(QColor background, QPointer<QWidget> chart,
                                                                    QString name)
{
    co_await ChartImageExport::saveChartAsImageByContext(background, chart, name);
}

} // namespace morvi
