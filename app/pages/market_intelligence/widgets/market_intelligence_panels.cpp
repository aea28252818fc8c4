/*
 * Fills the widgets of the market intelligence page from the state of one controller. A change in
 * that state reaches an InsightRefreshHook, which marks itself pending and asks the controller's
 * shared batch for one posted run; that run calls the refresh of the panels concerned. The chart
 * panels and the overview section first hash what they would show and stop if nothing changed,
 * then either show a placeholder or turn a module's labels, metrics and series into texts, colours
 * and chart parameters. The signal centre keeps no such hash, because its rows also depend on the
 * current time. Widgets are built once in the constructors and later updated by index, so the
 * order of construction and the order of filling have to match.
 */
#include "pages/market_intelligence/widgets/market_intelligence_panels.h"

#include <bit>
#include <cmath>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QTimeZone>
#include <QEnterEvent>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include "common/market_intelligence/signals/market_insight_signal_history_store.h"
#include "common/market_intelligence/utils/market_insight_price_formatter.h"
#include "common/simple_charts/intelligence_animated_progress_bar.h"
#include "common/simple_charts/simple_bar_chart.h"
#include "common/simple_charts/simple_candlestick_chart.h"
#include "common/simple_charts/simple_gauge_chart.h"
#include "common/simple_charts/simple_horizontal_bar_chart.h"
#include "common/simple_charts/simple_line_chart.h"
#include "common/widgets/icon_widget.h"
#include "global/hash_mix.h"
#include "pages/market_intelligence/market_intelligence_controller.h"

namespace morvi {

namespace {

// The text is looked up at the moment of the call, so a label set with it keeps its old language
// until it is set again. That is why the refresh methods write their captions anew and not only
// the values.
QString tr_(const char* key)
{
    return lookUpText(QString::fromLatin1(key));
}

QList<double> toList(const std::vector<double>& v)
{
    return QList<double>(v.begin(), v.end());
}

// Halves move away from zero, so 2.5 gives 3 and -0.5 gives -1.
double roundHalfAway(double v)
{
    return std::round(v);
}

// An absent key gives nullopt, which callers can tell from a stored 0 and replace with a default
// of their own. A stored NaN or infinity is passed on as it is, so callers that clamp or cast the
// value test it with std::isfinite first.
std::optional<double> metricOf(const MarketInsightModuleResult& r, const char* key)
{
    if (const double* v = r.metrics.find(QString::fromLatin1(key)))
        return *v;
    return std::nullopt;
}

// Returned by value, so the caller holds its own vector. Callers treat an empty one as "no data"
// and test for it before they draw.
std::vector<double> series(const MarketInsightModuleResult& r, const char* key)
{
    return r.series.value(QString::fromLatin1(key));
}

QString label(const MarketInsightModuleResult& r, const char* key, const QString& fallback = {})
{
    return r.labels.value(QString::fromLatin1(key), fallback);
}

// The position in the table is the code used in the "regime" series, so the order must not change:
// 2 gives "ranging" and 0 gives "trendingUp". A position outside 0 to 5, such as the -1 passed for
// a value that is not finite, gives "unknown".
const char* regimeName(int position)
{
    static const char* kNames[] = {"trendingUp", "trendingDown", "ranging", "highVolatility", "compression", "unknown"};
    return position >= 0 && position <= 5 ? kNames[position] : "unknown";
}

SimpleValueFormatter presenterNumber()
{
    // The explicit return type is needed because the formatter type expects an optional text,
    // while number() on its own would make the lambda return what it returns.
    return [](double v) -> std::optional<QString> { return MarketInsightPresenter::number(v); };
}

// A column of 1 px dividers between its items.
QWidget* sideColumn(int width, QWidget* parent)
{
    auto* column = new QWidget(parent);
    column->setFixedWidth(width);
    // A plain child widget does not paint its palette's Window colour unless this is switched on,
    // so without it the colour set below would not show.
    column->setAutoFillBackground(true);
    QPalette pal = column->palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(0xFF222222));
    column->setPalette(pal);
    // Callers take this layout back through layout() and cast it to QVBoxLayout to add items with
    // a stretch, so its type has to stay a vertical box.
    auto* v = new QVBoxLayout(column);
    v->setContentsMargins(0, 0, 0, 0);
    // The callers insert the divider widgets themselves; with no spacing the items and dividers
    // touch.
    v->setSpacing(0);
    return column;
}

// A bar of the regime history.
class HistoryBar final : public QWidget
{
public:
    explicit HistoryBar(QRgb color, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_color(color)
    {
        setFixedSize(10, 4);
    }
    QRgb color() const { return m_color; }
    void setColor(QRgb color)
    {
        if (color == m_color)
            return;
        m_color = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // The widget is 10 px wide but the bar starts at x = 1, which leaves a 1 px gap between
        // neighbours although the row's layout has no spacing.
        p.fillRect(QRect(1, 0, 9, 4), QColor::fromRgba(m_color));
    }

private:
    QRgb m_color;
};

} // namespace

// Gives null both before there is a snapshot and when the snapshot has nothing for the module. The
// panels use the pointer within a single refresh and do not keep it, since a new analysis replaces
// the snapshot.
const MarketInsightModuleResult* snapshotModule(const MarketIntelligenceState& state, MarketInsightModule module)
{
    const std::optional<MarketInsightSnapshot>& s = state.snapshot.value();
    return s ? s->module(module) : nullptr;
}

// Panels compare this value with the one they last showed and return early when both are equal.
// Whatever a panel draws must therefore be mixed in here or added by the caller, otherwise a
// change in it would not reach the screen; the regime panel adds the time zone and the overview
// adds the market mode.
std::size_t panelInputSignature(const MarketIntelligenceState& state, const MarketInsightModuleResult* result)
{
    std::size_t h = 0;
    const auto mix = [&h](std::size_t v) { hashMix(h, v); };
    const auto text = [&mix](const QString& t) { mix(qHash(t)); };
    // By its bits: 0 and -0 may be written differently.
    const auto number = [&mix](double v) { mix(qHash(std::bit_cast<quint64>(v))); };
    // The loading flag and the error decide which placeholder is shown, so they count even when
    // there is no result.
    mix(state.isLoading.value());
    const std::optional<QString>& error = state.errorMessage.value();
    mix(error.has_value());
    text(error.value_or(QString()));
    // The timeframe is an input of the regime panel's duration text, and the locale decides the
    // language of the looked-up texts, so both can change the display while the result stays the
    // same.
    text(state.selectedTimeframe.value());
    const std::optional<AppLocale>& locale = TranslationHost::current().locale();
    text(locale ? locale->id() : QString());
    // Mixed before the early return, so that "no result" and "a result with nothing in it" take
    // different paths through the hash.
    mix(result != nullptr);
    if (!result)
        return h;
    // Everything of the result but the time it was made at, which no panel shows.
    const MarketInsightModuleResult& r = *result;
    mix(std::size_t(r.status));
    text(r.summary);
    number(r.confidence);
    text(r.message);
    for (const auto& [key, value] : r.metrics) {
        text(key);
        number(value);
    }
    for (const auto& [key, value] : r.labels) {
        text(key);
        text(value);
    }
    for (const auto& [key, values] : r.series) {
        text(key);
        // The length goes in before the values, so that the end of one series and the start of the
        // next are marked in the hash.
        mix(values.size());
        for (const double v : values)
            number(v);
    }
    for (const MarketInsightPriceZone& z : r.zones) {
        text(z.kind);
        for (const double v : {z.lower, z.upper, z.strength})
            number(v);
    }
    return h;
}

InsightText panelPlaceholderText(const MarketIntelligenceState& state, const MarketInsightModuleResult* result,
                                 const PanelPlaceholderKeys& keys)
{
    // The order of the tests is the order of precedence: loading wins over an error, an error over
    // the module's own message, and the general "no data" text comes last. While a new analysis
    // runs, an error left in the state is therefore not shown.
    if (state.isLoading.value())
        return InsightText::ofKey(QString::fromLatin1(keys.loading));
    const std::optional<QString>& error = state.errorMessage.value();
    // A panel without a failure text passes null for this key, as the volume profile does, and
    // then falls through to the module's message. An error made up of blanks alone counts as none.
    // The error's own wording is not shown, just the panel's text for a failure.
    if (keys.failed && error && !error->trimmed().isEmpty())
        return InsightText::ofKey(QString::fromLatin1(keys.failed));
    if (result && !result->message.isEmpty())
        return MarketInsightPresenter::moduleMessageText(result->message);
    return InsightText::ofKey(QString::fromLatin1(keys.noData));
}

// The refresh hooks of one controller: a new analysis sets several of its values, and every panel is refreshed
// on one posted call rather than on one each.
class InsightRefreshHook::Batch final : public QObject
{
public:
    using QObject::QObject;

    // Looks for a batch among the controller's children and makes one if there is none, so all
    // hooks of a controller share it. As a child of the controller it is destroyed with it. The
    // dynamic_cast works here because the class does not declare Q_OBJECT, which qobject_cast
    // would need.
    static Batch* of(MarketIntelligenceController* controller)
    {
        for (QObject* child : controller->children())
            if (auto* batch = dynamic_cast<Batch*>(child))
                return batch;
        return new Batch(controller);
    }
    void add(InsightRefreshHook* hook) { m_hooks.append(hook); }
    // Calls made before the posted run starts collapse into that one run. If an analysis sets the
    // snapshot, the signals and the loading flag in one go, three notifications lead to a single
    // pass over the hooks.
    void request()
    {
        if (m_posted)
            return;
        m_posted = true;
        // A zero timeout runs once control is back in the event loop, when the code that sets the
        // values has finished. With the batch as context, the call is dropped if the batch is
        // destroyed first.
        QTimer::singleShot(0, this, [this] { run(); });
    }

private:
    void run()
    {
        // Cleared before any refresh runs, so that a change made by a refresh posts a further run
        // instead of being lost behind a flag that is still set.
        m_posted = false;
        // Hooks belong to their panels and can go at any time; their QPointers then read as null
        // and are taken out here, which keeps the list from growing as panels come and go.
        m_hooks.removeAll(nullptr);
        // A refresh may make or drop hooks: the list is read as it was.
        const QList<QPointer<InsightRefreshHook>> hooks = m_hooks;
        // Each pointer is tested when its turn comes, because an earlier refresh in the same loop
        // may have destroyed that hook. Hooks that no notification has marked are passed over.
        for (const QPointer<InsightRefreshHook>& hook : hooks)
            if (hook && hook->m_pending) {
                // Reset before the call, so a change raised during the refresh marks the hook
                // again. Nothing reads the hook after the refresh returns.
                hook->m_pending = false;
                hook->m_refresh();
            }
    }

