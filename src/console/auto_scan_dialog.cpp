// The Auto Scan dialog and its scan thread.
#include "console/auto_scan_dialog.h"

#include <arpa/inet.h>

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <vector>

#include "console/account_list_values.h"
#include "console/message_boxes.h"
#include "console/options_dialog.h"
#include "console/ui_text.h"
#include "runtime/host_name.h"

namespace {

// Look-ups run in batches of this many threads: a machine that is not there costs a batch up
// to about a second (the neighbour table's wait), so a /24 takes some ten seconds.
constexpr int kBatchSize = 32;

// Scans a range of IPv4 addresses on a worker thread, which starts a batch of look-up threads,
// waits for them and goes on to the next batch. Results return to the user-interface thread as
// queued calls tagged with the number of their scan, and the handlers drop calls whose number is
// no longer current. Ending a scan takes two steps: the shared flag makes the worker quit, and a
// new number makes the dialog ignore what it already sent. Addresses are in network byte order
// except where they are counted or added to.
QString Dotted(uint32_t address) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = address;
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return QString::fromLatin1(text);
}

// Spaces around the text are allowed. The result is in network byte order, and on failure address
// is left as it was.
bool ParseAddress(const QString& text, uint32_t& address) {
    uint32_t hostOrder = 0;
    if (!ParseDottedIpv4(text.trimmed().toStdString(), hostOrder)) return false;
    address = htonl(hostOrder);
    return true;
}

}  // namespace

