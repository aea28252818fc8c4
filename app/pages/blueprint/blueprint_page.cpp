/*
 * Builds the blueprint editor page: a tab strip, toolbar and canvas in the middle, node panel and
 * blueprint list on the left, properties on the right. Editing state lives in BlueprintController,
 * reached through editor(); the widgets listen to its notifiers and repaint or swap content when
 * it changes. User actions go back as controller coroutines started with runDetached, and the
 * controller's dialogs come back through BlueprintEditorUi. BlueprintPage must register the
 * controllers before it builds child widgets, since their constructors already call editor().
 * Divider drags change stored panel sizes, from which layoutColumns and paintEvent derive the same
 * geometry.
 */
#include "pages/blueprint/blueprint_page.h"

#include <cmath>

#include <QTimer>

#include <QFile>
#include <QFileDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QSvgRenderer>
#include <QVariantAnimation>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "blueprint_app/editor/blueprint_canvas_controller.h"
#include "blueprint_app/editor/blueprint_editor_hooks.h"
#include "blueprint_app/services/blueprint_trade_mount_service.h"
#include "blueprint_app/services/live_runtime/blueprint_live_runtime_manager.h"
#include "common/i18n/translation.h"
#include "common/services/config_service.h"
#include "common/shortcuts/shortcut_definition.h"
#include "common/widgets/app_alert_dialog.h"
#include "common/widgets/app_dialog.h"
#include "common/widgets/context_menu_host.h"
#include "common/widgets/icon_widget.h"
#include "common/widgets/private/svg_asset_cache.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "pages/blueprint/blueprint_canvas_toolbar.h"
#include "pages/blueprint/blueprint_canvas_view.h"
#include "pages/blueprint/panels/my_blueprint_page.h"
#include "pages/blueprint/panels/node_panel_page.h"
#include "pages/blueprint/panels/property_panel_controller.h"
#include "pages/blueprint/panels/property_panel_page.h"
#include "pages/shell/main_shell_links.h"
#include "windowing/widgets/app_shortcut_host.h"

namespace morvi {

namespace {

// Colours are 0xAARRGGBB and are turned into QColor with fromRgba, which keeps the alpha byte; the
// QColor constructor taking a QRgb would make each of them opaque.
constexpr QRgb kBar = 0xFF1F1F1F;
constexpr QRgb kActiveTab = 0xFF2C2C2C;
constexpr QRgb kAccent = 0xFFFF5714;
constexpr QRgb kDivider = 0xFF3A3A3A;

// Looks the controller up on every call, so no widget keeps a pointer to it. registerControllers
// must have run before the first call.
BlueprintController& editor()
{
    return find<BlueprintController>();
}

// Linear blend of all four channels: t = 0 gives a, t = 1 gives b. Halfway between the bar's grey
// 31 and the active tab's 44 each colour channel is about 37.5. t has to stay within 0 to 1.
QColor mixColor(const QColor& a, const QColor& b, double t)
{
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t), float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

// A 5 px strip over a divider line that hands the drag's horizontal movement to its callback.
class VerticalDividerHandle final : public QWidget
{
public:
    explicit VerticalDividerHandle(std::function<void(int)> onDrag, QWidget* parent)
        : QWidget(parent)
        , m_onDrag(std::move(onDrag))
    {
        setCursor(Qt::SplitHCursor);
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    // Global coordinates are needed because the strip itself moves during the drag; a position
    // relative to the strip would shift with every relayout and the reported steps would be wrong.
    void mousePressEvent(QMouseEvent* event) override { m_last = int(event->globalPosition().x()); }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        // Mouse tracking is off here, so moves arrive only while some button is held; this lets
        // just the left button drag.
        if (!(event->buttons() & Qt::LeftButton))
            return;
        const int x = int(event->globalPosition().x());
        const int dx = x - m_last;
        // Stored before the callback runs, so each call reports the step since the previous event
        // and not the distance from the press. Moves from 500 to 503 to 510 report 3 and then 7.
        m_last = x;
        if (dx != 0)
            m_onDrag(dx);
    }

private:
    std::function<void(int)> m_onDrag;
    int m_last = 0;
};

// A 5 px strip over the line between the node panel and the blueprint list; hands on the vertical movement.
class HorizontalDividerHandle final : public QWidget
{
public:
    explicit HorizontalDividerHandle(std::function<void(int)> onDrag, QWidget* parent)
        : QWidget(parent)
        , m_onDrag(std::move(onDrag))
    {
        setCursor(Qt::SplitVCursor);
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    // Works as in the vertical divider, on the y axis: global position, because the strip follows
    // the drag.
    void mousePressEvent(QMouseEvent* event) override { m_last = int(event->globalPosition().y()); }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!(event->buttons() & Qt::LeftButton))
            return;
        const int y = int(event->globalPosition().y());
        const int dy = y - m_last;
        m_last = y;
        // A purely sideways move changes nothing here and would only cause a needless layout pass.
        if (dy != 0)
            m_onDrag(dy);
    }

private:
    std::function<void(int)> m_onDrag;
    int m_last = 0;
};

// Dialogs, the loading mask and the file pickers of the editor, shown over the page.
class BlueprintEditorUi final : public BlueprintEditorUiHooks, public BlueprintFileDialogs
{
public:
    // The registry owns this object, so it can outlive the page. The QPointer turns null when the
    // page is destroyed, and hasNavigationContext then answers false.
    QPointer<QWidget> page;

