/*
 * Shows on a chart which blueprint is mounted on it, and lets another be dropped there. The badge
 * looks the mount up again when mounts or accounts change and keeps a copy that sizing, painting
 * and clicking read. A size change runs through an animation whose steps resize the surrounding
 * overlay and make the chart lay out again. The drop target filters the chart's drag events and
 * passes a drop to a coroutine, which checks market, permission and compilation before it asks for
 * the mount window.
 */
#include "pages/window/blueprint_trade_mount/blueprint_mount_badge.h"

#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QCoreApplication>
#include <QResizeEvent>
#include <QFile>
#include <QLayout>
#include <QDebug>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>
#include <QToolTip>
#include <QVariantAnimation>

#include "blueprint_app/editor/blueprint_controller.h"
#include "blueprint_app/services/blueprint_trade_mount_service.h"
#include "common/i18n/translation.h"
#include "common/services/account/api_account_service.h"
#include "common/utils/account_key_utils.h"
#include "common/widgets/private/svg_asset_cache.h"
#include "global/service_registry.h"
#include "pages/home/resources/resource_blueprint_hooks.h"
#include "pages/window/blueprint_trade_mount/blueprint_trade_mount_dialog.h"
#include "pages/window/blueprint_trade_mount/blueprint_trade_mount_rules.h"
#include "pages/window/blueprint_trade_mount/blueprint_trade_mount_save.h"
#include "pages/window/chart_window/detached_task.h"
#include "windowing/widgets/app_window_scene_scope.h"

