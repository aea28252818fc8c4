/*
 * Shows the progress of a market-mode or account switch as a card and wires that card into the two
 * services that run the switches. The factories fill a SwitchProgressSource with functions that
 * look their service up at call time, and the panel pulls from them instead of keeping a copy of
 * the state. A notifier of the source leads to rebuild(), which sets the percentage text, makes
 * the step rows anew and starts an animation towards the new progress. That animation writes the
 * shownProgress property, from which the bar paints its fill. The install functions must run
 * before a switch can show these views.
 */
#include "windowing/widgets/switch_progress_panel.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>

#include "common/i18n/translation.h"
#include "common/services/account/api_account_service.h"
#include "common/services/config_service.h"
#include "common/widgets/app_alert_dialog.h"
#include "global/service_registry.h"
#include "windowing/widgets/window_title_bar.h"

namespace morvi {

namespace {

// Written as 0xAARRGGBB and turned into colours by QColor::fromRgba, which keeps the alpha byte;
// the plain QColor(QRgb) constructor would ignore it.
constexpr QRgb kGreen = 0xFF5ECC89;
constexpr QRgb kRed = 0xFFED201D;
constexpr QRgb kGrey = 0xFF808080;
constexpr QRgb kBlue = 0xFF32A5E4;
constexpr QRgb kText = 0xFFFFFFFF;
constexpr QRgb kAccent = 0xFFFF5714;

// 14-pixel status mark: hollow circle, spinning ring, check mark or error mark.
class StatusMark final : public QWidget
{
public:
    // The status is fixed for the life of the mark: rebuild() makes a new mark for a new status,
    // so just a mark created as running needs a timer.
    StatusMark(SwitchTaskMark status, QWidget* parent)
        : QWidget(parent)
        , m_status(status)
    {
        setFixedSize(14, 14);
        if (status == SwitchTaskMark::running) {
            auto* t = new QTimer(this);
            connect(t, &QTimer::timeout, this, [this] {
                // A step of 30 degrees each 80 ms gives 12 steps, or about 960 ms, per turn; the
                // modulo keeps the angle in 0..359.
                m_angle = (m_angle + 30) % 360;
                update();
            });
            t->start(80);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A pen is centred on its path, so the inset of 1.5 keeps the outer half of the stroke, at
        // most 0.9, inside the widget. The filled discs below have no pen and use the full square.
        const QRectF r = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
        switch (m_status) {
        case SwitchTaskMark::pending:
            p.setOpacity(0.75);
            p.setPen(QPen(QColor::fromRgba(kGrey), 1.5));
            p.drawEllipse(r);
            break;
        case SwitchTaskMark::running:
            p.setPen(QPen(QColor::fromRgba(kBlue), 1.8, Qt::SolidLine, Qt::RoundCap));
            // QPainter counts arcs in sixteenths of a degree, counter-clockwise, so the negated
            // start angle makes the ring turn clockwise. At m_angle 30 the arc starts at -480 and
            // spans 4320, three quarters of the circle.
            p.drawArc(r, -m_angle * 16, 270 * 16);
            break;
        case SwitchTaskMark::success: {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgba(kGreen));
            p.drawEllipse(QRectF(rect()));
            p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            QPainterPath check;
            // These points, like those of the error cross, are laid out for the fixed 14-pixel
            // square and do not scale with the widget.
            check.moveTo(3.8, 7.2);
            check.lineTo(6.0, 9.4);
            check.lineTo(10.3, 4.8);
            p.setBrush(Qt::NoBrush);
            p.drawPath(check);
            break;
        }
        case SwitchTaskMark::failed:
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgba(kRed));
            p.drawEllipse(QRectF(rect()));
            p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(4.5, 4.5), QPointF(9.5, 9.5));
            p.drawLine(QPointF(9.5, 4.5), QPointF(4.5, 9.5));
            break;
        }
    }

private:
    SwitchTaskMark m_status;
    int m_angle = 0;
};

