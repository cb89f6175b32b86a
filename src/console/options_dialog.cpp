// The Options dialog's widgets, bound to OptionsValues.
#include "console/options_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <filesystem>

#include "accounts/client_identification.h"
#include "config/settings.h"
#include "console/advanced_sheet.h"
#include "console/port_map_dialog.h"
#include "console/ui_text.h"
#include "platform/local_addresses.h"

namespace {

// Builds the configuration window and carries its state between the widgets and a working copy,
// values_. The constructor reloads gSettings, fills values_ from it and from this machine's
// addresses, creates the controls and then shows the values in them. Check boxes and port fields
// are read back only on OK, while the address list's selection and LAN marks go into values_ as
// the user clicks. OK checks the ports before it stores values_ in gSettings; Cancel drops the
// edits held in values_.
QCheckBox* Box(QWidget* parent, const char* english, const char* name) {
    auto* box = new QCheckBox(Tr(english), parent);
    box->setObjectName(name);
    return box;
}

// The limit of ten characters bounds the length only. Letters can still be typed, and accept()
// finds them through InvalidPortField.
QLineEdit* Field(QWidget* parent, const char* name) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setMaximumWidth(80);
    field->setMaxLength(10);
    return field;
}

// Setting a box or field from code emits neither clicked nor textEdited, the signals this dialog
// listens to, so filling the controls does not run the handlers meant for the user's actions.
void Put(QCheckBox* box, bool on) { box->setChecked(on); }
void Put(QLineEdit* field, const std::string& text) { field->setText(QString::fromStdString(text)); }
std::string FieldText(QLineEdit* field) { return field->text().toStdString(); }

// The service manager that stands in for the NT service control.
bool HasServiceManager() { return std::filesystem::exists("/run/systemd/system"); }

}  // namespace

std::vector<uint32_t> MachineAddresses() {
    uint32_t found[kMaxInternalAddresses] = {};
    int count = ListLocalAddresses(found, kMaxInternalAddresses);
    // Only the first count entries were filled in; the rest of the buffer is still zero and must
    // not reach the list.
    return std::vector<uint32_t>(found, found + count);
}

OptionsDialog::OptionsDialog(QWidget* parent, EngineLink* link) : QDialog(parent), link_(link) {
    setObjectName("optionsDialog");
    gSettings.Load();
    // One slot more than the table's maximum, zeroed, leaves room for the 0 that ends the list
    // even when the table is full.
    uint32_t internal[kMaxInternalAddresses + 1] = {};
    gSettings.CopyInternalAddresses(internal);
    values_ = LoadOptions(gSettings, MachineAddresses(), internal);
    // The widget pointers have no initial value, so the controls must exist before ShowValues
    // writes to them.
    BuildControls();
    ShowValues();
}

