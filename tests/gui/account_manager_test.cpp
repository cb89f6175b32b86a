// The Account manager and editor against a real engine in service mode: an account made in
// the editor admits curl through the HTTP proxy and a deleted one no longer does; the editor's
// proposals, rules and messages; the group rule; sorting; import and export; MACAddress.txt;
// screenshots of the four dialogs in English and Chinese.
#include "accounts/account_manager.h"

#include <arpa/inet.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <fstream>
#include <memory>
#include <utility>

#include "config/fixed_text.h"
#include "config/profile_file.h"
#include "config/settings.h"
#include "console/account_editor_dialog.h"
#include "console/account_manager_dialog.h"
#include "console/auto_scan_dialog.h"
#include "console/click_label.h"
#include "console/engine_link.h"
#include "console/get_address_dialog.h"
#include "console/main_window.h"
#include "console/qt_texts.h"
#include "console/schedule_values.h"
#include "console/time_schedule_dialog.h"
#include "console/web_filter_dialog.h"
#include "engine_fixture.h"
#include "host/console_session.h"
#include "host/console_ui.h"
#include "platform/system_users.h"

namespace {

// Answers the session's calls without a window or a person: login is granted at once and notices,
// messages and the loss of the engine are passed over. No call through this interface can
// therefore block a test.
class TestUi : public ConsoleUi {
  public:
    bool RequireLogin() override { return true; }
    int Run() override { return 0; }
    void RequestClose() override {}
    void ShowNotice(const std::string&) override {}
    int OnShowMessage(const std::string&, const std::string&) override { return 0; }
    void OnEngineGone() override {}
};

// Replaces the file at path. Binary mode keeps "\r\n" and NUL bytes exactly as given, which the
// byte-for-byte comparisons below depend on. The stream is a temporary, so the file is flushed and
// closed when the statement ends and can be read back at once.
void WriteWhole(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

Account User(const char* name, const char* low = "0.0.0.0", const char* high = nullptr) {
    Account a;
    CopyText(a.UserName, name);
    a.IPAddressLow = ::inet_addr(low);
    a.IPAddressHigh = ::inet_addr(high ? high : low);
    return a;
}

// Accepts every message box that opens meanwhile, and counts them.
struct AcceptBoxes {
    // Read it only after the call that opens the box has returned, or poll it with WaitFor.
    int shown = 0;
    // The handler keeps a pointer to this object, so an AcceptBoxes must stay where it was made.
    // The accept is queued, not called here, so that it runs from the event loop of the box once
    // that is up; with the box as context, the queued call is dropped if the box is destroyed
    // first.
    ModalHandler handler{[this](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            ++shown;
            QTimer::singleShot(0, box, [box] { box->accept(); });
        }
    }};
};

}  // namespace

class AccountManagerTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void editorAccountAdmitsCurlAndDeletedOneDoesNot();
    void namesAreProposedInSequence();
    void editorRulesAndMessages();
    void savingAGroupUpdatesItsMembers();
    void ipColumnSortsAsNumbers();
    void importRefusesWhatIsNotAnAccountsFile();
    void macListAndColumnWidths();
    void cancelChangesNothing();
    void systemUsersComeAndGo();
    void unwritableFileKeepsTheDialogOpen();
    void doubleClicksAndTheMainWindowCommand();
    void filterAndScheduleEditorsHandTheirListsBack();
    void editorRecordButtonsOpenTheRealDialogs();
    void ctrlClicksSendAMessageToTheAccount();
    void screenshotsInTwoLanguages();

  private:
    // curl through the proxy with user:password (none when empty); the HTTP status, 0 for none.
    int CurlStatus(const QString& credentials);
    // The body curl gets through the proxy without credentials, empty on failure.
    QByteArray CurlBody(const QString& path);
    // What the shared store holds, as opposed to a dialog's working copy: edits in an
    // AccountManagerDialog show up here only once its OK has handed them over or an import has
    // replaced the store.
    std::vector<Account> StoreAccounts() {
        std::vector<Account> list;
        AccountManager::Instance().GetAccounts(list);
        return list;
    }

    // Picked at run time by FreePort, so that the engine and the origin server do not collide with
    // ports in use.
    int httpPort_ = 0, originPort_ = 0;
    // Declared in the order of dependence: the session refers to the interface and the link holds
    // a plain pointer to the session. Members are destroyed in reverse, so the link goes first and
    // the engine last; keep the order when adding one.
    std::unique_ptr<EngineFixture> engine_;
    std::unique_ptr<QProcess> origin_;
    std::unique_ptr<TestUi> ui_;
    std::unique_ptr<ConsoleSession> session_;
    std::unique_ptr<EngineLink> link_;
};

// Builds the chain the tests run on: account file, engine, origin web server, then the console
// side with its session and link. The account file has to exist before the engine starts, and the
// session can open only when the engine is running.
void AccountManagerTest::initTestCase() {
    InstallQtTextTranslator();
    httpPort_ = FreePort();
    engine_ = std::make_unique<EngineFixture>(HttpOnlyEngineIni(httpPort_));
    // Access control on, and no account yet: nobody is admitted.
    WriteWhole(engine_->Home() + "/AccInfo.ini", "[System]\r\nUserCount=0\r\nAuthModel=1\r\nAuthType=2\r\n");
    // Start returning does not yet mean that the proxy accepts connections, so the port is polled
    // before anything uses it.
    QVERIFY(engine_->Start());
    QVERIFY(WaitFor([this] { return Listens(httpPort_); }));

    const QString site = QString::fromStdString(engine_->Home()) + "/site";
    QDir().mkpath(site);
    // CurlBody is compared with exactly this text later, including the newline.
    WriteWhole(site.toStdString() + "/index.html", "hello from the origin\n");
    originPort_ = FreePort();
    origin_ = std::make_unique<QProcess>();
    // The web server writes its request log to standard error; forwarded, it appears in the test
    // output and does not collect in the QProcess buffer.
    origin_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    origin_->start("/usr/bin/python3", {"-m", "http.server", QString::number(originPort_), "--bind",
                                        "127.0.0.1", "--directory", site});
    QVERIFY(origin_->waitForStarted(5000));
    QVERIFY(WaitFor([this] { return Listens(originPort_); }));

    // Settings and accounts are read into this process too, as the dialogs work on them and not on
    // the engine's copy. AuthModel=1 and AuthType=2 from the file written above are what the first
    // test finds as the manager's category 1 and type 2.
    gSettings.Load();
    AccountManager::Instance().LoadAccounts();
    ui_ = std::make_unique<TestUi>();
    // The session takes the interface by reference and the link below takes the session as a plain
    // pointer; neither owns what it is given.
    session_ = std::make_unique<ConsoleSession>(*ui_, std::getenv("QORVANE_RUNTIME_DIR"));
    QVERIFY(session_->Open());
    link_ = std::make_unique<EngineLink>(session_.get());
}