    // The batch does not own the hooks; they are children of the widget they were made for.
    QList<QPointer<InsightRefreshHook>> m_hooks;
    bool m_posted = false;
};

InsightRefreshHook::InsightRefreshHook(MarketIntelligenceController* controller, QWidget* owner,
                                       std::function<void()> refresh)
    : QObject(owner)
    , m_refresh(std::move(refresh))
{
    // Without a controller the hook stays idle: it has no batch, no connections and never calls
    // its refresh.
    if (!controller)
        return;
    m_batch = Batch::of(controller);
    m_batch->add(this);
    // A change in any of these six values marks the hook, whether or not its panel shows that
    // value. The panels sort out the needless calls by their input signature. The connections end
    // with the hook, and so with the panel that owns it.
    MarketIntelligenceState& s = controller->state();
    for (RxNotifier* n : {s.snapshot.notifier(), s.signals_.notifier(), s.isLoading.notifier(), s.errorMessage.notifier(),
                          s.selectedTimeframe.notifier(), s.selectedSymbol.notifier()})
        connect(n, &RxNotifier::changed, this, [this] { schedule(); });
}

void InsightRefreshHook::schedule()
{
    // A hook that is already pending is going to read the latest state anyway, so further changes
    // add nothing.
    if (m_pending)
        return;
    m_pending = true;
    if (m_batch) {
        m_batch->request();
        return;
    }
    // Without a batch the hook posts a call of its own. The exchange clears the mark and tests it
    // in one step, so the refresh runs at most once per mark, and again the mark is cleared before
    // the refresh.
    QTimer::singleShot(0, this, [this] {
        if (!std::exchange(m_pending, false))
            return;
        m_refresh();
    });
}

// ---- overview

class MarketOverviewSection::Card final : public QWidget
{
public:
    Card(int height, QWidget* parent)
        : QWidget(parent)
    {
        setFixedHeight(height);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 8, 12, 8);
        row->setSpacing(12);
        m_circle = new QWidget(this);
        m_circle->setFixedSize(34, 34);
        auto* c = new QVBoxLayout(m_circle);
        c->setContentsMargins(0, 0, 0, 0);
        m_icon = IconWidget::svg(QString(), {.size = 19});
        c->addWidget(m_icon, 0, Qt::AlignCenter);
        // The circle is a plain widget without a paint method of its own; the card paints it from
        // eventFilter. The icon is its child and is therefore drawn on top of it.
        m_circle->installEventFilter(this);
        row->addWidget(m_circle, 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(6);
        m_label = new InsightLabel(0xFFB2B2B2, 11, 400, this);
        m_value = new InsightLabel(0xFFFFFFFF, 15, 600, this);
        // Equal stretches above and below keep the two lines together in the middle of the card,
        // whatever height the section gives it.
        texts->addStretch(1);
        texts->addWidget(m_label);
        texts->addWidget(m_value);
        texts->addStretch(1);
        row->addLayout(texts, 1);
    }
    void set(const Item& item)
    {
        // The object name follows the key and not the translated text, so it stays the same across
        // languages and the card can be found by it.
        if (item.labelKey != m_nameKey) {
            m_nameKey = item.labelKey;
            setObjectName(QStringLiteral("market-overview-card-") + item.labelKey);
        }
        m_icon->setName(item.icon);
        m_icon->setColor(QColor::fromRgba(item.accent));
        m_label->setText(lookUpText(item.labelKey));
        m_value->setText(item.value);
        // Two accents, 0xFFFF5714 and 0xFFED201D, colour just the icon and its circle, and the
        // value stays white. With any other accent the value takes that colour as well: the
        // volatility card has a white value, the trend strength card one in 0xFF8085FF.
        m_value->setColor(item.accent == 0xFFFF5714 || item.accent == 0xFFED201D ? 0xFFFFFFFF : item.accent);
        // The texts and the icon repaint themselves; the circle only for a new accent.
        if (item.accent != m_accent) {
            m_accent = item.accent;
            m_circle->update();
        }
    }
    InsightLabel* value() const { return m_value; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_circle && event->type() == QEvent::Paint) {
            QPainter p(m_circle);
            p.setRenderHint(QPainter::Antialiasing);
            QColor fill = QColor::fromRgba(m_accent);
            fill.setAlphaF(0.13);
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawEllipse(QRectF(0, 0, 34, 34));
        }
        // Returning false lets the event go on to the circle as usual; the filter adds the disc
        // and takes nothing away.
        return false;
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor::fromRgba(0xFF303030), 1));
        p.setBrush(QColor::fromRgba(0xFF222222));
        // The half pixel inset puts the middle of the 1 px pen on pixel centres. Without it the
        // antialiased border would be spread over two pixels and cut off at the widget's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }

private:
    QWidget* m_circle;
    IconWidget* m_icon;
    InsightLabel* m_label;
    InsightLabel* m_value;
    // Has the same value as the neutral accent used in buildItems, so a first item with that
    // accent needs no extra repaint of the circle.
    QRgb m_accent = 0xFF808080;
    // The key the object name was built from.
    std::optional<QString> m_nameKey;
};

// Six cards are made once and are not tied to a topic: card i shows whatever buildItems puts at
// position i. A seventh item would need a seventh card here, as refresh stops at the shorter of
// the two lists.
MarketOverviewSection::MarketOverviewSection(MarketIntelligenceController* controller, int cardHeight, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    for (int i = 0; i < 6; ++i) {
        auto* card = new Card(cardHeight, this);
        m_cards.append(card);
        column->addWidget(card);
    }
    column->addStretch(1);
    // The hook is a child of the section and lives as long as it does, so the pointer need not be
    // kept.
    auto* hook = new InsightRefreshHook(controller, this, [this] { refresh(); });
    (void)hook;
    // The hook reacts to changes only, so the state that is already there has to be shown by a
    // direct call.
    refresh();
}

// Produces the items in the order of the cards. Without a snapshot all six values read as the
// pending text; with a snapshot that lacks an overview module, the words are empty strings and the
// presenter decides how to put them.
QList<MarketOverviewSection::Item> MarketOverviewSection::buildItems(const MarketIntelligenceState& state)
{
    const std::optional<MarketInsightSnapshot>& snapshot = state.snapshot.value();
    const MarketInsightModuleResult* overview = snapshot ? snapshot->module(MarketInsightModule::overview) : nullptr;
    auto word = [&](const char* key) { return overview ? overview->labels.value(QString::fromLatin1(key)) : QString(); };
    const QString pending = lookUpText(state.isLoading.value() ? QStringLiteral("market_insight_analyzing") : QStringLiteral("no_data"));
    // Stays false without a snapshot, so the spot wording and colour cannot appear before the
    // market mode is known.
    const bool spot = snapshot && snapshot->marketMode == MarketInsightMarketMode::spot;
    const QString funding = word("fundingState");
    const QString bias = word("marketBias");
    QList<Item> items;
    items.append({QStringLiteral("market_insight_market_regime"),
                  snapshot ? MarketInsightPresenter::regime(word("state")) : pending,
                  snapshot ? MarketInsightPresenter::regimeColor(word("state")) : 0xFF808080,
                  QStringLiteral("assets/svg/insight_stacked_chart.svg")});
    items.append({QStringLiteral("market_insight_volatility_status"),
                  snapshot ? MarketInsightPresenter::volatility(word("volatilityState")) : pending, 0xFFFF5714,
                  QStringLiteral("assets/svg/insight_multiline_chart.svg")});
    items.append({QStringLiteral("market_insight_trend_strength"),
                  snapshot ? MarketInsightPresenter::trendStrength(word("trendStrength")) : pending, 0xFF8085FF,
                  QStringLiteral("assets/svg/insight_show_chart.svg")});
    items.append({QStringLiteral("market_insight_liquidity_status"),
                  snapshot ? MarketInsightPresenter::sweep(word("sweepType")) : pending, 0xFF32A5E4,
                  QStringLiteral("assets/svg/insight_water_drop.svg")});
    // The spot case is tested before the crowding words, so a funding word in a spot snapshot has
    // no effect on the colour. Before the first snapshot the card already has 0xFF5ECC89, with the
    // pending text next to it.
    QRgb fundingAccent = 0xFF5ECC89;
    if (spot)
        fundingAccent = 0xFF808080;
    else if (snapshot && (funding == u"longCrowded" || funding == u"shortCrowded"))
        fundingAccent = 0xFFED201D;
    // The missing snapshot is tested first, then spot, where the text says that funding does not
    // apply; the funding word is used only for what remains.
    items.append({QStringLiteral("market_insight_funding_rate_status"),
                  !snapshot ? pending
                            : spot ? lookUpText(QStringLiteral("market_insight_spot_not_applicable"))
                                   : MarketInsightPresenter::funding(funding),
                  fundingAccent, QStringLiteral("assets/svg/insight_percent.svg")});
    // Words other than "short" and "long", including an empty one, keep the neutral grey.
    QRgb biasAccent = 0xFF808080;
    if (snapshot && bias == u"short")
        biasAccent = 0xFFED201D;
    else if (snapshot && bias == u"long")
        biasAccent = 0xFF5ECC89;
    items.append({QStringLiteral("market_insight_market_sentiment"), snapshot ? MarketInsightPresenter::bias(bias) : pending,
                  biasAccent, QStringLiteral("assets/svg/insight_sentiment.svg")});
    return items;
}

void MarketOverviewSection::refresh()
{
    if (!m_controller)
        return;
    const MarketIntelligenceState& s = m_controller->state();
    const std::optional<MarketInsightSnapshot>& snapshot = s.snapshot.value();
    // The cards show only the overview's words, the market's kind and the loading state (its numbers move with
    // every analysis): the same again changes nothing.
    const MarketInsightModuleResult* overview = snapshotModule(s, MarketInsightModule::overview);
    // A result that holds nothing but the overview's labels. Hashing this copy instead of the real
    // module leaves its metrics, series and message out of the signature, so new numbers with the
    // same words do not rebuild the cards.
    MarketInsightModuleResult words;
    if (overview)
        words.labels = overview->labels;
    // The market mode is not part of the panel signature, yet it decides the funding card. The
    // three cases, no snapshot, spot and other, flip different bits, so a switch between them
    // changes the value even when the words stay equal.
    const std::size_t inputs = panelInputSignature(s, overview ? &words : nullptr)
        ^ (!snapshot ? 0x1 : snapshot->marketMode == MarketInsightMarketMode::spot ? 0x2 : 0x4);
    // The stored value is optional: it is empty before the first refresh and after a language
    // change, and then compares unequal to any signature.
    if (m_shownInputs == inputs)
        return;
    m_shownInputs = inputs;
    const QList<Item> items = buildItems(s);
    for (int i = 0; i < items.size() && i < m_cards.size(); ++i)
        static_cast<Card*>(m_cards[i])->set(items[i]);
}

