/*
 * Builds the main window's title bar, draws it, and moves, maximises, minimises or closes the
 * window for it. An application-wide event filter records each press on the bar before the control
 * under it reacts; the move and double-click handlers later read that record to decide whether the
 * press may drag or maximise the window. While a dropdown is open, an outside-press catcher closes
 * or switches it and marks the button under the pointer, so that the button skips the same press.
 * Session state and actions come from the MainShellLinks hooks, which are tested before they are
 * called because they may be unset.
 */
#include "pages/main/app_bar_widgets.h"

#include <QApplication>
#include <QDebug>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWindow>

#include "common/i18n/translation.h"
#include "common/services/config_service.h"
#include "common/services/notification/app_notification_service.h"
#include "common/style/app_theme.h"
#include "common/widgets/app_alert_dialog.h"
#include "common/widgets/app_checkbox.h"
#include "common/widgets/app_dialog.h"
#include "common/widgets/house_style.h"
#include "common/widgets/icon_widget.h"
#include "common/widgets/popup_overlay.h"
#include "common/widgets/text_widget.h"
#include "global/service_registry.h"
#include "pages/main/main_controller.h"
#include "pages/main/message_panel.h"
#include "pages/main/shell_geometry.h"
#include "pages/shell/main_shell_links.h"
#include "windowing/services/app_window_manager_service.h"
#include "windowing/services/app_window_scene_factory.h"
#include "windowing/widgets/window_manager_fallback.h"

namespace morvi {

namespace {

// Colours are written 0xAARRGGBB, the layout QColor::fromRgba reads; a new value needs its leading
// FF to be opaque.
constexpr QRgb kGrey = 0xFF808080;
constexpr QRgb kAccent = 0xFFFF5714;
constexpr QRgb kRed = 0xFFED201D;
constexpr QRgb kDivider = 0xFF3A3A3A;

// Makes a one-line text that ends in an ellipsis when its space is too narrow. The badge and the
// avatar set the overflow back to visible, since their few characters have to show whole.
TextWidget* label(const QString& key, QRgb color, qreal size = 12, int weight = 400)
{
    auto* t = new TextWidget(key, TextStyle{QColor::fromRgba(color), size, weight, std::nullopt});
    t->setMaxLines(1);
    t->setSoftWrap(false);
    t->setOverflow(TextOverflow::ellipsis);
    return t;
}

QWidget* separatorLine()
{
    auto* w = new QWidget;
    w->setFixedHeight(1);
    // With auto-fill on, Qt paints the palette's Window colour behind the widget, so the line
    // needs no paintEvent. Without it the colour set below would not be drawn by a plain QWidget.
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(kDivider));
    w->setPalette(pal);
    return w;
}

// The red unread badge.
class MessageBadge final : public QWidget
{
public:
    explicit MessageBadge(TextWidget* text, QWidget* parent)
        : QWidget(parent)
    {
        // The badge overlaps the message button as a sibling on top of it; letting mouse events
        // through keeps that corner of the button clickable.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(4, 0, 4, 0);
        layout->addWidget(text, 0, Qt::AlignCenter);
        setMinimumSize(14, 14);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(kRed));
        // Half the height as radius gives a circle at 14 x 14 (radius 7) and a pill once a longer
        // text such as 99+ widens the badge.
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }
};

// The round avatar with the user's initial.
class UserAvatar final : public QWidget
{
public:
    explicit UserAvatar(TextWidget* letter)
    {
        setFixedSize(22, 22);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        letter->setTextAlign(Qt::AlignCenter);
        layout->addWidget(letter, 0, Qt::AlignCenter);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(kAccent));
        p.drawEllipse(QRectF(rect()));
    }
};

// The raised card of the user menu.
class UserPanelCard final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        house::paintMenuPanel(p, QRectF(rect()), 6);
    }
};

