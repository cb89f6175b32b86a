// The Log analysis dialog: reads a daily request-log file, filters and sorts its lines and
// exports them as an HTML report, with requests per hour and the top users and sites of the
// lines listed.
#pragma once

#include <QDate>
#include <QDialog>
#include <QString>
#include <memory>

#include "console/log_analysis_result.h"
#include "console/log_line_filter.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTreeWidget;
class LogAnalysisRunner;
class LogHourChart;
class LogTableModel;

class LogAnalysisDialog : public QDialog {
    Q_OBJECT

  public:
    // today picks the log file selected at the start and the report name proposed.
    explicit LogAnalysisDialog(QWidget* parent = nullptr, QDate today = QDate::currentDate());
    ~LogAnalysisDialog() override;

    // The buttons' actions, also used by tests.
    void Analyse();
    // Asks for the report file, then ExportTo it.
    void Export();
    // Writes the report of the rows as listed to path (atomically) and opens it. False when
    // it could not be written (nothing is opened then).
    bool ExportTo(const QString& path);
    void OpenLog();
    // Keeps the column widths in the main INI file and closes; Escape closes without keeping them.
    void CloseKeepingWidths();

    LogTableModel* Model() const { return model_; }
    QTableView* List() const { return list_; }
    QLabel* Status() const { return status_; }
    LogHourChart* HourChart() const { return chart_; }
    QTreeWidget* TopUsers() const { return topUsers_; }
    QTreeWidget* TopSites() const { return topSites_; }
    bool AnalysisRunning() const;

  signals:
    // An analysis ended (its result shown, or the file could not be opened).
    void analysisFinished();

  private:
    void BuildControls();
    void FillLogFiles();
    void FillUserNames();
    void ApplyWidths();
    void OnHeaderClicked(int column);
    void OnAnalysed(std::shared_ptr<const AnalysisResult> result);
    void ShowSummary(const LogSummary& summary);
    QString LogFilePath() const;

    QDate today_;
    QComboBox* logFile_ = nullptr;
    QComboBox* userName_ = nullptr;
    QComboBox* protocol_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QTableView* list_ = nullptr;
    LogTableModel* model_ = nullptr;
    LogHourChart* chart_ = nullptr;
    QTreeWidget* topUsers_ = nullptr;
    QTreeWidget* topSites_ = nullptr;
    QLabel* status_ = nullptr;
    LogAnalysisRunner* runner_ = nullptr;
    QString analysedName_;  // the log file of the analysis running or shown
};

// Modal.
void RunLogAnalysisDialog(QWidget* parent);
