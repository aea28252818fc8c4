/*
 * Builds the blueprint editor's side panel: two painted header tabs over two scrolling columns,
 * one for the selected board, node or connection and one for the blueprint's settings. Change
 * notifications from the editor controller end in scheduleRefresh, which folds them into one
 * queued refreshNow that rebuilds the visible tab. A rebuild runs KeyedColumn from begin to end:
 * fresh widgets are replaced, while keyed ones survive and take new data through sync, which keeps
 * focus and typed text. User edits go back through PropertyPanelController. Delayed text fields
 * must be flushed before the active blueprint changes, or their text is dropped.
 */
#include "pages/blueprint/panels/property_panel_page.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "blueprint_app/editor/blueprint_controller.h"
#include "blueprint_core/models/json_text.h"
#include "blueprint_core/services/node_catalog.h"
#include "common/i18n/translation.h"
#include "common/widgets/icon_widget.h"
#include "common/services/config_service.h"
#include "common/widgets/button_widget.h"
#include "common/widgets/color_picker_dropdown.h"
#include "common/widgets/app_dialog.h"
#include "common/widgets/input_widget.h"
#include "common/widgets/overlay_dialog.h"
#include "global/service_registry.h"
#include "pages/blueprint/panels/blueprint_value_controls.h"
#include "pages/blueprint/panels/project_parameter_window.h"
#include "pages/blueprint/panels/property_panel_controller.h"

namespace morvi {

using namespace blueprint_panels;

namespace {

// Wait in milliseconds between an edit in a text field and its commit to the document.
// NodeNoteEditor and ProjectTextRow use it; Enter in a one-line field, loss of focus and
// flushPending commit at once instead.
constexpr int kTextCommitDelayMs = 400;

BlueprintController* editorController()
{
    return tryFind<BlueprintController>();
}

// An empty string stands for no controller or no active blueprint. The delayed text editors
// compare their own document id with this before they commit.
QString activeDocumentId()
{
    auto* e = editorController();
    return e ? e->state.activeBlueprintId.value().value_or(QString()) : QString();
}

// Lays the widgets out from left to right; a null entry becomes a stretch. So {title, nullptr,
// add} puts the title at the left edge and the button at the right, and {picker, text, nullptr}
// packs both to the left.
QWidget* row(QList<QWidget*> widgets, int spacing = 8)
{
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(spacing);
    for (QWidget* c : widgets) {
        if (c)
            h->addWidget(c);
        else
            h->addStretch(1);
    }
    return w;
}

QLabel* wrapped(QLabel* l)
{
    l->setWordWrap(true);
    return l;
}

// Builds a label whose text can be selected with the mouse. Rich text is needed for the line
// height, so the text is escaped first; an id with an angle bracket or an ampersand would
// otherwise be read as markup.
QLabel* selectable(const QString& text)
{
    // Lines 1.35 times the 10 px font size apart (a percentage would scale the font's own line spacing).
    QLabel* l = wrapped(panelLabel(QString(), kMuted, 10));
    l->setTextFormat(Qt::RichText);
    l->setText(QStringLiteral("<div style=\"line-height:13.5px\">") + text.toHtmlEscaped() + QStringLiteral("</div>"));
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->setContextMenuPolicy(Qt::DefaultContextMenu);
    return l;
}

// The key doubles as the object name; a caller that needs another name sets it afterwards, as the
// project parameter button does.
ButtonWidget* secondaryButton(const QString& key, std::function<void()> onTap, bool enabled = true)
{
    ButtonWidgetOptions o;
    o.isEnabled = enabled;
    o.showDisabledOverlay = false;
    o.textSize = 12;
    o.height = 28;
    o.padding = QMargins(12, 0, 12, 0);
    auto* b = ButtonWidget::secondary(key, std::move(onTap), o);
    b->setObjectName(key);
    return b;
}

// Gives the node's own value for a parameter, or the schema default when the key is absent or
// holds a JSON null. Values such as 0, false and an empty string are not null and are kept. The
// byte array is a named local because the string view passed to if_contains points into it.
Json currentParamValue(const BlueprintNodeInstance& node, const BlueprintParamSchema& param)
{
    const QByteArray k = param.key.toUtf8();
    const Json* v = node.params().if_contains(std::string_view(k.constData(), std::size_t(k.size())));
    return v && !v->is_null() ? *v : param.defaultValue;
}

Json textJson(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return Json(boost::json::string(utf8.constData(), std::size_t(utf8.size())));
}

// For these schemas buildParamEditors leaves the variable count and the aliases out of the
// parameter tiles and shows a row for each input port instead. An id added here gets both effects.
bool isExpressionNode(const QString& schemaId)
{
    return schemaId == QStringLiteral("bool.expression") || schemaId == QStringLiteral("math.expression")
           || schemaId == QStringLiteral("tool.number_expr");
}

// A small cross drawn in a 24 x 24 button.
QWidget* closeIconButton(const QString& tooltipKey, bool enabled, std::function<void()> onTap)
{
    // The enabled state is a plain member and not QWidget::setEnabled, so a disabled cross still
    // receives mouse events and the release handler has to test the flag.
    class Cross final : public QWidget
    {
    public:
        Cross(bool enabled, std::function<void()> tap)
            : m_enabled(enabled)
            , m_tap(std::move(tap))
        {
            setFixedSize(24, 24);
            setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(QColor::fromRgba(m_enabled ? kGrey : 0xFF555555), 1.3));
            // With the centre at 12,12 the two strokes run between 8 and 16 on both axes, which
            // leaves 8 px free on each side.
            const QPointF c(12, 12);
            p.drawLine(c + QPointF(-4, -4), c + QPointF(4, 4));
            p.drawLine(c + QPointF(-4, 4), c + QPointF(4, -4));
        }
        void mouseReleaseEvent(QMouseEvent* e) override
        {
            // The tap counts on release inside the button, so pressing and then dragging off
            // cancels it.
            if (m_enabled && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && m_tap)
                m_tap();
        }

    private:
        bool m_enabled;
        std::function<void()> m_tap;
    };
    auto* w = new Cross(enabled, std::move(onTap));
    w->setToolTip(lookUpText(tooltipKey));
    return w;
}

// The red delete icon of a connection row, 14 px in a 24 px hit box.
QWidget* deleteIconButton(const QString& tooltipKey, std::function<void()> onTap)
{
    // Handles the release itself, so a click on the icon does not also reach the connection row
    // beneath, whose own release handler selects the connection.
    class Bin final : public QWidget
    {
    public:
        explicit Bin(std::function<void()> tap)
            : m_tap(std::move(tap))
        {
            setFixedSize(24, 24);
            setCursor(Qt::PointingHandCursor);
            IconOptions o;
            o.size = 14;
            o.color = QColor::fromRgba(0xFFED201D);
            auto* icon = IconWidget::svg(QStringLiteral("assets/svg/remove.svg"), o, this);
            // Lets clicks pass through the icon to the surrounding button, which holds the
            // handler. The icon sits at 5,5 because (24 - 14) / 2 is 5.
            icon->setAttribute(Qt::WA_TransparentForMouseEvents);
            icon->setGeometry(5, 5, 14, 14);
        }

    protected:
        void mouseReleaseEvent(QMouseEvent* e) override
        {
            if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && m_tap)
                m_tap();
        }

    private:
        std::function<void()> m_tap;
    };
    auto* w = new Bin(std::move(onTap));
    w->setToolTip(lookUpText(tooltipKey));
    return w;
}

// An unfocused one-line field shows the beginning of a long text.
void showFromStart(InputWidget* input)
{
    // A null input is accepted. A focused field is skipped, because moving its cursor would
    // disturb the user's typing.
    if (input && input->lineEdit() && !input->lineEdit()->hasFocus())
        input->lineEdit()->setCursorPosition(0);
    if (auto* multi = input ? qobject_cast<QPlainTextEdit*>(input->editor()) : nullptr; multi && !multi->hasFocus())
        multi->moveCursor(QTextCursor::Start);
}

// A text replaced from the document leaves the caret at its end.
void caretAtEnd(InputWidget* input)
{
    // Unlike showFromStart this also moves the caret of a focused field, so it belongs right after
    // a replacement of the text. The false argument moves the caret without extending a selection.
    if (input && input->lineEdit())
        input->lineEdit()->end(false);
    if (auto* multi = input ? qobject_cast<QPlainTextEdit*>(input->editor()) : nullptr)
        multi->moveCursor(QTextCursor::End);
}

