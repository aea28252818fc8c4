#include "pages/window/blueprints_order_record/blueprints_order_record_page.h"

#include <cmath>

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "common/i18n/translation.h"
#include "common/utils/general_utils.h"
#include "common/utils/number_format_utils.h"
#include "common/widgets/app_alert_dialog.h"
#include "common/widgets/icon_widget.h"
#include "common/widgets/loading_indicators.h"
#include "global/service_registry.h"
#include "pages/window/chart_window/detached_task.h"
#include "windowing/services/app_window_manager_service.h"
#include "windowing/services/app_window_scene_factory.h"
#include "windowing/widgets/window_title_bar.h"

namespace morvi {

namespace {

constexpr QRgb kGreen = 0xFF5ECC89;
constexpr QRgb kRed = 0xFFED201D;
constexpr QRgb kGrey = 0xFF808080;
constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr int kTileSpacing = 10;
constexpr int kTileHeight = 34;

QString colorName(QRgb c) { return QColor::fromRgba(c).name(); }

QString formatMoney(double v) { return NumberFormatUtils::formatThousands(v, 2); }
QString formatPrice(double v) { return v > 0 ? NumberFormatUtils::formatThousands(v, 4) : QStringLiteral("-"); }
QString formatTime(qint64 ms)
{
    return ms < 1 ? QStringLiteral("-") : GeneralUtils::formatTimestamp(ms, QStringLiteral("MM-dd HH:mm:ss"));
}

QRgb resultColor(const BluePrintsOrderTradeRecord& r)
{
    if (!r.isClosed())
        return kGrey;
    return r.profit > 0 ? kGreen : r.profit < 0 ? kRed : kWhite;
}

QLabel* label(const QString& text, QRgb color, int size, bool bold, QWidget* parent = nullptr)
{
    auto* l = new QLabel(text, parent);
    l->setStyleSheet(QStringLiteral("color:%1;font-size:%2px;%3background:transparent;")
                         .arg(colorName(color))
                         .arg(size)
                         .arg(bold ? QStringLiteral("font-weight:bold;") : QString()));
    return l;
}

// One line, cut with an ellipsis at the label's width.
class ElidedLabel final : public QLabel
{
public:
    ElidedLabel(const QString& text, QRgb color, int size, bool bold, QWidget* parent = nullptr)
        : QLabel(parent)
        , m_full(text)
    {
        setStyleSheet(QStringLiteral("color:%1;font-size:%2px;%3background:transparent;")
                          .arg(colorName(color))
                          .arg(size)
                          .arg(bold ? QStringLiteral("font-weight:bold;") : QString()));
        setMinimumWidth(10);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setProperty("fullText", text);
        QLabel::setText(text);
    }
    void setFullText(const QString& text)
    {
        m_full = text;
        setProperty("fullText", text);
        elide();
    }
    QString fullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent* e) override
    {
        QLabel::resizeEvent(e);
        elide();
    }

private:
    // The whole text shows on hover only where it was cut.
    void elide()
    {
        const QString shown = fontMetrics().elidedText(m_full, Qt::ElideRight, std::max(0, width()));
        QLabel::setText(shown);
        setToolTip(shown == m_full ? QString() : m_full);
    }
    QString m_full;
};

} // namespace

// --- info grid ---

BluePrintsOrderInfoGrid::BluePrintsOrderInfoGrid(const std::vector<Item>& items, QWidget* parent)
    : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    for (const Item& item : items) {
        auto* tile = new QWidget(this);
        auto* v = new QVBoxLayout(tile);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(2);
        v->addWidget(new ElidedLabel(lookUpText(item.label), kGrey, 10, false, tile));
        v->addWidget(new ElidedLabel(item.value, item.color, 12, false, tile));
        m_tiles << tile;
    }
}

int BluePrintsOrderInfoGrid::columnsFor(double width)
{
    return width >= 520 ? 3 : width >= 260 ? 2 : 1;
}

int BluePrintsOrderInfoGrid::heightForWidth(int width) const
{
    if (width <= 0 || m_tiles.isEmpty())
        return 0;
    const int columns = columnsFor(width);
    const int rows = int((m_tiles.size() + columns - 1) / columns);
    return rows * kTileHeight + (rows - 1) * kTileSpacing;
}

QSize BluePrintsOrderInfoGrid::sizeHint() const
{
    return QSize(400, heightForWidth(400));
}

