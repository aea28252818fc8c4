/*
 * Builds a styled text field: an optional title above a painted frame that holds an icon slot, a
 * single- or multi-line editor and a suffix. The text lives in the editor, in a controller object
 * and in m_cached, and the code keeps the three equal. User edits go through the formatters, then
 * to m_cached, the controller and onChanged; changes made through the controller or setText flow
 * back into the editor without calling onChanged. The m_applying flag marks writes made by the
 * code itself, so that they are not taken for user edits.
 */
#include "common/widgets/input_widget.h"

#include <QAbstractTextDocumentLayout>
#include <QStyleOptionFrame>

#include <algorithm>

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QGuiApplication>
#include <QProxyStyle>
#include <QStyleHints>
#include <QTimer>
#include <QValidator>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include "common/i18n/translation.h"
#include "common/widgets/house_style.h"
#include "common/widgets/icon_widget.h"
#include "common/widgets/text_widget.h"

namespace morvi {

using house::argb;

InputTextController::InputTextController(const QString& text, QObject* parent)
    : QObject(parent)
    , m_text(text)
    , m_cursor(static_cast<int>(text.size()))
{
}

void InputTextController::setText(const QString& text)
{
    // Silence on equal text is what ends the round trip between a field and its controller.
    if (text == m_text)
        return;
    m_text = text;
    m_cursor = std::min<int>(m_cursor, static_cast<int>(text.size()));
    emit textChanged(text);
}

// The accepted text must match as a whole: unanchored, \d* would find an empty match in abc and
// let it through. The options are passed on separately because anchoredPattern() works on the
// pattern string alone.
InputFormatter InputFormatter::allow(const QRegularExpression& pattern)
{
    const QRegularExpression anchored(QRegularExpression::anchoredPattern(pattern.pattern()), pattern.patternOptions());
    return {[anchored](const QString& t) { return anchored.match(t).hasMatch(); }};
}

InputFormatter InputFormatter::decimal(int decimals)
{
    // With two decimals this accepts an empty text, 12, 12. and 12.34 but not 12.345 or -1.
    // Partial forms have to pass, since the check runs while the user is still typing. Zero or
    // fewer decimals leave no room for a point.
    const QString pattern = decimals > 0 ? QStringLiteral("\\d*(\\.\\d{0,%1})?").arg(decimals) : QStringLiteral("\\d*");
    return allow(QRegularExpression(pattern));
}

InputFormatter InputFormatter::digitsOnly()
{
    return allow(QRegularExpression(QStringLiteral("\\d*")));
}

InputFormatter InputFormatter::maxLength(int length)
{
    return {[length](const QString& t) { return t.size() <= length; }};
}

namespace {

// Refuses any edit whose resulting text fails a formatter; QLineEdit then keeps the old text.
class FormatterValidator final : public QValidator
{
public:
    FormatterValidator(std::function<bool(const QString&)> ok, QObject* parent)
        : QValidator(parent)
        , m_ok(std::move(ok))
    {
    }
    // There is no Intermediate state, so a formatter that refuses empty text also keeps the user
    // from clearing the field.
    State validate(QString& input, int&) const override { return m_ok(input) ? Acceptable : Invalid; }

private:
    std::function<bool(const QString&)> m_ok;
};

// Leaves the line edit's own cursor out; the field draws its accent cursor itself.
class NoTextCursorStyle final : public QProxyStyle
{
public:
    int pixelMetric(PixelMetric m, const QStyleOption* o, const QWidget* w) const override
    {
        return m == PM_TextCursorWidth ? 0 : QProxyStyle::pixelMetric(m, o, w);
    }
};

// A line edit whose blinking cursor is the accent colour, 12 high.
// The editor's own hint stays hidden: a style sheet's polish gives the hint colour back.
void hideBuiltInHint(QWidget* editor)
{
    QPalette pal = editor->palette();
    // Called on each polish and style change, so an already hidden hint returns early and the
    // palette is not set again.
    if (pal.color(QPalette::PlaceholderText) == QColor(Qt::transparent))
        return;
    pal.setColor(QPalette::PlaceholderText, Qt::transparent);
    editor->setPalette(pal);
}

// restartBlink() sets the visible phase and the timer flips it; painting shows the cursor only
// with focus, in an editable field without a selection.
class AccentCursorLineEdit final : public QLineEdit
{
public:
    bool event(QEvent* e) override
    {
        // The base class goes first, because its handling may put the hint colour back; hiding it
        // before would be undone.
        const bool handled = QLineEdit::event(e);
        if (e->type() == QEvent::Polish || e->type() == QEvent::StyleChange)
            hideBuiltInHint(this);
        return handled;
    }
    AccentCursorLineEdit()
    {
        auto* style = new NoTextCursorStyle;
        // setStyle() does not take ownership, so the line edit becomes the style's parent and
        // deletes it.
        style->setParent(this);
        setStyle(style);
        const int flash = QGuiApplication::styleHints()->cursorFlashTime();
        // A flash time of 1000 ms flips the cursor every 500 ms. Zero or less gives interval 0,
        // for which restartBlink() does not start the timer, so the cursor stays steady.
        m_blink.setInterval(flash > 0 ? flash / 2 : 0);
        connect(&m_blink, &QTimer::timeout, this, [this] {
            m_cursorShown = !m_cursorShown;
            update();
        });
        connect(this, &QLineEdit::cursorPositionChanged, this, [this] { restartBlink(); });
        connect(this, &QLineEdit::textChanged, this, [this] { restartBlink(); });
    }

protected:
    void focusInEvent(QFocusEvent* e) override
    {
        QLineEdit::focusInEvent(e);
        restartBlink();
    }
    void focusOutEvent(QFocusEvent* e) override
    {
        QLineEdit::focusOutEvent(e);
        m_blink.stop();
        m_cursorShown = false;
        update();
    }
    void paintEvent(QPaintEvent* e) override
    {
        QLineEdit::paintEvent(e);
        if (text().isEmpty() && !placeholderText().isEmpty()) {
            // The hint has its own face: 12 px, weight 400, grey (the line edit's own placeholder is hidden).
            QStyleOptionFrame opt;
            initStyleOption(&opt);
            // Follows the contents rectangle of the style, so style-sheet padding moves the hint
            // with the text; the extra 2 px match QLineEdit's own inner margin.
            QRect r = style()->subElementRect(QStyle::SE_LineEditContents, &opt, this).marginsRemoved(textMargins());
            r.adjust(2, 0, -2, 0);
            QPainter p(this);
            p.setFont(house::font(12, 400));
            p.setPen(argb(house::kMuted));
            const Qt::Alignment h = QStyle::visualAlignment(layoutDirection(), alignment()) & Qt::AlignHorizontal_Mask;
            p.drawText(r, int(h | Qt::AlignVCenter),
                       QFontMetrics(p.font()).elidedText(placeholderText(), Qt::ElideRight, r.width()));
        }
        if (!m_cursorShown || !hasFocus() || isReadOnly() || hasSelectedText())
            return;
        const QRect r = cursorRect();
        QPainter p(this);
        // QRect::center() rounds down, hence the half pixel: a cursor rectangle at y 4, 17 high,
        // has centre 12, and the bar runs from 6.5 to 18.5, around the true middle 12.5.
        p.fillRect(QRectF(r.center().x(), r.center().y() - 6 + 0.5, 1, 12), argb(house::kAccent));
    }

private:
    void restartBlink()
    {
        m_cursorShown = hasFocus();
        if (hasFocus() && m_blink.interval() > 0)
            m_blink.start();
        update();
    }