    bool hasNavigationContext() const override { return page && page->window() && page->window()->isVisible(); }
    void showAlert(const QString& message, BlueprintAlertType type) override
    {
        AppAlertDialogOptions options;
        options.showCancelButton = false;
        AppAlertDialog::open(page, message, alertType(type), options);
    }
    // The strings are taken by value because the coroutine suspends while the dialog is open;
    // references to the caller's strings could dangle by the time it resumes. A dialog that ends
    // without an answer counts as a refusal.
    QCoro::Task<bool> confirm(QString title, QString message) override
    {
        AppAlertDialogOptions options;
        options.title = title;
        const auto answer = co_await AppAlertDialog::show(page, message, AppAlertType::caution, options);
        co_return answer.value_or(false);
    }
    void showLoadingMask(const QString& message) override { ConfigService::showFullMask(new DialogLoading(message)); }
    void hideLoadingMask() override { ConfigService::hideFullMask(); }
    // One object implements both interfaces, so the reference stays valid as long as the hooks
    // object does.
    BlueprintFileDialogs& fileDialogs() override { return *this; }
    // The native picker blocks in its own event loop and there is no co_await, so the reference
    // parameters stay valid throughout. Suspending before their last use would require copies. A
    // cancelled picker returns an empty path, which becomes nullopt.
    QCoro::Task<std::optional<QString>> openFile(const QString& typeLabel, const QStringList& extensions) override
    {
        QStringList patterns;
        for (const QString& e : extensions)
            patterns << QStringLiteral("*.") + e;
        // The filter follows Qt's "Name (patterns)" form: label "Blueprint" with extensions json
        // and txt gives "Blueprint (*.json *.txt)".
        const QString path = QFileDialog::getOpenFileName(page, lookUpText(typeLabel), QString(),
                                                          typeLabel + QStringLiteral(" (") + patterns.join(u' ') + u')');
        co_return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
    }
    QCoro::Task<std::optional<QString>> saveFile(const QString& suggestedName) override
    {
        // The third argument is Qt's starting directory; when it includes a file name, the dialog
        // preselects that name.
        const QString path = QFileDialog::getSaveFileName(page, QString(), suggestedName);
        co_return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
    }

private:
    static AppAlertType alertType(BlueprintAlertType t)
    {
        switch (t) {
        case BlueprintAlertType::caution: return AppAlertType::caution;
        case BlueprintAlertType::error: return AppAlertType::error;
        case BlueprintAlertType::success: return AppAlertType::success;
        case BlueprintAlertType::warning: return AppAlertType::warning;
        }
        // Reached only by a value outside the four enumerators. Without a default label, a
        // compiler that checks switches can still point out a newly added one.
        return AppAlertType::caution;
    }
};

// Starts a task nobody waits for. Without the catch, a failure would vanish with the discarded
// task; here it is logged.
void runDetached(QCoro::Task<void> task)
{
    // The task is a parameter and not a capture: parameters move into the coroutine's frame, while
    // captures live in the lambda object, which is gone at the end of this statement even if the
    // coroutine is still suspended.
    [](QCoro::Task<void> t) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (const std::exception& e) {
            qWarning().noquote() << "[BlueprintEditor] action failed:" << e.what();
        }
    }(std::move(task));
}

} // namespace

// ---- tabs -------------------------------------------------------------------------------------------------------

