/*
 * Runs a rating form whose stars are painted by the dialog itself instead of being child widgets.
 * Mouse input goes through tapStar() and hoverStar() into m_score and m_hover, and refresh()
 * derives the star animations, score text, error label and button states from them. submit()
 * checks the input, awaits the controller and pops the route with true, which resumes the
 * coroutine in show(). The route has to be set before Cancel or a saved rating can close the
 * dialog. While a submission runs, taps and hovers are ignored.
 */
#include "pages/extension/widgets/extension_score_dialog.h"

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QToolTip>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

#include "common/i18n/translation.h"
#include "common/widgets/app_dialog.h"
#include "common/widgets/button_widget.h"
#include "common/widgets/overlay_dialog.h"
#include "common/widgets/text_widget.h"
#include "pages/extension/extension_controller.h"
#include "pages/extension/widgets/market_controls.h"

namespace morvi {

using namespace market_ui;

// The score beside the stars: a new text fades in over the old one as that fades out.
class ExtensionScoreText final : public QWidget
{
public:
    // The animation carries only a progress from 0 to 1; paintEvent() turns it into the opacities
    // of both texts.
    explicit ExtensionScoreText(QWidget* parent = nullptr)
        : QWidget(parent)
        , m_fade(new QVariantAnimation(this))
    {
        m_fade->setDuration(ExtensionScoreDialog::kScoreFadeMs);
        m_fade->setStartValue(0.0);
        m_fade->setEndValue(1.0);
        connect(m_fade, &QVariantAnimation::valueChanged, this, [this] { update(); });
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // Keeps one older text only: a change in mid-fade drops the text before last and starts again
    // from 0.
    void set(const QString& text, QRgb color)
    {
        // refresh() calls this on each hover and tap, so an unchanged text must not restart the
        // fade.
        if (text == m_text && color == m_color)
            return;
        // A null text marks the first call, which has nothing to fade from and is shown at once.
        const bool first = m_text.isNull();
        m_oldText = m_text;
        m_oldColor = m_color;
        m_text = text;
        m_color = color;
        updateGeometry();
        m_fade->stop();
        if (first) {
            m_fade->setCurrentTime(m_fade->duration());
        } else {
            m_fade->setCurrentTime(0);
            m_fade->start();
        }
        update();
    }
    QString text() const { return m_text; }
    QVariantAnimation* fade() const { return m_fade; }
    QSize sizeHint() const override
    {
        const QFontMetrics fm(textFont());
        // Room for the wider of both texts, so the outgoing one is not cut while it fades. The old
        // text stays set afterwards, so the width does not jump when the fade ends.
        return {std::max(fm.horizontalAdvance(m_text), fm.horizontalAdvance(m_oldText)) + 2, fm.height()};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setFont(textFont());
        // With no fade running the progress counts as 1, so the old text gets opacity 0 and is
        // skipped. Halfway through, both texts are drawn at 0.5.
        const double t = m_fade->state() == QAbstractAnimation::Running ? m_fade->currentValue().toDouble() : 1.0;
        auto draw = [&](const QString& text, QRgb color, double opacity) {
            if (text.isEmpty() || opacity <= 0)
                return;
            p.setOpacity(opacity);
            p.setPen(QColor::fromRgba(color));
            p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text);
        };
        draw(m_oldText, m_oldColor, 1.0 - t);
        draw(m_text, m_color, t);
    }

private:
    static QFont textFont()
    {
        QFont f;
        f.setPixelSize(13);
        f.setWeight(QFont::Medium);
        return f;
    }