namespace morvi {

namespace {

constexpr QRgb kGreen = 0xFF5ECC89;
constexpr QRgb kGrey = 0xFF808080;

QString currentAccountKey()
{
    return trade_mount::accountKeyOf(BlueprintTradeMountDialog::currentAccountSnapshot());
}

// The hint over a chart while a blueprint hovers it.
class DropHint final : public QWidget
{
public:
    explicit DropHint(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("blueprint_drop_hint"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor accent = QColor::fromRgba(trade_mount::kAccent);
        QColor tint = accent;
        tint.setAlphaF(0.08);
        p.fillRect(rect(), tint);
        QColor border = accent;
        border.setAlphaF(0.75);
        p.setPen(QPen(border, 1));
        // A one pixel outline reaches one past the rectangle's width and height: a 100 by 50 hint
        // needs 99 by 49 to keep its right and bottom edges visible.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
        const QRect badge(width() / 2 - 24, height() / 2 - 24, 48, 48);
        p.setBrush(QColor(0x1E, 0x1E, 0x1E));
        p.setPen(QPen(accent, 1));
        p.drawRoundedRect(badge, 8, 8);
        QFile file(SvgAssetCache::resourcePath(QStringLiteral("assets/svg/blueprint.svg")));
        // A file that does not open gives empty data and an invalid renderer, and the badge is
        // then drawn without its icon.
        QSvgRenderer svg(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
        if (svg.isValid())
            svg.render(&p, QRectF(badge.adjusted(12, 12, -12, -12)));
    }
};

QString payloadId(const QMimeData* mime)
{
    if (!mime || !mime->hasFormat(QString::fromLatin1(kBlueprintTradeMountDragMime)))
        return {};
    return QString::fromUtf8(mime->data(QString::fromLatin1(kBlueprintTradeMountDragMime))).trimmed();
}

} // namespace

// --- badge ---------------------------------------------------------------------------------------------------

ChartMountedBlueprintBadge::ChartMountedBlueprintBadge(MountChartTargetSource target, QWidget* parent)
    : QWidget(parent)
    , m_target(std::move(target))
    , m_resize(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("chart_mounted_blueprint_badge"));
    setCursor(Qt::PointingHandCursor);
    m_resize->setDuration(kResizeMs);
    m_resize->setEasingCurve(QEasingCurve::InOutCubic);
    // Each step changes what sizeHint returns, so the layout, the overlay and the chart have to
    // follow.
    connect(m_resize, &QVariantAnimation::valueChanged, this, [this] {
        updateGeometry();
        fitParent();
        update();
    });
    m_tooltip.setSingleShot(true);
    m_tooltip.setInterval(kTooltipDelayMs);
    connect(&m_tooltip, &QTimer::timeout, this, [this] {
        // The mount or the pointer may have gone during the delay.
        if (m_mount && underMouse())
            QToolTip::showText(QCursor::pos(), m_mount->blueprintName(), this);
    });
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Both services are optional; if one is not registered, its changes simply trigger no refresh.
    if (auto* store = tryFind<BlueprintTradeMountService>())
        connect(store->mounts.notifier(), &RxNotifier::changed, this, &ChartMountedBlueprintBadge::refresh);
    if (auto* accounts = tryFind<ApiAccountService>())
        connect(accounts, &ApiAccountService::accountsChanged, this, &ChartMountedBlueprintBadge::refresh);
    // The mounts stopped while the app quits would have the badge lay out a chart whose window is being taken
    // down (a chart window's chart goes after its controller).
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { m_quitting = true; });
    refresh();
}

// Resolves the mount for the chart's present symbol, market and account, stores it, and lays the
// badge out again only if something it shows has changed.
void ChartMountedBlueprintBadge::refresh()
{
    if (m_quitting)
        return;
    std::optional<BlueprintTradeMount> next;
    // The mounts are the editor controller's: without it the badge shows nothing.
    if (auto* store = tryFind<BlueprintTradeMountService>(); store && m_target && trade_mount::editorControllerRegistered()) {
        const MountChartTarget t = m_target();
        next = trade_mount::resolveChartMount(store->mounts.items(), currentAccountKey(), t.marketType, t.symbol);
    }
    // Only presence, id, status and name count as visible changes. The copy is replaced even
    // without one, so openEditor passes on the latest mount data.
    const bool changed = next.has_value() != m_mount.has_value()
        || (next && (next->id() != m_mount->id() || next->status() != m_mount->status()
                     || next->blueprintName() != m_mount->blueprintName()));
    // Taken before m_mount is replaced, as sizeHint reads it. During an animation this is the
    // current size, so the next one goes on from there without a jump.
    QSize from = isVisible() && m_mount ? sizeHint() : QSize(0, 0);
    m_mount = std::move(next);
    if (!changed)
        return;
    m_resize->stop();
    QSize to = targetSize();
    // Growing from nothing starts at full height, so only the width moves, for example from 0 by
    // 14 to 83 by 14.
    if (from.width() == 0)
        from.setHeight(to.height());
    // A badge that shows grows from nothing and a new name resizes it smoothly; a removed one goes at once.
    if (m_mount && to != from) {
        m_resize->setStartValue(from);
        m_resize->setEndValue(to);
        m_resize->start();
    }
    setVisible(m_mount.has_value());
    updateGeometry();
    fitParent();
    update();
}

bool ChartMountedBlueprintBadge::resizing() const
{
    return m_resize->state() == QAbstractAnimation::Running;
}

QSize ChartMountedBlueprintBadge::sizeHint() const
{
    if (!m_mount)
        return {0, 0};
    return resizing() ? m_resize->currentValue().toSize() : targetSize();
}

QSize ChartMountedBlueprintBadge::targetSize() const
{
    if (!m_mount)
        return {0, 0};
    QFont f = font();
    f.setPixelSize(11);
    const int text = QFontMetrics(f).horizontalAdvance(m_mount->blueprintName());
    // Left margin 6, dot 6, gap 5, text, right margin 6. A name 60 wide gives 83; one 300 wide
    // would give 323 and is capped at 220, where paintEvent elides it.
    return {std::min(kMaxWidth, 6 + 6 + 5 + text + 6), kHeight};
}

void ChartMountedBlueprintBadge::fitParent()
{
    QWidget* overlay = parentWidget();
    if (!overlay || !overlay->layout())
        return;
    const int right = overlay->geometry().right();
    const QSize want = overlay->layout()->sizeHint();
    QRect g = overlay->geometry();
    // QRect::right() is left + width - 1, hence the + 1. With right at 499 and a wanted width of
    // 120, left becomes 380 and the right edge stays at 499. The width stops at 280.
    g.setLeft(right - std::min(want.width(), 280) + 1);
    overlay->setGeometry(g);
    // The chart lays its top bar out again around the overlay's new width.
    if (QWidget* chart = overlay->parentWidget(); chart && chart->isVisible()) {
        // Old and new size are equal because the chart itself has not changed; the event only
        // triggers its resize handling, and sendEvent runs that before returning.
        QResizeEvent resize(chart->size(), chart->size());
        QCoreApplication::sendEvent(chart, &resize);
    }
}

void ChartMountedBlueprintBadge::paintEvent(QPaintEvent*)
{
    if (!m_mount)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1E, 0x1E, 0x1E, 200));
    p.drawRoundedRect(rect(), 4, 4);
    const bool running = m_mount->status() == BlueprintTradeMountStatus::running;
    p.setBrush(QColor::fromRgba(running ? kGreen : kGrey));
    p.drawEllipse(QRectF(6, height() / 2.0 - 3, 6, 6));
    QFont f = font();
    f.setPixelSize(11);
    p.setFont(f);
    p.setPen(Qt::white);
    // Starts after margin, dot and gap, 6 + 6 + 5 = 17, and leaves 6 on the right, matching
    // targetSize.
    const QRect textRect(17, 0, width() - 17 - 6, height());
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(f).elidedText(m_mount->blueprintName(), Qt::ElideRight, textRect.width()));
}

