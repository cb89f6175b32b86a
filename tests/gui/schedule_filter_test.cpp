// The Time Schedule, Time Table and Web Filter dialogs: their controls and list rules, and what
// they make against a real engine in service mode: a schedule drawn in the Time Table refuses a
// curl client outside its hours and lets it in inside them (the engine's local time is moved with
// TZ, the clock the engine takes its hours from), a web filter made in the dialog blocks a site
// for curl while another passes. Screenshots in English and Chinese.
#include <arpa/inet.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <ctime>
#include <fstream>
#include <memory>
#include <utility>

#include "accounts/account_manager.h"
#include "config/fixed_text.h"
#include "config/settings.h"
#include "console/schedule_values.h"
#include "console/time_schedule_dialog.h"
#include "console/time_table_dialog.h"
#include "console/web_filter_dialog.h"
#include "engine_fixture.h"
#include "host/console_session.h"
#include "host/console_ui.h"

namespace {

class TestUi : public ConsoleUi {
  public:
    bool RequireLogin() override { return true; }
    int Run() override { return 0; }
    void RequestClose() override {}
    void ShowNotice(const std::string&) override {}
};

// A TZ under which local time is hour:mm now, whatever the machine's own zone.
QByteArray ZoneWithLocalHour(int hour) {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    int offset = hour - utc.tm_hour;
    if (offset > 12) offset -= 24;
    if (offset < -12) offset += 24;
    // POSIX counts the offset westwards: "QRV-5" is five hours ahead of UTC.
    return QByteArray("QRV") + (offset >= 0 ? "-" : "+") + QByteArray::number(std::abs(offset));
}

WebFilterRecord Filter(const char* name) {
    WebFilterRecord f = DefaultWebFilter();
    CopyText(f.Name, name);
    return f;
}

// Text as an input method commits it, the way Chinese is typed.
void TypeByInputMethod(QWidget* widget, const QString& text) {
    QInputMethodEvent event;
    event.setCommitString(text);
    QApplication::sendEvent(widget, &event);
}

}  // namespace

class ScheduleFilterTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void timeTableReadsAndBuildsTheDay();
    void listRulesOfTheFilterDialog();
    void fullListRefusesNewAndLosesNothing();
    void webFilterBlocksTheSiteForCurl();
    void scheduleRefusesOutsideItsHours();
    void screenshotsInEnglishAndChinese();

  private:
    // curl through the HTTP proxy; the body, or the empty text on failure.
    QString Fetch(const QString& url);
    void SaveAccount(int filter, int schedule);

    int httpPort_ = 0;
    int originPort_ = 0;
    QTemporaryDir originDir_;
    QProcess origin_;
    std::unique_ptr<EngineFixture> engine_;
    std::unique_ptr<TestUi> ui_;
    std::unique_ptr<ConsoleSession> session_;
};

void ScheduleFilterTest::initTestCase() {
    originPort_ = FreePort();
    std::ofstream(originDir_.path().toStdString() + "/index.html") << "origin page\n";
    origin_.start("/usr/bin/python3", {"-m", "http.server", "--bind", "127.0.0.1", "--directory",
                                       originDir_.path(), QString::number(originPort_)});
    QVERIFY(origin_.waitForStarted(5000));
    QVERIFY(WaitFor([this] { return Listens(originPort_); }));

    // The engine starts at eight in the evening of its own clock; the schedule permits mornings.
    qputenv("TZ", ZoneWithLocalHour(20));
    httpPort_ = FreePort();
    engine_ = std::make_unique<EngineFixture>(HttpOnlyEngineIni(httpPort_));
    QVERIFY(engine_->Start());
    QVERIFY(WaitFor([this] { return Listens(httpPort_); }));
    gSettings.Load();
    ui_ = std::make_unique<TestUi>();
    session_ = std::make_unique<ConsoleSession>(*ui_, std::getenv("QORVANE_RUNTIME_DIR"));
    QVERIFY(session_->Open());
    QVERIFY(!session_->EngineHere());
}

