// The Account manager's widgets, on working copies of the account store's lists.
#include "console/account_manager_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "accounts/account_manager.h"
#include "accounts/local_time.h"
#include "config/fixed_text.h"
#include "config/host_link.h"
#include "config/profile_file.h"
#include "config/settings.h"
#include "console/account_editor_dialog.h"
#include "console/auto_scan_dialog.h"
#include "console/click_label.h"
#include "console/engine_link.h"
#include "console/flow_stats.h"
#include "console/message_boxes.h"
#include "console/send_message_dialog.h"
#include "console/time_schedule_dialog.h"
#include "console/ui_text.h"
#include "console/web_filter_dialog.h"
#include "platform/file_io.h"
#include "platform/open_document.h"
#include "platform/program_dir.h"
#include "platform/system_users.h"

namespace {

// Item data role, stored on column 0, that holds a row's index into accounts_. Sorting moves rows
// but not accounts, so code that goes from a row to its account must read this value and must not
// use the row's position.
constexpr int kIndexRole = Qt::UserRole;
// An accounts file larger than this is no file the store would read either.
constexpr std::size_t kMaxImportSize = 256u << 20;

// The live accounts file in the program directory: ImportFrom replaces it, ExportTo copies it, and
// both file dialogs start at it.
QString AccInfoPath() { return QString::fromStdString(ProgramDirectory()) + "/AccInfo.ini"; }

QString FileFilter() { return Tr("Account File(*.ini)") + ";;" + Tr("All Files (*.*)"); }

// Rows sort by the list's sort column; the IP column as numbers.
class AccountRow : public QTreeWidgetItem {
  public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // Qt calls this while sorting. The column comes from the header's sort indicator, which
    // SortByColumn sets; an item outside a tree falls back to column 0.
    bool operator<(const QTreeWidgetItem& other) const override {
        const int column = treeWidget() ? treeWidget()->header()->sortIndicatorSection() : 0;
        return AccountCellLess(column, text(column).toStdString(), other.text(column).toStdString());
    }
};

// Double-clicks (also on the empty part of the list) and Ctrl+right-clicks of the list.
class ListClicks : public QObject {
  public:
    // The parent owns the filter, so callbacks that capture the parent cannot outlive it.
    ListClicks(QObject* parent, std::function<void(Qt::KeyboardModifiers)> doubleClick,
               std::function<void()> ctrlRight)
        : QObject(parent), doubleClick_(std::move(doubleClick)), ctrlRight_(std::move(ctrlRight)) {}

