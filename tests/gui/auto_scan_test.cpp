// Auto Scan on a LAN of its own: the test process moves into a private network namespace
// (before any thread starts) with a bridge, and two client namespaces hang on it by veth pairs.
// One client answers NetBIOS node status with its name (a small responder), the other only
// ARP; the scan must find both and add them to the Account manager. Needs root.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <memory>

#include "accounts/account_manager.h"
#include "console/account_manager_dialog.h"
#include "console/auto_scan_dialog.h"
#include "console/get_address_dialog.h"
#include "engine_fixture.h"
#include "platform/program_dir.h"

namespace {

bool gIsolated = false;

// Answers every node-status request with one name and the given MAC address.
const char* const kResponder = R"(
import socket, sys
name = sys.argv[1].encode().ljust(15, b" ")
mac = bytes.fromhex(sys.argv[2])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", 137))
print("ready", flush=True)
while True:
    data, peer = s.recvfrom(4096)
    if len(data) < 50 or data[47] != 0x21:
        continue
    table = bytes([1]) + name + b"\x00" + b"\x04\x00" + mac + bytes(40)
    reply = data[0:2] + b"\x84\x00" + b"\x00\x00\x00\x01\x00\x00\x00\x00" + data[12:50]
    reply += b"\x00\x00\x00\x00" + len(table).to_bytes(2, "big") + table
    s.sendto(reply, peer)
)";

bool Run(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(program, args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(2000);
        return false;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool Ip(const QString& line) { return Run("ip", line.split(' ')); }

// Whether the neighbour table knows the address's hardware address after a datagram to it.
bool Resolved(const char* address) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(9);
    peer.sin_addr.s_addr = ::inet_addr(address);
    ::sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
    ::close(fd);
    QTest::qWait(100);
    QProcess p;
    p.start("ip", {"neigh", "show", address});
    p.waitForFinished(5000);
    return p.readAllStandardOutput().contains("lladdr");
}

}  // namespace

class AutoScanTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void scanFindsBothClients();
    void stopEndsTheScan();
    void getAddressAsksTheMachine();

  private:
    // Starts program in a network namespace of its own (unshare -n execs it, so the process's
    // id names the namespace); null when it does not start.
    std::unique_ptr<QProcess> StartIsolated(const QStringList& program);

    // The two clients: a's process answers node-status requests, b's only sleeps (it is found
    // through the neighbour table). Each namespace ends with its process, and its veth with it.
    std::unique_ptr<QProcess> responder_, sleeper_;
    QTemporaryDir home_;
};

std::unique_ptr<QProcess> AutoScanTest::StartIsolated(const QStringList& program) {
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start("unshare", QStringList{"-n", "--"} + program);
    if (!process->waitForStarted(5000)) return nullptr;
    return process;
}

// The namespaces are entered with nsenter -n, never through "ip netns", which needs a mount
// namespace of its own (and fails where / is not a mount point, as in a chroot).
void AutoScanTest::initTestCase() {
    if (!gIsolated) QSKIP("needs root and a network namespace of its own");
    if (!Ip("link set lo up")) QSKIP("the ip command is not available");
    if (!QFile::exists("/usr/bin/python3")) QSKIP("needs /usr/bin/python3");
    QVERIFY(Ip("link add qvbr0 type bridge"));
    QVERIFY(Ip("addr add 10.213.7.1/24 dev qvbr0"));
    QVERIFY(Ip("link set qvbr0 up"));
    responder_ = StartIsolated({"/usr/bin/python3", "-c", kResponder, "CLIENT-A", "02aabbcc0a01"});
    sleeper_ = StartIsolated({"sleep", "600"});
    QVERIFY(responder_ && sleeper_);
    QVERIFY(WaitFor([this] { return responder_->canReadLine() || responder_->waitForReadyRead(100); }));
    const struct {
        QProcess* holder;
        const char* port;
        const char* address;
        const char* mac;
    } clients[] = {{responder_.get(), "qva0", "10.213.7.11", "02:aa:bb:cc:0a:01"},
                   {sleeper_.get(), "qvb0", "10.213.7.12", "02:aa:bb:cc:0b:02"}};
    for (const auto& c : clients) {
        const QString pid = QString::number(c.holder->processId());
        auto inside = [&pid](const QString& line) {
            return Run("nsenter", QStringList{"-t", pid, "-n", "ip"} + line.split(' '));
        };
        QVERIFY(Ip(QString("link add %1 type veth peer name eth0 netns %2").arg(c.port, pid)));
        QVERIFY(Ip(QString("link set %1 master qvbr0 up").arg(c.port)));
        QVERIFY(inside("link set lo up"));
        QVERIFY(inside(QString("link set eth0 address %1").arg(c.mac)));
        QVERIFY(inside(QString("addr add %1/24 dev eth0").arg(c.address)));
        QVERIFY(inside("link set eth0 up"));
    }
    // Both clients are reachable before the scan; then the neighbour table is emptied so that
    // the scan finds them by itself.
    for (const char* address : {"10.213.7.11", "10.213.7.12"})
        QVERIFY(WaitFor([address] { return Resolved(address); }, 15000));
    QVERIFY(Ip("neigh flush dev qvbr0"));

    ::setenv("QORVANE_HOME", home_.path().toLocal8Bit().constData(), 1);
    SetProgramDirectory(home_.path().toStdString());
}