void ScheduleFilterTest::cleanupTestCase() {
    if (session_) session_->Close();
    session_.reset();
    engine_.reset();
    origin_.terminate();
    origin_.waitForFinished(5000);
}

QString ScheduleFilterTest::Fetch(const QString& url) {
    QProcess curl;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"no_proxy", "NO_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        env.remove(name);
    curl.setProcessEnvironment(env);
    curl.start("curl", {"-s", "-m", "5", "-x", QString("http://127.0.0.1:%1").arg(httpPort_), url});
    if (!curl.waitForFinished(10000)) {
        curl.kill();
        curl.waitForFinished(2000);
        return {};
    }
    return QString::fromUtf8(curl.readAllStandardOutput());
}

// One account for this machine's loopback clients using the filter and schedule given, the
// lists as the dialogs left them in the console's store; saved and announced to the engine.
void ScheduleFilterTest::SaveAccount(int filter, int schedule) {
    Account a;
    CopyText(a.UserName, "office");
    a.EnableIPAddress = 1;
    a.IPAddressLow = a.IPAddressHigh = inet_addr("127.0.0.1");
    a.WebFilter = filter;
    a.TimeSchedule = schedule;
    AccountManager& manager = AccountManager::Instance();
    manager.SetAccounts({a});
    manager.AuthModel = 1;
    QVERIFY(manager.SaveAccounts());
}

void ScheduleFilterTest::timeTableReadsAndBuildsTheDay() {
    // Blanks around the stored times are read; mask -1 opens with every service checked.
    TimeTableDialog table(nullptr, " 08:00 - 12:00 +13:00-18:00", 0xFFFFFFFFu);
    table.show();
    for (int h = 1; h <= 24; ++h)
        QCOMPARE(table.HourBox(h)->isChecked(), (h >= 9 && h <= 12) || (h >= 14 && h <= 18));
    QCOMPARE(table.HourBox(9)->text(), QString("09:00"));
    for (std::size_t i = 0; i < kApplyToBoxes.size(); ++i) QVERIFY(table.ApplyToBoxAt(i)->isChecked());
    auto* news = table.findChild<QCheckBox*>("applyToNews");
    QVERIFY(news && news->isHidden());
    table.findChild<QPushButton*>("selectAllHours")->click();
    for (int h = 1; h <= 24; ++h) QVERIFY(table.HourBox(h)->isChecked());
    table.findChild<QPushButton*>("unselectAllHours")->click();
    for (int h = 1; h <= 24; ++h) QVERIFY(!table.HourBox(h)->isChecked());
    table.accept();
    QCOMPARE(table.DayText(), std::string("00:00-00:00"));
    QCOMPARE(table.Mask(), 238u);

    TimeTableDialog edges(nullptr, "00:00-00:00", 2);
    QTest::mouseClick(edges.HourBox(1), Qt::LeftButton);
    QTest::mouseClick(edges.HourBox(24), Qt::LeftButton);
    QTest::mouseClick(edges.ApplyToBoxAt(4), Qt::LeftButton);  // SOCKS
    edges.accept();
    QCOMPARE(edges.DayText(), std::string("00:00-01:00+23:00-24:00"));
    QCOMPARE(edges.Mask(), 2u + 64u);

    // Cancel on the Time Table leaves the day as it was.
    TimeScheduleDialog dialog(nullptr, {}, 0);
    ModalHandler handler([](QWidget* modal) {
        if (auto* t = qobject_cast<TimeTableDialog*>(modal))
            QTimer::singleShot(0, t, [t] {
                t->findChild<QPushButton*>("unselectAllHours")->click();
                t->reject();
            });
    });
    dialog.DayButton(3)->click();
    QCOMPARE(dialog.DayField(3)->text(), QString("00:00-24:00"));
    QCOMPARE(dialog.DayMask(3), 0xFFFFFFFFu);
}