  protected:
    // Returning true consumes the event, so the list does not also apply its own double-click or
    // context-menu handling. Everything else goes on to the base class.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonDblClick) {
            doubleClick_(static_cast<QMouseEvent*>(event)->modifiers());
            return true;
        }
        // A context-menu event without Ctrl falls through here and reaches the list unchanged.
        if (event->type() == QEvent::ContextMenu &&
            (static_cast<QContextMenuEvent*>(event)->modifiers() & Qt::ControlModifier)) {
            ctrlRight_();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void(Qt::KeyboardModifiers)> doubleClick_;
    std::function<void()> ctrlRight_;
};

// The object name is the key by which Button finds the widget again. Auto-default is turned off
// because QDialog would otherwise let a focused button take the Enter key from OK.
QPushButton* MakeButton(QWidget* parent, const char* english, const char* name) {
    auto* b = new QPushButton(Tr(english), parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    return b;
}

}  // namespace

// The widgets have to exist before TakeStore, which fills them from the store.
AccountManagerDialog::AccountManagerDialog(EngineLink* link, QWidget* parent) : QDialog(parent), link_(link) {
    setObjectName("accountManager");
    gSettings.Load();
    BuildControls();
    TakeStore();
}

void AccountManagerDialog::BuildControls() {
    setWindowTitle(Tr("Account Manager"));
    category_ = new QComboBox(this);
    category_->setObjectName("permitCategory");
    // Just the first two entries are offered, since the rest of the dialog knows two states: index
    // 0 and index 1, saved by accept as AuthModel 0 or 1.
    const QStringList categories = TrResourceList(123);
    category_->addItems(categories.mid(0, 2));
    authType_ = new QComboBox(this);
    authType_->setObjectName("authType");
    authType_->addItems(TrResourceList(124));
    // Appended last because the position in this box is itself the AuthType value that is saved
    // and handed to new accounts; inserting an entry earlier would change the meaning of stored
    // numbers.
    authType_->addItem(Tr("IP + MAC"));
    systemUsers_ = new QCheckBox(Tr("NT User Auth Domain:"), this);
    systemUsers_->setObjectName("systemUsers");
    systemUsers_->setToolTip(
        Tr("The members of this system group become accounts whose password the system checks "
           "(\".\": every user with a login shell)."));
    domain_ = new QLineEdit(this);
    domain_->setObjectName("systemGroup");
    domain_->setMaxLength(1023);
    connect(category_, &QComboBox::currentIndexChanged, this, &AccountManagerDialog::UpdateEnables);
    // Connected to clicked, which setChecked does not emit. With toggled, ShowOptions would add or
    // remove accounts just by displaying the stored state.
    connect(systemUsers_, &QCheckBox::clicked, this, &AccountManagerDialog::OnSystemUsersToggled);

    auto* options = new QGridLayout;
    options->addWidget(new QLabel(Tr("Permit Category:"), this), 0, 0);
    options->addWidget(category_, 0, 1);
    options->addWidget(new QLabel(Tr("Auth Type:"), this), 0, 2);
    options->addWidget(authType_, 0, 3);
    options->addWidget(systemUsers_, 1, 0);
    options->addWidget(domain_, 1, 1, 1, 3);

    list_ = new QTreeWidget(this);
    list_->setObjectName("accountList");
    list_->setRootIsDecorated(false);
    list_->setAllColumnsShowFocus(true);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setUniformRowHeights(true);
    // Grid lines between the cells.
    list_->setStyleSheet(
        "QTreeView::item { border-right: 1px solid palette(mid); border-bottom: 1px solid "
        "palette(mid); }");
    // The titles must come in the order of AccountColumn; "Auth" is appended to match kColumnAuth,
    // the last column.
    QStringList headers = TrResourceList(102);
    headers << Tr("Auth");
    list_->setHeaderLabels(headers);
    const ColumnWidths widths =
        ParseColumnWidths(ReadProfileString(Settings::IniPath(), "ListWidth", "Account", ""));
    // The "Group" column is narrower than the style's smallest section by default.
    list_->header()->setMinimumSectionSize(10);
    for (int i = 0; i < kAccountColumns; ++i) list_->setColumnWidth(i, widths[static_cast<std::size_t>(i)]);
    // Sorting happens only on a header click. Qt's automatic sorting stays off, so a row added or
    // changed later keeps its place until the next click instead of jumping while rows are being
    // walked.
    list_->header()->setSectionsClickable(true);
    list_->header()->setSortIndicatorShown(false);
    connect(list_->header(), &QHeaderView::sectionClicked, this, &AccountManagerDialog::SortByColumn);
    auto* clicks = new ListClicks(
        this,
        [this](Qt::KeyboardModifiers keys) {
            // A double-click on the empty part reaches NewAccount because a plain press there
            // clears an extended selection; on a row, that row is selected by the first press and
            // gets edited.
            if (keys & Qt::ControlModifier)
                SendMessageToFocused();
            else if (list_->selectedItems().isEmpty())
                NewAccount();
            else
                EditAccount();
        },
        [this] { SendMessageToFocused(); });
    // The filter goes on the viewport because that is the widget of an item view that receives the
    // mouse events.
    list_->viewport()->installEventFilter(clicks);

    auto* countRow = new QHBoxLayout;
    countRow->addWidget(new QLabel(Tr("User Count:"), this));
    count_ = new ClickLabel("0", this);
    count_->setObjectName("userCount");
    count_->setToolTip(Tr("Double-click: write MACAddress.txt"));
    connect(count_, &ClickLabel::doubleClicked, this, [this] { WriteMacList(); });
    countRow->addWidget(count_);
    countRow->addStretch(1);

    // The order matters twice: the connects below address the buttons by position, and the grid is
    // filled five to a row, so "Flow Stats" at 7 lands in row 1, column 2. UpdateEnables uses the
    // object names.
    const std::pair<const char*, const char*> names[] = {{"New", "newButton"},
                                                         {"Edit", "editButton"},
                                                         {"Delete", "deleteButton"},
                                                         {"Select All", "selectAllButton"},
                                                         {"Auto Scan", "autoScanButton"},
                                                         {"Web Filter", "webFilterButton"},
                                                         {"Time Schedule", "timeScheduleButton"},
                                                         {"Flow Stats", "flowStatsButton"},
                                                         {"Import", "importButton"},
                                                         {"Export", "exportButton"}};
    auto* actions = new QGridLayout;
    QPushButton* made[10];
    for (int i = 0; i < 10; ++i) {
        made[i] = MakeButton(this, names[i].first, names[i].second);
        actions->addWidget(made[i], i / 5, i % 5);
    }
    connect(made[0], &QPushButton::clicked, this, &AccountManagerDialog::NewAccount);
    connect(made[1], &QPushButton::clicked, this, &AccountManagerDialog::EditAccount);
    // False makes DeleteAccounts ask before it removes anything.
    connect(made[2], &QPushButton::clicked, this, [this] { DeleteAccounts(false); });
    connect(made[3], &QPushButton::clicked, this, &AccountManagerDialog::SelectAll);
    connect(made[4], &QPushButton::clicked, this, &AccountManagerDialog::OpenAutoScan);
    connect(made[5], &QPushButton::clicked, this, &AccountManagerDialog::OpenWebFilters);
    connect(made[6], &QPushButton::clicked, this, &AccountManagerDialog::OpenSchedules);
    connect(made[7], &QPushButton::clicked, this, &AccountManagerDialog::OpenFlowStats);
    connect(made[8], &QPushButton::clicked, this, &AccountManagerDialog::ImportChosen);
    connect(made[9], &QPushButton::clicked, this, &AccountManagerDialog::ExportChosen);

    auto* ok = MakeButton(this, "OK", "okButton");
    ok->setDefault(true);
    auto* close = MakeButton(this, "Close", "closeButton");
    connect(ok, &QPushButton::clicked, this, &AccountManagerDialog::accept);
    connect(close, &QPushButton::clicked, this, &AccountManagerDialog::reject);
    auto* closing = new QHBoxLayout;
    closing->addLayout(countRow);
    closing->addStretch(1);
    closing->addWidget(ok);
    closing->addWidget(close);

    auto* column = new QVBoxLayout(this);
    column->addLayout(options);
    column->addWidget(list_, 1);
    column->addLayout(actions);
    column->addLayout(closing);
    resize(900, 520);
}

// Gives null for a name that no button has, so callers test the result.
QPushButton* AccountManagerDialog::Button(const char* name) const { return findChild<QPushButton*>(name); }

// Replaces the three working lists with the store's, dropping edits not yet accepted. All three
// are fetched before FillList, because the row texts take schedule and filter names from the other
// two lists.
void AccountManagerDialog::TakeStore() {
    AccountManager& store = AccountManager::Instance();
    store.GetAccounts(accounts_);
    store.GetSchedules(schedules_);
    store.GetFilters(filters_);
    ShowOptions();
    FillList();
}

// Signals of the category box are blocked so that UpdateEnables does not run halfway, before the
// system-users box it reads has been set; it is called once at the end instead.
void AccountManagerDialog::ShowOptions() {
    AccountManager& store = AccountManager::Instance();
    category_->blockSignals(true);
    category_->setCurrentIndex(store.AuthModel.load() == 0 ? 0 : 1);
    category_->blockSignals(false);
    const int type = store.AuthType.load();
    // A stored type outside the box's entries, such as -1, shows as entry 0, and accept then saves
    // 0.
    authType_->setCurrentIndex(type >= 0 && type < authType_->count() ? type : 0);
    systemUsers_->setChecked(store.NTUserAuth.load() != 0);
    // The length is bounded by the array size, so a text that fills the whole field without a
    // terminator is not read past its end.
    domain_->setText(QString::fromUtf8(store.NTDomain,
                                       static_cast<int>(::strnlen(store.NTDomain, sizeof store.NTDomain))));
    UpdateEnables();
}

// Accounts can be worked on only in category 1; Flow Stats, Import and Export stay usable in both.
// The group name is locked while the box is on, because it is read for the user list at the moment
// the box is switched on: choosing another group means switching off, which removes the system
// accounts, and on again.
void AccountManagerDialog::UpdateEnables() {
    const bool only = category_->currentIndex() == 1;
    authType_->setEnabled(only);
    list_->setEnabled(only);
    for (const char* name : {"newButton", "editButton", "deleteButton", "timeScheduleButton",
                             "webFilterButton", "autoScanButton", "selectAllButton"})
        if (QPushButton* b = Button(name)) b->setEnabled(only);
    domain_->setEnabled(!systemUsers_->isChecked());
}

// Index must be a valid position in accounts_. The row has no owner until the caller adds it to
// list_, which then deletes it.
QTreeWidgetItem* AccountManagerDialog::MakeRow(int index) const {
    auto* row = new AccountRow;
    const auto texts = AccountRowTexts(accounts_[static_cast<std::size_t>(index)], schedules_, filters_);
    for (int c = 0; c < kAccountColumns; ++c)
        row->setText(c, QString::fromStdString(texts[static_cast<std::size_t>(c)]));
    row->setData(0, kIndexRole, index);
    return row;
}

// Rebuilds the rows in account order, so selection and any sorting are lost. Needed whenever
// accounts_ was replaced or shifted as a whole, since the old rows would carry stale indexes.
void AccountManagerDialog::FillList() {
    list_->clear();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<int>(accounts_.size()));
    for (std::size_t i = 0; i < accounts_.size(); ++i) rows.append(MakeRow(static_cast<int>(i)));
    list_->addTopLevelItems(rows);
    UpdateCount();
}