    QTimer m_blink;
    bool m_cursorShown = false;
};

// A multi-line field whose hint is drawn in the hint face (12 px, weight 400, grey).
class HintPlainTextEdit final : public QPlainTextEdit
{
public:
    bool event(QEvent* e) override
    {
        const bool handled = QPlainTextEdit::event(e);
        if (e->type() == QEvent::Polish || e->type() == QEvent::StyleChange)
            hideBuiltInHint(this);
        return handled;
    }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        QPlainTextEdit::paintEvent(e);
        if (!document()->isEmpty() || placeholderText().isEmpty())
            return;
        QPainter p(viewport());
        p.setFont(house::font(12, 400));
        p.setPen(argb(house::kMuted));
        const QRectF r = QRectF(viewport()->rect()).adjusted(document()->documentMargin() + 2,
                                                             document()->documentMargin(), 0, 0);
        p.drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, placeholderText());
    }
};

QColor mixWhite(const QColor& c, qreal t)
{
    // Moves each colour channel the fraction t of its way to white and keeps alpha: 0.2 with t =
    // 0.06 becomes 0.248.
    return QColor::fromRgbF(c.redF() + (1 - c.redF()) * t, c.greenF() + (1 - c.greenF()) * t,
                            c.blueF() + (1 - c.blueF()) * t, c.alphaF());
}