void OptionsDialog::BuildControls() {
    setWindowTitle(Tr("Configuration"));
    // Created without a parent: the layout is taken over by the dialog through top and column at
    // the end of this method.
    auto* grid = new QGridLayout;
    startHttp_ = Box(this, "HTTP/RTSP", "startHttp");
    startSecure_ = Box(this, "Secure", "startSecure");
    startFtpWeb_ = Box(this, "FTP(Web)", "startFtpWeb");
    startGopher_ = Box(this, "Gopher", "startGopher");
    QCheckBox* httpBoxes[4] = {startHttp_, startSecure_, startFtpWeb_, startGopher_};
    const char* httpNames[4] = {"httpPort", "securePort", "ftpWebPort", "gopherPort"};
    int row = 0;
    for (int i = 0; i < 4; ++i, ++row) {
        httpPorts_[i] = Field(this, httpNames[i]);
        // textEdited reports typing but not setText, so the copies made by SyncHttpPorts do not
        // call it again.
        connect(httpPorts_[i], &QLineEdit::textEdited, this, &OptionsDialog::SyncHttpPorts);
        grid->addWidget(httpBoxes[i], row, 0);
        grid->addWidget(httpPorts_[i], row, 1);
    }
    startSocks_ = Box(this, "SOCKS/MMS", "startSocks");
    socksPort_ = Field(this, "socksPort");
    startFtp_ = Box(this, "FTP", "startFtp");
    ftpPort_ = Field(this, "ftpPort");
    startTelnet_ = Box(this, "Telnet", "startTelnet");
    telnetPort_ = Field(this, "telnetPort");
    startNews_ = Box(this, "News", "startNews");
    newsPort_ = Field(this, "newsPort");
    // row carries on from the loop above: the four HTTP services take rows 0 to 3, these take 4 to
    // 7.
    const std::pair<QCheckBox*, QLineEdit*> others[] = {
        {startSocks_, socksPort_}, {startFtp_, ftpPort_}, {startTelnet_, telnetPort_}, {startNews_, newsPort_}};
    for (const auto& [box, field] : others) {
        grid->addWidget(box, row, 0);
        grid->addWidget(field, row++, 1);
    }

    auto* switches = new QVBoxLayout;
    startMail_ = Box(this, "Mail", "startMail");
    startDns_ = Box(this, "DNS", "startDns");
    webCached_ = Box(this, "Web Cached", "webCached");
    dial_ = Box(this, "Remote Dial-up", "dial");
    autoStart_ = Box(this, "Auto Startup", "autoStart");
    autoHide_ = Box(this, "Auto Hide", "autoHide");
    ntService_ = Box(this, "NT Service", "ntService");
    // Without a service manager the box is greyed out but still shows the stored value, and
    // ReadControls reads that same value back.
    ntService_->setEnabled(HasServiceManager());
    for (QCheckBox* b : {startMail_, startDns_, webCached_, dial_, autoStart_, autoHide_, ntService_})
        switches->addWidget(b);
    auto* mapRow = new QHBoxLayout;
    startMap_ = Box(this, "Port Map", "startMap");
    auto* editMap = new QPushButton("E", this);
    editMap->setObjectName("editPortMap");
    editMap->setMaximumWidth(30);
    connect(editMap, &QPushButton::clicked, this, &OptionsDialog::OpenPortMap);
    mapRow->addWidget(startMap_);
    mapRow->addWidget(editMap);
    switches->addLayout(mapRow);
    switches->addStretch(1);

    auto* lanGroup = new QGroupBox(Tr("Local IP Address"), this);
    auto* lanColumn = new QVBoxLayout(lanGroup);
    addresses_ = new QListWidget(lanGroup);
    addresses_->setObjectName("localAddresses");
    addresses_->setMaximumHeight(110);
    lan_ = Box(lanGroup, "LAN", "lanBox");
    autoDetect_ = Box(lanGroup, "Auto Detect", "autoDetect");
    connect(addresses_, &QListWidget::currentRowChanged, this, &OptionsDialog::OnAddressSelected);
    // Connected to clicked rather than toggled, because OnAddressSelected sets this box for each
    // newly selected row and that must not count as a change of the mark.
    connect(lan_, &QCheckBox::clicked, this, &OptionsDialog::OnLanToggled);
    connect(autoDetect_, &QCheckBox::clicked, this, &OptionsDialog::OnAutoDetect);
    lanColumn->addWidget(addresses_);
    auto* lanRow = new QHBoxLayout;
    lanRow->addWidget(lan_);
    lanRow->addWidget(autoDetect_);
    lanColumn->addLayout(lanRow);

    auto* top = new QHBoxLayout;
    top->addLayout(grid);
    top->addLayout(switches);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(Tr("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(Tr("Cancel"));
    // A button with ActionRole emits neither accepted nor rejected, so the dialog stays open
    // behind the sheet.
    auto* advanced = buttons->addButton(Tr("Advanced"), QDialogButtonBox::ActionRole);
    advanced->setObjectName("advancedButton");
    connect(advanced, &QPushButton::clicked, this, &OptionsDialog::OpenAdvanced);
    connect(buttons, &QDialogButtonBox::accepted, this, &OptionsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &OptionsDialog::reject);

    auto* column = new QVBoxLayout(this);
    column->addLayout(top);
    column->addWidget(lanGroup);
    column->addWidget(buttons);
}

void OptionsDialog::ShowValues() {
    const OptionsValues& v = values_;
    Put(startHttp_, v.startHttp);
    Put(startSecure_, v.startSecure);
    Put(startFtpWeb_, v.startFtpWeb);
    Put(startGopher_, v.startGopher);
    // The four fields are views of one setting, the HTTP port.
    for (QLineEdit* f : httpPorts_) Put(f, v.httpPort);
    Put(startSocks_, v.startSocks);
    Put(socksPort_, v.socksPort);
    Put(startFtp_, v.startFtp);
    Put(ftpPort_, v.ftpPort);
    Put(startTelnet_, v.startTelnet);
    Put(telnetPort_, v.telnetPort);
    Put(startNews_, v.startNews);
    Put(newsPort_, v.newsPort);
    Put(startMail_, v.startMail);
    Put(startDns_, v.startDns);
    Put(webCached_, v.webCached);
    Put(dial_, v.dial);
    Put(autoStart_, v.autoStart);
    Put(autoHide_, v.autoHide);
    Put(startMap_, v.startMap);
    Put(autoDetect_, v.autoDetect);
    Put(ntService_, v.ntService);
    ShowAddresses();
}

// Leaves addresses and selected alone: OnAddressSelected, OnLanToggled and RefillFromTable have
// already kept them up to date.
void OptionsDialog::ReadControls() {
    OptionsValues& v = values_;
    v.startHttp = startHttp_->isChecked();
    v.startSecure = startSecure_->isChecked();
    v.startFtpWeb = startFtpWeb_->isChecked();
    v.startGopher = startGopher_->isChecked();
    // The first field can speak for all four, since SyncHttpPorts keeps their texts equal.
    v.httpPort = FieldText(httpPorts_[0]);
    v.startSocks = startSocks_->isChecked();
    v.socksPort = FieldText(socksPort_);
    v.startFtp = startFtp_->isChecked();
    v.ftpPort = FieldText(ftpPort_);
    v.startTelnet = startTelnet_->isChecked();
    v.telnetPort = FieldText(telnetPort_);
    v.startNews = startNews_->isChecked();
    v.newsPort = FieldText(newsPort_);
    v.startMail = startMail_->isChecked();
    v.startDns = startDns_->isChecked();
    v.webCached = webCached_->isChecked();
    v.dial = dial_->isChecked();
    v.autoStart = autoStart_->isChecked();
    v.autoHide = autoHide_->isChecked();
    v.startMap = startMap_->isChecked();
    v.autoDetect = autoDetect_->isChecked();
    v.ntService = ntService_->isChecked();
}

void OptionsDialog::SyncHttpPorts(const QString& text) {
    // Fields that already hold the text are skipped, among them the one being typed in, whose
    // cursor would otherwise jump to the end. Typing 80 in the second field thus writes to the
    // first, third and fourth only.
    for (QLineEdit* f : httpPorts_)
        if (f->text() != text) f->setText(text);
}

void OptionsDialog::ShowAddresses() {
    // Clearing and refilling would emit currentRowChanged, and OnAddressSelected would then
    // overwrite values_.selected, for instance with -1, before setCurrentRow has used it.
    addresses_->blockSignals(true);
    addresses_->clear();
    for (const LocalAddress& a : values_.addresses) addresses_->addItem(QString::fromStdString(a.address));
    addresses_->setCurrentRow(values_.selected);
    addresses_->blockSignals(false);
    const bool manual = !values_.autoDetect;
    addresses_->setEnabled(manual);
    lan_->setEnabled(manual);
    // The signal was blocked above, so the LAN box is brought in line with the selected row by
    // hand.
    OnAddressSelected(values_.selected);
}

void OptionsDialog::OnAutoDetect() {
    // Stored at once, not on OK, because RefillFromTable decides by this value how to set the
    // marks.
    values_.autoDetect = autoDetect_->isChecked();
    // Switched on where the settings had it off: the addresses are detected here at once. The
    // look-up of the Internet side may take a few seconds, so it runs off this thread and the
    // list is refilled when it is done; meanwhile the switch waits.
    if (values_.autoDetect && !gSettings.AutoDetect) {
        autoDetect_->setEnabled(false);
        QThread* worker = QThread::create([] { DetectLocalAddresses(1); });
        // With the dialog as context object the lambda runs on the dialog's thread, where widgets
        // may be touched, and is disconnected if the dialog is destroyed first.
        connect(worker, &QThread::finished, this, [this] {
            autoDetect_->setEnabled(true);
            RefillFromTable();
            emit addressesDetected();
        });
        // The thread has no parent to delete it, so it disposes of itself once it has finished.
        connect(worker, &QThread::finished, worker, &QObject::deleteLater);
        worker->start();
    }
    // Runs in every case: switching off clears the marks, switching on shows what the table holds
    // now. While a detection is under way this is a first view, replaced when the worker ends.
    RefillFromTable();
}

void OptionsDialog::RefillFromTable() {
    uint32_t internal[kMaxInternalAddresses + 1] = {};
    gSettings.CopyInternalAddresses(internal);
    // Rebuilds every mark, so LAN choices made by hand are lost whenever Auto Detect is switched.
    RefillAddresses(values_, internal);
    ShowAddresses();
}

// Row -1 means that nothing is selected; it is kept as such and the LAN box is cleared.
void OptionsDialog::OnAddressSelected(int row) {
    values_.selected = row;
    const bool valid = row >= 0 && row < static_cast<int>(values_.addresses.size());
    lan_->setChecked(valid && values_.addresses[static_cast<std::size_t>(row)].lan);
}

void OptionsDialog::OnLanToggled(bool on) {
    // List rows and values_.addresses have the same order, as ShowAddresses adds the items one by
    // one, so the row serves as index. With no current row no mark changes.
    const int row = addresses_->currentRow();
    if (row >= 0 && row < static_cast<int>(values_.addresses.size()))
        values_.addresses[static_cast<std::size_t>(row)].lan = on;
}

// A bad port leaves the dialog open and gSettings untouched, so the user can correct it. With
// "80a" in the HTTP fields the warning ends in "(HTTP)".
void OptionsDialog::accept() {
    ReadControls();
    if (auto bad = InvalidPortField(values_)) {
        QMessageBox::warning(this, Tr("Configuration"), Tr("Please enter an integer.") + " (" +
                                                            QString::fromStdString(*bad) + ")");
        return;
    }
    // Comes after the check because StoreOptions converts the port texts without testing them.
    StoreOptions(values_, gSettings);
    QDialog::accept();
}

void OptionsDialog::OpenAdvanced() { RunAdvancedSheet(this, link_); }

void OptionsDialog::OpenPortMap() { RunPortMapDialog(this); }

OptionsResult RunOptionsDialog(QWidget* parent, EngineLink* link) {
    OptionsDialog dialog(parent, link);
    OptionsResult result;
    result.accepted = dialog.exec() == QDialog::Accepted;
    // Filled in on Cancel as well, so accepted must be looked at first to know whether the user
    // confirmed this choice.
    result.ntService = dialog.Values().ntService ? 1 : 0;
    return result;
}