// Takes the chain down from the console end to the engine, the reverse of initTestCase. The null
// checks matter because a failed check in initTestCase returns early, leaving the later members
// unset.
void AccountManagerTest::cleanupTestCase() {
    link_.reset();
    if (session_) session_->Close();
    session_.reset();
    if (origin_) {
        origin_->terminate();
        // A polite request first; a server still running after five seconds is killed. The last
        // wait collects the process, so that its QProcess is not destroyed while it runs.
        if (!origin_->waitForFinished(5000)) origin_->kill();
        origin_->waitForFinished(2000);
    }
    engine_.reset();
}

// Discards the body and has curl print only the status code, which becomes the number returned.
// curl prints 000 when no response came, hence 0; -1 means that curl itself did not start or did
// not finish within ten seconds. Its own limit of five seconds normally ends it well before that.
int AccountManagerTest::CurlStatus(const QString& credentials) {
    QProcess curl;
    QStringList args = {"-s",
                        "-o",
                        "/dev/null",
                        "-w",
                        "%{http_code}",
                        "--max-time",
                        "5",
                        "--noproxy",
                        "",
                        "--proxy",
                        QString("http://127.0.0.1:%1").arg(httpPort_)};
    // With no credentials the option is left out altogether, so the request carries no proxy
    // authorisation at all, which is a different case from a wrong password.
    if (!credentials.isEmpty()) args << "--proxy-user" << credentials;
    args << QString("http://127.0.0.1:%1/index.html").arg(originPort_);
    curl.start("curl", args);
    if (!curl.waitForFinished(10000)) {
        curl.kill();
        curl.waitForFinished(2000);
        return -1;
    }
    return curl.readAllStandardOutput().trimmed().toInt();
}

// Takes the same way through the proxy as CurlStatus but keeps the body. The status is not looked
// at, so a page the proxy itself answers with is returned as well; the message test relies on
// that.
QByteArray AccountManagerTest::CurlBody(const QString& path) {
    QProcess curl;
    curl.start("curl", {"-s", "--max-time", "5", "--noproxy", "", "--proxy",
                        QString("http://127.0.0.1:%1").arg(httpPort_),
                        QString("http://127.0.0.1:%1%2").arg(originPort_).arg(path)});
    if (!curl.waitForFinished(10000)) {
        curl.kill();
        curl.waitForFinished(2000);
        return {};
    }
    return curl.readAllStandardOutput();
}

// Follows one account through its whole life: refused before it exists, made in the editor,
// admitted by the engine, deleted, refused again. Each half uses a manager of its own, so the
// second one also shows that the first one's OK reached the store.
void AccountManagerTest::editorAccountAdmitsCurlAndDeletedOneDoesNot() {
    QCOMPARE(CurlStatus("alice:s3cret"), 403);  // refused: no account

    {
        AccountManagerDialog manager(link_.get());
        manager.show();
        // Both values come from the AccInfo.ini that initTestCase wrote: AuthModel=1 and
        // AuthType=2.
        QCOMPARE(manager.Category()->currentIndex(), 1);
        QCOMPARE(manager.AuthTypeList()->currentIndex(), 2);
        // Has to be in place before NewAccount, which opens the editor as a modal dialog and
        // returns only after it has closed. The fields are filled by a queued call, when the
        // editor's event loop is running.
        ModalHandler handler([](QWidget* modal) {
            auto* editor = qobject_cast<AccountEditorDialog*>(modal);
            if (!editor) return;
            QTimer::singleShot(0, editor, [editor] {
                // The preset 2 (User/Password) has the password box on.
                QVERIFY(editor->PasswordBox()->isChecked());
                QVERIFY(editor->PasswordField()->isEnabled());
                editor->NameField()->setText("alice");
                editor->PasswordField()->setText("s3cret");
                editor->accept();
            });
        });
        // Adds the account to the manager's working copy and its list only; store, file and engine
        // learn of it with accept below.
        manager.NewAccount();
        QCOMPARE(manager.List()->topLevelItemCount(), 1);
        QCOMPARE(manager.List()->topLevelItem(0)->text(kColumnAuth), QString("UserPass"));
        QCOMPARE(manager.CountLabel()->text(), QString("1"));
        manager.accept();
    }
    // The file is written and the engine told on the link's worker.
    QVERIFY(WaitFor([this] { return CurlStatus("alice:s3cret") == 200; }, 15000));
    // With an account in the list the proxy asks for credentials: 407 for none or wrong ones,
    // where the empty list at the start gave a flat 403.
    QCOMPARE(CurlStatus(""), 407);
    QCOMPARE(CurlStatus("alice:wrong"), 407);
    const std::string saved = ReadWhole(engine_->Home() + "/AccInfo.ini");
    QVERIFY(saved.find("UserName=alice\r\n") != std::string::npos);
    QVERIFY(saved.find("s3cret") == std::string::npos);  // scrambled on disk

    {
        AccountManagerDialog manager(link_.get());
        QCOMPARE(manager.List()->topLevelItemCount(), 1);
        manager.List()->topLevelItem(0)->setSelected(true);
        // True deletes without the confirmation question; cancelChangesNothing covers the question
        // itself.
        manager.DeleteAccounts(true);
        QCOMPARE(manager.List()->topLevelItemCount(), 0);
        QCOMPARE(manager.CountLabel()->text(), QString("0"));
        manager.accept();
    }
    // The engine takes over the shorter list some time after accept has returned, so the refusal
    // is waited for and not expected at once.
    QVERIFY(WaitFor([this] { return CurlStatus("alice:s3cret") != 200; }, 15000));
    QVERIFY(StoreAccounts().empty());
}

