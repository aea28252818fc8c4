/*
 * Builds the panels behind the tabs of the blueprint debug window, which show what a run did at
 * one bar: node traces, condition results, orders, variables, logs and chart output.
 * buildDebugPanelData picks the panel for the controller's active tab and gives it a first
 * refresh; later refreshes read the controller again. The node flow tab refills widgets it keeps,
 * while the other tabs are made of KeyedSection parts that compare a key with the last one and
 * build their widget again when it differs. So whatever a builder shows from the controller must
 * also be in its key, or be announced through the logsChanged flag.
 */
#include "pages/window/blueprints_debug/blueprints_debug_panels.h"

#include <cmath>
#include <optional>
#include <tuple>

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "common/i18n/translation.h"
#include "common/utils/general_utils.h"
#include "common/utils/number_format_utils.h"
#include "common/widgets/app_table.h"

namespace morvi {

namespace {

// Colours are 0xAARRGGBB with full alpha. They are turned into QColor with fromRgba, which keeps
// the alpha byte, and painters that want a tint lower it with setAlpha afterwards.
constexpr QRgb kAccent = 0xFFFF5714;
constexpr QRgb kGreen = 0xFF5ECC89;
constexpr QRgb kRed = 0xFFED201D;
constexpr QRgb kAmber = 0xFFF6B94E;
constexpr QRgb kGrey = 0xFF808080;
constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kLine = 0xFF303030;

// Size is in pixels, not points. The colour goes through the palette's WindowText role, so no
// style sheet is needed. With a null parent the label belongs to nobody until a layout or
// container adopts it.
QLabel* label(const QString& s, QRgb color, int size, bool bold = false, QWidget* parent = nullptr)
{
    auto* l = new QLabel(s, parent);
    QFont f = l->font();
    f.setPixelSize(size);
    f.setWeight(bold ? QFont::DemiBold : QFont::Normal);
    l->setFont(f);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, QColor::fromRgba(color));
    l->setPalette(p);
    return l;
}

// Takes the width the row gives, whatever its text's shortest line needs.
void fitRowWidth(QLabel* l)
{
    // Ignored makes the layout disregard the label's size hint, so a long text no longer pushes
    // its row wider. The horizontal policy alone changes; the vertical one is kept, so the row
    // still gets its height from the text.
    QSizePolicy p = l->sizePolicy();
    p.setHorizontalPolicy(QSizePolicy::Ignored);
    l->setSizePolicy(p);
}

// Takes a translation key, not a text. The lookup happens once, here, so the label keeps the
// language it was made in until someone sets its text again or builds it anew.
QLabel* centred(const QString& key, QWidget* parent)
{
    auto* l = label(lookUpText(key), kGrey, 12, false, parent);
    l->setObjectName(QStringLiteral("debug_empty_text"));
    l->setAlignment(Qt::AlignCenter);
    return l;
}

// One pixel thick in one direction; the layout it is put in stretches it in the other.
QWidget* lineWidget(QWidget* parent, bool vertical)
{
    auto* line = new QWidget(parent);
    if (vertical)
        line->setFixedWidth(1);
    else
        line->setFixedHeight(1);
    // A plain QWidget does not paint its Window colour unless auto fill is on, so without this the
    // line would be invisible.
    line->setAutoFillBackground(true);
    QPalette p = line->palette();
    p.setColor(QPalette::Window, QColor::fromRgba(kLine));
    line->setPalette(p);
    return line;
}

// A small text on a tinted, bordered pill; painted, so a panel of many costs no style sheets.
class Badge final : public QLabel
{
public:
    // The one colour drives text, fill and border. The text takes it from the palette, while
    // paintEvent derives the other two from m_color, so both have to be changed together, as
    // showText does.
    Badge(const QString& s, QRgb color, QWidget* parent)
        : QLabel(s, parent)
        , m_color(color)
    {
        setObjectName(QStringLiteral("debug_badge"));
        QFont f = font();
        f.setPixelSize(10);
        f.setWeight(QFont::DemiBold);
        setFont(f);
        QPalette p = palette();
        p.setColor(QPalette::WindowText, QColor::fromRgba(color));
        setPalette(p);
        // The margins leave room for the pill around the text: 6 px at the sides and 1 px above
        // and below. They count in the size hint, so the badge grows with its text.
        setContentsMargins(6, 1, 6, 1);
        setAlignment(Qt::AlignCenter);
    }

    void showText(const QString& s, QRgb color)
    {
        // Rows are refilled on each step and often keep their colour, so the palette is touched
        // just when the colour differs. The text is set in either case.
        if (color != m_color) {
            m_color = color;
            QPalette p = palette();
            p.setColor(QPalette::WindowText, QColor::fromRgba(color));
            setPalette(p);
            update();
        }
        setText(s);
    }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        {
            // This block ends the painter's life before QLabel::paintEvent opens its own on the
            // same widget; two active painters on one device are not allowed. The order also puts
            // the pill behind the text.
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            QColor fill = QColor::fromRgba(m_color);
            // Alpha 46 of 255 gives a fill of about 18 % and 128 a border of about 50 %, both in
            // the badge's own colour.
            fill.setAlpha(46);
            QColor border = QColor::fromRgba(m_color);
            border.setAlpha(128);
            p.setPen(QPen(border, 1));
            p.setBrush(fill);
            // A 1 px pen is centred on its path, so the rectangle is pulled in by half a pixel to
            // fill whole pixels and stay inside the widget. For a 60 x 16 badge the path runs from
            // 0.5 to 59.5 and from 0.5 to 15.5.
            p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        }
        QLabel::paintEvent(e);
    }

private:
    QRgb m_color;
};

