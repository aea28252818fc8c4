/*
 * Turns a parameter's schema and its JSON value into display text, help text and an editing widget
 * for the blueprint panels. Text helpers feed the widgets: the value is formatted first, then
 * select values, glyphs, notes and colours are resolved from the schema. BlueprintValueEditor is
 * the entry point for editing: sync() picks a kind, compares what would be shown with what is
 * there, and either keeps the current widget or has rebuildWidget() replace it. Edits travel back
 * as plain strings through an onChanged callback; the dropdown and colour field do not change
 * their own stored value, so a new value appears when sync() is called with it.
 */
#include "pages/blueprint/panels/blueprint_value_controls.h"

#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTextLayout>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include "blueprint_core/models/json_text.h"
#include "blueprint_core/services/node_catalog.h"
#include "blueprint_core/services/param_display.h"
#include "common/i18n/translation.h"
#include "common/utils/number_format_utils.h"
#include "common/widgets/app_checkbox.h"
#include "common/widgets/app_dropdown.h"
#include "common/widgets/color_picker_dropdown.h"
#include "common/widgets/input_widget.h"
#include "pages/window/blueprint_trade_mount/blueprint_trade_mount_rules.h"
#include "pages/window/blueprint_trade_mount/blueprint_trade_mount_shape_glyphs.h"

