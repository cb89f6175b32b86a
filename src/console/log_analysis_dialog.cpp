// Log analysis dialog widgets; the reading, filtering and report writing live in their own
// files so they are tested without widgets.
#include "console/log_analysis_dialog.h"

#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <vector>

#include "accounts/account_manager.h"
#include "config/profile_file.h"
#include "config/settings.h"
#include "console/log_analysis_runner.h"
#include "console/log_hour_chart.h"
#include "console/log_list_widths.h"
#include "console/log_report.h"
#include "console/log_table_model.h"
#include "console/ui_text.h"
#include "platform/file_io.h"
#include "platform/open_document.h"

namespace {

// Builds the analysis window and passes data between its fields, a background runner, the table
// model and the report writer. Analyse collects the filter and starts the runner; the result
// returns through OnAnalysed on the user-interface thread, which gives the rows to the model and
// the counts to the chart and the top lists. Header clicks sort inside the model, and ExportTo
// reads the rows back from it, so the report follows the list on screen. The controls must be
// built before the widths, log files and user names are filled in.
constexpr const char* kProtocols[] = {"HTTP", "SOCKS5", "SOCKS4", "POP3", "Telnet", "NEWS",  "FTP",
                                      "REAL", "MMS",    "SMTP",   "MAP",  "HTTPS",  "OTHERS"};

QString LogDirectory() { return QString::fromUtf8(gSettings.LogPath); }

QPushButton* Button(QWidget* parent, const char* text, const char* name) {
    auto* button = new QPushButton(Tr(text), parent);
    button->setObjectName(name);
    // Buttons in a QDialog are auto-default, so Return in the filter field would also press one of
    // them; with this off it just runs Analyse.
    button->setAutoDefault(false);
    return button;
}

QComboBox* EditableList(QWidget* parent, const char* name) {
    auto* list = new QComboBox(parent);
    list->setObjectName(name);
    list->setEditable(true);
    // Typed text is used as it stands but does not join the list. The fixed minimum length below
    // keeps a long entry from widening the dialog.
    list->setInsertPolicy(QComboBox::NoInsert);
    list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    list->setMinimumContentsLength(10);
    return list;
}

QTreeWidget* TopList(QWidget* parent, const char* name, const QString& title) {
    auto* list = new QTreeWidget(parent);
    list->setObjectName(name);
    list->setRootIsDecorated(false);
    list->setHeaderLabels({title, Tr("Requests")});
    list->header()->setStretchLastSection(false);
    list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    list->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    list->setMinimumHeight(110);
    return list;
}

// Replaces the whole list and keeps the order of top, which comes with the highest count first.
// clear() deletes the old items, and the list owns each new one once it is added.
void FillTop(QTreeWidget* list, const std::vector<NameCount>& top) {
    list->clear();
    for (const auto& [name, count] : top) {
        auto* item = new QTreeWidgetItem(
            {QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())), QString::number(count)});
        item->setTextAlignment(1, Qt::AlignRight);
        list->addTopLevelItem(item);
    }
}

std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

}  // namespace

// BuildControls has to run first because the three calls after it work on the widgets it creates.
// ApplyWidths also needs the model attached to the table, since the header gets its columns from
// the model.
LogAnalysisDialog::LogAnalysisDialog(QWidget* parent, QDate today) : QDialog(parent), today_(today) {
    setObjectName("logAnalysisDialog");
    setWindowTitle(Tr("Log Analysis"));
    runner_ = new LogAnalysisRunner(this);
    connect(runner_, &LogAnalysisRunner::finished, this, &LogAnalysisDialog::OnAnalysed);
    BuildControls();
    ApplyWidths();
    FillLogFiles();
    FillUserNames();
    resize(960, 640);
}

// The runner is a child object and would be destroyed only after this class's own members are
// gone. Cancelling here joins the worker and drops a pending result while the dialog is still
// whole.
LogAnalysisDialog::~LogAnalysisDialog() { runner_->Cancel(); }

