/*
 * Passes text typed into the input to a controller, the owner's or a private one, and brings
 * controller changes back into the edit; a cached copy carries the text over when the controller
 * is replaced or destroyed. A dropdown builds its menu and shadow as children of the window, and
 * two shared pointers record the one that is open. While it is open, an application-wide event
 * filter watches for presses outside it. A picked entry goes to the dropdown's choose() first, and
 * only then does the menu close.
 */
#include "widget/chart_form_controls.h"

#include <QApplication>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "widget/private/inset_shadow.h"

namespace qix {

QString chartInputWidgetTypeName(ChartInputWidgetType type)
{
    switch (type) {
    case ChartInputWidgetType::textBorder:
        return QStringLiteral("ChartInputWidgetType.textBorder");
    case ChartInputWidgetType::text:
        return QStringLiteral("ChartInputWidgetType.text");
    case ChartInputWidgetType::border:
        return QStringLiteral("ChartInputWidgetType.border");
    }
    // Reached only by a value cast from outside the enum; the name is then a null string.
    return {};
}

// ---- input ----

namespace {

constexpr QRgb kFieldFill = 0xFF4A4A4A;
constexpr QRgb kFieldLine = 0xFF4B4C4E;
constexpr QRgb kGreyText = 0xFFB2B2B2;
constexpr QRgb kOrange = 0xFFFF5714;

// Line edit that paints its fill, outline and a hint in its own font.
class InputEdit final : public QLineEdit
{
public:
    explicit InputEdit(QWidget* parent)
        : QLineEdit(parent)
    {
        // The frame is off because paintEvent draws the field's own outline.
        setFrame(false);
        setAttribute(Qt::WA_MacShowFocusRect, false);
        QFont f = font();
        f.setPixelSize(13);
        setFont(f);
        setTextMargins(5, 9, 5, 9);
        setCursor(Qt::IBeamCursor);
    }
    QString hint;
    QString suffix;
    bool outline = true;

    // The suffix stands at the right end of the field; the text stops short of it.
    void setSuffix(const QString& text)
    {
        suffix = text;
        int reserve = 5;
        // The suffix is painted 8 px from the right edge, so a suffix 20 px wide covers the last
        // 28 px. The reserve is then 5 + 20 + 6 = 31 px, which leaves 3 px between text and
        // suffix.
        if (!suffix.isEmpty())
            reserve += QFontMetrics(suffixFont()).horizontalAdvance(suffix) + 6;
        setTextMargins(5, 9, reserve, 9);
        update();
    }

protected:
    // Paints in layers: the field first, then the stock line edit with text, selection and cursor,
    // then hint and suffix on top. It relies on the transparent Base colour set by
    // ChartInputWidget, as an opaque one would cover the fill.
    void paintEvent(QPaintEvent* event) override
    {
        {
            // The inner block ends this painter before QLineEdit::paintEvent opens its own; a
            // widget can have only one active painter at a time.
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(outline ? QPen(QColor::fromRgba(kFieldLine), 1) : Qt::NoPen);
            p.setBrush(QColor::fromRgba(kFieldFill));
            // The half-pixel inset centres the 1 px pen on the outer pixel row, so the outline is
            // neither blurred nor cut off.
            p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
        }
        QLineEdit::paintEvent(event);
        if (text().isEmpty() && !hint.isEmpty()) {
            QPainter p(this);
            QFont f = font();
            f.setPixelSize(12);
            f.setWeight(QFont::ExtraLight);
            p.setFont(f);
            p.setPen(QColor::fromRgba(0xFF808080));
            p.drawText(rect().adjusted(5 + 2, 0, -5, 0), Qt::AlignLeft | Qt::AlignVCenter, hint);
        }
        if (!suffix.isEmpty()) {
            QPainter p(this);
            p.setFont(suffixFont());
            p.setPen(QColor::fromRgba(kGreyText));
            p.drawText(rect().adjusted(5, 0, -8, 0), Qt::AlignRight | Qt::AlignVCenter, suffix);
        }
    }

private:
    // Shared by measuring in setSuffix and painting in paintEvent; with different fonts the
    // reserved margin would not fit the drawn suffix.
    QFont suffixFont() const
    {
        QFont f = font();
        f.setPixelSize(16);
        return f;
    }
};

} // namespace

ChartInputWidget::ChartInputWidget(ChartInputParams params, QWidget* parent)
    : QWidget(parent)
    , m_params(std::move(params))
{
    auto* edit = new InputEdit(this);
    m_edit = edit;
    m_edit->setFocusPolicy(Qt::StrongFocus);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(m_edit);
    // Focus given to the outer widget lands in the edit, so callers need not reach for the inner
    // widget.
    setFocusProxy(m_edit);
    QPalette pal = m_edit->palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Highlight, QColor::fromRgba(kOrange));
    pal.setColor(QPalette::HighlightedText, Qt::white);
    m_edit->setPalette(pal);
    m_edit->installEventFilter(this);