    QVariantAnimation* m_fade;
    QString m_text;
    QRgb m_color = 0;
    QString m_oldText;
    QRgb m_oldColor = 0;
};

ExtensionScoreDialog::ExtensionScoreDialog(ExtensionController* controller, MarketExtension extension, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_extension(std::move(extension))
{
    setObjectName(QStringLiteral("extension-score-dialog"));
    // Without tracking, move events would arrive only while a button is held, and hovering would
    // not light the stars.
    setMouseTracking(true);
    for (QVariantAnimation*& turn : m_starTurns) {
        turn = new QVariantAnimation(this);
        turn->setDuration(kStarMs);
        turn->setEasingCurve(QEasingCurve::OutCubic);
        turn->setStartValue(0.0);
        // starLitAmount() reads the end value of a stopped animation, so 0 here makes the stars
        // start unlit.
        turn->setEndValue(0.0);
        connect(turn, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(20, 12, 20, 18);
    v->setSpacing(10);
    v->addWidget(new TextWidget(QStringLiteral("extension_score_title"), TextStyle{Qt::white, 13, 500, std::nullopt}));
    auto* stars = new QHBoxLayout;
    // An empty placeholder that reserves five cells of 32 by 32 in the layout. starRect() takes
    // its position from it, and mouse events pass through to the dialog, which does the hit
    // testing.
    m_starsRow = new QWidget;
    m_starsRow->setFixedSize(5 * 32, 32);
    m_starsRow->setAttribute(Qt::WA_TransparentForMouseEvents);
    stars->addWidget(m_starsRow);
    stars->addSpacing(10);
    m_scoreText = new ExtensionScoreText;
    m_scoreText->set(lookUpText(QStringLiteral("extension_zero_score")), kGrey);
    stars->addWidget(m_scoreText);
    stars->addStretch();
    v->addLayout(stars);
    v->addWidget(new TextWidget(QStringLiteral("extension_comment_label"), TextStyle{Qt::white, 13, 500, std::nullopt}));
    m_comment = new QPlainTextEdit;
    m_comment->setObjectName(QStringLiteral("extension-score-comment"));
    m_comment->setPlaceholderText(lookUpText(QStringLiteral("extension_comment_placeholder")));
    m_comment->setFixedHeight(96);
    m_comment->setStyleSheet(QStringLiteral("QPlainTextEdit { background: #1E1E1E; color: #E0E0E0; border: 1px solid #3A3A3A;"
                                            " border-radius: 6px; padding: 6px; font-size: 13px; }"));
    connect(m_comment, &QPlainTextEdit::textChanged, this, [this] {
        // Typing clears whichever error is shown; the test avoids a refresh on each keystroke.
        if (!m_error.isEmpty()) {
            m_error.clear();
            refresh();
        }
    });
    v->addWidget(m_comment);
    m_errorLabel = new TextWidget(QString(), TextStyle{QColor::fromRgba(kRed), 12, 400, std::nullopt});
    m_errorLabel->setVisible(false);
    v->addWidget(m_errorLabel);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_cancel = ButtonWidget::secondary(QStringLiteral("extension_cancel_action"), [this] {
        if (m_route)
            m_route->pop(false);
    }, ButtonWidgetOptions{.width = 88, .height = 32});
    m_cancel->setObjectName(QStringLiteral("extension-score-cancel"));
    m_submit = ButtonWidget::primary(QStringLiteral("extension_submit_action"), ButtonWidgetOptions{.width = 96, .height = 32});
    m_submit->setObjectName(QStringLiteral("extension-score-submit"));
    m_submit->setOnTap([this] { submit(); });
    buttons->addWidget(m_cancel);
    buttons->addSpacing(10);
    buttons->addWidget(m_submit);
    v->addLayout(buttons);
    // Busy state belongs to the controller, so the buttons follow its flag through this listener
    // and submit() does not set them itself.
    if (m_controller)
        m_controller->state.isScoreSubmitting.listen(this, [this](bool) { refresh(); });
    setFixedWidth(420);
    refresh();
}

// Completes when the route closes. It gives false at once when the context or controller is
// missing or the dialog cannot be opened.
QCoro::Task<bool> ExtensionScoreDialog::show(QWidget* context, QPointer<ExtensionController> controller,
                                             MarketExtension extension)
{
    if (!context || !controller)
        co_return false;
    auto* dialog = new ExtensionScoreDialog(controller, extension);
    OverlayDialogRoute* route = AppDialog::open(context, dialog, lookUpText(QStringLiteral("extension_score_title")), 420,
                                                QColor(0, 0, 0, 90), false, true);
    // Without a route nothing has taken over the parentless dialog, so it is released here.
    if (!route) {
        dialog->deleteLater();
        co_return false;
    }
    // Must come before the wait, because Cancel and a saved rating close the dialog through this
    // route.
    dialog->setRoute(route);
    const QPointer<OverlayDialogRoute> guard(route);
    const QVariant result = co_await awaitRoute(guard);
    // A route closed without a result yields an invalid QVariant, which converts to false and so
    // counts as not saved.
    co_return result.toBool();
}

// Also false once the controller is gone, which is why submit() tests the controller separately.
bool ExtensionScoreDialog::submitting() const
{
    return m_controller && m_controller->state.isScoreSubmitting.value();
}

// Cell of star k, counted from 1, in dialog coordinates. With the row at x = 20, star 3 starts at
// 20 + 2 * 32 = 84.
QRect ExtensionScoreDialog::starRect(int k) const
{
    const QPoint origin = m_starsRow->mapTo(this, QPoint(0, 0));
    return QRect(origin.x() + (k - 1) * 32, origin.y(), 32, 32);
}

void ExtensionScoreDialog::tapStar(int k)
{
    if (submitting())
        return;
    m_score = std::clamp(k, 1, 5);
    // Dropping the preview makes effectiveScore() return the tapped score.
    m_hover.reset();
    // Only the missing score error is settled by a tap; a missing comment error stays until the
    // text changes.
    if (m_error == lookUpText(QStringLiteral("extension_score_required")))
        m_error.clear();
    refresh();
}

// Previews a score without storing it; nullopt goes back to the tapped one. Moves within the same
// star change nothing and return early.
void ExtensionScoreDialog::hoverStar(std::optional<int> k)
{
    if (submitting() || m_hover == k)
        return;
    m_hover = k;
    refresh();
}

void ExtensionScoreDialog::submit()
{
    if (submitting() || !m_controller)
        return;
    // The score is checked before the comment, so one error is shown at a time.
    if (m_score < 1) {
        m_error = lookUpText(QStringLiteral("extension_score_required"));
        refresh();
        return;
    }
    // Trimming makes a comment of blanks count as empty, and the trimmed text is what gets sent.
    const QString comment = m_comment->toPlainText().trimmed();
    if (comment.isEmpty()) {
        m_error = lookUpText(QStringLiteral("extension_comment_required"));
        refresh();
        return;
    }
    m_error.clear();
    refresh();
    QPointer<ExtensionScoreDialog> self(this);
    // The lambda captures nothing and takes its data as parameters, because parameters are kept in
    // the coroutine frame while captures would die with the temporary lambda at the first
    // suspension.
    [](QPointer<ExtensionScoreDialog> self, QPointer<ExtensionController> controller, QString comment,
       MarketExtension extension, int score) -> QCoro::Task<void> {
        const bool saved = co_await controller->submitExtensionScore(comment, extension, score);
        // The dialog may be destroyed during the wait, so self is tested before m_route is read.
        // After a failed save the dialog stays open with its score and comment.
        if (saved && self && self->m_route)
            self->m_route->pop(true);
    }(self, m_controller, comment, m_extension, m_score);
}

// Current value while the star is turning, otherwise the value it came to rest at. A k outside
// 1..5 gives 0.
double ExtensionScoreDialog::starLitAmount(int k) const
{
    if (k < 1 || k > 5)
        return 0;
    const QVariantAnimation* turn = m_starTurns[std::size_t(k - 1)];
    return turn->state() == QAbstractAnimation::Running ? turn->currentValue().toDouble() : turn->endValue().toDouble();
}

// Brings the visible state in line with the score, hover, error and busy flag. Call it after
// changing one of them.
void ExtensionScoreDialog::refresh()
{
    const int s = effectiveScore();
    for (int k = 1; k <= 5; ++k) {
        QVariantAnimation* turn = m_starTurns[std::size_t(k - 1)];
        // Stars up to the effective score are lit: a score of 3 gives the targets 1, 1, 1, 0, 0.
        const double target = s >= k ? 1.0 : 0.0;
        // A star already heading for this target is left alone, otherwise its animation would
        // restart on each refresh.
        if (turn->endValue().toDouble() == target)
            continue;
        // Has to be read before stop(), since a stopped star reports its end value. A star caught
        // at 0.6 on its way to lit then fades from 0.6 to 0 without a jump.
        const double from = starLitAmount(k);
        turn->stop();
        turn->setStartValue(from);
        turn->setEndValue(target);
        turn->start();
    }
    m_scoreText->set(s > 0 ? lookUpTextWithParams(QStringLiteral("extension_score_value"),
                                                  {{QStringLiteral("score"), QString::number(s)}})
                           : lookUpText(QStringLiteral("extension_zero_score")),
                     s < 1 ? kGrey : kGold);
    m_errorLabel->setText(m_error);
    m_errorLabel->setVisible(!m_error.isEmpty());
    const bool busy = submitting();
    m_cancel->setButtonEnabled(!busy);
    m_submit->setButtonEnabled(!busy);
    m_submit->setLoading(busy);
    update();
}

QString ExtensionScoreDialog::scoreText() const
{
    return m_scoreText->text();
}

QVariantAnimation* ExtensionScoreDialog::scoreFade() const
{
    return m_scoreText->fade();
}

bool ExtensionScoreDialog::event(QEvent* event)
{
    // The stars are not widgets, so their tooltips are served here by hit testing. Passing the
    // cell to showText() hides the tip once the pointer leaves that star.
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        for (int k = 1; k <= 5; ++k)
            if (starRect(k).contains(help->pos())) {
                QToolTip::showText(help->globalPos(),
                                   lookUpTextWithParams(QStringLiteral("extension_star_tooltip"),
                                                        {{QStringLiteral("value"), QString::number(k)}}),
                                   this, starRect(k));
                return true;
            }
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QWidget::event(event);
}

void ExtensionScoreDialog::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    for (int k = 1; k <= 5; ++k) {
        const QRectF box = starRect(k);
        const double lit = starLitAmount(k);
        // A fully lit star measures 28 * 1.14 = 31.92 and so still fits its cell of 32.
        const qreal size = 28 * (1 + 0.14 * lit);
        const QRectF star(box.center().x() - size / 2, box.center().y() - size / 2, size, size);
        QPolygonF shape;
        // Ten corners in steps of 36 degrees from the top, alternating between an outer radius of
        // 0.5 and an inner one of 0.22 times the size.
        for (int i = 0; i < 10; ++i) {
            const double r = (i % 2 == 0 ? 0.5 : 0.22) * size;
            const double a = -M_PI / 2 + i * M_PI / 5;
            shape << QPointF(star.center().x() + r * std::cos(a), star.center().y() + r * std::sin(a));
        }
        p.setPen(Qt::NoPen);
        const QColor grey = QColor::fromRgba(kGrey), gold = QColor::fromRgba(kGold);
        // Linear mix per channel: 0 gives grey, 1 gives gold, and values between show the turn in
        // progress.
        p.setBrush(QColor::fromRgbF(float(grey.redF() + (gold.redF() - grey.redF()) * lit),
                                    float(grey.greenF() + (gold.greenF() - grey.greenF()) * lit),
                                    float(grey.blueF() + (gold.blueF() - grey.blueF()) * lit)));
        p.drawPolygon(shape);
    }
}

void ExtensionScoreDialog::mousePressEvent(QMouseEvent* event)
{
    for (int k = 1; k <= 5; ++k)
        if (starRect(k).contains(event->position().toPoint())) {
            tapStar(k);
            return;
        }
}

void ExtensionScoreDialog::mouseMoveEvent(QMouseEvent* event)
{
    std::optional<int> over;
    for (int k = 1; k <= 5; ++k)
        if (starRect(k).contains(event->position().toPoint()))
            over = k;
    // The preview is cleared only when the pointer is outside the whole row of stars.
    const QRect row(starRect(1).topLeft(), starRect(5).bottomRight());
    if (over)
        hoverStar(over);
    else if (!row.contains(event->position().toPoint()))
        hoverStar(std::nullopt);
    setCursor(over ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void ExtensionScoreDialog::leaveEvent(QEvent*)
{
    // The last move event may still lie on a star, so leaving the dialog has to clear the preview
    // too.
    hoverStar(std::nullopt);
}

} // namespace morvi
