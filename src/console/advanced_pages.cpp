// The Advanced sheet's pages.
#include "console/advanced_pages.h"

#include <QCheckBox>
#include <QDate>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include "config/settings.h"
#include "console/flow_stats.h"
#include "console/log_actions.h"
#include "console/options_dialog.h"
#include "console/ui_text.h"
#include "host/dialup.h"
#include "platform/open_document.h"
#include "platform/program_dir.h"
#include "web/web_cache.h"

namespace {

// Period of the timer in CachePage; a tick does no work while the page is hidden, so this sets how
// stale the shown use can get on an open page.
constexpr int kCacheRefreshMs = 1000;
// The largest cache bound the page offers: 1 TiB.
constexpr int kMaxCacheMiB = 1 << 20;
constexpr int kMaxBindAddresses = 10;

// The English text goes through Tr for display, while the object name stays untranslated, so a
// lookup by name works in whatever language the sheet is shown.
QCheckBox* Box(QWidget* parent, const char* english, const char* name) {
    auto* box = new QCheckBox(Tr(english), parent);
    box->setObjectName(name);
    return box;
}

// The 1023 limit is a default that callers narrow or widen afterwards. QLineEdit applies it to
// setText as well as to typing, so it also bounds what a page can show and store back.
QLineEdit* Field(QWidget* parent, const char* name, bool hidden = false) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setMaxLength(1023);
    if (hidden) field->setEchoMode(QLineEdit::Password);
    return field;
}

// Push buttons in a QDialog are auto-default unless told otherwise, and Enter in a text field
// would then press one of them. Turning it off keeps Enter from starting an action such as
// clearing the logs.
QPushButton* Button(QWidget* parent, const char* english, const char* name) {
    auto* b = new QPushButton(Tr(english), parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    return b;
}

QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QLineEdit* field) { return field->text().toStdString(); }

// Local date as eight digits, year first, with month and day padded with zeros. It is worked out
// on each call, so a sheet left open past midnight uses the new day.
std::string Today() { return QDate::currentDate().toString("yyyyMMdd").toStdString(); }

}  // namespace

// --- Dial-up ---

DialPage::DialPage(QWidget* parent) : AdvancedPage(parent) {
    setObjectName("dialPage");
    entries_ = new QComboBox(this);
    entries_->setObjectName("dialEntries");
    userName_ = Field(this, "dialUserName");
    password_ = Field(this, "dialPassword", true);
    autoDisconnect_ = Box(this, "Idle Disconnect Minutes", "autoDisconnect");
    idleMinutes_ = Field(this, "idleTimeout");
    idleMinutes_->setMaxLength(10);
    autoDial_ = Box(this, "Enable Auto Dial-up", "autoDial");
    // clicked comes from the user and not from setChecked, so Show has to call UpdateEnables
    // itself after loading the box.
    connect(autoDial_, &QCheckBox::clicked, this, &DialPage::UpdateEnables);
    auto* form = new QFormLayout;
    form->addRow(Tr("Dial-up Entries"), entries_);
    form->addRow(Tr("Dial-up User Name"), userName_);
    form->addRow(Tr("Dial-up Password"), password_);
    // The check box stands in the label column, so the switch and the minutes it belongs to share
    // one row.
    form->addRow(autoDisconnect_, idleMinutes_);
    auto* grid = new QGridLayout;
    // The order here is the index into dialServices for both Show and Store; reordering the names
    // would attach stored flags to other services. Each name is both the label to translate and
    // the tail of the object name, such as dialWeb.
    const char* names[7] = {"Web", "Mail", "FTP", "Telnet", "SOCKS", "News", "Others"};
    for (int i = 0; i < 7; ++i) {
        services_[i] = Box(this, names[i], (std::string("dial") + names[i]).c_str());
        // Four boxes to a row: index 5, News, lands in row 5 / 4 = 1, column 5 % 4 = 1.
        grid->addWidget(services_[i], i / 4, i % 4);
    }
    auto* column = new QVBoxLayout(this);
    column->addLayout(form);
    column->addWidget(autoDial_);
    column->addLayout(grid);
    column->addStretch(1);
}