    // textEdited comes from user edits and not from setText, so text arriving from a controller
    // does not trigger onChanged.
    connect(m_edit, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_cachedText = text;
        // While this flag is up, the textChanged handler leaves the edit alone. Writing the text
        // back in the middle of an edit would move the cursor to the end.
        m_syncing = true;
        if (ChartTextController* c = effectiveController())
            c->setText(text);
        m_syncing = false;
        if (m_params.onChanged) {
            // The copy keeps the function alive if the callback replaces the parameters or deletes
            // this widget. No member is touched after the call.
            auto cb = m_params.onChanged;
            cb(text);
        }
    });
    connect(m_edit, &QLineEdit::selectionChanged, this, &ChartInputWidget::onSelectionChanged);
    // Moving the cursor with nothing selected changes only the cursor position, and the controller
    // has to hear of that too.
    connect(m_edit, &QLineEdit::cursorPositionChanged, this, &ChartInputWidget::onSelectionChanged);
    // The parameter is taken by value, so setParams moves from a copy and not from m_params into
    // itself.
    setParams(m_params);
}

ChartInputWidget::~ChartInputWidget()
{
    // Null if the listened controller has already gone. An owner's controller may live on, so its
    // connections to this input are dropped here.
    if (m_listened)
        disconnect(m_listened, nullptr, this, nullptr);
    delete m_own; // never the owner's
}

// May be called at any time with new parameters. The owner must be stored before refreshBinding,
// which picks the controller from it, and the selection is published only after the binding points
// to the right controller.
void ChartInputWidget::setParams(ChartInputParams params)
{
    m_params = std::move(params);
    m_owner = m_params.controller;
    auto* edit = static_cast<InputEdit*>(m_edit);
    edit->hint = m_params.hintText;
    edit->setSuffix(m_params.suffix);
    edit->outline = m_params.type != ChartInputWidgetType::text;
    // These are hints for input methods such as on-screen keyboards. They do not validate, so
    // letters can still arrive in a number field.
    switch (m_params.keyboardType) {
    case ChartKeyboardType::number:
        m_edit->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText);
        break;
    case ChartKeyboardType::decimal:
        m_edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly | Qt::ImhNoPredictiveText);
        break;
    case ChartKeyboardType::text:
        m_edit->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
        break;
    }
    refreshBinding();
    onSelectionChanged();
    // onSelectionChanged may just have found a selection still held by an unfocused edit; the text
    // stays grey in that case.
    if (!m_edit->hasFocus())
        onFocusLost();
    m_edit->update();
}

bool ChartInputWidget::usesOwnController() const
{
    // Also true once the owner's controller is destroyed, since the QPointer then reads null.
    return !m_owner;
}

// Has side effects: with an owner it refreshes the cached text, without one it creates the private
// controller on first need and brings it up to the cache. If an owner's controller holding "12" is
// destroyed, the private one starts with "12".
ChartTextController* ChartInputWidget::effectiveController()
{
    if (m_owner) {
        m_cachedText = m_owner->text();
        return m_owner;
    }
    if (!m_own)
        m_own = new ChartTextController(m_cachedText);
    // The private controller lags behind after a spell with an owner. If it still holds "5" and
    // the owner last had "7", it is set to "7" here.
    if (m_own->text() != m_cachedText)
        m_own->setText(m_cachedText);
    return m_own;
}

QString ChartInputWidget::text() const
{
    return m_edit->text();
}

