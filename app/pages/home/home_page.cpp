#include "pages/home/home_page.h"

#include "pages/home/resources/resource_management_page.h"

#include <cmath>

#include <QDebug>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "global/clock.h"
#include "global/service_registry.h"
#include "pages/home/chart_board/chart_widget.h"
#include "pages/home/data_list/home_data_list_page.h"
#include "pages/home/home_controller.h"
#include "pages/home/market_list/market_price_widget.h"

namespace morvi {

namespace {

// A visible divider line.
class DividerLine final : public QWidget
{
public:
    explicit DividerLine(QWidget* parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor::fromRgba(HomePageLayout::kDividerColor));
    }
};

int px(double v)
{
    return int(std::lround(v));
}

} // namespace

HomeDividerHandle::HomeDividerHandle(Qt::Orientation axis, QWidget* parent)
    : QWidget(parent)
    , m_axis(axis)
{
    setCursor(axis == Qt::Horizontal ? Qt::SplitHCursor : Qt::SplitVCursor);
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(false);
}

void HomeDividerHandle::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_dragging = true;
    m_last = event->globalPosition();
    if (onStart)
        onStart();
    event->accept();
}

void HomeDividerHandle::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging)
        return;
    const QPointF now = event->globalPosition();
    const double delta = m_axis == Qt::Horizontal ? now.x() - m_last.x() : now.y() - m_last.y();
    m_last = now;
    if (delta != 0 && onUpdate)
        onUpdate(delta);
    event->accept();
}

void HomeDividerHandle::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_dragging || event->button() != Qt::LeftButton)
        return;
    m_dragging = false;
    if (onEnd)
        onEnd();
    event->accept();
}

HomePage::HomePage(QWidget* parent, ChartAreaBuild chartArea)
    : QWidget(parent)
    , m_layout(new HomePageLayout(this))
{
    setObjectName(QStringLiteral("home_page"));
    setAttribute(Qt::WA_TranslucentBackground);

    m_marketList = buildMarketList();
    m_resource = buildResourceManagement(chartArea);
    // The slot keeps its place in the layout from the start; the board fills it (it paints no
    // background of its own, so the first frame shows the page behind it, as the board does).
    m_chartArea = new QWidget;
    auto* chartSlot = new QVBoxLayout(m_chartArea);
    chartSlot->setContentsMargins(0, 0, 0, 0);
    chartSlot->setSpacing(0);
    m_tables = buildDataList();
    for (QWidget* pane : {m_marketList, m_resource, m_chartArea, m_tables})
        pane->setParent(this);
    m_marketList->setObjectName(QStringLiteral("home_market_list_slot"));
    m_resource->setObjectName(QStringLiteral("home_resource_slot"));
    m_chartArea->setObjectName(QStringLiteral("home_chart_area_slot"));
    m_tables->setObjectName(QStringLiteral("home_data_list_slot"));

    m_columnLine = new DividerLine(this);
    m_rightLine = new DividerLine(this);
    m_leftLine = new DividerLine(this);

    auto* column = new HomeDividerHandle(Qt::Horizontal, this);
    column->setObjectName(QStringLiteral("home_column_divider"));
    column->onStart = [this] { m_layout->setVerticalDragging(true); };
    column->onEnd = [this] { m_layout->setVerticalDragging(false); };
    column->onUpdate = [this](double delta) {
        if (m_columns.usableWidth > 0)
            m_layout->updateLeftWidthFraction(delta, m_columns.usableWidth);
    };
    auto* right = new HomeDividerHandle(Qt::Vertical, this);
    right->setObjectName(QStringLiteral("home_chart_divider"));
    right->onStart = [this] { m_layout->setHorizontalDragging(true); };
    right->onEnd = [this] { m_layout->setHorizontalDragging(false); };
    right->onUpdate = [this](double delta) {
        if (m_right.usableHeight > 0)
            m_layout->updateTopHeightFraction(delta, m_right.usableHeight, m_right.lowerFraction,
                                              m_right.upperFraction);
    };
    auto* left = new HomeDividerHandle(Qt::Vertical, this);
    left->setObjectName(QStringLiteral("home_market_divider"));
    left->onStart = [this] { m_layout->setMarketDragging(true); };
    left->onEnd = [this] { m_layout->setMarketDragging(false); };
    left->onUpdate = [this](double delta) {
        if (m_leftHeight > 0)
            m_layout->updateMarketPaneFraction(delta, m_leftHeight, m_leftShares.topShare, m_leftShares.bottomShare);
    };
    m_columnHandle = column;
    m_rightHandle = right;
    m_leftHandle = left;

    connect(m_layout, &HomePageLayout::updated, this, [this] { relayout(); });

    if (chartArea == ChartAreaBuild::now) {
        fillChartArea();
    } else {
        QPointer<HomePage> self(this);
        Clock::instance().afterFrame([self] {
            if (self)
                self->fillChartArea();
        });
    }
}