// The bar's fill is painted from the panel's animated progress.
class ProgressBar final : public QWidget
{
public:
    // The panel is not owned here. It creates the bar within its own content and must outlive it,
    // as painting reads the panel directly.
    explicit ProgressBar(const SwitchProgressPanel* panel, QWidget* parent)
        : QWidget(parent)
        , m_panel(panel)
    {
        setFixedHeight(6);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x4A, 0x4A, 0x4A));
        p.drawRoundedRect(QRectF(rect()), 3, 3);
        // A shown progress of 25 on a bar 360 px wide fills 90 px. At 0 the fill is skipped and
        // the grey track alone remains.
        const double f = std::clamp(m_panel->shownProgress() / 100.0, 0.0, 1.0);
        if (f > 0) {
            p.setBrush(QColor::fromRgba(kAccent));
            p.drawRoundedRect(QRectF(0, 0, width() * f, height()), 3, 3);
        }
    }

private:
    const SwitchProgressPanel* m_panel;
};

} // namespace

// The source is moved into m_source before the body runs, so the body must read m_source and not
// the emptied parameter. The labels and the row layout have to exist before the closing rebuild(),
// which uses them without a null check.
SwitchProgressPanel::SwitchProgressPanel(SwitchProgressSource source, QWidget* parent)
    : QWidget(parent)
    , m_source(std::move(source))
{
    setObjectName(QStringLiteral("switch_progress_panel"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->setAlignment(Qt::AlignCenter);

    m_card = new QWidget(this);
    m_card->setFixedWidth(kWidth);
    auto* cardLayout = new QVBoxLayout(m_card);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    cardLayout->setSpacing(0);
    WindowTitleBar::Options opts;
    opts.title = titleText();
    m_titleBar = new WindowTitleBar(opts, m_card);
    cardLayout->addWidget(m_titleBar);

    auto* content = new QWidget;
    auto* body = new QVBoxLayout(content);
    body->setContentsMargins(16, 14, 16, 16);
    body->setSpacing(10);
    auto* progressRow = new QHBoxLayout;
    auto* label = new QLabel(lookUpText(QStringLiteral("overall_progress")));
    m_progressValue = new QLabel;
    for (QLabel* l : {label, m_progressValue})
        l->setStyleSheet(QStringLiteral("color:#B2B2B2; font-size:13px;"));
    progressRow->addWidget(label);
    progressRow->addStretch();
    progressRow->addWidget(m_progressValue);
    body->addLayout(progressRow);
    m_bar = new ProgressBar(this, content);
    body->addWidget(m_bar);
    // m_current stays null when the source has no such function. rebuild() relies on this: a
    // non-null label means that currentOperation can be called.
    if (m_source.currentOperation) {
        m_current = new QLabel;
        // The item comes from the source, so plain text keeps characters such as '<' from being
        // read as markup.
        m_current->setTextFormat(Qt::PlainText);
        m_current->setWordWrap(true);
        m_current->setStyleSheet(QStringLiteral("color:#808080; font-size:12px;"));
        body->addWidget(m_current);
    }
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(8);
    body->addLayout(m_rows);
    cardLayout->addWidget(new WindowBody(content, true));

    auto* shadow = new QGraphicsDropShadowEffect(m_card);
    shadow->setBlurRadius(32);
    shadow->setOffset(0, 8);
    shadow->setColor(QColor(0, 0, 0, 160));
    m_card->setGraphicsEffect(shadow);
    outer->addWidget(m_card, 0, Qt::AlignCenter);

    // The list is empty when the factory found no service, and null entries are skipped. With the
    // panel as context object, Qt drops the connections when the panel is destroyed.
    for (RxNotifier* n : m_source.changes)
        if (n)
            connect(n, &RxNotifier::changed, this, [this] { rebuild(); });
    rebuild();
}

QString SwitchProgressPanel::titleText() const
{
    return m_source.title ? m_source.title() : QString();
}

QString SwitchProgressPanel::progressText() const
{
    return m_progressValue ? m_progressValue->text() : QString();
}

QString SwitchProgressPanel::currentOperationText() const
{
    return m_current ? m_current->text() : QString();
}

// Called by the animation through the Qt property for each step, so it just stores the value and
// asks the bar to repaint.
void SwitchProgressPanel::setShownProgress(double p)
{
    m_shownProgress = p;
    if (m_bar)
        m_bar->update();
}

void SwitchProgressPanel::rebuild()
{
    // A source without a progress function counts as 0, and values outside 0..100 are cut to the
    // range before both the text and the bar use them.
    const double progress = std::clamp(m_source.progress ? m_source.progress() : 0.0, 0.0, 100.0);
    m_progressValue->setText(QString::number(qRound(progress)) + u'%');
    // The text jumps at once while the bar glides: 41.6 reads "42%" immediately. m_targetProgress
    // begins at -1, outside the clamped range, so the first call counts as a change. Comparing
    // with the target, not with the shown value, keeps a mere row change from restarting the
    // glide.
    if (progress != m_targetProgress) {
        m_targetProgress = progress;
        auto* anim = new QPropertyAnimation(this, "shownProgress", this);
        anim->setDuration(280);
        anim->setEasingCurve(QEasingCurve::OutCubic);
        // Starts where the bar stands now, so a change in mid-glide continues without a jump. Qt
        // stops a running animation of the same property when a new one starts, and
        // DeleteWhenStopped then frees it.
        anim->setStartValue(m_shownProgress);
        anim->setEndValue(progress);
        anim->start(QAbstractAnimation::DeleteWhenStopped);
    }
    if (m_current) {
        const QString item = m_source.currentOperation().trimmed();
        m_current->setText(lookUpText(QStringLiteral("current_operation")) + QStringLiteral("：")
                           + (item.isEmpty() ? lookUpText(QStringLiteral("preparing")) : item));
    }
    // takeAt() hands over the item but not its widget, which belongs to a parent widget. Deleting
    // a row's layout alone would leave its mark and label on the card, so the inner widgets go
    // first. For a nested layout, widget() is null and that delete does nothing.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        if (QLayout* l = item->layout()) {
            while (QLayoutItem* inner = l->takeAt(0)) {
                delete inner->widget();
                delete inner;
            }
        }
        delete item->widget();
        delete item;
    }
    if (!m_source.rows)
        return;
    for (const SwitchProgressSource::Row& task : m_source.rows()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(new StatusMark(task.mark, this));
        auto* title = new QLabel(lookUpText(task.titleKey));
        title->setTextFormat(Qt::PlainText);
        const bool failed = task.mark == SwitchTaskMark::failed;
        // name() yields the "#rrggbb" form that style sheets accept, "#ed201d" for a failed step.
        title->setStyleSheet(QStringLiteral("color:%1; font-size:13px;")
                                 .arg(QColor::fromRgba(failed ? kRed : kText).name()));
        row->addWidget(title, 1);
        m_rows->addLayout(row);
    }
}