// Blueprint, symbol and market come from the stored mount; the chart supplies only its window key
// and interval. Passing the mount as initialMount makes show skip the market and replacement
// questions.
void ChartMountedBlueprintBadge::openEditor()
{
    if (!m_mount)
        return;
    const MountChartTarget t = m_target ? m_target() : MountChartTarget{};
    BlueprintTradeMountDialog::ShowArgs args;
    args.initialMount = m_mount;
    args.blueprintId = m_mount->blueprintId();
    args.symbol = m_mount->symbol();
    args.marketType = blueprintTradeMountName(m_mount->marketType());
    if (!t.sourceChartWindowKey.isEmpty())
        args.sourceChartWindowKey = t.sourceChartWindowKey;
    if (!t.interval.isEmpty())
        args.sourceChartInterval = t.interval;
    args.initialTabIndex = 1;
    runDetached(BlueprintTradeMountDialog::show(this, std::move(args)));
}

void ChartMountedBlueprintBadge::enterEvent(QEnterEvent* event)
{
    m_tooltip.start();
    QWidget::enterEvent(event);
}

void ChartMountedBlueprintBadge::leaveEvent(QEvent* event)
{
    m_tooltip.stop();
    QToolTip::hideText();
    QWidget::leaveEvent(event);
}

void ChartMountedBlueprintBadge::mousePressEvent(QMouseEvent* event)
{
    m_tooltip.stop();
    // Its own clicks: the chart under it neither pans nor opens its menu.
    event->accept();
}