// Tells the sync methods whether the user may be typing, in which case they can leave the text
// alone. A null input counts as unfocused; without a one-line editor the general editor widget is
// asked.
bool lineHasFocus(InputWidget* input)
{
    if (!input)
        return false;
    if (input->lineEdit())
        return input->lineEdit()->hasFocus();
    return input->editor() && input->editor()->hasFocus();
}

// Shared look of the panel's text fields. onSubmitted may be left empty, and a maxLines other than
// 1 also sets the text input action to newline.
InputWidget* borderedInput(const QString& hintKey, std::function<void(const QString&)> onChanged,
                           std::function<void(const QString&)> onSubmitted = {}, int minLines = 1, int maxLines = 1)
{
    InputWidgetOptions o;
    o.type = InputWidgetType::textBorder;
    o.hintText = hintKey;
    o.fontSize = 12;
    o.contentPadding = QMargins(8, 7, 8, 7);
    o.onChanged = std::move(onChanged);
    o.onSubmitted = std::move(onSubmitted);
    o.minLines = minLines;
    o.maxLines = maxLines;
    if (maxLines != 1)
        o.textInputAction = QStringLiteral("newline");
    return new InputWidget(o);
}

// ---- parameter tile -------------------------------------------------------------------------------------------

class ParamTile final : public QWidget
{
    Q_OBJECT
public:
    // The tile is built empty and gets its content from sync. The edit callback reads m_param when
    // it runs, so it uses the parameter from the latest sync. updateParam writes to the node
    // selected at that moment; m_nodeId takes no part in the edit and serves to detect that the
    // tile now stands for another node.
    ParamTile()
    {
        setObjectName(QStringLiteral("param_tile"));
        auto* v = new QVBoxLayout(this);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(4);
        m_label = panelLabel(QString(), kLight, 12, 500);
        m_editor = new BlueprintValueEditor([this](const QString& text) {
            if (auto* c = tryFind<PropertyPanelController>())
                c->updateParam(m_param, text);
        });
        m_help = wrapped(panelLabel(QString(), kMuted, 10));
        v->addWidget(m_label);
        v->addWidget(m_editor);
        v->addWidget(m_help);
    }
    // Runs whenever the node section is rebuilt, also with a different node or parameter, since
    // tiles are kept by position. The help is resolved from the value as displayed, so it can
    // change with the value; when it is empty its label is hidden and takes up no room in the
    // layout.
    void sync(const QString& nodeId, const BlueprintParamSchema& param, const Json& value)
    {
        // Another node in this position: its field shows that node's value, typed text or not.
        if (nodeId != m_nodeId && m_editor->input() && m_editor->fieldHasFocus())
            m_editor->input()->lineEdit()->clearFocus();
        m_nodeId = nodeId;
        m_param = param;
        m_label->setText(lookUpText(param.label));
        m_editor->sync(param, value);
        const QString help = resolveBlueprintParamHelpText(
            param, resolveEffectiveValueText(param, formatBlueprintParamDisplayText(param, value)));
        m_help->setText(help);
        m_help->setVisible(!help.isEmpty());
    }
    BlueprintValueEditor* editor() const { return m_editor; }
    QString helpText() const { return m_help->text(); }
    QString paramKey() const { return m_param.key; }

private:
    QString m_nodeId;
    BlueprintParamSchema m_param;
    QLabel* m_label = nullptr;
    BlueprintValueEditor* m_editor = nullptr;
    QLabel* m_help = nullptr;
};

// ---- expression variable and table label rows -----------------------------------------------------------------

class DynamicInputRow final : public QWidget
{
    Q_OBJECT
public:
    // One row for an expression variable or, with tableLabel, for a chart table value: a fixed
    // box, a text field and a remove button. The key and both callbacks are fixed for the life of
    // the row. That fits because the key under which the column holds the row names both the node
    // and the port.
    DynamicInputRow(bool tableLabel, QString key, std::function<void(const QString&)> onChanged,
                    std::function<void()> onRemove)
        : m_onChanged(std::move(onChanged))
        , m_onRemove(std::move(onRemove))
        , m_tableLabel(tableLabel)
        , m_key(std::move(key))
    {
        setObjectName(tableLabel ? QStringLiteral("chart_table_item_row") : QStringLiteral("expression_variable_row"));
        m_layout = new QHBoxLayout(this);
        m_layout->setContentsMargins(0, 0, 0, 0);
        m_layout->setSpacing(6);
        m_box = panelLabel(QString(), tableLabel ? kGrey : kAccent, tableLabel ? 10 : 12, tableLabel ? 400 : 600);
        m_box->setAlignment(Qt::AlignCenter);
        m_box->setFixedSize(tableLabel ? 44 : 34, 32);
        m_box->setStyleSheet(QStringLiteral("QLabel{border:1px solid #3A3A3A;border-radius:4px;background:#262626;}"));
        m_input = borderedInput(QString(), [this](const QString& text) {
            if (m_onChanged)
                m_onChanged(text);
        });
        m_input->setObjectName(QStringLiteral("dynamic_input_field"));
        m_layout->addWidget(m_box);
        m_layout->addWidget(m_input, 1);
    }
    // A focused field is not overwritten, so a refresh caused by the user's own typing leaves the
    // text alone. This matters because the change callback sends a trimmed copy: with "a b "
    // typed, "a b" is sent while the field keeps its trailing space.
    void sync(const QString& boxText, const QString& text, bool removable)
    {
        m_box->setText(boxText);
        m_input->lineEdit()->setPlaceholderText(boxText);
        if (!lineHasFocus(m_input) && m_input->text() != text) {
            m_input->setText(text);
            if (m_input->lineEdit())
                m_input->lineEdit()->setCursorPosition(int(text.size()));
        }
        // The cross takes its enabled state in its constructor, so a change of that state needs a
        // new button; on the first sync there is none yet. delete acts at once, so sync must not
        // be called from this button's own click handler. scheduleRefresh posts the rebuild to the
        // event loop, which keeps the two apart.
        if (!m_remove || removable != m_removable) {
            delete m_remove;
            m_removable = removable;
            m_remove = closeIconButton(m_tableLabel ? QStringLiteral("remove_chart_table_value")
                                                    : QStringLiteral("remove_expression_variable"),
                                       removable, [this] {
                                           if (m_onRemove)
                                               m_onRemove();
                                       });
            m_remove->setObjectName(QStringLiteral("dynamic_input_remove"));
            m_layout->addWidget(m_remove);
        }
    }
    InputWidget* input() const { return m_input; }
    bool removable() const { return m_removable; }
    QString key() const { return m_key; }

private:
    std::function<void(const QString&)> m_onChanged;
    std::function<void()> m_onRemove;
    bool m_tableLabel;
    QString m_key;
    QHBoxLayout* m_layout = nullptr;
    QLabel* m_box = nullptr;
    InputWidget* m_input = nullptr;
    QWidget* m_remove = nullptr;
    bool m_removable = false;
};

// ---- board title ------------------------------------------------------------------------------------------------

class CanvasGroupTitleEditor final : public QWidget
{
    Q_OBJECT
public:
    // Reports changes and Enter straight away, with the board id held at that moment. There is no
    // delay as in the note editor, so nothing is left to flush when another board is selected.
    explicit CanvasGroupTitleEditor(std::function<void(const QString& boardId, const QString&)> onChange)
        : m_onChange(std::move(onChange))
    {
        auto* v = new QVBoxLayout(this);
        v->setContentsMargins(0, 0, 0, 0);
        m_input = borderedInput(QStringLiteral("enter_background_board_title"),
                                [this](const QString& t) { m_onChange(m_boardId, t); },
                                [this](const QString& t) { m_onChange(m_boardId, t); });
        m_input->setObjectName(QStringLiteral("canvas_group_title_field"));
        m_input->lineEdit()->installEventFilter(this);
        v->addWidget(m_input);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The border is in the accent colour while the field has focus.
        if (m_input && watched == m_input->lineEdit()) {
            if (event->type() == QEvent::FocusIn)
                m_input->setBorderColor(QColor::fromRgba(kAccent));
            else if (event->type() == QEvent::FocusOut)
                m_input->setBorderColor(std::nullopt);
        }
        return QWidget::eventFilter(watched, event);
    }
    // The id is stored before the text is set, so a change reported out of setText would already
    // name the new board. Another board's title replaces the text even in a focused field; for the
    // same board a focused field is left alone.
    void sync(const QString& boardId, const QString& title)
    {
        const bool other = boardId != m_boardId;
        m_boardId = boardId;
        if ((other || !lineHasFocus(m_input)) && m_input->text() != title) {
            m_input->setText(title);
            showFromStart(m_input);
        }
    }
    InputWidget* input() const { return m_input; }

private:
    std::function<void(const QString&, const QString&)> m_onChange;
    InputWidget* m_input = nullptr;
    QString m_boardId;
};