// Returns a panel without a parent, so the caller takes charge of its lifetime. The functions
// capture no service pointer, and without the service the panel shows the given target, 0% and no
// rows.
SwitchProgressPanel* makeMarketModeSwitchPanel(const QString& target)
{
    SwitchProgressSource source;
    auto* config = tryFind<ConfigService>();
    if (config)
        source.changes = {config->marketModeSwitchTasks().notifier(), config->marketModeSwitchProgress().notifier(),
                          config->marketModeSwitchTarget().notifier()};
    source.title = [target] {
        QString shown = target;
        // The service's own target wins once it is set; until then the name passed in fills the
        // title.
        if (auto* c = tryFind<ConfigService>(); c && !c->marketModeSwitchTarget().value().isEmpty())
            shown = c->marketModeSwitchTarget().value();
        return lookUpTextWithParams(QStringLiteral("switching_market_mode"), {{QStringLiteral("mode"), shown}});
    };
    source.progress = [] {
        auto* c = tryFind<ConfigService>();
        return c ? c->marketModeSwitchProgress().value() : 0.0;
    };
    source.rows = [] {
        std::vector<SwitchProgressSource::Row> rows;
        // The status is converted by number, so the service's enum must keep the order pending,
        // running, success, failed.
        if (auto* c = tryFind<ConfigService>())
            for (const MarketSwitchTaskState& task : c->marketModeSwitchTasks())
                rows.push_back({SwitchTaskMark(int(task.status)), task.title});
        return rows;
    };
    auto* panel = new SwitchProgressPanel(std::move(source));
    panel->setObjectName(QStringLiteral("market_mode_switch_panel"));
    return panel;
}