void MarketOverviewSection::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        // The remembered signature is dropped so that refresh cannot stop at the comparison and
        // the texts are looked up again.
        m_shownInputs.reset();
        refresh();
    }
    QWidget::changeEvent(event);
}

// ---- regime

MarketRegimePanel::MarketRegimePanel(MarketIntelligenceController* controller, QWidget* parent)
    : IntelligenceSwitchPanel(QStringLiteral("market_insight_market_regime"), QStringLiteral("assets/svg/market_insights_2.svg"),
                              parent)
    , m_controller(controller)
{
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The left column shows, from top to bottom, the current regime, the confidence gauge, the
    // duration and the row of history bars. The bars are not made here, since their number depends
    // on the series; refresh adds them to the row.
    auto* left = new IntelligenceInnerBox(true, true);
    left->setFixedWidth(180);
    m_status = new IntelligenceMetric;
    left->body()->addWidget(m_status);
    left->body()->addWidget(insightDivider(Qt::Horizontal));
    auto* confidence = new QWidget;
    auto* cr = new QHBoxLayout(confidence);
    cr->setContentsMargins(10, 7, 10, 6);
    m_confidence = new InsightLabel(0xFFB2B2B2, 11);
    m_confidence->setElide(false);
    cr->addWidget(m_confidence, 1, Qt::AlignTop | Qt::AlignLeft);
    m_gauge = new SimpleGaugeChart;
    m_gauge->setFixedSize(61, 61);
    m_gauge->setColors(0xFF5ECC89, 0xFF303030);
    m_gauge->setStrokeWidth(7);
    cr->addWidget(m_gauge, 0, Qt::AlignVCenter);
    left->body()->addWidget(confidence, 1);
    left->body()->addWidget(insightDivider(Qt::Horizontal));
    m_duration = new IntelligenceMetric;
    left->body()->addWidget(m_duration);
    left->body()->addWidget(insightDivider(Qt::Horizontal));
    m_historyRow = new QWidget;
    auto* hr = new QHBoxLayout(m_historyRow);
    hr->setContentsMargins(10, 6, 10, 6);
    hr->setSpacing(0);
    m_historyLabel = new InsightLabel(0xFFB2B2B2, 11);
    m_historyLabel->setElide(false);
    hr->addWidget(m_historyLabel, 1);
    left->body()->addWidget(m_historyRow);
    row->addWidget(left);

    auto* right = new IntelligenceInnerBox(false, false, QMargins(8, 8, 8, 8));
    m_chart = new SimpleLineChart;
    right->body()->addWidget(m_chart, 1);
    right->body()->addSpacing(8);
    auto* legend = new IntelligenceLegend(18);
    // The colours are written out here, while the bands and history bars take theirs from
    // MarketInsightPresenter::regimeColor. The two have to agree for the legend to explain the
    // chart.
    const std::pair<QRgb, const char*> items[] = {{0xFF5ECC89, "market_insight_trending_up"},
                                                  {0xFFED201D, "market_insight_trending_down"},
                                                  {0xFFFEBC2E, "market_insight_ranging"},
                                                  {0xFF32A5E4, "market_insight_high_volatility"},
                                                  {0xFF8085FF, "market_insight_volatility_compression"}};
    for (const auto& [color, key] : items) {
        auto* item = new IntelligenceLegendItem(color, tr_(key), true);
        legend->add(item);
        m_legend.append(item);
        // The keys are kept beside the items so that refresh can look the labels up again in the
        // current language; both lists are read with the same index.
        m_legendKeys.append(QString::fromLatin1(key));
    }
    right->body()->addWidget(legend);
    row->addWidget(right, 1);
    setContentView(content);
    new InsightRefreshHook(controller, this, [this] { refresh(); });
    refresh();
}

// Joins neighbouring points of equal value into one coloured band, with edges given as fractions
// of the chart's width. An edge between two runs lies halfway between their points, so the bands
// meet without a gap. For {0, 0, 2} the divisor is 2: the first band runs from 0 to (2 - 0.5) / 2
// = 0.75 and the second from 0.75 to 1.
QList<SimplePlotBand> MarketRegimePanel::buildBands(const std::vector<double>& r)
{
    QList<SimplePlotBand> bands;
    const int n = int(r.size());
    if (n == 0)
        return bands;
    // There are n - 1 steps between n points. The lower limit of 1 avoids a division by zero for a
    // single point, which then gets one band from 0 to 1.
    const double e = std::max(n - 1, 1);
    int a = 0;
    while (a < n) {
        int b = a + 1;
        // Raw values are compared, not rounded ones. NaN is unequal to itself, so each NaN point
        // ends up in a band of its own; the loop still moves on because b starts at a + 1.
        while (b < n && r[std::size_t(b)] == r[std::size_t(a)])
            ++b;
        SimplePlotBand band;
        band.start = a == 0 ? 0 : (a - 0.5) / e;
        band.end = b == n ? 1 : (b - 0.5) / e;
        const double value = r[std::size_t(a)];
        const double p = std::isfinite(value) ? roundHalfAway(value) : -1;
        // The range is tested on the double before the cast to int, since casting a value that
        // does not fit an int is undefined. Values outside 0 to 5 and those that are not finite,
        // turned into -1 above, are drawn in grey.
        QColor c = QColor::fromRgba(p >= 0 && p <= 5 ? MarketInsightPresenter::regimeColor(QString::fromLatin1(regimeName(int(p))))
                                                     : 0xFF808080);
        // The band lies in the same chart as the white price line, so it is made partly
        // transparent.
        c.setAlphaF(0.6);
        band.color = c.rgba();
        bands.append(band);
        a = b;
    }
    return bands;
}

namespace {

// The system zone, kept while TZ stays the same and read again at most once a minute otherwise:
// reading it looks the zone file up each time.
struct LocalZone
{
    QByteArray tz;
    QByteArray id;
    QTimeZone zone;
    QDeadlineTimer recheck;
    bool read = false;
};

// Returns a cache held per thread, so no lock is needed. The reference stays valid for the life of
// the thread, but a later call may change what it refers to; a caller that needs one zone
// throughout copies it.
const LocalZone& localZone()
{
    thread_local LocalZone z;
    QByteArray tz = qgetenv("TZ");
    // The TZ variable is compared on each call, so a change to it takes effect at once. A change
    // of the system's own zone setting can go unnoticed for up to 60 seconds, until the deadline
    // has passed.
    if (z.read && tz == z.tz && !z.recheck.hasExpired())
        return z;
    const QByteArray id = QTimeZone::systemTimeZoneId();
    // When the minute is over but the id and TZ are the same, the zone object is kept and just the
    // deadline is renewed.
    if (!z.read || id != z.id || tz != z.tz) {
        z.zone = QTimeZone::systemTimeZone();
        z.id = id;
    }
    // Moved only here because the comparison above still needs the value.
    z.tz = std::move(tz);
    z.read = true;
    z.recheck.setRemainingTime(60 * 1000);
    return z;
}

// The system zone taken once per list: a local-time conversion per label re-reads the zone's file.
QString formatTimestampIn(double ms, const QTimeZone& zone)
{
    // Gives an empty text rather than leaving the entry out, so lists of labels keep one entry per
    // timestamp. The test also has to come before llround, whose result is unspecified for NaN and
    // infinity.
    if (!std::isfinite(ms))
        return QString();
    const qint64 t = qint64(std::llround(ms));
    // With an invalid zone the overload without a zone is used, which gives local time.
    const QDateTime at = zone.isValid() ? QDateTime::fromMSecsSinceEpoch(t, zone) : QDateTime::fromMSecsSinceEpoch(t);
    // The year is left out: 0 ms in UTC reads "01-01 00:00".
    return at.toString(QStringLiteral("MM-dd HH:mm"));
}

} // namespace

QString MarketRegimePanel::formatTimestamp(double ms)
{
    return formatTimestampIn(ms, localZone().zone);
}

// Makes one label per timestamp in the same order, so a point's index is also its label's index.
// The zone is copied once, and the whole list is formatted in it.
QStringList MarketRegimePanel::buildPointDateLabels(const std::vector<double>& t)
{
    QStringList out;
    out.reserve(qsizetype(t.size()));
    const QTimeZone zone = localZone().zone;
    for (double v : t)
        out << formatTimestampIn(v, zone);
    return out;
}

QStringList MarketRegimePanel::buildDateLabels(const std::vector<double>& t)
{
    QStringList out;
    const int n = int(t.size());
    if (n == 0)
        return out;
    // At most five labels are made for the axis, spread evenly over the indices and including the
    // first and the last point. For n = 10 the indices are 9 * i / 4, rounded: 0, 2, 5, 7 and 9.
    // With fewer than five timestamps each gets a label.
    const int c = std::min(n, 5);
    // A single label is handled apart because the formula below would divide by c - 1 = 0.
    if (c == 1)
        return {formatTimestamp(t.back())};
    for (int i = 0; i < c; ++i)
        out << formatTimestamp(t[std::size_t(std::llround(double(n - 1) * i / (c - 1)))]);
    return out;
}

