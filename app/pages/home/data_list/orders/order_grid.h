#pragma once

#include <functional>
#include <optional>

#include <QColor>
#include <QPointer>
#include <QTableView>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "common/trading/home_tables/home_row_values.h"
#include "pages/home/data_list/table_column_widths.h"

class QLabel;
class QTimer;

namespace morvi {

class InlineTpSlCell;
class OrderGridModel;

// What a cell shows: one line of text (a text key or a ready text), its colour, and an optional tag line.
struct OrderCell
{
    QString text;
    QColor color = QColor::fromRgba(0xFFB2B2B2);
    QString tag;  // a small second line (the symbol column's contract tag)
    bool rich = false;  // "tp / sl": text in green, " / " grey, second part in red (parts split by '\t')
    QString icon;       // an SVG asset drawn 13 px before the text, 6 px apart (the account's platform)
};

// An editable price cell: the resting state of its InlineTpSlCell.
struct OrderEditSpec
{
    QString displayText;             // a formatted price or "--"
    QString labelKey;                // names the value in the hint and in messages
    std::optional<double> initialValue;
    bool canClear = false;
    std::optional<QColor> color;
    QString controlKey;              // the editor stays with this key across rebuilds
};

// The page's account cell: the platform's logo (when it has one) and the account, "--" when there is none.
OrderCell orderAccountCell(const home_tables::Row& row);


// A table's notice: through the first handler the owner set, else an alert of the given kind over the table.
using OrderNoticeHandler = std::function<QCoro::Task<void>(QString title, QString message)>;
QCoro::Task<void> presentOrderNotice(QPointer<QWidget> context, OrderNoticeHandler first, OrderNoticeHandler second,
                                     bool warning, QString title, QString message);

struct OrderColumn
{
    enum class Kind { text, edit, cancel };
    QString key;
    QString titleKey;
    int width = 100;
    int minWidth = 48;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
    Kind kind = Kind::text;
    std::function<OrderCell(const home_tables::Row&)> cell;
    std::function<std::optional<OrderEditSpec>(const home_tables::Row&)> edit;  // none: shown as text
};

// The home tables' grid, laid out as the data table: header 26 over a 1 px divider, rows 36, striped, one
// selectable, no sorting, "no_data" when empty. Columns take their set widths, stretched to fill a wider
// view; a narrower view scrolls sideways; every column but the last is resized by dragging the right edge
// of its title. Only rows whose row object changed are repainted; an open inline editor stays with its row
// across updates.
class OrderGrid final : public QWidget
{
    Q_OBJECT

public:
    explicit OrderGrid(QWidget* parent = nullptr);
    ~OrderGrid() override;

    void setColumns(QList<OrderColumn> columns);
    const QList<OrderColumn>& columns() const { return m_columns; }
    // Rows and the identity of a row across updates (same identity, same place: only a repaint).
    void setRows(home_tables::Rows rows, std::function<QString(const home_tables::Row&)> identity = {});
    const home_tables::Rows& rows() const;
    void setEmptyText(const QString& key);

    // Sends a confirmed value (nullopt: clear); true closes the editor.
    std::function<QCoro::Task<bool>(home_tables::Row row, QString columnKey, std::optional<double> value)> onEdit;
    std::function<void(const QString& message)> onEditError;
    std::function<void(const home_tables::Row& row)> onCancel;
    std::function<bool(const home_tables::Row& row)> isCanceling;
    std::function<void(const home_tables::Row& row, const QPoint& globalPos)> onContextMenu;

    // Geometry and state, for the page and for tests.
    QRect cellRect(int row, const QString& columnKey) const;  // in this widget's coordinates
    QRect cancelButtonRect(int row) const;
    int columnOf(const QString& key) const;
    OrderCell cellOf(int row, const QString& columnKey) const;
    InlineTpSlCell* editor() const;
    QTableView* view() const { return m_view; }
    bool emptyShown() const;
    int repaintedRows() const { return m_repaintedRows; }
    // Repaints the cancel cells (the canceling set changed).
    void refreshCancelState();
    std::vector<qreal> shownWidths() const;
    std::optional<int> selectedRow() const;
    // The header's resize handle of a column in this widget's coordinates (none for the last column).
    QRect resizeHandleRect(int column) const;
    bool hasManualWidths() const { return m_widthState.hasManualWidths(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyColumnWidths();
    static QCoro::Task<bool> submitEdit(QPointer<OrderGrid> self, QString columnKey, QString key,
                                        home_tables::RowRef keep, std::optional<double> value);
    void openEditor(int row, int column);
    void closeEditor();
    void placeEditor();
    void updateSpinner();

    QList<OrderColumn> m_columns;
    TableColumnWidths m_widthState;
    std::optional<int> m_selectedRow;
    OrderGridModel* m_model;
    QTableView* m_view;
    QLabel* m_empty;
    QPointer<InlineTpSlCell> m_editor;
    QString m_editorKey;
    QString m_editorColumn;
    QTimer* m_spinner;
    int m_spinAngle = 0;
    int m_repaintedRows = 0;
    friend class OrderGridDelegate;
    friend class OrderGridHeader;
    friend class OrderGridModel;
};

} // namespace morvi