namespace morvi::blueprint_panels {

namespace {

// Decodes as UTF-8 because some literals here hold Chinese text and glyphs that a Latin-1
// conversion would garble.
QString lit(const char* s)
{
    return QString::fromUtf8(s);
}

// Callers compare the result with lower-case literals, so a key such as " barsAgo " matches
// "barsago". A new key in the tables below must be written in lower case or it will not be found.
QString keyOf(const BlueprintParamSchema& param)
{
    return param.key.trimmed().toLower();
}

// Accepts upper-case digits alone, so the text must be upper-cased first. Empty text fails because
// the pattern needs at least one digit.
bool isHex(const QString& t)
{
    static const QRegularExpression re(QStringLiteral("^[0-9A-F]+$"));
    return re.match(t).hasMatch();
}

// A face the owner paints; presses reach the dropdown wrapped around it.
class PaintedFace final : public QWidget
{
public:
    PaintedFace(std::function<void(QWidget*)> paint, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_paint(std::move(paint))
    {
        setFixedHeight(32);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // Hands itself to the callback, so the owner can read the current size and open a painter on
    // this widget.
    void paintEvent(QPaintEvent*) override { m_paint(this); }

private:
    std::function<void(QWidget*)> m_paint;
};

// The chevron points down at turn 0 and up at turn 1, with the values between giving the
// animation's steps; 0.5 rotates it by 90 degrees. The painter's state is restored, so the
// caller's pen and transform survive.
void drawArrow(QPainter& p, QPointF centre, qreal turn, QColor color)
{
    p.save();
    p.translate(centre);
    p.rotate(180 * turn);
    QPen pen(color, 1.4);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.drawLine(QPointF(-4, -2), QPointF(0, 2));
    p.drawLine(QPointF(0, 2), QPointF(4, -2));
    p.restore();
}

// A marker shape's icon, 16 px and white, on the left of its row.
class ShapeIconRow final : public QWidget
{
public:
    explicit ShapeIconRow(QString name)
        : m_name(std::move(name))
    {
        setFixedHeight(24);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Centres the 16 px glyph in the 24 px row, which leaves 4 px above and below.
        trade_mount::paintShapeGlyph(p, QRectF(0, (height() - 16) / 2.0, 16, 16), m_name, Qt::white);
    }

private:
    QString m_name;
};

} // namespace

// ---- pure texts ------------------------------------------------------------------------------------------------

std::optional<QColor> parseBlueprintColorText(const QString& text)
{
    // Upper-casing comes first because both the "0X" test and isHex() expect capitals. For example
    // "0xff8800" becomes "0XFF8800", then "FF8800", then "FFFF8800", an opaque orange.
    QString t = text.trimmed().toUpper();
    if (t.startsWith(QStringLiteral("0X")))
        t = t.mid(2);
    if (t.startsWith(u'#'))
        t = t.mid(1);
    // Six digits carry no alpha, so full opacity is put in front. Eight digits are read as alpha,
    // red, green, blue, in that order.
    if (t.size() == 6 && isHex(t))
        t.prepend(QStringLiteral("FF"));
    // Other lengths are refused, so the three-digit web form "#F80" gives no colour.
    if (t.size() != 8 || !isHex(t))
        return std::nullopt;
    bool ok = false;
    const uint argb = t.toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    return QColor::fromRgba(argb);
}

std::optional<QColor> parseBlueprintColorValue(const Json& value)
{
    if (value.is_null())
        return std::nullopt;
    return parseBlueprintColorText(blueprintTextForm(value));
}

QString formatBlueprintColorValue(const QColor& color)
{
    // Padding to eight digits keeps the alpha readable. Fully transparent red gives "#00FF0000";
    // without the leading zeros it would be "#FF0000", which parseBlueprintColorText() reads as
    // opaque.
    return u'#' + QStringLiteral("%1").arg(color.rgba(), 8, 16, QLatin1Char('0')).toUpper();
}

bool isBlueprintColorParam(const BlueprintParamSchema& param)
{
    // There is no colour type in the schema, so a text parameter is taken as a colour by its key
    // or by the Chinese word for colour in its untranslated label. Other types are never colours,
    // whatever their key.
    return param.type == BlueprintParamType::text
           && (keyOf(param).contains(QStringLiteral("color")) || param.label.trimmed().contains(lit("颜色")));
}

QString trimBlueprintTrailingZeros(const QString& text)
{
    // Zeros may be cut only behind a decimal point and without an exponent: "100" would otherwise
    // shrink to "1", and "1.5e10" to "1.5e1".
    if (text.isEmpty() || text.contains(u'e') || text.contains(u'E') || !text.contains(u'.'))
        return text;
    QString t = text;
    // "2.500" becomes "2.5". "3.00" first becomes "3.", and the check after the loop then removes
    // the bare point.
    while (t.endsWith(u'0'))
        t.chop(1);
    if (t.endsWith(u'.'))
        t.chop(1);
    return t;
}

bool isBlueprintShapeIconName(const QString& name)
{
    return BlueprintNodeCatalog::markerIconNames().contains(name.trimmed());
}

QString formatBlueprintParamDisplayText(const BlueprintParamSchema& param, const Json& value)
{
    // Null shows as an empty field, not as a word for null.
    if (value.is_null())
        return {};
    if (param.type == BlueprintParamType::number || param.type == BlueprintParamType::integer) {
        // A real JSON number is formatted from its double. A number parameter holding something
        // else, such as a numeric string, is formatted from its text below.
        if (const auto d = blueprintJsonDoubleOrNull(value); d && value.is_number())
            return trimBlueprintTrailingZeros(NumberFormatUtils::formatPlain(*d));
        return trimBlueprintTrailingZeros(NumberFormatUtils::formatPlain(blueprintTextForm(value)));
    }
    return blueprintTextForm(value);
}

std::optional<QString> resolveBlueprintShapeGlyph(const QString& option)
{
    // Built once and matched exactly, unlike parameter keys: "triangleup" or " circle" finds no
    // glyph.
    static const QHash<QString, QString> glyphs{
        {lit("circle"), lit("○")},      {lit("square"), lit("□")},    {lit("diamond"), lit("◆")},
        {lit("triangleUp"), lit("▲")},  {lit("triangleDown"), lit("▼")}, {lit("arrowUp"), lit("↑")},
        {lit("arrowDown"), lit("↓")},   {lit("labelUp"), lit("⬒")},   {lit("labelDown"), lit("⬓")},
        {lit("flag"), lit("⚑")}};
    const auto it = glyphs.find(option);
    return it == glyphs.end() ? std::nullopt : std::optional<QString>(*it);
}

QString resolveBlueprintOptionDisplayText(const BlueprintParamSchema& param, const QString& option)
{
    // A shape keeps its raw option name with the glyph behind it, as in "circle ○", and is not
    // translated. Shapes without a glyph go on to the ordinary label lookup.
    if (keyOf(param) == QStringLiteral("shape"))
        if (const auto glyph = resolveBlueprintShapeGlyph(option))
            return option + u' ' + *glyph;
    return lookUpText(formatBlueprintSelectOptionLabel(option, param));
}

QString resolveBlueprintOptionNote(const BlueprintParamSchema& param, const QString& option)
{
    // The key is normalised but the option is compared as it stands. An option without an entry
    // gives an empty note, which callers treat as having nothing to add.
    const QString key = keyOf(param);
    if (key == QStringLiteral("layer")) {
        static const QHash<QString, QString> notes{{lit("background"), lit("draw_at_bottom_layer")},
                                                   {lit("underlay"), lit("draw_under_main_elements")},
                                                   {lit("overlay"), lit("draw_on_price_layer")},
                                                   {lit("annotation"), lit("draw_on_top_layer")}};
        return notes.contains(option) ? lookUpText(notes.value(option)) : QString();
    }
    if (key == QStringLiteral("pane")) {
        static const QHash<QString, QString> notes{{lit("main"), lit("show_on_main_price_pane")},
                                                   {lit("chart"), lit("show_on_chart_main_area")},
                                                   {lit("volume"), lit("show_on_volume_area")},
                                                   {lit("indicator:0"), lit("show_on_indicator_pane_1")},
                                                   {lit("indicator:1"), lit("show_on_indicator_pane_2")}};
        return notes.contains(option) ? lookUpText(notes.value(option)) : QString();
    }
    if (key == QStringLiteral("shape"))
        if (const auto glyph = resolveBlueprintShapeGlyph(option))
            return lookUpTextWithParams(QStringLiteral("current_shape_preview"), {{QStringLiteral("glyph"), *glyph}});
    return {};
}

QString resolveBlueprintGenericParamDescription(const BlueprintParamSchema& param)
{
    // The order decides which text wins: a known key first, then the colour test, then the
    // parameter's type. A key that names a colour and also stands in the table gets the table's
    // text.
    const QString key = keyOf(param);
    static const QList<QPair<QString, QString>> byKey{{lit("pane"), lit("assign_to_pane")},
                                                     {lit("visible"), lit("control_node_visibility")},
                                                     {lit("zindex"), lit("z_index_description")},
                                                     {lit("layer"), lit("layer_description")},
                                                     {lit("shape"), lit("select_shape_marker")},
                                                     {lit("barsago"), lit("bars_ago_description")},
                                                     {lit("textfallback"), lit("text_fallback_description")}};
    for (const auto& [k, text] : byKey)
        if (key == k)
            return lookUpText(text);
    // Must come before the switch, since colour parameters have the text type and would get the
    // plain input sentence there.
    if (isBlueprintColorParam(param))
        return lookUpText(QStringLiteral("color_value_description"));
    // The label is translated before it is put into the sentence, so both parts are looked up in
    // the same way.
    const TextParams label{{QStringLiteral("label"), lookUpText(param.label)}};
    switch (param.type) {
    case BlueprintParamType::number:
    case BlueprintParamType::integer: return lookUpTextWithParams(QStringLiteral("input_number_value"), label);
    case BlueprintParamType::boolType: return lookUpTextWithParams(QStringLiteral("toggle_field"), label);
    case BlueprintParamType::text: return lookUpTextWithParams(QStringLiteral("input_field_content"), label);
    case BlueprintParamType::select: return lookUpTextWithParams(QStringLiteral("select_field"), label);
    }
    return {};
}

QString resolveBlueprintParamHelpText(const BlueprintParamSchema& param, const QString& valueText)
{
    // The schema's own description wins and is itself passed through the text lookup. One that is
    // blank after trimming falls back to the generic sentence.
    const QString description = param.description.trimmed();
    const QString base = description.isEmpty() ? resolveBlueprintGenericParamDescription(param) : lookUpText(description);
    // The option note depends on the current value, so a blank value leaves just the base text.
    const QString note = valueText.trimmed().isEmpty() ? QString() : resolveBlueprintOptionNote(param, valueText);
    // With no base the note stands alone; with both, the note is wrapped in the "current value"
    // phrase and added after a space.
    if (base.isEmpty())
        return note;
    if (note.isEmpty())
        return base;
    return base + u' ' + lookUpTextWithParams(QStringLiteral("current_value_note"), {{QStringLiteral("note"), note}});
}

QColor resolveBlueprintEditorColor(const BlueprintParamSchema& param, const Json& value)
{
    // Tries the value, then the schema's default, then the accent colour, so the swatch has a
    // colour to paint even when the stored text cannot be parsed.
    if (const auto c = parseBlueprintColorValue(value))
        return *c;
    if (const auto c = parseBlueprintColorValue(param.defaultValue))
        return *c;
    return QColor::fromRgba(kAccent);
}

QString resolveShownSelectValue(const BlueprintParamSchema& param, const QString& shown)
{
    // A value that is not among the options is shown as the first one: "x" with options "a" and
    // "b" gives "a". This decides what is displayed and stores nothing, so the stored value can
    // differ from the shown one.
    if (param.options.contains(shown))
        return shown;
    return param.options.isEmpty() ? QString() : param.options.first();
}

QString resolveEffectiveValueText(const BlueprintParamSchema& param, const QString& shown)
{
    // Mirrors what the editors display: a select falls back to its first option, and a switch is
    // on for exactly "true", so empty text counts as "false". A select without options keeps its
    // text.
    if (param.type == BlueprintParamType::select && !param.options.isEmpty())
        return resolveShownSelectValue(param, shown);
    if (param.type == BlueprintParamType::boolType)
        return shown == QStringLiteral("true") ? QStringLiteral("true") : QStringLiteral("false");
    return shown;
}

QScrollArea* panelScrollArea(QWidget* content)
{
    // Created without a parent, so the caller has to place it in a layout or give it an owner.
    auto* s = new QScrollArea;
    s->setWidgetResizable(true);
    s->setFrameShape(QFrame::NoFrame);
    s->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The area and its content are transparent, so the panel behind shows through. The arrow
    // buttons get zero height, leaving just the thin handle.
    s->setStyleSheet(QStringLiteral(
        "QScrollArea{background:transparent;} QScrollArea > QWidget > QWidget{background:transparent;}"
        "QScrollBar:vertical{background:transparent;width:6px;margin:0;}"
        "QScrollBar::handle:vertical{background:#3A3A3A;border-radius:3px;min-height:24px;}"
        "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0;}"
        "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:transparent;}"));
    // The scroll area takes ownership of the content. Null is allowed and leaves the area empty.
    if (content)
        s->setWidget(content);
    return s;
}

QLabel* panelLabel(const QString& text, QRgb color, qreal size, int weight, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    // The cast drops any fraction, so a size of 12.5 gives 12 px.
    f.setPixelSize(int(size));
    f.setWeight(QFont::Weight(weight));
    l->setFont(f);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgba(color));
    l->setPalette(pal);
    // Plain text stops Qt from guessing the format, so names or values containing markup appear
    // literally.
    l->setTextFormat(Qt::PlainText);
    return l;
}

ElidedLabel::ElidedLabel(QString text, QRgb color, qreal size, int weight, QWidget* parent)
    : QWidget(parent)
    , m_text(std::move(text))
    , m_color(color)
{
    QFont f = font();
    f.setPixelSize(int(size));
    f.setWeight(QFont::Weight(weight));
    setFont(f);
    // The ignored horizontal policy lets a layout make the label narrower than its text. What is
    // cut off can still be read in the tooltip.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setToolTip(m_text);
}

void ElidedLabel::setText(const QString& text)
{
    if (text == m_text)
        return;
    // A repaint is enough here: the layout ignores the width hint, and the height depends on the
    // font, not on the text.
    m_text = text;
    setToolTip(text);
    update();
}

QSize ElidedLabel::sizeHint() const
{
    return QSize(fontMetrics().horizontalAdvance(m_text), fontMetrics().height() + 2);
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Zero width lets the label shrink all the way instead of forcing its panel wider.
    return QSize(0, fontMetrics().height() + 2);
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setPen(QColor::fromRgba(m_color));
    // The text is cut at paint time from the current width, so a resize needs no stored short
    // form.
    p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, fontMetrics().elidedText(m_text, Qt::ElideRight, width()));
}

LinesLabel::LinesLabel(QString text, QRgb color, qreal size, int maxLines, QWidget* parent)
    : QWidget(parent)
    , m_text(std::move(text))
    , m_color(color)
    , m_maxLines(std::max(1, maxLines))
{
    // The limit was raised to at least 1 in the initialiser. With 0, the last-line test in
    // layOut() would compare against -1, never match, and leave the text without a limit.
    QFont f = font();
    f.setPixelSize(int(size));
    setFont(f);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The height depends on how the text wraps, so layouts are told to ask heightForWidth().
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QStringList LinesLabel::layOut(const QString& text, const QFont& font, qreal width, int maxLines)
{
    QStringList lines;
    // No lines for empty text or a width of zero or less; heightForWidth() still reserves one line
    // in that case.
    if (text.isEmpty() || width <= 0)
        return lines;
    const QFontMetricsF fm(font);
    QTextLayout layout(text, font);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // True when the line about to be added is the last one allowed. With a limit of 2, the
        // first line is stored as wrapped and the second takes all remaining text, elided if it is
        // too long.
        if (int(lines.size()) == maxLines - 1) {
            // The last line takes the rest, cut to the width.
            const QString rest = text.mid(line.textStart());
            // simplified() turns line breaks and runs of spaces into single spaces, so the rest
            // fits on one line.
            lines << fm.elidedText(rest.simplified(), Qt::ElideRight, width);
            break;
        }
        // Trimming drops the space at which the line was wrapped.
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

int LinesLabel::heightForWidth(int width) const
{
    const int n = int(layOut(m_text, font(), width, m_maxLines).size());
    // Rounded up so that the last line is not clipped by a fraction of a pixel.
    return int(std::ceil(QFontMetricsF(font()).lineSpacing() * std::max(1, n)));
}

QSize LinesLabel::sizeHint() const
{
    const QFontMetricsF fm(font());
    const int w = int(std::ceil(fm.horizontalAdvance(m_text)));
    // Prefers the text's full width up to 240 px, then wraps. A text 300 px wide asks for 240 px
    // and the height of its lines at that width.
    return QSize(std::min(w, 240), heightForWidth(std::min(w, 240)));
}

QSize LinesLabel::minimumSizeHint() const
{
    return QSize(0, int(std::ceil(QFontMetricsF(font()).lineSpacing())));
}

void LinesLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setPen(QColor::fromRgba(m_color));
    // The same line spacing as in heightForWidth(), so the painted lines fit the height reported
    // there.
    const qreal step = QFontMetricsF(font()).lineSpacing();
    qreal y = 0;
    for (const QString& line : shownLines()) {
        p.drawText(QRectF(0, y, width(), step), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += step;
    }
}

// ---- dropdown field -------------------------------------------------------------------------------------------

RuntimeDropdownField::RuntimeDropdownField(std::optional<QString> value, QString displayText, QList<Item> items,
                                           std::function<void(const QString&)> onChanged, bool enabled,
                                           bool shapePreview, QWidget* parent)
    : QWidget(parent)
    , m_value(std::move(value))
    , m_displayText(std::move(displayText))
    , m_items(std::move(items))
    , m_onChanged(std::move(onChanged))
    , m_enabled(enabled)
    , m_shapePreview(shapePreview)
{
    setObjectName(QStringLiteral("runtime_dropdown_field"));
    setFixedHeight(32);
    m_turnAnimation = new QVariantAnimation(this);
    m_turnAnimation->setDuration(kTurnMs);
    m_turnAnimation->setEasingCurve(QEasingCurve::InOutCubic);
    // The lambda uses m_face, which is created just below. This order works because the animation
    // does not start before the menu opens or closes.
    connect(m_turnAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_turn = v.toReal();
        m_face->update();
    });
    m_face = new PaintedFace([this](QWidget* face) { paintFace(face); });
    m_dropdown = new AppDropdown(m_face, this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_dropdown);
    QList<AppDropdownItem> entries;
    for (const Item& item : m_items) {
        AppDropdownItem entry;
        entry.value = item.value;
        // The item is captured by copy because the function outlives the loop variable it came
        // from.
        entry.build = [item]() -> QWidget* {
            if (item.shapeIcon)
                return new ShapeIconRow(item.value.trimmed());
            auto* box = new QWidget;
            auto* v = new QVBoxLayout(box);
            v->setContentsMargins(0, 4, 0, 4);
            v->setSpacing(2);
            auto* title = panelLabel(item.text, kLight, 12);
            v->addWidget(title);
            if (!item.note.isEmpty()) {
                auto* note = new LinesLabel(item.note, kMuted, 10, 2);
                note->setObjectName(QStringLiteral("option_note"));
                v->addWidget(note);
            }
            return box;
        };
        entries << entry;
    }
    m_dropdown->setItems(entries);
    m_dropdown->setMaxHeight(260);
    m_dropdown->setSearchable(false);
    // Passes the choice on without touching m_value or the displayed text, so the face keeps the
    // old value until the owner supplies a new field.
    m_dropdown->setOnChanged([this](const QVariant& v) {
        if (m_enabled && v.isValid() && m_onChanged)
            m_onChanged(v.toString());
    });
    m_dropdown->setOnOpenChanged([this](bool open) {
        // Repeated reports of the same state are dropped, so the arrow's animation is not
        // restarted for nothing.
        if (!m_enabled || open == m_open)
            return;
        m_open = open;
        // Starts from the arrow's present position. A menu closed while the arrow is at 0.4 turns
        // back from 0.4 to 0 instead of jumping to 1 first.
        const qreal from = m_turn;
        m_turnAnimation->stop();
        m_turnAnimation->setStartValue(from);
        m_turnAnimation->setEndValue(open ? 1.0 : 0.0);
        m_turnAnimation->start();
        m_face->update();
    });
    // The face stops receiving mouse events, while the m_enabled checks in the callbacks above
    // still hold back changes and arrow turns.
    if (!m_enabled) {
        m_face->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_face->setCursor(Qt::ArrowCursor);
    }
}

RuntimeDropdownField::~RuntimeDropdownField() = default;

bool RuntimeDropdownField::arrowTurning() const
{
    return m_turnAnimation->state() == QAbstractAnimation::Running;
}

void RuntimeDropdownField::openMenu()
{
    if (!m_enabled)
        return;
    // The width is set before toggling so the menu opens as wide as the field.
    m_dropdown->setMenuWidth(qreal(width()));
    m_dropdown->toggleFromAnchorPress();
}

void RuntimeDropdownField::choose(int index)
{
    // Picks an item by index without going through the menu. An index outside the list, a disabled
    // field or a missing callback makes this do nothing.
    if (!m_enabled || index < 0 || index >= m_items.size() || !m_onChanged)
        return;
    m_onChanged(m_items[index].value);
}

void RuntimeDropdownField::paintFace(QWidget* face)
{
    // The final width is not known in the constructor, so it is refreshed on each paint and the
    // menu follows a resized panel.
    m_dropdown->setMenuWidth(qreal(face->width()));
    QPainter p(face);
    p.setRenderHint(QPainter::Antialiasing);
    if (!m_enabled)
        p.setOpacity(0.62);
    // The half-pixel inset puts the 1 px border on pixel centres, which keeps it sharp under
    // antialiasing.
    const QRectF r = QRectF(face->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QColor::fromRgba(m_open ? kAccent : kBorder));
    p.setBrush(QColor::fromRgba(kFieldFill));
    p.drawRoundedRect(r, 4, 4);
    QFont f = p.font();
    f.setPixelSize(12);
    p.setFont(f);
    // Keeps 10 px free on the left and 28 px on the right for the arrow. On a 200 px face the text
    // runs from 10 to 172 and the arrow is centred at 186.
    const QRect text = face->rect().adjusted(10, 0, -28, 0);
    // paintShapeGlyph() both draws and reports whether it could, so it has to come last in the
    // condition. If it fails, the text below is drawn in place of the icon.
    const bool preview = m_shapePreview && m_value
        && trade_mount::paintShapeGlyph(p, QRectF(text.left(), (face->height() - 16) / 2.0, 16, 16), m_value->trimmed(), Qt::white);
    if (!preview) {
        // The muted colour marks the placeholder shown when there is no value.
        p.setPen(QColor::fromRgba(m_value ? kLight : kMuted));
        p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                   p.fontMetrics().elidedText(m_displayText, Qt::ElideRight, text.width()));
    }
    QColor arrow = QColor::fromRgba(kGrey);
    // This multiplies with the painter's opacity: 0.45 times 0.62 leaves the arrow at about 0.28,
    // fainter than the text.
    if (!m_enabled)
        arrow.setAlphaF(0.45);
    drawArrow(p, QPointF(face->width() - 14, face->height() / 2.0), m_turn, arrow);
}

QWidget* buildBlueprintSelectEditor(const BlueprintParamSchema& param, const QString& shownText,
                                    std::function<void(const QString&)> onChanged, QWidget* parent)
{
    const QString shown = resolveShownSelectValue(param, shownText);
    // An empty list gets a fixed label styled like a field. The callback is unused in this case,
    // as there is nothing to choose.
    if (param.options.isEmpty()) {
        auto* box = panelLabel(lookUpText(QStringLiteral("no_available_options")), kMuted, 12, 400, parent);
        box->setObjectName(QStringLiteral("no_available_options"));
        box->setFixedHeight(32);
        box->setIndent(10);
        box->setStyleSheet(QStringLiteral("QLabel{border:1px solid #3A3A3A;border-radius:4px;background:#262626;}"));
        return box;
    }
    QList<RuntimeDropdownField::Item> items;
    for (const QString& option : param.options) {
        // Shapes with a marker icon are listed as the icon alone, so they get no note. Shapes
        // outside the catalogue keep the text row.
        const bool icon = keyOf(param) == QStringLiteral("shape") && isBlueprintShapeIconName(option);
        items << RuntimeDropdownField::Item{option, icon ? option.trimmed() : resolveBlueprintOptionDisplayText(param, option),
                                            icon ? QString() : resolveBlueprintOptionNote(param, option), icon};
    }
    // The options are not empty here, so this holds only when the resolved option is itself an
    // empty string. The field then shows the placeholder.
    const bool empty = shown.isEmpty();
    const bool preview = !empty && keyOf(param) == QStringLiteral("shape") && isBlueprintShapeIconName(shown);
    return new RuntimeDropdownField(empty ? std::nullopt : std::optional<QString>(shown),
                                    empty ? lookUpText(QStringLiteral("please_select"))
                                          : resolveBlueprintOptionDisplayText(param, shown),
                                    items, std::move(onChanged), true, preview, parent);
}

// ---- colour field ---------------------------------------------------------------------------------------------

BlueprintColorEditorField::BlueprintColorEditorField(const BlueprintParamSchema& param, const Json& value,
                                                     std::function<void(const QString&)> onChanged, QWidget* parent)
    : QWidget(parent)
    , m_param(param)
    , m_text(value.is_null() ? QString() : blueprintTextForm(value).trimmed())
    , m_color(resolveBlueprintEditorColor(param, value))
    , m_onChanged(std::move(onChanged))
{
    setObjectName(QStringLiteral("blueprint_color_editor_field"));
    setFixedHeight(32);
    setCursor(Qt::PointingHandCursor);
    // The clear button exists only when there is text to clear, and paintEvent() and
    // mouseReleaseEvent() use the pointer as that flag. The child ignores the mouse, so clicks on
    // it reach the field, which tells them apart by position.
    if (!m_text.isEmpty()) {
        m_clear = new QWidget(this);
        m_clear->setObjectName(QStringLiteral("color_clear_button"));
        m_clear->setFixedSize(32, 32);
        m_clear->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
}

QString BlueprintColorEditorField::shownText() const
{
    // Upper-cased for display alone; m_text keeps the stored spelling.
    return m_text.isEmpty() ? lookUpText(QStringLiteral("tap_to_choose_color")) : m_text.toUpper();
}

void BlueprintColorEditorField::clear()
{
    // Clearing is reported as an empty string. The field keeps its own text and colour, and is
    // replaced when sync() sees a different value.
    if (m_onChanged)
        m_onChanged(QString());
}

void BlueprintColorEditorField::pick(const QColor& color)
{
    if (m_onChanged)
        m_onChanged(formatBlueprintColorValue(color));
}

void BlueprintColorEditorField::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // 32 px for the button and a 4 px gap. In a 200 px field the box takes the first 164 px and
    // the button starts at 168.
    const int clearWidth = m_clear ? 36 : 0;
    const QRectF box = QRectF(0, 0, width() - clearWidth, height()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QColor::fromRgba(kBorder));
    p.setBrush(QColor::fromRgba(kFieldFill));
    p.drawRoundedRect(box, 4, 4);
    p.setPen(QColor::fromRgba(0xFF555555));
    p.setBrush(m_color);
    p.drawRoundedRect(QRectF(10, (height() - 14) / 2.0, 14, 14), 3, 3);
    QFont f = p.font();
    f.setPixelSize(12);
    p.setFont(f);
    // The text starts at 32, after the 10 px margin, the 14 px swatch and an 8 px gap, and leaves
    // 24 px for the arrow. Without a clear button, a 200 px field gives 143 px of text.
    const QRect text(32, 0, int(box.width()) - 32 - 24, height());
    p.setPen(QColor::fromRgba(m_text.isEmpty() ? kMuted : kLight));
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, p.fontMetrics().elidedText(shownText(), Qt::ElideRight, text.width()));
    drawArrow(p, QPointF(box.right() - 12, height() / 2.0), 0, QColor::fromRgba(kGrey));
    if (m_clear) {
        // Moved here so the button stays at the right edge after a resize; the cross itself is
        // painted by the field.
        m_clear->move(width() - 32, 0);
        const QPointF c(width() - 16, height() / 2.0);
        p.setPen(QPen(QColor::fromRgba(kGrey), 1.4));
        p.drawLine(c + QPointF(-4, -4), c + QPointF(4, 4));
        p.drawLine(c + QPointF(-4, 4), c + QPointF(4, -4));
    }
}