void MarketRegimePanel::refresh()
{
    if (!m_controller)
        return;
    const MarketIntelligenceState& s = m_controller->state();
    const MarketInsightModuleResult* r = snapshotModule(s, MarketInsightModule::marketRegime);
    // The axis and point labels are written in local time, so the zone's id joins the signature;
    // after a change of zone the same data has to be drawn again.
    if (showsSameAs(panelInputSignature(s, r) ^ qHash(localZone().id)))
        return;
    // Comes before the readiness test, so the frame is brought up to date for the placeholder as
    // well as for the content.
    frame()->retranslate();
    // On this path the content widgets are not touched. They keep their last values until a ready
    // result fills them again.
    if (!r || !r->isReady()) {
        showPlaceholder(panelPlaceholderText(s, r, {"market_insight_analyzing_regime", "market_insight_regime_load_failed",
                                                    "market_insight_no_analysis_data"})
                            .text(),
                        s.isLoading.value());
        return;
    }
    const QString state = label(*r, "state", QStringLiteral("unknown"));
    m_status->set(tr_("current_status"), MarketInsightPresenter::regime(state), MarketInsightPresenter::regimeColor(state));
    m_confidence->setText(tr_("market_insight_confidence"));
    // std::clamp does not catch NaN, as its comparisons are all false and NaN comes back
    // unchanged. The finite test therefore comes first and turns such a confidence into 0.
    m_gauge->setValue(std::clamp(std::isfinite(r->confidence) ? r->confidence : 0.0, 0.0, 100.0));
    m_duration->set(tr_("market_insight_duration"),
                    MarketInsightPresenter::duration(int(roundHalfAway(metricOf(*r, "durationBars").value_or(0))),
                                                     s.selectedTimeframe.value()),
                    0xFFFFFFFF);
    m_historyLabel->setText(tr_("market_insight_status_history"));
    const std::vector<double> regime = series(*r, "regime");
    QList<QRgb> historyColors;
    // Shows the last six points in their order. With 10 points the loop starts at 4; with six or
    // fewer it starts at 0, and the test avoids wrapping the unsigned subtraction.
    for (std::size_t i = regime.size() > 6 ? regime.size() - 6 : 0; i < regime.size(); ++i) {
        const double v = regime[i];
        // A value that is not finite cannot be cast to int, so it becomes -1, which regimeName
        // maps to "unknown".
        const int p = std::isfinite(v) ? int(roundHalfAway(v)) : -1;
        historyColors.append(MarketInsightPresenter::regimeColor(QString::fromLatin1(regimeName(p))));
    }
    // The same number of bars is recoloured in place: new bars would lay out the whole panel again.
    if (historyColors.size() != m_historyBars.size()) {
        // Deleting a child widget also takes it out of its layout. The list has to be cleared as
        // well, or it would keep pointers to deleted bars for the next comparison.
        qDeleteAll(m_historyBars);
        m_historyBars.clear();
        for (QRgb color : historyColors) {
            auto* bar = new HistoryBar(color, m_historyRow);
            static_cast<QHBoxLayout*>(m_historyRow->layout())->addWidget(bar, 0, Qt::AlignVCenter);
            m_historyBars.append(bar);
        }
    } else {
        for (int i = 0; i < historyColors.size(); ++i)
            static_cast<HistoryBar*>(m_historyBars[i])->setColor(historyColors[i]);
    }
    const std::vector<double> price = series(*r, "price");
    const std::vector<double> timestamps = series(*r, "timestamp");
    // These bounds stand in for an empty price series, on which dereferencing the result of
    // min_element or max_element would be undefined.
    double lo = 0;
    double hi = 1;
    if (!price.empty()) {
        lo = *std::min_element(price.begin(), price.end());
        hi = *std::max_element(price.begin(), price.end());
    }
    const SimpleChartRange range = SimpleChartRange::fromBounds(lo, hi, 0.08);
    SimpleLineChartParams params;
    params.series = {SimpleLineSeries{toList(price), 0xFFFFFFFF, 1.25, {}}};
    params.bands = buildBands(regime);
    params.minY = range.min;
    params.maxY = range.max;
    // This refers into the thread's zone cache, which the label builders below also read. The id
    // stored at the end is therefore the one the cache holds after the labels were built.
    const QByteArray& zone = localZone().id;
    // Formatting a label per point is the costly part, so the labels are kept while the timestamps
    // and the zone stay the same, for example when only the confidence or a price changes. A NaN
    // among the timestamps makes the vectors unequal, and the labels are then built on each pass.
    if (timestamps != m_labelTimestamps || zone != m_labelZone || m_pointLabels.size() != qsizetype(timestamps.size())) {
        m_xLabels = buildDateLabels(timestamps);
        m_pointLabels = buildPointDateLabels(timestamps);
        m_labelTimestamps = timestamps;
        m_labelZone = zone;
    }
    params.xLabels = m_xLabels;
    params.pointLabels = m_pointLabels;
    params.yLabelFormatter = [](double v) -> std::optional<QString> { return MarketInsightPriceFormatter::format(v, 0); };
    params.valueFormatter = presenterNumber();
    params.valueLabel = tr_("price");
    params.showLabels = true;
    params.showGrid = true;
    params.minVisiblePoints = 8;
    m_chart->setParams(std::move(params));
    // The legend items were labelled when the panel was built, so a change of language has to be
    // carried to them here.
    for (qsizetype i = 0; i < m_legend.size(); ++i)
        m_legend[i]->setLabel(lookUpText(m_legendKeys[i]));
    // Called last, when all widgets have their new values, so the placeholder does not give way to
    // old content.
    showContent();
}

// ---- order flow

OrderFlowPanel::OrderFlowPanel(MarketIntelligenceController* controller, QWidget* parent)
    : IntelligenceSwitchPanel(QStringLiteral("market_insight_order_flow_analysis"),
                              QStringLiteral("assets/svg/market_insights_3.svg"), parent)
    , m_controller(controller)
{
    auto* content = new IntelligenceInnerBox(false, false);
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    content->body()->addLayout(row);
    auto* left = sideColumn(150, content);
    m_cvd = new IntelligenceMetric;
    m_delta = new IntelligenceMetric;
    left->layout()->addWidget(m_cvd);
    left->layout()->addWidget(insightDivider(Qt::Horizontal));
    left->layout()->addWidget(m_delta);
    left->layout()->addWidget(insightDivider(Qt::Horizontal));
    auto* strength = new QWidget;
    auto* sv = new QVBoxLayout(strength);
    sv->setContentsMargins(10, 7, 10, 7);
    auto* sr = new QHBoxLayout;
    sr->setSpacing(4);
    m_intensityLabel = new InsightLabel(0xFFB2B2B2, 11);
    m_intensityValue = new InsightLabel(0xFFB2B2B2, 11);
    sr->addWidget(m_intensityLabel, 1);
    sr->addWidget(m_intensityValue);
    sv->addLayout(sr);
    sv->addStretch(1);
    m_intensityBar = new IntelligenceAnimatedProgressBar;
    m_intensityBar->setTrackColor(0xFF4B4C4E);
    m_intensityBar->setBarHeight(5);
    m_intensityBar->setDurationMs(760);
    sv->addWidget(m_intensityBar);
    // QLayout::addWidget takes no stretch, hence the cast to the box layout that sideColumn
    // creates. The stretch gives the spare height of the column to the intensity block.
    static_cast<QVBoxLayout*>(left->layout())->addWidget(strength, 1);
    row->addWidget(left);
    row->addWidget(insightDivider(Qt::Vertical));
    auto* charts = new QWidget;
    auto* cv = new QVBoxLayout(charts);
    cv->setContentsMargins(10, 7, 8, 7);
    cv->setSpacing(0);
    // The charts are stacked with equal heights, and refresh fills them by index: price, then
    // cumulative delta, then delta.
    for (int i = 0; i < 3; ++i) {
        auto* chart = new SimpleLineChart;
        m_charts.append(chart);
        cv->addWidget(chart, 1);
    }
    cv->addSpacing(5);
    auto* legend = new IntelligenceLegend(14);
    // Kept as a member because its label is translated and set again in refresh. The other two
    // legend entries have fixed texts and need no later access.
    m_priceLegend = new IntelligenceLegendItem(0xFFFFFFFF, tr_("price"), true);
    legend->add(m_priceLegend);
    legend->add(new IntelligenceLegendItem(0xFF5ECC89, QStringLiteral("CVD"), true));
    legend->add(new IntelligenceLegendItem(0xFF8085FF, QStringLiteral("Delta"), true));
    cv->addWidget(legend);
    row->addWidget(charts, 1);
    setContentView(content);
    new InsightRefreshHook(controller, this, [this] { refresh(); });
    refresh();
}

void OrderFlowPanel::refresh()
{
    if (!m_controller)
        return;
    const MarketIntelligenceState& s = m_controller->state();
    const MarketInsightModuleResult* r = snapshotModule(s, MarketInsightModule::orderFlow);
    if (showsSameAs(panelInputSignature(s, r)))
        return;
    frame()->retranslate();
    if (!r || !r->isReady()) {
        showPlaceholder(panelPlaceholderText(s, r, {"market_insight_analyzing_trades", "market_insight_order_flow_load_failed",
                                                    "market_insight_no_order_flow_data"})
                            .text(),
                        s.isLoading.value());
        return;
    }
    const std::vector<double> price = series(*r, "price");
    const std::vector<double> cvd = series(*r, "cumulativeDelta");
    const std::vector<double> delta = series(*r, "delta");
    // A result can be ready and still lack one of the series. All three charts share the panel, so
    // one missing series is enough for the placeholder, shown here with the loading flag off.
    if (price.empty() || cvd.empty() || delta.empty()) {
        showPlaceholder(tr_("market_insight_no_order_flow_series"), false);
        return;
    }
    const QString divergence = label(*r, "divergence", QStringLiteral("none"));
    const QString deltaState = label(*r, "deltaState", QStringLiteral("neutral"));
    // Missing labels were replaced by "none" and "neutral" above; these and any other unknown word
    // get the grey colour.
    m_cvd->set(tr_("market_insight_cvd_status"), MarketInsightPresenter::orderFlowDivergence(divergence),
               divergence == u"bullish" ? 0xFF5ECC89 : divergence == u"bearish" ? 0xFFED201D : 0xFFB2B2B2);
    m_delta->set(tr_("market_insight_delta_status"), MarketInsightPresenter::deltaState(deltaState),
                 deltaState == u"positive" ? 0xFF5ECC89 : deltaState == u"negative" ? 0xFFED201D : 0xFFB2B2B2);
    double v = metricOf(*r, "orderFlowIntensity").value_or(0);
    // NaN and infinity become 0 before the clamp, so the bar and the text get a number from 0 to
    // 100.
    v = std::isfinite(v) ? std::clamp(v, 0.0, 100.0) : 0.0;
    m_intensityLabel->setText(tr_("market_insight_order_flow_intensity"));
    m_intensityValue->setText(QString::number(qint64(roundHalfAway(v))) + QStringLiteral("/100"));
    // The colour is chosen from the unrounded value while the text is rounded: 49.6 reads "50/100"
    // but still has the colour for less than 50.
    m_intensityBar->setColor(v >= 50 ? 0xFF5ECC89 : 0xFFFF5714);
    m_intensityBar->setSemanticsLabel(tr_("market_insight_order_flow_intensity"));
    m_intensityBar->setValue(v);
    // The three arrays run in step with m_charts, so index 1 means cumulative delta in the data,
    // the colours, the widths and the widgets alike. The pointers refer to local vectors and are
    // used only within this method.
    const std::vector<double>* values[] = {&price, &cvd, &delta};
    const QRgb colors[] = {0xFFFFFFFF, 0xFF5ECC89, 0xFF8085FF};
    const double widths[] = {1.2, 1.25, 1.25};
    for (int i = 0; i < 3; ++i) {
        SimpleLineChartParams params;
        params.series = {SimpleLineSeries{toList(*values[i]), colors[i], widths[i], {}}};
        // Just the price chart gets the presenter's number format; the two delta charts keep the
        // default of the parameters.
        if (i == 0)
            params.valueFormatter = presenterNumber();
        params.valueLabel = i == 0 ? tr_("price") : tr_("market_insight_value");
        params.minVisiblePoints = 8;
        m_charts[i]->setParams(std::move(params));
    }
    m_priceLegend->setLabel(tr_("price"));
    showContent();
}