void DialPage::Show(const AdvancedValues& v) {
    std::vector<std::string> names = v.dialEntries;
    // A list already carried by the values wins; the system is asked for its entries only when
    // that list is empty.
    if (names.empty()) ListDialEntries(names);
    entries_->clear();
    for (const std::string& n : names) entries_->addItem(Q(n));
    // A stored entry that the list lacks stays selectable, so that it is not lost.
    if (!v.dialEntry.empty() && entries_->findText(Q(v.dialEntry)) < 0) entries_->addItem(Q(v.dialEntry));
    // With nothing stored, the first entry is selected, or none (-1) when the list is empty.
    // Otherwise findText succeeds, because the step above has added a stored entry that was not
    // listed.
    entries_->setCurrentIndex(v.dialEntry.empty() ? (entries_->count() ? 0 : -1) : entries_->findText(Q(v.dialEntry)));
    userName_->setText(Q(v.dialUserName));
    password_->setText(Q(v.dialPassword));
    autoDisconnect_->setChecked(v.autoDisconnect);
    idleMinutes_->setText(Q(v.idleTimeout));
    autoDial_->setChecked(v.autoDial);
    for (int i = 0; i < 7; ++i) services_[i]->setChecked(v.dialServices[static_cast<std::size_t>(i)]);
    // The setChecked above does not emit clicked, so the service boxes would otherwise keep the
    // enabled state of the previous values.
    UpdateEnables();
}

void DialPage::Store(AdvancedValues& v) {
    // With no selection the stored entry is left as it was, instead of being replaced by an empty
    // string.
    if (entries_->currentIndex() >= 0) v.dialEntry = entries_->currentText().toStdString();
    v.dialUserName = S(userName_);
    v.dialPassword = S(password_);
    v.autoDisconnect = autoDisconnect_->isChecked();
    v.idleTimeout = S(idleMinutes_);
    v.autoDial = autoDial_->isChecked();
    for (int i = 0; i < 7; ++i) v.dialServices[static_cast<std::size_t>(i)] = services_[i]->isChecked();
}

// Disabling a box keeps its check mark, and Store reads the marks regardless, so switching auto
// dial-up off and on again loses no choice of services.
void DialPage::UpdateEnables() {
    for (QCheckBox* b : services_) b->setEnabled(autoDial_->isChecked());
}

// --- Cache ---

CachePage::CachePage(QWidget* parent) : AdvancedPage(parent) {
    setObjectName("cachePage");
    timeout_ = new QSpinBox(this);
    timeout_->setObjectName("cacheTimeout");
    timeout_->setRange(0, 999999);
    alwaysFromCache_ = Box(this, "Always Load from Cache", "loadFromCache");
    // toggled, unlike clicked, also fires when code changes the box, so the spin box follows the
    // check mark however it changes.
    connect(alwaysFromCache_, &QCheckBox::toggled, timeout_, &QSpinBox::setDisabled);
    path_ = Field(this, "cachePath");
    // This field is more than display: the folder button and RefreshUse take the directory from
    // its text. Show fills it, and read-only keeps the user from pointing either of them
    // elsewhere.
    path_->setReadOnly(true);
    maxSize_ = new QSpinBox(this);
    maxSize_->setObjectName("cacheMaxSize");
    maxSize_->setRange(1, kMaxCacheMiB);
    used_ = Field(this, "cacheUsed");
    used_->setReadOnly(true);
    auto* open = Button(this, "Open Cache Folder", "cacheOptions");
    connect(open, &QPushButton::clicked, this, [this] { OpenDocument(path_->text().toStdString()); });
    auto* form = new QFormLayout(this);
    form->addRow(Tr("Cache Update Time(minutes)"), timeout_);
    form->addRow(alwaysFromCache_);
    form->addRow(Tr("Cache Path:"), path_);
    form->addRow(Tr("Cache Size(M):"), maxSize_);
    form->addRow(Tr("Cache Used(M):"), used_);
    form->addRow(open);
    refresh_ = new QTimer(this);
    // The timer runs for the whole life of the page, as its child, and is not stopped when another
    // page is in front. The visibility test is what spares the repeated index reads then.
    connect(refresh_, &QTimer::timeout, this, [this] {
        if (isVisible()) RefreshUse();
    });
    refresh_->start(kCacheRefreshMs);
}