// Paints fill and border from the owner's current state. It is a child of its owner, so the raw
// pointer stays valid while the frame paints.
class FieldFrame final : public QWidget
{
public:
    FieldFrame(InputWidget* owner, QWidget* parent)
        : QWidget(parent)
        , m_owner(owner)
    {
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    InputWidget* m_owner;
};

} // namespace

// The editor has to exist before the hint text and the controller binding are applied at the end,
// since both write into it. Icons in the options are put into layouts and so become part of this
// field's widget tree.
InputWidget::InputWidget(InputWidgetOptions options, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (!m_options.title.isEmpty()) {
        m_title = new TextWidget(m_options.title, TextStyle{m_options.titleColor.value_or(argb(house::kText)), 12, 400, {}});
        auto* titleRow = new QHBoxLayout;
        titleRow->setContentsMargins(0, 0, 10, 6);
        titleRow->addWidget(m_title);
        column->addLayout(titleRow);
    }
    m_frame = new FieldFrame(this, this);
    m_frame->installEventFilter(this);
    auto* row = new QHBoxLayout(m_frame);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    if (m_options.prefixIcon) {
        auto* slot = new QWidget;
        slot->setFixedWidth(qRound(m_options.prefixIconWidth));
        auto* sl = new QHBoxLayout(slot);
        sl->setContentsMargins(m_options.iconPadding);
        sl->addWidget(m_options.prefixIcon, 0, Qt::AlignCenter);
        row->addWidget(slot);
    }
    const QString colour = QStringLiteral("color: white; background: transparent; border: none;"
                                          " selection-background-color: #FF5714; selection-color: white;");
    const QMargins pad = m_options.contentPadding;
    // One line uses a QLineEdit; other values, zero and negatives included, use the multi-line
    // editor, where no positive maximum means no height limit.
    if (m_options.maxLines == 1) {
        m_line = new AccentCursorLineEdit;
        m_line->setFrame(false);
        // Style-sheet padding runs top, right, bottom, left. With a prefix icon the left part is
        // 0, because the icon slot already makes the gap.
        m_line->setStyleSheet(QStringLiteral("QLineEdit { %1 padding: %2px %3px %4px %5px; lineedit-password-character: 8226; }")
                                  .arg(colour)
                                  .arg(pad.top())
                                  .arg(pad.right())
                                  .arg(pad.bottom())
                                  .arg(m_options.prefixIcon ? 0 : pad.left()));
        m_line->setFont(house::font(m_options.fontSize));
        m_line->setAlignment(m_options.textAlign | Qt::AlignVCenter);
        m_line->setReadOnly(m_options.readOnly);
        m_line->setEchoMode(m_options.obscureText ? QLineEdit::Password : QLineEdit::Normal);
        m_line->setProperty("morviTextInputAction", m_options.textInputAction);
        QPalette pal = m_line->palette();
        pal.setColor(QPalette::PlaceholderText, Qt::transparent);
        pal.setColor(QPalette::Text, Qt::white);
        m_line->setPalette(pal);
        if (!m_options.inputFormatters.isEmpty())
            m_line->setValidator(new FormatterValidator([this](const QString& t) { return passesFormatters(t); }, m_line));
        // Mouse events fall through to the frame, so the masked text cannot be clicked or selected
        // with the mouse.
        if (m_options.readOnly && m_options.obscureText)
            m_line->setAttribute(Qt::WA_TransparentForMouseEvents);
        // textEdited, unlike textChanged, is not emitted for setText(), so text written by
        // applyTextToEditor() does not come back as a user edit.
        connect(m_line, &QLineEdit::textEdited, this, &InputWidget::onEditorEdited);
        connect(m_line, &QLineEdit::returnPressed, this, [this] {
            if (m_options.onSubmitted)
                m_options.onSubmitted(m_line->text());
        });
        row->addWidget(m_line, 1);
    } else {
        m_multi = new HintPlainTextEdit;
        m_multi->setFrameShape(QFrame::NoFrame);
        m_multi->setStyleSheet(QStringLiteral("QPlainTextEdit { %1 }").arg(colour));
        m_multi->setFont(house::font(m_options.fontSize));
        m_multi->setReadOnly(m_options.readOnly);
        m_multi->document()->setDocumentMargin(0);
        m_multi->setContentsMargins(pad.left(), pad.top(), pad.right(), pad.bottom());
        QPalette multiPal = m_multi->palette();
        multiPal.setColor(QPalette::PlaceholderText, Qt::transparent);
        m_multi->setPalette(multiPal);
        // Starts at minLines lines and grows with its text up to maxLines.
        auto fitLines = [this, pad] {
            const int lineH = QFontMetrics(m_multi->font()).lineSpacing();
            const int minLines = std::max(m_options.minLines, 1);
            // The layout of a QPlainTextEdit reports its height in lines, not pixels.
            const int used = qRound(m_multi->document()->documentLayout()->documentSize().height());
            int lines = std::max(used, minLines);
            // With minLines 2 and maxLines 5, seven lines of text give 5; if maxLines is the
            // smaller one, minLines wins.
            if (m_options.maxLines > 0)
                lines = std::min(lines, std::max(m_options.maxLines, minLines));
            m_multi->setFixedHeight(lineH * lines + pad.top() + pad.bottom() + 4);
        };
        connect(m_multi->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
                fitLines);
        fitLines();
        // textChanged also fires for writes by the code, which m_applying filters out. The old
        // text is known only from m_lastValidMulti, as the edit has already happened by now.
        connect(m_multi, &QPlainTextEdit::textChanged, this, [this] {
            if (m_applying)
                return;
            const QString t = m_multi->toPlainText();
            if (!passesFormatters(t)) {
                // Refused edit (typing or paste): restore the last accepted text.
                m_applying = true;
                // The flag is up because setPlainText() emits textChanged again; it also puts the
                // cursor at the start, so it is moved to the end.
                m_multi->setPlainText(m_lastValidMulti);
                QTextCursor c = m_multi->textCursor();
                c.movePosition(QTextCursor::End);
                m_multi->setTextCursor(c);
                m_applying = false;
                return;
            }
            m_lastValidMulti = t;
            onEditorEdited(t);
        });
        row->addWidget(m_multi, 1);
    }
    if (m_options.suffixIcon || !m_options.suffixText.isEmpty()) {
        auto* suffix = new QWidget;
        auto* sl = new QHBoxLayout(suffix);
        sl->setContentsMargins(3, 0, 10, 0);
        sl->setSpacing(0);
        if (m_options.suffixIcon) {
            sl->addWidget(m_options.suffixIcon, 0, Qt::AlignVCenter);
            sl->addSpacing(8);
        }
        if (!m_options.suffixText.isEmpty()) {
            auto* t = new TextWidget(m_options.suffixText,
                                     TextStyle{m_options.suffixTextColor.value_or(argb(house::kText)),
                                               m_options.suffixTextSize, 400, {}});
            t->setSoftWrap(false);
            t->setMaximumWidth(120);
            sl->addWidget(t, 0, Qt::AlignVCenter);
        }
        row->addWidget(suffix);
    }
    column->addWidget(m_frame);
    QWidget* ed = editor();
    ed->setCursor(m_options.readOnly ? Qt::ForbiddenCursor : Qt::IBeamCursor);
    m_frame->setCursor(m_options.readOnly ? Qt::ForbiddenCursor : Qt::IBeamCursor);

    m_hoverAnim = new QVariantAnimation(this);
    m_hoverAnim->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_hoverAnim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setHoverAmount(v.toReal()); });

    applyHintText();
    if (!m_options.controller)
        m_own = new InputTextController(QString(), this);
    refreshEffectiveBindings();
}