// ---- liquidity

LiquidityAnalysisPanel::Inline LiquidityAnalysisPanel::addInline(QLayout* column)
{
    auto* w = new QWidget;
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(6);
    Inline out;
    out.label = new InsightLabel(0xFFB2B2B2, 11);
    out.value = new InsightLabel(0xFFFFFFFF, 12);
    out.value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    out.label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    row->addWidget(out.label, 0, Qt::AlignVCenter);
    row->addWidget(out.value, 1, Qt::AlignVCenter);
    // The column passed in must have a QVBoxLayout behind it, as the cast is unchecked; sideColumn
    // provides one. The row takes a share of the column's spare height.
    static_cast<QVBoxLayout*>(column)->addWidget(w, 1);
    // The two labels are handed back as plain pointers for refresh to write to. They belong to the
    // row widget and go when it goes.
    return out;
}

LiquidityAnalysisPanel::LiquidityAnalysisPanel(MarketIntelligenceController* controller, QWidget* parent)
    : IntelligenceSwitchPanel(QStringLiteral("market_insight_liquidity_analysis"),
                              QStringLiteral("assets/svg/market_insights_4.svg"), parent)
    , m_controller(controller)
{
    auto* content = new IntelligenceInnerBox(false, false);
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    content->body()->addLayout(row);
    auto* left = sideColumn(180, content);
    QLayout* column = left->layout();
    m_sweepType = new IntelligenceMetric;
    column->addWidget(m_sweepType);
    column->addWidget(insightDivider(Qt::Horizontal));
    // The price, reclaim and age rows are all built by addInline, so the order of these calls,
    // with the strength block in between, is the order on screen.
    m_sweepPrice = addInline(column);
    column->addWidget(insightDivider(Qt::Horizontal));
    auto* strength = new QWidget;
    auto* sv = new QVBoxLayout(strength);
    sv->setContentsMargins(10, 6, 10, 6);
    auto* sr = new QHBoxLayout;
    m_strengthLabel = new InsightLabel(0xFFB2B2B2, 11);
    m_strengthValue = new InsightLabel(0xFFB2B2B2, 11);
    sr->addWidget(m_strengthLabel, 1);
    sr->addWidget(m_strengthValue);
    sv->addLayout(sr);
    sv->addStretch(1);
    m_strengthBar = new IntelligenceAnimatedProgressBar;
    m_strengthBar->setColor(0xFFFF5714);
    m_strengthBar->setTrackColor(0xFF4B4C4E);
    m_strengthBar->setBarHeight(5);
    m_strengthBar->setDurationMs(760);
    sv->addWidget(m_strengthBar);
    static_cast<QVBoxLayout*>(column)->addWidget(strength, 1);
    column->addWidget(insightDivider(Qt::Horizontal));
    m_reclaim = addInline(column);
    column->addWidget(insightDivider(Qt::Horizontal));
    m_since = addInline(column);
    row->addWidget(left);
    row->addWidget(insightDivider(Qt::Vertical));
    auto* chartBox = new IntelligenceInnerBox(false, false, QMargins(8, 8, 8, 8));
    m_chart = new SimpleCandlestickChart;
    chartBox->body()->addWidget(m_chart, 1);
    row->addWidget(chartBox, 1);
    setContentView(content);
    new InsightRefreshHook(controller, this, [this] { refresh(); });
    refresh();
}

QList<SimpleCandle> LiquidityAnalysisPanel::buildCandles(const MarketInsightModuleResult& r)
{
    const std::vector<double> o = series(r, "candleOpen");
    const std::vector<double> h = series(r, "candleHigh");
    const std::vector<double> l = series(r, "candleLow");
    const std::vector<double> c = series(r, "candleClose");
    const std::vector<double> t = series(r, "timestamp");
    // The four price series may differ in length; the shortest one decides, so no index runs past
    // an end.
    const std::size_t n = std::min({o.size(), h.size(), l.size(), c.size()});
    // Keeps the newest 80 candles: with 100 of them the loop starts at index 20. Marker positions
    // count back from the end of this shortened list.
    const std::size_t first = n > 80 ? n - 80 : 0;
    QList<SimpleCandle> out;
    for (std::size_t i = first; i < n; ++i) {
        SimpleCandle k{o[i], h[i], l[i], c[i], std::nullopt};
        // Timestamps are matched by the index in the full series. A candle beyond the end of the
        // timestamps, or with one that is not finite, is still drawn but has no time.
        if (i < t.size() && std::isfinite(t[i]))
            k.timestamp = std::llround(t[i]);
        out.append(k);
    }
    return out;
}

// Turns the result's zones into shaded chart areas in their given order. Any kind other than
// "buySideLiquidity" is treated as sell side, including an unknown one.
QList<SimplePriceZone> LiquidityAnalysisPanel::buildZones(const MarketInsightModuleResult& r)
{
    QList<SimplePriceZone> out;
    for (const MarketInsightPriceZone& z : r.zones) {
        const bool buy = z.kind == u"buySideLiquidity";
        const QRgb line = buy ? 0xFF32A5E4 : 0xFFED201D;
        QColor fill = QColor::fromRgba(line);
        fill.setAlphaF(buy ? 0.07 : 0.10);
        SimplePriceZone zone;
        zone.lower = z.lower;
        zone.upper = z.upper;
        zone.lineColor = line;
        zone.fillColor = fill.rgba();
        // The label reads as the side, then the lower and the upper bound, and is built in the
        // current language, so it is made anew on each full refresh.
        zone.label = tr_(buy ? "market_insight_buy_side" : "market_insight_sell_side") + QLatin1Char(' ')
            + MarketInsightPriceFormatter::format(z.lower, 0) + QStringLiteral(" - ")
            + MarketInsightPriceFormatter::format(z.upper, 0);
        out.append(zone);
    }
    return out;
}

// Gives one marker or none. Here bars is the age of the sweep in candles and m is the number of
// candles shown, so the marker sits at m - bars - 1: with 80 candles, an age of 0 gives index 79
// and an age of 3 gives 76.
QList<SimpleChartMarker> LiquidityAnalysisPanel::buildMarkers(int bars, int m, const QString& sweepType, double p)
{
    // A sweep older than the candles on display has no place in the chart and gets no marker.
    // Writing !(p > 0) instead of p <= 0 also turns away a NaN price.
    if (sweepType == u"none" || !(p > 0) || bars >= m)
        return {};
    SimpleChartMarker marker;
    // A negative age counts as 0, which keeps the index from running past the last candle.
    marker.index = m - std::max(bars, 0) - 1;
    marker.price = p;
    // A buy side sweep points down in 0xFFED201D and any other points up in 0xFF5ECC89, the same
    // colours that refresh gives the sweep type.
    const bool buy = sweepType == u"buySide";
    marker.color = buy ? 0xFFED201D : 0xFF5ECC89;
    marker.pointsDown = buy;
    return {marker};
}

void LiquidityAnalysisPanel::refresh()
{
    if (!m_controller)
        return;
    const MarketIntelligenceState& s = m_controller->state();
    const MarketInsightModuleResult* r = snapshotModule(s, MarketInsightModule::liquidity);
    if (showsSameAs(panelInputSignature(s, r)))
        return;
    frame()->retranslate();
    if (!r || !r->isReady()) {
        showPlaceholder(panelPlaceholderText(s, r, {"market_insight_analyzing_liquidity", "market_insight_liquidity_load_failed",
                                                    "market_insight_no_liquidity_data"})
                            .text(),
                        s.isLoading.value());
        return;
    }
    const QList<SimpleCandle> candles = buildCandles(*r);
    // An empty list ends the refresh here; the code below relies on at least one candle when it
    // reads the last one.
    if (candles.isEmpty()) {
        showPlaceholder(tr_("market_insight_no_display_candles"), false);
        return;
    }
    const QString sweepType = label(*r, "sweepType", QStringLiteral("none"));
    const bool swept = sweepType != u"none";
    // Without a sweep the reclaim label is ignored, so a "true" left in the result cannot colour
    // the row.
    const bool reclaimed = swept && label(*r, "reclaimed") == u"true";
    double strength = metricOf(*r, "sweepStrength").value_or(0);
    strength = std::isfinite(strength) ? std::clamp(strength, 0.0, 100.0) : 0.0;
    const double barsValue = metricOf(*r, "barsSinceSweep").value_or(0);
    // A value that is not finite is replaced before the cast to int and then reads as an age of 0,
    // the current candle.
    const int bars = std::isfinite(barsValue) ? int(roundHalfAway(barsValue)) : 0;
    const double sweepPrice = metricOf(*r, "sweepPrice").value_or(0);
    // If the module gives no close of its own, the close of the newest candle shown is used for
    // the price line.
    const double close = metricOf(*r, "close").value_or(candles.last().close);
    const QRgb sweepColor = sweepType == u"sellSide" ? 0xFF5ECC89 : sweepType == u"buySide" ? 0xFFED201D : 0xFFB2B2B2;
    m_sweepType->set(tr_("market_insight_latest_sweep_type"), MarketInsightPresenter::liquiditySweep(sweepType), sweepColor);
    m_sweepPrice.label->setText(tr_("market_insight_sweep_price"));
    // The price needs both a sweep and a positive value; a missing metric was read as 0 and so
    // shows "--" as well.
    m_sweepPrice.value->setText(swept && sweepPrice > 0 ? MarketInsightPresenter::number(sweepPrice) + QStringLiteral(" USDT")
                                                        : QStringLiteral("--"));
    m_strengthLabel->setText(tr_("market_insight_sweep_strength"));
    m_strengthValue->setText(QString::number(qint64(roundHalfAway(strength))) + QStringLiteral("/100"));
    m_strengthBar->setSemanticsLabel(tr_("market_insight_sweep_strength"));
    m_strengthBar->setValue(strength);
    m_reclaim.label->setText(tr_("market_insight_reclaim_status"));
    m_reclaim.value->setText(!swept ? tr_("market_insight_not_triggered")
                                    : reclaimed ? tr_("market_insight_reclaimed") : tr_("market_insight_pending_reclaim"));
    m_reclaim.value->setColor(reclaimed ? 0xFF5ECC89 : 0xFFB2B2B2);
    m_since.label->setText(tr_("market_insight_since_sweep"));
    // Three cases in order: no sweep, a sweep some candles ago with the count in the text, and a
    // sweep in the current candle, where a count of 0 would read oddly.
    m_since.value->setText(!swept ? QStringLiteral("--")
                           : bars != 0 ? lookUpTextWithParams(QStringLiteral("market_insight_candle_count"),
                                                              {{QStringLiteral("count"), QString::number(bars)}})
                                       : tr_("market_insight_current_candle"));
    SimpleCandlestickChartParams params;
    params.candles = candles;
    params.zones = buildZones(*r);
    params.markers = buildMarkers(bars, int(candles.size()), sweepType, sweepPrice);
    params.currentPrice = close;
    params.currentPriceLabel = tr_("price") + QStringLiteral("  ") + MarketInsightPresenter::number(close);
    params.priceFormatter = [](double v) { return MarketInsightPresenter::number(v); };
    params.minVisiblePoints = 8;
    params.rightSpaceRatio = 0.2;
    params.padding = QMarginsF(58, 8, 180, 28);
    m_chart->setParams(std::move(params));
    showContent();
}