// ---- connection row -----------------------------------------------------------------------------------------------

class ConnectionTile final : public QWidget
{
public:
    // Selection and texts are fixed at construction, because tiles are fresh widgets that a
    // rebuild replaces. A connection counts as output when it starts at this node, so one that
    // links the node to itself is shown as output. The title function is used here and not kept.
    ConnectionTile(const BlueprintConnection& c, const QString& nodeId, bool selected,
                   const std::function<QString(const QString&)>& title)
        : m_id(c.id())
        , m_selected(selected)
    {
        setObjectName(QStringLiteral("connection_tile"));
        setCursor(Qt::PointingHandCursor);
        const bool output = c.fromNodeId() == nodeId;
        auto* v = new QVBoxLayout(this);
        v->setContentsMargins(10, 8, 30, 8);
        v->setSpacing(3);
        v->addWidget(panelLabel(lookUpText(output ? QStringLiteral("output_label") : QStringLiteral("input_label"))
                                    + QStringLiteral(" · ") + BlueprintFlowKindLabel::label(c.flowKind()),
                                output ? 0xFF32A5E4 : kMuted, 10));
        auto* path = wrapped(panelLabel(title(c.fromNodeId()) + u'.' + c.fromPortKey() + QStringLiteral(" -> ")
                                            + title(c.toNodeId()) + u'.' + c.toPortKey(),
                                        kLight, 11));
        v->addWidget(path);
        // Captures a copy of the id, so the handler needs nothing from the tile. The button is not
        // in the layout; the right margin of 30 px above keeps the text clear of it.
        m_delete = deleteIconButton(QStringLiteral("delete_connection"), [id = m_id] {
            if (auto* p = tryFind<PropertyPanelController>())
                p->removeConnection(id);
        });
        m_delete->setParent(this);
        m_delete->setObjectName(QStringLiteral("connection_delete"));
    }
    QString connectionId() const { return m_id; }
    bool isSelected() const { return m_selected; }

protected:
    // Keeps the delete button centred vertically and 4 px from the right edge: in a tile of 300 x
    // 50 it goes to x = 272, y = 13 and ends at 296.
    void resizeEvent(QResizeEvent*) override { m_delete->move(width() - 28, (height() - 24) / 2); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = m_selected ? QColor::fromRgba(kAccent) : QColor::fromRgba(0xFF232323);
        if (m_selected)
            fill.setAlphaF(0.16);
        p.setBrush(fill);
        p.setPen(QColor::fromRgba(m_selected ? kAccent : kBorder));
        // The inset of half a pixel centres the 1 px outline on whole pixels, so the straight
        // edges stay sharp under antialiasing and inside the tile.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton)
            if (auto* p = tryFind<PropertyPanelController>())
                p->selectConnection(m_id);
    }

private:
    QString m_id;
    bool m_selected;
    QWidget* m_delete = nullptr;
};

// A rounded dark card around a column.
QWidget* card(QWidget* content)
{
    auto* w = new QWidget;
    w->setObjectName(QStringLiteral("panel_card"));
    w->setAttribute(Qt::WA_StyledBackground);
    w->setStyleSheet(QStringLiteral("QWidget#panel_card{background:#232323;border:1px solid #333333;border-radius:6px;}"));
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(10, 10, 10, 10);
    v->addWidget(content);
    return w;
}

// Unlike in row, a null entry does not stand for a stretch here, so the list must hold real
// widgets.
QWidget* column(QList<QWidget*> widgets, int spacing = 6)
{
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(spacing);
    for (QWidget* c : widgets)
        v->addWidget(c);
    return w;
}

// ---- project dropdown row --------------------------------------------------------------------------------------

// A caption over a dropdown field. A refresh that leaves its value, label and entries as they were keeps the
// field, so an open menu stays open.
class ProjectDropdownRow final : public QWidget
{
    Q_OBJECT
public:
    explicit ProjectDropdownRow(const QString& caption)
        : m_caption(caption)
    {
        m_layout = new QVBoxLayout(this);
        m_layout->setContentsMargins(0, 0, 0, 0);
        m_layout->setSpacing(4);
        m_layout->addWidget(panelLabel(lookUpText(caption), kGrey, 12));
    }
    // Compares the value, the label and each item's value and text with those of the last call;
    // with one item that makes four strings. When they match, the field stays, and so does the
    // callback it was built with, while the new onChanged is dropped. Callbacks must therefore not
    // capture data that can change while the shape stays the same.
    void sync(const QString& value, const QString& label, const QList<RuntimeDropdownField::Item>& items,
              std::function<void(const QString&)> onChanged)
    {
        QStringList shape{value, label};
        for (const RuntimeDropdownField::Item& item : items)
            shape << item.value << item.text;
        if (m_field && shape == m_shape)
            return;
        m_shape = shape;
        // Deleted at once, so the old and the new field do not share the layout. This means sync
        // must not run inside a handler of the old field. On the first call the pointer is null,
        // which delete accepts.
        delete m_field;
        m_field = new RuntimeDropdownField(value, label, items, std::move(onChanged));
        m_field->setObjectName(m_caption + QStringLiteral("_dropdown"));
        m_layout->addWidget(m_field);
    }
    RuntimeDropdownField* field() const { return m_field; }

private:
    QString m_caption;
    QVBoxLayout* m_layout = nullptr;
    // A QPointer, so it reads as null if the field is destroyed by other means, and the next sync
    // then builds a new one even for an unchanged shape.
    QPointer<RuntimeDropdownField> m_field;
    QStringList m_shape;
};

// ---- project parameter row -------------------------------------------------------------------------------------

class ProjectParamRow final : public QWidget
{
    Q_OBJECT
public:
    // The handlers read m_option when they run, so they act on the option from the latest sync.
    // The cross asks for the parameter to be no longer exposed; the row itself goes when a rebuild
    // does not ask for its key any more.
    ProjectParamRow()
    {
        setObjectName(QStringLiteral("project_param_row"));
        auto* v = new QVBoxLayout(this);
        v->setContentsMargins(0, 6, 0, 6);
        v->setSpacing(4);
        m_label = new ElidedLabel(QString(), kLight, 12, 700);
        m_sub = new ElidedLabel(QString(), kMuted, 10);
        auto* edit = new QLabel(QStringLiteral("✎"));
        edit->setObjectName(QStringLiteral("project_param_edit"));
        edit->setFixedSize(24, 24);
        edit->setAlignment(Qt::AlignCenter);
        edit->setCursor(Qt::PointingHandCursor);
        edit->setToolTip(lookUpText(QStringLiteral("edit")));
        edit->setStyleSheet(QStringLiteral("QLabel{color:#B2B2B2;}"));
        // A QLabel has no click signal, so the pencil is watched through the event filter.
        edit->installEventFilter(this);
        m_edit = edit;
        m_remove = closeIconButton(QStringLiteral("remove_custom_parameter"), true, [this] {
            if (auto* p = tryFind<PropertyPanelController>())
                (void)p->setProjectParameterExposed(m_option, false);
        });
        m_remove->setObjectName(QStringLiteral("project_param_remove"));
        auto* names = column({m_label, m_sub}, 2);
        auto* header = new QWidget;
        auto* h = new QHBoxLayout(header);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(2);
        h->addWidget(names, 1);
        h->addWidget(m_edit);
        h->addWidget(m_remove);
        v->addWidget(header);
        m_editor = new BlueprintValueEditor([this](const QString& text) {
            if (auto* p = tryFind<PropertyPanelController>())
                p->updateProjectParameterValue(m_option, text);
        });
        v->addWidget(m_editor);
        m_help = wrapped(panelLabel(QString(), kMuted, 10));
        v->addWidget(m_help);
    }
    // A description set for this parameter wins over the help text from the schema. It is trimmed
    // first, so one made of blanks counts as none.
    void sync(const BlueprintProjectParameterOption& option)
    {
        m_option = option;
        m_label->setText(lookUpText(option.label));
        m_sub->setText(lookUpText(option.nodeName) + QStringLiteral(" · ") + option.param.key);
        m_editor->sync(option.param, option.value);
        const QString shown = resolveEffectiveValueText(option.param, formatBlueprintParamDisplayText(option.param, option.value));
        const QString help = option.description.trimmed().isEmpty() ? resolveBlueprintParamHelpText(option.param, shown)
                                                                    : lookUpText(option.description.trimmed());
        m_help->setText(help);
        // Caps the help at two lines plus 2 px: with a line spacing of 14 px the limit is 30 px,
        // and the rest of a longer text is cut off.
        m_help->setMaximumHeight(m_help->fontMetrics().lineSpacing() * 2 + 2);
        m_help->setVisible(!help.isEmpty());
    }
    BlueprintValueEditor* editor() const { return m_editor; }
    const BlueprintProjectParameterOption& option() const { return m_option; }

protected:
    // Returns false, so the pencil label still gets the event after the dialog has been asked for.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_edit && event->type() == QEvent::MouseButtonRelease)
            PropertyPanelPage::openProjectParameterMetadataDialog(this, m_option);
        return false;
    }