void CachePage::Show(const AdvancedValues& v) {
    // The stored text becomes a number within the spin box's range: "abc" gives 0, "-5" is raised
    // to 0, and "1500000" is held at 999999. Store writes the adjusted number back as text.
    timeout_->setValue(std::max(0, std::atoi(v.cacheTimeout.c_str())));
    alwaysFromCache_->setChecked(v.loadFromCache);
    // Sets the state outright, since toggled is not emitted when the box already had the loaded
    // value.
    timeout_->setDisabled(v.loadFromCache);
    // setValue clamps to the range set in the constructor, so a stored 0 shows as 1, and Store
    // then writes 1.
    maxSize_->setValue(v.cacheMaxSize);
    path_->setText(Q(WebCacheDirectory()));
    // Fills the figure at once instead of leaving it blank until the next tick. It has to follow
    // the line that sets the path, which RefreshUse reads.
    RefreshUse();
}

void CachePage::Store(AdvancedValues& v) {
    v.cacheTimeout = std::to_string(timeout_->value());
    v.loadFromCache = alwaysFromCache_->isChecked();
    v.cacheMaxSize = maxSize_->value();
}

void CachePage::RefreshUse() {
    // The cache's own count from its index, which the engine keeps while it serves; a cache
    // that was never used has no index yet.
    const std::string dir = path_->text().toStdString();
    if (std::optional<CacheUse> use = ReadCacheUse(dir)) {
        // Bytes to MiB with one decimal: 1572864 bytes are shown as 1.5.
        used_->setText(QString::number(static_cast<double>(use->bytes) / (1024.0 * 1024.0), 'f', 1));
    } else {
        used_->setText(Tr("Not readable"));
    }
}

// --- Cascading ---

CascadePage::CascadePage(QWidget* parent) : AdvancedPage(parent) {
    // The page edits several routes through one set of fields. values_ is its working copy and
    // shown_ the route the fields belong to; StoreShown moves fields to copy, ShowRoute copy to
    // fields, and the caller's values change only in Store.
    setObjectName("cascadePage");
    routes_ = new RouteList(this);
    routes_->setObjectName("localProtocol");
    // An entry's position is the index into values_.routes, so this order must match the order in
    // which the routes are stored.
    for (const char* name : {"All", "WWW", "SOCKS", "SMTP", "POP3", "Others"}) routes_->addItem(Tr(name));
    enabled_ = Box(this, "Enable Cascading Proxy", "enableCascading");
    address_ = Field(this, "proxyAddress");
    protocol_ = new QComboBox(this);
    protocol_->setObjectName("proxyProtocol");
    // These texts are stored as they stand and looked up again with findText, which is why they do
    // not go through Tr like the route names.
    protocol_->addItems({"HTTP", "HTTPS", "SOCKS5"});
    port_ = Field(this, "proxyPort");
    port_->setMaxLength(10);
    needAuth_ = Box(this, "Need Authorization", "needAuth");
    userName_ = Field(this, "proxyUserName");
    password_ = Field(this, "proxyPassword", true);
    auto* cancelAll = Button(this, "Cancel All", "cancelAll");
    // The edits must be saved before the user picks another route: by the time activated arrives,
    // ShowRoute is about to overwrite the fields with the new route's values.
    connect(routes_, &RouteList::aboutToOpen, this, &CascadePage::StoreShown);
    // activated reports the user's choices only, so the setCurrentIndex inside ShowRoute does not
    // call ShowRoute again.
    connect(routes_, &QComboBox::activated, this, &CascadePage::ShowRoute);
    // clicked is needed here, not toggled. ShowRoute sets these boxes while it loads, and toggled
    // would run StoreShown in the middle, writing the previous route's remaining fields into the
    // new route.
    connect(enabled_, &QCheckBox::clicked, this, &CascadePage::StoreShown);
    connect(needAuth_, &QCheckBox::clicked, this, &CascadePage::StoreShown);
    connect(cancelAll, &QPushButton::clicked, this, &CascadePage::CancelAll);
    auto* form = new QFormLayout(this);
    form->addRow(Tr("Local Protocol"), routes_);
    form->addRow(enabled_);
    form->addRow(Tr("Proxy Address"), address_);
    form->addRow(Tr("Proxy Protocol"), protocol_);
    form->addRow(Tr("Port"), port_);
    form->addRow(needAuth_);
    form->addRow(Tr("User Name"), userName_);
    form->addRow(Tr("Password"), password_);
    form->addRow(cancelAll);
}