void InputWidget::applyHintText()
{
    // The options keep the text as it was passed in, so a language change can look it up again.
    const QString hint = lookUpText(m_options.hintText);
    if (m_line)
        m_line->setPlaceholderText(hint);
    if (m_multi)
        m_multi->setPlaceholderText(hint);
}

void InputWidget::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        applyHintText();
    QWidget::changeEvent(event);
}

InputWidget::~InputWidget()
{
    // An outside controller can outlive this field; its lambda uses members that are destroyed
    // before the QObject base would drop the connection.
    disconnect(m_boundConnection);
}

// These arguments overwrite the matching fields of extra, and so do the fixed single-line,
// unmasked, editable settings and the search icon. Hover highlighting is only a default, so a
// value set in extra holds; the remaining fields pass through.
InputWidget* InputWidget::search(QColor borderColor, QMargins contentPadding, QColor backgroundColor,
                                 const QString& hintText, qreal radius, qreal prefixIconWidth, InputWidgetOptions extra,
                                 QWidget* parent)
{
    extra.type = InputWidgetType::search;
    extra.borderColor = borderColor;
    extra.contentPadding = contentPadding;
    extra.backgroundColor = backgroundColor;
    extra.hintText = hintText;
    extra.radius = radius;
    extra.prefixIconWidth = prefixIconWidth;
    extra.maxLines = 1;
    extra.obscureText = false;
    extra.readOnly = false;
    extra.enableHoverHighlight = extra.enableHoverHighlight.value_or(true);
    extra.prefixIcon = IconWidget::svg(QStringLiteral("assets/svg/search.svg"),
                                       IconOptions{.size = 12, .color = argb(house::kMuted)});
    return new InputWidget(std::move(extra), parent);
}