// Checks how a new account's name is proposed: the search begins at the list length plus one and
// goes up past names already taken. The editor works on its own list here, so the shared store is
// not touched.
void AccountManagerTest::namesAreProposedInSequence() {
    AccountEditorDialog editor({}, {}, {}, 0, 0);
    QSignalSpy saved(&editor, &AccountEditorDialog::accountSaved);
    for (const char* expected : {"User-001", "User-002", "User-003"}) {
        QCOMPARE(editor.NameField()->text(), QString(expected));
        // Preset 0 identifies by IP address, so each account needs one before it can be saved.
        editor.IpField()->setText("10.0.0.1");
        QVERIFY(editor.SaveAndNew());
    }
    // One signal for each saved account.
    QCOMPARE(saved.count(), 3);
    QCOMPARE(editor.Accounts().size(), std::size_t{3});
    // User-002 gone: the search starts at the list length + 1 = 3, which is taken.
    std::vector<Account> list = editor.Accounts();
    // Leaves User-001 and User-003. With two entries the first try is User-003, which exists, so
    // User-004 is proposed; the free User-002 is not reused.
    list.erase(list.begin() + 1);
    // An index equal to the list size opens the editor on a new account instead of an existing
    // one.
    AccountEditorDialog next(list, {}, {}, static_cast<int>(list.size()), 0);
    QCOMPARE(next.NameField()->text(), QString("User-004"));
    // The preset 0 is IP identification.
    QVERIFY(next.IpBox()->isChecked());
    QVERIFY(!next.PasswordBox()->isChecked());
}

// Feeds the editor one fault at a time and checks which problem it names, then how it normalises
// good input and which controls its boxes lock. Index 1 in a list of one makes it a new account;
// preset 5 asks for both an IP and a MAC address.
void AccountManagerTest::editorRulesAndMessages() {
    std::vector<Account> list = {User("bob", "10.0.0.2")};
    AccountEditorDialog editor(list, {}, {}, 1, 5);
    AcceptBoxes boxes;
    // Each row breaks a single rule and keeps the other fields good, so the problem reported can
    // only come from that rule. "BOB" against the stored "bob" shows that names are compared
    // without regard to case, and the blank name that spaces do not count as one.
    const struct {
        const char* name;
        const char* ip;
        const char* mac;
        EditorProblem problem;
    } cases[] = {
        {"BOB", "10.0.0.3", "001122334455", EditorProblem::kDuplicateName},
        {"  ", "10.0.0.3", "001122334455", EditorProblem::kNameOrLength},
        {"carol", "10.0.0.9-10.0.0.5", "001122334455", EditorProblem::kSwappedIp},
        {"carol", "10.0.0.300", "001122334455", EditorProblem::kBadIp},
        {"carol", "10.0.0.3", "00-11-22-33-44-GG", EditorProblem::kBadMac},
        {"carol", "10.0.0.3", "", EditorProblem::kMissingMac},
    };
    for (const auto& c : cases) {
        editor.NameField()->setText(c.name);
        editor.IpField()->setText(c.ip);
        editor.MacField()->setText(c.mac);
        QVERIFY(!editor.Save());
        QCOMPARE(editor.LastProblem(), c.problem);
        QCOMPARE(editor.Accounts().size(), std::size_t{1});  // nothing stored
    }
    // One message box for each refused save, six in all.
    QVERIFY(WaitFor([&boxes] { return boxes.shown == 6; }, 5000));
    editor.NameField()->setText(" carol ");
    // Separators are dropped and letters lowered on saving, giving 001122aabbcc; the spaces around
    // the name go as well.
    editor.MacField()->setText("00:11:22:AA:BB:CC");
    QVERIFY(editor.Save());
    QCOMPARE(QString(editor.Accounts()[1].UserName), QString("carol"));
    QCOMPARE(QString(editor.Accounts()[1].MACAddress), QString("001122aabbcc"));

    // Spin buttons stop at -1.
    editor.Connections()->setValue(0);
    // Two steps down from 0: the first reaches -1, the second must stay there.
    editor.Connections()->stepDown();
    editor.Connections()->stepDown();
    QCOMPARE(editor.Connections()->value(), -1);
    // "Enable" off disables the account's other controls; "As Group" the identification.
    editor.EnableBox()->setChecked(false);
    QVERIFY(!editor.NameField()->isEnabled());
    QVERIFY(!editor.Connections()->isEnabled());
    QVERIFY(!editor.ServiceBox(0)->isEnabled());
    editor.EnableBox()->setChecked(true);
    QVERIFY(editor.Connections()->isEnabled());
    // Ticked first so that the next line has something to undo: an account turned into a group
    // stops belonging to one.
    editor.BelongsBox()->setChecked(true);
    editor.GroupBox()->setChecked(true);
    QVERIFY(!editor.BelongsBox()->isChecked());
    QVERIFY(!editor.PasswordBox()->isEnabled());
    QVERIFY(!editor.IpField()->isEnabled());
    QVERIFY(!editor.MacField()->isEnabled());
}