Badge* badge(const QString& s, QRgb color, QWidget* parent)
{
    return new Badge(s, color, parent);
}

// A bordered box drawn by its own paint (selected: accent border and fill).
class Framed : public QWidget
{
public:
    explicit Framed(QWidget* parent, bool selected = false)
        : QWidget(parent)
        , m_selected(selected)
    {
    }
    // Repaints on a real change alone, so refilling a list where the selection stayed put costs no
    // paint for the frames.
    void setSelected(bool selected)
    {
        if (selected != m_selected) {
            m_selected = selected;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = QColor::fromRgba(kAccent);
        fill.setAlpha(36);
        p.setPen(QPen(QColor::fromRgba(m_selected ? kAccent : kLine), 1));
        // Unselected boxes have no brush and let the background through; selected ones get the
        // accent colour at alpha 36, about 14 %. The border switches between the accent and line
        // colours with the same flag.
        p.setBrush(m_selected ? QBrush(fill) : QBrush(Qt::NoBrush));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }

private:
    bool m_selected;
};

// Selectable monospace text in a bordered box.
class JsonBlock final : public QLabel
{
public:
    // The format is set to rich text before the first showJson, since that wraps the text in HTML.
    // Its callers pass text from prettyDebugJson or, in NodeDetail, an empty string that the first
    // trace replaces.
    JsonBlock(const QString& s, QWidget* parent)
        : QLabel(parent)
    {
        setObjectName(QStringLiteral("debug_json_block"));
        setTextFormat(Qt::RichText);
        showJson(s);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        f.setPixelSize(11);
        setFont(f);
        setWordWrap(true);
        setContentsMargins(8, 8, 8, 8);
        QPalette p = palette();
        p.setColor(QPalette::WindowText, QColor::fromRgba(kWhite));
        p.setColor(QPalette::Text, QColor::fromRgba(kWhite));
        setPalette(p);
    }

    // Lines 1.45 apart; the text as given stays readable through "plainText".
    void showJson(const QString& s)
    {
        // The isValid check matters for the first call: an unset property reads as an empty
        // string, so an empty first text would otherwise count as already shown and the property
        // would stay unset.
        if (property("plainText").isValid() && property("plainText").toString() == s)
            return;
        setProperty("plainText", s);
        // Escaping turns characters such as < and & inside JSON strings into visible text instead
        // of markup. pre-wrap keeps the line breaks and indentation that HTML would collapse, and
        // still wraps long lines.
        setText(QStringLiteral("<div style=\"line-height:145%;white-space:pre-wrap;\">") + s.toHtmlEscaped()
                + QStringLiteral("</div>"));
    }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        {
            // As in Badge, the box is painted and its painter closed before the label draws its
            // text on top.
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(QColor::fromRgba(kLine), 1));
            p.setBrush(QColor::fromRgba(0xFF1A1A1A));
            p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        }
        QLabel::paintEvent(e);
    }
};

QWidget* jsonBlock(const QString& s, QWidget* parent)
{
    return new JsonBlock(s, parent);
}

// rowsFit: a list of rows that take the area's width (their texts cut or wrap), never scrolled sideways.
QScrollArea* scroller(QWidget* content, QWidget* parent, bool rowsFit = false)
{
    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, so wrapped labels break at the visible edge, and a
    // trailing stretch in the content's layout can take up spare height.
    area->setWidgetResizable(true);
    area->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    // Only the bars are styled: a sheet on the area would be applied to every row inside it.
    const QString bar = QStringLiteral("QScrollBar:vertical{background:transparent;width:6px;}"
                                       "QScrollBar::handle:vertical{background:#4B4C4E;border-radius:3px;min-height:24px;}"
                                       "QScrollBar:horizontal{background:transparent;height:6px;}"
                                       "QScrollBar::handle:horizontal{background:#4B4C4E;border-radius:3px;min-width:24px;}"
                                       "QScrollBar::add-line,QScrollBar::sub-line{height:0;width:0;}"
                                       "QScrollBar::add-page,QScrollBar::sub-page{background:transparent;}");
    area->verticalScrollBar()->setStyleSheet(bar);
    area->horizontalScrollBar()->setStyleSheet(bar);
    if (rowsFit)
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The area takes ownership here. Callers therefore create the content without a parent and
    // must not delete it themselves.
    area->setWidget(content);
    return area;
}

// The condition has three states: unset gives "--", otherwise the held value gives "true" or
// "false". The optional is tested before it is dereferenced, and conditionColor uses the same
// order so that text and colour agree.
QString conditionStatus(const BlueprintRuntimeNodeTrace& t)
{
    return !t.conditionMatched ? QStringLiteral("--") : (*t.conditionMatched ? QStringLiteral("true") : QStringLiteral("false"));
}

QRgb conditionColor(const BlueprintRuntimeNodeTrace& t)
{
    return !t.conditionMatched ? kGrey : (*t.conditionMatched ? kGreen : kRed);
}

QString conditionText(const BlueprintRuntimeNodeTrace& t)
{
    return lookUpTextWithParams(QStringLiteral("condition_status_label"), {{QStringLiteral("status"), conditionStatus(t)}});
}