BlueprintEditorTabs::BlueprintEditorTabs(QWidget* parent)
    : QWidget(parent)
    , m_look(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("blueprint_editor_tabs"));
    setFixedHeight(kHeight);
    // Hover has to be followed without a pressed button; otherwise the close button would never
    // light up.
    setMouseTracking(true);
    m_look->setStartValue(0.0);
    m_look->setEndValue(1.0);
    m_look->setDuration(kLookMs);
    // This curve stays within 0 to 1. One that overshoots would hand mixColor and setAlphaF values
    // out of range.
    m_look->setEasingCurve(QEasingCurve::InOutCubic);
    connect(m_look, &QVariantAnimation::valueChanged, this, [this] { update(); });
    BlueprintController& e = editor();
    // Taking over the current id here means a tab that is already active when the strip is built
    // shows its full look at once, with no fade. No active blueprint is represented by an empty
    // string.
    m_active = e.state.activeBlueprintId.value().value_or(QString());
    // All four signals share one handler. syncActive returns early when the active id is
    // unchanged, so a change of dirty state, name or tab list only repaints.
    for (RxNotifier* n : {e.dirtyRevision.notifier(), e.state.openedBlueprintIds.notifier(), e.state.activeBlueprintId.notifier(),
                          e.documentRevision.notifier()})
        connect(n, &RxNotifier::changed, this, [this] {
            syncActive();
            update();
        });
}

// Starts the cross-fade when the active id has really changed. Only one previous tab is
// remembered: switching quickly from A to B to C fades between B and C, and A drops to its resting
// look immediately.
void BlueprintEditorTabs::syncActive()
{
    const QString active = editor().state.activeBlueprintId.value().value_or(QString());
    if (active == m_active)
        return;
    m_previous = m_active;
    m_active = active;
    // A running animation ignores start(), so it is stopped first to begin again from 0.
    m_look->stop();
    m_look->start();
}

bool BlueprintEditorTabs::lookAnimating() const
{
    return m_look->state() == QAbstractAnimation::Running;
}

// How strongly a tab wears the active look. A quarter into the fade the new tab gets 0.25 and the
// old one 0.75. At rest the active tab gets 1 and all others 0, so m_previous need not be cleared
// when the fade ends.
double BlueprintEditorTabs::activeAmount(const QString& id) const
{
    const double t = lookAnimating() ? m_look->currentValue().toDouble() : 1.0;
    if (id == m_active)
        return t;
    if (lookAnimating() && id == m_previous)
        return 1.0 - t;
    return 0;
}

// Maps a widget x to a tab index, or -1 where there is none. floor matters left of the first tab:
// with no scroll, x = -5 gives -1, where truncation would give tab 0.
int BlueprintEditorTabs::tabAt(qreal x) const
{
    const int index = int(std::floor((x + m_scroll) / kTabWidth));
    return index >= 0 && index < int(editor().openedBlueprints().size()) ? index : -1;
}

