// The Account editor's widgets, bound to EditorValues.
#include "console/account_editor_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <climits>

#include "accounts/local_time.h"
#include "accounts/group_rule.h"
#include "config/fixed_text.h"
#include "console/get_address_dialog.h"
#include "console/message_boxes.h"
#include "console/time_schedule_dialog.h"
#include "console/ui_text.h"
#include "console/web_filter_dialog.h"

namespace {

// The dialog edits one account on its own copies of the account, schedule and filter lists. The
// constructor builds the widgets, fills the record lists, then shows either the account at index_
// or a proposed new one. ShowValues and ReadControls carry EditorValues to and from the widgets,
// and UpdateEnables derives from the boxes what may be edited. Save reads, checks and stores the
// values in accounts_, then signals what changed; OK and New go through it too. An index_ equal to
// the list length means an account not yet added. The labels here pair by position with
// kServiceBits.
const char* const kServiceLabels[7] = {"WWW", "Mail", "Telnet", "Remote Dial-up", "FTP", "SOCKS", "Others"};

QCheckBox* Box(QWidget* parent, const char* english, const char* name) {
    auto* box = new QCheckBox(Tr(english), parent);
    box->setObjectName(name);
    return box;
}

QLineEdit* Field(QWidget* parent, const char* name, int maxLength) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setMaxLength(maxLength);
    return field;
}

// Auto-default is off because a QDialog's push buttons would otherwise claim the Enter key when
// focused; Enter is meant for OK.
QPushButton* SmallButton(QWidget* parent, const QString& text, const char* name) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    b->setMaximumWidth(30);
    return b;
}