// One entry of the node list: a tap selects its node. A step shows the new bar's trace in the same entry.
class TraceEntry final : public Framed
{
public:
    // Builds an empty row; nothing from a trace is read until showTrace. The controller is held
    // through a QPointer, which turns null if the controller is destroyed first.
    TraceEntry(QPointer<BluePrintsDebugController> controller, QWidget* parent)
        : Framed(parent, false)
        , m_controller(std::move(controller))
    {
        setObjectName(QStringLiteral("debug_trace_entry"));
        setCursor(Qt::PointingHandCursor);
        auto* h = new QHBoxLayout(this);
        h->setContentsMargins(8, 6, 8, 6);
        auto* left = new QVBoxLayout;
        left->setSpacing(2);
        m_name = label(QString(), kWhite, 12, true, this);
        m_ids = label(QString(), kGrey, 10, false, this);
        // Long names and ids are cut: the badges keep their column.
        fitRowWidth(m_name);
        fitRowWidth(m_ids);
        left->addWidget(m_name);
        left->addWidget(m_ids);
        // The name column takes the spare width with stretch 1, while the badges stay at their own
        // size and the elapsed time at a fixed 44 px, right aligned.
        h->addLayout(left, 1);
        m_phase = badge(QString(), kAccent, this);
        m_condition = badge(QString(), kGrey, this);
        m_elapsed = label(QString(), kGrey, 10, false, this);
        m_elapsed->setFixedWidth(44);
        m_elapsed->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        h->addWidget(m_phase);
        h->addWidget(m_condition);
        h->addWidget(m_elapsed);
    }

    // Overwrites all that the row shows, because the same row may have held another node one step
    // earlier. m_nodeId must change along with the texts, or a click would select the node shown
    // before.
    void showTrace(const BlueprintRuntimeNodeTrace& t, bool selected)
    {
        m_nodeId = t.nodeId;
        setProperty("nodeId", t.nodeId);
        setSelected(selected);
        m_name->setText(t.nodeName);
        m_ids->setText(t.nodeId + QStringLiteral(" · ") + t.schemaId);
        m_phase->showText(t.phase, kAccent);
        m_condition->showText(conditionText(t), conditionColor(t));
        m_elapsed->setText(QString::number(t.elapsedUs) + QStringLiteral("us"));
    }

protected:
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        // A press that is dragged off the row and released elsewhere selects nothing, as the
        // release point must lie inside the row. The last test covers a controller that is already
        // gone.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && m_controller)
            m_controller->selectNode(m_nodeId);
    }

private:
    QPointer<BluePrintsDebugController> m_controller;
    QString m_nodeId;
    QLabel* m_name;
    QLabel* m_ids;
    Badge* m_phase;
    Badge* m_condition;
    QLabel* m_elapsed;
};

// The selected node's inputs and outputs at the shown bar.
class NodeDetail final : public QWidget
{
public:
    // Sets up the fixed layout with empty texts. It takes no parent because the scroll area adopts
    // it, and NodeFlowPanel shows it after a trace has filled it.
    NodeDetail()
    {
        setObjectName(QStringLiteral("debug_node_detail"));
        auto* v = new QVBoxLayout(this);
        v->setContentsMargins(0, 0, 6, 0);
        v->setSpacing(6);
        m_title = label(QString(), kWhite, 13, true, this);
        m_meta = label(QString(), kGrey, 11, false, this);
        v->addWidget(m_title);
        v->addWidget(m_meta);
        auto* badges = new QHBoxLayout;
        badges->setSpacing(8);
        m_event = badge(QString(), kGrey, this);
        m_condition = badge(QString(), kGrey, this);
        m_intent = badge(QString(), kGrey, this);
        badges->addWidget(m_event);
        badges->addWidget(m_condition);
        badges->addWidget(m_intent);
        badges->addStretch(1);
        v->addLayout(badges);
        v->addWidget(label(lookUpText(QStringLiteral("input_parameters")), kGrey, 11, true, this));
        m_inputs = new JsonBlock(QString(), this);
        v->addWidget(m_inputs);
        v->addWidget(label(lookUpText(QStringLiteral("output_result")), kGrey, 11, true, this));
        m_outputs = new JsonBlock(QString(), this);
        v->addWidget(m_outputs);
        v->addStretch(1);
    }

    // Fills every part that depends on the trace, so nothing of the node shown before remains. The
    // trace is read during the call and no pointer to it is kept, which lets the controller
    // replace its traces on the next step.
    void showTrace(const BlueprintRuntimeNodeTrace& s)
    {
        m_title->setText(s.nodeName + QStringLiteral(" (") + s.nodeId + u')');
        m_meta->setText(lookUpTextWithParams(QStringLiteral("trace_meta_description"),
                                             {{QStringLiteral("schema"), s.schemaId},
                                              {QStringLiteral("category"), s.category},
                                              {QStringLiteral("phase"), s.phase}}));
        m_event->showText(lookUpText(QStringLiteral("event_triggered")) + u' '
                          + (s.eventActive ? QStringLiteral("true") : QStringLiteral("false")),
                      s.eventActive ? kGreen : kGrey);
        m_condition->showText(conditionText(s), conditionColor(s));
        m_intent->showText(QStringLiteral("intent ") + (s.emittedIntent ? QStringLiteral("true") : QStringLiteral("false")),
                       s.emittedIntent ? kGreen : kGrey);
        // Text set only when it changed: a word-wrapped label lays its text out again on every set.
        m_inputs->showJson(prettyDebugJson(Json(s.inputs)));
        m_outputs->showJson(prettyDebugJson(Json(s.outputs)));
    }

private:
    static void setIfChanged(QLabel* l, const QString& text)
    {
        if (l->text() != text)
            l->setText(text);
    }