InputWidget* InputWidget::suffixTextFilled(QPointer<InputTextController> controller,
                                           std::function<void(const QString&)> onSubmitted, const QString& suffixText,
                                           const QString& title, QWidget* parent)
{
    InputWidgetOptions o;
    o.type = InputWidgetType::suffixTextFilled;
    o.controller = std::move(controller);
    o.onSubmitted = std::move(onSubmitted);
    o.suffixText = suffixText;
    o.title = title;
    o.textInputAction = QStringLiteral("done");
    o.enableHoverHighlight = false;
    o.backgroundColor = argb(house::kField);
    return new InputWidget(std::move(o), parent);
}

QWidget* InputWidget::editor() const
{
    return m_line ? static_cast<QWidget*>(m_line) : static_cast<QWidget*>(m_multi);
}

bool InputWidget::passesFormatters(const QString& text) const
{
    // An empty list, or a formatter without a function, lets the text pass.
    return std::all_of(m_options.inputFormatters.begin(), m_options.inputFormatters.end(),
                       [&text](const InputFormatter& f) { return !f.accepts || f.accepts(text); });
}

// Reading the outside controller refreshes m_cached, so once that controller is gone the field's
// own one can start from the last text. The own controller is created on demand and brought up to
// m_cached, so this getter may emit textChanged.
InputTextController* InputWidget::effectiveController()
{
    if (m_options.controller) {
        m_cached = m_options.controller->text();
        return m_options.controller;
    }
    if (!m_own)
        m_own = new InputTextController(m_cached, this);
    if (m_own->text() != m_cached) {
        m_own->setText(m_cached);
        m_own->setCursorPosition(static_cast<int>(m_cached.size()));
    }
    return m_own;
}

void InputWidget::refreshEffectiveBindings()
{
    InputTextController* effective = effectiveController();
    // Rebinding only on a real change keeps a single textChanged connection; the old one is cut so
    // that a replaced controller can no longer write here.
    if (effective != m_bound) {
        disconnect(m_boundConnection);
        m_bound = effective;
        m_boundConnection = connect(effective, &InputTextController::textChanged, this, [this](const QString& t) {
            m_cached = t;
            applyTextToEditor(t);
        });
        // A controller that goes away leaves the field on its own one with the last text.
        connect(effective, &QObject::destroyed, this, [this] {
            if (!m_options.controller)
                refreshEffectiveBindings();
        }, Qt::QueuedConnection);
    }
    m_cached = effective->text();
    applyTextToEditor(m_cached);
}

