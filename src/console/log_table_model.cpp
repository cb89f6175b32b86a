// Analysis list model.
#include "console/log_table_model.h"

#include <algorithm>
#include <numeric>

#include "console/ui_text.h"

// Presents one analysis result as a flat table and sorts it without touching its rows. The rows
// stay in the shared, constant result, while order_ maps each shown position to a row index;
// sorting rearranges only order_. SetResult has to fill order_ along with result_, because RowAt,
// data and RowsShown look up rows through both without checks of their own.
LogTableModel::LogTableModel(QObject* parent) : QAbstractTableModel(parent) {
    for (const char* title : {"Time", "IP address", "User name", "Protocol", "Action", "Content", "URL"})
        titles_ << Tr(title);
}

void LogTableModel::SetResult(std::shared_ptr<const AnalysisResult> result) {
    beginResetModel();
    result_ = std::move(result);
    order_.resize(result_ ? result_->rows.size() : 0);
    std::iota(order_.begin(), order_.end(), 0u);
    // No column counts as sorted, so the first click on any header sorts ascending instead of
    // reversing.
    sortColumn_ = -1;
    descending_ = false;
    endResetModel();
}

void LogTableModel::SortByColumn(int column) {
    if (column < 0 || column >= kLogColumns || !result_) return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Read after the signal above, since views may create persistent indexes while handling it.
    const QModelIndexList before = persistentIndexList();
    if (column == sortColumn_) {
        // Reversing flips rows with equal cells too, so a third click brings back exactly the
        // order of the first.
        std::reverse(order_.begin(), order_.end());
        descending_ = !descending_;
    } else {
        const auto& rows = result_->rows;
        // Starts from the order now shown, and stability keeps it among equal cells: sorting by
        // time and then by user leaves each user's rows in time order. Cells compare as text, so
        // "10" comes before "9".
        std::stable_sort(order_.begin(), order_.end(), [&rows, column](uint32_t a, uint32_t b) {
            return rows[a].Cell(column) < rows[b].Cell(column);
        });
        sortColumn_ = column;
        descending_ = false;
    }
    // Selections follow nothing across a sort; the view's persistent indexes are dropped.
    for (const QModelIndex& index : before) changePersistentIndex(index, QModelIndex());
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

std::vector<const LogRow*> LogTableModel::RowsShown() const {
    std::vector<const LogRow*> rows;
    rows.reserve(order_.size());
    // The pointers lead into result_ and are valid only while that result lives. Without a result
    // order_ is empty and nothing is dereferenced.
    for (uint32_t i : order_) rows.push_back(&result_->rows[i]);
    return rows;
}

int LogTableModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : static_cast<int>(order_.size());
}

int LogTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kLogColumns; }

QVariant LogTableModel::data(const QModelIndex& index, int role) const {
    // Long contents and URLs are cut by their columns; the tip shows them whole.
    if ((role != Qt::DisplayRole && role != Qt::ToolTipRole) || !index.isValid()) return {};
    const std::string_view cell = RowAt(index.row()).Cell(index.column());
    // Bytes that are not UTF-8 show as replacement characters.
    return QString::fromUtf8(cell.data(), static_cast<qsizetype>(cell.size()));
}

QVariant LogTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= titles_.size())
        return {};
    return titles_[section];
}
