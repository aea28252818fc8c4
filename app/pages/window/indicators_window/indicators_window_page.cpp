#include "pages/window/indicators_window/indicators_window_page.h"

#include <cmath>
#include <stdexcept>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QVariantAnimation>
#include <QScrollArea>
#include <QVBoxLayout>

#include "common/i18n/translation.h"
#include "common/widgets/icon_widget.h"
#include "common/widgets/tappable.h"
#include "common/widgets/text_widget.h"
#include "pages/window/chart_window/detached_task.h"
#include "global/service_registry.h"
#include "windowing/services/app_window_manager_service.h"
#include "windowing/services/app_window_scene_factory.h"
#include "windowing/widgets/app_window_scene_scope.h"
#include "windowing/widgets/window_title_bar.h"

namespace morvi {

namespace {

constexpr int kNavWidth = 160;
constexpr int kRowHeight = 44;
constexpr int kNavTop = 30;
const QColor kAccent(0xFF, 0x57, 0x14);
const QColor kNavGrey(0xB2, 0xB2, 0xB2);

QColor mix(const QColor& a, const QColor& b, qreal t)
{
    auto lerp = [t](int x, int y) { return int(std::lround(x + (y - x) * t)); };
    return QColor(lerp(a.red(), b.red()), lerp(a.green(), b.green()), lerp(a.blue(), b.blue()),
                  lerp(a.alpha(), b.alpha()));
}

// "Enabled" or "Disabled" on a fully rounded pill, 10 px by 5 px of inner space.
class StatusPill final : public QWidget
{
public:
    explicit StatusPill(QWidget* parent = nullptr)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("status_pill"));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    void setActive(bool active)
    {
        m_active = active;
        m_text = lookUpText(active ? QStringLiteral("enabled_label") : QStringLiteral("disabled_label"));
        updateGeometry();
        update();
    }
    QString text() const { return m_text; }
    QSize sizeHint() const override
    {
        const QFontMetrics fm(font());
        return {fm.horizontalAdvance(m_text) + 20, fm.height() + 10};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = rect();
        const qreal radius = std::min(r.width(), r.height()) / 2;
        p.setPen(Qt::NoPen);
        p.setBrush(m_active ? QColor(0xFF, 0x57, 0x14, 41) : QColor(0x3B, 0x3B, 0x3B));
        p.drawRoundedRect(r, radius, radius);
        p.setPen(m_active ? kAccent : QColor(0x80, 0x80, 0x80));
        p.drawText(r, Qt::AlignCenter, m_text);
    }

private:
    bool m_active = false;
    QString m_text;
};

// One option: check icon, id and full name, and the enabled/disabled pill.
class OptionCard final : public Tappable<QWidget>
{
public:
    OptionCard(const ChartIndicatorOption& option, bool active, std::function<void()> onTap, QWidget* parent)
        : Tappable<QWidget>(std::move(onTap), parent)
        , m_active(active)
        , m_progress(active ? 1.0 : 0.0)
    {
        setObjectName(QStringLiteral("indicator_card_") + option.id);
        setProperty("active", active);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(14, 14, 14, 14);
        row->setSpacing(0);
        IconOptions icon;
        icon.size = 16;
        m_check = IconWidget::svg(checkAsset(active), icon);
        row->addWidget(m_check);
        row->addSpacing(10);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        auto* id = new QLabel(lookUpText(option.id));
        id->setStyleSheet(QStringLiteral("color:#FFFFFF;font-size:12px;"));
        id->setMinimumWidth(0);
        auto* full = new QLabel(lookUpText(option.fullName));
        full->setMinimumWidth(0);
        full->setStyleSheet(QStringLiteral("color:#808080;font-size:11px;"));
        texts->addWidget(id);
        texts->addWidget(full);
        row->addLayout(texts, 1);
        row->addSpacing(12);
        m_pill = new StatusPill;
        m_pill->setActive(active);
        row->addWidget(m_pill, 0, Qt::AlignVCenter);
        m_fade = new QVariantAnimation(this);
        m_fade->setDuration(160);
        QObject::connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_progress = v.toReal();
            update();
        });
    }

    // The new state at once; the fill and border follow over 160 ms.
    void setActive(bool active)
    {
        if (active == m_active)
            return;
        m_active = active;
        setProperty("active", active);
        m_check->setName(checkAsset(active));
        m_pill->setActive(active);
        m_fade->stop();
        m_fade->setStartValue(m_progress);
        m_fade->setEndValue(active ? 1.0 : 0.0);
        if (isVisible()) {
            m_fade->start();
        } else {
            m_progress = active ? 1.0 : 0.0;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor fill = mix(QColor(0x30, 0x30, 0x30), QColor(0xFF, 0x57, 0x14, 31), m_progress);
        const QColor border = mix(QColor(0x3B, 0x3B, 0x3B), QColor(0xFF, 0x57, 0x14, 230), m_progress);
        p.setPen(QPen(border, 1));
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }

private:
    static QString checkAsset(bool active)
    {
        return active ? QStringLiteral("assets/svg/checked.svg") : QStringLiteral("assets/svg/check.svg");
    }

    bool m_active;
    qreal m_progress;
    IconWidget* m_check = nullptr;
    StatusPill* m_pill = nullptr;
    QVariantAnimation* m_fade = nullptr;
};