    QLabel* m_title;
    QLabel* m_meta;
    Badge* m_event;
    Badge* m_condition;
    Badge* m_intent;
    JsonBlock* m_inputs;
    JsonBlock* m_outputs;
};

// The node flow tab: the bar's nodes on the left, the selected one's inputs and outputs on the right. A step
// shows the new bar in the entries and detail already there; widgets are made only when the count of nodes grows
// or a list turns empty or full.
class NodeFlowPanel final : public DebugPanelData
{
public:
    NodeFlowPanel(BluePrintsDebugController& c, QWidget* parent)
        : DebugPanelData(parent)
        , m_controller(&c)
    {
        auto* h = new QHBoxLayout(this);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(0);
        m_listStack = new QStackedWidget(this);
        // The list has a fixed width and the detail side takes the rest with stretch 1, so the
        // divider does not move when names get longer or the selection changes.
        m_listStack->setFixedWidth(440);
        m_noTraces = centred(QStringLiteral("current_frame_no_node_trace_data"), m_listStack);
        // Created without a parent; scroller hands it to the scroll area, which then owns it and
        // the entries inside.
        m_listContent = new QWidget;
        m_list = new QVBoxLayout(m_listContent);
        m_list->setContentsMargins(0, 0, 8, 0);
        m_list->setSpacing(6);
        // The stretch stays the last item and keeps a short list at the top. New entries are
        // inserted before it.
        m_list->addStretch(1);
        // The order of these two calls fixes the page numbers refresh relies on: 0 is the empty
        // text, 1 the list. The detail stack follows the same pattern, with 0 for no selection and
        // 1 for the detail.
        m_listStack->addWidget(m_noTraces);
        m_listStack->addWidget(scroller(m_listContent, m_listStack, true));
        h->addWidget(m_listStack);
        h->addSpacing(8);
        h->addWidget(lineWidget(this, true));
        h->addSpacing(10);
        m_detailStack = new QStackedWidget(this);
        m_noSelection = centred(QStringLiteral("select_node_to_view_io"), m_detailStack);
        m_detail = new NodeDetail;
        m_detailStack->addWidget(m_noSelection);
        m_detailStack->addWidget(scroller(m_detail, m_detailStack));
        h->addWidget(m_detailStack, 1);
    }

    // The flag for changed logs is unused here, since no log is shown. Everything is read from the
    // controller on each call, so a refresh needs no knowledge of what was shown before.
    void refresh(BluePrintsDebugController& c, bool) override
    {
        const auto& traces = c.filteredNodeTraces();
        // The pool of entries grows to the largest count seen and does not shrink. With 3 entries
        // and 5 traces, two are added at layout positions 3 and 4, which pushes the stretch to
        // position 5.
        while (m_entries.size() < traces.size()) {
            auto* e = new TraceEntry(m_controller, m_listContent);
            m_list->insertWidget(int(m_entries.size()), e);
            m_entries.push_back(e);
        }
        // Goes over all entries, not just the traces, so leftovers from a longer bar get hidden.
        // With 5 entries and 3 traces, rows 0 to 2 are filled and rows 3 and 4 are hidden, ready
        // for reuse.
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            TraceEntry* e = m_entries[i];
            if (i < traces.size()) {
                // The selection is compared by node id rather than by row, so the highlight
                // follows the node when its position in the list differs from one bar to the next.
                e->showTrace(*traces[i], c.selectedNodeId.value() == std::optional<QString>(traces[i]->nodeId));
                e->setVisible(true);
            } else {
                e->setVisible(false);
            }
        }
        // Looked up on each refresh so that a language switch reaches this label, which unlike the
        // keyed sections is not built again.
        const QString empty = lookUpText(QStringLiteral("current_frame_no_node_trace_data"));
        if (m_noTraces->text() != empty)
            m_noTraces->setText(empty);
        m_listStack->setCurrentIndex(traces.empty() ? 0 : 1);
        // May be null, when no trace matches the selection. The detail is filled before its page
        // is shown, and left as it was behind page 0 otherwise.
        const auto* s = c.selectedNodeTrace();
        if (s)
            m_detail->showTrace(*s);
        m_detailStack->setCurrentIndex(s ? 1 : 0);
    }

private:
    QPointer<BluePrintsDebugController> m_controller;
    QStackedWidget* m_listStack;
    QLabel* m_noTraces;
    QWidget* m_listContent;
    QVBoxLayout* m_list;
    // Pointers in list order, owned by m_listContent. Index i here matches both trace i and layout
    // position i.
    std::vector<TraceEntry*> m_entries;
    QStackedWidget* m_detailStack;
    QWidget* m_noSelection;
    NodeDetail* m_detail;
};

// The key names the field of the row object that the column reads, so it must match the name used
// where the rows are filled.
AppTableColumn column(const char* key, const char* title, qreal width)
{
    AppTableColumn col;
    col.key = QString::fromLatin1(key);
    col.title = QString::fromLatin1(title);
    col.width = width;
    return col;
}