// Finds the row by its stored index, as sorting may have put it anywhere. When no row has the
// index, the account is new and gets a row at the end. An index outside accounts_ is ignored.
void AccountManagerDialog::RefreshRow(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= accounts_.size()) return;
    for (int r = 0; r < list_->topLevelItemCount(); ++r) {
        QTreeWidgetItem* item = list_->topLevelItem(r);
        if (item->data(0, kIndexRole).toInt() != index) continue;
        const auto texts = AccountRowTexts(accounts_[static_cast<std::size_t>(index)], schedules_, filters_);
        for (int c = 0; c < kAccountColumns; ++c)
            item->setText(c, QString::fromStdString(texts[static_cast<std::size_t>(c)]));
        return;
    }
    list_->addTopLevelItem(MakeRow(index));
    UpdateCount();
}

// Rewrites texts in place, which keeps selection, order and stored indexes. It adds and removes no
// rows, so it suits changes of content, not of the number of accounts.
void AccountManagerDialog::RefreshAllRows() {
    for (int r = 0; r < list_->topLevelItemCount(); ++r) {
        QTreeWidgetItem* item = list_->topLevelItem(r);
        const int index = item->data(0, kIndexRole).toInt();
        if (index < 0 || static_cast<std::size_t>(index) >= accounts_.size()) continue;
        const auto texts = AccountRowTexts(accounts_[static_cast<std::size_t>(index)], schedules_, filters_);
        for (int c = 0; c < kAccountColumns; ++c)
            item->setText(c, QString::fromStdString(texts[static_cast<std::size_t>(c)]));
    }
}