void AutoScanTest::cleanupTestCase() {
    for (auto* process : {responder_.get(), sleeper_.get()}) {
        if (!process) continue;
        process->kill();
        process->waitForFinished(5000);
    }
}

void AutoScanTest::scanFindsBothClients() {
    AccountManagerDialog manager(nullptr);
    manager.show();
    int finished = 0;
    for (int pass = 0; pass < 2; ++pass) {
        ModalHandler handler([&finished](QWidget* modal) {
            auto* scan = qobject_cast<AutoScanDialog*>(modal);
            if (!scan) return;
            QObject::connect(scan, &AutoScanDialog::scanFinished, scan, [scan, &finished] {
                ++finished;
                QCOMPARE(scan->Progress()->value(), 4);
                QVERIFY(scan->StartButton()->isEnabled());
                QVERIFY(!scan->StopButton()->isEnabled());
                scan->grab().save(QDir::tempPath() + "/qorvane-console-screenshots/auto-scan-done-en.png");
                scan->accept();
            });
            QTimer::singleShot(0, scan, [scan] {
                scan->SetRange("10.213.7.10", "10.213.7.13");
                QVERIFY(scan->Start());
                QVERIFY(!scan->StartButton()->isEnabled());
                QVERIFY(scan->StopButton()->isEnabled());
            });
        });
        manager.OpenAutoScan();
        QCOMPARE(finished, pass + 1);
        // The second pass finds the same two machines, which have their accounts already.
        const std::vector<Account>& found = manager.Accounts();
        QCOMPARE(found.size(), std::size_t{2});
        QCOMPARE(QString(found[0].UserName), QString("CLIENT-A"));
        QCOMPARE(found[0].IPAddressLow, ::inet_addr("10.213.7.11"));
        QCOMPARE(QString(found[0].MACAddress), QString("02aabbcc0a01"));
        QCOMPARE(QString(found[1].UserName), QString("User-2"));
        QCOMPARE(found[1].IPAddressHigh, ::inet_addr("10.213.7.12"));
        QCOMPARE(QString(found[1].MACAddress), QString("02aabbcc0b02"));
        QCOMPARE(found[1].ServiceMask, kAllServices);
        QCOMPARE(found[1].MaxConn, -1);
    }
    QCOMPARE(manager.List()->topLevelItemCount(), 2);
    manager.grab().save(QDir::tempPath() + "/qorvane-console-screenshots/account-manager-scanned-en.png");
}

void AutoScanTest::stopEndsTheScan() {
    int found = 0;
    auto scan = std::make_unique<AutoScanDialog>([&found](uint32_t, const LanAnswer&) { ++found; });
    scan->show();
    scan->SetRange("10.213.7.1", "10.213.7.254");
    QVERIFY(scan->Start());
    scan->Stop();
    QVERIFY(scan->StartButton()->isEnabled());
    QVERIFY(!scan->StopButton()->isEnabled());
    QCOMPARE(scan->Progress()->value(), 0);
    QTest::qWait(1500);  // answers of the stopped batch arrive and are dropped
    QCOMPARE(found, 0);
    // Closing waits for the thread: at most one batch.
    QElapsedTimer timer;
    timer.start();
    scan.reset();
    QVERIFY(timer.elapsed() < 5000);
    // A range that is too large or turned round is refused with a message.
    AutoScanDialog refused(nullptr);
    ModalHandler boxes([](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            QTimer::singleShot(0, box, [box] { box->accept(); });
    });
    refused.SetRange("10.213.0.1", "10.213.7.254");
    QVERIFY(!refused.Start());
    refused.SetRange("10.213.7.9", "10.213.7.1");
    QVERIFY(!refused.Start());
    QVERIFY(!refused.Scanning());
}

void AutoScanTest::getAddressAsksTheMachine() {
    GetAddressDialog dialog;
    dialog.show();
    QVERIFY(!dialog.ApplyButton()->isEnabled());
    dialog.SetFields("", "10.213.7.11", "");
    QSignalSpy done(&dialog, &GetAddressDialog::lookupDone);
    dialog.Retrieve();
    QVERIFY(done.wait(10000));
    QCOMPARE(dialog.MacField()->text(), QString("02aabbcc0a01"));
    QCOMPARE(dialog.NameField()->text(), QString("CLIENT-A"));  // the machine named itself
    QVERIFY(dialog.ApplyButton()->isEnabled());
    // Only ARP: the MAC without a name.
    dialog.SetFields("", "10.213.7.12", "");
    dialog.Retrieve();
    QVERIFY(done.wait(10000));
    QCOMPARE(dialog.MacField()->text(), QString("02aabbcc0b02"));
    QCOMPARE(dialog.NameField()->text(), QString());
    // A typed name that is no host name is not looked up.
    ModalHandler boxes([](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            QTimer::singleShot(0, box, [box] { box->accept(); });
    });
    dialog.SetFields("pc;rm -rf", "", "");
    dialog.Retrieve();
    QVERIFY(done.wait(10000));
    QCOMPARE(dialog.IpField()->text(), QString());
}

int main(int argc, char** argv) {
    // Before any thread exists, so the whole process is in the new namespace.
    gIsolated = ::geteuid() == 0 && ::unshare(CLONE_NEWNET) == 0;
    QApplication app(argc, argv);
    AutoScanTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "auto_scan_test.moc"
