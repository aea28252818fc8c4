#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QHash>
#include <QPointer>
#include <QWidget>

#include "global/json.h"
#include "pages/home/data_list/table_column_widths.h"

class QFontMetrics;
class QLabel;
class QScrollArea;

namespace morvi {

class LoadingBar;

// One column of a home table: the title key, the row entry, widths and the cell.
struct DataListColumn
{
    QString titleKey;
    QString key;
    qreal width = 100;
    qreal minWidth = 48;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
    // The cell of a row. `previous` is this column's cell of the same row from the last build (or
    // null); returning it keeps it (an open editor stays), anything else replaces it.
    std::function<QWidget*(const JsonObject& row, QWidget* previous)> cell;
};

// One line of cell text in a colour, cut with an ellipsis when the cell is too narrow.
class DataListCellText final : public QWidget
{
    Q_OBJECT

public:
    DataListCellText(const QString& text, QRgb color, int pixelSize = 12, QWidget* parent = nullptr);
    QString text() const { return m_text; }
    QRgb color() const { return m_color; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QRgb m_color;
    int m_pixelSize;
};

// The table of the home block, laid out as the data table: a 26 px header of one-line titles over a 1 px
// divider, 36 px rows of cell widgets, striped, one selectable; an empty state, a header loading bar and a
// row right-click callback. Columns take their set widths, stretched to fill a wider view; a narrower view
// scrolls sideways. Every column but the last can be resized by dragging the right edge of its title.
class DataListGrid final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kHeaderHeight = 26;
    static constexpr int kRowHeight = 36;
    static constexpr int kCellPadding = 12;

    explicit DataListGrid(QWidget* parent = nullptr);

    void setColumns(QList<DataListColumn> columns);
    // Rows keep their cells by identity across builds.
    void setRows(std::vector<JsonObject> rows, const std::function<QString(const JsonObject&)>& identity = {});
    void setEmptyText(const QString& key);
    void setHeaderLoading(bool loading);
    std::function<void(const JsonObject& row, const QPoint& global)> onRowSecondaryTap;

    const QList<DataListColumn>& columns() const { return m_columns; }
    const std::vector<JsonObject>& rows() const { return m_rows; }
    int rowCount() const { return int(m_rows.size()); }
    // The cell widget of a row and column (null when none).
    QWidget* cellAt(int row, int column) const;
    // The row's rectangle in this widget's coordinates (scrolled into view first).
    QRect rowRect(int row);
    bool emptyShown() const;
    bool headerLoading() const;
    std::vector<qreal> columnWidths() const;
    // The header's title of a column as drawn (cut with an ellipsis when it does not fit).
    QString headerText(int column) const;
    QFont headerFont() const;
    // The selected row, if any.
    std::optional<int> selectedRow() const;
    // The header's resize handle of a column in this widget's coordinates (none for the last column).
    QRect resizeHandleRect(int column) const;
    bool hasManualWidths() const { return m_widthState.hasManualWidths(); }

    // Row backgrounds and handles (drawn by the body and the header).
    const TableColumnWidths& widthState() const { return m_widthState; }
    TableColumnWidths& widthState() { return m_widthState; }
    void relayout();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void selectRowOf(QObject* watched);

    struct RowWidgets
    {
        QPointer<QWidget> host;
        std::vector<QPointer<QWidget>> cells;
    };
    QList<DataListColumn> m_columns;
    TableColumnWidths m_widthState;
    std::vector<qreal> m_widths;
    bool m_relayoutPosted = false;
    std::vector<JsonObject> m_rows;
    std::vector<QString> m_ids;
    std::optional<int> m_selectedRow;
    QHash<QString, RowWidgets> m_rowWidgets;
    QWidget* m_header;
    QScrollArea* m_scroll;
    QWidget* m_body;
    QLabel* m_empty;
    LoadingBar* m_loading;
    QString m_emptyKey = QStringLiteral("no_data");
    friend class DataListGridBody;
};

} // namespace morvi