AutoScanDialog::AutoScanDialog(FoundHandler found, QWidget* parent)
    : QDialog(parent), found_(std::move(found)) {
    setObjectName("autoScanDialog");
    setWindowTitle(Tr("Get MAC Address"));
    low_ = new QLineEdit(this);
    low_->setObjectName("scanLow");
    high_ = new QLineEdit(this);
    high_->setObjectName("scanHigh");
    for (QLineEdit* f : {low_, high_}) f->setMaxLength(15);
    const std::vector<uint32_t> own = MachineAddresses();
    // Both fields get the same address, a range of one, for the user to widen. A machine without
    // an address of its own leaves them blank.
    const QString guess = own.empty() ? QString() : Dotted(FirstHostOfNetwork(own.front()));
    SetRange(guess, guess);
    auto* form = new QFormLayout;
    form->addRow(Tr("Start IP Address"), low_);
    form->addRow(Tr("End IP Address"), high_);
    progress_ = new QProgressBar(this);
    progress_->setObjectName("scanProgress");
    // The maximum is 1 because Qt shows a moving busy bar when both ends are 0.
    progress_->setRange(0, 1);
    progress_->setValue(0);

    start_ = new QPushButton(Tr("Start"), this);
    start_->setObjectName("startButton");
    stop_ = new QPushButton(Tr("Stop"), this);
    stop_->setObjectName("stopButton");
    stop_->setEnabled(false);
    auto* close = new QPushButton(Tr("Close"), this);
    close->setObjectName("closeButton");
    // Otherwise Enter in an address field would press one of these buttons, as push buttons in a
    // QDialog are auto-default.
    for (QPushButton* b : {start_, stop_, close}) b->setAutoDefault(false);
    connect(start_, &QPushButton::clicked, this, &AutoScanDialog::Start);
    connect(stop_, &QPushButton::clicked, this, &AutoScanDialog::Stop);
    connect(close, &QPushButton::clicked, this, &AutoScanDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (QPushButton* b : {start_, stop_, close}) buttons->addWidget(b);

    auto* column = new QVBoxLayout(this);
    column->addLayout(form);
    column->addWidget(progress_);
    column->addLayout(buttons);
    resize(360, 150);
}

AutoScanDialog::~AutoScanDialog() {
    // The flag must be set before the wait, or Join would last for the whole range. The wait
    // itself is needed because the worker uses this, and destroying a joinable std::thread ends
    // the program.
    if (stop_flag_) stop_flag_->store(true);
    Join();
}

void AutoScanDialog::SetRange(const QString& low, const QString& high) {
    low_->setText(low);
    high_->setText(high);
}

bool AutoScanDialog::Start() {
    // Refused without a message: a second scan cannot start while one is running.
    if (scanning_) return false;
    uint32_t low = 0, high = 0;
    if (!ParseAddress(low_->text(), low) || !ParseAddress(high_->text(), high)) {
        ShowNotice(this, windowTitle(),
                   Tr("Enter the first and the last address of the range, such as 192.168.0.1 and "
                      "192.168.0.254."));
        return false;
    }
    const int64_t count = ScanAddressCount(low, high);
    if (count <= 0) {
        ShowNotice(this, windowTitle(), Tr("The range starts above its end: put the lower address first."));
        return false;
    }
    if (count > kMaxScanAddresses) {
        ShowNotice(this, windowTitle(),
                   Tr("The range holds more than 1024 addresses; scan it in smaller parts."));
        return false;
    }
    // After Stop the old worker may still be finishing its batch, and assigning to a joinable
    // std::thread would end the program. Waiting comes after the range checks, so a refused range
    // causes no delay.
    Join();
    scanning_ = true;
    start_->setEnabled(false);
    stop_->setEnabled(true);
    progress_->setRange(0, static_cast<int>(count));
    progress_->setValue(0);
    const unsigned generation = ++generation_;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // Each scan gets its own flag, which its worker shares. Reusing one flag and clearing it here
    // could revive a scan that had been told to stop.
    stop_flag_ = stop;
    const uint32_t first = ntohl(low);
    worker_ = std::thread([this, stop, generation, first, count] {
        int done = 0;
        for (int64_t base = 0; base < count && !stop->load(); base += kBatchSize) {
            // The last batch takes what is left: 254 addresses make seven batches of 32 and one of
            // 30, and the bar goes 32, 64 and so on to 224, then 254.
            const int size = static_cast<int>(std::min<int64_t>(kBatchSize, count - base));
            std::vector<LanAnswer> answers(static_cast<std::size_t>(size));
            std::vector<std::thread> batch;
            batch.reserve(static_cast<std::size_t>(size));
            // Each thread writes to its own slot, so no lock is needed. The vector was sized
            // beforehand and outlives the threads, which are joined below.
            for (int i = 0; i < size; ++i)
                batch.emplace_back([&answers, i, address = htonl(first + static_cast<uint32_t>(base + i))] {
                    answers[static_cast<std::size_t>(i)] = LookUpLanMachine(address);
                });
            for (std::thread& t : batch) t.join();
            // Stop may have come during the batch, so its answers are dropped here before being
            // posted.
            if (stop->load()) break;
            // Posting after the join keeps the answers in address order, whichever look-up ended
            // first. They are queued because found_ and the widgets belong to the user-interface
            // thread.
            for (int i = 0; i < size; ++i) {
                const LanAnswer& answer = answers[static_cast<std::size_t>(i)];
                const uint32_t address = htonl(first + static_cast<uint32_t>(base + i));
                if (answer.found)
                    QMetaObject::invokeMethod(
                        this, [this, generation, address, answer] { OnAnswer(generation, address, answer); },
                        Qt::QueuedConnection);
            }
            done += size;
            QMetaObject::invokeMethod(
                this, [this, generation, done] { OnProgress(generation, done); }, Qt::QueuedConnection);
        }
        // Posted last, so it arrives after the answers of the same scan. It is sent after a stop
        // as well, and the outdated number then makes OnFinished ignore it.
        QMetaObject::invokeMethod(
            this, [this, generation] { OnFinished(generation); }, Qt::QueuedConnection);
    });
    return true;
}

void AutoScanDialog::Stop() {
    // Does not wait for the worker, so the dialog stays responsive; Start or the destructor joins
    // it later. The pointer is null until the first scan.
    if (stop_flag_) stop_flag_->store(true);
    ++generation_;  // answers still queued belong to the stopped scan
    scanning_ = false;
    start_->setEnabled(true);
    stop_->setEnabled(false);
    progress_->setValue(0);
}

void AutoScanDialog::Join() {
    if (worker_.joinable()) worker_.join();
}

void AutoScanDialog::done(int result) {
    // QDialog sends both accept and reject through done, so Close and Escape stop the scan too.
    Stop();
    QDialog::done(result);
}

void AutoScanDialog::OnAnswer(unsigned generation, uint32_t address, const LanAnswer& answer) {
    if (generation != generation_) return;
    if (found_) found_(address, answer);
}

void AutoScanDialog::OnProgress(unsigned generation, int value) {
    if (generation == generation_) progress_->setValue(value);
}

void AutoScanDialog::OnFinished(unsigned generation) {
    // Without this check, a late end of a stopped scan would reset the buttons while a newer one
    // is running.
    if (generation != generation_) return;
    scanning_ = false;
    start_->setEnabled(true);
    stop_->setEnabled(false);
    emit scanFinished();
}
