/*
 * Builds the depth window and keeps it in step with a DepthController: a chart or loading strip on
 * top, bids and asks below as two lists of ten levels. Changes of the book, the loading flag or a
 * hover index all lead to refresh, which rewrites the whole view; a hovered row reports back by
 * setting an index on the controller. To open a window, show sends a request whose arguments
 * DepthStandalonePage reads back from the window's entry. That page registers the controller under
 * a tag of its window and removes it when destroyed. In the paired arrays side 0 is bids and side
 * 1 is asks.
 */
#include "pages/window/depth/depth_page.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QLocale>
#include <QPainter>
#include <QVBoxLayout>

#include "common/components/depth_chart.h"
#include "common/i18n/translation.h"
#include "common/utils/number_format_utils.h"
#include "common/widgets/loading_indicators.h"
#include "global/service_registry.h"
#include "pages/window/chart_window/detached_task.h"
#include "windowing/services/app_window_manager_service.h"
#include "windowing/services/app_window_scene_factory.h"
#include "windowing/widgets/app_window_scene_scope.h"
#include "windowing/widgets/window_title_bar.h"

namespace morvi {

namespace {

QString shortestPrice(double v)
{
    return NumberFormatUtils::shortestDecimal(v);
}

// One level of a side's list: three equal columns over a faint fill and a bar for the level's share.
class DepthLevelRow final : public QWidget
{
public:
    DepthLevelRow(QColor side, std::function<void(bool)> onHover, QWidget* parent)
        : QWidget(parent)
        , m_side(side)
        , m_onHover(std::move(onHover))
    {
        auto* h = new QHBoxLayout(this);
        h->setContentsMargins(12, 4, 12, 4);
        h->setSpacing(10);
        for (int c = 0; c < 3; ++c) {
            auto* cell = new QLabel(this);
            cell->setAlignment((c == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
            // Lets the mouse events pass through to the row, which does the hover handling.
            cell->setAttribute(Qt::WA_TransparentForMouseEvents);
            // With the text's own width ignored and equal stretch, the columns stay equal however
            // long a number gets.
            cell->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            h->addWidget(cell, 1);
            m_cells << cell;
        }
    }
    const QList<QLabel*>& cells() const { return m_cells; }
    double share() const { return m_share; }
    bool hovered() const { return m_hovered; }
    // refresh calls this for all twenty rows on any change, so a row that stays the same skips its
    // repaint.
    void setLevel(double share, bool hovered)
    {
        if (share == m_share && hovered == m_hovered)
            return;
        m_share = share;
        m_hovered = hovered;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // An empty first cell marks a row without a level, as refresh leaves it when the book is
        // shorter than the list; such a row gets no fill, bar or hover tint.
        if (m_cells.first()->text().isEmpty())
            return;
        QPainter p(this);
        const QRectF r = rect();
        auto tint = [this](double alpha) {
            QColor c = m_side;
            c.setAlphaF(alpha);
            return c;
        };
        // Fully transparent up to 80 % of the width, then rising to 5 % of the side's colour at
        // the right edge.
        QLinearGradient fill(r.topLeft(), r.topRight());
        fill.setColorAt(0.8, tint(0));
        fill.setColorAt(1.0, tint(0.05));
        p.fillRect(r, fill);
        if (m_share > 0) {
            // A full share fills a third of the row. In a row 228 wide, a share of 0.5 gives 228 /
            // 3 * 0.5 = 38 pixels. The height is one less than the row's, which leaves a gap
            // between the bars of neighbouring rows.
            const QRectF bar(0, 0, r.width() / 3 * m_share, r.height() - 1);
            QLinearGradient g(bar.topLeft(), bar.topRight());
            g.setColorAt(0.4, tint(0.05));
            g.setColorAt(1.0, tint(0.4));
            p.fillRect(bar, g);
        }
        // Painted last so that the tint lies over both the fill and the bar.
        if (m_hovered) {
            QColor orange = QColor::fromRgba(0xFFFF5714);
            orange.setAlphaF(0.10);
            p.fillRect(r, orange);
        }
    }
    void enterEvent(QEnterEvent*) override
    {
        if (m_onHover)
            m_onHover(true);
    }
    void leaveEvent(QEvent*) override
    {
        if (m_onHover)
            m_onHover(false);
    }

private:
    QColor m_side;
    std::function<void(bool)> m_onHover;
    QList<QLabel*> m_cells;
    double m_share = 0;
    bool m_hovered = false;
};

// The three column titles over a side's list, each in its third; a right-aligned title may reach into
// the gap on its left and goes on to a second line when wider still.
class DepthTitlesRow final : public QWidget
{
public:
    explicit DepthTitlesRow(QWidget* parent)
        : QWidget(parent)
    {
        QFont f = font();
        f.setPixelSize(11);
        setFont(f);
        // The layout must not stretch the row vertically; its height comes from the wrapped texts
        // through setFixedHeight.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    void setTexts(const QStringList& texts)
    {
        m_texts = texts;
        // 228 equals the width of one list at kWidth: (490 - 2 * 12 - 10) / 2. It serves as long
        // as the row has no width; resizeEvent corrects the height once the real one is known.
        setFixedHeight(heightForWidth(width() > 0 ? width() : 228));
        update();
    }
    const QStringList& texts() const { return m_texts; }

protected:
    // The tallest title decides the height. Each is measured in a rectangle 10000 high so that
    // wrapping is limited by the width alone; the added 6 pixels are 3 above the text, where
    // columnRect starts, and 3 below.
    int heightForWidth(int w) const override
    {
        int h = 0;
        for (int c = 0; c < m_texts.size(); ++c)
            h = std::max(h, fontMetrics().boundingRect(columnRect(c, w, 10000), flags(c), m_texts[c]).height());
        return h + 6;
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        const int h = heightForWidth(width());
        // Setting the height causes another resize event. The width is the same then, so the
        // height matches and the recursion ends here.
        if (h != height())
            setFixedHeight(h);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setPen(QColor::fromRgba(0xFFB2B2B2));
        for (int c = 0; c < m_texts.size(); ++c)
            p.drawText(columnRect(c, width(), height() - 6), flags(c), m_texts[c]);
    }

private:
    static int flags(int c) { return int(c == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignBottom | Qt::TextWordWrap; }
    // Uses the same margins of 12 and gaps of 10 as DepthLevelRow, so the titles stand over their
    // columns. For a width of 228 a column is (228 - 24 - 20) / 3 = 61 wide: the first starts at
    // 12, the second at 83 less the 10 of the gap it may use, so at 73 with a width of 71. Change
    // both classes together.
    static QRect columnRect(int c, int w, int h)
    {
        const int col = std::max(0, (w - 24 - 20) / 3);
        const int x = 12 + c * (col + 10);
        return c == 0 ? QRect(x, 3, col, h) : QRect(x - 10, 3, col + 10, h);
    }
    QStringList m_texts;
};

// Share of a level's quantity in the largest shown one, 0..1, at least 0.03 when above 0.
double levelShare(double qty, double largest)
{
    // Written as a negation so that NaN ends here too, along with zero and negative values, before
    // the division.
    if (!(largest > 0))
        return 0;
    const double share = std::clamp(qty / largest, 0.0, 1.0);
    // The floor keeps a tiny level visible: 1 out of 200 is 0.005 and becomes 0.03, a little over
    // 2 pixels in a row 228 wide. Zero stays zero.
    return share > 0 && share < 0.03 ? 0.03 : share;
}

} // namespace

int DepthPage::chartHeightFor(double contentHeight)
{
    // Converting NaN or infinity to int is undefined, so such a height is replaced by that of the
    // default window, 570 - 34 = 536.
    if (!std::isfinite(contentHeight))
        contentHeight = kHeight - kBarHeight;
    // The chart gets what remains after 340 pixels, within 150 to 190. A content height of 500
    // gives 160; the default 536 gives 196, which is cut to 190.
    return std::clamp(int(contentHeight - 340), 150, 190);
}

DepthPage::DepthPage(DepthController* controller, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("depth_page"));
    // A plain QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#depth_page{background:#303030;} QLabel{color:#B2B2B2;font-size:11px;}"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 10);
    v->setSpacing(0);
    WindowTitleBar::Options bar;
    // The title is worked out when the bar asks for it, and the QPointer yields an empty one if
    // the controller is gone by then.
    if (controller)
        bar.titleText = [c = QPointer<DepthController>(controller)] { return c ? titleFor(c->symbol.value(), c->type.value()) : QString(); };
    bar.onClose = [this] {
        if (m_onClose)
            m_onClose();
    };
    bar.height = kBarHeight;
    bar.cornerRadius = 0;
    bar.nativeWindow = true;
    v->addWidget(new WindowTitleBar(bar, this));

    const int chartHeight = chartHeightFor(kHeight - kBarHeight);
    m_loading = new QWidget(this);
    // The strip stands in the chart's place while loading, so it is given the chart's height plus
    // that of its header. refresh shows one of the two at a time.
    m_loading->setFixedHeight(chartHeight + DepthChartWidget::kHeaderHeight);
    auto* lv = new QVBoxLayout(m_loading);
    auto* strip = new QWidget(m_loading);
    strip->setFixedHeight(2);
    lv->addWidget(strip, 0, Qt::AlignVCenter);
    auto* loadingBar = new LoadingBar(true, 100, 2, 2000, strip);
    loadingBar->attachTo(strip);
    v->addWidget(m_loading);

    m_chart = new DepthChartWidget(this);
    m_chart->setChartHeight(chartHeight);
    v->addWidget(m_chart);
    auto* divider = new QWidget(this);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background:#4B4C4E;"));
    v->addWidget(divider);

    auto* lists = new QWidget(this);
    auto* lh = new QHBoxLayout(lists);
    lh->setContentsMargins(12, 0, 12, 0);
    lh->setSpacing(10);
    for (int side = 0; side < 2; ++side) {
        auto* col = new QWidget(lists);
        auto* column = new QVBoxLayout(col);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        const QString colour = side == 0 ? QStringLiteral("#5ECC89") : QStringLiteral("#ED201D");
        auto* header = new QLabel(col);
        header->setObjectName(side == 0 ? QStringLiteral("depth_bids_header") : QStringLiteral("depth_asks_header"));
        header->setContentsMargins(0, 6, 0, 6);
        column->addWidget(header);
        m_headers[side] = header;
        auto* titles = new DepthTitlesRow(col);
        m_titleRows[side] = titles;
        column->addWidget(titles);
        const bool bids = side == 0;
        for (int r = 0; r < DepthController::kListRows; ++r) {
            // Leaving clears the index only while it still names this row. If row 4 has already
            // set 4 when the leave event of row 3 arrives, the newer index survives.
            auto onHover = [this, bids, r](bool inside) {
                if (!m_controller)
                    return;
                Rx<std::optional<int>>& hovered = bids ? m_controller->hoveredBidIndex : m_controller->hoveredAskIndex;
                if (inside)
                    hovered.set(r);
                else if (hovered.value() == r)
                    hovered.set(std::nullopt);
            };
            auto* levelRow = new DepthLevelRow(QColor(colour), onHover, col);
            const QList<QLabel*>& cells = levelRow->cells();
            for (int c = 0; c < 3; ++c) {
                cells[c]->setObjectName(QStringLiteral("depth_%1_%2_%3").arg(side == 0 ? "bid" : "ask").arg(r).arg(c));
                cells[c]->setStyleSheet(c == 0 ? QStringLiteral("color:%1;").arg(colour) : QStringLiteral("color:#B2B2B2;"));
            }
            column->addWidget(levelRow);
            // The labels and the row widgets are kept in parallel lists with the same row index;
            // refresh writes the texts through the first and the bars through the second.
            m_rows[side] << cells;
            m_levelRows[side] << levelRow;
        }
        column->addStretch(1);
        lh->addWidget(col, 1);
    }
    v->addWidget(lists, 1);
    // Has to come after the loop above, because it writes to the title rows and headers stored
    // there.
    retranslate();
    if (m_controller) {
        for (RxNotifier* n : {m_controller->bookVersion.notifier(), m_controller->isLoading.notifier(),
                              m_controller->hoveredBidIndex.notifier(),
                              m_controller->hoveredAskIndex.notifier()})
            connect(n, &RxNotifier::changed, this, [this] { refresh(); });
    }
    // The notifiers report later changes only, so the state the controller already has is shown by
    // this first call.
    refresh();
}

void DepthPage::retranslate()
{
    const QStringList titles{lookUpText(QStringLiteral("price")), lookUpText(QStringLiteral("quantity")),
                             lookUpText(QStringLiteral("cumulative_quantity"))};
    // The header knows these rows only as QWidget, since DepthTitlesRow is local to this source
    // file; the constructor stores no other type here.
    for (QWidget* row : m_titleRows)
        static_cast<DepthTitlesRow*>(row)->setTexts(titles);
    for (int side = 0; side < 2; ++side) {
        const QString colour = side == 0 ? QStringLiteral("#5ECC89") : QStringLiteral("#ED201D");
        // Both values go in through one arg call, which replaces the markers in a single pass, so
        // a percent sign in the side's name is not taken for a marker. The name is escaped because
        // the label shows rich text.
        m_headers[side]->setText(QStringLiteral("<span style='color:%1'>●</span> <span style='color:%1;font-size:12px'>%2</span>")
                                     .arg(colour, DepthChartWidget::sideName(side == 0).toHtmlEscaped()));
    }
}

QString DepthPage::titleFor(const QString& symbol, const QString& type)
{
    return symbol + QStringLiteral(" · ") + type;
}

void DepthPage::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

// The title bar's height is taken off first, as chartHeightFor expects the height of the content
// alone.
void DepthPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int h = chartHeightFor(height() - kBarHeight);
    m_chart->setChartHeight(h);
}

// Counts levels, not widgets: with 3 bids it returns 3, with 50 it returns 10, and without a
// controller 0.
int DepthPage::rowCount(bool bids) const
{
    if (!m_controller)
        return 0;
    return int(std::min<std::size_t>(DepthController::kListRows,
                                     (bids ? m_controller->bidPoints() : m_controller->askPoints()).size()));
}

QString DepthPage::rowText(bool bids, int row, int column) const
{
    // QList::value gives a default for an index out of range, so a wrong row or column ends as a
    // null label and an empty text.
    return m_rows[bids ? 0 : 1].value(row).value(column) ? m_rows[bids ? 0 : 1][row][column]->text() : QString();
}

double DepthPage::levelShareAt(bool bids, int row) const
{
    const QList<QWidget*>& rows = m_levelRows[bids ? 0 : 1];
    // The cast relies on the constructor putting nothing but DepthLevelRow into these lists.
    return row >= 0 && row < rows.size() ? static_cast<DepthLevelRow*>(rows[row])->share() : 0;
}

QString DepthPage::sideHeaderText(bool bids) const
{
    return m_headers[bids ? 0 : 1]->text();
}

void DepthPage::refresh()
{
    if (!m_controller)
        return;
    const bool loading = m_controller->isLoading.value();
    m_loading->setVisible(loading);
    m_chart->setVisible(!loading);
    m_chart->setPoints(m_controller->bidPoints(), m_controller->askPoints());
    for (int side = 0; side < 2; ++side) {
        const std::vector<DepthPoint>& pts = side == 0 ? m_controller->bidPoints() : m_controller->askPoints();
        // Only the shown levels set the scale, so a large order deeper in the book does not shrink
        // the bars. Shown quantities of 2, 5 and 10 give shares of 0.2, 0.5 and 1.
        double largest = 0;
        for (std::size_t r = 0; r < pts.size() && r < std::size_t(DepthController::kListRows); ++r)
            largest = std::max(largest, pts[r].qty);
        const std::optional<int> hovered =
            side == 0 ? m_controller->hoveredBidIndex.value() : m_controller->hoveredAskIndex.value();
        // Runs over all ten rows, not just the filled ones, so that texts from a longer book are
        // cleared when it gets shorter.
        for (int r = 0; r < DepthController::kListRows; ++r) {
            const bool has = std::size_t(r) < pts.size();
            const QList<QLabel*>& cells = m_rows[side][r];
            const double price = has ? pts[std::size_t(r)].price : 0.0;
            cells[0]->setText(has ? shortestPrice(price) : QString());
            cells[1]->setText(has ? NumberFormatUtils::formatCompact(pts[std::size_t(r)].qty) : QString());
            cells[2]->setText(has ? NumberFormatUtils::formatCompact(pts[std::size_t(r)].cumulativeQty) : QString());
            // An empty optional is unequal to any row, and a hover over a row without a level is
            // ignored.
            static_cast<DepthLevelRow*>(m_levelRows[side][r])
                ->setLevel(has ? levelShare(pts[std::size_t(r)].qty, largest) : 0, has && hovered == r);
        }
    }
}

// Normalizes its parts the same way as buildOpenRequest does the arguments, so requests that
// differ in symbol case or outer blanks share a key: " btcusdt " with Spot and no mode gives
// "depth_BTCUSDT_Spot_".
QString DepthPage::singletonKey(const DepthOpenArgs& args)
{
    return QStringLiteral("depth_%1_%2_%3")
        .arg(args.symbol.trimmed().toUpper(), args.type.trimmed(), args.mode.value_or(QString()).trimmed());
}

AppWindowOpenRequest DepthPage::buildOpenRequest(const DepthOpenArgs& args)
{
    AppWindowOpenRequest request(AppWindowSceneType::depth, lookUpText(QStringLiteral("trading_depth")));
    request.titleKey = QStringLiteral("trading_depth");
    const QString mode = args.mode.value_or(QString()).trimmed();
    request.arguments.insert(QStringLiteral("symbol"), args.symbol.trimmed().toUpper());
    request.arguments.insert(QStringLiteral("type"), args.type.trimmed());
    // A blank mode travels as an invalid QVariant, which DepthStandalonePage turns back into an
    // empty optional.
    request.arguments.insert(QStringLiteral("mode"), mode.isEmpty() ? QVariant() : QVariant(mode));
    request.singletonKey = singletonKey(args);
    request.parentWindowId = args.parentWindowId;
    request.containerType = AppWindowContainerType::modalDialog;
    request.minSize = QSizeF(kWidth, kHeight);
    // Equal to the minimum size, in keeping with the fixed size set below.
    request.preferredSize = QSizeF(kWidth, kHeight);
    request.chrome.fixedSize = true;
    request.chrome.disableMaximizeButton = true;
    request.chrome.showSystemTitleBar = false;
    request.chrome.darkWindowTitleBar = false;
    request.chrome.linuxUseDialogTypeHint = false;
    request.chrome.backgroundColor = QColor::fromRgba(0xFF2E2E2E);
    return request;
}

// The arguments are taken by value, so the coroutine owns them across the wait. A failure to open
// is logged and not passed on to the caller.
QCoro::Task<void> DepthPage::show(QWidget* context, DepthOpenArgs args)
{
    auto* manager = tryFind<AppWindowManagerService>();
    if (!manager || args.symbol.trimmed().isEmpty() || args.type.trimmed().isEmpty())
        co_return;
    if (AppWindowSceneScope* scope = context ? AppWindowSceneScope::maybeOf(context) : nullptr) {
        const QString id = scope->entry().id().trimmed();
        // The window that contains the context replaces a parent id given by the caller; without
        // such a window the caller's id stays.
        if (!id.isEmpty())
            args.parentWindowId = id;
    }
    try {
        co_await manager->openWindow(buildOpenRequest(args));
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("[Depth][open] failed: ") + QString::fromUtf8(e.what());
    }
}

DepthStandalonePage::DepthStandalonePage(const AppWindowEntry& entry, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("depth_standalone_page"));
    const QString windowId = entry.id();
    m_tag = controllerTag(windowId);
    // Captures the id and not the entry, which is just a reference for the length of the
    // constructor. The manager is looked up when the window is closed.
    auto close = [windowId] {
        if (auto* manager = tryFind<AppWindowManagerService>())
            runDetached(manager->closeWindow(windowId));
    };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setAutoFillBackground(true);
    setStyleSheet(QStringLiteral("DepthStandalonePage{background:#303030;}"));
    const AppWindowArguments& a = entry.arguments();
    const QString symbol = a.value(QStringLiteral("symbol")).toString().trimmed();
    const QString type = a.value(QStringLiteral("type")).toString().trimmed();
    const QVariant modeArg = a.value(QStringLiteral("mode"));
    const std::optional<QString> mode = modeArg.isValid() && !modeArg.isNull() && !modeArg.toString().trimmed().isEmpty()
        ? std::optional<QString>(modeArg.toString().trimmed())
        : std::nullopt;
    if (symbol.isEmpty() || type.isEmpty()) {
        WindowTitleBar::Options bar;
        bar.title = entry.title();
        bar.onClose = close;
        bar.cornerRadius = 0;
        bar.nativeWindow = true;
        layout->addWidget(new WindowTitleBar(bar));
        auto* text = new QLabel(lookUpText(QStringLiteral("depth_window_invalid_params")));
        text->setObjectName(QStringLiteral("invalid_params_text"));
        text->setAlignment(Qt::AlignCenter);
        text->setStyleSheet(QStringLiteral("color:#B2B2B2;font-size:12px;"));
        layout->addWidget(text, 1);
        // No controller was registered on this path, and the empty tag tells the destructor to
        // skip the removal. m_page stays null.
        m_tag.clear();
        return;
    }
    auto controller = std::make_unique<DepthController>();
    // Done before the controller is handed over, because onInit loads the snapshot for the symbol,
    // type and mode set here.
    controller->setOrderData(symbol, type, mode);
    // The tag contains the window id, so depth windows open side by side each keep their own
    // controller. Ownership moves to the registry; the page works with the returned reference.
    DepthController& c = ServiceRegistry::instance().put(std::move(controller), false, m_tag);
    m_page = new DepthPage(&c, close);
    layout->addWidget(m_page);
}

DepthStandalonePage::~DepthStandalonePage()
{
    // Child widgets would otherwise be deleted by the QWidget destructor, after this body.
    // Deleting the page here makes sure that the view goes before the controller it listens to.
    delete m_page;
    m_page = nullptr;
    // The check covers a controller that has already been taken out of the registry.
    if (!m_tag.isEmpty() && ServiceRegistry::instance().isRegistered<DepthController>(m_tag))
        ServiceRegistry::instance().remove<DepthController>(m_tag, true);
}

} // namespace morvi