void CascadePage::Show(const AdvancedValues& v) {
    values_ = v;
    // Loads straight from the copy. Going through StoreShown here would first write the old field
    // contents over the values just received.
    ShowRoute(InitialRoute(values_));
}

void CascadePage::Store(AdvancedValues& v) {
    // The shown route may hold edits that no signal has saved, since typing in a text field does
    // not trigger StoreShown.
    StoreShown();
    // Only the routes go back; the rest of values_ dates from Show, and copying it whole would
    // undo what other pages have put into v.
    v.routes = values_.routes;
}

// Saves the fields, disabled ones included, into the shown route. The closing ShowRoute then
// reloads the same route, because what is enabled is worked out from values_ and may have changed
// with a click.
void CascadePage::StoreShown() {
    RouteValues& r = values_.routes[static_cast<std::size_t>(shown_)];
    r.enabled = enabled_->isChecked();
    r.address = S(address_);
    r.protocol = protocol_->currentText().toStdString();
    r.port = S(port_);
    r.needAuth = needAuth_->isChecked();
    r.userName = S(userName_);
    r.password = S(password_);
    ShowRoute(shown_);
}

void CascadePage::ShowRoute(int index) {
    // An index outside the shown routes is ignored, leaving shown_ and the fields as they were, so
    // the two still agree.
    if (index < 0 || index >= kShownRoutes) return;
    shown_ = index;
    const RouteValues& r = values_.routes[static_cast<std::size_t>(index)];
    routes_->setCurrentIndex(index);
    enabled_->setChecked(r.enabled);
    address_->setText(Q(r.address));
    int protocol = protocol_->findText(Q(r.protocol));
    // A protocol that the list lacks, an empty one included, shows as the first entry, HTTP. The
    // next StoreShown then writes "HTTP" into the route.
    protocol_->setCurrentIndex(protocol < 0 ? 0 : protocol);
    port_->setText(Q(r.port));
    needAuth_->setChecked(r.needAuth);
    userName_->setText(Q(r.userName));
    password_->setText(Q(r.password));
    // The enables depend on the whole set of values as well as the index, and are read from
    // values_, not from the boxes. A changed box therefore has to be stored before this can see
    // it.
    const RouteEnables e = EnablesFor(values_, index);
    for (QWidget* w : std::initializer_list<QWidget*>{address_, protocol_, port_, needAuth_}) w->setEnabled(e.fields);
    userName_->setEnabled(e.login);
    password_->setEnabled(e.login);
    // The route list itself can be locked, which holds the user on the route now shown until the
    // values allow a change.
    routes_->setEnabled(e.protocolList);
}

void CascadePage::CancelAll() {
    // The box must be cleared before StoreShown runs, which copies it into the shown route. Left
    // checked, it would switch that route on again right after CancelAllRoutes. The other fields
    // of the shown route are written back as they stand in the widgets.
    enabled_->setChecked(false);
    CancelAllRoutes(values_);
    StoreShown();
}

// --- Log ---

