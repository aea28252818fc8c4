/*
 * Builds the main screen and switches its tab pages as the shared controller's index changes. The
 * frame is put together once in the constructor; a controller update then passes through
 * buildTabContent() to syncLazyTabHost(), which creates a page on its first visit and afterwards
 * just brings it to the front. Sizes follow a separate path: each resize is turned into a stable
 * content size before the column is laid out. The full-screen mask comes from ConfigService and is
 * kept outside the column, so it covers the whole page whatever size the content has.
 */
#include "pages/main/main_page.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "common/services/config_service.h"
#include "common/style/app_theme.h"
#include "common/widgets/text_widget.h"
#include "global/service_registry.h"
#include "pages/analysis/analysis_page.h"
#include "pages/main/app_bar_widgets.h"
#include "pages/main/footer_widgets.h"
#include "pages/main/left_bar.h"
#include "pages/main/main_controller.h"
#include "pages/shell/main_shell_links.h"

namespace morvi {

namespace {

// Placeholder titles in tab order for indexes 0 to 4. Tab 5 has its own page and needs none.
const std::array<const char*, 5> kTabTitleKeys{"trade_nav", "market_insight_title", "market_quotes", "blueprint",
                                               "extensions"};

// The 1 px line between the left bar and the tab pages.
class VerticalDivider final : public QWidget
{
public:
    VerticalDivider() { setFixedWidth(1); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor::fromRgba(0xFF3A3A3A));
    }
};

} // namespace

KeepAliveTabPage::KeepAliveTabPage(int index, QWidget* page, QWidget* parent)
    : QWidget(parent)
    , m_page(page)
{
    setObjectName(QStringLiteral("main_tab_%1").arg(index));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout makes the page a child of this wrapper, so the two are destroyed together.
    layout->addWidget(page);
}

MainTabPlaceholder::MainTabPlaceholder(const QString& titleKey, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("main_tab_placeholder"));
    auto* layout = new QVBoxLayout(this);
    auto* title = new TextWidget(titleKey, TextStyle{QColor::fromRgba(0xFF808080), 16, 500, std::nullopt});
    title->setTextAlign(Qt::AlignCenter);
    layout->addWidget(title, 0, Qt::AlignCenter);
}

MainPage::MainPage(QWidget* parent)
    : QWidget(parent)
    , m_controller(&ServiceRegistry::instance().putIfAbsent<MainController>(
          [] { return std::make_unique<MainController>(); }))
{
    setObjectName(QStringLiteral("main_page"));
    m_content = buildMainColumn();
    m_content->setParent(this);
    // Without the service there is nothing to listen to, and the page runs without a mask. Both
    // values are watched because visibility and widget can change separately.
    if (auto* config = tryFind<ConfigService>()) {
        config->fullMaskVisible().listen(this, [this](const auto&) { rebuildMask(); });
        config->fullMaskWidget().listen(this, [this](const auto&) { rebuildMask(); });
    }
    // Picks up a mask that was already showing before this page existed.
    rebuildMask();
}

MainPage::~MainPage() = default;

QWidget* MainPage::buildTabPage(int index)
{
    // This page is created directly; the others come from factories registered in MainShellLinks.
    // An empty factory, or one that returns null, leads to the placeholder below.
    if (index == 5)
        return new AnalysisPage;
    const MainShellLinks& links = MainShellLinks::instance();
    if (index >= 0 && index < 5 && links.tabPages[std::size_t(index)])
        if (QWidget* page = links.tabPages[std::size_t(index)]())
            return page;
    // The clamp keeps the array access in range for a bad index: -1 shows the title of tab 0 and 9
    // that of tab 4.
    return new MainTabPlaceholder(QString::fromLatin1(kTabTitleKeys[std::size_t(std::clamp(index, 0, 4))]));
}