SwitchProgressPanel* makeAccountSwitchPanel(const QString& label)
{
    SwitchProgressSource source;
    auto* accounts = tryFind<ApiAccountService>();
    if (accounts)
        source.changes = {accounts->accountSwitchTasks().notifier(), accounts->accountSwitchProgress().notifier(),
                          accounts->accountSwitchTarget().notifier(), accounts->accountSwitchCurrentItem().notifier()};
    source.title = [label] {
        QString shown;
        if (auto* a = tryFind<ApiAccountService>())
            shown = a->accountSwitchTarget().value().trimmed();
        // The target was trimmed before this test, so one made of blanks also gives way to the
        // label.
        if (shown.isEmpty())
            shown = label;
        return lookUpTextWithParams(QStringLiteral("switching_account_to"), {{QStringLiteral("account"), shown}});
    };
    source.progress = [] {
        auto* a = tryFind<ApiAccountService>();
        return a ? a->accountSwitchProgress().value() : 0.0;
    };
    source.rows = [] {
        std::vector<SwitchProgressSource::Row> rows;
        if (auto* a = tryFind<ApiAccountService>())
            for (const AccountSwitchTaskState& task : a->accountSwitchTasks().value())
                rows.push_back({SwitchTaskMark(int(task.status)), task.title});
        return rows;
    };
    // Setting this function is what gives the account panel its extra line; an empty answer is
    // shown there as "preparing".
    source.currentOperation = [] {
        auto* a = tryFind<ApiAccountService>();
        return a ? a->accountSwitchCurrentItem().value() : QString();
    };
    auto* panel = new SwitchProgressPanel(std::move(source));
    panel->setObjectName(QStringLiteral("account_switch_panel"));
    return panel;
}

// The hooks are set through a static function, so this does not depend on a registered
// ConfigService.
void installMarketModeSwitchView()
{
    ConfigService::MarketSwitchHooks hooks;
    hooks.buildProgressView = [](const QString& target) -> QObject* { return makeMarketModeSwitchPanel(target); };
    hooks.showWarning = [](const QString& titleKey, const QString& message) {
        QWidget* host = AppAlertDialog::resolveDialogContext(nullptr);
        if (!host)
            return;  // no mounted window to carry the alert
        AppAlertDialogOptions options;
        options.title = titleKey;
        AppAlertDialog::open(host, message, AppAlertType::warning, options);
    };
    ConfigService::setMarketSwitchHooks(std::move(hooks));
}

// The presenter is stored in the service itself, so ApiAccountService must be registered before
// this call; otherwise nothing is installed.
void installAccountSwitchView()
{
    ApiAccountService* accounts = tryFind<ApiAccountService>();
    if (!accounts)
        return;
    ApiAccountService::SwitchPresenter presenter;
    presenter.show = [](const QString& label) { ConfigService::showFullMask(makeAccountSwitchPanel(label)); };
    presenter.hide = [] { ConfigService::hideFullMask(); };
    // The lambda is a coroutine and captures nothing: its locals live in the coroutine frame and
    // stay valid while the alert is awaited. The task completes once the alert call does, or at
    // once when no window can host it.
    presenter.partialFailure = []() -> QCoro::Task<void> {
        QWidget* host = AppAlertDialog::resolveDialogContext(nullptr);
        if (!host)
            co_return;
        AppAlertDialogOptions options;
        options.title = QStringLiteral("account_switch_exception");
        options.showCancelButton = false;
        co_await AppAlertDialog::show(host, lookUpText(QStringLiteral("account_switch_partial_failure")),
                                      AppAlertType::warning, options);
    };
    accounts->setSwitchPresenter(std::move(presenter));
}

} // namespace morvi