private:
    BlueprintProjectParameterOption m_option;
    ElidedLabel* m_label = nullptr;
    ElidedLabel* m_sub = nullptr;
    QWidget* m_edit = nullptr;
    QWidget* m_remove = nullptr;
    BlueprintValueEditor* m_editor = nullptr;
    QLabel* m_help = nullptr;
};

QScrollArea* scrollArea(QWidget* content)
{
    return panelScrollArea(content);
}

} // namespace

namespace blueprint_panels {

// ---- keyed column ------------------------------------------------------------------------------------------------

KeyedColumn::KeyedColumn(QWidget* content)
    : m_content(content)
    , m_layout(new QVBoxLayout(content))
{
    // What is passed to add is fresh and lasts for one rebuild; what is held under a key is kept
    // from one rebuild to the next. A rebuild is begin, then the content in display order, then
    // end.
    m_layout->setContentsMargins(12, 10, 12, 8);
    m_layout->setSpacing(6);
}

// Sets the fresh widgets of the last rebuild aside and empties the layout. Deleting a layout item
// does not delete the widget it refers to, so keyed widgets keep their parent, focus and text
// while they wait to be placed again. end must follow, or the widgets set aside stay on screen
// outside the layout.
void KeyedColumn::begin()
{
    m_used.clear();
    m_oldFresh = m_fresh;
    m_fresh.clear();
    while (QLayoutItem* item = m_layout->takeAt(0))
        delete item;
}

// A change of parent hides a widget, so show is needed afterwards. For a widget that is already a
// child of the content setParent does nothing, so its focus is not lost. The order of these calls
// is the order on screen.
void KeyedColumn::place(QWidget* w)
{
    w->setParent(m_content);
    m_layout->addWidget(w);
    w->show();
}

void KeyedColumn::add(QWidget* fresh)
{
    m_fresh << fresh;
    place(fresh);
}

void KeyedColumn::addSpacing(int height)
{
    m_layout->addSpacing(height);
}

void KeyedColumn::addStretch()
{
    m_layout->addStretch(1);
}

// Removes the fresh widgets of the previous rebuild and the keyed widgets that this rebuild did
// not use.
void KeyedColumn::end()
{
    for (const QPointer<QWidget>& w : std::as_const(m_oldFresh))
        if (w) {
            // deleteLater lets a handler of the widget that is still running finish. Taking the
            // parent away means that findChildren on the content no longer meets a widget that is
            // due to go.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
    m_oldFresh.clear();
    for (auto it = m_keyed.begin(); it != m_keyed.end();) {
        if (m_used.contains(it.key()) && it.value()) {
            ++it;
            continue;
        }
        if (QWidget* w = it.value()) {
            // Text still waiting for its delay is submitted before the editor goes. The
            // destructors of the text editors below flush once more, but by then find nothing new.
            if (auto* pending = qobject_cast<PendingTextEditor*>(w))
                pending->flushPending();
            w->hide();
            w->deleteLater();
        }
        // Also reached for an entry whose widget pointer is null, even if its key was used.
        it = m_keyed.erase(it);
    }
}

// ---- node note --------------------------------------------------------------------------------------------------

NodeNoteEditor::NodeNoteEditor(std::function<void(const QString&, const QString&)> commit, QWidget* parent)
    : PendingTextEditor(parent)
    , m_commit(std::move(commit))
{
    // Typing starts a delayed commit; Enter, loss of focus, flushPending and a switch to another
    // node commit at once. All of them end in submit, which discards repeats, so it does no harm
    // when two of them meet, as when Enter is followed by a loss of focus.
    setObjectName(QStringLiteral("node_note_editor"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    m_input = borderedInput(
        QStringLiteral("enter_node_remark_optional"),
        [this](const QString&) {
            // Set while sync replaces the text, so that text coming from the document does not
            // start a commit of its own.
            if (m_applying)
                return;
            m_timer = Clock::singleShot(kTextCommitDelayMs, this, [this] { submit(); });
        },
        [this](const QString&) { submit(); });
    m_input->setObjectName(QStringLiteral("node_note_field"));
    m_input->lineEdit()->installEventFilter(this);
    v->addWidget(m_input);
}

NodeNoteEditor::~NodeNoteEditor()
{
    // The field is still alive here, because child widgets are destroyed later, in the base class
    // destructor.
    flushPending();
}

bool NodeNoteEditor::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_input->lineEdit() && event->type() == QEvent::FocusOut)
        submit();
    // The event is observed, not consumed; the field still has to handle its own loss of focus.
    return false;
}

void NodeNoteEditor::flushPending()
{
    submit();
}

// Commits the typed text unless its trimmed form equals the last one recorded. After "abc" has
// gone out, "abc " is not sent again; a text that is sent goes untrimmed. An empty node id means
// that no node has been synced yet.
void NodeNoteEditor::submit()
{
    m_timer.cancel();
    const QString typed = m_input->text();
    const QString trimmed = typed.trimmed();
    if (trimmed == m_lastSubmitted || m_nodeId.isEmpty())
        return;
    // Recorded before the commit, since the commit can lead to another flush, which must then find
    // nothing new.
    m_lastSubmitted = trimmed;
    // Only into the document it was typed in; that one is still active here (a switch commits first).
    if (m_documentId == activeDocumentId() && m_commit)
        m_commit(m_nodeId, typed);
}

// Document id and node id together say whose note the field holds. When either changes, the typed
// text is submitted first, while m_nodeId still names the old node; with the steps swapped the old
// note would be written to the new node.
void NodeNoteEditor::sync(const QString& documentId, const QString& nodeId, const QString& note)
{
    auto show = [this](const QString& text) {
        m_applying = true;
        m_input->setText(text);
        caretAtEnd(m_input);
        m_applying = false;
    };
    if (nodeId != m_nodeId || documentId != m_documentId) {
        if (!m_nodeId.isEmpty())
            submit();
        m_timer.cancel();
        m_documentId = documentId;
        m_nodeId = nodeId;
        m_note = note;
        m_lastSubmitted = note.trimmed();
        show(note);
        return;
    }
    // Compared with the note last received and not with the field, so a refresh for some other
    // reason keeps text that has not been committed yet.
    if (note == m_note)
        return;
    m_note = note;
    m_lastSubmitted = note.trimmed();
    // The document now holds what the field shows, as it can after the user's own commit. Setting
    // the same text again would move the caret under the user's hands.
    if (lineHasFocus(m_input) && m_input->text() == note)
        return;
    show(note);
}

// ---- runtime text rows ----------------------------------------------------------------------------------------

ProjectTextRow::ProjectTextRow(const QString& titleKey, const QString& hintKey, int minLines, int maxLines,
                               std::function<void(const QString&)> commit, QWidget* parent)
    : PendingTextEditor(parent)
    , m_commit(std::move(commit))
{
    // Same commit scheme as NodeNoteEditor, for one text of the blueprint itself. m_synced does
    // two jobs: it is false until the first sync and again while sync sets the text, and in both
    // states changes and submits are ignored.
    setObjectName(titleKey + QStringLiteral("_row"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    v->addWidget(panelLabel(lookUpText(titleKey), kGrey, 12));
    // A multi-line field gets an empty submit handler, so its text is committed by the delay, a
    // loss of focus or a flush. Both branches below are converted to std::function because a
    // conditional expression needs one common type.
    const bool single = maxLines == 1;
    m_input = borderedInput(
        hintKey,
        [this](const QString&) {
            if (!m_synced)
                return;
            m_timer = Clock::singleShot(kTextCommitDelayMs, this, [this] { submit(); });
        },
        single ? std::function<void(const QString&)>([this](const QString&) { submit(); }) : std::function<void(const QString&)>(),
        minLines, maxLines);
    m_input->setObjectName(titleKey + QStringLiteral("_field"));
    if (QWidget* e = m_input->editor())
        e->installEventFilter(this);
    if (auto* multi = qobject_cast<QPlainTextEdit*>(m_input->editor())) {
        // Lines wrap at the width of the field, so there is nothing to scroll to sideways.
        multi->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        multi->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    v->addWidget(m_input);
}

ProjectTextRow::~ProjectTextRow()
{
    flushPending();
}

bool ProjectTextRow::focused() const
{
    return lineHasFocus(m_input);
}

QString ProjectTextRow::fieldText() const
{
    return m_input->text();
}

bool ProjectTextRow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_input->editor() && event->type() == QEvent::FocusOut)
        submit();
    return false;
}

void ProjectTextRow::flushPending()
{
    submit();
}

// Does nothing before the first sync, when the field holds no text of a document yet. Text typed
// for a blueprint that is no longer active is dropped, not written to the active one.
void ProjectTextRow::submit()
{
    m_timer.cancel();
    const QString typed = m_input->text();
    const QString trimmed = typed.trimmed();
    if (!m_synced || trimmed == m_lastSubmitted)
        return;
    m_lastSubmitted = trimmed;
    if (m_documentId == activeDocumentId() && m_commit)
        m_commit(typed);
}

// Until the first sync any document counts as another one. Within the same document an unchanged
// text returns early, which leaves typed text and its running delay alone.
void ProjectTextRow::sync(const QString& documentId, const QString& text)
{
    const bool otherDocument = !m_synced || documentId != m_documentId;
    // Must come before m_documentId is replaced, because submit checks that id against the active
    // document.
    if (otherDocument && m_synced)
        submit();
    if (!otherDocument && text == m_current)
        return;
    m_documentId = documentId;
    m_current = text;
    // Follows the document even when a focused field keeps its own text. If the trimmed typed text
    // differs from this, the running delay still commits it.
    m_lastSubmitted = text.trimmed();
    const bool wasSynced = m_synced;
    m_synced = false;
    // A new document always shows its own text; the same one keeps what the user is typing.
    if ((otherDocument || !focused()) && m_input->text() != text) {
        // Cancelled because the typed text it was started for is about to be replaced.
        m_timer.cancel();
        m_input->setText(text);
        caretAtEnd(m_input);
    }
    m_synced = true;
    Q_UNUSED(wasSynced);
}

} // namespace blueprint_panels

// ---- page -------------------------------------------------------------------------------------------------------

PropertyPanelPage::PropertyPanelPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("property_panel_page"));
    auto& registry = ServiceRegistry::instance();
    // Registers the panel controller unless it is registered or prepared already. This has to come
    // before the first call of panel(), which the connections below make.
    if (!registry.isRegistered<PropertyPanelController>() && !registry.isPrepared<PropertyPanelController>())
        registry.lazyPut<PropertyPanelController>([] { return std::make_unique<PropertyPanelController>(); });
    auto* layout = new QVBoxLayout(this);
    // The top margin of 36 px is the header. It has no widgets: paintEvent draws the tabs there
    // and mousePressEvent works out which one was hit.
    layout->setContentsMargins(0, 36, 0, 0);
    layout->setSpacing(0);
    m_propertyContent = new QWidget;
    m_propertyContent->setObjectName(QStringLiteral("property_content"));
    m_runtimeContent = new QWidget;
    m_runtimeContent->setObjectName(QStringLiteral("runtime_content"));
    m_property = std::make_unique<KeyedColumn>(m_propertyContent);
    m_runtime = std::make_unique<KeyedColumn>(m_runtimeContent);
    m_propertyScroll = scrollArea(m_propertyContent);
    m_runtimeScroll = scrollArea(m_runtimeContent);
    // The header row is the page's own area: the tabs take clicks there; the lists below keep the arrow.
    setCursor(Qt::PointingHandCursor);
    m_propertyScroll->setCursor(Qt::ArrowCursor);
    m_runtimeScroll->setCursor(Qt::ArrowCursor);
    layout->addWidget(m_propertyScroll, 1);
    layout->addWidget(m_runtimeScroll, 1);