LogPage::LogPage(QWidget* parent, EngineLink* link) : AdvancedPage(parent) {
    setObjectName("logPage");
    saveLogs_ = Box(this, "Save Logs to File", "saveLogs");
    logPath_ = Field(this, "logPath");
    auto* choose = Button(this, "...", "chooseLogPath");
    choose->setMaximumWidth(36);
    connect(choose, &QPushButton::clicked, this, &LogPage::ChooseFolder);
    requestUrl_ = Box(this, "Request URL", "requestUrl");
    picInfo_ = Box(this, "Picture Info", "picInfo");
    webTitle_ = Box(this, "Web Title Info", "webTitle");
    mailInfo_ = Box(this, "Mail Info", "mailInfo");
    mailOutgoing_ = Box(this, "Outgoing Mails", "mailOutgoing");
    // These two boxes are not offered, yet Show and Store still carry their values through them,
    // so the stored settings survive an OK unchanged.
    mailInfo_->hide();
    mailOutgoing_->hide();
    maxLine_ = Field(this, "maxLine");
    maxLine_->setMaxLength(10);
    newLogDaily_ = Box(this, "New Log Daily", "newLogDaily");
    flowStats_ = Box(this, "Enable Flow Stats", "flowStats");
    flowInterval_ = Field(this, "flowInterval");
    flowInterval_->setMaxLength(10);
    connect(flowStats_, &QCheckBox::clicked, this, &LogPage::UpdateEnables);

    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(saveLogs_);
    pathRow->addWidget(logPath_, 1);
    pathRow->addWidget(choose);
    auto* boxes = new QHBoxLayout;
    for (QCheckBox* b : {requestUrl_, picInfo_, webTitle_}) boxes->addWidget(b);
    auto* form = new QFormLayout;
    form->addRow(Tr("Maximum Lines"), maxLine_);
    form->addRow(newLogDaily_);
    form->addRow(flowStats_);
    form->addRow(Tr("Flow Stats Time Interval(m)"), flowInterval_);

    // The actions use the saved log settings, not the ones being edited.
    auto* actions = new QHBoxLayout;
    auto* flow = Button(this, "Flow Stats", "openFlowStats");
    auto* open = Button(this, "Open Logs", "openLogs");
    auto* clear = Button(this, "Clear Logs", "clearLogs");
    auto* csv = Button(this, "Export Excel", "exportCsv");
    for (QPushButton* b : {flow, open, clear, csv}) actions->addWidget(b);
    // The lambda keeps a copy of the pointer, so a link that is not null has to stay valid for as
    // long as the button can be clicked.
    connect(flow, &QPushButton::clicked, this, [link] { OpenFlowStats(link); });
    connect(open, &QPushButton::clicked, this,
            [] { OpenDocument(TodayLogPath(gSettings.LogPath, gSettings.NewLogDaily, Today())); });
    // Clearing needs an explicit Yes; No is the default button, so a hasty Enter leaves the logs
    // in place.
    connect(clear, &QPushButton::clicked, this, [this] {
        if (QMessageBox::question(this, Tr("Qorvane"), TrResource(122), QMessageBox::Yes | QMessageBox::No,
                                  QMessageBox::No) == QMessageBox::Yes)
            ClearLogs(gSettings.LogPath);
    });
    connect(csv, &QPushButton::clicked, this, [] {
        // The log folder opens only after the export reports success.
        if (ExportCsv(TodayLogPath(gSettings.LogPath, gSettings.NewLogDaily, Today()), nullptr))
            OpenDocument(gSettings.LogPath);
    });

    auto* column = new QVBoxLayout(this);
    column->addLayout(pathRow);
    column->addLayout(boxes);
    column->addLayout(form);
    column->addLayout(actions);
    column->addStretch(1);
}

void LogPage::ChooseFolder() {
    QString dir = QFileDialog::getExistingDirectory(this, TrResource(121), logPath_->text());
    // An empty string means that the dialog was cancelled, and the path stays as it was.
    if (dir.isEmpty()) return;
    while (dir.size() > 1 && dir.endsWith('/')) dir.chop(1);
    // The log goes into a Log folder below the chosen one: "/data/" is first trimmed to "/data"
    // and becomes "/data/Log". Only the field changes here; the value leaves the page through
    // Store.
    logPath_->setText(dir + "/Log");
}

void LogPage::Show(const AdvancedValues& v) {
    saveLogs_->setChecked(v.saveLogs);
    logPath_->setText(Q(v.logPath));
    requestUrl_->setChecked(v.requestURL);
    picInfo_->setChecked(v.picInfo);
    webTitle_->setChecked(v.saveWebTitle);
    mailInfo_->setChecked(v.mailInfo);
    mailOutgoing_->setChecked(v.mailOutgoing);
    maxLine_->setText(Q(v.maxLine));
    newLogDaily_->setChecked(v.newLogDaily);
    flowStats_->setChecked(v.saveUserData);
    flowInterval_->setText(Q(v.saveUserDataInterval));
    // Needed because flowStats_ is connected by clicked, which the setChecked above does not emit.
    UpdateEnables();
}

void LogPage::Store(AdvancedValues& v) {
    v.saveLogs = saveLogs_->isChecked();
    v.logPath = S(logPath_);
    v.requestURL = requestUrl_->isChecked();
    v.picInfo = picInfo_->isChecked();
    v.saveWebTitle = webTitle_->isChecked();
    v.mailInfo = mailInfo_->isChecked();
    v.mailOutgoing = mailOutgoing_->isChecked();
    v.maxLine = S(maxLine_);
    v.newLogDaily = newLogDaily_->isChecked();
    v.saveUserData = flowStats_->isChecked();
    v.saveUserDataInterval = S(flowInterval_);
}

