// The analysis list as a model over the rows of one result: no item object per line, cells are
// turned into text only when the view asks for them.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <memory>
#include <vector>

#include "console/log_analysis_result.h"

class LogTableModel : public QAbstractTableModel {
    Q_OBJECT

  public:
    explicit LogTableModel(QObject* parent = nullptr);

    // Shows the rows of result in file order (null: an empty list); any sorting is forgotten.
    void SetResult(std::shared_ptr<const AnalysisResult> result);
    const AnalysisResult* Result() const { return result_.get(); }
    // A header click: sorts by column as text, ascending; the column sorted last is reversed.
    void SortByColumn(int column);
    int SortColumn() const { return sortColumn_; }
    bool Descending() const { return descending_; }
    // The rows in the order shown.
    std::vector<const LogRow*> RowsShown() const;
    const LogRow& RowAt(int row) const { return result_->rows[order_[static_cast<std::size_t>(row)]]; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    std::shared_ptr<const AnalysisResult> result_;
    std::vector<uint32_t> order_;  // indexes into result_->rows
    QStringList titles_;
    int sortColumn_ = -1;
    bool descending_ = false;
};