// Renders an SVG once per name, size, colour and pixel ratio. An asset that cannot be read is
// stored as a transparent picture, so it is not opened again on each paint. Callers here draw from
// the returned reference at once, before another call can insert into the cache.
const QImage& BlueprintEditorTabs::icon(const QString& name, int size, QRgb color)
{
    const qreal dpr = devicePixelRatioF();
    const QString key = name + QLatin1Char('/') + QString::number(size) + QLatin1Char('/') + QString::number(color, 16) +
                        QLatin1Char('/') + QString::number(dpr);
    auto it = m_icons.find(key);
    if (it != m_icons.end())
        return *it;
    // The buffer is in device pixels: size 12 at a ratio of 1.5 makes an 18 x 18 image.
    QImage img(QSize(size, size) * dpr, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QFile f(SvgAssetCache::resourcePath(name));
    if (f.open(QIODevice::ReadOnly)) {
        QSvgRenderer r(f.readAll());
        if (r.isValid()) {
            QPainter ip(&img);
            ip.setRenderHint(QPainter::Antialiasing);
            r.render(&ip);
            // SourceIn keeps the drawn shape's coverage and replaces its colour with the fill. The
            // fill's alpha is multiplied in, which is how a half-faded close icon becomes
            // translucent.
            ip.setCompositionMode(QPainter::CompositionMode_SourceIn);
            ip.fillRect(img.rect(), QColor::fromRgba(color));
        }
    }
    // Set only after painting, so the painter above works in plain device pixels. From here on the
    // 18 pixel image draws as 12 logical pixels.
    img.setDevicePixelRatio(dpr);
    return *m_icons.insert(key, img);
}

void BlueprintEditorTabs::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor::fromRgba(kBar));
    BlueprintController& e = editor();
    const auto docs = e.openedBlueprints();
    QFont f = p.font();
    f.setPixelSize(12);
    p.setFont(f);
    const QColor bar = QColor::fromRgba(kBar);
    const QColor accent = QColor::fromRgba(kAccent);
    for (std::size_t i = 0; i < docs.size(); ++i) {
        // Tabs have a fixed width and shift left by the scroll offset: at an offset of 40 the
        // first one starts at x = -40.
        const QRect r(int(i) * kTabWidth - m_scroll, 0, kTabWidth, kHeight);
        const QString id = docs[i].id();
        const bool isActive = m_active == id;
        const double t = activeAmount(id);
        // Tested on the blend amount and not on isActive, so the tab that is losing the active
        // look is painted while it fades out.
        if (t > 0) {
            p.fillRect(r, mixColor(bar, QColor::fromRgba(kActiveTab), t));
            QColor top = accent;
            top.setAlphaF(float(t));
            p.fillRect(QRect(r.left(), 0, r.width(), 2), top);
        }
        const QColor grey = QColor::fromRgba(0xFF8A8A8A);
        const QColor textColor = mixColor(grey, Qt::white, t);
        p.drawImage(QPointF(r.left() + 10, (kHeight - 12) / 2.0), icon(QStringLiteral("assets/svg/blueprint_box.svg"), 12, textColor.rgba()));
        const bool dirty = e.isBlueprintDirty(id);
        // Reserves room on the right: 28 for the close button of the active tab or a margin of 10
        // on the others, plus 14 for the dirty dot. An active, dirty tab ends its text 42 px
        // before the edge, and the dot sits in the middle of its 14 px, at textRight + 7.
        const int textRight = r.right() - (isActive ? 28 : 10) - (dirty ? 14 : 0);
        const int textLeft = r.left() + 28;
        const QRect textRect(textLeft, 0, textRight - textLeft, kHeight);
        p.setPen(textColor);
        p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                   p.fontMetrics().elidedText(e.blueprintDisplayName(docs[i]), Qt::ElideRight, textRect.width()));
        if (dirty) {
            p.setPen(Qt::NoPen);
            p.setBrush(accent);
            p.drawEllipse(QPointF(textRight + 7, kHeight / 2.0), 4, 4);
        }
        if (isActive) {
            const QRectF button(r.right() - 22, (kHeight - 16) / 2.0, 16, 16);
            if (m_hoverClose == int(i)) {
                p.setPen(Qt::NoPen);
                p.setBrush(QColor::fromRgba(0x22FFFFFF));
                p.drawRoundedRect(button, 4, 4);
            }
            QColor closeColor = QColor::fromRgba(m_hoverClose == int(i) ? 0xFFFFFFFF : 0xFFB2B2B2);
            // The close button fades in with the tab. The tab left behind loses its button at
            // once, because it is no longer the active one.
            closeColor.setAlphaF(float(t));
            p.drawImage(button.topLeft() + QPointF(3, 3), icon(QStringLiteral("assets/svg/close.svg"), 10, closeColor.rgba()));
        }
    }
}