// Saving a group copies its limits, services and filter to the accounts that name it, and leaves
// the others alone. The second half looks from the other side, at an account joining the group in
// its own editor.
void AccountManagerTest::savingAGroupUpdatesItsMembers() {
    std::vector<Account> list = {User("staff"), User("m1", "10.0.0.1"), User("m2", "10.0.0.2"),
                                 User("m3", "10.0.0.3"), User("loner", "10.0.0.4")};
    list[0].IsGroup = 1;
    for (int i : {1, 2, 3}) {
        list[static_cast<std::size_t>(i)].BelongsGroup = 1;
        // The second member spells the group in capitals; it has to be updated like the others,
        // since group names match without regard to case.
        CopyText(list[static_cast<std::size_t>(i)].BelongsGroupName, i == 2 ? "STAFF" : "staff");
    }
    // Two filter records are passed so that index 1 can be chosen in the filter list below.
    AccountEditorDialog editor(list, std::vector<TimeSchedule>(1), std::vector<WebFilterRecord>(2), 0, 0);
    QSignalSpy saved(&editor, &AccountEditorDialog::accountSaved);
    editor.Connections()->setValue(3);
    editor.Bandwidth()->setValue(2048);
    // Service box 0 stands for the bit of value 2 in ServiceMask, not for bit value 1; the
    // expected mask below is therefore kAllServices without 2.
    editor.ServiceBox(0)->setChecked(false);  // WWW
    editor.findChild<QCheckBox*>("useFilter")->setChecked(true);
    editor.findChild<QComboBox*>("filterList")->setCurrentIndex(1);
    QVERIFY(editor.Save());
    // The signal is raised for every account changed, so a listener sees the members as well as
    // the group that was edited.
    QCOMPARE(saved.count(), 4);  // three members and the group
    for (int i : {1, 2, 3}) {
        const Account& m = editor.Accounts()[static_cast<std::size_t>(i)];
        QCOMPARE(m.MaxConn, 3);
        QCOMPARE(m.BandWidth, 2048);
        QCOMPARE(m.ServiceMask, kAllServices & ~2u);
        QCOMPARE(m.WebFilter, 1);
    }
    // "loner" names no group and keeps the default of -1.
    QCOMPARE(editor.Accounts()[4].MaxConn, -1);

    // A member's editor takes the group's values and locks them.
    AccountEditorDialog member(editor.Accounts(), {}, {}, 4, 0);
    // Only "staff" is a group among the five accounts, so it is the only choice.
    QCOMPARE(member.GroupList()->count(), 1);
    member.BelongsBox()->setChecked(true);
    QCOMPARE(member.Connections()->value(), 3);
    QVERIFY(!member.Connections()->isEnabled());
    QVERIFY(!member.ServiceBox(0)->isChecked());
    // The group list itself stays open, as it is the control by which another group is chosen.
    QVERIFY(member.GroupList()->isEnabled());
}

void AccountManagerTest::ipColumnSortsAsNumbers() {
    std::vector<Account> list = {User("c", "10.0.0.10"), User("a", "10.0.0.9"), User("b", "10.0.0.100"),
                                 User("d", "9.0.0.1", "9.0.0.8")};
    // Filled before the manager is made, since it takes its working copy from the store when
    // constructed.
    AccountManager::Instance().SetAccounts(list);
    AccountManagerDialog manager(link_.get());
    QCOMPARE(manager.RowIndexes(), (std::vector<int>{0, 1, 2, 3}));  // list order first
    manager.SortByColumn(kColumnIp);
    QCOMPARE(manager.RowIndexes(), (std::vector<int>{3, 1, 0, 2}));
    // The same column a second time turns the order round.
    manager.SortByColumn(kColumnIp);
    QCOMPARE(manager.RowIndexes(), (std::vector<int>{2, 0, 1, 3}));
    // Another column starts in ascending order again: a, b, c, d.
    manager.SortByColumn(kColumnUserName);
    QCOMPARE(manager.RowIndexes(), (std::vector<int>{1, 2, 0, 3}));
    // Deleting a sorted row renumbers the others.
    manager.List()->topLevelItem(0)->setSelected(true);  // "a", index 1
    manager.DeleteAccounts(true);
    // With index 1 gone, "b" moves from 2 to 1 and "d" from 3 to 2 while "c" stays 0. The rows
    // keep their name order b, c, d, hence 1, 0, 2.
    QCOMPARE(manager.RowIndexes(), (std::vector<int>{1, 0, 2}));
    QCOMPARE(QString(manager.Accounts()[1].UserName), QString("b"));
    AccountManager::Instance().SetAccounts({});
}

// A refused import must leave everything as it was, the file on disk as well as the manager's
// copy; an accepted one takes effect at once, without the manager's OK.
void AccountManagerTest::importRefusesWhatIsNotAnAccountsFile() {
    const std::string accInfo = engine_->Home() + "/AccInfo.ini";
    AccountManager::Instance().SetAccounts({User("kept", "10.0.0.7")});
    QCOMPARE(AccountManager::Instance().SaveAccounts(), 1);
    const std::string before = ReadWhole(accInfo);
    const std::string notes = engine_->Home() + "/notes.ini";
    const std::string binary = engine_->Home() + "/binary.ini";
    // A well-formed INI file, but without the [System] section of an accounts file.
    WriteWhole(notes, "[Port]\r\nHTTP=808\r\n");
    // The length is given because the text holds NUL bytes, at the first of which a plain C string
    // would end: 4 + 3 + 3 bytes of binary head, then 21 of INI text, make 31. The literal is
    // split after \x7f since the E that follows is a hexadecimal digit and would be read as part
    // of the escape.
    WriteWhole(binary, std::string("\x7f"
                                   "ELF\x02\x01\x01\0\0\0[System]\nUserCount=3\n",
                                   31));
    AccountManagerDialog manager(link_.get());
    AcceptBoxes boxes;
    for (const std::string& path : {notes, binary, engine_->Home() + "/missing.ini"}) {
        QVERIFY(!manager.ImportFrom(QString::fromStdString(path)));
        QCOMPARE(ReadWhole(accInfo), before);
        QCOMPARE(manager.Accounts().size(), std::size_t{1});
        QCOMPARE(QString(manager.Accounts()[0].UserName), QString("kept"));
    }
    // One message for each of the three refused files.
    QVERIFY(WaitFor([&boxes] { return boxes.shown == 3; }, 5000));

    // An accounts file replaces the store and the working copies at once.
    const std::string other = engine_->Home() + "/other.ini";
    WriteWhole(other,
               "[System]\r\nUserCount=1\r\nAuthModel=1\r\nAuthType=1\r\n[User001]\r\nUserName=imported\r\n"
               "IPAddressLow=10.0.0.8\r\nIPAddressHigh=10.0.0.8\r\nEnable=1\r\nMaxConn=-1\r\n");
    QVERIFY(manager.ImportFrom(QString::fromStdString(other)));
    // The imported file is taken over byte for byte, not written anew from the parsed accounts.
    QCOMPARE(ReadWhole(accInfo), ReadWhole(other));
    QCOMPARE(manager.List()->topLevelItemCount(), 1);
    QCOMPARE(manager.List()->topLevelItem(0)->text(kColumnUserName), QString("imported"));
    // The type list follows AuthType=1 of the imported file, so the import brings its settings
    // along with the accounts.
    QCOMPARE(manager.AuthTypeList()->currentIndex(), 1);
    // Export copies the saved file.
    const QString exported = QString::fromStdString(engine_->Home()) + "/exported.ini";
    QVERIFY(manager.ExportTo(exported));
    QCOMPARE(ReadWhole(exported.toStdString()), ReadWhole(accInfo));
    AccountManager::Instance().SetAccounts({});
    // The import reached the disk, so emptying the store in memory alone would leave "imported" in
    // the file for the next test.
    AccountManager::Instance().SaveAccounts();
}

