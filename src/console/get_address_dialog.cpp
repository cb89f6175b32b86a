// The Get Address dialog.
#include "console/get_address_dialog.h"

#include <arpa/inet.h>

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/lan_lookup.h"
#include "console/message_boxes.h"
#include "console/options_dialog.h"
#include "console/ui_text.h"

namespace {

// Looks a machine up on a worker thread and fills the dialog's fields with the result. Retrieve
// copies the fields, starts the thread and returns. The thread resolves the name or parses the
// address, asks for the MAC and queues its findings to ShowAnswer, which updates the widgets on
// the interface thread. Retrieve and ShowAnswer both change busy_ there, so it needs no lock.
// Addresses stay in network byte order throughout.
QString Dotted(uint32_t address) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = address;
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return QString::fromLatin1(text);
}

}  // namespace

GetAddressDialog::GetAddressDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("getAddressDialog");
    setWindowTitle(Tr("Get Address"));
    name_ = new QLineEdit(this);
    name_->setObjectName("computerName");
    name_->setMaxLength(253);
    ip_ = new QLineEdit(this);
    ip_->setObjectName("ipAddress");
    ip_->setMaxLength(40);
    mac_ = new QLineEdit(this);
    mac_->setObjectName("macAddress");
    mac_->setMaxLength(17);
    auto* form = new QFormLayout;
    form->addRow(Tr("Computer Name"), name_);
    form->addRow(Tr("IP Address"), ip_);
    form->addRow(Tr("MAC Address"), mac_);

    retrieve_ = new QPushButton(Tr("Retrieve"), this);
    retrieve_->setObjectName("retrieveButton");
    apply_ = new QPushButton(Tr("Apply"), this);
    apply_->setObjectName("applyButton");
    // Apply opens up only after a look-up that ended without a problem.
    apply_->setEnabled(false);
    auto* cancel = new QPushButton(Tr("Cancel"), this);
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter in a text field would
    // then press one of them.
    for (QPushButton* b : {retrieve_, apply_, cancel}) b->setAutoDefault(false);
    connect(retrieve_, &QPushButton::clicked, this, &GetAddressDialog::Retrieve);
    connect(apply_, &QPushButton::clicked, this, &GetAddressDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &GetAddressDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (QPushButton* b : {retrieve_, apply_, cancel}) buttons->addWidget(b);

    auto* column = new QVBoxLayout(this);
    column->addLayout(form);
    column->addLayout(buttons);
}

GetAddressDialog::~GetAddressDialog() {
    // Destroying a joinable std::thread ends the program, and the worker still uses this object.
    // An answer already queued is dropped by Qt together with the dialog.
    if (worker_.joinable()) worker_.join();
}

void GetAddressDialog::SetFields(const QString& computerName, const QString& ip, const QString& mac) {
    name_->setText(computerName);
    // A range shows its first address: that is the machine asked.
    ip_->setText(ip.section('-', 0, 0).trimmed());
    mac_->setText(mac);
}

QString GetAddressDialog::IpText() const { return ip_->text(); }
QString GetAddressDialog::MacText() const { return mac_->text(); }

void GetAddressDialog::Retrieve() {
    if (busy_) return;
    // With busy_ false the earlier thread has already queued its answer, so this join is short. It
    // is needed because assigning over a joinable thread ends the program.
    if (worker_.joinable()) worker_.join();
    const std::string name = name_->text().trimmed().toStdString();
    const std::string ip = ip_->text().trimmed().toStdString();
    uint32_t local = 0;
    if (name.empty() && ip.empty()) {
        const std::vector<uint32_t> own = MachineAddresses();
        // With both fields empty the first of this machine's own addresses is looked up. If there
        // is none, local stays 0 and the thread skips the query.
        if (!own.empty()) local = own.front();
    }
    busy_ = true;
    retrieve_->setEnabled(false);
    worker_ = std::thread([this, name, ip, local] {
        uint32_t address = local;
        QString problem;
        in_addr parsed{};
        // A name takes precedence: when both fields are filled in, the typed address is not used.
        if (!name.empty()) {
            if (!ResolveComputerName(name, address)) problem = Tr("The computer name could not be resolved.");
        } else if (!ip.empty()) {
            // inet_pton takes only the full four-part form, so "192.168.5" is refused and not read
            // as a shortened address.
            if (::inet_pton(AF_INET, ip.c_str(), &parsed) == 1)
                address = parsed.s_addr;
            else
                problem =
                    Tr("The IP address must be written as four numbers joined by dots, such as 192.168.0.5.");
        }
        LanAnswer answer;
        if (problem.isEmpty() && address != 0) answer = LookUpLanMachine(address);
        const QString ipText = address != 0 ? Dotted(address) : QString();
        const QString mac = QString::fromStdString(answer.mac);
        const QString found = QString::fromStdString(answer.computerName);
        QMetaObject::invokeMethod(
            this, [this, ipText, mac, found, problem] { ShowAnswer(ipText, mac, found, problem); },
            Qt::QueuedConnection);
    });
}

// Frees the Retrieve button however the look-up ended. A problem leaves the three fields and the
// Apply button as they were.
void GetAddressDialog::ShowAnswer(const QString& ip, const QString& mac, const QString& name,
                                  const QString& problem) {
    busy_ = false;
    retrieve_->setEnabled(true);
    if (!problem.isEmpty()) {
        ShowNotice(this, Tr("Get Address"), problem);
        emit lookupDone();
        return;
    }
    if (!ip.isEmpty()) ip_->setText(ip);
    // No answer leaves the MAC field empty.
    mac_->setText(mac);
    // A name typed by the user is kept; the one found on the network only fills an empty field.
    if (name_->text().trimmed().isEmpty() && !name.isEmpty()) name_->setText(name);
    apply_->setEnabled(true);
    emit lookupDone();
}