// A disabled interval keeps its text, and Store still writes it, so the number is there again when
// the statistics are switched back on.
void LogPage::UpdateEnables() { flowInterval_->setEnabled(flowStats_->isChecked()); }

// --- Mail ---

MailPage::MailPage(QWidget* parent) : AdvancedPage(parent) {
    setObjectName("mailPage");
    // Both ports travel as text in each direction, so an emptied field is stored as an empty
    // string and not as 0.
    smtpPort_ = Field(this, "smtpPort");
    pop3Port_ = Field(this, "pop3Port");
    smtpPort_->setMaxLength(10);
    pop3Port_->setMaxLength(10);
    antiSpam_ = Box(this, "Anti Spam Check with RBL", "antiSpamRbl");
    auto* form = new QFormLayout(this);
    form->addRow(Tr("SMTP Port"), smtpPort_);
    form->addRow(Tr("POP3 Port"), pop3Port_);
    form->addRow(antiSpam_);
}

void MailPage::Show(const AdvancedValues& v) {
    smtpPort_->setText(Q(v.portSMTP));
    pop3Port_->setText(Q(v.portPOP3));
    antiSpam_->setChecked(v.antiSpamRBL);
}

void MailPage::Store(AdvancedValues& v) {
    v.portSMTP = S(smtpPort_);
    v.portPOP3 = S(pop3Port_);
    v.antiSpamRBL = antiSpam_->isChecked();
}

// --- Networks ---

NetworkPage::NetworkPage(QWidget* parent) : AdvancedPage(parent) {
    setObjectName("networkPage");
    socks4_ = Box(this, "Enable SOCKS4", "startSocks4");
    disableExternal_ = Box(this, "Disable External Users", "disableExternalUser");
    bindAddress_ = new QComboBox(this);
    bindAddress_->setObjectName("serverBindIP");
    // Editable, so that a stored address this machine does not have at the moment can still be
    // shown and kept, and one not listed can be typed.
    bindAddress_->setEditable(true);
    bandwidthType_ = new QComboBox(this);
    bandwidthType_->setObjectName("bandwidthControlType");
    // The position is the stored value: 0 for both directions, 1 for upload, 2 for download. Show
    // and Store rely on this order.
    for (const char* t : {"Upload and Download", "Upload", "Download"}) bandwidthType_->addItem(Tr(t));
    checkSites_ = Field(this, "webSitesCheckInternet");
    // Widens the 1023 characters set by Field, as this one field holds several sites.
    checkSites_->setMaxLength(4095);
    idleMinutes_ = Field(this, "socketIdleMinutes");
    idleMinutes_->setMaxLength(12);
    forwardedFor_ = Box(this, "Enable HTTP_X_FORWARDED_FOR", "httpXForward");
    auto* form = new QFormLayout(this);
    form->addRow(socks4_);
    form->addRow(disableExternal_);
    form->addRow(Tr("Server Bind IP Address"), bindAddress_);
    form->addRow(Tr("Bandwidth Control Apply for"), bandwidthType_);
    form->addRow(Tr("Web Sites for On-line Checking"), checkSites_);
    form->addRow(Tr("Socket Idle Disconnect Minutes"), idleMinutes_);
    form->addRow(forwardedFor_);
}

void NetworkPage::Show(const AdvancedValues& v) {
    socks4_->setChecked(v.startSocks4);
    disableExternal_->setChecked(v.disableExternalUser);
    bindAddress_->clear();
    bindAddress_->addItem("0.0.0.0");
    std::vector<uint32_t> machine = MachineAddresses();
    // With 12 addresses the first 10 are listed and the other two can still be typed in.
    for (std::size_t i = 0; i < machine.size() && static_cast<int>(i) < kMaxBindAddresses; ++i)
        bindAddress_->addItem(Q(AddressText(machine[i])));
    // Must come after the list is filled: adding the first item to an empty combo box selects it
    // and puts its text in the edit field, which would replace the stored address.
    bindAddress_->setEditText(Q(v.serverBindIP));
    // A stored type outside 0 to 2, such as -1 or 3, falls back to 0, and Store then writes 0.
    bandwidthType_->setCurrentIndex(v.bandwidthControlType >= 0 && v.bandwidthControlType <= 2 ? v.bandwidthControlType : 0);
    checkSites_->setText(Q(v.webSitesCheckInternet));
    idleMinutes_->setText(Q(v.socketIdleMinutes));
    forwardedFor_->setChecked(v.httpXForward);
}