// Moves the signal connections to the current controller and brings the edit in line with its
// text. Calling it again with the same controller adds no second connection.
void ChartInputWidget::refreshBinding()
{
    ChartTextController* c = effectiveController();
    if (c != m_listened) {
        if (m_listened)
            disconnect(m_listened, nullptr, this, nullptr);
        m_listened = c;
        connect(c, &ChartTextController::textChanged, this, [this](const QString& text) {
            m_cachedText = text;
            // Equal text is skipped because QLineEdit::setText drops the selection and the undo
            // history even if nothing changes.
            if (!m_syncing && m_edit->text() != text)
                m_edit->setText(text);
        });
        // Only the owner's controller can vanish while the input lives; the private one is deleted
        // by the destructor, after disconnecting.
        if (c == m_params.controller)
            connect(c, &QObject::destroyed, this, [this] {
                // The owner released its controller: continue on our own with the last text.
                m_listened = nullptr;
                // destroyed is emitted by the QObject base destructor, when the controller's own
                // text member is already gone. The rebinding therefore takes the text from
                // m_cachedText.
                m_owner = nullptr;
                refreshBinding();
            });
    }
    if (m_edit->text() != c->text()) {
        m_edit->setText(c->text());
        m_edit->setCursorPosition(int(c->text().size()));
    }
}

// Publishes the edit's selection to the controller and switches the text colour. With "ri"
// selected in "price" the controller gets 1 and 3; with a bare cursor at 4 it gets 4 and 4.
void ChartInputWidget::onSelectionChanged()
{
    if (m_listened && m_listened != m_own)
        m_cachedText = m_listened->text();
    const int start = m_edit->selectionStart();
    // selectionStart() is -1 when nothing is selected.
    const int end = start < 0 ? -1 : start + int(m_edit->selectedText().size());
    if (m_listened)
        m_listened->setSelection(start < 0 ? m_edit->cursorPosition() : start,
            start < 0 ? m_edit->cursorPosition() : end);
    const bool has = start >= 0 && end >= 0 && start != end;
    // The palette is set only when the state flips, not on each cursor move.
    if (has != m_hasSelection) {
        m_hasSelection = has;
        applyTextColor();
    }
}

// Resets only the flag and the colour; the edit's selection is not touched here.
void ChartInputWidget::onFocusLost()
{
    if (m_hasSelection) {
        m_hasSelection = false;
        applyTextColor();
    }
}

QColor ChartInputWidget::textColor() const
{
    return m_hasSelection ? QColor(Qt::white) : QColor::fromRgba(kGreyText);
}

void ChartInputWidget::applyTextColor()
{
    // Starting from the current palette keeps the transparent base and the highlight colours set
    // in the constructor.
    QPalette pal = m_edit->palette();
    pal.setColor(QPalette::Text, textColor());
    m_edit->setPalette(pal);
}

bool ChartInputWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_edit && event->type() == QEvent::FocusOut)
        onFocusLost();
    // The base filter returns false, so the edit still handles the focus event itself.
    return QWidget::eventFilter(watched, event);
}

QSize ChartInputWidget::sizeHint() const
{
    return {120, 34};
}

// ---- dropdown menu ----

namespace {

// Shared by all dropdowns and set and cleared together in openMenu and closeMenu. As QPointers
// they turn null if the dropdown or the menu is destroyed elsewhere.
QPointer<ChartDropdownBase> openDropdown;
QPointer<QWidget> openMenuWidget;

constexpr int kEntryPadX = 14;
constexpr int kEntryPadY = 9;

QFont menuFont()
{
    QFont f = QApplication::font();
    f.setPixelSize(12);
    f.setWeight(QFont::Medium);
    return f;
}

// Layout, hit testing and painting all use this height and must agree. A font 15 px high gives 1 +
// 9 + 15 + 9 + 1 = 35 px; the outer pixels hold the lines of a hovered entry.
int entryHeight()
{
    return 1 + kEntryPadY + QFontMetrics(menuFont()).height() + kEntryPadY + 1;
}

} // namespace