    // Taken as a reference with no null case, so the blueprint controller must be registered
    // before a page is built.
    BlueprintController& e = morvi::find<BlueprintController>();
    // One user action can fire several of these. They share scheduleRefresh, so such a burst leads
    // to a single rebuild.
    for (RxNotifier* n : {e.documentRevision.notifier(), e.blueprints().notifier(), e.state.activeBlueprintId.notifier(), e.state.selectedNodeId.notifier(),
                          e.state.selectedConnectionId.notifier(), e.state.selectedCanvasGroupId.notifier(),
                          panel().activeTabRx.notifier()})
        connect(n, &RxNotifier::changed, this, [this] { scheduleRefresh(); });
    connect(&e, &Controller::updated, this, [this](const QString& id) {
        if (id == QStringLiteral("property"))
            scheduleRefresh();
    });
    // A node picked on the canvas brings the property tab to the front.
    connect(&e, &BlueprintController::canvasNodePicked, this, [] {
        if (auto* p = tryFind<PropertyPanelController>())
            p->switchBottomTab(BlueprintPropertyPanelTab::property);
    });
    // Delayed text has to be submitted while the old blueprint is still the active one; after the
    // switch the document check in submit would discard it.
    connect(&e, &BlueprintController::activeBlueprintAboutToChange, this, [this] { flushPendingEdits(); });
    if (auto* config = tryFind<ConfigService>())
        connect(config, &ConfigService::uiLocaleChanged, this, [this] {
            // The tab captions are drawn by the page itself, so they need a repaint to change
            // language.
            update();
            scheduleRefresh();
        });
    refreshNow();
}

PropertyPanelPage::~PropertyPanelPage()
{
    // Runs while the columns and the text editors still exist; the base class destroys the child
    // widgets later.
    flushPendingEdits();
}

PropertyPanelController& PropertyPanelPage::panel() const
{
    return morvi::find<PropertyPanelController>();
}

// Looks in the property column first, so a key present in both columns gives the property widget.
QWidget* PropertyPanelPage::keyedWidget(const QString& key) const
{
    if (QWidget* w = m_property->keyedWidget(key))
        return w;
    return m_runtime->keyedWidget(key);
}

// Covers both tabs, since the editors of the hidden tab stay alive and may hold text that waits
// for its delay. With nothing new typed the call changes nothing, as the editors discard repeats.
void PropertyPanelPage::flushPendingEdits()
{
    for (QWidget* content : {m_propertyContent, m_runtimeContent})
        if (content)
            for (auto* editor : content->findChildren<PendingTextEditor*>())
                editor->flushPending();
}

// Queues one rebuild on the event loop and ignores further requests until it has run. With the
// page as context, the timer callback is dropped if the page is destroyed first. The flag is
// tested again when the timer fires, because a direct refreshNow may have done the work in the
// meantime.
void PropertyPanelPage::scheduleRefresh()
{
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    QTimer::singleShot(0, this, [this] {
        if (m_refreshQueued)
            refreshNow();
    });
}