void ScheduleFilterTest::listRulesOfTheFilterDialog() {
    std::vector<WebFilterRecord> filters{Filter("First"), Filter("Second")};
    filters[1].EnableURLFilter = 1;
    CopyText(filters[1].URLFilter, ".exe");
    WebFilterDialog dialog(nullptr, filters, 1);
    dialog.show();
    QCOMPARE(dialog.NameBox()->currentIndex(), 1);
    QCOMPARE(dialog.NameBox()->currentText(), QString("Second"));
    QVERIFY(dialog.UrlText()->isEnabled());
    QCOMPARE(dialog.UrlText()->text(), QString(".exe"));
    QVERIFY(!dialog.ContentText()->isEnabled());

    // A name typed for the shown record is kept when another one is chosen from the list.
    dialog.NameBox()->lineEdit()->selectAll();
    TypeByInputMethod(dialog.NameBox()->lineEdit(), QString::fromUtf8("第二"));
    dialog.NameBox()->setCurrentIndex(0);  // what the list does before it reports the choice
    dialog.ChooseRecord(0);
    QCOMPARE(dialog.Filters()[1].Name, std::string("第二").c_str());
    QCOMPARE(dialog.NameBox()->itemText(1), QString::fromUtf8("第二"));
    QCOMPARE(dialog.NameBox()->currentText(), QString("First"));
    QVERIFY(!dialog.UrlText()->isEnabled());

    // Each box applies its own rule when clicked.
    dialog.SiteBox()->click();
    for (QWidget* w : std::initializer_list<QWidget*>{dialog.SiteText(), dialog.SiteFileButton(),
                                                      dialog.PermitButton(), dialog.ForbidButton()})
        QVERIFY(!w->isEnabled());
    dialog.ContentBox()->click();
    QVERIFY(dialog.ContentText()->isEnabled());
    dialog.ContentText()->setText("chat");
    dialog.SiteBox()->click();
    QVERIFY(dialog.SiteText()->isEnabled());

    // "...": the chosen file's full path becomes the site text.
    const QString list = originDir_.path() + "/sites.txt";
    std::ofstream(list.toStdString()) << "localhost\n";
    {
        ModalHandler handler([list](QWidget* modal) {
            if (auto* chooser = qobject_cast<QFileDialog*>(modal))
                QTimer::singleShot(0, chooser, [chooser, list] {
                    // Typed into the name field, as a user who knows the path does.
                    chooser->findChild<QLineEdit*>("fileNameEdit")->setText(list);
                    static_cast<QDialog*>(chooser)->accept();  // the file dialog's own check runs
                });
        });
        dialog.SiteFileButton()->click();
    }
    QCOMPARE(dialog.SiteText()->text(), list);

    // New stores the shown record and prepares the defaults under the next number.
    dialog.PermitButton()->click();
    dialog.NewButton()->click();
    QCOMPARE(dialog.Filters().size(), std::size_t(2));
    QCOMPARE(dialog.Filters()[0].EnableContentFilter, 1);
    QCOMPARE(dialog.Filters()[0].SiteFilterModel, 0);
    QCOMPARE(dialog.Filters()[0].SiteFilter, list.toStdString().c_str());
    QCOMPARE(dialog.NameBox()->currentText(), QString("WebFilter-3"));
    QVERIFY(dialog.SiteBox()->isChecked() && dialog.ForbidButton()->isChecked());
    QVERIFY(!dialog.UrlBox()->isChecked() && !dialog.UrlText()->isEnabled());
    QVERIFY(dialog.SiteText()->text().isEmpty());
    QVERIFY(!dialog.NewButton()->isEnabled());
    dialog.findChild<QPushButton*>("saveRecord")->click();
    QVERIFY(dialog.NewButton()->isEnabled());
    QCOMPARE(dialog.Filters().size(), std::size_t(3));

    // Deleting the last record shows the one before it; deleting them all prepares number 1.
    dialog.DeleteRecord();
    QCOMPARE(dialog.NameBox()->currentText(), QString::fromUtf8("第二"));
    dialog.DeleteRecord();
    dialog.DeleteRecord();
    QVERIFY(dialog.Filters().empty());
    QCOMPARE(dialog.NameBox()->count(), 0);
    QCOMPARE(dialog.NameBox()->currentText(), QString("WebFilter-1"));
    QVERIFY(dialog.SiteBox()->isChecked() && dialog.ForbidButton()->isChecked());
    QVERIFY(!dialog.ContentBox()->isChecked());

    // Cancel leaves the opener's list as it was, OK hands the edited copy back.
    for (bool ok : {false, true}) {
        std::vector<WebFilterRecord> kept = filters;
        ModalHandler handler([ok](QWidget* modal) {
            if (auto* d = qobject_cast<WebFilterDialog*>(modal))
                QTimer::singleShot(0, d, [d, ok] {
                    d->DeleteRecord();
                    ok ? d->accept() : d->reject();
                });
        });
        QCOMPARE(RunWebFilterDialog(nullptr, kept, 0), ok);
        QCOMPARE(kept.size(), ok ? std::size_t(1) : std::size_t(2));
        QCOMPARE(kept[0].Name, ok ? "Second" : "First");
    }
}