void LogAnalysisDialog::BuildControls() {
    logFile_ = EditableList(this, "logFile");
    userName_ = EditableList(this, "userName");
    protocol_ = EditableList(this, "protocol");
    protocol_->addItem(QString());
    for (const char* protocol : kProtocols) protocol_->addItem(protocol);
    protocol_->setCurrentIndex(0);
    filter_ = new QLineEdit(this);
    filter_->setObjectName("filter");
    connect(filter_, &QLineEdit::returnPressed, this, &LogAnalysisDialog::Analyse);

    auto* fields = new QGridLayout;
    fields->addWidget(new QLabel(Tr("Log File"), this), 0, 0);
    fields->addWidget(logFile_, 0, 1);
    fields->addWidget(new QLabel(Tr("User name"), this), 0, 2);
    fields->addWidget(userName_, 0, 3);
    fields->addWidget(new QLabel(Tr("Protocol"), this), 1, 0);
    fields->addWidget(protocol_, 1, 1);
    fields->addWidget(new QLabel(Tr("Filter"), this), 1, 2);
    fields->addWidget(filter_, 1, 3);
    fields->setColumnStretch(1, 1);
    fields->setColumnStretch(3, 1);

    model_ = new LogTableModel(this);
    list_ = new QTableView(this);
    list_->setObjectName("resultList");
    // The header has no sections until the model is set, so this precedes any use of column
    // widths.
    list_->setModel(model_);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setShowGrid(true);
    list_->setWordWrap(false);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->verticalHeader()->hide();
    // Fixed row heights: the view never measures a million rows.
    list_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 4);
    QHeaderView* header = list_->horizontalHeader();
    header->setSectionsClickable(true);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    // Sorting is left to the model through OnHeaderClicked; the view's own sorting is not switched
    // on.
    connect(header, &QHeaderView::sectionClicked, this, &LogAnalysisDialog::OnHeaderClicked);

    auto* buttons = new QVBoxLayout;
    QPushButton* analysis = Button(this, "Analysis", "analysisButton");
    QPushButton* exportButton = Button(this, "Export", "exportButton");
    QPushButton* open = Button(this, "Open", "openButton");
    QPushButton* close = Button(this, "Close", "closeButton");
    for (QPushButton* b : {analysis, exportButton, open, close}) buttons->addWidget(b);
    buttons->addStretch(1);
    connect(analysis, &QPushButton::clicked, this, &LogAnalysisDialog::Analyse);
    connect(exportButton, &QPushButton::clicked, this, &LogAnalysisDialog::Export);
    connect(open, &QPushButton::clicked, this, &LogAnalysisDialog::OpenLog);
    connect(close, &QPushButton::clicked, this, &LogAnalysisDialog::CloseKeepingWidths);

    auto* middle = new QHBoxLayout;
    middle->addWidget(list_, 1);
    middle->addLayout(buttons);

    auto* chartBox = new QGroupBox(Tr("Requests per hour"), this);
    chart_ = new LogHourChart(chartBox);
    chart_->setObjectName("hourChart");
    (new QVBoxLayout(chartBox))->addWidget(chart_);
    topUsers_ = TopList(this, "topUsers", Tr("Top users"));
    topSites_ = TopList(this, "topSites", Tr("Top sites"));
    topUsers_->setToolTip(Tr("Top users"));
    topSites_->setToolTip(Tr("Top sites"));
    auto* summary = new QHBoxLayout;
    summary->addWidget(chartBox, 2);
    summary->addWidget(topUsers_, 1);
    summary->addWidget(topSites_, 1);

    status_ = new QLabel(this);
    status_->setObjectName("analysisStatus");
    // Lets the user copy a file name or an error message out of the status line.
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addLayout(middle, 3);
    layout->addLayout(summary, 1);
    layout->addWidget(status_);
}