void BlueprintEditorTabs::mouseMoveEvent(QMouseEvent* event)
{
    const int index = tabAt(event->position().x());
    setCursor(index >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    int hover = -1;
    // Only the active tab has a close button, so only it can be hovered. tabAt has already checked
    // the index against the list.
    if (index >= 0 && editor().openedBlueprints()[std::size_t(index)].id() == m_active) {
        const qreal inTab = event->position().x() + m_scroll - index * kTabWidth;
        // The hot zone is the last 26 px of the tab at full height, slightly wider than the 16 px
        // button drawn in it. mousePressEvent uses the same number; change both together.
        if (inTab >= kTabWidth - 26)
            hover = index;
    }
    if (hover != m_hoverClose) {
        m_hoverClose = hover;
        update();
    }
}

void BlueprintEditorTabs::leaveEvent(QEvent*)
{
    if (m_hoverClose != -1) {
        m_hoverClose = -1;
        update();
    }
}

void BlueprintEditorTabs::mousePressEvent(QMouseEvent* event)
{
    BlueprintController& e = editor();
    // The list and the tab count below are taken before any action runs, so the menu entries are
    // enabled by the state at the moment of the click.
    const auto docs = e.openedBlueprints();
    const int index = (int(event->position().x()) + m_scroll) / kTabWidth;
    if (index < 0 || index >= int(docs.size()))
        return;
    const QString id = docs[std::size_t(index)].id();
    const int inTab = int(event->position().x()) + m_scroll - index * kTabWidth;
    if (event->button() == Qt::LeftButton) {
        if (e.state.activeBlueprintId.value() == id && inTab >= kTabWidth - 26)
            runDetached(e.closeBlueprintTab(id));
        else
            runDetached(e.openBlueprintTabWithLoading(id));
    } else if (event->button() == Qt::RightButton) {
        // A right click activates the tab first, so the menu opens for the tab that is shown.
        e.openBlueprintTab(id);
        auto* host = ContextMenuHost::openHost();
        Q_UNUSED(host);
        // Found by the object name that BlueprintCanvasPage gives the host around this strip; the
        // two strings must match, or no menu appears.
        auto* parentHost = qobject_cast<ContextMenuHost*>(window()->findChild<ContextMenuHost*>(QStringLiteral("blueprint_tab_menu_host")));
        if (!parentHost)
            return;
        const int n = int(docs.size());
        // A disabled entry is one without onTap. With a single tab open close_others gets none,
        // and on the last tab close_right gets none.
        auto item = [&](const char* label, const char* itemId, bool enabled, std::function<void()> run) {
            ContextMenuItem it;
            it.label = QString::fromLatin1(label);
            it.id = QString::fromLatin1(itemId);
            if (enabled)
                it.onTap = std::move(run);
            return it;
        };
        // The actions run later, when the user picks an entry, so they capture the id by value and
        // look the controller up again.
        parentHost->showAt(event->globalPosition().toPoint(),
                           {item("close", "close", n >= 1, [id] { runDetached(editor().closeBlueprintTab(id)); }),
                            item("close_others", "close_others", n >= 2, [id] { runDetached(editor().closeOtherBlueprintTabs(id)); }),
                            item("close_right_tabs", "close_right", index < n - 1, [id] { runDetached(editor().closeRightBlueprintTabs(id)); }),
                            item("close_all", "close_all", n >= 1, [] { runDetached(editor().closeAllBlueprintTabs()); })});
    }
}

// Scrolls by the dominant axis, so a plain wheel and a sideways swipe both work. A positive delta
// moves towards the first tab: from offset 100 a step of 120 gives -20, clamped to 0.
void BlueprintEditorTabs::wheelEvent(QWheelEvent* event)
{
    const QPoint d = event->angleDelta();
    const int move = std::abs(d.y()) >= std::abs(d.x()) ? d.y() : d.x();
    if (std::abs(move) == 0)
        return;
    // Worked out afresh for each event because tab count and strip width change. It is 0 when all
    // tabs fit, which pins the offset to 0.
    const int maximum = std::max(0, int(editor().openedBlueprints().size()) * kTabWidth - width());
    const int target = std::clamp(m_scroll - move, 0, maximum);
    if (std::abs(target - m_scroll) > 0) {
        m_scroll = target;
        update();
    }
}

// ---- canvas page --------------------------------------------------------------------------------------------------

namespace {

// The empty state: the box icon, the hint and the create button.
class BlueprintCanvasBlank final : public QWidget
{
public:
    explicit BlueprintCanvasBlank(QWidget* parent = nullptr)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("blueprint_canvas_blank"));
        setMouseTracking(true);
        auto* layout = new QVBoxLayout(this);
        // Equal stretches centre the icon vertically. paintEvent and buttonRect place the text by
        // offsets from the same middle line, so anything added to this layout would move the icon
        // away from them.
        layout->addStretch(1);
        IconOptions icon;
        icon.size = 34;
        icon.color = QColor::fromRgba(0xFF6A6A6A);
        layout->addWidget(IconWidget::svg(QStringLiteral("assets/svg/blueprint_box.svg"), icon), 0, Qt::AlignHCenter);
        layout->addStretch(1);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor::fromRgba(0xFF1B1B1B));
        QFont f = p.font();
        f.setPixelSize(13);
        p.setFont(f);
        p.setPen(QColor::fromRgba(0xFF8A8A8A));
        p.drawText(QRect(0, height() / 2 + 26, width(), 20), Qt::AlignCenter, lookUpText(QStringLiteral("select_blueprint_from_left")));
        if (m_hovered) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            QColor wash = QColor::fromRgba(kAccent);
            wash.setAlphaF(0.08f);
            p.setBrush(wash);
            p.drawRoundedRect(QRectF(buttonRect()), 4, 4);
        }
        p.setPen(QColor::fromRgba(kAccent));
        p.drawText(buttonRect(), Qt::AlignCenter, lookUpText(QStringLiteral("create_new_blueprint")));
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && buttonRect().contains(event->position().toPoint()))
            showCreateBlueprintDialog(this, std::nullopt);
    }
    void mouseMoveEvent(QMouseEvent* event) override { setHovered(buttonRect().contains(event->position().toPoint())); }
    // The pointer can leave without a last move outside the button, which would leave the wash on.
    void leaveEvent(QEvent*) override { setHovered(false); }