// The floating list of a dropdown, in the window's top layer.
class ChartDropdownMenu final : public QWidget
{
public:
    ChartDropdownMenu(ChartDropdownBase* owner, QStringList texts, double radius, QWidget* layer)
        : QWidget(layer)
        , m_owner(owner)
        , m_texts(std::move(texts))
        , m_radius(radius)
    {
        // Without tracking, move events arrive only with a button held, and hovering would not
        // light up entries.
        setMouseTracking(true);
        setObjectName(QStringLiteral("chartDropdownMenu"));
    }
    // Full height without scrolling, with 4 px above the first and 4 px below the last entry:
    // three entries of 35 px need 113 px.
    int contentHeight() const { return 8 + int(m_texts.size()) * entryHeight(); }
    // Gives 0 for an empty list; placeMenu then falls back on the trigger's width.
    int widestEntry() const
    {
        const QFontMetrics fm(menuFont());
        int w = 0;
        for (const QString& t : m_texts)
            w = std::max(w, fm.horizontalAdvance(t) + 2 * kEntryPadX);
        return w;
    }
    // With entries of 35 px and no scroll, y = 40 gives 36 / 35, entry 1. The lower padding yields
    // an index equal to the count and so -1.
    int entryAt(QPoint pos) const
    {
        const int y = pos.y() - 4 + m_scroll;
        // A negative y has to be caught before dividing: integer division rounds towards zero, so
        // -3 / 35 would hit entry 0.
        if (pos.x() < 0 || pos.x() >= width() || y < 0)
            return -1;
        const int i = y / entryHeight();
        return i < m_texts.size() ? i : -1;
    }
    // Counterpart of entryAt; the 4 px padding and the scroll offset must stay the same in both.
    QRect entryRect(int index) const { return QRect(0, 4 + index * entryHeight() - m_scroll, width(), entryHeight()); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(rect());
        const QPainterPath box = roundedPath(r, m_radius);
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        g.setColorAt(0, QColor::fromRgba(0xFF383838));
        g.setColorAt(1, QColor::fromRgba(0xFF2E2E2E));
        p.fillPath(box, g);
        // Keeps the highlight of the first and last entries inside the rounded corners.
        p.setClipPath(box);
        p.setFont(menuFont());
        // The dropdown keeps the hover state and repaints the menu when it changes; the menu holds
        // no copy.
        const std::optional<int> hovered = m_owner ? m_owner->hoveredEntry() : std::nullopt;
        for (int i = 0; i < m_texts.size(); ++i) {
            const QRect er = entryRect(i);
            if (er.bottom() < 0 || er.top() > height())
                continue;
            const bool hot = hovered && *hovered == i;
            if (hot) {
                QLinearGradient bg(er.topLeft(), er.topRight());
                bg.setColorAt(0, withOpacity(kOrange, 0.2));
                bg.setColorAt(0.5, withOpacity(kOrange, 0.4));
                bg.setColorAt(1, withOpacity(kOrange, 0.2));
                p.fillRect(er, bg);
                QLinearGradient line(er.topLeft(), er.topRight());
                line.setColorAt(0, withOpacity(kOrange, 0.4));
                line.setColorAt(0.33, withOpacity(kOrange, 1));
                line.setColorAt(0.67, withOpacity(kOrange, 1));
                line.setColorAt(1, withOpacity(kOrange, 0.4));
                p.fillRect(QRect(er.left(), er.top(), er.width(), 1), line);
                // QRect::bottom() is the last row inside the rectangle, so this line stays within
                // the entry.
                p.fillRect(QRect(er.left(), er.bottom(), er.width(), 1), line);
            }
            p.setPen(hot ? QColor(Qt::white) : QColor::fromRgba(kGreyText));
            p.drawText(er.adjusted(kEntryPadX, 1, -kEntryPadX, -1), Qt::AlignLeft | Qt::AlignVCenter, m_texts[i]);
        }
        p.setClipping(false);
        p.setPen(QPen(withOpacity(0xFFFFFFFF, 0.12), 0.49));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(0.25, 0.25, -0.25, -0.25), m_radius, m_radius);
    }
    void mouseMoveEvent(QMouseEvent* e) override { hover(entryAt(e->position().toPoint())); }
    void leaveEvent(QEvent*) override { hover(-1); }
    // An accepted press does not travel on to the window behind, and it makes the menu receive the
    // matching release.
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }
    // Picks on release, so dragging off the entries before letting go picks nothing. The menu
    // outlives the call, as closeMenu defers its deletion.
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        const int i = entryAt(e->position().toPoint());
        if (e->button() == Qt::LeftButton && i >= 0 && m_owner)
            m_owner->chooseFromMenu(i);
    }
    void wheelEvent(QWheelEvent* e) override
    {
        const int maxScroll = std::max(0, contentHeight() - height());
        // One usual wheel notch is 120 units and moves the list by 60 px. Content of 400 px in a
        // menu of 300 px stops at 100; content that fits does not scroll.
        m_scroll = std::clamp(m_scroll - e->angleDelta().y() / 2, 0, maxScroll);
        // The entries move under a still pointer, so the hovered one is looked up again.
        hover(entryAt(e->position().toPoint()));
        update();
        e->accept();
    }

