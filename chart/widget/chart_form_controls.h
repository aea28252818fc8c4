/*
 * Declares a text input bound to an exchangeable text controller, and a dropdown family that goes
 * from an abstract trigger through a typed item list to a ready select box. The owner holds the
 * state: it passes in controllers, items and callbacks, and picking an entry only reports the
 * value, so the shown selection changes when the owner sets it. The controller's setters return
 * early when nothing changes, which keeps signals between owner and input from circling. The class
 * templates carry no Q_OBJECT, since moc does not support it there.
 */
#pragma once

#include <functional>
#include <optional>

#include <QLineEdit>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

namespace qix {

// Text and selection an owner keeps for a ChartInputWidget. An owner may delete it while the input is shown.
class ChartTextController final : public QObject
{
    Q_OBJECT
public:
    explicit ChartTextController(QString text = {}, QObject* parent = nullptr)
        : QObject(parent)
        , m_text(std::move(text))
    {
    }
    const QString& text() const { return m_text; }
    void setText(const QString& text)
    {
        if (m_text == text)
            return;
        // Stored before the signal, so a listener that reads text() sees the new value.
        m_text = text;
        emit textChanged(m_text);
    }
    int selectionStart() const { return m_selStart; }
    int selectionEnd() const { return m_selEnd; }
    // Stores the positions as given, without checking them against the text. An input passes equal
    // ends for a bare cursor.
    void setSelection(int start, int end)
    {
        if (start == m_selStart && end == m_selEnd)
            return;
        m_selStart = start;
        m_selEnd = end;
        emit selectionChanged();
    }

signals:
    void textChanged(const QString& text);
    void selectionChanged();

private:
    QString m_text;
    // Both ends stay -1 until a selection is first reported.
    int m_selStart = -1;
    int m_selEnd = -1;
};

// For painting only text differs, as it drops the outline; textBorder and border look the same.
enum class ChartInputWidgetType { textBorder, text, border };
QString chartInputWidgetTypeName(ChartInputWidgetType type);

enum class ChartKeyboardType { text, number, decimal };

struct ChartInputParams
{
    ChartInputWidgetType type = ChartInputWidgetType::textBorder;
    QPointer<ChartTextController> controller; // null once the owner releases it
    // Called for edits by the user, after the controller has the new text; not called for text set
    // through the controller.
    std::function<void(const QString&)> onChanged;
    QString hintText;
    ChartKeyboardType keyboardType = ChartKeyboardType::text;
    QString suffix; // shown after the value
};

// A single-line filled text field that survives owners replacing or releasing their text controller.
class ChartInputWidget final : public QWidget
{
    Q_OBJECT
public:
    explicit ChartInputWidget(ChartInputParams params, QWidget* parent = nullptr);
    ~ChartInputWidget() override;

    void setParams(ChartInputParams params);
    const ChartInputParams& params() const { return m_params; }
    QLineEdit* lineEdit() const { return m_edit; }
    QString text() const;
    bool hasSelection() const { return m_hasSelection; }
    // The controller edits go to: the owner's while it lives, else the input's own.
    ChartTextController* effectiveController();
    bool usesOwnController() const;
    // Colour of the text now: white while part of it is selected.
    QColor textColor() const;
    QSize sizeHint() const override;

private:
    void refreshBinding();
    void onSelectionChanged();
    void onFocusLost();
    void applyTextColor();
    bool eventFilter(QObject* watched, QEvent* event) override;

    ChartInputParams m_params;
    QPointer<ChartTextController> m_owner;
    // Created on first need without a QObject parent, so the destructor deletes it. It is kept
    // while an owner's controller is in use.
    ChartTextController* m_own = nullptr;
    // The controller whose signals are connected now; refreshBinding compares it with the
    // effective one to notice a change.
    QPointer<ChartTextController> m_listened;
    // Last known text, the only source left when an owner's controller is destroyed.
    QString m_cachedText;
    bool m_hasSelection = false;
    QLineEdit* m_edit = nullptr;
    // True while a user edit is being handed to the controller; it stops the echo into the edit.
    bool m_syncing = false;
};

// The trigger and its menu of entries; at most one chart menu is open in the application.
class ChartDropdownBase : public QWidget
{
    Q_OBJECT
public:
    struct Options
    {
        double menuMaxHeight = 800;
        double menuGap = 5;
        double menuRadius = 4;
        // Gets true once the menu is shown and false from closeMenu, before a picked entry's menu
        // is destroyed.
        std::function<void(bool)> onOpenChanged;
    };

    ChartDropdownBase(QWidget* child, Options options, QWidget* parent = nullptr);
    ~ChartDropdownBase() override;