void ScheduleFilterTest::fullListRefusesNewAndLosesNothing() {
    std::vector<TimeSchedule> schedules(kMaxListRecords, DefaultTimeSchedule());
    for (std::size_t i = 0; i < schedules.size(); ++i) CopyText(schedules[i].Name, "S" + std::to_string(i));
    QString shown;
    ModalHandler handler([&shown](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            shown = box->text();
            box->accept();
        } else if (auto* d = qobject_cast<TimeScheduleDialog*>(modal)) {
            QTimer::singleShot(0, d, [d] {
                d->DayField(1)->setText("07:00-09:00");
                d->NewButton()->click();
                d->accept();
            });
        }
    });
    QVERIFY(RunTimeScheduleDialog(nullptr, schedules, 1023));
    QVERIFY2(shown.contains("1024"), qPrintable(shown));
    QCOMPARE(schedules.size(), kMaxListRecords);
    QCOMPARE(schedules.back().Name, "S1023");
    QCOMPARE(schedules.back().Ranges[1], "07:00-09:00");
    QCOMPARE(schedules.front().Name, "S0");
}

void ScheduleFilterTest::webFilterBlocksTheSiteForCurl() {
    const QString other = QString("http://127.0.0.1:%1/").arg(originPort_);
    const QString site = QString("http://localhost:%1/").arg(originPort_);
    QCOMPARE(Fetch(site), QString("origin page\n"));  // permit-all: nothing filtered yet

    std::vector<WebFilterRecord> filters;
    ModalHandler handler([](QWidget* modal) {
        if (auto* d = qobject_cast<WebFilterDialog*>(modal))
            QTimer::singleShot(0, d, [d] {
                d->NameBox()->lineEdit()->selectAll();
                QTest::keyClicks(d->NameBox()->lineEdit(), "No local names");
                QVERIFY(d->ForbidButton()->isChecked());
                QTest::keyClicks(d->SiteText(), "localhost");
                QTest::mouseClick(d->findChild<QPushButton*>("saveRecord"), Qt::LeftButton);
                d->accept();
            });
    });
    QVERIFY(RunWebFilterDialog(nullptr, filters, 0));
    QCOMPARE(filters.size(), std::size_t(1));
    AccountManager::Instance().SetFilters(filters);
    AccountManager::Instance().SetSchedules({});
    SaveAccount(0, -1);

    // The engine reloads the saved file when the console announces it.
    QString body;
    QVERIFY(WaitFor([&] { return (body = Fetch(site)).contains("blocked by web site filter"); }));
    QVERIFY2(body.contains("Filter Name: No local names"), qPrintable(body));
    QVERIFY2(body.contains("Filter Type: Disable"), qPrintable(body));
    QVERIFY2(body.contains("Filter: localhost:*"), qPrintable(body));
    QCOMPARE(Fetch(other), QString("origin page\n"));
}