void BluePrintsOrderInfoGrid::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place(event->size().width());
}

void BluePrintsOrderInfoGrid::place(int width)
{
    const bool visible = width > 0;
    const int columns = columnsFor(width);
    const double tileWidth = (width - (columns - 1) * kTileSpacing) / double(columns);
    for (int i = 0; i < m_tiles.size(); ++i) {
        m_tiles[i]->setVisible(visible);
        const int row = i / columns, column = i % columns;
        m_tiles[i]->setGeometry(int(std::round(column * (tileWidth + kTileSpacing))), row * (kTileHeight + kTileSpacing),
                                int(std::floor(tileWidth)), kTileHeight);
    }
}

// --- page ---

BluePrintsOrderPage::BluePrintsOrderPage(const QString& mountId, const QString& controllerTag, QWidget* parent)
    : QWidget(parent)
    , m_tag(controllerTag)
{
    setObjectName(QStringLiteral("blueprints_order_page"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#blueprints_order_page{background:#262626;}"));
    const QString id = mountId.trimmed();
    m_controller = &ServiceRegistry::instance().acquire<BluePrintsOrderRecordController>(
        m_tag, [id] { return std::make_unique<BluePrintsOrderRecordController>(id); });

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(14, 12, 14, 12);
    v->setSpacing(10);

    auto* header = new QWidget(this);
    auto* hh = new QHBoxLayout(header);
    hh->setContentsMargins(0, 0, 0, 0);
    hh->setSpacing(8);
    hh->addWidget(IconWidget::svg(QStringLiteral("assets/svg/order_records.svg"), IconOptions{.size = 18}, header));
    auto* title = new ElidedLabel(QString(), kWhite, 14, true, header);
    title->setObjectName(QStringLiteral("order_record_title"));
    m_title = title;
    hh->addWidget(m_title, 1);
    v->addWidget(header);

    m_summaryHost = new QWidget(this);
    m_summaryLayout = new QVBoxLayout(m_summaryHost);
    m_summaryLayout->setContentsMargins(0, 0, 0, 0);
    m_summaryLayout->setSpacing(6);
    v->addWidget(m_summaryHost);

    m_error = label(QString(), kRed, 12, false, this);
    m_error->setObjectName(QStringLiteral("order_record_error"));
    m_error->setWordWrap(true);
    m_error->hide();
    v->addWidget(m_error);

    m_list = new QScrollArea(this);
    m_list->setObjectName(QStringLiteral("order_record_list"));
    m_list->setWidgetResizable(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"
                                         "QScrollBar:vertical{background:transparent;width:6px;}"
                                         "QScrollBar::handle:vertical{background:#4B4C4E;border-radius:3px;min-height:24px;}"
                                         "QScrollBar::add-line,QScrollBar::sub-line{height:0;}"));
    v->addWidget(m_list, 1);
    m_loadingBar = new LoadingBar(false);
    m_loadingBar->attachTo(m_list);

    if (m_controller) {
        connect(m_controller->records.notifier(), &RxNotifier::changed, this, [this] { rebuild(); });
        connect(m_controller->errorText.notifier(), &RxNotifier::changed, this, [this] { rebuild(); });
        connect(m_controller->loading.notifier(), &RxNotifier::changed, this, [this] { showLoading(); });
    }
    rebuild();
    showLoading();
}

BluePrintsOrderPage::~BluePrintsOrderPage()
{
    if (m_controller)
        ServiceRegistry::instance().release<BluePrintsOrderRecordController>(m_tag);
}

void BluePrintsOrderPage::showLoading()
{
    const bool on = m_controller && m_controller->loading.value();
    m_loadingBar->setLoading(on);
    m_loadingBar->setVisible(on);
}

QWidget* BluePrintsOrderPage::summaryStrip(const BluePrintsOrderSummary& s, const QString& modeLabel)
{
    auto* strip = new QWidget(m_summaryHost);
    strip->setObjectName(QStringLiteral("order_record_summary"));
    strip->setAttribute(Qt::WA_StyledBackground);
    strip->setStyleSheet(QStringLiteral("QWidget#order_record_summary{background:#303030;border-radius:6px;}"));
    auto* outer = new QVBoxLayout(strip);
    outer->setContentsMargins(12, 8, 12, 8);
    outer->setSpacing(4);
    if (!modeLabel.isEmpty())
        outer->addWidget(label(lookUpText(modeLabel), 0xFFFF5714, 11, true, strip));
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    const QRgb profitColor = s.totalProfit > 0 ? kGreen : s.totalProfit < 0 ? kRed : kWhite;
    const struct
    {
        const char* key;
        QString value;
        QRgb color;
    } cells[] = {
        {"profit", formatMoney(s.totalProfit), profitColor},
        {"win_rate", formatMoney(s.winRate) + u'%', kWhite},
        {"blueprint_order_total_trades", QString::number(s.totalTrades), kWhite},
        {"blueprint_order_closed_trades", QString::number(s.closedTrades), kWhite},
        {"blueprint_order_winning_trades", QString::number(s.winningTrades), kWhite},
    };
    for (const auto& c : cells) {
        auto* cell = new QWidget(strip);
        auto* cv = new QVBoxLayout(cell);
        cv->setContentsMargins(0, 0, 0, 0);
        cv->setSpacing(3);
        cv->addWidget(new ElidedLabel(lookUpText(QString::fromLatin1(c.key)), kGrey, 11, false, cell));
        auto* value = new ElidedLabel(c.value, c.color, 14, true, cell);
        value->setObjectName(QStringLiteral("summary_") + QString::fromLatin1(c.key));
        cv->addWidget(value);
        row->addWidget(cell, 1);
    }
    outer->addLayout(row);
    return strip;
}

QWidget* BluePrintsOrderPage::recordCard(const BluePrintsOrderTradeRecord& r)
{
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("order_record_card"));
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QStringLiteral("QWidget#order_record_card{background:#303030;border-radius:6px;}"));
    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(12, 10, 12, 10);
    v->setSpacing(10);
    auto* top = new QHBoxLayout;
    top->setSpacing(6);
    const QRgb dir = r.direction == u"BUY" ? kGreen : r.direction == u"SELL" ? kRed : kGrey;
    auto* badge = new QLabel(r.direction, card);
    const QColor c = QColor::fromRgba(dir);
    badge->setStyleSheet(QStringLiteral("color:%1;font-weight:bold;font-size:11px;padding:1px 8px;border:1px solid %1;"
                                        "border-radius:4px;background:rgba(%2,%3,%4,38);")
                             .arg(c.name())
                             .arg(c.red())
                             .arg(c.green())
                             .arg(c.blue()));
    top->addWidget(badge);
    top->addWidget(label(r.symbol, kWhite, 12, false, card));
    if (r.runtimeMode == u"paper")
        top->addWidget(label(lookUpText(QStringLiteral("paper_trading")), 0xFFF6B94E, 11, false, card));
    top->addStretch(1);
    const QRgb result = resultColor(r);
    const bool closed = r.isClosed();
    const QString profitText = closed ? formatMoney(r.profit) : QStringLiteral("-");
    const QString rateText = closed ? formatMoney(r.profitRate) + u'%' : QStringLiteral("-");
    top->addWidget(label(lookUpText(QStringLiteral("profit")), kGrey, 11, false, card));
    auto* profit = label(profitText, result, 13, true, card);
    profit->setObjectName(QStringLiteral("card_profit"));
    top->addWidget(profit);
    top->addWidget(label(rateText, result, 13, true, card));
    v->addLayout(top);
    v->addWidget(new BluePrintsOrderInfoGrid(
        {
            {QStringLiteral("open_time"), formatTime(r.openTimeMs), kWhite},
            {QStringLiteral("close_time"), formatTime(r.closeTimeMs), kWhite},
            {QStringLiteral("blueprint_order_open_amount"), formatMoney(r.openAmount), kWhite},
            {QStringLiteral("open_price"), formatPrice(r.openPrice), kWhite},
            {QStringLiteral("close_price"), formatPrice(r.closePrice), kWhite},
            {QStringLiteral("return_rate"), rateText, result},
        },
        card));
    return card;
}