// -1 (unlimited) and up, one per step.
QSpinBox* Limit(QWidget* parent, const char* name) {
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(name);
    // A spin box starts with the range 0 to 99 and clamps to it, so without this line -1 would
    // show as 0 and 500 as 99.
    spin->setRange(-1, INT_MAX);
    spin->setSingleStep(1);
    return spin;
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

LocalDateTime Now() {
    const std::tm t = LocalNow();
    // tm_year counts from 1900 and tm_mon from 0: 124 and 0 become the year 2024 and month 1.
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

}  // namespace

// The lists are taken by value, so edits stay inside the dialog until the owner reads them back
// through Accounts(), Schedules() and Filters().
AccountEditorDialog::AccountEditorDialog(std::vector<Account> accounts, std::vector<TimeSchedule> schedules,
                                         std::vector<WebFilterRecord> filters, int index, int authType,
                                         QWidget* parent)
    : QDialog(parent),
      accounts_(std::move(accounts)),
      schedules_(std::move(schedules)),
      filters_(std::move(filters)),
      index_(index),
      authType_(authType) {
    setObjectName("accountEditor");
    // The order matters: the widget pointers have no value before BuildControls, and ShowValues
    // limits the filter and schedule choice by the record counts FillRecordLists sets.
    BuildControls();
    FillRecordLists();
    // A negative index is handled like one past the end: StartNew replaces it with the list
    // length.
    if (index_ >= 0 && static_cast<std::size_t>(index_) < accounts_.size())
        ShowValues(LoadEditorValues(accounts_[static_cast<std::size_t>(index_)]));
    else
        StartNew();
}

void AccountEditorDialog::BuildControls() {
    setWindowTitle(Tr("Account"));
    // The field limits characters while CheckEditorValues counts UTF-8 bytes, so a name with
    // accented letters can fit here and still be refused on saving.
    name_ = Field(this, "userName", static_cast<int>(kMaxUserNameLength));
    usePassword_ = Box(this, "Password", "usePassword");
    password_ = Field(this, "password", static_cast<int>(kMaxPasswordLength));
    password_->setEchoMode(QLineEdit::Password);
    useIp_ = Box(this, "IP Address/IP Range", "useIp");
    // The longest range, two addresses of 15 characters and a dash, takes 31; the rest is room for
    // blanks.
    ip_ = Field(this, "ipAddress", 40);
    ipLookup_ = SmallButton(this, "?", "ipLookup");
    useMac_ = Box(this, "MAC Address", "useMac");
    // Room for the dashes or colons of a typed address; the stored form is 12 digits.
    mac_ = Field(this, "macAddress", 17);
    macLookup_ = SmallButton(this, "?", "macLookup");
    belongs_ = Box(this, "Belongs to Group", "belongsGroup");
    groups_ = new QComboBox(this);
    groups_->setObjectName("groupList");
    asGroup_ = Box(this, "As Group", "asGroup");
    enable_ = Box(this, "Enable", "enable");

    auto* identity = new QGridLayout;
    // row moves on with the last widget of a line: the IP box and field use row as it is, and the
    // button after them uses row++.
    int row = 0;
    identity->addWidget(new QLabel(Tr("User/Group Name "), this), row, 0);
    identity->addWidget(name_, row++, 1, 1, 2);
    identity->addWidget(usePassword_, row, 0);
    identity->addWidget(password_, row++, 1, 1, 2);
    identity->addWidget(useIp_, row, 0);
    identity->addWidget(ip_, row, 1);
    identity->addWidget(ipLookup_, row++, 2);
    identity->addWidget(useMac_, row, 0);
    identity->addWidget(mac_, row, 1);
    identity->addWidget(macLookup_, row++, 2);
    identity->addWidget(belongs_, row, 0);
    identity->addWidget(groups_, row++, 1, 1, 2);
    auto* flags = new QHBoxLayout;
    flags->addWidget(asGroup_);
    flags->addWidget(enable_);
    flags->addStretch(1);
    identity->addLayout(flags, row++, 0, 1, 3);

    maxConn_ = Limit(this, "maxConn");
    bandWidth_ = Limit(this, "bandWidth");
    auto* limits = new QGridLayout;
    limits->addWidget(new QLabel(Tr("Maximum Connections"), this), 0, 0);
    limits->addWidget(maxConn_, 0, 1);
    limits->addWidget(new QLabel(Tr("*Unlimited Connection:-1"), this), 0, 2);
    limits->addWidget(new QLabel(Tr("Bandwidth(Byte/s)"), this), 1, 0);
    limits->addWidget(bandWidth_, 1, 1);
    limits->addWidget(new QLabel(Tr("*Unlimited Bandwidth:-1"), this), 1, 2);

    auto* serviceGroup = new QGroupBox(Tr("Services"), this);
    auto* serviceGrid = new QGridLayout(serviceGroup);
    for (int i = 0; i < 7; ++i) {
        // The object name carries the service's bit value, not its position. The temporary byte
        // array lives until Box returns, by which time setObjectName has made its own string of
        // it.
        services_[i] =
            Box(serviceGroup, kServiceLabels[i], QString("service%1").arg(kServiceBits[i]).toLatin1());
        // Four boxes to a line: i = 5 (SOCKS) lands in row 1, column 1.
        serviceGrid->addWidget(services_[i], i / 4, i % 4);
    }

    useFilter_ = Box(this, "Web Filter", "useFilter");
    filterList_ = new QComboBox(this);
    filterList_->setObjectName("filterList");
    editFilter_ = SmallButton(this, "E", "editFilters");
    useSchedule_ = Box(this, "Time Schedule", "useSchedule");
    scheduleList_ = new QComboBox(this);
    scheduleList_->setObjectName("scheduleList");
    editSchedule_ = SmallButton(this, "E", "editSchedules");
    autoDisable_ = Box(this, "Auto disable at", "autoDisable");
    date_ = new QDateEdit(this);
    date_->setObjectName("disableDate");
    date_->setDisplayFormat("yyyy-MM-dd");
    date_->setCalendarPopup(true);
    time_ = new QTimeEdit(this);
    time_->setObjectName("disableTime");
    time_->setDisplayFormat("HH:mm:ss");
    auto* rules = new QGridLayout;
    rules->addWidget(useFilter_, 0, 0);
    rules->addWidget(filterList_, 0, 1, 1, 2);
    rules->addWidget(editFilter_, 0, 3);
    rules->addWidget(useSchedule_, 1, 0);
    rules->addWidget(scheduleList_, 1, 1, 1, 2);
    rules->addWidget(editSchedule_, 1, 3);
    rules->addWidget(autoDisable_, 2, 0);
    rules->addWidget(date_, 2, 1);
    rules->addWidget(time_, 2, 2);

    auto* buttons = new QHBoxLayout;
    auto* save = new QPushButton(Tr("Save"), this);
    save->setObjectName("saveButton");
    new_ = new QPushButton(Tr("New"), this);
    new_->setObjectName("newButton");
    auto* ok = new QPushButton(Tr("OK"), this);
    ok->setObjectName("okButton");
    ok->setDefault(true);
    auto* cancel = new QPushButton(Tr("Cancel"), this);
    cancel->setObjectName("cancelButton");
    // Keeps Enter on OK, the default button, even while one of these three has the focus.
    for (QPushButton* b : {save, new_, cancel}) b->setAutoDefault(false);
    buttons->addStretch(1);
    for (QPushButton* b : {save, new_, ok, cancel}) buttons->addWidget(b);

    connect(save, &QPushButton::clicked, this, [this] { Save(); });
    connect(new_, &QPushButton::clicked, this, [this] { SaveAndNew(); });
    connect(ok, &QPushButton::clicked, this, &AccountEditorDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &AccountEditorDialog::reject);
    connect(ipLookup_, &QPushButton::clicked, this, &AccountEditorDialog::OpenGetAddress);
    connect(macLookup_, &QPushButton::clicked, this, &AccountEditorDialog::OpenGetAddress);
    connect(editFilter_, &QPushButton::clicked, this, &AccountEditorDialog::EditFilters);
    connect(editSchedule_, &QPushButton::clicked, this, &AccountEditorDialog::EditSchedules);
    // These boxes change nothing but what is editable. As Group and Belongs to Group also alter
    // other values, so they have handlers of their own below.
    for (QCheckBox* b : {usePassword_, useIp_, useMac_, enable_, useFilter_, useSchedule_, autoDisable_})
        connect(b, &QCheckBox::toggled, this, &AccountEditorDialog::UpdateEnables);
    // A group cannot belong to a group. Clearing the other box runs its handler first, and the
    // UpdateEnables here covers the case where it was already clear.
    connect(asGroup_, &QCheckBox::toggled, this, [this](bool on) {
        if (on) belongs_->setChecked(false);
        UpdateEnables();
    });
    // The box is already ticked when toggled arrives, so the list's handler below passes its test.
    // If a group is chosen already, the index would not change and no signal would come, hence the
    // direct call to OnGroupChosen.
    connect(belongs_, &QCheckBox::toggled, this, [this](bool on) {
        // Choosing the first group copies its values through the list's signal.
        if (on && groups_->currentIndex() < 0 && groups_->count() > 0)
            groups_->setCurrentIndex(0);
        else if (on)
            OnGroupChosen();
        // Needed when the box is cleared, or when OnGroupChosen finds no group and returns without
        // showing anything. The values copied from the group stay and become editable.
        UpdateEnables();
    });
    connect(groups_, &QComboBox::currentIndexChanged, this, [this] {
        // With the box clear, a change in the list must not overwrite the account's own settings.
        if (belongs_->isChecked()) OnGroupChosen();
    });

    auto* column = new QVBoxLayout(this);
    column->addLayout(identity);
    column->addLayout(limits);
    column->addWidget(serviceGroup);
    column->addLayout(rules);
    column->addLayout(buttons);
}

// Refills both lists and keeps each choice by position. With position 2 chosen and two records
// left, the last one, 1, is taken; an empty list gives -1. On the first call nothing is chosen
// yet, and ShowValues makes the choice afterwards.
void AccountEditorDialog::FillRecordLists() {
    const int filter = filterList_->currentIndex();
    const int schedule = scheduleList_->currentIndex();
    filterList_->clear();
    for (const WebFilterRecord& f : filters_) filterList_->addItem(QString::fromUtf8(f.Name));
    scheduleList_->clear();
    for (const TimeSchedule& s : schedules_) scheduleList_->addItem(QString::fromUtf8(s.Name));
    filterList_->setCurrentIndex(filter < filterList_->count() ? filter : filterList_->count() - 1);
    scheduleList_->setCurrentIndex(schedule < scheduleList_->count() ? schedule : scheduleList_->count() - 1);
}

// Writes the values into the widgets with the signals that have side effects held back, then sets
// the enabled states once at the end.
void AccountEditorDialog::ShowValues(const EditorValues& v) {
    // The group list holds every group but the account itself, with its own group chosen.
    groups_->blockSignals(true);
    // Clearing and filling moves the current index. With signals on and the member box ticked,
    // that would call OnGroupChosen, which calls ShowValues again.
    groups_->clear();
    for (const std::string& g : GroupNames(accounts_, index_)) groups_->addItem(Q(g));
    // MatchFixedString ignores case. A group name that is not in the list gives -1, so no group is
    // shown and ReadControls then reads the account as no member.
    groups_->setCurrentIndex(groups_->findText(Q(v.groupName), Qt::MatchFixedString));
    groups_->blockSignals(false);
    // Unblocked, ticking belongs_ would copy the group's settings over the ones being shown, and
    // ticking asGroup_ would clear belongs_. The boxes further down need no blocking: their
    // handler is just UpdateEnables.
    for (QCheckBox* b : {usePassword_, useIp_, useMac_, belongs_, asGroup_, enable_}) b->blockSignals(true);
    name_->setText(Q(v.userName));
    password_->setText(Q(v.password));
    ip_->setText(Q(v.ipText));
    mac_->setText(Q(v.macText));
    usePassword_->setChecked(v.usePassword);
    useIp_->setChecked(v.useIp);
    useMac_->setChecked(v.useMac);
    belongs_->setChecked(v.belongsGroup);
    asGroup_->setChecked(v.isGroup);
    enable_->setChecked(v.enable);
    for (QCheckBox* b : {usePassword_, useIp_, useMac_, belongs_, asGroup_, enable_}) b->blockSignals(false);
    maxConn_->setValue(v.maxConn);
    bandWidth_->setValue(v.bandWidth);
    for (int i = 0; i < 7; ++i) services_[i]->setChecked((v.serviceMask & kServiceBits[i]) != 0);
    useFilter_->setChecked(v.useFilter);
    // An index beyond the list shows no record; with the box off the first is ready to choose.
    auto shown = [](bool on, int index, int count) {
        // With three records: box on and index 1 gives 1, on and index 5 gives -1, off gives 0.
        // After -1, ReadControls treats the box as not ticked.
        return on ? (index < count ? index : -1) : (count > 0 ? 0 : -1);
    };
    filterList_->setCurrentIndex(shown(v.useFilter, v.webFilter, filterList_->count()));
    useSchedule_->setChecked(v.useSchedule);
    scheduleList_->setCurrentIndex(shown(v.useSchedule, v.timeSchedule, scheduleList_->count()));
    autoDisable_->setChecked(v.autoDisable);
    // A date that does not exist, such as month 13, makes an invalid QDate, which the edit
    // ignores; it goes on showing its earlier date. The time edit does the same.
    date_->setDate(QDate(v.year, v.month, v.day));
    time_->setTime(QTime(v.hour, v.minute, v.second));
    // Must come last, since the blocked boxes above did not trigger it.
    UpdateEnables();
}

// Greyed widgets are read like the others; CheckEditorValues and StoreEditorValues decide which
// values count. Texts leave Qt as UTF-8.
EditorValues AccountEditorDialog::ReadControls() const {
    EditorValues v;
    v.userName = name_->text().toStdString();
    v.password = password_->text().toStdString();
    v.ipText = ip_->text().toStdString();
    v.macText = mac_->text().toStdString();
    v.groupName = groups_->currentText().toStdString();
    v.usePassword = usePassword_->isChecked();
    v.useIp = useIp_->isChecked();
    v.useMac = useMac_->isChecked();
    // A ticked box without a chosen group, as when there are no groups, counts as no membership.
    v.belongsGroup = belongs_->isChecked() && groups_->currentIndex() >= 0;
    v.isGroup = asGroup_->isChecked();
    v.enable = enable_->isChecked();
    v.maxConn = maxConn_->value();
    v.bandWidth = bandWidth_->value();
    // The mask is built from zero, so a bit that has no box here does not survive a load and save.
    v.serviceMask = 0;
    for (int i = 0; i < 7; ++i)
        if (services_[i]->isChecked()) v.serviceMask |= kServiceBits[i];
    // A box without a record to point at is no choice.
    v.useFilter = useFilter_->isChecked() && filterList_->currentIndex() >= 0;
    // This can be -1. StoreEditorValues looks at the index just when useFilter is set, and the
    // schedule index below works the same way.
    v.webFilter = filterList_->currentIndex();
    v.useSchedule = useSchedule_->isChecked() && scheduleList_->currentIndex() >= 0;
    v.timeSchedule = scheduleList_->currentIndex();
    v.autoDisable = autoDisable_->isChecked();
    const QDate d = date_->date();
    const QTime t = time_->time();
    v.year = d.year();
    v.month = d.month();
    v.day = d.day();
    v.hour = t.hour();
    v.minute = t.minute();
    v.second = t.second();
    return v;
}

// Works out the enabled states from the boxes alone, so it may run any number of times and in any
// order. With Enable off, Enable is the one field that stays usable.
void AccountEditorDialog::UpdateEnables() {
    const bool on = enable_->isChecked();
    const bool group = asGroup_->isChecked();
    // A loaded account may have both boxes ticked; being a group then wins.
    const bool member = belongs_->isChecked() && !group;
    usePassword_->setEnabled(on && !group);
    password_->setEnabled(on && !group && usePassword_->isChecked());
    useIp_->setEnabled(on && !group);
    ip_->setEnabled(on && !group && useIp_->isChecked());
    ipLookup_->setEnabled(on && !group);
    useMac_->setEnabled(on && !group);
    mac_->setEnabled(on && !group && useMac_->isChecked());
    macLookup_->setEnabled(on && !group);
    belongs_->setEnabled(on && !group);
    groups_->setEnabled(on && member);
    asGroup_->setEnabled(on);
    name_->setEnabled(on);
    // A member takes these from its group.
    const bool own = on && !member;
    maxConn_->setEnabled(own);
    bandWidth_->setEnabled(own);
    for (QCheckBox* b : services_) b->setEnabled(own);
    useFilter_->setEnabled(own);
    filterList_->setEnabled(own && useFilter_->isChecked());
    editFilter_->setEnabled(own);
    useSchedule_->setEnabled(own);
    scheduleList_->setEnabled(own && useSchedule_->isChecked());
    editSchedule_->setEnabled(own);
    autoDisable_->setEnabled(own);
    date_->setEnabled(own && autoDisable_->isChecked());
    time_->setEnabled(own && autoDisable_->isChecked());
}

// Reads what is typed, lays the group's settings over it and shows the result, so the name,
// password and addresses typed so far are kept.
void AccountEditorDialog::OnGroupChosen() {
    const int group = FindAccountByName(accounts_, groups_->currentText().toStdString());
    // No group chosen, or a name that leads to an ordinary account, leaves the widgets as they
    // are.
    if (group < 0 || !accounts_[static_cast<std::size_t>(group)].IsGroup) return;
    EditorValues v = ReadControls();
    // The copied settings include the Enable flag: choosing a disabled group unticks Enable here,
    // and UpdateEnables then greys the other fields.
    CopyGroupSettings(accounts_[static_cast<std::size_t>(group)], v);
    v.belongsGroup = true;
    v.groupName = groups_->currentText().toStdString();
    ShowValues(v);
}

// Nothing is stored until the check has passed. The member signals go out before the account's
// own, and saveDone closes the sequence.
bool AccountEditorDialog::Save() {
    const EditorValues v = ReadControls();
    // index_ lets an account keep its own name. For a new account it equals the list length, which
    // no found position can equal, so any account of the same name counts as a duplicate.
    lastProblem_ = CheckEditorValues(v, accounts_, index_);
    if (lastProblem_ != EditorProblem::kNone) {
        ShowNotice(this, TrResource(114), Tr(EditorProblemText(lastProblem_)));
        return false;
    }
    // Adding the record here moves index_ onto it, so a second Save updates the same account
    // instead of adding another.
    if (index_ < 0 || static_cast<std::size_t>(index_) >= accounts_.size()) {
        Account fresh;
        CopyText(fresh.DisableDateTime, DateTimeText(LocalNow()));
        accounts_.push_back(fresh);
        index_ = static_cast<int>(accounts_.size()) - 1;
    }
    // Taken after push_back, which may move the whole list and would leave an earlier reference
    // dangling.
    Account& account = accounts_[static_cast<std::size_t>(index_)];
    // The old name has to be copied before StoreEditorValues overwrites it. It stays empty for an
    // account that was no group, and FollowGroupRename then does nothing.
    const std::string oldName = account.IsGroup ? std::string(account.UserName) : std::string();
    StoreEditorValues(v, account);
    if (account.IsGroup) {
        // The rename goes first, so the members already carry the new group name when
        // ApplyGroupRights runs. A member in both results is signalled twice.
        for (int member : FollowGroupRename(accounts_, index_, oldName)) emit accountSaved(member);
        for (int member : ApplyGroupRights(accounts_, index_)) emit accountSaved(member);
    }
    emit accountSaved(index_);
    emit saveDone();
    new_->setEnabled(true);
    return true;
}

bool AccountEditorDialog::SaveAndNew() {
    // After a refused save the typed values stay in place to be corrected.
    if (!Save()) return false;
    StartNew();
    return true;
}

void AccountEditorDialog::StartNew() {
    // Set before ShowValues, which passes index_ to GroupNames: one past the end leaves no
    // existing group out of the list.
    index_ = static_cast<int>(accounts_.size());
    ShowValues(NewEditorValues(accounts_, authType_, Now()));
    name_->setFocus();
    // The proposed name is selected, so typing replaces it at once.
    name_->selectAll();
}

void AccountEditorDialog::accept() {
    // The dialog closes only after a good save; a refused one leaves it open.
    if (Save()) QDialog::accept();
}

// Both "?" buttons come here, and the dialog fills both fields whichever was pressed. Cancel
// changes nothing, and the texts brought back are not checked until Save.
void AccountEditorDialog::OpenGetAddress() {
    GetAddressDialog dialog(this);
    dialog.SetFields(QString(), ip_->text(), mac_->text());
    if (dialog.exec() != QDialog::Accepted) return;
    ip_->setText(dialog.IpText());
    mac_->setText(dialog.MacText());
}

// The filter dialog edits filters_ in place and reports in outcome.positions where each old record
// went. With none chosen, it is asked to start at record 0.
void AccountEditorDialog::EditFilters() {
    const int chosen = filterList_->currentIndex();
    RecordListOutcome outcome;
    if (!RunWebFilterDialog(this, filters_, std::max(chosen, 0), &outcome)) return;
    // Accounts refer to filters by position, so they must be renumbered as soon as the list
    // changes. The flag, once set, stays set while the dialog lives.
    if (!RenumberRecordIndexes(accounts_, &Account::WebFilter, outcome.positions).empty())
        recordsRenumbered_ = true;
    ShowEditedRecords(filterList_, chosen, outcome);
}

// The same steps as EditFilters for the schedule field, sharing its flag: either list's
// renumbering sets it.
void AccountEditorDialog::EditSchedules() {
    const int chosen = scheduleList_->currentIndex();
    RecordListOutcome outcome;
    if (!RunTimeScheduleDialog(this, schedules_, std::max(chosen, 0), &outcome)) return;
    if (!RenumberRecordIndexes(accounts_, &Account::TimeSchedule, outcome.positions).empty())
        recordsRenumbered_ = true;
    ShowEditedRecords(scheduleList_, chosen, outcome);
}

void AccountEditorDialog::ShowEditedRecords(QComboBox* list, int chosenBefore,
                                            const RecordListOutcome& outcome) {
    // Comes first because the limit at the end needs the new count. It refills the other list as
    // well, with that one's choice kept by position.
    FillRecordLists();
    // The record chosen before follows its new place; when it was deleted, or none was chosen
    // (say the list was empty and "E" made the first one), the record shown at OK is taken.
    int chosen = chosenBefore >= 0 && static_cast<std::size_t>(chosenBefore) < outcome.positions.size()
                     ? outcome.positions[static_cast<std::size_t>(chosenBefore)]
                     : -1;
    // With positions {0, -1, 1}, a record chosen at 2 is now at 1, while one chosen at 1 is gone
    // and gives way to outcome.shown.
    if (chosen < 0) chosen = outcome.shown;
    list->setCurrentIndex(chosen < list->count() ? chosen : list->count() - 1);
}