// The sliding band behind the selected category.
class Highlight final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QLinearGradient g(0, 0, width(), 0);
        g.setColorAt(0, QColor(0xFF, 0x57, 0x14, 0));
        g.setColorAt(1, QColor(0xFF, 0x57, 0x14, 60));
        p.fillRect(rect(), g);
        p.fillRect(QRect(0, 0, width(), 1), QColor(0xFF, 0x57, 0x14, 90));
        p.fillRect(QRect(0, height() - 1, width(), 1), QColor(0xFF, 0x57, 0x14, 90));
        p.fillRect(QRect(width() - 2, 0, 2, height()), kAccent);
    }
};

} // namespace

IndicatorsWindowController::IndicatorsWindowController(IndicatorListRef indicators, IndicatorToggleCallback onToggle,
                                                       QObject* parent)
    : QObject(parent)
    , m_ref(indicators)
    , m_onToggle(std::move(onToggle))
{
    if (!m_ref.get())
        m_ownList = std::make_unique<ChartIndicatorList>();
}

ChartIndicatorList& IndicatorsWindowController::list() const
{
    if (ChartIndicatorList* l = m_ref.get())
        return *l;
    if (!m_ownList)
        const_cast<IndicatorsWindowController*>(this)->m_ownList = std::make_unique<ChartIndicatorList>();
    return *m_ownList;
}

void IndicatorsWindowController::changeTab(int index)
{
    if (index < 0 || index >= int(categories().size()))
        return;
    selectedIndex.set(index);
}

bool IndicatorsWindowController::isIndicatorActive(const ChartIndicatorOption& option) const
{
    return isChartIndicatorActive(list(), option);
}

void IndicatorsWindowController::toggleIndicator(const ChartIndicatorOption& option)
{
    if (m_onToggle && m_ref.get()) {
        m_onToggle(option);
        return;
    }
    toggleChartIndicatorByList(list(), option);
}

int IndicatorsWindowController::indicatorCount() const
{
    return int(list().size());
}