void ScheduleFilterTest::scheduleRefusesOutsideItsHours() {
    const QString url = QString("http://127.0.0.1:%1/").arg(originPort_);
    std::vector<TimeSchedule> schedules;
    auto drawn = std::make_shared<bool>(false);
    ModalHandler handler([drawn](QWidget* modal) {
        if (auto* table = qobject_cast<TimeTableDialog*>(modal)) {
            QTimer::singleShot(0, table, [table] {
                table->findChild<QPushButton*>("unselectAllHours")->click();
                for (int h : {10, 11, 12}) QTest::mouseClick(table->HourBox(h), Qt::LeftButton);
                table->accept();
            });
        } else if (auto* d = qobject_cast<TimeScheduleDialog*>(modal)) {
            // Once: the dialog is the modal one again after each Time Table.
            if (std::exchange(*drawn, true)) return;
            QTimer::singleShot(0, d, [d] {
                d->NameBox()->lineEdit()->selectAll();
                QTest::keyClicks(d->NameBox()->lineEdit(), "Mornings");
                for (int day = 0; day < 7; ++day) d->DayButton(day)->click();
                d->accept();
            });
        }
    });
    QVERIFY(RunTimeScheduleDialog(nullptr, schedules, 0));
    QCOMPARE(schedules.size(), std::size_t(1));
    QCOMPARE(schedules[0].Name, "Mornings");
    for (int day = 0; day < 7; ++day) {
        QCOMPARE(schedules[0].Ranges[day], "09:00-12:00");
        QCOMPARE(schedules[0].Mask[day], 238u);
    }
    AccountManager::Instance().SetSchedules(schedules);
    SaveAccount(0, 0);
    std::ifstream in(engine_->Home() + "/AccInfo.ini", std::ios::binary);
    const std::string accInfo((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    QVERIFY(accInfo.find("\r\n0=09:00-12:00\r\n") != std::string::npos);
    QVERIFY(accInfo.find("\r\nMask6=238\r\n") != std::string::npos);

    // Eight in the evening on the engine's clock: refused, with the schedule's name.
    QString body;
    QVERIFY(WaitFor([&] { return (body = Fetch(url)).contains("disabled by time schedule"); }));
    QVERIFY2(body.contains("The client is disabled by time schedule [Mornings]"), qPrintable(body));

    // Ten in the morning: let in; the filter still holds.
    engine_->Stop();
    qputenv("TZ", ZoneWithLocalHour(10));
    QVERIFY(engine_->Start());
    QVERIFY(WaitFor([this] { return Listens(httpPort_); }));
    QCOMPARE(Fetch(url), QString("origin page\n"));
    QVERIFY(Fetch(QString("http://localhost:%1/").arg(originPort_)).contains("blocked by web site filter"));
}

void ScheduleFilterTest::screenshotsInEnglishAndChinese() {
    std::vector<TimeSchedule> schedules{DefaultTimeSchedule()};
    CopyText(schedules[0].Name, "Mornings");
    CopyText(schedules[0].Ranges[1], "08:00-12:00+13:00-18:00");
    std::vector<WebFilterRecord> filters{Filter("Office")};
    CopyText(filters[0].SiteFilter, "*.example.com;localhost");
    filters[0].EnableURLFilter = 1;
    CopyText(filters[0].URLFilter, ".exe;.zip");
    const QString dir = engine_->ArtefactDir();
    for (const char* language : {"English", "ChineseGB"}) {
        CopyText(gSettings.Language, language);
        QVERIFY(gSettings.Save());
        gSettings.Load();
        const QString suffix = QString(language) == "English" ? "en" : "zh";
        TimeScheduleDialog schedule(nullptr, schedules, 0);
        schedule.show();
        Save(&schedule, dir, "time-schedule-" + suffix + ".png");
        TimeTableDialog table(nullptr, schedules[0].Ranges[1], 2 | 4 | 32);
        table.show();
        Save(&table, dir, "time-table-" + suffix + ".png");
        WebFilterDialog filter(nullptr, filters, 0);
        filter.show();
        Save(&filter, dir, "web-filter-" + suffix + ".png");
        if (suffix == "zh") {
            QCOMPARE(schedule.windowTitle(), QString::fromUtf8("时间表"));
            QCOMPARE(filter.ForbidButton()->text(), QString::fromUtf8("禁止的网站"));
        }
    }
    CopyText(gSettings.Language, "English");
    QVERIFY(gSettings.Save());
}

QTEST_MAIN(ScheduleFilterTest)
#include "schedule_filter_test.moc"