// A row of the user menu: icon, label, optional trailing view and chevron.
class UserMenuRow final : public QWidget
{
public:
    UserMenuRow(const QString& icon, const QString& key, QRgb color, bool chevron, std::function<void()> onTap)
        : m_onTap(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
        // Makes Qt repaint the row when the pointer enters or leaves; paintEvent draws the
        // highlight from underMouse() and keeps no hover flag.
        setAttribute(Qt::WA_Hover);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(12, 10, 12, 10);
        layout->setSpacing(0);
        // A row without an icon leaves the same 16 px free, so its label starts at 12 + 16 + 10 =
        // 38 px like that of a row with one.
        if (!icon.isEmpty())
            layout->addWidget(IconWidget::svg(icon, IconOptions{.size = 16}));
        else
            layout->addSpacing(16);
        layout->addSpacing(10);
        auto* text = label(key, color);
        // Ignored drops the label's own width from the layout, so a long translation is cut at the
        // row's edge instead of asking for a wider menu.
        text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        layout->addWidget(text, 1);
        if (chevron) {
            layout->addSpacing(8);
            layout->addWidget(IconWidget::svg(QStringLiteral("assets/svg/chevron_right.svg"),
                                              IconOptions{.size = 12, .color = QColor::fromRgba(kGrey)}));
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!underMouse())
            return;
        QPainter p(this);
        p.fillRect(rect(), QColor(255, 255, 255, 14));
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The tap counts on release and only inside the row, so sliding off before letting go
        // cancels it. The callback may close the menu that holds this row, which is why
        // closeUserDropdown deletes the popup later and not at once.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap)
            m_onTap();
    }

private:
    std::function<void()> m_onTap;
};

// Null while no notification service is registered; callers test the result.
AppNotificationService* notifications()
{
    return tryFind<AppNotificationService>();
}

bool loggedIn()
{
    const MainShellLinks& links = MainShellLinks::instance();
    // An unset hook counts as logged out. The first test is needed because calling an empty
    // std::function throws.
    return links.isLoggedIn && links.isLoggedIn();
}

QString formatUserField(const QString& value)
{
    const QString v = value.trimmed();
    // An empty or blank value is shown as two dashes, so the account block keeps its line.
    return v.isEmpty() ? QStringLiteral("--") : v;
}

} // namespace

AppBarActionButton::AppBarActionButton(QSize size, std::function<void()> onPress, QWidget* parent)
    : QWidget(parent)
    , m_onPress(std::move(onPress))
{
    setFixedSize(size);
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

// Replaces the button's content and takes ownership of the new one through the layout. The old
// widget is deleted first, so pointers to it or its children are dead afterwards, and the argument
// must be a different, non-null widget.
void AppBarActionButton::setContent(QWidget* content)
{
    delete m_content;
    m_content = content;
    layout()->addWidget(content);
    layout()->setAlignment(content, Qt::AlignCenter);
}

void AppBarActionButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    event->accept();
    // The filter is asked before the action because it also uses up the mark left by
    // handleRightActionsOverlayTap. Skipping here stops one physical press from acting twice.
    if (m_skip && m_skip(event->globalPosition()))
        return;
    if (m_onPress)
        m_onPress();
}

WindowIconButton::WindowIconButton(const QString& icon, qreal iconSize, bool isClose, std::function<void()> onTap,
                                   QWidget* parent)
    : QWidget(parent)
    , m_icon(IconWidget::svg(icon, IconOptions{.size = iconSize, .color = QColor::fromRgba(kGrey)}, this))
    , m_isClose(isClose)
    , m_onTap(std::move(onTap))
{
    setFixedSize(48, 42);
    setAttribute(Qt::WA_Hover);
}

void WindowIconButton::paintEvent(QPaintEvent*)
{
    if (!m_hovered)
        return;
    QPainter p(this);
    p.fillRect(rect(), m_isClose ? QColor::fromRgba(kRed) : QColor::fromRgba(0xFF3A3A3A));
}

void WindowIconButton::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    m_icon->setColor(Qt::white);
    update();
}

void WindowIconButton::leaveEvent(QEvent*)
{
    m_hovered = false;
    m_icon->setColor(QColor::fromRgba(kGrey));
    update();
}

void WindowIconButton::mouseReleaseEvent(QMouseEvent* event)
{
    // Unlike AppBarActionButton this acts on release, so a press on close can still be taken back
    // by moving off the button.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap)
        m_onTap();
}