// Rebuilds the visible tab. The queued flag is cleared first, so a change that arrives during the
// build queues another refresh and is not lost. The hidden tab is left as it was; switching to it
// changes activeTabRx, which leads back here and brings it up to date.
void PropertyPanelPage::refreshNow()
{
    m_refreshQueued = false;
    // Building can commit pending text, and a commit can set off change signals. A nested call is
    // postponed, because a second begin in the middle of a column would take apart the content
    // being placed.
    if (m_refreshing) {
        scheduleRefresh();
        return;
    }
    m_refreshing = true;
    const bool runtime = panel().activeTab() == BlueprintPropertyPanelTab::runtime;
    m_propertyScroll->setVisible(!runtime);
    m_runtimeScroll->setVisible(runtime);
    if (runtime) {
        buildRuntimeContent();
    } else {
        buildPropertyContent();
    }
    m_refreshing = false;
    update();
}

// The second tab takes what integer halving leaves. At a width of 301 the first tab covers 0 to
// 149 and the second starts at 150 and is 151 wide, so no pixel column is without a tab.
QRect PropertyPanelPage::headerTabRect(int index) const
{
    const int w = width() / 2;
    return QRect(index * w, 0, index == 0 ? w : width() - w, 36);
}

void PropertyPanelPage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(0xFF1F1F1F));
    QFont f = p.font();
    f.setPixelSize(13);
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    // Asks whether the panel controller is there before calling panel(), and paints the property
    // tab as active if it is not.
    const auto active = tryFind<PropertyPanelController>() ? panel().activeTab() : BlueprintPropertyPanelTab::property;
    const QStringList labels{QStringLiteral("properties_panel"), QStringLiteral("runtime_config")};
    for (int i = 0; i < 2; ++i) {
        const QRect r = headerTabRect(i);
        // The enum value serves as tab index, so the labels above must stay in the order of
        // BlueprintPropertyPanelTab.
        const bool on = int(active) == i;
        p.setPen(on ? Qt::white : QColor::fromRgba(kMuted));
        const QString text = lookUpText(labels[i]);
        p.drawText(r.adjusted(6, 0, -6, 0), Qt::AlignCenter | Qt::TextSingleLine,
                   p.fontMetrics().elidedText(text, Qt::ElideNone, r.width() - 12));
        if (on)
            p.fillRect(QRect(r.left(), 34, r.width(), 2), QColor::fromRgba(kAccent));
    }
    // Drawn last, so it runs across row 35, the lower one of the two rows that mark the active
    // tab.
    p.fillRect(QRect(0, 35, width(), 1), QColor::fromRgba(kBorder));
}

// Presses that child widgets do not handle can arrive here as well, so anything at or below 36 px
// is ignored. A press in the header that is not on the first tab counts for the second.
void PropertyPanelPage::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || event->position().y() >= 36)
        return;
    panel().switchBottomTab(headerTabRect(0).contains(event->position().toPoint()) ? BlueprintPropertyPanelTab::property
                                                                                   : BlueprintPropertyPanelTab::runtime);
}

// ---- property tab ----------------------------------------------------------------------------------------------

void PropertyPanelPage::buildPropertyContent()
{
    // Needs the panel controller and reads the whole selection before it decides what to show.
    PropertyPanelController& c = panel();
    m_property->begin();
    const auto board = c.selectedCanvasGroup();
    const auto connection = c.selectedConnection();
    const auto node = c.selectedNode();
    const auto schema = node ? c.selectedSchema() : nullptr;
    // A board is shown if no connection is selected. After that a node whose schema is found comes
    // before a connection, and the hint remains for the rest. So a selected board and connection
    // without a node show the connection, and a node with a selected connection shows the node,
    // with that connection marked in its list.
    if (board && !connection) {
        buildCanvasGroupInfo();
    } else if (!node || !schema) {
        if (connection) {
            buildConnectionInfo();
        } else {
            auto* empty = panelLabel(lookUpText(QStringLiteral("select_node_or_connection")), kMuted, 12);
            empty->setObjectName(QStringLiteral("select_node_or_connection"));
            empty->setAlignment(Qt::AlignCenter);
            empty->setFixedHeight(120);
            empty->setWordWrap(true);
            m_property->add(empty);
        }
    } else {
        const QString documentId = activeDocumentId();
        buildNodeSection(documentId);
        buildParamEditors(documentId);
        // 8 px in all with the column's own spacing.
        m_property->addSpacing(2);
        buildConnectionsSection();
    }
    m_property->addStretch();
    // Runs after each of the branches, so the widgets of the former subject are removed, and a
    // note still pending in a dropped editor is submitted, whatever is shown now.
    m_property->end();
}

void PropertyPanelPage::buildNodeSection(const QString& documentId)
{
    PropertyPanelController& c = panel();
    // Dereferenced without a test: buildPropertyContent calls the node sections after it has found
    // both the node and its schema.
    const auto node = *c.selectedNode();
    const auto schema = c.selectedSchema();
    auto* name = wrapped(panelLabel(lookUpText(schema->name), 0xFFFFFFFF, 14, 600));
    name->setObjectName(QStringLiteral("node_title"));
    m_property->add(name);
    if (!schema->description.isEmpty())
        m_property->add(wrapped(panelLabel(lookUpText(schema->description), kMuted, 11)));
    m_property->add(selectable(lookUpTextWithParams(QStringLiteral("node_id_label"), {{QStringLiteral("id"), node.id()}})));
    m_property->add(selectable(lookUpTextWithParams(QStringLiteral("schema_id_label"), {{QStringLiteral("id"), schema->id}})));
    m_property->add(panelLabel(lookUpText(QStringLiteral("node_remark")), kGrey, 12));
    // One key for all nodes, so the same editor moves from node to node and sync tells the change
    // by the ids. Its callback receives the node id along with the text, because a commit can
    // still concern the node shown before.
    auto* note = m_property->keyed<NodeNoteEditor>(QStringLiteral("node_note"), [] {
        return new NodeNoteEditor([](const QString& nodeId, const QString& text) {
            if (auto* p = tryFind<PropertyPanelController>())
                p->setNodeNote(nodeId, text);
        });
    });
    note->sync(documentId, node.id(), c.nodeNoteOf(node.id()));
    m_property->add(secondaryButton(QStringLiteral("delete_node"), [] {
        if (auto* p = tryFind<PropertyPanelController>())
            p->removeSelectedNode();
    }));
}