// ---- derivatives

DerivativesDataPanel::DerivativesDataPanel(MarketIntelligenceController* controller, QWidget* parent)
    : IntelligenceSwitchPanel(QStringLiteral("market_insight_derivatives_data"),
                              QStringLiteral("assets/svg/market_insights_5.svg"), parent)
    , m_controller(controller)
{
    auto* content = new IntelligenceInnerBox(false, true);
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    content->body()->addLayout(row);
    auto* left = sideColumn(150, content);
    m_oi = new IntelligenceMetric(QMargins(10, 4, 10, 4));
    m_oiState = new IntelligenceMetric(QMargins(10, 6, 10, 6));
    m_funding = new IntelligenceMetric(QMargins(10, 6, 10, 6));
    auto* lv = static_cast<QVBoxLayout*>(left->layout());
    lv->addWidget(m_oi);
    lv->addWidget(insightDivider(Qt::Horizontal));
    lv->addWidget(m_oiState);
    lv->addWidget(insightDivider(Qt::Horizontal));
    lv->addWidget(m_funding);
    lv->addStretch(1);
    row->addWidget(left);
    row->addWidget(insightDivider(Qt::Vertical));
    auto* cells = new QWidget;
    auto* cv = new QVBoxLayout(cells);
    cv->setContentsMargins(0, 0, 0, 0);
    cv->setSpacing(0);
    // Builds one cell with a title, a chart and an "unavailable" label, and writes the new labels
    // back through the references to the members. The chart and the label have the same stretch
    // because refresh shows one of them at a time in the same space.
    auto makeCell = [&](InsightLabel*& title, QWidget* chart, InsightLabel*& unavailable) {
        auto* cell = new QWidget;
        auto* v = new QVBoxLayout(cell);
        v->setContentsMargins(9, 5, 9, 3);
        v->setSpacing(2);
        title = new InsightLabel(0xFFB2B2B2, 10);
        title->setElide(false);
        v->addWidget(title);
        v->addWidget(chart, 1);
        unavailable = new InsightLabel(0xFFB2B2B2, 10);
        unavailable->setAlignment(Qt::AlignCenter);
        unavailable->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
        v->addWidget(unavailable, 1);
        cv->addWidget(cell, 1);
    };
    // The chart is created before makeCell, which takes the pointer by value; the other way round
    // the cell would get whatever the member held before.
    m_oiChart = new SimpleLineChart;
    makeCell(m_oiTitle, m_oiChart, m_oiUnavailable);
    cv->addWidget(insightDivider(Qt::Horizontal));
    m_fundingChart = new SimpleBarChart;
    m_fundingChart->setColors(0xFF5ECC89, 0xFFED201D);
    m_fundingChart->setMaxBarWidth(8);
    makeCell(m_fundingTitle, m_fundingChart, m_fundingUnavailable);
    row->addWidget(cells, 1);
    setContentView(content);
    new InsightRefreshHook(controller, this, [this] { refresh(); });
    refresh();
}

// Crowding on either side gives the same warning colour. Only "notAvailable" is grey, so an
// unknown or empty word gets the 0xFF5ECC89 of the normal state.
QRgb DerivativesDataPanel::fundingColor(const QString& state)
{
    if (state == u"longCrowded" || state == u"shortCrowded")
        return 0xFFED201D;
    if (state == u"notAvailable")
        return 0xFFB2B2B2;
    return 0xFF5ECC89;
}

void DerivativesDataPanel::refresh()
{
    if (!m_controller)
        return;
    const MarketIntelligenceState& s = m_controller->state();
    const MarketInsightModuleResult* r = snapshotModule(s, MarketInsightModule::derivatives);
    if (showsSameAs(panelInputSignature(s, r)))
        return;
    frame()->retranslate();
    if (!r || !r->isReady()) {
        showPlaceholder(panelPlaceholderText(s, r, {"market_insight_loading_derivatives", "market_insight_derivatives_load_failed",
                                                    "market_insight_no_derivatives_data"})
                            .text(),
                        s.isLoading.value());
        return;
    }
    double c = metricOf(*r, "openInterestChangePercent").value_or(0);
    // The threshold comes from the result, and 0.15 percent is used when it has none.
    const double t = metricOf(*r, "openInterestChangeThresholdPercent").value_or(0.15);
    if (!std::isfinite(c))
        c = 0;
    // A change smaller than the threshold in either direction reads as flat: with 0.15, both 0.1
    // and -0.1 are flat, 0.3 is growth and -0.3 is decline. The comparison is strict, so exactly
    // 0.15 is growth.
    const char* trend = std::abs(c) < t ? "market_insight_flat" : c >= 0 ? "market_insight_growth" : "market_insight_decline";
    // The colour follows the sign alone and not the threshold, so a flat change of -0.1 still has
    // the colour of a decline.
    m_oi->set(tr_("market_insight_open_interest"), tr_(trend) + QLatin1Char(' ') + MarketInsightPresenter::signedPercent(c),
              c >= 0 ? 0xFF5ECC89 : 0xFFED201D,
              QStringLiteral("OI ") + MarketInsightPresenter::compactNumber(metricOf(*r, "openInterest")));
    const QString oiState = label(*r, "openInterestState");
    m_oiState->set(tr_("market_insight_oi_status"), MarketInsightPresenter::openInterestState(oiState),
                   MarketInsightPresenter::openInterestStateColor(oiState));
    const QString fundingState = label(*r, "fundingState", QStringLiteral("notAvailable"));
    const std::optional<double> rate = metricOf(*r, "fundingRate");
    // The rate is stored as a fraction and shown as a percentage with four decimals: 0.0001 reads
    // "0.0100%". A missing rate or one that is not finite shows the "unavailable" text without the
    // funding word.
    m_funding->set(tr_("market_insight_funding_rate"),
                   rate && std::isfinite(*rate) ? QString::number(*rate * 100, 'f', 4) + QStringLiteral("% ")
                           + MarketInsightPresenter::funding(fundingState)
                                                : tr_("market_insight_unavailable"),
                   fundingColor(fundingState));
    m_oiTitle->setText(QStringLiteral("OI"));
    m_fundingTitle->setText(tr_("market_insight_funding_rate"));
    const std::vector<double> oi = series(*r, "openInterest");
    // The chart and its "unavailable" label get opposite visibility, so the cell is neither empty
    // nor doubly filled. The two cells are decided separately: one can show data while the other
    // has none.
    m_oiChart->setVisible(!oi.empty());
    m_oiUnavailable->setVisible(oi.empty());
    m_oiUnavailable->setText(tr_("market_insight_unavailable"));
    if (!oi.empty()) {
        SimpleLineChartParams params;
        params.series = {SimpleLineSeries{toList(oi), 0xFF32A5E4, 1.1, {}}};
        params.valueLabel = tr_("market_insight_value");
        params.minVisiblePoints = 8;
        m_oiChart->setParams(std::move(params));
    }
    const std::vector<double> funding = series(*r, "fundingRate");
    m_fundingChart->setVisible(!funding.empty());
    m_fundingUnavailable->setVisible(funding.empty());
    m_fundingUnavailable->setText(tr_("market_insight_unavailable"));
    QList<double> scaled;
    // Brings the bars to the same percent scale as the rate in the left column. With no funding
    // data the chart is hidden and gets an empty list, so no old bars remain in it.
    for (double f : funding)
        scaled.append(f * 100);
    m_fundingChart->setValues(scaled);
    showContent();
}

// ---- volume profile