QWidget* table(QList<AppTableColumn> columns, std::vector<Json> rows, const QString& emptyKey, const QString& name,
               QWidget* parent)
{
    AppTableConfig config;
    config.columns = std::move(columns);
    config.rows = std::make_shared<std::vector<Json>>(std::move(rows));
    config.rowHeight = 28;
    config.headerHeight = 34;
    config.emptyPlaceholder = [emptyKey] { return centred(emptyKey, nullptr); };
    // Rows are told apart by their "_row" field, which callers set to a running number. No column
    // uses it, so it is not displayed, and two rows with the same node or symbol still count as
    // different.
    config.rowIdentity = [](const Json& row) { return JsonRead::str(row, "_row"); };
    auto* t = new AppTable(std::move(config), parent);
    t->setObjectName(name);
    return t;
}

QWidget* conditionPanel(BluePrintsDebugController& c, QWidget* parent)
{
    // Reads the name, id, phase, condition, event and elapsed time of each trace. conditionKey
    // holds the same fields; one added to the rows here has to be added there, or a change in it
    // would not rebuild the table.
    const auto& traces = c.filteredNodeTraces();
    if (traces.empty())
        return centred(QStringLiteral("current_frame_no_condition_node_data"), parent);
    std::vector<Json> rows;
    int i = 0;
    for (const auto* t : traces)
        rows.push_back(JsonObject{{"_row", toStd(QString::number(i++))},
                                  {"node", toStd(t->nodeName + QStringLiteral(" (") + t->nodeId + u')')},
                                  {"phase", toStd(t->phase)},
                                  {"result", t->conditionMatched.value_or(false) ? "true" : "false"},
                                  {"event", t->eventActive ? "true" : "false"},
                                  {"elapsed", toStd(QString::number(t->elapsedUs))}});
    // True in green; a false result in red, an event that did not fire in grey.
    auto coloured = [](AppTableColumn col, QRgb falseColour) {
        col.cellPainter = [falseColour](QPainter& p, const QRect& r, const Json&, const Json& value, bool) {
            // The cells hold the words "true" and "false" as strings, not JSON booleans, and the
            // comparison below depends on that. A value that is not a string is drawn as empty
            // text.
            const QString t = value.is_string() ? fromJsonString(value.get_string()) : QString();
            p.setPen(QColor::fromRgba(t == u"true" ? kGreen : falseColour));
            QFont f = p.font();
            f.setPixelSize(12);
            p.setFont(f);
            p.drawText(r, int(Qt::AlignLeft | Qt::AlignVCenter), t);
        };
        return col;
    };
    return table({column("node", "node", 220), column("phase", "stage", 120),
                  coloured(column("result", "condition_result", 120), kRed),
                  coloured(column("event", "event_triggered", 120), kGrey), column("elapsed", "elapsed_us", 120)},
                 std::move(rows), QStringLiteral("empty_condition_data"), QStringLiteral("debug_condition_table"), parent);
}

QWidget* orderPanel(BluePrintsDebugController& c, QWidget* parent)
{
    auto* panel = new QWidget(parent);
    auto* v = new QVBoxLayout(panel);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    // The hint stays above the table even when there are no orders; in that case the table shows
    // its own empty text beneath it.
    auto* hint = label(c.orderDecisionHint(), kGrey, 12, false, panel);
    hint->setObjectName(QStringLiteral("debug_order_hint"));
    hint->setWordWrap(true);
    v->addWidget(hint);
    std::vector<Json> rows;
    int i = 0;
    // Cells are filled as ready text: the quantity is formatted here with 4 as the digits
    // argument, and an empty reason becomes "--" so the cell is not blank.
    for (const auto& o : c.frameOrders())
        rows.push_back(JsonObject{{"_row", toStd(QString::number(i++))},
                                  {"node", toStd(o.sourceNodeId)},
                                  {"symbol", toStd(o.symbol)},
                                  {"side", toStd(o.side)},
                                  {"qty", toStd(NumberFormatUtils::formatThousands(o.qty, 4))},
                                  {"orderType", toStd(o.orderType)},
                                  {"status", toStd(o.status)},
                                  {"reason", toStd(o.reason.isEmpty() ? QStringLiteral("--") : o.reason)}});
    v->addWidget(table({column("node", "node", 160), column("symbol", "trading_pair", 120), column("side", "direction", 90),
                        column("qty", "quantity", 120), column("orderType", "order_type", 110),
                        column("status", "status", 110), column("reason", "reason", 520)},
                       std::move(rows), QStringLiteral("current_frame_no_order_intent"),
                       QStringLiteral("debug_order_table"), panel),
                 1);
    return panel;
}

QWidget* variablePanel(BluePrintsDebugController& c, QWidget* parent)
{
    const JsonObject& snap = c.frameRuntimeSnapshot();
    if (snap.empty())
        return centred(QStringLiteral("no_variable_snapshot"), parent);
    // Has no parent yet; scroller hands it to the scroll area that this function returns.
    auto* content = new QWidget;
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(0, 0, 6, 0);
    v->setSpacing(6);
    JsonObject head;
    // Copies a fixed choice of keys into a new object. A key missing from the snapshot is still
    // listed, with a default Json value, so the block has the same six entries at each bar.
    for (const char* key : {"barIndex", "timeMs", "primarySymbol", "currentPrice", "stats", "chart"}) {
        const Json* value = snap.if_contains(key);
        head[key] = value ? *value : Json();
    }
    v->addWidget(label(lookUpText(QStringLiteral("runtime_snapshot")), kWhite, 12, true, content));
    v->addWidget(jsonBlock(prettyDebugJson(Json(head)), content));
    v->addWidget(label(lookUpText(QStringLiteral("position_state")), kGrey, 12, true, content));
    // Unlike the head above, a missing part is shown as an empty object. The variables further
    // down are treated the same way.
    const Json* positions = snap.if_contains("positions");
    v->addWidget(jsonBlock(prettyDebugJson(positions ? *positions : Json(JsonObject())), content));
    v->addWidget(label(lookUpText(QStringLiteral("intermediate_vars_state_machine")), kGrey, 12, true, content));
    const Json* variables = snap.if_contains("variables");
    v->addWidget(jsonBlock(prettyDebugJson(variables ? *variables : Json(JsonObject())), content));
    v->addStretch(1);
    return scroller(content, parent);
}