void PropertyPanelPage::buildParamEditors(const QString&)
{
    PropertyPanelController& c = panel();
    const auto node = *c.selectedNode();
    const auto schema = c.selectedSchema();
    const bool expression = isExpressionNode(schema->id);
    const bool table = BlueprintNodeCatalog::isChartTablesNode(schema->id);
    // These pointers refer into schema->params, so they must not be kept beyond this method.
    std::vector<const BlueprintParamSchema*> visible;
    // The count, alias and label parameters are left out of the tiles, because the add button and
    // the rows further down stand for them.
    for (const BlueprintParamSchema& p : schema->params) {
        if (expression && (p.key == QStringLiteral("variableCount") || BlueprintNodeCatalog::isExpressionAliasParamKey(p.key)))
            continue;
        if (table && (p.key == QStringLiteral("itemCount") || BlueprintNodeCatalog::isChartTableLabelParamKey(p.key)))
            continue;
        visible.push_back(&p);
    }
    // The hint is for nodes with nothing to edit. Expression and chart table nodes go on to their
    // rows even when no plain parameter is left.
    if (visible.empty() && !expression && !table) {
        auto* none = wrapped(panelLabel(lookUpText(QStringLiteral("node_has_no_configurable_params")), kMuted, 12));
        none->setObjectName(QStringLiteral("node_has_no_configurable_params"));
        m_property->add(none);
        return;
    }
    for (std::size_t i = 0; i < visible.size(); ++i) {
        // Keyed by position among the visible parameters and not by parameter key. After a switch
        // to another node its first parameter reuses the tile param_0, and tiles beyond its count
        // are removed by end.
        auto* tile = m_property->keyed<ParamTile>(QStringLiteral("param_%1").arg(i), [] { return new ParamTile; });
        tile->sync(node.id(), *visible[i], currentParamValue(node, *visible[i]));
    }
    const QString nodeId = node.id();
    if (expression || table) {
        std::vector<BlueprintPortSchema> ports;
        // An expression node gets a row for every input port. A chart table node gets rows for the
        // ports whose key yields a table index, and its other inputs are skipped.
        for (const BlueprintPortSchema& p : schema->inputs)
            if (expression || BlueprintNodeCatalog::chartTableInputIndexForKey(p.key))
                ports.push_back(p);
        const int n = int(ports.size());
        // The add button is disabled from this count on: a chart table node with 11 values can
        // take one more, with 12 it cannot.
        const int limit = expression ? 32 : 12;
        auto* title = panelLabel(lookUpText(expression ? QStringLiteral("expression_variables") : QStringLiteral("chart_table_values")),
                                 0xFFFFFFFF, 12, 600);
        auto* add = secondaryButton(expression ? QStringLiteral("add_expression_variable") : QStringLiteral("add_chart_table_value"),
                                    [expression, nodeId] {
                                        auto* p = tryFind<PropertyPanelController>();
                                        if (!p)
                                            return;
                                        if (expression)
                                            p->addMathExpressionVariable(nodeId);
                                        else
                                            p->addChartTableItem(nodeId);
                                    },
                                    n < limit);
        m_property->add(row({title, nullptr, add}));
        for (const BlueprintPortSchema& port : ports) {
            // The rows stand 8 apart: the column's own spacing and this.
            if (&port != &ports.front())
                m_property->addSpacing(2);
            const QString key = port.key;
            const QString paramKey = expression ? BlueprintNodeCatalog::expressionAliasParamKeyForInputKey(key)
                                                : BlueprintNodeCatalog::chartTableLabelParamKeyForInputKey(key);
            // The key holds the node id and the port key, so a row is not handed to another node
            // or port, and the values its callbacks captured stay right for its whole life. When a
            // port goes, its key is not used again and end removes the row.
            auto* r = m_property->keyed<DynamicInputRow>(
                (expression ? QStringLiteral("alias:") : QStringLiteral("label:")) + nodeId + u':' + key, [=] {
                    return new DynamicInputRow(
                        table, key,
                        [nodeId, paramKey](const QString& text) {
                            if (auto* p = tryFind<PropertyPanelController>())
                                p->updateNodeParamValue(paramKey, nodeId, textJson(text.trimmed()));
                        },
                        [expression, key, nodeId] {
                            if (auto* p = tryFind<PropertyPanelController>()) {
                                if (expression)
                                    p->removeMathExpressionVariable(key, nodeId);
                                else
                                    p->removeChartTableItem(key, nodeId);
                            }
                        });
                });
            const QByteArray pk = paramKey.toUtf8();
            const Json* stored = node.params().if_contains(std::string_view(pk.constData(), std::size_t(pk.size())));
            QString text;
            // An alias that is missing or null gives an empty field, where the port key shows as
            // placeholder. For a chart table a missing label gives a default numbered from 1, so
            // index 0 becomes 1, while a stored null gives an empty field.
            if (expression) {
                text = stored && !stored->is_null() ? blueprintTextForm(*stored) : QString();
            } else if (!stored) {
                const int index = BlueprintNodeCatalog::chartTableInputIndexForKey(key).value_or(0);
                text = lookUpTextWithParams(QStringLiteral("node_chart_table_item_label_default"),
                                            {{QStringLiteral("index"), QString::number(index + 1)}});
            } else {
                text = stored->is_null() ? QString() : blueprintTextForm(*stored);
            }
            // The last remaining row cannot be removed: with one port n > 1 is false, and its
            // cross is disabled.
            r->sync(expression ? key : lookUpText(port.label), text, n > 1);
        }
        // 4 below the rows: the column's own 6 less 2.
        m_property->addSpacing(-2);
        m_property->add(wrapped(panelLabel(lookUpText(expression ? QStringLiteral("expression_variable_alias_hint")
                                                                 : QStringLiteral("chart_table_value_label_hint")),
                                           kMuted, 10)));
    }
}

void PropertyPanelPage::buildConnectionsSection()
{
    PropertyPanelController& c = panel();
    const auto node = *c.selectedNode();
    const auto connections = c.selectedNodeConnections();
    m_property->add(panelLabel(lookUpTextWithParams(QStringLiteral("connection_relation_count"),
                                                    {{QStringLiteral("count"), QString::number(connections.size())}}),
                               0xFFFFFFFF, 12, 600));
    if (connections.empty()) {
        auto* none = panelLabel(lookUpText(QStringLiteral("current_node_no_connections")), kMuted, 11);
        none->setObjectName(QStringLiteral("current_node_no_connections"));
        m_property->add(none);
        return;
    }
    // The controller is used without a null test, since the node above was read from the same one.
    const auto selected = editorController()->state.selectedConnectionId.value();
    // Falls back to the raw node id when no schema is found, so both ends of a connection can
    // still be told apart.
    auto title = [&c](const QString& id) {
        const auto s = c.schemaByNodeId(id);
        return s ? lookUpText(s->name) : id;
    };
    // selected is an optional: with no connection selected it is unequal to every id, and no tile
    // is marked.
    for (const BlueprintConnection& conn : connections)
        m_property->add(new ConnectionTile(conn, node.id(), selected == conn.id(), title));
}

void PropertyPanelPage::buildConnectionInfo()
{
    PropertyPanelController& c = panel();
    // The caller has checked that a connection is selected. Unlike in the node's list, an end
    // without a schema is shown as a dash.
    const auto conn = *c.selectedConnection();
    auto name = [&c](const QString& id) {
        const auto s = c.schemaByNodeId(id);
        return s ? lookUpText(s->name) : QStringLiteral("-");
    };
    // Copied out because the delete handler runs after conn has gone out of scope.
    const QString id = conn.id();
    auto* body = column({panelLabel(lookUpText(QStringLiteral("connection_info")), 0xFFFFFFFF, 13, 600),
                         panelLabel(lookUpTextWithParams(QStringLiteral("connection_type"),
                                                         {{QStringLiteral("type"), BlueprintFlowKindLabel::label(conn.flowKind())}}),
                                    kGrey, 11),
                         wrapped(panelLabel(name(conn.fromNodeId()) + u'.' + conn.fromPortKey() + QStringLiteral(" -> ")
                                                + name(conn.toNodeId()) + u'.' + conn.toPortKey(),
                                            kLight, 11)),
                         secondaryButton(QStringLiteral("delete_connection"), [id] {
                             if (auto* p = tryFind<PropertyPanelController>())
                                 p->removeConnection(id);
                         })});
    auto* box = card(body);
    box->setObjectName(QStringLiteral("connection_info_card"));
    m_property->add(box);
}

void PropertyPanelPage::buildCanvasGroupInfo()
{
    PropertyPanelController& c = panel();
    const auto board = *c.selectedCanvasGroup();
    const QString id = board.id;
    auto* title = panelLabel(lookUpText(QStringLiteral("background_board")), 0xFFFFFFFF, 14, 600);
    title->setObjectName(QStringLiteral("background_board_title"));
    m_property->add(title);
    m_property->add(wrapped(panelLabel(lookUpText(QStringLiteral("background_board_editor_only_note")), kMuted, 11)));
    m_property->add(wrapped(panelLabel(lookUpTextWithParams(QStringLiteral("background_board_id_label"), {{QStringLiteral("id"), id}}),
                                       kMuted, 10)));
    m_property->add(panelLabel(lookUpText(QStringLiteral("title")), kGrey, 12));
    auto* editor = m_property->keyed<CanvasGroupTitleEditor>(QStringLiteral("board_title"), [] {
        return new CanvasGroupTitleEditor([](const QString& boardId, const QString& text) {
            auto* p = tryFind<PropertyPanelController>();
            // Looked up again at each edit, since the editor outlives this build and the board may
            // have been removed in the meantime.
            const auto current = editorController() ? editorController()->canvasGroupById(boardId) : std::nullopt;
            if (!p || !current)
                return;
            const QString trimmed = text.trimmed();
            // A title of blanks alone is not written; the current title is sent again in its
            // place. The colour is nullopt, as it is not being edited.
            p->updateCanvasGroup(boardId, trimmed.isEmpty() ? current->title : trimmed, std::nullopt);
        });
    });
    editor->sync(id, board.title);
    m_property->add(panelLabel(lookUpText(QStringLiteral("background_color")), kGrey, 12));
    // A colour text that cannot be parsed is shown as the accent colour. The stored text is not
    // touched until the user picks a colour.
    const QColor shown = parseBlueprintColorText(board.color).value_or(QColor::fromRgba(kAccent));
    ColorPickerDropdownOptions options;
    options.confirmText = QStringLiteral("confirm");
    options.cancelText = QStringLiteral("cancel");
    auto* picker = new ColorPickerDropdown(
        shown, [id](const QColor& color) {
            if (auto* p = tryFind<PropertyPanelController>())
                p->updateCanvasGroup(id, std::nullopt, formatBlueprintColorValue(color));
        },
        lookUpText(QStringLiteral("choose_color")), options);
    picker->setObjectName(QStringLiteral("board_color_picker"));
    auto* text = panelLabel(formatBlueprintColorValue(shown), kLight, 12);
    text->setObjectName(QStringLiteral("board_color_text"));
    m_property->add(row({picker, text, nullptr}));
    m_property->add(wrapped(panelLabel(lookUpText(QStringLiteral("resize_canvas_group_hint")), kMuted, 11)));
    m_property->add(secondaryButton(QStringLiteral("delete_background_board"), [] {
        if (auto* p = tryFind<PropertyPanelController>())
            p->removeSelectedCanvasGroup();
    }));
}