void BluePrintsOrderPage::rebuild()
{
    if (!m_controller)
        return;
    static_cast<ElidedLabel*>(m_title)->setFullText(m_controller->displayTitle());
    const QString error = m_controller->errorText.value().trimmed();
    m_error->setText(error);
    m_error->setVisible(!error.isEmpty());

    const std::vector<BluePrintsOrderTradeRecord>& records = m_controller->records.items();
    // Every reload replaces the list: the cards are made again only when a trade changed.
    if (m_built && records == m_shown)
        return;
    m_built = true;
    m_shown = records;

    while (QLayoutItem* item = m_summaryLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    bool paper = false, live = false;
    for (const BluePrintsOrderTradeRecord& r : records)
        (r.runtimeMode == u"paper" ? paper : live) = true;
    if (paper) {
        // Paper and live results are never added up.
        if (live)
            m_summaryLayout->addWidget(summaryStrip(m_controller->summary(QStringLiteral("live")),
                                                    QStringLiteral("live_trading")));
        m_summaryLayout->addWidget(summaryStrip(m_controller->summary(QStringLiteral("paper")),
                                                QStringLiteral("paper_trading")));
    } else {
        m_summaryLayout->addWidget(summaryStrip(m_controller->summary(), QString()));
    }

    const int scroll = m_list->verticalScrollBar()->value();
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("order_record_content"));
    content->setStyleSheet(QStringLiteral("QWidget#order_record_content{background:transparent;}"));
    auto* cv = new QVBoxLayout(content);
    cv->setContentsMargins(0, 0, 8, 0);
    cv->setSpacing(8);
    if (records.empty()) {
        auto* empty = label(lookUpText(QStringLiteral("no_trade_records")), kGrey, 12, false, content);
        empty->setObjectName(QStringLiteral("order_record_empty"));
        empty->setAlignment(Qt::AlignCenter);
        cv->addWidget(empty, 1);
    } else {
        for (const BluePrintsOrderTradeRecord& r : records)
            cv->addWidget(recordCard(r));
        cv->addStretch(1);
    }
    m_cardCount = int(records.size());
    m_list->setWidget(content);
    m_list->verticalScrollBar()->setValue(scroll);
}