void WindowIconButton::resizeEvent(QResizeEvent*)
{
    // No layout holds the icon, so it is centred by hand: a 12 x 12 hint in the 48 x 42 button
    // lands at (18, 15).
    const QSize s = m_icon->sizeHint();
    m_icon->setGeometry((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
}

AppBarWidgets::AppBarWidgets(QWidget* parent)
    : QWidget(parent)
    , m_controller(&ServiceRegistry::instance().putIfAbsent<MainController>(
          [] { return std::make_unique<MainController>(); }))
{
    setObjectName(QStringLiteral("app_bar"));
    // One pixel more than kHeight, for the divider paintEvent draws at the bottom; the layout's
    // bottom margin of 1 keeps the controls off it.
    setFixedHeight(kHeight + 1);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(15, 0, 0, 1);
    layout->setSpacing(0);
    layout->addWidget(buildLeadingLogo(), 0, Qt::AlignVCenter);
    layout->addSpacing(25);
    layout->addWidget(buildMarketSwitch(), 0, Qt::AlignVCenter);
    // The spacing keeps at least 30 px between the switch and the actions when the stretch after
    // it has shrunk to nothing.
    layout->addSpacing(30);
    layout->addStretch(1);
    layout->addWidget(buildRightActions(), 0, Qt::AlignVCenter);
    layout->addSpacing(12);
    layout->addWidget(buildTrailingActions(), 0, Qt::AlignVCenter);

    // Every press inside the bar is recorded before any control handles it.
    qApp->installEventFilter(this);
    // Both filters go in after the controls are built, because eventFilter calls placeBadge, which
    // uses the button and the badge. Moves and resizes of this button carry the badge along.
    m_messageButton->installEventFilter(this);
    // The notification service has to be registered before the bar is built: this is where the bar
    // subscribes to its records, and it does not try again later.
    if (AppNotificationService* s = notifications())
        s->records.listen(this, [this](const auto&) { rebuildBadge(); });
    connect(&MainShellLinks::instance(), &MainShellLinks::authChanged, this, [this] { rebuildUserButton(); });
    // The listeners report later changes, so the current state is applied once here. The user
    // button has no content until this point.
    rebuildBadge();
    rebuildUserButton();
}

// The filter goes first, so events raised while the dropdowns close no longer reach this object.
// The dropdowns are closed explicitly because they are created on the popup root and not on the
// bar.
AppBarWidgets::~AppBarWidgets()
{
    qApp->removeEventFilter(this);
    closeMessageDropdown();
    closeUserDropdown();
}

// Keeps the badge narrow: 99 gives "99", 100 and above give "99+".
QString AppBarWidgets::badgeText(int unreadCount)
{
    return unreadCount > 99 ? QStringLiteral("99+") : QString::number(unreadCount);
}

QWidget* AppBarWidgets::buildLeadingLogo()
{
    auto* logo = IconWidget::svg(QStringLiteral("assets/images/logo_mini.svg"),
                                 IconOptions{.size = 126, .width = 126, .height = 24});
    logo->setObjectName(QStringLiteral("app_bar_logo"));
    logo->setFixedSize(126, 24);
    return logo;
}

QWidget* AppBarWidgets::buildMarketSwitch()
{
    const auto change = [](const QString& mode) { ConfigService::changeMarketMode(mode); };
    ConfigService* config = tryFind<ConfigService>();
    // Without a config service the switch starts on spot. With one, a mode other than "Spot" shows
    // as futures.
    const bool spot = !config || config->marketMode().value() == QLatin1String("Spot");
    // The two callbacks hand the chosen mode to ConfigService; the listener below sets the switch
    // from the stored mode, so a change made elsewhere shows here too.
    m_marketSwitch = new AppSwitch(spot, QStringLiteral("spot_label"), QStringLiteral("futures_label"),
                                   [change] { change(QStringLiteral("Spot")); },
                                   [change] { change(QStringLiteral("Futures")); }, 180, 26);
    m_marketSwitch->setObjectName(QStringLiteral("market_switch"));
    if (config)
        config->marketMode().listen(m_marketSwitch, [this](const QString& mode) {
            m_marketSwitch->setValue(mode == QLatin1String("Spot"));
        });
    return m_marketSwitch;
}

QWidget* AppBarWidgets::buildRightActions()
{
    m_rightActions = new QWidget;
    m_rightActions->setObjectName(QStringLiteral("app_bar_actions"));
    // As tall as the bar, so the badge above the message button is not clipped.
    m_rightActions->setFixedHeight(kHeight);
    auto* layout = new QHBoxLayout(m_rightActions);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_messageButton = new AppBarActionButton(QSize(28, 28), [this] { handleMessageButtonTap(); });
    m_messageButton->setObjectName(QStringLiteral("app_bar_message_button"));
    m_messageButton->setContent(IconWidget::svg(QStringLiteral("assets/svg/message.svg"), IconOptions{.size = 17}));
    // The three buttons share one suppression mark, and each filter passes its own button so that
    // skipPress can tell whether the mark is meant for it.
    m_messageButton->setPressFilter([this](QPointF at) { return skipPress(m_messageButton, at); });

    // The login state is read at the moment of the press, so the same button opens the menu or the
    // login dialog without being rewired when the session changes.
    m_userButton = new AppBarActionButton(QSize(28, 28), [this] {
        if (loggedIn()) {
            handleUserButtonTap();
        } else if (MainShellLinks::instance().showLoginDialog) {
            MainShellLinks::instance().showLoginDialog(this);
        }
    });
    m_userButton->setObjectName(QStringLiteral("app_bar_user_button"));
    m_userButton->setPressFilter([this](QPointF at) { return skipPress(m_userButton, at); });

    m_settingsButton = new AppBarActionButton(QSize(28, 28), [] {
        if (MainShellLinks::instance().openSettingsWindow)
            MainShellLinks::instance().openSettingsWindow();
    });
    m_settingsButton->setObjectName(QStringLiteral("app_bar_settings_button"));
    m_settingsButton->setContent(IconWidget::svg(QStringLiteral("assets/svg/settings.svg"), IconOptions{.size = 18}));
    m_settingsButton->setPressFilter([this](QPointF at) { return skipPress(m_settingsButton, at); });

    layout->addWidget(m_messageButton, 0, Qt::AlignVCenter);
    layout->addSpacing(20);
    layout->addWidget(m_userButton, 0, Qt::AlignVCenter);
    layout->addSpacing(20);
    layout->addWidget(m_settingsButton, 0, Qt::AlignVCenter);

    m_badgeText = label(QString(), 0xFFFFFFFF, 10, 500);
    m_badgeText->setOverflow(TextOverflow::visible);
    // The badge is a child of the row but not in its layout: it overlaps the button and is
    // positioned by placeBadge. It stays hidden until rebuildBadge finds something unread.
    m_badge = new MessageBadge(m_badgeText, m_rightActions);
    m_badge->setObjectName(QStringLiteral("app_bar_message_badge"));
    m_badge->hide();
    return m_rightActions;
}

QWidget* AppBarWidgets::buildTrailingActions()
{
    m_windowButtons = new QWidget;
    m_windowButtons->setObjectName(QStringLiteral("app_bar_window_buttons"));
    auto* layout = new QHBoxLayout(m_windowButtons);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_minimize = new WindowIconButton(QStringLiteral("assets/svg/min.svg"), 12, false, [this] { minimizeMainWindow(); });
    m_maximize = new WindowIconButton(QStringLiteral("assets/svg/full.svg"), 12, false,
                                      [this] { handleMainWindowDoubleTap(); });
    // The returned task is dropped here; a QCoro task starts at once and runs on without being
    // awaited.
    m_close = new WindowIconButton(QStringLiteral("assets/svg/close.svg"), 10, true,
                                   [this] { closeMainWindowWithChildren(); });
    m_minimize->setObjectName(QStringLiteral("app_bar_minimize"));
    m_maximize->setObjectName(QStringLiteral("app_bar_maximize"));
    m_close->setObjectName(QStringLiteral("app_bar_close"));
    layout->addWidget(m_minimize);
    layout->addWidget(m_maximize);
    layout->addWidget(m_close);
    return m_windowButtons;
}

// Runs at construction and whenever the records change. A missing service counts as zero unread,
// which hides the badge.
void AppBarWidgets::rebuildBadge()
{
    const int unread = notifications() ? notifications()->unreadCount() : 0;
    m_badge->setVisible(unread > 0);
    if (unread > 0) {
        m_badgeText->setText(badgeText(unread));
        // The text has to be set first, since the badge's width follows from it. Raising it
        // afterwards keeps it above the buttons beside it.
        placeBadge();
        m_badge->raise();
    }
}

void AppBarWidgets::placeBadge()
{
    // QRect::right() is left + width - 1, hence the + 1 below. For a 28 x 28 button at (0, 7) and
    // a 14 x 14 badge the result is x = 27 + 1 + 4 - 14 = 18 and y = 3. A wider badge grows to the
    // left, its right edge fixed.
    const QSize size = m_badge->sizeHint().expandedTo(QSize(14, 14));
    const QRect button = m_messageButton->geometry();
    // 4 px outside the button's top and right edges.
    m_badge->setGeometry(button.right() + 1 + 4 - size.width(), button.top() - 4, size.width(), size.height());
}

// Shows the plain user icon or the avatar, depending on the session; run once at construction and
// on each authChanged.
void AppBarWidgets::rebuildUserButton()
{
    // The letter belongs to the avatar that setContent is about to delete, so the pointer is
    // cleared before that and avatarLetter() returns null while logged out.
    m_avatarLetter = nullptr;
    if (!loggedIn()) {
        m_userButton->setFixedSize(28, 28);
        m_userButton->setContent(IconWidget::svg(QStringLiteral("assets/svg/user.svg"), IconOptions{.size = 18}));
        // An open user menu belongs to the session that has ended, so it goes with it.
        closeUserDropdown();
        return;
    }
    const MainShellLinks& links = MainShellLinks::instance();
    const QString email = links.userEmail ? links.userEmail().trimmed() : QString();
    // The first character of the trimmed email in upper case, so one starting with "a" shows "A";
    // an unset hook or a blank email shows "U".
    const QString letter = email.isEmpty() ? QStringLiteral("U") : email.left(1).toUpper();
    m_userButton->setFixedSize(42, 28);
    m_avatarLetter = label(letter, 0xFFFFFFFF, 12, 600);
    m_avatarLetter->setOverflow(TextOverflow::visible);
    m_userButton->setContent(new UserAvatar(m_avatarLetter));
}

MessagePanel* AppBarWidgets::messagePanel() const
{
    return m_messageDropdown ? m_messageDropdown->findChild<MessagePanel*>() : nullptr;
}

// Whether a global point lies on the widget. Null and hidden widgets are never hit, and
// isVisible() is also false when an ancestor is hidden.
bool AppBarWidgets::hits(const QWidget* w, QPoint global)
{
    if (!w || !w->isVisible())
        return false;
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()).contains(global);
}

// True for the press that the overlay handler has already dealt with, recognised by the same
// button and the same global pixel.
bool AppBarWidgets::skipPress(QWidget* button, QPointF globalPos)
{
    const bool same = m_suppressedButton == button && globalPos.toPoint() == m_suppressedAt;
    // The mark is good for one question, whatever the answer, so a later press at the same spot
    // works normally.
    m_suppressedButton = nullptr;
    return same;
}

void AppBarWidgets::handleMessageButtonTap()
{
    if (m_messageDropdown)
        closeMessageDropdown();
    else
        openMessageDropdown();
}

// Closes the user menu first, as one dropdown is shown at a time, then places the panel in the
// coordinates of the popup root and starts watching for presses outside it.
void AppBarWidgets::openMessageDropdown()
{
    closeUserDropdown();
    if (!m_messageButton->isVisible())
        return;
    QWidget* root = PopupPanel::rootOf(this);
    const QRect anchor = PopupPanel::rectInRoot(m_messageButton);
    const DropdownPlacement placement = ShellGeometry::messagePanelPlacement(QSizeF(root->size()), QRectF(anchor));
    const QRect r = placement.rect.toRect();
    auto* popup = new PopupPanel(root);
    popup->setObjectName(QStringLiteral("message_dropdown"));
    // The panel gets the placed size and sits at (0, 0) of the popup, which carries the position.
    // As a child of the popup it is deleted with it.
    auto* panel = new MessagePanel(r.size(), [this](const AppNotificationRecord& record) {
        handleNotificationRecordTap(record);
    }, popup);
    panel->move(0, 0);
    popup->setGeometry(r);
    popup->show();
    popup->raise();
    m_messageDropdown = popup;
    // The pointer must be stored before this call: armOutsidePress registers the popups it finds
    // in the members, and one it does not know would count as outside.
    armOutsidePress(RightActionsDropdown::message);
}

void AppBarWidgets::closeMessageDropdown()
{
    if (m_messageDropdown) {
        m_messageDropdown->hide();
        // Closing can start from a click inside this popup, so it is hidden now and deleted from
        // the event loop, after the handlers of its children have returned.
        m_messageDropdown->deleteLater();
        m_messageDropdown = nullptr;
    }
    // The catcher is shared by both dropdowns and stays while the other one is open. With nothing
    // to close this still disarms it, so repeated calls do no harm.
    if (!m_userDropdown)
        disarmOutsidePress();
}

void AppBarWidgets::handleUserButtonTap()
{
    if (m_userDropdown)
        closeUserDropdown();
    else
        openUserDropdown();
}

void AppBarWidgets::openUserDropdown()
{
    closeMessageDropdown();
    if (!m_userButton->isVisible())
        return;
    QWidget* root = PopupPanel::rootOf(this);
    // Filled in by userMenuOrigin along with the origin. The fraction is cut off both for the
    // panel and for the popup, which keeps them the same width.
    double width = 0;
    const QPointF origin =
        ShellGeometry::userMenuOrigin(QSizeF(root->size()), QRectF(PopupPanel::rectInRoot(m_userButton)), &width);
    auto* popup = new PopupPanel(root);
    popup->setObjectName(QStringLiteral("user_dropdown"));
    QWidget* panel = buildUserPanel(int(width));
    panel->setParent(popup);
    // The height comes from the finished panel: the email may take one or two lines, so it cannot
    // be a constant.
    const QSize size(int(width), panel->sizeHint().height());
    panel->setGeometry(QRect(QPoint(0, 0), size));
    popup->setGeometry(QRect(origin.toPoint(), size));
    popup->show();
    popup->raise();
    m_userDropdown = popup;
    armOutsidePress(RightActionsDropdown::user);
}

void AppBarWidgets::closeUserDropdown()
{
    if (m_userDropdown) {
        m_userDropdown->hide();
        m_userDropdown->deleteLater();
        m_userDropdown = nullptr;
    }
    if (!m_messageDropdown)
        disarmOutsidePress();
}

// Builds a parentless card; openUserDropdown puts it into the popup, which then owns it. The email
// is read on each opening, so the card itself needs no updating.
QWidget* AppBarWidgets::buildUserPanel(int width)
{
    auto* card = new UserPanelCard;
    card->setObjectName(QStringLiteral("user_panel"));
    card->setFixedWidth(width);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 6, 0, 6);
    column->setSpacing(0);
    auto* account = new QWidget;
    auto* accountColumn = new QVBoxLayout(account);
    accountColumn->setContentsMargins(12, 8, 12, 10);
    accountColumn->setSpacing(4);
    accountColumn->addWidget(label(QStringLiteral("email"), kGrey, 11));
    const MainShellLinks& links = MainShellLinks::instance();
    auto* address = new TextWidget(formatUserField(links.userEmail ? links.userEmail() : QString()),
                                   TextStyle{Qt::white, 13, 500, std::nullopt});
    address->setObjectName(QStringLiteral("user_panel_email"));
    address->setMaxLines(2);
    address->setOverflow(TextOverflow::ellipsis);
    accountColumn->addWidget(address);
    column->addWidget(account);
    column->addWidget(separatorLine());
    auto* rewards = new UserMenuRow(QStringLiteral("assets/svg/invitation_rewards.svg"),
                                    QStringLiteral("invitation_rewards_title"), 0xFFB2B2B2, true,
                                    [this] { handleUserMenuAction(QStringLiteral("invitation_rewards")); });
    rewards->setObjectName(QStringLiteral("user_menu_invitation_rewards"));
    column->addWidget(rewards);
    column->addWidget(separatorLine());
    auto* logout = new UserMenuRow(QString(), QStringLiteral("logout_label"), 0xFFFF5C5C, false,
                                   [this] { handleUserMenuAction(QStringLiteral("user_logout")); });
    logout->setObjectName(QStringLiteral("user_menu_logout"));
    column->addWidget(logout);
    return card;
}