QWidget* MainPage::buildMainColumn()
{
    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("main_column"));
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_appBar = new AppBarWidgets;
    layout->addWidget(m_appBar);
    auto* middle = new QHBoxLayout;
    middle->setContentsMargins(0, 0, 0, 0);
    middle->setSpacing(0);
    m_leftBar = new LeftBar;
    middle->addWidget(m_leftBar);
    middle->addWidget(new VerticalDivider);
    m_tabs = new QStackedWidget;
    m_tabs->setObjectName(QStringLiteral("main_tab_host"));
    middle->addWidget(m_tabs, 1);
    layout->addLayout(middle, 1);
    m_footer = new FooterWidgets;
    layout->addWidget(m_footer);
    connect(m_controller, &Controller::updated, this, [this](const QString& id) {
        if (id == MainController::kNavUpdateId)
            buildTabContent();
    });
    // Needs m_tabs in place. It shows the tab that is already active, for which no update will
    // arrive.
    buildTabContent();
    return column;
}

void MainPage::buildTabContent()
{
    int index = m_controller ? m_controller->activeNavIndex() : 0;
    if (index < 0 || index >= MainController::kTabCount)
        index = 0;
    syncLazyTabHost(index);
}

void MainPage::syncLazyTabHost(int index)
{
    // Updates can repeat the same index, as MainController::initData() does; those stop here.
    if (index == m_lastSyncedTab)
        return;
    m_lastSyncedTab = index;
    // Pages are built the first time they show and then kept.
    KeepAliveTabPage*& slot = m_tabPages[std::size_t(index)];
    // slot is a reference into m_tabPages, so the assignment below also records the page for later
    // visits.
    if (!slot) {
        slot = new KeepAliveTabPage(index, buildTabPage(index));
        m_tabs->addWidget(slot);
    }
    m_tabs->setCurrentWidget(slot);
}

// Stays null for a tab that has not been visited, so it can't be used to force a page to be built.
QWidget* MainPage::tabPage(int index) const
{
    if (index < 0 || index >= MainController::kTabCount)
        return nullptr;
    KeepAliveTabPage* slot = m_tabPages[std::size_t(index)];
    return slot ? slot->page() : nullptr;
}

int MainPage::shownTabIndex() const
{
    // Asks the stack itself instead of trusting m_lastSyncedTab; -1 means none of the built pages
    // is current.
    for (std::size_t i = 0; i < m_tabPages.size(); ++i)
        if (m_tabPages[i] && m_tabs->currentWidget() == m_tabPages[i])
            return int(i);
    return -1;
}

void MainPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutContent();
}

void MainPage::layoutContent()
{
    const QSizeF raw = ShellGeometry::resolveRawContentSize(width(), height());
    const QSizeF effective = m_stable.resolve(raw);
    // An empty size hides the column instead of squeezing its layout to nothing; the next usable
    // size shows it again.
    if (effective.width() <= 0 || effective.height() <= 0) {
        m_content->hide();
    } else {
        // Laid out at the effective size from the top-left; what lies outside is clipped.
        m_content->setGeometry(QRect(QPoint(0, 0), effective.toSize()));
        m_content->show();
    }
    // The mask follows the real page size, not the effective one.
    if (m_maskView)
        m_maskView->setGeometry(rect());
}

// Makes the shown mask match the service's two values. It may be called at any time and repeats
// without harm: the same view is just resized and raised again.
void MainPage::rebuildMask()
{
    auto* config = tryFind<ConfigService>();
    QWidget* view = nullptr;
    // The cast gives null when no widget is set, which is then treated like a hidden mask.
    if (config && config->fullMaskVisible().value())
        view = qobject_cast<QWidget*>(config->fullMaskWidget().value().data());
    if (m_maskView && m_maskView != view) {
        // Mask views are handed over without an owner: the page that showed one disposes of it.
        m_maskView->hide();
        // Deleted only while it is still a child of this page; a view that has been moved to
        // another parent belongs there.
        if (m_maskView->parentWidget() == this)
            m_maskView->deleteLater();
        m_maskView = nullptr;
    }
    if (!view)
        return;
    // setParent() hides a widget, so the explicit show() below is needed even for a view that was
    // visible before.
    if (view->parentWidget() != this)
        view->setParent(this);
    m_maskView = view;
    view->setGeometry(rect());
    view->show();
    // Keeps the mask above the column, which is its sibling.
    view->raise();
}

void MainPage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(AppColors::kPageBackground));
}

} // namespace morvi