void BlueprintColorEditorField::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Tested before the picker so that a click on the cross does not open it as well. The 4 px gap
    // beside the button still counts as the field.
    if (m_clear && event->position().x() >= width() - 32) {
        clear();
        return;
    }
    // The shared picker's panel opens below its (invisible) trigger along the field's left edge.
    if (!m_picker) {
        m_picker = new ColorPickerDropdown(
            m_color, [self = QPointer<BlueprintColorEditorField>(this)](const QColor& c) {
                // Picking a colour can lead the owner to rebuild the editor and delete this field,
                // so the callback checks that it still exists.
                if (self)
                    self->pick(c);
            },
            lookUpText(m_param.label), ColorPickerDropdownOptions{}, this);
        // One pixel wide and the full height, so the panel is anchored to the field's lower left.
        // It ignores the mouse, leaving clicks to the field.
        m_picker->setGeometry(0, 0, 1, height());
        m_picker->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_picker->show();
    }
    // Resets the picker to the field's colour on each click, dropping what was left in it from an
    // earlier use.
    m_picker->setValue(m_color);
    m_picker->toggle();
}

// ---- value editor ---------------------------------------------------------------------------------------------

BlueprintValueEditor::BlueprintValueEditor(std::function<void(const QString&)> onChanged, QWidget* parent)
    : QWidget(parent)
    , m_onChanged(std::move(onChanged))
{
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(8);
}