// Each known action closes the menu before calling its hook, so the menu does not stay over
// whatever the hook opens. An unknown action does nothing.
void AppBarWidgets::handleUserMenuAction(const QString& action)
{
    MainShellLinks& links = MainShellLinks::instance();
    if (action == QLatin1String("invitation_rewards")) {
        closeUserDropdown();
        if (isVisible() && links.showInvitationRewards)
            links.showInvitationRewards(this);
    } else if (action == QLatin1String("user_logout")) {
        closeUserDropdown();
        if (links.clearSession)
            links.clearSession();
    }
}

// Starts watching for presses outside the open dropdown. The kind is bound into the callback, so
// the handler knows which dropdown was open when the press came, even after both are closed.
void AppBarWidgets::armOutsidePress(RightActionsDropdown kind)
{
    // At most one catcher is active; leaving the old one armed would handle a press twice.
    disarmOutsidePress();
    auto* catcher = new OutsidePressCatcher(this, [this, kind](QPoint global, bool insidePopup) {
        if (!insidePopup)
            handleRightActionsOverlayTap(kind, global);
    });
    if (m_messageDropdown)
        catcher->addPopup(m_messageDropdown);
    if (m_userDropdown)
        catcher->addPopup(m_userDropdown);
    m_catcher = catcher;
}