QWidget* uiPanel(BluePrintsDebugController& c, QWidget* parent)
{
    auto* content = new QWidget;
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(0, 0, 6, 0);
    v->setSpacing(6);
    v->addWidget(label(lookUpText(QStringLiteral("ui_validation_label")), kWhite, 12, true, content));
    // The pointer refers into the controller's snapshot and is used at once, not kept. Anything
    // but an object, including a missing chart, is shown as an empty object.
    const Json* chart = c.frameRuntimeSnapshot().if_contains("chart");
    v->addWidget(jsonBlock(prettyDebugJson(chart && chart->is_object() ? *chart : Json(JsonObject())), content));
    const auto& traces = c.filteredNodeTraces();
    v->addWidget(label(lookUpTextWithParams(QStringLiteral("current_frame_ui_chart_nodes"),
                                            {{QStringLiteral("count"), QString::number(traces.size())}}),
                       kGrey, 12, true, content));
    if (traces.empty())
        v->addWidget(label(lookUpText(QStringLiteral("current_frame_no_ui_node_output")), kGrey, 12, false, content));
    // One box per trace, with the name and id alone; these two fields are therefore all that uiKey
    // records of a trace.
    for (const auto* t : traces) {
        auto* box = new Framed(content);
        auto* bh = new QHBoxLayout(box);
        bh->setContentsMargins(8, 6, 8, 6);
        bh->addWidget(label(t->nodeName + QStringLiteral(" (") + t->nodeId + u')', kWhite, 12, false, box));
        v->addWidget(box);
    }
    v->addStretch(1);
    return scroller(content, parent);
}

struct LogRow
{
    QString time;
    QString level;
    QString message;
};

// Shared by both halves of the logs tab. The title and empty text are translation keys, while the
// row texts are shown as they are.
QWidget* logList(const QString& title, const std::vector<LogRow>& rows, const QString& emptyKey, const QString& name,
                 QWidget* parent)
{
    auto* panel = new QWidget(parent);
    panel->setObjectName(name);
    auto* v = new QVBoxLayout(panel);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    v->addWidget(label(lookUpText(title), kWhite, 12, true, panel));
    auto* line = lineWidget(panel, false);
    v->addWidget(line);
    // Without rows the centred text takes the list's place and its stretch, so the title and line
    // stay at the top and no scroll area is made.
    if (rows.empty()) {
        v->addWidget(centred(emptyKey, panel), 1);
        return panel;
    }
    auto* content = new QWidget;
    auto* cv = new QVBoxLayout(content);
    cv->setContentsMargins(0, 0, 6, 0);
    cv->setSpacing(6);
    for (const LogRow& r : rows) {
        auto* row = new Framed(content);
        row->setObjectName(QStringLiteral("debug_log_row"));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(8, 5, 8, 5);
        auto* time = label(r.time, kGrey, 11, false, row);
        // Time and level have fixed widths so the messages start in the same column in each row.
        // Both are aligned to the top, next to the first line of a message that wraps.
        time->setFixedWidth(58);
        h->addWidget(time, 0, Qt::AlignTop);
        // The level as given, in a 46 px column; only its colour reads it upper-cased.
        auto* level = label(r.level, debugLogLevelColor(r.level), 11, true, row);
        level->setObjectName(QStringLiteral("debug_log_level"));
        level->setFixedWidth(46);
        level->setWordWrap(true);
        h->addWidget(level, 0, Qt::AlignTop);
        auto* msg = label(r.message, kWhite, 11, false, row);
        msg->setWordWrap(true);
        // A word longer than the row (a file path) is cut instead of widening every row past the list.
        fitRowWidth(msg);
        h->addWidget(msg, 1);
        cv->addWidget(row);
    }
    cv->addStretch(1);
    v->addWidget(scroller(content, panel, true), 1);
    return panel;
}

QWidget* frameLogs(BluePrintsDebugController& c, QWidget* parent)
{
    std::vector<LogRow> rows;
    // The time column is filled with "--" for each diagnostic, which keeps these rows in the same
    // shape as those of the run's log.
    for (const auto& d : c.frameDiagnostics())
        rows.push_back({QStringLiteral("--"), d.level, d.message});
    return logList(QStringLiteral("current_frame_diagnostics"), rows, QStringLiteral("no_diagnostics_current_frame"),
                   QStringLiteral("debug_frame_logs"), parent);
}