private:
    void hover(int i)
    {
        if (m_owner)
            m_owner->setHovered(i < 0 ? std::nullopt : std::optional<int>(i));
    }

    // The menu belongs to the window and not to the dropdown, so it can briefly outlive its owner.
    QPointer<ChartDropdownBase> m_owner;
    QStringList m_texts;
    double m_radius;
    int m_scroll = 0;
};

namespace {

// The three soft shadows under the menu.
class MenuShadow final : public QWidget
{
public:
    MenuShadow(QWidget* parent, double radius)
        : QWidget(parent)
        , m_radius(radius)
    {
        // The shadow reaches past the menu, and clicks there must get to the widgets below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // Room for the widest shadow: it grows by 23 / 2 = 11.5 px and is shifted down by 7.77 px,
    // about 19.3 px in all.
    static constexpr int kMargin = 32;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(kMargin, kMargin, -kMargin, -kMargin);
        struct Shadow
        {
            double alpha, dy, blur;
        };
        for (const Shadow s : {Shadow{0.09, 7.77, 23}, Shadow{0.12, 3.89, 7.77}, Shadow{0.15, 1.94, 1.94}}) {
            // A blur is built from stacked translucent boxes, largest first, so darkness builds up
            // inwards. A blur of 7.77 gives 4 steps, each with alpha int(255 * 0.12 / 4) = 7; the
            // lower bound of 1 keeps faint layers from vanishing.
            const int steps = std::max(1, int(std::ceil(s.blur / 2)));
            for (int i = steps; i >= 1; --i) {
                const double grow = s.blur / 2 * i / steps;
                QColor c(0, 0, 0, std::max(1, int(255 * s.alpha / steps)));
                p.setPen(Qt::NoPen);
                p.setBrush(c);
                p.drawRoundedRect(box.translated(0, s.dy).adjusted(-grow, -grow, grow, grow), m_radius + grow,
                    m_radius + grow);
            }
        }
    }

private:
    double m_radius;
};

} // namespace

ChartDropdownBase::ChartDropdownBase(QWidget* child, Options options, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options))
{
    setCursor(Qt::PointingHandCursor);
    setChild(child);
}

ChartDropdownBase::~ChartDropdownBase()
{
    if (openDropdown == this)
        closeMenu();
}

// Takes over the child through Qt parenting and disposes of the previous one later. Null is
// accepted and leaves the dropdown empty; passing the current child again does not delete it.
void ChartDropdownBase::setChild(QWidget* child)
{
    if (m_child && m_child != child)
        m_child->deleteLater();
    m_child = child;
    if (child) {
        child->setParent(this);
        // Presses pass through the child to the dropdown, which handles opening and closing.
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
        child->show();
        child->setGeometry(rect());
    }
    updateGeometry();
}

QSize ChartDropdownBase::sizeHint() const
{
    return m_child ? m_child->sizeHint() : QSize(40, 24);
}

void ChartDropdownBase::resizeEvent(QResizeEvent*)
{
    if (m_child)
        m_child->setGeometry(rect());
}

ChartDropdownBase* ChartDropdownBase::openOwner()
{
    return openDropdown;
}

void ChartDropdownBase::closeOpenMenu()
{
    if (openDropdown)
        openDropdown->closeMenu();
}

QWidget* ChartDropdownBase::menu() const
{
    return openDropdown == this ? openMenuWidget.data() : nullptr;
}