void AccountManagerDialog::UpdateCount() { count_->setText(QString::number(list_->topLevelItemCount())); }

// Gives the account indexes in displayed order: three accounts sorted so that the last comes first
// could give 2, 0, 1.
std::vector<int> AccountManagerDialog::RowIndexes() const {
    std::vector<int> indexes;
    for (int r = 0; r < list_->topLevelItemCount(); ++r)
        indexes.push_back(list_->topLevelItem(r)->data(0, kIndexRole).toInt());
    return indexes;
}

// --- the list's commands ---

void AccountManagerDialog::OpenEditor(int index) {
    // An index equal to accounts_.size() stands for a new account. The editor changes lists of its
    // own, and the two connections below bring its saves back; they may capture it by reference
    // because both end with this function.
    AccountEditorDialog editor(accounts_, schedules_, filters_, index, authType_->currentIndex(), this);
    // Only the saved record is copied: a group with a thousand members reports a thousand.
    connect(&editor, &AccountEditorDialog::accountSaved, this, [this, &editor](int saved) {
        const std::vector<Account>& edited = editor.Accounts();
        if (saved < 0 || static_cast<std::size_t>(saved) >= edited.size()) return;
        // Equal sizes mean an existing record was saved. Otherwise the list grew: with 4 accounts
        // here and 5 in the editor, the whole list is taken, and RefreshRow(4) finds no row and
        // appends one.
        if (edited.size() == accounts_.size())
            accounts_[static_cast<std::size_t>(saved)] = edited[static_cast<std::size_t>(saved)];
        else
            accounts_ = edited;
        RefreshRow(saved);
    });
    // Rows drawn by the handler above use the schedules and filters held here at that moment; the
    // RefreshAllRows after exec redraws them with the lists taken over here.
    connect(&editor, &AccountEditorDialog::saveDone, this, [this, &editor] {
        schedules_ = editor.Schedules();
        filters_ = editor.Filters();
        // Records deleted with the editor's "E" moved other accounts' indexes too.
        if (editor.RecordsRenumbered()) accounts_ = editor.Accounts();
    });
    editor.exec();
    // A filter or schedule renamed in the editor shows in every row that names it.
    RefreshAllRows();
}