BlueprintValueEditor::Kind BlueprintValueEditor::kindOf(const BlueprintParamSchema& param)
{
    switch (param.type) {
    case BlueprintParamType::boolType: return Kind::boolean;
    case BlueprintParamType::select: return Kind::select;
    // Numbers and plain text share the text kind, so both use one input; rebuildWidget() adds the
    // Enter handling for numbers.
    case BlueprintParamType::text: return isBlueprintColorParam(param) ? Kind::color : Kind::text;
    case BlueprintParamType::number:
    case BlueprintParamType::integer: return Kind::text;
    }
    return Kind::text;
}

QString BlueprintValueEditor::fieldText() const
{
    // Empty for switches, menus and colour fields, which have no input.
    return m_input ? m_input->text() : QString();
}

bool BlueprintValueEditor::fieldHasFocus() const
{
    return m_input && m_input->lineEdit() && m_input->lineEdit()->hasFocus();
}

void BlueprintValueEditor::sync(const BlueprintParamSchema& param, const Json& value)
{
    const Kind kind = kindOf(param);
    const QString shown = formatBlueprintParamDisplayText(param, value);
    // A text input is updated in place, because a rebuild after a keystroke would lose the focus
    // and cursor. If the user types "1.50" and it comes back as "1.5", the field keeps "1.50"
    // while it has focus.
    if (kind == Kind::text && m_kind == Kind::text && m_input) {
        m_param = param;
        // The typed text stays while the field has focus; a value rounded for display is only shown.
        if ((!fieldHasFocus() || !m_edited) && m_input->text() != shown) {
            m_input->setText(shown);
            // Puts the cursor at the end without selecting. The text now comes from the value and
            // not from typing, so the edited mark is dropped.
            m_input->lineEdit()->end(false);
            m_edited = false;
        }
        m_shown = shown;
        return;
    }
    // Switches, menus and colour fields hold no typing: rebuilt when what they show changes.
    const QString signature = QString::number(int(kind)) + u'\x1f' + param.key + u'\x1f' + shown + u'\x1f'
                              + param.options.join(u'\x1e') + u'\x1f' + param.label
                              + (kind == Kind::color ? u'\x1f' + blueprintTextForm(param.defaultValue) : QString());
    // An unchanged signature leaves the widget alone, so a repeated sync() does not destroy a menu
    // that is open.
    if (kind == m_kind && signature == m_signature)
        return;
    m_signature = signature;
    m_param = param;
    m_shown = shown;
    rebuildWidget(kind, param, value, shown);
}