private:
    // The text button: its label with 8 of padding on either side.
    QRect buttonRect() const
    {
        // Painting, hover and click all use this rectangle. The pixel size must equal the one in
        // paintEvent, or the label no longer fits its box; measuring on each call follows a
        // changed translation.
        QFont f = font();
        f.setPixelSize(13);
        const int w = QFontMetrics(f).horizontalAdvance(lookUpText(QStringLiteral("create_new_blueprint"))) + 16;
        return QRect(width() / 2 - w / 2, height() / 2 + 52, w, 28);
    }
    void setHovered(bool hovered)
    {
        // Mouse moves arrive constantly with tracking on; only a real change touches the cursor
        // and repaints.
        if (hovered == m_hovered)
            return;
        m_hovered = hovered;
        if (hovered)
            setCursor(Qt::PointingHandCursor);
        else
            unsetCursor();
        update();
    }
    bool m_hovered = false;
};

} // namespace

BlueprintCanvasPage::BlueprintCanvasPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("blueprint_canvas_page"));
    // The toolbar's commands answer their keys while the focus is anywhere in the page.
    auto* content = new QWidget;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new AppShortcutHost(content, {ShortcutScopes::global(), ShortcutScopes::blueprintToolbar()}, {}, true));
    guardBlueprintSaveKey(content);
    registerBlueprintToolbarShortcutHandlers(this);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 6, 0, 0);
    layout->setSpacing(0);
    m_tabs = new BlueprintEditorTabs;
    auto* tabHost = new ContextMenuHost(m_tabs, ContextMenuHostOptions{.maxWidth = 200, .showIcons = false});
    // BlueprintEditorTabs looks its menu host up by this name.
    tabHost->setObjectName(QStringLiteral("blueprint_tab_menu_host"));
    layout->addWidget(tabHost);
    // Toolbar and canvas share one container so that syncContent can swap both for the empty state
    // in a single step.
    m_body = new QWidget;
    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    m_toolbar = new BlueprintCanvasToolbar;
    body->addWidget(m_toolbar);
    m_canvas = new BlueprintCanvasView;
    body->addWidget(m_canvas, 1);
    layout->addWidget(m_body, 1);
    m_blank = new BlueprintCanvasBlank;
    layout->addWidget(m_blank, 1);
    connect(editor().state.openedBlueprintIds.notifier(), &RxNotifier::changed, this, [this] { syncContent(); });
    // The notifier reports later changes only, so the initial choice between canvas and empty
    // state is made here.
    syncContent();
}

void BlueprintCanvasPage::syncContent()
{
    // The one going away is hidden first: showing a widget lays its parent out at once, and the canvas would
    // otherwise report the half of the page it shares with the empty state for a moment.
    const bool open = !editor().state.openedBlueprintIds.isEmpty();
    (open ? m_blank : m_body)->setVisible(false);
    (open ? m_body : m_blank)->setVisible(true);
}

void BlueprintCanvasPage::saveActive()
{
    saveActiveBlueprintFromToolbar(this);
}

// ---- page ---------------------------------------------------------------------------------------------------------