IndicatorsWindowPage::IndicatorsWindowPage(IndicatorListRef indicators, IndicatorToggleCallback onToggle,
                                           QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("indicators_window_page"));
    m_controller = new IndicatorsWindowController(indicators, std::move(onToggle), this);
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    m_nav = new QWidget;
    m_nav->setFixedWidth(kNavWidth);
    m_nav->setAutoFillBackground(true);
    QPalette navPalette = m_nav->palette();
    navPalette.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
    m_nav->setPalette(navPalette);
    m_highlight = new Highlight(m_nav);
    m_highlight->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_highlight->setGeometry(0, kNavTop, kNavWidth, kRowHeight);
    for (int i = 0; i < int(m_controller->categories().size()); ++i) {
        auto* navRow = new Tappable<QWidget>([this, i] { m_controller->changeTab(i); }, m_nav);
        navRow->setObjectName(QStringLiteral("indicator_category_%1").arg(i));
        navRow->setGeometry(0, kNavTop + i * kRowHeight, kNavWidth, kRowHeight);
        auto* label = new TextWidget(m_controller->categories()[std::size_t(i)].titleKey,
                                     TextStyle{.color = kNavGrey, .fontSize = 12}, navRow);
        label->setObjectName(QStringLiteral("title"));
        label->setMaxLines(1);
        label->setSoftWrap(false);
        label->setOverflow(TextOverflow::ellipsis);
        label->setGeometry(20, 0, kNavWidth - 30, kRowHeight);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_navRows << navRow;
    }
    row->addWidget(m_nav);

    auto* area = new QWidget;
    auto* column = new QVBoxLayout(area);
    column->setContentsMargins(0, 20, 0, 0);
    column->setSpacing(0);
    auto* header = new QVBoxLayout;
    header->setContentsMargins(15, 0, 15, 12);
    header->setSpacing(6);
    m_title = new QLabel;
    m_title->setStyleSheet(QStringLiteral("color:#FFFFFF;font-size:12px;"));
    m_hint = new QLabel;
    m_hint->setObjectName(QStringLiteral("indicator_hint"));
    m_hint->setStyleSheet(QStringLiteral("color:#808080;font-size:11px;"));
    m_hint->setWordWrap(true);
    header->addWidget(m_title);
    header->addWidget(m_hint);
    column->addLayout(header);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    m_cards = new QWidget;
    m_cards->setStyleSheet(QStringLiteral("background:transparent;"));
    m_cardsLayout = new QVBoxLayout(m_cards);
    m_cardsLayout->setContentsMargins(15, 0, 15, 15);
    m_cardsLayout->setSpacing(10);
    scroll->setWidget(m_cards);
    column->addWidget(scroll, 1);
    row->addWidget(area, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new WindowBody(content, false, QColor(0x26, 0x26, 0x26)));

    m_controller->selectedIndex.listen(this, [this](int) {
        rebuildNav();
        rebuildContent();
    });
    m_controller->list().listen(this, [this](const auto&) { rebuildContent(); });
    rebuildNav();
    rebuildContent();
}

QWidget* IndicatorsWindowPage::categoryRow(int index) const
{
    return index >= 0 && index < m_navRows.size() ? m_navRows[index] : nullptr;
}

QWidget* IndicatorsWindowPage::cardFor(const QString& optionId) const
{
    for (const auto& [id, card] : m_cardWidgets)
        if (id == optionId)
            return card;
    return nullptr;
}