// Works in layer coordinates. A trigger at (20, 100) of 80 x 24 in an 800 x 600 layer, with
// content 113 high, widest entry 96, maximum height 800 and gap 5, gives (20, 129, 96, 113).
QRect ChartDropdownBase::placeMenu(QRect trigger, QSize layer, int contentHeight, int widestEntry, double maxHeight,
    double gap)
{
    // QRect::bottom() is one less than top plus height, hence the + 1.
    double top = trigger.bottom() + 1 + gap;
    double limit = layer.height() - top - 8;
    const double below = limit;
    const double above = trigger.top() - 8.0;
    if (below < 120 && above > below) {
        top = std::clamp(trigger.top() - maxHeight, 8.0, double(trigger.top()));
        limit = trigger.top() - top;
    }
    const double height = std::max(0.0, std::min({double(contentHeight), maxHeight, std::max(limit, 0.0)}));
    const double left = trigger.left();
    const double minW = trigger.width() > 0 ? trigger.width() : 40;
    const double maxW = std::min(std::max(layer.width() - left - 16, minW), double(layer.width()));
    // std::clamp needs its lower bound not above the upper one. With a trigger of 80 in a layer of
    // 60, maxW is 60, and the inner max lifts it to 80.
    const double width = std::clamp(double(widestEntry), minW, std::max(minW, maxW));
    return QRectF(left, top, width, height).toRect();
}

void ChartDropdownBase::openMenu()
{
    // The other menu closes first, so its callback runs before this one opens and the shared
    // pointers describe one menu only.
    if (openDropdown && openDropdown != this)
        openDropdown->closeMenu();
    if (m_open && openDropdown == this)
        return;
    QWidget* layer = window();
    // Kept in window coordinates for the event filter, which compares presses with it while the
    // menu is open.
    m_triggerRect = QRect(mapTo(layer, QPoint(0, 0)), size());
    auto* menu = new ChartDropdownMenu(this, entryTexts(), m_options.menuRadius, layer);
    const QRect r = placeMenu(m_triggerRect, layer->size(), menu->contentHeight(), menu->widestEntry(),
        m_options.menuMaxHeight, m_options.menuGap);
    auto* shadow = new MenuShadow(layer, m_options.menuRadius);
    shadow->setObjectName(QStringLiteral("chartDropdownShadow"));
    shadow->setGeometry(r.adjusted(-MenuShadow::kMargin, -MenuShadow::kMargin, MenuShadow::kMargin, MenuShadow::kMargin));
    // closeMenu handles only the menu; the shadow follows when the menu is destroyed.
    connect(menu, &QObject::destroyed, shadow, &QObject::deleteLater);
    menu->setGeometry(r);
    shadow->show();
    shadow->raise();
    menu->show();
    // Raised after the shadow, so the menu lies above it.
    menu->raise();
    m_open = true;
    openDropdown = this;
    openMenuWidget = menu;
    qApp->installEventFilter(this);
    if (m_options.onOpenChanged) {
        // The state is complete before the callback runs, so isOpen() and menu() already answer
        // for the new menu. The copy survives a callback that deletes the dropdown.
        auto cb = m_options.onOpenChanged;
        cb(true);
    }
}

// Can be called with no menu open. The callback still gets false then, so listeners must accept
// repeats, as ChartSelectField::setOpen does.
void ChartDropdownBase::closeMenu()
{
    QWidget* m = nullptr;
    if (openDropdown == this) {
        m = menu();
        openDropdown = nullptr;
        openMenuWidget = nullptr;
    }
    qApp->removeEventFilter(this);
    if (m) {
        m->hide();
        // Deletion is deferred because the call may come from the menu's own mouse release
        // handler.
        m->deleteLater();
    }
    const bool wasOpen = m_open;
    m_open = false;
    m_hovered.reset();
    if (wasOpen)
        update();
    if (m_options.onOpenChanged) {
        auto cb = m_options.onOpenChanged;
        cb(false);
    }
}

void ChartDropdownBase::setHovered(std::optional<int> index)
{
    if (m_hovered == index)
        return;
    m_hovered = index;
    if (QWidget* m = menu())
        m->update();
}

void ChartDropdownBase::chooseFromMenu(int index)
{
    // choose() runs the owner's callback, which may delete this dropdown; the guard tells whether
    // there is still a menu to close.
    QPointer<ChartDropdownBase> self(this);
    choose(index);
    if (self)
        closeMenu();
}