BlueprintPage::BlueprintPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("blueprint_page"));
    // Must come before any child is built: the tab strip and the canvas page call editor() in
    // their constructors.
    registerControllers();
    auto& registry = ServiceRegistry::instance();
    // Hooks left by an earlier page are reused and pointed at this one. If none are registered, or
    // the registered ones are of another type, a new object is put.
    if (auto* ui = registry.isRegistered<BlueprintEditorUiHooks>() ? dynamic_cast<BlueprintEditorUi*>(registry.tryFind<BlueprintEditorUiHooks>()) : nullptr)
        ui->page = this;
    else {
        auto hooks = std::make_unique<BlueprintEditorUi>();
        hooks->page = this;
        registry.put<BlueprintEditorUiHooks>(std::move(hooks));
    }
    // The page has no layout of its own. Its columns are direct children placed by layoutColumns,
    // which uses all of them unchecked, so each must exist before the first resize event.
    m_left = new QWidget(this);
    m_left->setObjectName(QStringLiteral("blueprint_left_panels"));
    m_right = new QWidget(this);
    m_right->setObjectName(QStringLiteral("blueprint_property_panel_slot"));
    m_canvasPage = new BlueprintCanvasPage;
    m_host = new ContextMenuHost(m_canvasPage, ContextMenuHostOptions{.maxWidth = 200}, this);
    m_canvasPage->canvasView()->setContextMenuHost(m_host);
    m_nodePanel = new NodePanelPage(m_left);
    m_myBlueprints = new MyBlueprintPage(m_left);
    m_listHandle = new HorizontalDividerHandle([this](int dy) { resizeBlueprintList(dy); }, m_left);
    auto* rightLayout = new QVBoxLayout(m_right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    m_propertyPanel = new PropertyPanelPage;
    rightLayout->addWidget(m_propertyPanel);
    m_leftHandle = new VerticalDividerHandle([this](int dx) { resizeLeft(dx); }, this);
    m_rightHandle = new VerticalDividerHandle([this](int dx) { resizeRight(dx); }, this);
    (void)editor().ensureBlueprintWorkspaceLoaded();
}

BlueprintPage::~BlueprintPage() = default;

// May be called repeatedly, and is: from installAsMainTab and from each page's constructor. The
// two checks keep a controller that exists or is waiting to be created from being replaced, along
// with its state.
void BlueprintPage::registerControllers()
{
    ServiceRegistry& registry = ServiceRegistry::instance();
    if (!registry.isRegistered<BlueprintController>() && !registry.isPrepared<BlueprintController>())
        registry.lazyPut<BlueprintController>([] {
            // The two services are looked up when the controller is created, not when it is
            // registered, so they may be registered in between.
            return std::make_unique<BlueprintController>(tryFind<BlueprintLiveRuntimeManager>(), tryFind<BlueprintTradeMountService>());
        });
    if (!registry.isRegistered<BlueprintCanvasController>() && !registry.isPrepared<BlueprintCanvasController>())
        registry.lazyPut<BlueprintCanvasController>([] { return std::make_unique<BlueprintCanvasController>(); });
    if (!registry.isRegistered<PropertyPanelController>() && !registry.isPrepared<PropertyPanelController>())
        registry.lazyPut<PropertyPanelController>([] { return std::make_unique<PropertyPanelController>(); });
    if (!registry.isRegistered<NodePanelController>() && !registry.isPrepared<NodePanelController>())
        registry.lazyPut<NodePanelController>([] { return std::make_unique<NodePanelController>(); });
    if (!registry.isRegistered<MyBlueprintController>() && !registry.isPrepared<MyBlueprintController>())
        registry.lazyPut<MyBlueprintController>([] { return std::make_unique<MyBlueprintController>(); });
}

// Registers the controllers right away but only stores a factory for the page, so the controllers
// can be looked up before a page has been built.
void BlueprintPage::installAsMainTab()
{
    registerControllers();
    MainShellLinks::instance().tabPages[3] = [] { return new BlueprintPage; };
}

// Fits the wanted widths into w with two 1 px dividers, trying to leave the centre 420. With 300
// wanted on each side, w = 1200 gives 300, 598, 300. At w = 800 the panels fall to their minimums
// of 250 and 220 and the centre gets the remaining 328.
BlueprintPage::Columns BlueprintPage::columnsFor(int w, int leftWanted, int rightWanted)
{
    const int r0 = std::max(rightWanted, 220);
    // The inner max keeps the upper bound from dropping below the lower one on a narrow page;
    // std::clamp is undefined when they cross.
    const int left = std::clamp(leftWanted, 250, std::max(w - r0 - 2 - 420, 250));
    const int right = std::clamp(rightWanted, 220, std::max(w - left - 2 - 420, 220));
    const int centre = std::clamp(w - left - right - 2, 0, std::max(w, 0));
    return {left, centre, right};
}