    bool isOpen() const { return m_open; }
    QWidget* menu() const;
    QWidget* child() const { return m_child; }
    void setChild(QWidget* child);
    // Texts of the entries, in order.
    virtual QStringList entryTexts() const = 0;
    std::optional<int> hoveredEntry() const { return m_hovered; }
    QRect triggerRect() const { return m_triggerRect; }
    // Menu rectangle for a trigger rectangle in a top layer of `layer` size, given the widest entry.
    static QRect placeMenu(QRect trigger, QSize layer, int contentHeight, int widestEntry, double maxHeight, double gap);
    static ChartDropdownBase* openOwner();
    static void closeOpenMenu();

    void openMenu();
    void closeMenu();
    QSize sizeHint() const override;

protected:
    // Called with the picked index while the menu is still open. An implementation may cause the
    // dropdown's deletion.
    virtual void choose(int index) = 0;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The menu reports hovering and picks through the private methods below.
    friend class ChartDropdownMenu;
    void setHovered(std::optional<int> index);
    void chooseFromMenu(int index);

    QPointer<QWidget> m_child;
    Options m_options;
    bool m_open = false;
    // Set when the press that closed the menu lies on the trigger, and cleared by the left press
    // that mousePressEvent then ignores.
    bool m_skipNextPress = false;
    std::optional<int> m_hovered;
    // In window coordinates, taken when the menu opens and not updated by later moves.
    QRect m_triggerRect;
};

template<typename T>
struct ChartMenuItem
{
    T value;
    QString text;
};

template<typename T>
class ChartDropdown : public ChartDropdownBase
{
public:
    ChartDropdown(QList<ChartMenuItem<T>> items, std::function<void(const T&)> onChanged, QWidget* child,
        Options options = {}, QWidget* parent = nullptr)
        : ChartDropdownBase(child, std::move(options), parent)
        , m_items(std::move(items))
        , m_onChanged(std::move(onChanged))
    {
    }
    // An open menu holds its own copy of the texts, so new ones show from the next openMenu().
    void setItems(QList<ChartMenuItem<T>> items) { m_items = std::move(items); }
    const QList<ChartMenuItem<T>>& items() const { return m_items; }
    QStringList entryTexts() const override
    {
        QStringList out;
        for (const auto& i : m_items)
            out << i.text;
        return out;
    }

protected:
    void choose(int index) override
    {
        // The list may have shrunk since the menu was built, so the index is checked against the
        // current items.
        if (index < 0 || index >= m_items.size())
            return;
        // Value and callback are copied because the callback may replace the items or delete the
        // dropdown while it runs.
        const T value = m_items[index].value;
        auto cb = m_onChanged;
        if (cb)
            cb(value);
    }

private:
    QList<ChartMenuItem<T>> m_items;
    std::function<void(const T&)> m_onChanged;
};

// The filled field of a select: the value's text and a chevron that turns up while the menu is open.
class ChartSelectField final : public QWidget
{
    Q_OBJECT
public:
    explicit ChartSelectField(QMargins padding, QWidget* parent = nullptr);
    void setText(const QString& text);
    const QString& text() const { return m_text; }
    void setOpen(bool open);
    bool isOpen() const { return m_open; }
    double chevronTurn() const { return m_turn; } // 0 down, 0.5 up
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QMargins m_padding;
    bool m_open = false;
    // Fraction of a full turn, moved by the animation between 0 and 0.5.
    double m_turn = 0;
    QVariantAnimation m_anim;
};

template<typename T>
class ChartSelectWidget final : public ChartDropdown<T>
{
public:
    // options(this) runs before the base is constructed, which works because it only stores the
    // pointer. The base takes the field as its child, so setValue in the body can already reach
    // it.
    ChartSelectWidget(std::optional<T> value, QList<ChartMenuItem<T>> items, std::function<void(const T&)> onChanged,
        std::function<QString(const std::optional<T>&)> itemLabel, QMargins padding = {10, 6, 10, 6},
        QWidget* parent = nullptr)
        : ChartDropdown<T>(std::move(items), std::move(onChanged), new ChartSelectField(padding), options(this), parent)
        , m_itemLabel(std::move(itemLabel))
    {
        setValue(std::move(value));
    }
    // Picking an entry does not call this; the owner does, usually from onChanged, to make the new
    // value show. Without a label function the field's text is empty.
    void setValue(std::optional<T> value)
    {
        m_value = std::move(value);
        field()->setText(m_itemLabel ? m_itemLabel(m_value) : QString());
    }
    const std::optional<T>& value() const { return m_value; }
    // The cast relies on the child staying the ChartSelectField made in the constructor; setChild
    // must not put another type in its place.
    ChartSelectField* field() const { return static_cast<ChartSelectField*>(this->child()); }

private:
    static ChartDropdownBase::Options options(ChartSelectWidget* self)
    {
        ChartDropdownBase::Options o;
        // Ties the chevron to the menu: opening turns it up, closing turns it down.
        o.onOpenChanged = [self](bool open) { self->field()->setOpen(open); };
        return o;
    }

    std::optional<T> m_value;
    std::function<QString(const std::optional<T>&)> m_itemLabel;
};

} // namespace qix