// A null controller switches to the field's own one, which takes over the last text.
void InputWidget::setController(QPointer<InputTextController> controller)
{
    m_options.controller = std::move(controller);
    refreshEffectiveBindings();
}

void InputWidget::applyTextToEditor(const QString& text)
{
    m_applying = true;
    // Equal text is left alone, which keeps the cursor in place: after a keystroke in mid-text the
    // controller's signal leads back here, and a rewrite would throw the cursor to the end.
    if (m_line && m_line->text() != text) {
        m_line->setText(text);
        m_line->setCursorPosition(static_cast<int>(text.size()));
    } else if (m_multi && m_multi->toPlainText() != text) {
        m_multi->setPlainText(text);
        // The textChanged handler returns early under m_applying, so the last accepted text has to
        // be noted here.
        m_lastValidMulti = text;
        QTextCursor c = m_multi->textCursor();
        c.movePosition(QTextCursor::End);
        m_multi->setTextCursor(c);
    }
    m_applying = false;
}

void InputWidget::onEditorEdited(const QString& text)
{
    if (m_applying)
        return;
    m_cached = text;
    // With an outside controller this call first loads its old text into m_cached; the setText()
    // below then emits textChanged, whose handler stores the new text again.
    if (InputTextController* c = effectiveController()) {
        m_applying = true;
        c->setText(text);
        m_applying = false;
    }
    if (m_options.onChanged)
        m_options.onChanged(text);
}

QString InputWidget::text() const
{
    return m_line ? m_line->text() : m_multi->toPlainText();
}

// Refused text changes nothing. The last call covers a controller that already holds the text and
// so stays silent.
void InputWidget::setText(const QString& text)
{
    if (!passesFormatters(text))
        return;
    m_cached = text;
    effectiveController()->setText(text);
    applyTextToEditor(text);
}

bool InputWidget::isBordered() const
{
    return m_options.type == InputWidgetType::search || m_options.type == InputWidgetType::textBorder;
}

QColor InputWidget::baseFillColor() const
{
    if (m_options.backgroundColor && !m_options.readOnly)
        return *m_options.backgroundColor;
    return argb(house::kField);
}

QColor InputWidget::currentFillColor() const
{
    const qreal amount = m_options.enableHoverHighlight.value_or(false) ? std::clamp(m_hoverAmount, 0.0, 1.0) : 0.0;
    // A full highlight is 6 percent of the way to white; with highlighting off or unset the amount
    // is 0.
    return mixWhite(baseFillColor(), 0.06 * amount);
}

void InputWidget::setHoverAmount(qreal v)
{
    m_hoverAmount = v;
    m_frame->update();
}

bool InputWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_frame && m_options.enableHoverHighlight.value_or(false)
        && (event->type() == QEvent::Enter || event->type() == QEvent::Leave)) {
        m_hovered = event->type() == QEvent::Enter;
        m_hoverAnim->stop();
        m_hoverAnim->setDuration(m_hovered ? 160 : 220);
        // Starting from the present amount avoids a jump: leaving at 0.4 fades from 0.4 to 0 over
        // 220 ms.
        m_hoverAnim->setStartValue(m_hoverAmount);
        m_hoverAnim->setEndValue(m_hovered ? 1.0 : 0.0);
        m_hoverAnim->start();
    }
    return false;
}

void InputWidget::paintEvent(QPaintEvent*)
{
}

void FieldFrame::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal r = m_owner->fieldRadius();
    p.setBrush(m_owner->currentFillColor());
    if (m_owner->isBordered())
        p.setPen(QPen(m_owner->borderLineColor(), 1));
    else
        p.setPen(Qt::NoPen);
    // A 1 px pen is centred on its path, so the half-pixel inset puts the line on whole pixels: a
    // frame 100 wide draws from 0.5 to 99.5.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
}

qreal InputWidget::fieldRadius() const
{
    return m_options.radius.value_or(5);
}

QColor InputWidget::borderLineColor() const
{
    return m_options.borderColor.value_or(argb(house::kFieldBorder));
}

void InputWidget::setBorderColor(std::optional<QColor> color)
{
    m_options.borderColor = color;
    m_frame->update();
}

} // namespace morvi