HomePage::~HomePage() = default;

// The market list takes this slot.
QWidget* HomePage::buildMarketList()
{
    return new MarketPriceWidget;
}

// The blueprint packages are read when the chart board is built: both wait for the first frame.
QWidget* HomePage::buildResourceManagement(ChartAreaBuild when)
{
    return new ResourceManagementPage(nullptr, when == ChartAreaBuild::now
                                                   ? ResourceManagementPage::WorkspaceLoad::now
                                                   : ResourceManagementPage::WorkspaceLoad::afterFirstFrame);
}

void HomePage::fillChartArea()
{
    if (m_chartBoard)
        return;
    m_chartBoard = new ChartWidget(tryFind<HomeController>());
    m_chartArea->layout()->addWidget(m_chartBoard);
    // Shown in this turn, not the layout's next one.
    if (m_chartArea->isVisible())
        m_chartBoard->show();
}

QWidget* HomePage::buildDataList()
{
    return new HomeDataListPage;
}

void HomePage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void HomePage::relayout()
{
    // The default size of a page not yet placed would fix the market list's first share.
    if (!testAttribute(Qt::WA_Resized) && !isVisible())
        return;
    const double w = width();
    const double h = std::max(0, height());
    m_columns = resolveHomeColumns(w, m_layout->leftWidth.value());
    const int leftW = px(m_columns.leftWidth);
    const int rightX = leftW + int(HomePageLayout::dividerThickness);
    const int rightW = std::max(0, px(m_columns.leftWidth + m_columns.rightWidth) - leftW);

    // Left column: market list, line, strip, resource management.
    m_leftHeight = h;
    const HomeLeftColumnGeometry left = resolveHomeLeftColumn(h, *m_layout);
    m_leftShares = left.shares;
    const int lineH = int(HomePageLayout::dividerThickness);
    const int stripH = int(HomePageLayout::dividerHandleThickness);
    m_marketList->setGeometry(0, 0, leftW, left.marketHeight);
    m_leftLine->setGeometry(0, left.marketHeight, leftW, lineH);
    m_leftHandle->setGeometry(0, left.marketHeight + lineH, leftW, stripH);
    m_resource->setGeometry(0, left.marketHeight + lineH + stripH, leftW, left.resourceHeight);

    m_columnLine->setGeometry(leftW, 0, int(HomePageLayout::dividerThickness), int(h));

    // Right column: chart area, line, tables; the strip lies over the line.
    m_right = resolveHomeRightColumn(h, m_layout->topHeightFraction.value());
    const int boardH = px(m_right.boardHeight);
    const int tablesH = std::max(0, px(m_right.usableHeight) - boardH);
    m_chartArea->setGeometry(rightX, 0, rightW, boardH);
    m_rightLine->setGeometry(rightX, boardH, rightW, lineH);
    m_tables->setGeometry(rightX, boardH + lineH, rightW, tablesH);
    m_rightHandle->setGeometry(rightX, px(m_right.handleTop), rightW, stripH);

    m_columnHandle->setGeometry(px(m_columns.handleLeft), 0, int(HomePageLayout::dividerHandleThickness), int(h));
    if (w > 0 && h > 0 && m_loggedSize != size()) {
        m_loggedSize = size();
        qDebug().noquote() << QStringLiteral("[HomePage][layout] width=%1 height=%2 left=%3 board=%4")
                                  .arg(int(w))
                                  .arg(int(h))
                                  .arg(leftW)
                                  .arg(boardH);
    }
    m_rightHandle->raise();
    m_columnHandle->raise();
}

} // namespace morvi