void AppBarWidgets::disarmOutsidePress()
{
    if (m_catcher)
        m_catcher->disarm();
    m_catcher = nullptr;
}

// Handles a press outside the open dropdown: both dropdowns close, then the button under the
// pointer, if there is one, is served from here. With the user menu open, a press on the message
// button switches to the messages; with the messages open, the same press just closes them.
void AppBarWidgets::handleRightActionsOverlayTap(RightActionsDropdown kind, QPoint globalPos)
{
    const bool onMessage = hits(m_messageButton, globalPos);
    const bool onUser = !onMessage && hits(m_userButton, globalPos);
    const bool onSettings = !onMessage && !onUser && hits(m_settingsButton, globalPos);
    closeMessageDropdown();
    closeUserDropdown();
    // The mark covers both outcomes. Without it the button's own handler would close the dropdown
    // opened here, or open again the one just closed.
    m_suppressedAt = globalPos;
    // The button under the press does not act on it itself.
    if (onMessage) {
        m_suppressedButton = m_messageButton;
        if (kind != RightActionsDropdown::message)
            openMessageDropdown();
    } else if (onUser) {
        m_suppressedButton = m_userButton;
        if (kind != RightActionsDropdown::user)
            openUserDropdown();
    } else if (onSettings) {
        m_suppressedButton = m_settingsButton;
        // Settings has no dropdown to toggle, so it opens from here, and the marked button then
        // skips its own call.
        if (MainShellLinks::instance().openSettingsWindow)
            MainShellLinks::instance().openSettingsWindow();
    }
}