VolumeProfilePanel::VolumeProfilePanel(MarketIntelligenceController* controller, QWidget* parent)
    : IntelligenceSwitchPanel(QStringLiteral("market_insight_volume_profile_analysis"),
                              QStringLiteral("assets/svg/market_insights_1.svg"), parent)
    , m_controller(controller)
{
    auto* content = new IntelligenceInnerBox(false, true);
    m_profileBox = content;
    // The panel watches the box for resizes, as the insets of the metrics depend on the height it
    // is given; see eventFilter.
    content->installEventFilter(this);
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    content->body()->addLayout(row);
    auto* left = sideColumn(150, content);
    auto* lv = static_cast<QVBoxLayout*>(left->layout());
    // The order is the one refresh fills by index: point of control price, distance from it, price
    // location, node state. The dividers go between the metrics, not before the first.
    for (int i = 0; i < 4; ++i) {
        if (i)
            lv->addWidget(insightDivider(Qt::Horizontal));
        auto* m = new IntelligenceMetric;
        m_metrics.append(m);
        lv->addWidget(m);
    }
    lv->addStretch(1);
    row->addWidget(left);
    row->addWidget(insightDivider(Qt::Vertical));
    auto* right = new QWidget;
    auto* rv = new QVBoxLayout(right);
    rv->setContentsMargins(8, 8, 8, 6);
    rv->setSpacing(0);
    auto* bars = new QHBoxLayout;
    bars->setSpacing(0);
    m_bars = new SimpleHorizontalBarChart;
    m_bars->setColors(0xFF32A5E4, 0xFFFF5714);
    m_bars->setDurationMs(260);
    // The bars lie on the panel's fill, away from its corners.
    m_bars->setBackdrop([frame = frame()] { return frame->opaqueFill(); });
    bars->addWidget(m_bars, 1);
    auto* labels = new QWidget;
    labels->setFixedWidth(90);
    auto* labelColumn = new QVBoxLayout(labels);
    labelColumn->setContentsMargins(0, 0, 0, 0);
    // Stretches between the labels, with none at the ends, put the first label at the top of the
    // bars and the last at the bottom, with the other two in between.
    for (int i = 0; i < 4; ++i) {
        if (i)
            labelColumn->addStretch(1);
        auto* l = new InsightLabel(0xFFB2B2B2, 10);
        l->setElide(false);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_prices.append(l);
        labelColumn->addWidget(l);
    }
    bars->addWidget(labels);
    rv->addLayout(bars, 1);
    rv->addSpacing(5);
    auto* legend = new IntelligenceLegend(14);
    legend->add(new IntelligenceLegendItem(0xFFFF5714, QStringLiteral("POC"), false));
    legend->add(new IntelligenceLegendItem(0xFF32A5E4, QStringLiteral("HVN"), false));
    legend->add(new IntelligenceLegendItem(0xFF808080, QStringLiteral("LVN"), false));
    rv->addWidget(legend);
    row->addWidget(right, 1);
    setContentView(content);
    new InsightRefreshHook(controller, this, [this] { refresh(); });
    refresh();
}

// Gives the index of the largest volume, the first one if several are equal, and -1 for an empty
// list. Starting from "none" instead of 0 lets the caller tell the empty case apart.
int VolumeProfilePanel::maxIndex(const std::vector<double>& volumes)
{
    int best = -1;
    for (int i = 0; i < int(volumes.size()); ++i)
        if (best < 0 || volumes[std::size_t(i)] > volumes[std::size_t(best)])
            best = i;
    return best;
}

// Picks four prices for the labels from top to bottom: the last entry, those at two thirds and one
// third, and the first. For 24 prices these are the indices 23, 16, 8 and 0; for a single price
// all four are 0. An empty list gives four zeros, since refresh reads four entries without a
// further check.
std::vector<double> VolumeProfilePanel::priceLabels(const std::vector<double>& prices)
{
    const std::size_t n = prices.size();
    if (n == 0)
        return {0, 0, 0, 0};
    return {prices[n - 1], prices[(2 * n) / 3], prices[n / 3], prices[0]};
}

bool VolumeProfilePanel::eventFilter(QObject* watched, QEvent* event)
{
    // The metrics' insets follow the height the content is given.
    if (watched == m_profileBox && event->type() == QEvent::Resize) {
        // Below a height of 230 the metrics get tighter insets so that four of them fit into the
        // column.
        const QMargins insets = m_profileBox->height() >= 230 ? QMargins(10, 7, 10, 7) : QMargins(8, 1, 8, 1);
        for (IntelligenceMetric* m : m_metrics)
            m->setInsets(insets);
    }
    // The event still goes to the base class, so the box is resized as usual and any filtering
    // done there keeps working.
    return IntelligenceSwitchPanel::eventFilter(watched, event);
}

void VolumeProfilePanel::refresh()
{
    if (!m_controller)
        return;
    const MarketIntelligenceState& s = m_controller->state();
    const MarketInsightModuleResult* r = snapshotModule(s, MarketInsightModule::volumeProfile);
    if (showsSameAs(panelInputSignature(s, r)))
        return;
    frame()->retranslate();
    if (!r || !r->isReady()) {
        // This panel has no failure text and passes null in its place, so an error leads on to the
        // module's message or the "no data" text.
        showPlaceholder(panelPlaceholderText(s, r, {"market_insight_calculating_volume_profile", nullptr,
                                                    "market_insight_no_volume_data"})
                            .text(),
                        s.isLoading.value());
        return;
    }
    const std::optional<double> distance = metricOf(*r, "distanceFromPocPercent");
    const QString location = label(*r, "priceLocation");
    m_metrics[0]->set(tr_("market_insight_poc_price"), MarketInsightPresenter::number(metricOf(*r, "pocPrice")), 0xFFFFFFFF);
    // The colour test is written as "not below zero", so a missing or NaN distance gets the colour
    // of a positive one.
    m_metrics[1]->set(tr_("market_insight_distance_from_poc"), MarketInsightPresenter::signedPercent(distance),
                      !distance || !(*distance < 0) ? 0xFF5ECC89 : 0xFFED201D);
    m_metrics[2]->set(tr_("market_insight_price_location"), MarketInsightPresenter::priceLocation(location),
                      location == u"belowValueArea" ? 0xFFED201D : 0xFF5ECC89);
    m_metrics[3]->set(tr_("market_insight_volume_node_status"),
                      MarketInsightPresenter::volumeNode(label(*r, "volumeNodeState")), 0xFFFFFFFF);
    const std::vector<double> volumes = series(*r, "profileVolumes");
    const std::vector<double> prices = series(*r, "profilePrices");
    // The series starts with the entry whose price goes on the bottom label, so it is turned round
    // to match the labels, which start with the last price.
    QList<double> reversed(volumes.rbegin(), volumes.rend());
    const int best = maxIndex(volumes);
    // The index of the largest volume has to be turned round with the bars: with 5 volumes and the
    // maximum at index 1, bar 5 - 1 - 1 = 3 is highlighted. An empty series highlights nothing.
    m_bars->setHighlightedIndices(best < 0 ? QSet<int>() : QSet<int>{int(volumes.size()) - 1 - best});
    m_bars->setValues(reversed);
    const std::vector<double> labels = priceLabels(prices);
    for (int i = 0; i < 4; ++i)
        m_prices[i]->setText(MarketInsightPriceFormatter::format(labels[std::size_t(i)], 0));
    showContent();
}

// ---- signal centre

namespace {

// The card's tooltip: plain text in a bubble, shown after the pointer rests 350 ms.
class PlainTooltip final : public QWidget
{
public:
    // A window of its own without a parent, so it can reach beyond the card and the page. The card
    // that makes it has to delete it.
    PlainTooltip()
        : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint)
    {
        // The window's own background is left out, so the corners outside the rounded bubble stay
        // see-through.
        setAttribute(Qt::WA_TranslucentBackground);
        // Showing the bubble must not take the keyboard focus from the window the user is working
        // in.
        setAttribute(Qt::WA_ShowWithoutActivating);
        auto* v = new QVBoxLayout(this);
        v->setContentsMargins(10, 7, 10, 7);
        m_text = new InsightLabel(0xFFFFFFFF, 12);
        m_text->setMaxLines(6);
        m_text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        v->addWidget(m_text);
    }
    void setText(const QString& text)
    {
        m_text->setText(text);
        QFont f = font();
        f.setPixelSize(12);
        const QFontMetrics fm(f);
        // Measures the text wrapped at 260 px; the height of 2000 is just room enough for the
        // wrapping and not the final size. The font is set to 12 px, the size given to the label,
        // so that the measurement fits what is drawn.
        const QRect r = fm.boundingRect(QRect(0, 0, 260, 2000), Qt::TextWordWrap, text);
        const int lines = std::max(1, int(text.count(QLatin1Char('\n'))) + 1);
        // The larger of two counts is used: the lines given by line breaks, such as 2 for one
        // break, and those that result from wrapping. The inner limit avoids a division by zero
        // for a font without height.
        m_text->setMaxLines(std::max(lines, r.height() / std::max(1, fm.height())));
        // A few pixels are added to the measured size so that the label does not wrap or cut the
        // text once more; the width still stops at 260.
        m_text->setFixedSize(std::min(260, r.width() + 4), r.height() + 2);
        adjustSize();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor::fromRgba(0xFF4B4C4E), 1));
        p.setBrush(QColor::fromRgba(0xFF303030));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }

private:
    InsightLabel* m_text;
};

} // namespace

class SignalCenterPanel::Card final : public QWidget
{
public:
    explicit Card(QWidget* parent)
        : QWidget(parent)
    {
        setFixedHeight(70);
        auto* outer = new QHBoxLayout(this);
        // The 3 px on the left are kept free for the accent bar that paintEvent draws there.
        outer->setContentsMargins(3, 0, 0, 0);
        outer->setSpacing(0);
        auto* column = new QVBoxLayout;
        column->setContentsMargins(7, 5, 7, 5);
        column->setSpacing(0);
        auto* top = new QHBoxLayout;
        top->setSpacing(0);
        m_iconBox = new QWidget(this);
        m_iconBox->setFixedSize(26, 26);
        auto* ib = new QVBoxLayout(m_iconBox);
        ib->setContentsMargins(0, 0, 0, 0);
        m_icon = IconWidget::svg(QString(), {.size = 13});
        ib->addWidget(m_icon, 0, Qt::AlignCenter);
        // The icon box and the chip are plain widgets whose backgrounds are painted in
        // eventFilter, each with its own shape.
        m_iconBox->installEventFilter(this);
        top->addWidget(m_iconBox);
        top->addSpacing(12);
        m_name = new InsightLabel(0xFFB2B2B2, 11, 500, this);
        top->addWidget(m_name, 1, Qt::AlignVCenter);
        top->addSpacing(5);
        m_strength = new InsightLabel(0xFF808080, 13, 600, this);
        m_strength->setElide(false);
        top->addWidget(m_strength, 0, Qt::AlignVCenter);
        column->addLayout(top);
        column->addStretch(1);
        m_chip = new QWidget(this);
        auto* cl = new QHBoxLayout(m_chip);
        cl->setContentsMargins(8, 3, 8, 3);
        m_chipText = new InsightLabel(0xFF808080, 12, 500, m_chip);
        m_chipText->setElide(false);
        cl->addWidget(m_chipText);
        m_chip->installEventFilter(this);
        column->addWidget(m_chip, 0, Qt::AlignLeft);
        outer->addLayout(column, 1);
        m_tipTimer.setSingleShot(true);
        m_tipTimer.setInterval(350);
        QObject::connect(&m_tipTimer, &QTimer::timeout, this, [this] { showTip(); });
    }
    // The tooltip has no parent that would delete it. It may still be null if it was never shown,
    // which delete accepts.
    ~Card() override { delete m_tip; }