QWidget* globalLogs(BluePrintsDebugController& c, QWidget* parent)
{
    std::vector<LogRow> rows;
    // Takes the first 120 records in the order the host returns them, which also bounds the number
    // of row widgets. With 300 records, the loop stops when it reaches the one at index 120.
    for (const BlueprintLogRecord& r : c.host().logRecords()) {
        if (rows.size() >= 120)
            break;
        // A time of zero or below counts as not set and shows "--" instead of a clock time near
        // the epoch.
        rows.push_back({r.atMs <= 0 ? QStringLiteral("--") : GeneralUtils::formatTimestamp(r.atMs, QStringLiteral("HH:mm:ss")),
                        r.level, r.message});
    }
    return logList(QStringLiteral("global_run_logs_recent_120"), rows, QStringLiteral("no_logs"),
                   QStringLiteral("debug_global_logs"), parent);
}

using Builder = QWidget* (*)(BluePrintsDebugController&, QWidget*);

// One section of a tab: built again when its key (what it shows) differs from the one it was built for.
template <class Key>
class KeyedSection
{
public:
    // Both are plain function pointers, so lambdas passed here must capture nothing. All they need
    // has to come from the controller or from globals such as the current language.
    KeyedSection(Key (*key)(const BluePrintsDebugController&), Builder build)
        : m_key(key)
        , m_build(build)
    {
    }

    // Puts the section at index `at` of the layout; true when it was built again.
    bool refresh(BluePrintsDebugController& c, QBoxLayout* layout, int at, QWidget* parent, bool force, int stretch)
    {
        // The key is computed on every refresh and should cost much less than building the
        // widgets. A missing widget, either before the first build or after it was destroyed
        // elsewhere, leads to a build whatever the key says.
        Key key = m_key(c);
        if (m_widget && !force && m_last == key)
            return false;
        if (m_widget) {
            // Taken out of the layout, hidden and detached at once, so the old widget neither
            // shows nor takes space while it waits for deletion.
            layout->removeWidget(m_widget);
            m_widget->hide();
            m_widget->setParent(nullptr);
            // Later: the tap that moved the cursor may come from inside it.
            m_widget->deleteLater();
        }
        m_widget = m_build(c, parent);
        // Uses the same index that the old widget was removed from, so the neighbours keep their
        // places.
        layout->insertWidget(at, m_widget, stretch);
        m_last = std::move(key);
        return true;
    }

private:
    Key (*m_key)(const BluePrintsDebugController&);
    Builder m_build;
    // The QPointer becomes null if the parent or anyone else deletes the widget, so refresh does
    // not touch a dead one.
    QPointer<QWidget> m_widget;
    std::optional<Key> m_last;
};

// The language shown: a switch builds every section again.
using Lang = std::optional<AppLocale>;

Lang lang()
{
    return TranslationHost::current().locale();
}

// A tab made of one section.
template <class Key>
class SinglePanel final : public DebugPanelData
{
public:
    SinglePanel(Key (*key)(const BluePrintsDebugController&), Builder build, QWidget* parent)
        : DebugPanelData(parent)
        , m_section(key, build)
    {
        auto* v = new QVBoxLayout(this);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(0);
    }
    void refresh(BluePrintsDebugController& c, bool) override
    {
        // The cast relies on the constructor having installed a QVBoxLayout. The section is at
        // index 0 with stretch 1 and fills the tab, and force is false, so the key alone decides
        // about a rebuild.
        m_section.refresh(c, static_cast<QBoxLayout*>(layout()), 0, this, false, 1);
    }

private:
    KeyedSection<Key> m_section;
};

// The logs tab: the shown frame's diagnostics beside the run's log; a step leaves the run's log as it is.
class LogPanel final : public DebugPanelData
{
public:
    explicit LogPanel(QWidget* parent)
        : DebugPanelData(parent)
        , m_frame([](const BluePrintsDebugController& c) { return std::make_pair(c.frameDiagnostics(), lang()); }, frameLogs)
        , m_global([](const BluePrintsDebugController&) { return lang(); }, globalLogs)
    {
        auto* h = new QHBoxLayout(this);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(10);
        // The divider is the first and, until the first refresh, the sole item in the layout. The
        // two sections are then placed on either side of it.
        h->addWidget(lineWidget(this, true));
    }
    void refresh(BluePrintsDebugController& c, bool logsChanged) override
    {
        auto* h = static_cast<QBoxLayout*>(layout());
        // The frame section has to come first: it goes in at 0 and moves the divider to 1, which
        // makes 2 a valid index for the run's log. A later rebuild of either one restores the same
        // order.
        m_frame.refresh(c, h, 0, this, false, 1);
        // The key of this section is just the language, so new records are not noticed by
        // comparison. The caller has to pass logsChanged as true for them to appear.
        m_global.refresh(c, h, 2, this, logsChanged, 1);
    }

private:
    KeyedSection<std::pair<std::vector<BlueprintRuntimeDiagnostic>, Lang>> m_frame;
    KeyedSection<Lang> m_global;
};

// What each tab shows; equal keys show the same.
auto conditionKey(const BluePrintsDebugController& c)
{
    std::vector<std::tuple<QString, QString, QString, std::optional<bool>, bool, qint64>> rows;
    for (const auto* t : c.filteredNodeTraces())
        rows.emplace_back(t->nodeName, t->nodeId, t->phase, t->conditionMatched, t->eventActive, t->elapsedUs);
    // The key owns copies of the strings and values, not pointers to traces. It is compared on a
    // later refresh, when the traces it came from may have been replaced.
    return std::make_pair(std::move(rows), lang());
}