void ChartDropdownBase::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    event->accept();
    // The filter has already closed the menu on this same press. Without the flag, a click on the
    // trigger of an open menu would close it and open it again at once.
    if (m_skipNextPress) {
        m_skipNextPress = false;
        return;
    }
    if (openDropdown == this) {
        closeMenu();
        return;
    }
    openMenu();
}

bool ChartDropdownBase::eventFilter(QObject* watched, QEvent* event)
{
    // The barrier: sees a press outside the menu without stopping it.
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType() && openDropdown == this) {
        // The cast is valid because the condition lets only widgets through; the application
        // filter also sees events sent to other objects, such as windows.
        auto* w = static_cast<QWidget*>(watched);
        QWidget* m = menu();
        const QPoint global = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        const bool inMenu = m && (w == m || m->isAncestorOf(w) || m->rect().contains(m->mapFromGlobal(global)));
        if (!inMenu) {
            const QPoint inLayer = window()->mapFromGlobal(global);
            // The window check keeps a press in another window lying over the trigger from
            // counting as a press on it.
            if (m_triggerRect.contains(inLayer) && w->window() == window())
                m_skipNextPress = true;
            closeMenu();
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- select field ----

ChartSelectField::ChartSelectField(QMargins padding, QWidget* parent)
    : QWidget(parent)
    , m_padding(padding)
{
    m_anim.setDuration(180);
    m_anim.setEasingCurve(QEasingCurve::InOutCubic);
    connect(&m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_turn = v.toDouble();
        update();
    });
}

void ChartSelectField::setText(const QString& text)
{
    if (m_text == text)
        return;
    m_text = text;
    // The size hint depends on the text, so the layout has to ask again.
    updateGeometry();
    update();
}

void ChartSelectField::setOpen(bool open)
{
    if (m_open == open)
        return;
    m_open = open;
    m_anim.stop();
    // Starting from the current angle lets a close in mid-turn run back from there.
    m_anim.setStartValue(m_turn);
    m_anim.setEndValue(open ? 0.5 : 0.0);
    if (isVisible())
        m_anim.start();
    else {
        // A hidden field takes the final angle directly, so it does not appear half-turned when
        // shown.
        m_turn = open ? 0.5 : 0.0;
        update();
    }
}

// Uses the same font and the same 8 px gap and 16 px chevron box as paintEvent. With padding 10,
// 6, 10, 6 and a text 60 px wide the width is 10 + 60 + 8 + 16 + 10 = 104.
QSize ChartSelectField::sizeHint() const
{
    QFont f = font();
    f.setPixelSize(12);
    f.setWeight(QFont::Medium);
    const QFontMetrics fm(f);
    return {m_padding.left() + fm.horizontalAdvance(m_text) + 8 + 16 + m_padding.right(),
        m_padding.top() + std::max(fm.height(), 16) + m_padding.bottom()};
}

void ChartSelectField::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(QColor::fromRgba(kFieldLine), 1));
    p.setBrush(QColor::fromRgba(kFieldFill));
    p.drawRoundedRect(r, 6, 6);
    const QRect inner = rect().marginsRemoved(m_padding);
    QFont f = font();
    f.setPixelSize(12);
    f.setWeight(QFont::Medium);
    p.setFont(f);
    p.setPen(QColor::fromRgba(kGreyText));
    // Never negative, even when the field is narrower than its padding and chevron; longer text is
    // elided to this width.
    const QRect textRect(inner.left(), inner.top(), std::max(0, inner.width() - 8 - 16), inner.height());
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(f).elidedText(m_text, Qt::ElideRight, textRect.width()));
    // Chevron, turned by m_turn half-turns.
    const QPointF c(inner.right() - 8 + 1, inner.center().y() + 0.5);
    // Moves the origin to the middle of the 16 px box at the right end. Drawing after this point
    // uses chevron coordinates, so text and field must be painted before.
    p.translate(c);
    // A turn of 0.5 gives 180 degrees, which points the tip up.
    p.rotate(m_turn * 360);
    QPen pen(QColor::fromRgba(kGreyText), 1.5);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    QPainterPath chevron;
    chevron.moveTo(-4, -2);
    chevron.lineTo(0, 2);
    chevron.lineTo(4, -2);
    p.drawPath(chevron);
}

} // namespace qix