// --- standalone page ---

BluePrintsOrderStandalonePage::BluePrintsOrderStandalonePage(const AppWindowEntry& entry, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("blueprints_order_standalone_page"));
    m_mountId = entry.arguments().value(QStringLiteral("mountId")).toString().trimmed();
    const QString windowId = entry.id();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setAutoFillBackground(true);
    setStyleSheet(QStringLiteral("BluePrintsOrderStandalonePage{background:#262626;}"));
    WindowTitleBar::Options bar;
    bar.title = entry.title();
    bar.onClose = [windowId] {
        if (auto* manager = tryFind<AppWindowManagerService>())
            runDetached(manager->closeWindow(windowId));
    };
    bar.cornerRadius = 0;
    bar.nativeWindow = true;
    layout->addWidget(new WindowTitleBar(bar, this));
    m_page = new BluePrintsOrderPage(m_mountId, controllerTag(windowId), this);
    layout->addWidget(m_page, 1);
}

AppWindowOpenRequest BluePrintsOrderStandalonePage::buildOpenRequest(const QString& mountId, const QString& title)
{
    const QString id = mountId.trimmed();
    AppWindowOpenRequest request(AppWindowSceneType::blueprintsOrderRecord,
                                 title.trimmed().isEmpty() ? lookUpText(QStringLiteral("blueprint_order_records"))
                                                           : title.trimmed());
    request.arguments.insert(QStringLiteral("mountId"), id);
    request.singletonKey = QStringLiteral("blueprints_order_record_") + id;
    request.containerType = AppWindowContainerType::regular;
    request.minSize = QSizeF(420, 420);
    request.preferredSize = QSizeF(640, 620);
    request.chrome.showSystemTitleBar = false;
    request.chrome.backgroundColor = QColor::fromRgba(0xFF262626);
    return request;
}

QCoro::Task<void> BluePrintsOrderStandalonePage::show(QWidget* context, QString mountId, QString title)
{
    if (mountId.trimmed().isEmpty())
        co_return;
    auto* manager = tryFind<AppWindowManagerService>();
    if (!manager) {
        co_await AppAlertDialog::showNotice(
            QPointer<QWidget>(context),
            lookUpText(QStringLiteral("blueprint_order_records_window_manager_not_registered")), AppAlertType::warning,
            lookUpText(QStringLiteral("blueprint_order_records")));
        co_return;
    }
    AppWindowOpenRequest request = buildOpenRequest(mountId, title);
    try {
        co_await manager->openWindow(std::move(request));
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("[BlueprintOrderRecord][open] failed: ") + QString::fromUtf8(e.what());
    }
}

} // namespace morvi