// Covers two things the manager writes besides the accounts: the MAC address list as a text file,
// and the column widths, which are kept from one manager to the next.
void AccountManagerTest::macListAndColumnWidths() {
    std::vector<Account> list = {User("pc1", "10.0.0.1"), User("pc2", "10.0.0.2", "10.0.0.5")};
    CopyText(list[0].MACAddress, "001122aabbcc");
    AccountManager::Instance().SetAccounts(list);
    AccountManagerDialog manager(link_.get());
    QVERIFY(manager.WriteMacList(false));
    // One line per account, with its number, name, address and MAC address separated by tabs. A
    // range is written low-high, and an account without a MAC address keeps the tab before the
    // empty field, so each line has four fields.
    QCOMPARE(ReadWhole(engine_->Home() + "/MACAddress.txt"),
             std::string("1\tpc1\t10.0.0.1\t001122aabbcc\r\n2\tpc2\t10.0.0.2-10.0.0.5\t\r\n"));
    manager.List()->setColumnWidth(0, 140);
    manager.accept();
    // The widths reach the INI file some time after accept, so the value is polled. Only the first
    // of the twelve differs from what the manager opened with.
    QVERIFY(WaitFor([this] {
        return ReadProfileString(engine_->IniPath(), "ListWidth", "Account", "") ==
               "140,120,90,50,50,50,25,50,100,100,100,100";
    }));
    // The next manager opens with the kept widths.
    AccountManagerDialog again(link_.get());
    QCOMPARE(again.List()->columnWidth(0), 140);
    AccountManager::Instance().SetAccounts({});
    AccountManager::Instance().SaveAccounts();
}

// Cancel has to discard a deletion and a changed category alike. The file is compared as a whole,
// so even a rewrite with different contents would be noticed.
void AccountManagerTest::cancelChangesNothing() {
    const std::string accInfo = engine_->Home() + "/AccInfo.ini";
    AccountManager::Instance().SetAccounts({User("stays", "10.0.0.7")});
    QCOMPARE(AccountManager::Instance().SaveAccounts(), 1);
    const std::string before = ReadWhole(accInfo);
    {
        AccountManagerDialog manager(link_.get());
        manager.List()->topLevelItem(0)->setSelected(true);
        // The question has "No" preselected; answered with it, nothing goes.
        QString asked;
        bool noPreselected = false;
        // Answers only the box with the expected object name and records what it saw, so that the
        // checks can run after DeleteAccounts has returned.
        ModalHandler answerNo([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box || box->objectName() != "deleteQuestion") return;
            asked = box->text();
            // The null test is needed: for a box with neither a default nor a "No" button both
            // sides of the comparison would be null and therefore equal.
            noPreselected = box->defaultButton() != nullptr && box->defaultButton() == box->button(QMessageBox::No);
            // Clicks whatever button is the default, as the Enter key would, and not "No" by name.
            QTimer::singleShot(0, box, [box] { box->defaultButton()->click(); });
        });
        manager.DeleteAccounts(false);
        QCOMPARE(asked, QString("Are you sure to delete this account?"));
        QVERIFY(noPreselected);
        QCOMPARE(manager.List()->topLevelItemCount(), 1);
        // Now the row does go, but only from the manager's working copy; the reject below drops
        // that copy.
        manager.DeleteAccounts(true);
        manager.Category()->setCurrentIndex(0);
        // "Permit All" locks the list and its commands.
        QVERIFY(!manager.List()->isEnabled());
        QVERIFY(!manager.Button("newButton")->isEnabled());
        QVERIFY(!manager.AuthTypeList()->isEnabled());
        // Import stays available under "Permit All", unlike the commands on the list.
        QVERIFY(manager.Button("importButton")->isEnabled());
        manager.reject();
    }
    // Store, access mode and file are checked one by one, as each could have been changed without
    // the others.
    QCOMPARE(StoreAccounts().size(), std::size_t{1});
    QCOMPARE(AccountManager::Instance().AuthModel.load(), 1);
    QCOMPARE(ReadWhole(accInfo), before);
    AccountManager::Instance().SetAccounts({});
    AccountManager::Instance().SaveAccounts();
}

// The box adds an account for every user of the named system group and takes just those away
// again. The expected numbers come from ListSystemUsers, as the users differ from machine to
// machine; without a suitable one the test is skipped before it touches the store.
void AccountManagerTest::systemUsersComeAndGo() {
    const std::vector<std::string> users = ListSystemUsers("root");
    if (users.empty()) QSKIP("no unlocked user with a login shell in group root");
    AccountManager::Instance().SetAccounts({User("local", "10.0.0.7")});
    AccountManagerDialog manager(link_.get());
    manager.DomainField()->setText("root");
    manager.SystemUsersBox()->click();
    // The group name is locked while its users are in the list.
    QVERIFY(!manager.DomainField()->isEnabled());
    QCOMPARE(manager.Accounts().size(), 1 + users.size());
    // Accounts taken from the system carry a marker in place of a password.
    QCOMPARE(QString(manager.Accounts()[1].Password), QString(kSystemPasswordMarker));
    QCOMPARE(manager.List()->topLevelItemCount(), static_cast<int>(1 + users.size()));
    // Switched off, exactly the accounts it added go.
    manager.SystemUsersBox()->click();
    QVERIFY(manager.DomainField()->isEnabled());
    QCOMPARE(manager.Accounts().size(), std::size_t{1});
    QCOMPARE(QString(manager.Accounts()[0].UserName), QString("local"));
    AccountManager::Instance().SetAccounts({});
}