    void set(const MarketInsightSignalStatus& row)
    {
        if (row.type != m_nameKey) {
            m_nameKey = row.type;
            setObjectName(QStringLiteral("market-signal-card-") + row.type);
        }
        const QRgb accent = accentColor(row);
        const bool active = row.state == MarketInsightSignalDisplayState::active;
        // The texts and the icon repaint themselves; the card, its icon box and chip only for a new accent.
        const bool restyled = accent != m_accent || active != m_active;
        // Stored only after the comparison above, which needs the previous accent and state to
        // tell whether the card has to be repainted.
        m_accent = accent;
        m_active = active;
        m_icon->setName(MarketInsightPresenter::signalIcon(row.type));
        m_icon->setColor(QColor::fromRgba(m_accent));
        m_name->setText(MarketInsightPresenter::signalName(row.type));
        // A strength is shown only for an active row that really carries a signal; otherwise the
        // field reads "--" in grey, even if an expired signal is still attached.
        if (m_active && row.signal) {
            const MarketInsightSignalStrength st = row.signal->strength;
            m_strength->setText(MarketInsightPresenter::signalStrength(st));
            m_strength->setColor(st == MarketInsightSignalStrength::strong   ? 0xFF5ECC89
                                 : st == MarketInsightSignalStrength::medium ? 0xFFFEBC2E
                                                                             : 0xFF808080);
        } else {
            m_strength->setText(QStringLiteral("--"));
            m_strength->setColor(0xFF808080);
        }
        m_chipText->setText(stateLabel(row));
        m_chipText->setColor(m_accent);
        // The tooltip's text is made when it is first asked for.
        m_row = row;
        // Drops the cached text, which was made for the previous row or language. tooltip() builds
        // it again from the stored row when it is next needed.
        m_tooltip.reset();
        // A bubble that is already open would otherwise keep the old text until the pointer leaves
        // and comes back.
        if (m_tip && m_tip->isVisible())
            m_tip->setText(tooltip());
        // Updating the card also repaints the children lying in its area, so the icon box and the
        // chip get their new tint through the event filter.
        if (restyled)
            update();
    }
    QString tooltip() const
    {
        // The text is cached on the first call, which is why the member is mutable in this const
        // method.
        if (!m_tooltip)
            m_tooltip = tooltipMessage(m_row);
        return *m_tooltip;
    }
    QRgb accent() const { return m_accent; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint)
            return false;
        // The cast holds because the filter is installed on the icon box and the chip, both of
        // them widgets.
        auto* w = static_cast<QWidget*>(watched);
        QPainter p(w);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = QColor::fromRgba(m_accent);
        fill.setAlphaF(0.10);
        if (watched == m_iconBox) {
            QColor border = QColor::fromRgba(m_accent);
            border.setAlphaF(0.32);
            p.setPen(QPen(border, 1));
            p.setBrush(fill);
            p.drawRoundedRect(QRectF(w->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        } else if (watched == m_chip) {
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawRoundedRect(QRectF(w->rect()), 4, 4);
        }
        // The event goes on to the widget, and its icon or text is painted over the background
        // drawn here.
        return false;
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor::fromRgba(0xFF222222));
        QColor bar = QColor::fromRgba(m_accent);
        // An inactive card keeps a fainter bar. As an active row can also have the grey accent,
        // the opacity is what still tells the two apart.
        bar.setAlphaF(m_active ? 0.95 : 0.45);
        p.fillRect(QRect(0, 0, 3, height()), bar);
    }
    void enterEvent(QEnterEvent*) override { m_tipTimer.start(); }
    void leaveEvent(QEvent*) override
    {
        // Stops a tooltip that is still waiting, so a pointer that merely crosses the card does
        // not open one.
        m_tipTimer.stop();
        if (m_tip)
            m_tip->hide();
    }
    // The bubble is a separate window and does not vanish with the card, so hiding the card has to
    // close it. Passing null works because leaveEvent does not use its argument.
    void hideEvent(QHideEvent*) override { leaveEvent(nullptr); }

private:
    void showTip()
    {
        // The card may have been hidden, or its row changed to one without a text, since the timer
        // was started.
        if (tooltip().isEmpty() || !isVisible())
            return;
        if (!m_tip)
            m_tip = new PlainTooltip;
        // The text is set before the bubble is shown, because setText also gives it its size; it
        // then appears 4 px below the card's left edge in its final form.
        m_tip->setText(tooltip());
        m_tip->move(mapToGlobal(QPoint(0, height() + 4)));
        m_tip->show();
    }

    QWidget* m_iconBox;
    IconWidget* m_icon;
    InsightLabel* m_name;
    InsightLabel* m_strength;
    QWidget* m_chip;
    InsightLabel* m_chipText;
    QRgb m_accent = 0xFF808080;
    bool m_active = false;
    // The type the object name was built from.
    std::optional<QString> m_nameKey;
    MarketInsightSignalStatus m_row;
    mutable std::optional<QString> m_tooltip;
    QTimer m_tipTimer;
    PlainTooltip* m_tip = nullptr;
};

SignalCenterPanel::SignalCenterPanel(MarketIntelligenceController* controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    // The placeholder and the list share the layout, and refresh keeps exactly one of them
    // visible.
    m_placeholder = new IntelligenceModulePlaceholder(this);
    m_placeholder->setPlain(true);
    v->addWidget(m_placeholder, 1);
    m_list = new QWidget(this);
    auto* lv = new QVBoxLayout(m_list);
    lv->setContentsMargins(0, 0, 0, 0);
    lv->setSpacing(15);
    // Five cards are made in advance. Cards without a row are hidden, and rows beyond the fifth
    // are not shown.
    for (int i = 0; i < 5; ++i) {
        auto* card = new Card(m_list);
        m_cards.append(card);
        lv->addWidget(card);
    }
    lv->addStretch(1);
    v->addWidget(m_list, 1);
    new InsightRefreshHook(controller, this, [this] { refresh(); });
    refresh();
}

// Only an active row with a signal gets a direction colour. An expired row is grey even though it
// may still carry its signal.
QRgb SignalCenterPanel::accentColor(const MarketInsightSignalStatus& row)
{
    if (row.state != MarketInsightSignalDisplayState::active || !row.signal)
        return 0xFF808080;
    switch (row.signal->direction) {
    case MarketInsightSignalDirection::long_: return 0xFF5ECC89;
    case MarketInsightSignalDirection::short_: return 0xFFED201D;
    default: return 0xFF808080;
    }
}

QString SignalCenterPanel::stateLabel(const MarketInsightSignalStatus& row)
{
    switch (row.state) {
    case MarketInsightSignalDisplayState::active:
        // The state and the signal are separate fields, so an active row without a signal is
        // possible and is worded as not triggered.
        return row.signal ? MarketInsightPresenter::signalDirection(row.signal->direction) : tr_("market_insight_not_triggered");
    case MarketInsightSignalDisplayState::expired: return tr_("market_insight_expired");
    case MarketInsightSignalDisplayState::notTriggered: return tr_("market_insight_not_triggered");
    case MarketInsightSignalDisplayState::unavailable: return tr_("market_insight_insufficient_data");
    }
    // Reached only for a value outside the four states; the switch has no default branch, so a
    // compiler can warn when a state is added.
    return {};
}

QString SignalCenterPanel::tooltipMessage(const MarketInsightSignalStatus& row)
{
    // An active signal gives its reason and, on a second line, its score without decimals, so 71.6
    // reads as 72. An expired one gives its reason followed by the row's message. In the other
    // cases, including an active or expired row without a signal, the message stands alone.
    if (row.state == MarketInsightSignalDisplayState::active && row.signal)
        return MarketInsightPresenter::signalReason(*row.signal) + QLatin1Char('\n')
            + lookUpTextWithParams(QStringLiteral("market_insight_score"),
                                   {{QStringLiteral("score"), QString::number(row.signal->score, 'f', 0)}});
    if (row.state == MarketInsightSignalDisplayState::expired && row.signal)
        return MarketInsightPresenter::signalReason(*row.signal) + QLatin1Char('\n')
            + MarketInsightPresenter::moduleMessage(row.message);
    return MarketInsightPresenter::moduleMessage(row.message);
}

void SignalCenterPanel::refresh()
{
    if (!m_controller)
        return;
    const MarketIntelligenceState& s = m_controller->state();
    const std::optional<MarketInsightSnapshot>& snapshot = s.snapshot.value();
    if (!snapshot) {
        // Takes back the height asked for by an earlier list of cards, so the placeholder can fit
        // a smaller section.
        setMinimumHeight(0);
        m_list->hide();
        m_placeholder->show();
        // The texts are simpler than in the other panels: any error that is set, even a blank one,
        // selects the failure text, and the loading state is passed on beside it.
        m_placeholder->set(tr_(s.errorMessage.value() ? "market_insight_signal_load_failed" : "market_insight_no_signal_data"),
                           s.isLoading.value());
        return;
    }
    m_placeholder->hide();
    m_list->show();
    // The current time is an input of the selection, so the same signals can give different rows
    // later. For this reason there is no early return on unchanged state here, and the cards are
    // filled on each refresh.
    const std::vector<MarketInsightSignalStatus> rows =
        MarketInsightSignalStatusSelector::select(QDateTime::currentMSecsSinceEpoch(), s.signals_.value(), *snapshot);
    for (int i = 0; i < m_cards.size(); ++i) {
        m_cards[i]->setVisible(i < int(rows.size()));
        if (i < int(rows.size()))
            static_cast<Card*>(m_cards[i])->set(rows[std::size_t(i)]);
    }
    // The cards keep their height; a short section scrolls.
    const int shown = std::min(int(rows.size()), int(m_cards.size()));
    // Must agree with the card height of 70 and the list spacing of 15 set in the constructors.
    // Five cards need 5 * 70 + 4 * 15 = 410; the test for zero avoids a height of -15 when there
    // are no rows.
    setMinimumHeight(shown > 0 ? shown * 70 + (shown - 1) * 15 : 0);
}

void SignalCenterPanel::changeEvent(QEvent* event)
{
    // No signature has to be reset first, as this refresh has no early return for unchanged input;
    // it also drops the tooltip texts kept in the old language.
    if (event->type() == QEvent::LanguageChange)
        refresh();
    QWidget::changeEvent(event);
}

} // namespace morvi