void AccountManagerDialog::NewAccount() {
    // The button is disabled in the other category, but the list's double-click handler also ends
    // here, so the check is repeated.
    if (category_->currentIndex() != 1) return;
    OpenEditor(static_cast<int>(accounts_.size()));
}

void AccountManagerDialog::EditAccount() {
    if (category_->currentIndex() != 1) return;
    QList<QTreeWidgetItem*> selected = list_->selectedItems();
    // The current row can be unselected, for example after a Ctrl+click that deselects it. It is
    // edited only while selected; otherwise the first selected row is.
    QTreeWidgetItem* item = list_->currentItem() && list_->currentItem()->isSelected() ? list_->currentItem()
                            : selected.isEmpty()                                       ? nullptr
                                                                                       : selected.first();
    if (item == nullptr) return;
    OpenEditor(item->data(0, kIndexRole).toInt());
}

void AccountManagerDialog::DeleteAccounts(bool confirmed) {
    QList<QTreeWidgetItem*> selected = list_->selectedItems();
    if (selected.isEmpty()) return;
    if (!confirmed && !AskYesNo(this, TrResource(114), TrResource(118), "deleteQuestion")) return;
    // The indexes are collected before qDeleteAll, which destroys the items holding them; deleting
    // an item also takes it out of the list.
    std::vector<int> removed;
    for (QTreeWidgetItem* item : selected) removed.push_back(item->data(0, kIndexRole).toInt());
    qDeleteAll(selected);
    RemoveAccountsAt(accounts_, removed);
    // Later accounts moved up: each row's index drops by the number of removed ones before it.
    std::sort(removed.begin(), removed.end());
    for (int r = 0; r < list_->topLevelItemCount(); ++r) {
        QTreeWidgetItem* item = list_->topLevelItem(r);
        const int index = item->data(0, kIndexRole).toInt();
        // The binary search needs the sorted list. With accounts 1 and 3 removed, the row of
        // account 4 has two removed ones before it and becomes 2, while the row of account 0 stays
        // 0.
        const int before =
            static_cast<int>(std::lower_bound(removed.begin(), removed.end(), index) - removed.begin());
        item->setData(0, kIndexRole, index - before);
    }
    if (QPushButton* b = Button("newButton")) b->setEnabled(true);
    UpdateCount();
}

void AccountManagerDialog::SelectAll() {
    list_->selectAll();
    // The click left the focus on the button; moving it to the list lets the keyboard act on the
    // selection.
    list_->setFocus();
}

// A click on the column sorted last turns the order round, and another column starts ascending:
// coming from elsewhere, IP, IP, MAC gives ascending, descending, ascending. Only rows move;
// accounts_ keeps its order and is saved in it.
void AccountManagerDialog::SortByColumn(int column) {
    sortAscending_ = column == sortColumn_ ? !sortAscending_ : true;
    sortColumn_ = column;
    const Qt::SortOrder order = sortAscending_ ? Qt::AscendingOrder : Qt::DescendingOrder;
    // AccountRow's comparison reads its column from this indicator, so it must be set even though
    // the header does not display it.
    list_->header()->setSortIndicator(column, order);
    list_->sortItems(column, order);
}

// Uses the current row, selected or not, and takes the recipient's name from its text.
void AccountManagerDialog::SendMessageToFocused() {
    QTreeWidgetItem* item = list_->currentItem();
    if (item == nullptr) return;
    RunSendMessageDialog(this, link_, item->text(kColumnUserName));
}