// Makes saving fail by putting a directory where AccInfo.ini belongs. A file cannot be renamed
// onto a directory, and this holds for root too, whom missing write permission would not stop.
void AccountManagerTest::unwritableFileKeepsTheDialogOpen() {
    const QString accInfo = QString::fromStdString(engine_->Home()) + "/AccInfo.ini";
    QVERIFY(QFile::rename(accInfo, accInfo + ".kept"));
    QVERIFY(QDir().mkdir(accInfo));  // a directory cannot be replaced by the file
    {
        AccountManagerDialog manager(link_.get());
        manager.show();
        AcceptBoxes boxes;
        manager.accept();
        // The message is shown from within accept, so it has been counted by the time accept
        // returns and no wait is needed.
        QCOMPARE(boxes.shown, 1);
        QVERIFY(manager.isVisible());  // the edits are still there to save again or to drop
        manager.reject();
    }
    // rmdir removes only an empty directory, so this also shows that the failed save left nothing
    // inside. It has to go before the real file is moved back, since QFile::rename does not
    // overwrite.
    QVERIFY(QDir().rmdir(accInfo));
    QVERIFY(QFile::rename(accInfo + ".kept", accInfo));
}

// Double-clicks choose between a new and an existing account, which shows in the index the editor
// was opened with. Each editor is rejected at once, so the list has to stay as it was.
void AccountManagerTest::doubleClicksAndTheMainWindowCommand() {
    AccountManager::Instance().SetAccounts({User("a", "10.0.0.1"), User("b", "10.0.0.2")});
    AccountManagerDialog manager(link_.get());
    manager.show();
    std::vector<int> opened;
    ModalHandler handler([&opened](QWidget* modal) {
        if (auto* editor = qobject_cast<AccountEditorDialog*>(modal)) {
            opened.push_back(editor->Index());
            QTimer::singleShot(0, editor, [editor] { editor->reject(); });
        }
    });
    QWidget* viewport = manager.List()->viewport();
    // Nothing selected: a new account; a selected row: that account.
    QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(5, viewport->height() - 5));
    QVERIFY(WaitFor([&opened] { return opened.size() == 1; }, 5000));
    // Index 2 is the size of the list, the place of a new account.
    QCOMPARE(opened[0], 2);
    // The click below goes to the same empty spot as before, so account 1 opens because its row
    // was selected and made current, not because it was hit.
    manager.List()->topLevelItem(1)->setSelected(true);
    manager.List()->setCurrentItem(manager.List()->topLevelItem(1));
    QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(5, viewport->height() - 5));
    QVERIFY(WaitFor([&opened] { return opened.size() == 2; }, 5000));
    QCOMPARE(opened[1], 1);
    // The rejected editors changed nothing.
    QCOMPARE(manager.Accounts().size(), std::size_t{2});

    // The main window's Account command opens the manager.
    bool shown = false;
    ModalHandler closer([&shown](QWidget* modal) {
        if (auto* dialog = qobject_cast<AccountManagerDialog*>(modal)) {
            // Counting the rows tells that the manager opened from the main window shows the
            // store's two accounts and is not just an empty dialog.
            shown = dialog->List()->topLevelItemCount() == 2;
            QTimer::singleShot(0, dialog, [dialog] { dialog->reject(); });
        }
    });
    MainWindow window(session_.get(), MainWindowHost{[] { return true; }, [] {}, [] {}});
    window.ToolbarAction(3)->trigger();
    // Can be checked straight away because the command returns only after the modal manager has
    // closed.
    QVERIFY(shown);
    AccountManager::Instance().SetAccounts({});
}

// The manager's Web Filter and Time Schedule buttons open the real editors; what their OK hands
// back is in the manager's copies, reaches AccInfo.ini with the manager's OK, and the editor's
// lists offer it by name.
void AccountManagerTest::filterAndScheduleEditorsHandTheirListsBack() {
    // The three lists live in the same store and are all emptied first, so that the counts of one
    // below are exact.
    AccountManager& store = AccountManager::Instance();
    store.SetAccounts({User("a", "10.0.0.1")});
    store.SetSchedules({});
    store.SetFilters({});
    AccountManagerDialog manager(link_.get());
    manager.show();
    // One handler serves both dialogs and tells them apart by type. Each has to be closed by it,
    // since OpenWebFilters and OpenSchedules return only when their dialog has gone.
    ModalHandler editors([](QWidget* modal) {
        if (auto* filter = qobject_cast<WebFilterDialog*>(modal)) {
            QTimer::singleShot(0, filter, [filter] {
                // The typed text replaces the name that is selected. Keys are sent instead of
                // setText because a line edit raises textEdited only for a user's input.
                filter->NameBox()->lineEdit()->selectAll();
                QTest::keyClicks(filter->NameBox()->lineEdit(), "Office");
                filter->SiteText()->setText("blocked.example");
                filter->accept();
            });
        } else if (auto* schedule = qobject_cast<TimeScheduleDialog*>(modal)) {
            QTimer::singleShot(0, schedule, [schedule] {
                schedule->NameBox()->lineEdit()->selectAll();
                QTest::keyClicks(schedule->NameBox()->lineEdit(), "Mornings");
                // Day field 1 is the one that comes back as Ranges[1].
                schedule->DayField(1)->setText("08:00-12:00");
                schedule->accept();
            });
        } else if (auto* editor = qobject_cast<AccountEditorDialog*>(modal)) {
            QTimer::singleShot(0, editor, [editor] { editor->reject(); });
        }
    });
    // What the dialog hands back is in the manager's working copy when this returns; store and
    // file get it with the manager's accept.
    manager.OpenWebFilters();
    manager.OpenSchedules();
    QCOMPARE(manager.Filters().size(), std::size_t{1});
    QCOMPARE(QString(manager.Filters()[0].Name), QString("Office"));
    QCOMPARE(QString(manager.Filters()[0].SiteFilter), QString("blocked.example"));
    QCOMPARE(manager.Schedules().size(), std::size_t{1});
    QCOMPARE(QString(manager.Schedules()[0].Name), QString("Mornings"));
    QCOMPARE(QString(manager.Schedules()[0].Ranges[1]), QString("08:00-12:00"));
    manager.accept();

    // Read without polling: accept writes the file before it returns, as it must in order to stay
    // open when the write fails.
    const std::string saved = ReadWhole(engine_->Home() + "/AccInfo.ini");
    QVERIFY(saved.find("WebFilterCount=1\r\n") != std::string::npos);
    QVERIFY(saved.find("TimeScheduleCount=1\r\n") != std::string::npos);
    std::vector<WebFilterRecord> filters;
    store.GetFilters(filters);
    QCOMPARE(filters.size(), std::size_t{1});
    store.SetAccounts({});
    store.SetSchedules({});
    store.SetFilters({});
}