void NetworkPage::Store(AdvancedValues& v) {
    v.startSocks4 = socks4_->isChecked();
    v.disableExternalUser = disableExternal_->isChecked();
    // For an editable box this is the text in the edit field, so a typed address counts even when
    // it matches no entry.
    v.serverBindIP = bindAddress_->currentText().toStdString();
    v.bandwidthControlType = bandwidthType_->currentIndex();
    v.webSitesCheckInternet = S(checkSites_);
    v.socketIdleMinutes = S(idleMinutes_);
    v.httpXForward = forwardedFor_->isChecked();
}

// --- Others ---

OthersPage::OthersPage(QWidget* parent) : AdvancedPage(parent) {
    setObjectName("othersPage");
    language_ = new QComboBox(this);
    language_->setObjectName("language");
    remoteAdmin_ = Box(this, "Enable Remote Admin", "startAdmin");
    adminPort_ = Field(this, "adminPort");
    adminPort_->setMaxLength(10);
    adminPassword_ = Field(this, "adminPassword", true);
    protect_ = Box(this, "Password Protection", "passwordProtect");
    protectStartup_ = Box(this, "Need Password When Startup", "passwordProtectStartup");
    hideAll_ = Box(this, "Hide All", "allHide");
    // Kept out of the layout and hidden, but still loaded and stored, so the setting passes
    // through the page unchanged.
    hideAll_->hide();
    connect(remoteAdmin_, &QCheckBox::toggled, this, &OthersPage::UpdateEnables);
    connect(protect_, &QCheckBox::toggled, this, &OthersPage::UpdateEnables);
    auto* form = new QFormLayout(this);
    form->addRow(Tr("Language"), language_);
    form->addRow(remoteAdmin_);
    form->addRow(Tr("Admin Port"), adminPort_);
    form->addRow(Tr("Admin Password"), adminPassword_);
    form->addRow(protect_);
    form->addRow(protectStartup_);
}

void OthersPage::Show(const AdvancedValues& v) {
    language_->clear();
    std::vector<std::string> names = v.languages;
    // The Language folder in the program directory is consulted only when the values bring no
    // names of their own.
    if (names.empty()) names = LanguageNames(ProgramDirectory() + "/Language");
    for (const std::string& n : names) language_->addItem(Q(n));
    // A language that is not in the list gives -1, which clears the selection; Store takes that as
    // a sign to leave the stored name alone.
    language_->setCurrentIndex(language_->findText(Q(v.language)));
    remoteAdmin_->setChecked(v.startAdmin);
    adminPort_->setText(Q(v.adminPort));
    adminPassword_->setText(Q(v.adminPassword));
    protect_->setChecked(v.passwordProtect);
    protectStartup_->setChecked(v.passwordProtectStartup);
    hideAll_->setChecked(v.allHide);
    // toggled is silent when a loaded value equals the current one. On a new page both boxes start
    // unchecked, so loading false would otherwise leave the dependent widgets enabled.
    UpdateEnables();
}

void OthersPage::Store(AdvancedValues& v) {
    // No language files: the stored language stays.
    if (language_->currentIndex() >= 0) v.language = language_->currentText().toStdString();
    v.startAdmin = remoteAdmin_->isChecked();
    v.adminPort = S(adminPort_);
    v.adminPassword = S(adminPassword_);
    v.passwordProtect = protect_->isChecked();
    v.passwordProtectStartup = protectStartup_->isChecked();
    v.allHide = hideAll_->isChecked();
}

// The admin port follows the remote admin box, and the startup option follows password protection.
// Disabled widgets keep their contents, which Store writes all the same.
void OthersPage::UpdateEnables() {
    adminPort_->setEnabled(remoteAdmin_->isChecked());
    protectStartup_->setEnabled(protect_->isChecked());
}