// Switching on adds the group's users whose names are not taken yet; switching off removes every
// account with the system password marker, including those that came from the store. Both can
// change many positions, hence the full FillList. The store sees none of it until accept.
void AccountManagerDialog::OnSystemUsersToggled(bool on) {
    if (on) {
        const std::vector<std::string> users = ListSystemUsers(domain_->text().trimmed().toStdString());
        AddSystemUsers(accounts_, users, DateTimeText(LocalNow()));
    } else {
        RemoveSystemUsers(accounts_);
    }
    FillList();
    UpdateEnables();
}

// Each machine reported by the scan is added at once, so closing the scan dialog does not take
// back those already found.
void AccountManagerDialog::OpenAutoScan() {
    AutoScanDialog scan(
        [this](uint32_t address, const LanAnswer& answer) {
            AddScanned(address, answer.computerName, answer.mac);
        },
        this);
    scan.exec();
}

void AccountManagerDialog::AddScanned(uint32_t address, const std::string& computerName,
                                      const std::string& mac) {
    // A machine that an account already identifies is not added twice.
    if (AddressHasAccount(accounts_, address, mac)) return;
    accounts_.push_back(ScannedAccount(accounts_, computerName, address, mac, authType_->currentIndex(),
                                       DateTimeText(LocalNow())));
    // The new account is at the back of accounts_, so with 7 accounts before, its index is 7. The
    // row goes to the end whatever the current sort order.
    list_->addTopLevelItem(MakeRow(static_cast<int>(accounts_.size()) - 1));
    UpdateCount();
}

// Accounts name their filter and schedule by position: when records were deleted, the accounts
// follow theirs to its new place (or to none), instead of silently taking a neighbour's.
void AccountManagerDialog::OpenWebFilters() {
    RecordListOutcome outcome;
    if (!RunWebFilterDialog(this, filters_, 0, &outcome)) return;
    // The positions map old places to new ones: with 0, -1, 1 an account using filter 2 now uses
    // 1, and one using filter 1 gets -1. This must run exactly once per outcome, as a second pass
    // would move the account at 1 on to -1.
    RenumberRecordIndexes(accounts_, &Account::WebFilter, outcome.positions);
    RefreshAllRows();
}

// Works as OpenWebFilters does, on the TimeSchedule field. A dialog that returns false leaves
// accounts and rows alone.
void AccountManagerDialog::OpenSchedules() {
    RecordListOutcome outcome;
    if (!RunTimeScheduleDialog(this, schedules_, 0, &outcome)) return;
    RenumberRecordIndexes(accounts_, &Account::TimeSchedule, outcome.positions);
    RefreshAllRows();
}

// The leading :: picks the free function; without it the name would find this method.
void AccountManagerDialog::OpenFlowStats() { ::OpenFlowStats(link_); }

// --- files ---

bool AccountManagerDialog::WriteMacList(bool openFolder) {
    // Built from the rows rather than from accounts_, so the file has the order and texts on
    // screen, including changes not yet accepted.
    std::vector<MacListRow> rows;
    for (int r = 0; r < list_->topLevelItemCount(); ++r) {
        QTreeWidgetItem* item = list_->topLevelItem(r);
        rows.push_back({item->text(kColumnUserName).toStdString(), item->text(kColumnIp).toStdString(),
                        item->text(kColumnMac).toStdString()});
    }
    const std::string path = ProgramDirectory() + "/MACAddress.txt";
    // Readable by other users, unlike the accounts file, which is written with 0600.
    if (!ReplaceFileAtomically(path, MacListText(rows), 0644)) {
        ShowNotice(this, TrResource(114),
                   Tr("The file could not be written:") + "\n\n" + QString::fromStdString(path));
        return false;
    }
    if (openFolder) OpenDocument(ProgramDirectory() + "/");
    return true;
}