// The editor's "E" buttons open the real Web Filter and Time Schedule dialogs. A filter made
// there while the list was empty is the one the editor's list then chooses and the account
// gets; a schedule deleted there takes the other accounts' indexes along (they keep their own
// schedule, not a neighbour's), in the manager's rows and in the saved store. The group saved
// just before is offered in the next account's group list.
void AccountManagerTest::editorRecordButtonsOpenTheRealDialogs() {
    // The schedules are referred to by position, which is what makes a deletion delicate: without
    // renumbering, account "a" with index 2 would point past the end and "b" with index 1 at S2.
    AccountManager& store = AccountManager::Instance();
    std::vector<TimeSchedule> schedules;
    for (const char* name : {"S0", "S1", "S2"}) {
        schedules.push_back(DefaultTimeSchedule());
        CopyText(schedules.back().Name, name);
    }
    std::vector<Account> list = {User("a", "10.0.0.1"), User("b", "10.0.0.2")};
    // "a" uses S2 and "b" uses S1; nobody uses S0, the one that will be deleted.
    list[0].TimeSchedule = 2;
    list[1].TimeSchedule = 1;
    store.SetAccounts(list);
    store.SetSchedules(schedules);
    store.SetFilters({});
    AccountManagerDialog manager(link_.get());
    manager.show();

    manager.AuthTypeList()->setCurrentIndex(0);  // new accounts identified by IP
    bool editorDone = false;
    QString groupOffered, filterShown, scheduleShown, refused;
    ModalHandler handler([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            // Keeps the text of an unexpected message, so that a refusal shows up in the check on
            // refused below and does not leave the box waiting.
            refused = box->text();
            QTimer::singleShot(0, box, [box] { box->accept(); });
        } else if (auto* filter = qobject_cast<WebFilterDialog*>(modal)) {
            QTimer::singleShot(0, filter, [filter] {
                filter->NameBox()->lineEdit()->selectAll();
                QTest::keyClicks(filter->NameBox()->lineEdit(), "Kids");
                filter->accept();
            });
        } else if (auto* schedule = qobject_cast<TimeScheduleDialog*>(modal)) {
            QTimer::singleShot(0, schedule, [schedule] {
                schedule->ChooseRecord(0);
                schedule->DeleteRecord();  // S0
                schedule->accept();
            });
        } else if (auto* editor = qobject_cast<AccountEditorDialog*>(modal)) {
            // Once: the editor is the modal window again after each dialog it opened.
            if (std::exchange(editorDone, true)) return;
            // The whole editing session runs in this one queued call. Each click on an "E" button
            // opens a nested modal dialog and returns when the branch above has closed it, so the
            // line after it already sees the result.
            QTimer::singleShot(0, editor, [&, editor] {
                editor->NameField()->setText("team");
                editor->GroupBox()->setChecked(true);
                // Saves "team" as the third account and leaves the editor on a fourth.
                editor->SaveAndNew();
                // An empty string stands for any count but one, which makes the comparison below
                // fail.
                groupOffered = editor->GroupList()->count() == 1 ? editor->GroupList()->itemText(0) : "";
                editor->IpField()->setText("10.0.0.3");
                editor->findChild<QCheckBox*>("useFilter")->setChecked(true);
                editor->findChild<QPushButton*>("editFilters")->click();
                filterShown = editor->findChild<QComboBox*>("filterList")->currentText();
                editor->findChild<QCheckBox*>("useSchedule")->setChecked(true);
                // Index 2 is S2 while all three schedules exist; after S0 has been deleted the
                // same choice must be shown at index 1.
                editor->findChild<QComboBox*>("scheduleList")->setCurrentIndex(2);
                editor->findChild<QPushButton*>("editSchedules")->click();
                scheduleShown = editor->findChild<QComboBox*>("scheduleList")->currentText();
                editor->accept();
                // A refused accept leaves the editor open and NewAccount would not return; closing
                // it here lets the test go on to report the message.
                if (editor->isVisible()) editor->reject();
            });
        }
    });
    manager.NewAccount();
    QCOMPARE(refused, QString());
    QCOMPARE(groupOffered, QString("team"));
    QCOMPARE(filterShown, QString("Kids"));
    QCOMPARE(scheduleShown, QString("S2"));

    // The manager's own list, not a copy. It holds a, b, team and the new account, in this order.
    const std::vector<Account>& accounts = manager.Accounts();
    QCOMPARE(accounts.size(), std::size_t{4});
    QCOMPARE(accounts[0].TimeSchedule, 1);  // S2, now second
    QCOMPARE(accounts[1].TimeSchedule, 0);  // S1, now first
    // The name field was left as proposed: with three accounts in the list the search starts at 4.
    QCOMPARE(QString(accounts[3].UserName), QString("User-004"));
    QCOMPARE(accounts[3].WebFilter, 0);
    QCOMPARE(accounts[3].TimeSchedule, 1);
    QCOMPARE(manager.Schedules().size(), std::size_t{2});
    QCOMPARE(manager.Filters().size(), std::size_t{1});
    // The rows have to name the schedules the accounts had before, although both indexes moved by
    // one.
    QCOMPARE(manager.List()->topLevelItem(0)->text(kColumnTimeSchedule), QString("S2"));
    QCOMPARE(manager.List()->topLevelItem(1)->text(kColumnTimeSchedule), QString("S1"));
    QCOMPARE(manager.List()->topLevelItem(3)->text(kColumnWebFilter), QString("Kids"));
    manager.accept();

    // The same checks on the store, now that the manager's OK has handed its lists over.
    const std::vector<Account> saved = StoreAccounts();
    QCOMPARE(saved.size(), std::size_t{4});
    QCOMPARE(saved[0].TimeSchedule, 1);
    QCOMPARE(saved[1].TimeSchedule, 0);
    store.SetAccounts({});
    store.SetSchedules({});
    store.SetFilters({});
    store.SaveAccounts();
}