void AppBarWidgets::handleNotificationRecordTap(const AppNotificationRecord& record)
{
    if (AppNotificationService* s = notifications())
        s->markRead(record.id);
    closeMessageDropdown();
    showNotificationDetail(record);
}

// The record is taken by value because the coroutine lives on while the dialog is open, long after
// the caller's reference may have ended.
QCoro::Task<void> AppBarWidgets::showNotificationDetail(AppNotificationRecord record)
{
    co_await AppDialog::show(this, buildNotificationDetail(record), record.title, 430, Qt::transparent, true, true, 360);
}

bool AppBarWidgets::lastPressInInteractiveArea() const
{
    // Before the first press m_lastPress is (0, 0), which must not be taken for a real position.
    if (!m_hasPress)
        return false;
    const QPoint p = m_lastPress.toPoint();
    // Whole groups are tested, not single buttons, so the 20 px gaps between the action buttons do
    // not drag or maximise the window either.
    return hits(m_windowButtons, p) || hits(m_marketSwitch, p) || hits(m_rightActions, p);
}

void AppBarWidgets::startMainWindowDrag()
{
    if (lastPressInInteractiveArea())
        return;
    // The move starts from the recorded press and not from the current pointer, which has already
    // travelled the drag distance.
    WindowManagerFallback::startMove(window(), m_lastPress);
}

