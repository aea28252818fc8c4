/*
 * Shows the progress of a market-mode switch as a dimming mask with a centred card, and hands that
 * view to ConfigService through hooks. State flows one way: the service's tasks, progress and
 * target notify the panel, rebuild() reads them again, replaces the rows and starts an animation,
 * and the animation writes shownProgress, which the bar reads back while painting.
 */
#include "common/components/market_mode_switch_panel.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>

#include "common/i18n/translation.h"
#include "common/services/config_service.h"
#include "common/widgets/app_alert_dialog.h"
#include "global/service_registry.h"
#include "windowing/widgets/window_title_bar.h"

namespace morvi {

namespace {

constexpr QRgb kGreen = 0xFF22C55E;
constexpr QRgb kRed = 0xFFEF4444;
constexpr QRgb kGrey = 0xFF808080;
constexpr QRgb kText = 0xFFB2B2B2;
constexpr QRgb kAccent = 0xFFFF5714;

// 14-pixel status mark: hollow circle, spinning ring, check mark or error mark.
class StatusMark final : public QWidget
{
public:
    // The status is fixed for the mark's life, as rebuild() makes new marks when tasks change. The
    // timer exists only for the running state and is a child of the mark, so it ends when the row
    // is deleted.
    StatusMark(MarketSwitchTaskStatus status, QWidget* parent)
        : QWidget(parent)
        , m_status(status)
    {
        setFixedSize(14, 14);
        if (status == MarketSwitchTaskStatus::running) {
            auto* t = new QTimer(this);
            connect(t, &QTimer::timeout, this, [this] {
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
        // Pens are centred on the outline, so the ring is inset: 14 px become 11, and a 2 px pen
        // reaches 1 px outward, within the 1.5 px margin.
        const QRectF r = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
        switch (m_status) {
        case MarketSwitchTaskStatus::pending:
            p.setPen(QPen(QColor::fromRgba(kGrey), 1.5));
            p.drawEllipse(r);
            break;
        case MarketSwitchTaskStatus::running:
            p.setPen(QPen(QColor::fromRgba(kAccent), 2, Qt::SolidLine, Qt::RoundCap));
            // Qt counts arc angles counter-clockwise in sixteenths of a degree, so the negated
            // start turns the ring clockwise. The open quarter makes the motion visible.
            p.drawArc(r, -m_angle * 16, 270 * 16);
            break;
        case MarketSwitchTaskStatus::success: {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgba(kGreen));
            p.drawEllipse(QRectF(rect()));
            p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            QPainterPath check;
            check.moveTo(3.8, 7.2);
            check.lineTo(6.0, 9.4);
            check.lineTo(10.3, 4.8);
            p.setBrush(Qt::NoBrush);
            p.drawPath(check);
            break;
        }
        case MarketSwitchTaskStatus::failed:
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
    MarketSwitchTaskStatus m_status;
    int m_angle = 0;
};

// The bar's fill is painted from the panel's animated progress.
class ProgressBar final : public QWidget
{
public:
    explicit ProgressBar(const MarketModeSwitchPanel* panel, QWidget* parent)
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
        // Progress runs from 0 to 100, and the clamp keeps other values from drawing past the
        // track: 35 fills 0.35 of the width, 120 all of it.
        const double f = std::clamp(m_panel->shownProgress() / 100.0, 0.0, 1.0);
        if (f > 0) {
            p.setBrush(QColor::fromRgba(kAccent));
            p.drawRoundedRect(QRectF(0, 0, width() * f, height()), 3, 3);
        }
    }

private:
    const MarketModeSwitchPanel* m_panel;
};

} // namespace

// Builds the fixed parts before it connects and calls rebuild(), which uses m_progressValue and
// m_rows without testing them.
MarketModeSwitchPanel::MarketModeSwitchPanel(QString target, QWidget* parent)
    : QWidget(parent)
    , m_target(std::move(target))
{
    setObjectName(QStringLiteral("market_mode_switch_panel"));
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

    // Without a ConfigService the panel stays at 0% with no rows. With this as the context object,
    // Qt drops the connections when the panel is destroyed.
    if (auto* config = tryFind<ConfigService>()) {
        auto rebuildSoon = [this] { rebuild(); };
        connect(config->marketModeSwitchTasks().notifier(), &RxNotifier::changed, this, rebuildSoon);
        connect(config->marketModeSwitchProgress().notifier(), &RxNotifier::changed, this, rebuildSoon);
        connect(config->marketModeSwitchTarget().notifier(), &RxNotifier::changed, this, rebuildSoon);
    }
    rebuild();
}

// A non-empty target in the service wins over the one given to the constructor.
QString MarketModeSwitchPanel::titleText() const
{
    QString target = m_target;
    if (auto* config = tryFind<ConfigService>(); config && !config->marketModeSwitchTarget().value().isEmpty())
        target = config->marketModeSwitchTarget().value();
    return lookUpTextWithParams(QStringLiteral("switching_market_mode"), {{QStringLiteral("mode"), target}});
}

QString MarketModeSwitchPanel::progressText() const
{
    return m_progressValue ? m_progressValue->text() : QString();
}

// The animation calls this through the shownProgress property; update() only schedules the repaint
// in which the bar reads the new value.
void MarketModeSwitchPanel::setShownProgress(double p)
{
    m_shownProgress = p;
    if (m_bar)
        m_bar->update();
}

// Runs alike for a change of tasks, progress or target, so it has to be repeatable: the rows are
// emptied and made again, while the animation starts only for a new progress value. The text jumps
// straight to the rounded goal, such as 67% for 66.6, and the bar follows.
void MarketModeSwitchPanel::rebuild()
{
    auto* config = tryFind<ConfigService>();
    const double progress = config ? config->marketModeSwitchProgress().value() : 0;
    m_progressValue->setText(QString::number(qRound(progress)) + u'%');
    // Compares with the last goal, not the value on screen, so a task change in mid-animation
    // starts no second one. The initial -1 makes the first call count as a change even at 0. A bar
    // at 25 on its way to 40 goes on from 25 when 60 arrives.
    if (progress != m_targetProgress) {
        m_targetProgress = progress;
        auto* anim = new QPropertyAnimation(this, "shownProgress", this);
        anim->setDuration(280);
        anim->setEasingCurve(QEasingCurve::OutCubic);
        anim->setStartValue(m_shownProgress);
        anim->setEndValue(progress);
        anim->start(QAbstractAnimation::DeleteWhenStopped);
    }
    // takeAt() hands over ownership, and deleting a layout doesn't delete the widgets placed in
    // it. The marks and titles sit in nested row layouts, so they go first, then the row. A row's
    // own widget() is null, and deleting null does nothing.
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
    if (!config)
        return;
    for (const MarketSwitchTaskState& task : config->marketModeSwitchTasks()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(new StatusMark(task.status, this));
        auto* title = new QLabel(lookUpText(task.title));
        const bool failed = task.status == MarketSwitchTaskStatus::failed;
        title->setStyleSheet(QStringLiteral("color:%1; font-size:13px;")
                                 .arg(QColor::fromRgba(failed ? kRed : kText).name()));
        row->addWidget(title, 1);
        m_rows->addLayout(row);
    }
}

void MarketModeSwitchPanel::paintEvent(QPaintEvent*)
{
    // The mask dims whatever is behind the panel.
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 110));
}

// Gives ConfigService functions to call, so that it needs no widget types. The panel is created
// without a parent and returned as a QObject, which leaves its placement and deletion to the
// receiver.
void installMarketModeSwitchView()
{
    ConfigService::MarketSwitchHooks hooks;
    hooks.buildProgressView = [](const QString& target) -> QObject* { return new MarketModeSwitchPanel(target); };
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

} // namespace morvi