// Content is read and checked in full before the live file is replaced, so a refused file changes
// nothing. A successful import takes effect at once: the dialog's unsaved edits are replaced, and
// Close does not undo it.
bool AccountManagerDialog::ImportFrom(const QString& path) {
    std::string content;
    // One byte more than the limit is requested so that an oversized file shows itself: exactly
    // 268435456 bytes pass, one more is refused by the size test.
    if (!ReadRegularFile(path.toStdString(), kMaxImportSize + 1, content) ||
        content.size() > kMaxImportSize) {
        ShowNotice(this, Tr("Import"), Tr("The file could not be read:") + "\n\n" + path);
        return false;
    }
    if (!LooksLikeAccountsFile(content)) {
        ShowNotice(this, Tr("Import"),
                   Tr("This is not an accounts file: it has no [System] section with a UserCount. The "
                      "accounts were not changed.") +
                       "\n\n" + path);
        return false;
    }
    // Only the owner may read the file, since accounts carry passwords; ExportTo gives its copy
    // the same mode.
    if (!ReplaceFileAtomically(AccInfoPath().toStdString(), content, 0600)) {
        ShowNotice(this, Tr("Import"), Tr("The file could not be written:") + "\n\n" + AccInfoPath());
        return false;
    }
    // The store must read the new file first, because TakeStore copies from the store and not from
    // the file.
    AccountManager::Instance().LoadAccounts();
    TakeStore();
    // The engine of a service reads the new file now, so that the proxy and the file agree.
    if (link_) {
        // The pointer is copied so that the posted job does not capture this; the dialog may be
        // closed before the job runs.
        EngineLink* link = link_;
        link_->Post([link] { link->Request(kLinkReloadAccounts, {}, false); });
    }
    return true;
}

// Copies the accounts file as it is on disk, so edits in this dialog are not part of an export
// until OK has written them.
bool AccountManagerDialog::ExportTo(const QString& path) {
    std::string content;
    if (!ReadRegularFile(AccInfoPath().toStdString(), kMaxImportSize, content)) {
        ShowNotice(this, Tr("Export"), Tr("The file could not be read:") + "\n\n" + AccInfoPath());
        return false;
    }
    if (!ReplaceFileAtomically(path.toStdString(), content, 0600)) {
        ShowNotice(this, Tr("Export"), Tr("The file could not be written:") + "\n\n" + path);
        return false;
    }
    return true;
}

void AccountManagerDialog::ImportChosen() {
    // An empty path means that the user cancelled.
    const QString path = QFileDialog::getOpenFileName(this, Tr("Import"), AccInfoPath(), FileFilter());
    if (!path.isEmpty()) ImportFrom(path);
}

void AccountManagerDialog::ExportChosen() {
    const QString path = QFileDialog::getSaveFileName(this, Tr("Export"), AccInfoPath(), FileFilter());
    if (!path.isEmpty()) ExportTo(path);
}

// --- closing ---

void AccountManagerDialog::SaveWidths() {
    ColumnWidths widths{};
    // Saved by column number in the form BuildControls parses at the next opening. Only accept
    // calls this, so Close discards changed widths.
    for (int i = 0; i < kAccountColumns; ++i) widths[static_cast<std::size_t>(i)] = list_->columnWidth(i);
    WriteProfileString(Settings::IniPath(), "ListWidth", "Account", ColumnWidthsText(widths));
}

// The options and lists go into the store first, because WriteAccountsFile writes what the store
// holds. When writing fails, the dialog stays open with its working copies for another try, and
// neither the announcement nor the settings and widths are reached.
void AccountManagerDialog::accept() {
    AccountManager& store = AccountManager::Instance();
    store.AuthModel = category_->currentIndex() == 0 ? 0 : 1;
    store.AuthType = authType_->currentIndex();
    store.NTUserAuth = systemUsers_->isChecked() ? 1 : 0;
    CopyText(store.NTDomain, domain_->text().toStdString());
    store.SetAccounts(accounts_);
    store.SetSchedules(schedules_);
    store.SetFilters(filters_);
    // The file is written here, so that nothing is lost when the console ends right after;
    // telling the engine to reload it waits on the channel and goes to the link's worker.
    if (!store.WriteAccountsFile()) {
        ShowNotice(this, TrResource(114),
                   Tr("The accounts could not be saved to the file:") + "\n\n" + AccInfoPath(),
                   QMessageBox::Critical);
        return;
    }
    // The job goes through Instance() and captures nothing, so it does not depend on this dialog.
    // Without a link, or when Post refuses the job, the announcement is made directly on this
    // thread.
    if (link_ == nullptr || !link_->Post([] { AccountManager::Instance().AnnounceAccountsChanged(); }))
        store.AnnounceAccountsChanged();
    gSettings.Save();
    SaveWidths();
    QDialog::accept();
}

// Blocks until the dialog is closed. The result is not needed, because accept has already saved
// everything by then. A null link is allowed: import and OK check for it.
void RunAccountManagerDialog(QWidget* parent, EngineLink* link) {
    AccountManagerDialog dialog(link, parent);
    dialog.exec();
}