// Sets the saved column widths, with a wider first column where the default one applies. Once
// CloseKeepingWidths has stored the widened value, it no longer equals the default and is used as
// it is the next time.
void LogAnalysisDialog::ApplyWidths() {
    const LogListWidths widths =
        ParseLogListWidths(ReadProfileString(Settings::IniPath(), "ListWidth", "LogAnalysis", ""));
    for (int c = 0; c < kLogColumns; ++c) list_->horizontalHeader()->resizeSection(c, widths[c]);
    // The default width of the time column was measured for a narrower font than most desktops
    // use; until the user sets a width of their own it is wide enough for a whole time stamp.
    if (widths[0] == kDefaultLogListWidths[0]) {
        // Measures a sample time stamp in the list's font and adds 12 pixels of margin; the larger
        // of this and the default wins, so the column is never narrowed.
        const int stamp = list_->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) + 12;
        list_->horizontalHeader()->resizeSection(0, std::max(widths[0], stamp));
    }
}

void LogAnalysisDialog::FillLogFiles() {
    // Directory order, as the folder lists them.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(gSettings.LogPath, error)) {
        const std::string name = entry.path().filename().string();
        // Accepts "log.txt" and "log" plus anything plus ".txt"; 7 characters is the shortest name
        // in which prefix and ending do not overlap. A directory that cannot be opened leaves the
        // list empty.
        if (name.size() < 7 || name.rfind("log", 0) != 0 || name.compare(name.size() - 4, 4, ".txt") != 0)
            continue;
        if (!entry.is_regular_file(error)) continue;
        logFile_->addItem(QString::fromStdString(name));
    }
    const QString todays =
        gSettings.NewLogDaily ? "log" + today_.toString("yyyyMMdd") + ".txt" : QString("log.txt");
    const int index = logFile_->findText(todays);
    if (index >= 0)
        logFile_->setCurrentIndex(index);
    else
        logFile_->setEditText(todays);
}

void LogAnalysisDialog::FillUserNames() {
    std::vector<Account> accounts;
    AccountManager::Instance().GetAccounts(accounts);
    // The blank first entry lets the dialog start with no user name chosen.
    userName_->addItem(QString());
    for (const Account& account : accounts) userName_->addItem(QString::fromUtf8(account.UserName));
    userName_->setCurrentIndex(0);
}

// Takes the text of the field, so a typed name works like a listed one; both are joined to the log
// directory.
QString LogAnalysisDialog::LogFilePath() const { return LogDirectory() + "/" + logFile_->currentText(); }

bool LogAnalysisDialog::AnalysisRunning() const { return runner_->Running(); }

// Starts an analysis with the fields as they are now and returns at once. Calling it again during
// a run is allowed: the runner cancels the earlier one and drops its result.
void LogAnalysisDialog::Analyse() {
    LogFilter filter;
    filter.user = Utf8(userName_->currentText());
    filter.protocol = Utf8(protocol_->currentText());
    filter.text = Utf8(filter_->text());
    // Kept apart from the field, which the user may change while the worker reads, so that later
    // messages name the file that was analysed. As a cancelled result is not delivered, this name
    // belongs to the result that arrives.
    analysedName_ = logFile_->currentText();
    status_->setText(Tr("Reading %1 ...").arg(analysedName_));
    runner_->Start(Utf8(LogFilePath()), filter);
}

// Shows a finished analysis and emits analysisFinished on both paths, so a waiting caller is also
// released when the file could not be opened.
void LogAnalysisDialog::OnAnalysed(std::shared_ptr<const AnalysisResult> result) {
    if (!result->opened) {
        // The list stays as it was.
        status_->setText(Tr("The log file could not be opened: %1").arg(analysedName_));
        emit analysisFinished();
        return;
    }
    model_->SetResult(result);
    // The new rows come in file order, so an arrow left from an earlier sort would be wrong.
    list_->horizontalHeader()->setSortIndicatorShown(false);
    ShowSummary(result->summary);
    // The first number counts the rows that passed the filter, the second every line read: 42
    // matches in a log of 10000 lines give "42 of 10000 lines listed".
    status_->setText(
        Tr("%1: %2 of %3 lines listed").arg(analysedName_).arg(result->rows.size()).arg(result->linesRead));
    emit analysisFinished();
}