void BlueprintValueEditor::rebuildWidget(Kind kind, const BlueprintParamSchema& param, const Json& value, const QString& shown)
{
    // This can run inside a callback of the very widget being replaced, so deletion is deferred.
    // The widget is hidden at once, as it would otherwise stay visible until then. Items taken
    // from a layout belong to the caller, hence the delete.
    while (QLayoutItem* item = m_layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // Cleared before the new widget is built, because fieldText(), fieldHasFocus() and sync() use
    // m_input to tell whether there is an input.
    m_input = nullptr;
    m_toggle = nullptr;
    m_state = nullptr;
    m_current = nullptr;
    m_kind = kind;
    auto callback = [this](const QString& text) {
        if (m_onChanged)
            m_onChanged(text);
    };
    m_edited = false;
    switch (kind) {
    case Kind::boolean: {
        // Text other than "true" shows the switch as off. The word beside it is set once here and
        // changes when a new value brings a rebuild.
        const bool on = shown == QStringLiteral("true");
        m_toggle = new AppToggleSwitch(on, [callback](bool v) { callback(v ? QStringLiteral("true") : QStringLiteral("false")); });
        m_toggle->setObjectName(QStringLiteral("param_toggle"));
        m_state = panelLabel(lookUpText(on ? QStringLiteral("enable") : QStringLiteral("disable")), kMuted, 12);
        m_layout->addWidget(m_toggle);
        m_layout->addWidget(m_state, 1);
        m_current = m_toggle;
        break;
    }
    case Kind::select:
        m_current = buildBlueprintSelectEditor(param, shown, callback);
        m_layout->addWidget(m_current, 1);
        break;
    case Kind::color:
        m_current = new BlueprintColorEditorField(param, value, callback);
        m_layout->addWidget(m_current, 1);
        break;
    // Kind::none shares this branch, so an editor without a specific kind still gets a usable
    // input.
    case Kind::text:
    case Kind::none: {
        InputWidgetOptions o;
        o.type = InputWidgetType::textBorder;
        o.fontSize = 12;
        o.contentPadding = QMargins(8, 7, 8, 7);
        const bool number = param.type == BlueprintParamType::number || param.type == BlueprintParamType::integer;
        o.onChanged = [this, callback](const QString& text) {
            // Set before the callback, since the owner may call sync() from within it. Set
            // afterwards, the first keystroke would look unedited and could be overwritten by the
            // formatted value.
            m_edited = true;
            callback(text);
        };
        // Enter sends the text once more, but only text the user typed: a value shown rounded is never
        // written back.
        if (number)
            o.onSubmitted = [this](const QString&) {
                if (m_edited && m_onChanged && m_input)
                    m_onChanged(m_input->text());
            };
        m_input = new InputWidget(o);
        m_input->setObjectName(QStringLiteral("param_input"));
        m_input->setText(shown);
        // Shows the beginning of a long value instead of its end.
        m_input->lineEdit()->setCursorPosition(0);
        m_layout->addWidget(m_input, 1);
        m_current = m_input;
        break;
    }
    }
}

} // namespace morvi::blueprint_panels