auto orderKey(const BluePrintsDebugController& c)
{
    // make_tuple stores values even where the controller returns references, so the kept key does
    // not change along with the controller's data.
    return std::make_tuple(c.orderDecisionHint(), c.frameOrders(), lang());
}

auto variableKey(const BluePrintsDebugController& c)
{
    // The whole snapshot is compared, so a change in any field rebuilds the tab, even in one that
    // the panel does not display.
    return std::make_pair(c.frameRuntimeSnapshot(), lang());
}

auto uiKey(const BluePrintsDebugController& c)
{
    const Json* chart = c.frameRuntimeSnapshot().if_contains("chart");
    std::vector<std::pair<QString, QString>> nodes;
    for (const auto* t : c.filteredNodeTraces())
        nodes.emplace_back(t->nodeName, t->nodeId);
    return std::make_tuple(chart ? *chart : Json(), std::move(nodes), lang());
}

// Saves naming the key type: it is deduced from what the key function returns. Those functions
// return auto, so their bodies must come before the calls in buildDebugPanelData.
template <class KeyFn>
DebugPanelData* singlePanel(KeyFn key, Builder build, QWidget* parent)
{
    using Key = decltype(key(std::declval<const BluePrintsDebugController&>()));
    return new SinglePanel<Key>(key, build, parent);
}

// Searches the whole tree and stops at the first hit. For {"a": [1.5, inf]} it goes from the
// object to the array, passes 1.5 and returns true at inf. Integers, strings, booleans and null
// end at the last return.
bool holdsNonFinite(const Json& v)
{
    if (v.is_double())
        return !std::isfinite(v.get_double());
    if (v.is_array()) {
        for (const Json& e : v.get_array())
            if (holdsNonFinite(e))
                return true;
    } else if (v.is_object()) {
        for (const auto& kv : v.get_object())
            if (holdsNonFinite(kv.value()))
                return true;
    }
    return false;
}

} // namespace

const std::vector<std::pair<BluePrintsDebugPanelTab, QString>>& debugPanelTabs()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. Each entry pairs a tab with its label string.
    static const std::vector<std::pair<BluePrintsDebugPanelTab, QString>> tabs{
        {BluePrintsDebugPanelTab::nodeFlow, QStringLiteral("node_flow_label")},
        {BluePrintsDebugPanelTab::condition, QStringLiteral("condition_tab_label")},
        {BluePrintsDebugPanelTab::order, QStringLiteral("order")},
        {BluePrintsDebugPanelTab::variable, QStringLiteral("variable_label")},
        {BluePrintsDebugPanelTab::log, QStringLiteral("log_tab")},
        {BluePrintsDebugPanelTab::ui, QStringLiteral("UI")},
    };
    return tabs;
}

QString debugPanelTabName(BluePrintsDebugPanelTab tab)
{
    // There is no default branch, so a compiler can warn when a new tab lacks a name. The empty
    // result after the switch covers values outside the enum.
    switch (tab) {
    case BluePrintsDebugPanelTab::nodeFlow: return QStringLiteral("nodeFlow");
    case BluePrintsDebugPanelTab::condition: return QStringLiteral("condition");
    case BluePrintsDebugPanelTab::order: return QStringLiteral("order");
    case BluePrintsDebugPanelTab::variable: return QStringLiteral("variable");
    case BluePrintsDebugPanelTab::log: return QStringLiteral("log");
    case BluePrintsDebugPanelTab::ui: return QStringLiteral("ui");
    }
    return {};
}

QRgb debugLogLevelColor(const QString& level)
{
    // Spaces and letter case are dropped for the comparison alone, so " warn " becomes "WARN" and
    // gives amber. An unknown or empty level falls through to grey.
    const QString l = level.trimmed().toUpper();
    if (l == u"ERROR")
        return kRed;
    if (l == u"WARN" || l == u"WARNING")
        return kAmber;
    if (l == u"INFO")
        return kGreen;
    return kGrey;
}

QString prettyDebugJson(const Json& value)
{
    // One infinite or NaN number anywhere in the tree sends the whole value through the plain form
    // of writeJson; everything else is written with the extra argument 2.
    if (holdsNonFinite(value))
        return QString::fromStdString(writeJson(value));
    return QString::fromStdString(writeJson(value, 2));
}

DebugPanelData* buildDebugPanelData(BluePrintsDebugController& c, QWidget* parent)
{
    DebugPanelData* panel = nullptr;
    // The tab is read here once, and a panel's refresh does not look at it again, so a change of
    // tab needs a new panel. A tab added to the enum needs a case here, because the pointer is
    // used right after the switch.
    switch (c.activeTab.value()) {
    case BluePrintsDebugPanelTab::nodeFlow: panel = new NodeFlowPanel(c, parent); break;
    case BluePrintsDebugPanelTab::condition: panel = singlePanel(conditionKey, conditionPanel, parent); break;
    case BluePrintsDebugPanelTab::order: panel = singlePanel(orderKey, orderPanel, parent); break;
    case BluePrintsDebugPanelTab::variable: panel = singlePanel(variableKey, variablePanel, parent); break;
    case BluePrintsDebugPanelTab::log: panel = new LogPanel(parent); break;
    case BluePrintsDebugPanelTab::ui: panel = singlePanel(uiKey, uiPanel, parent); break;
    }
    // The constructors set up layouts without data, so this first refresh is what fills the panel.
    // Passing true marks the logs as changed; the log section has no widget yet and would be built
    // in any case.
    panel->refresh(c, true);
    return panel;
}

} // namespace morvi