void AppBarWidgets::handleMainWindowTitleBarDoubleTapIfAllowed()
{
    if (lastPressInInteractiveArea())
        return;
    // Bit 1 is Qt::LeftButton, so a double click with another button does not maximise the window.
    if (m_lastButtons & 1)
        handleMainWindowDoubleTap();
}

// Toggles between maximised and restored. The maximise button calls this directly, without the
// press check, since its own press lies in the interactive area.
void AppBarWidgets::handleMainWindowDoubleTap()
{
    QWidget* w = window();
    if (WindowManagerFallback::isMaximized(w))
        WindowManagerFallback::restore(w);
    else
        WindowManagerFallback::maximize(w);
}

void AppBarWidgets::minimizeMainWindow()
{
    window()->showMinimized();
}

namespace {

// Closes the secondary windows before the main one. The window is held by a QPointer in the
// coroutine's own frame, because it may be destroyed during the wait; in that case nothing is left
// to close. Without a window manager it closes right away.
QCoro::Task<void> closeWithChildren(QPointer<QWidget> w)
{
    if (auto* manager = tryFind<AppWindowManagerService>())
        co_await manager->closeAllSecondaryWindows();
    if (w)
        w->close();
}

} // namespace

QCoro::Task<void> AppBarWidgets::closeMainWindowWithChildren()
{
    // The window is looked up before the first suspension, and the bar is not touched after it, so
    // the wait may outlast the bar.
    co_await closeWithChildren(QPointer<QWidget>(window()));
}