void IndicatorsWindowPage::rebuildNav()
{
    const int selected = m_controller->selectedIndex.value();
    for (int i = 0; i < m_navRows.size(); ++i) {
        auto* label = m_navRows[i]->findChild<TextWidget*>(QStringLiteral("title"));
        const bool on = i == selected;
        label->setWeight(on ? 600 : 400);
        const QColor target = on ? QColor(Qt::white) : kNavGrey;
        if (label->color() == target)
            continue;
        if (!isVisible()) {
            label->setColor(target);
            continue;
        }
        auto* fade = new QVariantAnimation(label);
        fade->setDuration(180);
        fade->setStartValue(label->color());
        fade->setEndValue(target);
        QObject::connect(fade, &QVariantAnimation::valueChanged, label,
                         [label](const QVariant& v) { label->setColor(v.value<QColor>()); });
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }
    const QPoint target(0, kNavTop + kRowHeight * selected);
    // Above the rows: an app style sheet may paint their backgrounds; the band is translucent.
    m_highlight->raise();
    if (!isVisible()) {
        m_highlight->move(target);
        return;
    }
    auto* slide = new QPropertyAnimation(m_highlight, "pos", m_highlight);
    slide->setDuration(180);
    slide->setEasingCurve(QEasingCurve::InOutCubic);
    slide->setEndValue(target);
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

void IndicatorsWindowPage::rebuildContent()
{
    const IndicatorsCategoryGroup& group = m_controller->currentCategory();
    m_title->setText(lookUpText(group.titleKey));
    m_hint->setText(lookUpTextWithParams(QStringLiteral("toggle_indicator_hint"),
                                         {{QStringLiteral("count"), QString::number(m_controller->indicatorCount())}}));
    // The same category again (the list changed): the cards follow in place, so their change animates.
    const int selected = m_controller->selectedIndex.value();
    if (selected == m_cardsCategory && std::size_t(m_cardWidgets.size()) == group.options.size()) {
        for (std::size_t i = 0; i < group.options.size(); ++i)
            static_cast<OptionCard*>(m_cardWidgets[qsizetype(i)].second)
                ->setActive(m_controller->isIndicatorActive(group.options[i]));
        return;
    }
    m_cardsCategory = selected;
    for (const auto& [id, card] : m_cardWidgets) {
        card->hide();
        card->deleteLater();
    }
    m_cardWidgets.clear();
    while (QLayoutItem* item = m_cardsLayout->takeAt(0))
        delete item;
    for (const ChartIndicatorOption& option : group.options) {
        auto* card = new OptionCard(option, m_controller->isIndicatorActive(option),
                                    [this, option] { m_controller->toggleIndicator(option); }, m_cards);
        m_cardsLayout->addWidget(card);
        m_cardWidgets.append({option.id, card});
    }
    m_cardsLayout->addStretch(1);
}

AppWindowOpenRequest IndicatorsWindowPage::buildOpenRequest(IndicatorListRef indicators,
                                                            IndicatorToggleCallback onToggle,
                                                            std::optional<QString> parentWindowId)
{
    AppWindowOpenRequest request(AppWindowSceneType::indicators, lookUpText(QStringLiteral("indicator")));
    request.titleKey = QStringLiteral("indicator");
    request.singletonKey = QStringLiteral("indicators_") + QString::number(quintptr(indicators.list));
    request.parentWindowId = parentWindowId;
    request.arguments.insert(QStringLiteral("indicators"), QVariant::fromValue(indicators));
    request.arguments.insert(QStringLiteral("onToggleIndicator"),
                             onToggle ? QVariant::fromValue(onToggle) : QVariant());
    request.containerType = AppWindowContainerType::regular;
    request.preferredSize = QSizeF(560, 520);
    request.minSize = QSizeF(560, 520);
    request.chrome.fixedSize = true;
    request.chrome.disableMaximizeButton = true;
    request.chrome.showSystemTitleBar = false;
    request.chrome.darkWindowTitleBar = false;
    request.chrome.linuxUseDialogTypeHint = false;
    request.chrome.backgroundColor = QColor::fromRgba(0xFF2E2E2E);
    request.chrome.titleBarColor = QColor::fromRgba(0xFF303030);
    return request;
}

QCoro::Task<void> IndicatorsWindowPage::show(QWidget* context, IndicatorListRef indicators,
                                            IndicatorToggleCallback onToggle)
{
    auto* manager = tryFind<AppWindowManagerService>();
    if (!manager)
        throw std::logic_error(lookUpText(QStringLiteral("indicator_window_manager_not_registered")).toStdString());
    std::optional<QString> parent;
    if (AppWindowSceneScope* scope = context ? AppWindowSceneScope::maybeOf(context) : nullptr) {
        const QString id = scope->entry().id().trimmed();
        if (!id.isEmpty())
            parent = id;
    }
    AppWindowOpenRequest request = buildOpenRequest(indicators, std::move(onToggle), parent);
    co_await manager->openWindow(std::move(request));
}

IndicatorsStandalonePage::IndicatorsStandalonePage(const AppWindowEntry& entry, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("indicators_standalone_page"));
    const QVariant listArg = entry.arguments().value(QStringLiteral("indicators"));
    const QVariant toggleArg = entry.arguments().value(QStringLiteral("onToggleIndicator"));
    IndicatorListRef ref = listArg.canConvert<IndicatorListRef>() ? listArg.value<IndicatorListRef>() : IndicatorListRef{};
    IndicatorToggleCallback toggle =
        toggleArg.canConvert<IndicatorToggleCallback>() ? toggleArg.value<IndicatorToggleCallback>() : nullptr;
    const QString windowId = entry.id();
    auto close = [windowId] {
        if (auto* manager = tryFind<AppWindowManagerService>())
            runDetached(manager->closeWindow(windowId));
    };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setAutoFillBackground(true);
    setStyleSheet(QStringLiteral("IndicatorsStandalonePage{background:#303030;}"));
    WindowTitleBar::Options bar;
    // As its text key when it is the default title: the bar follows a language change.
    bar.title = entry.title() == lookUpText(QStringLiteral("indicator")) ? QStringLiteral("indicator") : entry.title();
    bar.onClose = close;
    bar.cornerRadius = 0;
    bar.nativeWindow = true;
    layout->addWidget(new WindowTitleBar(bar));
    m_page = new IndicatorsWindowPage(ref, toggle);
    layout->addWidget(m_page, 1);
}

} // namespace morvi