void LogAnalysisDialog::ShowSummary(const LogSummary& summary) {
    chart_->SetCounts(summary.perHour);
    FillTop(topUsers_, summary.topUsers);
    FillTop(topSites_, summary.topSites);
}

void LogAnalysisDialog::OnHeaderClicked(int column) {
    model_->SortByColumn(column);
    // Without a sort column in the model there is no order to show, so the header is left alone.
    // Otherwise the direction is read back from the model, which keeps arrow and rows in
    // agreement.
    if (model_->SortColumn() < 0) return;
    QHeaderView* header = list_->horizontalHeader();
    header->setSortIndicatorShown(true);
    header->setSortIndicator(column, model_->Descending() ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void LogAnalysisDialog::Export() {
    const QString proposed = LogDirectory() + "/analysis" + today_.toString("yyyyMMdd") + ".htm";
    QFileDialog chooser(this, Tr("Export"), proposed,
                        Tr("Report Files (*.htm)") + ";;" + Tr("All Files (*.*)"));
    chooser.setObjectName("reportFileDialog");
    chooser.setAcceptMode(QFileDialog::AcceptSave);
    chooser.setFileMode(QFileDialog::AnyFile);
    // Added by the file dialog when the typed name has no extension.
    chooser.setDefaultSuffix("htm");
    chooser.selectFile(proposed);
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return;
    ExportTo(chooser.selectedFiles().front());
}

// Works on the result the model holds at this moment, which may have arrived while the file dialog
// was open. Before the first analysis there is none, and the report is written with no rows and
// zero counts. The headings are translated here and passed in as UTF-8.
bool LogAnalysisDialog::ExportTo(const QString& path) {
    LogReportTexts texts;
    texts.perHour = Utf8(Tr("Requests per hour"));
    texts.topUsers = Utf8(Tr("Top users"));
    texts.topSites = Utf8(Tr("Top sites"));
    texts.requests = Utf8(Tr("Requests"));
    texts.userName = Utf8(Tr("User name"));
    texts.site = Utf8(Tr("Site"));
    const AnalysisResult* result = model_->Result();
    const std::string html = LogReportHtml(result ? model_->RowsShown() : std::vector<const LogRow*>{},
                                           result ? result->summary : LogSummary{}, texts);
    // The report repeats the request log, which only its owner may read.
    if (!ReplaceFileAtomically(Utf8(path), html, 0600)) {
        status_->setText(Tr("The report could not be written: %1").arg(path));
        return false;
    }
    // The report exists by now, so a failure to open it changes the message but not the return
    // value.
    if (!OpenDocument(Utf8(path)))
        status_->setText(Tr("The report was written to %1; no program to open it was found.").arg(path));
    else
        status_->setText(Tr("The report was written to %1.").arg(path));
    return true;
}

// Opens the file named in the field now, which need not be the one whose rows are listed.
void LogAnalysisDialog::OpenLog() { OpenDocument(Utf8(LogFilePath())); }

void LogAnalysisDialog::CloseKeepingWidths() {
    LogListWidths widths{};
    // Sizes are read by logical column, the same index ApplyWidths uses to set them.
    for (int c = 0; c < kLogColumns; ++c) widths[c] = list_->horizontalHeader()->sectionSize(c);
    WriteProfileString(Settings::IniPath(), "ListWidth", "LogAnalysis", JoinLogListWidths(widths));
    accept();
}

// Blocks until the dialog closes. The dialog lives on the stack, so leaving here runs its
// destructor, which stops an analysis still in progress.
void RunLogAnalysisDialog(QWidget* parent) {
    LogAnalysisDialog dialog(parent);
    dialog.exec();
}