// ---- runtime tab --------------------------------------------------------------------------------------------------

void PropertyPanelPage::buildRuntimeContent()
{
    PropertyPanelController& c = panel();
    m_runtime->begin();
    auto* e = editorController();
    const auto active = e ? e->activeBlueprint() : std::nullopt;
    // Without an active blueprint the column holds just the hint. end is needed on this path too,
    // or the rows of the blueprint shown before would stay.
    if (!active) {
        auto* empty = panelLabel(lookUpText(QStringLiteral("no_available_blueprints")), kMuted, 12);
        empty->setObjectName(QStringLiteral("no_available_blueprints"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setFixedHeight(120);
        m_runtime->add(empty);
        m_runtime->addStretch();
        m_runtime->end();
        return;
    }
    const QString documentId = active->id();
    // Creates or reuses a text row and syncs it. The row outlives this call, so its factory copies
    // what it needs and its commit looks the controller up again, while textRow itself may refer
    // to locals.
    auto textRow = [&](const QString& key, const QString& title, const QString& hint, int minLines, int maxLines,
                       std::function<void(PropertyPanelController&, const QString&)> commit, const QString& text) {
        auto* r = m_runtime->keyed<ProjectTextRow>(key, [=] {
            return new ProjectTextRow(title, hint, minLines, maxLines, [commit](const QString& t) {
                if (auto* p = tryFind<PropertyPanelController>())
                    commit(*p, t);
            });
        });
        r->sync(documentId, text);
    };
    textRow(QStringLiteral("name"), QStringLiteral("name"), QStringLiteral("enter_blueprint_name"), 1, 1,
            [](PropertyPanelController& p, const QString& t) { p.setName(t); }, c.name());
    textRow(QStringLiteral("version"), QStringLiteral("blueprint_version"), QStringLiteral("0.1.0"), 1, 1,
            [](PropertyPanelController& p, const QString& t) { p.setBlueprintVersionFromRaw(t); }, c.versionText());
    // labelOf is used at once and may refer to c, whereas onChanged is kept by the field, so the
    // handlers passed below capture nothing from this method.
    auto dropdownRow = [&](const QString& caption, const QString& value, const QString& label, const QStringList& values,
                           const std::function<QString(const QString&)>& labelOf,
                           std::function<void(const QString&)> onChanged) {
        QList<RuntimeDropdownField::Item> items;
        for (const QString& v : values)
            items << RuntimeDropdownField::Item{v, labelOf(v), {}, false};
        // The caption is both the title and the key of the row, so two dropdowns need different
        // captions.
        auto* r = m_runtime->keyed<ProjectDropdownRow>(caption, [caption] { return new ProjectDropdownRow(caption); });
        r->sync(value, label, items, std::move(onChanged));
    };
    dropdownRow(QStringLiteral("blueprint_visibility"), c.blueprintVisibility(), c.blueprintVisibilityLabel(c.blueprintVisibility()),
                c.blueprintVisibilityOptions(), [&c](const QString& v) { return c.blueprintVisibilityLabel(v); },
                [](const QString& v) {
                    if (auto* p = tryFind<PropertyPanelController>())
                        p->setBlueprintVisibility(v);
                });
    dropdownRow(QStringLiteral("market"), c.projectMarketScope(), c.projectMarketScopeLabel(c.projectMarketScope()),
                c.projectMarketScopes(), [&c](const QString& v) { return c.projectMarketScopeLabel(v); },
                [](const QString& v) {
                    if (auto* p = tryFind<PropertyPanelController>())
                        p->setProjectMarketScope(v);
                });
    if (c.blueprintVisibility() == QStringLiteral("protected")) {
        auto* hint = wrapped(panelLabel(lookUpText(QStringLiteral("blueprint_protected_source_hint")), kMuted, 11));
        hint->setObjectName(QStringLiteral("blueprint_protected_source_hint"));
        hint->setContentsMargins(8, 6, 8, 6);
        hint->setStyleSheet(QStringLiteral("QLabel{border:1px solid #3A3A3A;border-radius:4px;}"));
        m_runtime->add(hint);
    }
    textRow(QStringLiteral("author"), QStringLiteral("author"), QStringLiteral("optional_hint"), 1, 1,
            [](PropertyPanelController& p, const QString& t) { p.setAuthor(t); }, c.author());
    textRow(QStringLiteral("description"), QStringLiteral("description"), QStringLiteral("strategy_description_hint"), 3, 5,
            [](PropertyPanelController& p, const QString& t) { p.setDescription(t); }, c.description());
    m_runtime->addSpacing(4);
    // The button is a descendant of the page, so the captured page pointer is valid for as long as
    // the button can be clicked.
    auto* add = secondaryButton(QStringLiteral("add"), [this] {
        runDetachedProjectParameterWindow(this);
    });
    add->setObjectName(QStringLiteral("project_parameter_add"));
    m_runtime->add(row({panelLabel(lookUpText(QStringLiteral("custom_parameters")), kMuted, 12), nullptr, add}));
    const auto params = c.activeProjectParameters();
    if (params.empty()) {
        auto* none = panelLabel(lookUpText(QStringLiteral("no_custom_parameters")), kMuted, 12);
        none->setObjectName(QStringLiteral("no_custom_parameters"));
        m_runtime->add(none);
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
        // Lines go between the rows, so three parameters get two of them. They are fresh widgets,
        // while the rows are kept.
        if (i > 0) {
            auto* line = new QWidget;
            line->setFixedHeight(1);
            line->setAttribute(Qt::WA_StyledBackground);
            line->setStyleSheet(QStringLiteral("background:#303030;"));
            m_runtime->add(line);
        }
        // Keyed by the id of the parameter and not by its position, so a row keeps its editor and
        // focus when parameters before it are added or removed.
        auto* r = m_runtime->keyed<ProjectParamRow>(QStringLiteral("project_param:") + params[i].id(),
                                                    [] { return new ProjectParamRow; });
        r->sync(params[i]);
    }
    m_runtime->addStretch();
    m_runtime->end();
}

void PropertyPanelPage::openProjectParameterMetadataDialog(QWidget* context, const BlueprintProjectParameterOption& option)
{
    // The option is copied into the callback, so the row that opened the dialog may be gone when
    // the user saves. Mind the order: the callback receives label, then description, whereas
    // updateProjectParameterPresentation takes description, then label.
    auto* editor = new BlueprintProjectParameterMetadataEditor(option, [option](const QString& label, const QString& description) {
        if (auto* p = tryFind<PropertyPanelController>())
            (void)p->updateProjectParameterPresentation(description, label, option);
    });
    AppDialog::open(context, editor, lookUpText(QStringLiteral("edit")) + u' ' + lookUpText(QStringLiteral("custom_parameters")), 430,
                    QColor(0, 0, 0, 80), true, true, 300);
}

} // namespace morvi

#include "property_panel_page.moc"