// Observes and passes on: the base class result is returned, so the controls still receive their
// events.
bool AppBarWidgets::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_messageButton && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        placeBadge();
    // Qt sends the second press of a double click as MouseButtonDblClick, so both types are
    // recorded. The same press also passes the filter for QWindow objects, which the widget test
    // keeps out of the cast below.
    if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)
        && watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        // Presses elsewhere in the application are ignored, so the record describes the last press
        // on the bar or one of its children.
        if (w == this || isAncestorOf(w)) {
            const auto* me = static_cast<QMouseEvent*>(event);
            m_lastPress = me->globalPosition();
            m_lastButtons = int(me->buttons());
            m_hasPress = true;
            m_dragStarted = false;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void AppBarWidgets::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton) || m_dragStarted || !m_hasPress)
        return;
    // Small jitter during a click must not move the window. With a drag distance of 10, a move of
    // (6, 3) adds up to 9 and is ignored, while (6, 4) starts the drag.
    if ((event->globalPosition() - m_lastPress).manhattanLength() < QApplication::startDragDistance())
        return;
    // Set even if startMainWindowDrag then refuses, so one press makes one attempt and later moves
    // do not repeat it.
    m_dragStarted = true;
    startMainWindowDrag();
}

void AppBarWidgets::mouseReleaseEvent(QMouseEvent*)
{
    m_dragStarted = false;
}

void AppBarWidgets::mouseDoubleClickEvent(QMouseEvent*)
{
    handleMainWindowTitleBarDoubleTapIfAllowed();
}

void AppBarWidgets::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(AppColors::kPageBackground));
    // The extra pixel row below kHeight, painted after the background so that it stays visible.
    p.fillRect(QRect(0, height() - 1, width(), 1), QColor::fromRgba(kDivider));
}

} // namespace morvi