// Ctrl with a double-click or a right-click on a row opens the real Send Message dialog for
// that row's user; the message then reaches that account's next web request.
void AccountManagerTest::ctrlClicksSendAMessageToTheAccount() {
    AccountManager& store = AccountManager::Instance();
    Account local = User("alice", "127.0.0.1");
    local.EnableIPAddress = 1;
    store.SetAccounts({User("bob", "10.0.0.2"), local});
    QCOMPARE(store.SaveAccounts(), 1);
    // The engine takes up the saved accounts in its own time; a 200 without credentials shows that
    // alice's address is now known to it.
    QVERIFY(WaitFor([this] { return CurlStatus("") == 200; }, 15000));

    AccountManagerDialog manager(link_.get());
    manager.show();
    // The row positions used for the clicks are only meaningful once the window is laid out and
    // shown.
    QVERIFY(QTest::qWaitForWindowExposed(&manager));
    QStringList recipients;
    // False for the first dialog, which is only opened and cancelled; set before the second one,
    // which really sends.
    bool send = false;
    ModalHandler handler([&](QWidget* modal) {
        // The dialog is recognised by its object name, and its fields are found by theirs, so
        // renaming one of them breaks this test.
        if (modal->objectName() != "sendMessageDialog") return;
        recipients << modal->findChild<QLineEdit*>("recipient")->text();
        auto* dialog = qobject_cast<QDialog*>(modal);
        if (!send) {
            QTimer::singleShot(0, dialog, [dialog] { dialog->reject(); });
            return;
        }
        modal->findChild<QPlainTextEdit*>("message")->setPlainText("time for the meeting");
        QTimer::singleShot(0, dialog, [dialog] { dialog->accept(); });
    });
    QTreeWidget* list = manager.List();
    QWidget* viewport = list->viewport();
    // Both points are in the coordinates of the viewport, which is also the widget that receives
    // the mouse events.
    const QPoint bobRow = list->visualItemRect(list->topLevelItem(0)).center();
    const QPoint aliceRow = list->visualItemRect(list->topLevelItem(1)).center();
    // A double-click's first press makes the row the focused one.
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ControlModifier, bobRow);
    QTest::mouseDClick(viewport, Qt::LeftButton, Qt::ControlModifier, bobRow);
    QVERIFY(WaitFor([&] { return recipients.size() == 1; }, 5000));
    QCOMPARE(recipients[0], QString("bob"));
    send = true;
    // A plain click moves the focus to alice's row first, so that the right-click is on a row
    // already current.
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, aliceRow);
    // The position is needed twice, relative to the viewport and on the screen; the Ctrl modifier
    // is what asks for the message dialog.
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, aliceRow, viewport->mapToGlobal(aliceRow),
                                 Qt::ControlModifier);
    QApplication::sendEvent(viewport, &rightClick);
    QVERIFY(WaitFor([&] { return recipients.size() == 2; }, 5000));
    QCOMPARE(recipients[1], QString("alice"));
    // No editor opened on the way.
    QCOMPARE(manager.Accounts().size(), std::size_t{2});

    QByteArray page;
    // Up to 50 requests with 100 ms between them, about five seconds, as the message travels to
    // the engine while the loop runs. The loop stops at the first page that holds it.
    for (int i = 0; i < 50 && !page.contains("time for the meeting"); ++i) {
        page = CurlBody("/index.html");
        if (!page.contains("time for the meeting")) QTest::qWait(100);
    }
    QVERIFY2(page.contains("time for the meeting"), page.constData());
    // The message is delivered once: the next request gets the origin's page again, unchanged.
    QCOMPARE(CurlBody("/index.html"), QByteArray("hello from the origin\n"));
    manager.reject();
    store.SetAccounts({});
    store.SaveAccounts();
}

// Renders the four dialogs once in each language. The accounts are a group, a member of it and an
// address range with a MAC address, so that the list has something different to show in each row.
void AccountManagerTest::screenshotsInTwoLanguages() {
    std::vector<Account> list = {User("staff"), User("alice", "192.168.1.20"),
                                 User("pc-7", "192.168.1.30", "192.168.1.39")};
    list[0].IsGroup = 1;
    list[1].BelongsGroup = 1;
    CopyText(list[1].BelongsGroupName, "staff");
    list[1].EnableIPAddress = 1;
    list[2].EnableIPAddress = list[2].EnableMACAddress = 1;
    CopyText(list[2].MACAddress, "0011223344aa");
    AccountManager::Instance().SetAccounts(list);
    for (const char* language : {"English", "ChineseGB"}) {
        CopyText(gSettings.Language, language);
        // The language is saved and loaded again before the dialogs are made, as their texts are
        // set while they are constructed.
        QVERIFY(gSettings.Save());
        gSettings.Load();
        const QString tag = QString(language) == "English" ? "en" : "zh";
        AccountManagerDialog manager(link_.get());
        manager.show();
        // Proves that the Chinese texts are really in use, without which the second set of
        // pictures could silently be English.
        if (tag == "zh") QCOMPARE(manager.windowTitle(), QString::fromUtf8("账号管理"));
        Save(&manager, engine_->ArtefactDir(), "account-manager-" + tag + ".png");
        // Opened on index 1, the group member, so the picture shows an existing account and not an
        // empty form.
        AccountEditorDialog editor(manager.Accounts(), {}, {}, 1, 0);
        editor.show();
        Save(&editor, engine_->ArtefactDir(), "account-editor-" + tag + ".png");
        GetAddressDialog address;
        address.SetFields("", "192.168.1.20", "");
        address.show();
        Save(&address, engine_->ArtefactDir(), "get-address-" + tag + ".png");
        AutoScanDialog scan(nullptr);
        scan.SetRange("192.168.1.1", "192.168.1.254");
        scan.show();
        Save(&scan, engine_->ArtefactDir(), "auto-scan-" + tag + ".png");
    }
    // The setting is kept in a file, so English is written back and the Chinese of the last round
    // does not outlive the test.
    CopyText(gSettings.Language, "English");
    gSettings.Save();
    AccountManager::Instance().SetAccounts({});
}

// Makes the application object and runs the slots. The test class is declared in this source file,
// so the moc output has to be included after it.
QTEST_MAIN(AccountManagerTest)
#include "account_manager_test.moc"