void ChartMountedBlueprintBadge::mouseReleaseEvent(QMouseEvent* event)
{
    // A press that is dragged off the badge before the release opens nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        openEditor();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void ChartMountedBlueprintBadge::contextMenuEvent(QContextMenuEvent* event)
{
    // Nor does a right click on it open the chart's menu.
    event->accept();
}

// --- drop target ------------------------------------------------------------------------------------------------

BlueprintTradeMountDropTarget::BlueprintTradeMountDropTarget(QWidget* chart, MountChartTargetSource target)
    : QObject(chart)
    , m_chart(chart)
    , m_target(std::move(target))
{
}

// The filter is a child of the chart and is deleted with it, so the caller has nothing to free. Qt
// sends drag events only to widgets that accept drops, so that is switched on here.
BlueprintTradeMountDropTarget* BlueprintTradeMountDropTarget::install(QWidget* chart, MountChartTargetSource target)
{
    if (!chart)
        return nullptr;
    auto* t = new BlueprintTradeMountDropTarget(chart, std::move(target));
    chart->setAcceptDrops(true);
    chart->installEventFilter(t);
    return t;
}

bool BlueprintTradeMountDropTarget::isHintShown() const
{
    return m_hint && m_hint->isVisible();
}

// The hint is created on first use as a child of the chart. Geometry and stacking are set at each
// showing, since the chart may have been resized or given new children in between.
void BlueprintTradeMountDropTarget::setHint(bool shown)
{
    if (!m_chart)
        return;
    if (shown) {
        if (!m_hint)
            m_hint = new DropHint(m_chart);
        m_hint->setGeometry(m_chart->rect());
        m_hint->raise();
        m_hint->show();
    } else if (m_hint) {
        m_hint->hide();
    }
}

bool BlueprintTradeMountDropTarget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_chart)
        return false;
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both types.
        auto* e = static_cast<QDragMoveEvent*>(event);
        // A chart of no symbol shows the hint too; its drop does nothing.
        if (payloadId(e->mimeData()).isEmpty() || !m_target)
            return false;
        // If the enter event were not accepted, Qt would send neither moves nor the drop.
        e->acceptProposedAction();
        setHint(true);
        return true;
    }
    case QEvent::DragLeave:
        setHint(false);
        return false;
    case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        const QString id = payloadId(e->mimeData());
        // Hidden before the id is checked, since a drop is not followed by a leave event.
        setHint(false);
        if (id.isEmpty())
            return false;
        e->acceptProposedAction();
        const MountChartTarget t = m_target ? m_target() : MountChartTarget{};
        qDebug().noquote() << QStringLiteral("[BlueprintTradeMount][drop] blueprint=%1 symbol=%2 market=%3")
                                  .arg(id, t.symbol, t.marketType);
        // The coroutine may go on after the drag event is gone, so it gets values and a guarded
        // pointer instead of the event.
        runDetached(openBlueprintTradeMountFromDrop(m_chart, t.marketType, id, t.interval, t.sourceChartWindowKey,
                                                    t.symbol));
        return true;
    }
    default:
        return false;
    }
}

// Local checks come first, then those that may wait. The parameters are taken by value because the
// coroutine can outlive its caller's variables. `context` can become null during a wait and is
// tested again after the permission and compile steps.
QCoro::Task<void> openBlueprintTradeMountFromDrop(QPointer<QWidget> context, QString marketType, QString blueprintId,
                                                  QString interval, QString sourceChartWindowKey, QString symbol)
{
    // Without the editor's controller there is nothing to mount with.
    if (!trade_mount::editorControllerRegistered())
        co_return;
    const QString id = blueprintId.trimmed();
    const QString s = trade_mount::normalizeMountSymbol(symbol);
    const QString market = trade_mount::normalizeMarketName(marketType);
    if (id.isEmpty() || s.isEmpty())
        co_return;
    // A blueprint not found in the workspace is not refused here; only a found document that does
    // not support the market ends in the warning.
    if (const std::optional<BlueprintDocument> document = trade_mount::workspaceDocument(id);
        document && !blueprintSupportsTradeMountMarket(*document, resolveBlueprintTradeMountMarketType(Json(market.toStdString())))) {
        co_await BlueprintTradeMountDialog::showUnsupportedMarketWarning(context, *document, market);
        co_return;
    }
    std::optional<QString> parent;
    if (AppWindowSceneScope* scope = context ? AppWindowSceneScope::maybeOf(context.data()) : nullptr)
        parent = scope->entry().id();
    const bool allowed = co_await BlueprintTradeMountDialog::passPermissionGate(context);
    if (!allowed || !context)
        co_return;
    auto* operations = tryFind<BlueprintEditorOperations>();
    if (!operations)
        co_return;
    const bool compiles = co_await operations->validateBlueprintTradeMountCompile(id);
    if (!compiles || !context)
        co_return;
    BlueprintTradeMountDialog::OpenArgs args;
    args.blueprintId = id;
    args.marketType = market;
    args.parentWindowId = parent;
    if (!interval.trimmed().isEmpty())
        args.sourceChartInterval = interval.trimmed();
    if (!sourceChartWindowKey.trimmed().isEmpty())
        args.sourceChartWindowKey = sourceChartWindowKey.trimmed();
    args.symbol = s;
    // With a context set, openWindow checks the market once more and asks about replacing a mount
    // already on this symbol.
    args.context = context;
    try {
        co_await BlueprintTradeMountDialog::openWindow(std::move(args));
    } catch (const std::exception& e) {
        // The failure ends in the log only: unlike show, this path opens no dialog for it.
        qDebug().noquote() << "[BlueprintTradeMount][drop] open failed:" << e.what();
    }
}

} // namespace morvi