// The wanted sizes are only read here, never overwritten, so panels squeezed by a small window
// regain their widths when it grows.
void BlueprintPage::layoutColumns()
{
    const Columns c = columnsFor(width(), m_leftPanelWidth, m_rightPanelWidth);
    m_left->setGeometry(0, 0, c.left, height());
    m_host->setGeometry(c.left + 1, 0, c.centre, height());
    m_right->setGeometry(c.left + c.centre + 2, 0, c.right, height());
    const int maxX = std::max(width() - 5, 0);
    // The line lies at x = c.left, so starting 2 px earlier centres the 5 px strip on it. The
    // other two strips are centred on their lines the same way.
    m_leftHandle->setGeometry(std::clamp(c.left - 2, 0, maxX), 0, 5, height());
    m_rightHandle->setGeometry(std::clamp(c.left + c.centre - 1, 0, maxX), 0, 5, height());
    // The strips overlap the neighbouring panels by 2 px on each side and must be stacked above
    // them to receive the mouse there.
    m_leftHandle->raise();
    m_rightHandle->raise();
    const int listTop = blueprintListTop();
    m_nodePanel->setGeometry(0, 0, c.left, std::max(0, listTop - 1));
    m_myBlueprints->setGeometry(0, listTop, c.left, std::max(0, height() - listTop));
    m_listHandle->setGeometry(0, std::max(0, listTop - 3), c.left, 5);
    m_listHandle->raise();
}

int BlueprintPage::blueprintListTop() const
{
    // The list keeps at least 300 px (less on a short page); the node panel above it at least 180.
    const int lo = std::min(height() - 1, 300);
    // At height 800 the list may take 300 to 619 px. At height 400 the upper bound would be 219,
    // so max lifts it to 300: the list's minimum wins and the node panel shrinks below 180.
    const int hi = std::max(lo, height() - 1 - 180);
    return height() - std::clamp(m_blueprintListHeight, lo, hi);
}

void BlueprintPage::resizeBlueprintList(int dy)
{
    // Same bounds as in blueprintListTop; they have to agree, or the stored height and the shown
    // one drift apart.
    const int lo = std::min(height() - 1, 300);
    const int hi = std::max(lo, height() - 1 - 180);
    const int old = std::clamp(m_blueprintListHeight, lo, hi);
    // The list sits at the bottom, so dragging up makes it taller: from 400 a dy of -50 gives 450.
    const int next = std::clamp(old - dy, lo, hi);
    if (next == old)
        return;
    m_blueprintListHeight = next;
    layoutColumns();
    update();
}

void BlueprintPage::resizeLeft(int dx)
{
    const Columns c = columnsFor(width(), m_leftPanelWidth, m_rightPanelWidth);
    // The limit uses the right panel's shown width. On a 1200 px page with 300 on the right it is
    // 478, so dragging from 470 by 20 stops at 478.
    const int limit = std::max(width() - c.right - 2 - 420, 250);
    const int old = std::clamp(m_leftPanelWidth, 250, limit);
    const int next = std::clamp(m_leftPanelWidth + dx, 250, limit);
    if (next == old)
        return;
    m_leftPanelWidth = next;
    layoutColumns();
    update();
}

void BlueprintPage::resizeRight(int dx)
{
    const Columns c = columnsFor(width(), m_leftPanelWidth, m_rightPanelWidth);
    const int limit = std::max(width() - c.left - 2 - 420, 220);
    const int old = std::clamp(m_rightPanelWidth, 220, limit);
    // The sign is reversed against resizeLeft: moving the divider to the right narrows this panel.
    const int next = std::clamp(m_rightPanelWidth - dx, 220, limit);
    if (next == old)
        return;
    m_rightPanelWidth = next;
    layoutColumns();
    update();
}

void BlueprintPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutColumns();
}

// Paints the backgrounds and the divider lines in the 1 px gaps that layoutColumns leaves between
// the children. Both take their numbers from columnsFor and blueprintListTop, and the resize
// methods call update() after the layout so that the lines move along.
void BlueprintPage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(0xFF1B1B1B));
    const Columns c = columnsFor(width(), m_leftPanelWidth, m_rightPanelWidth);
    p.fillRect(QRect(0, 0, c.left, height()), QColor::fromRgba(0xFF1F1F1F));
    p.fillRect(QRect(c.left + c.centre + 2, 0, c.right, height()), QColor::fromRgba(0xFF1F1F1F));
    p.fillRect(QRect(c.left, 0, 1, height()), QColor::fromRgba(kDivider));
    p.fillRect(QRect(c.left + c.centre + 1, 0, 1, height()), QColor::fromRgba(kDivider));
    const int listTop = blueprintListTop();
    p.fillRect(QRect(0, listTop - 1, c.left, 1), QColor::fromRgba(kDivider));
}

} // namespace morvi
