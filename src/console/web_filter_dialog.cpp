// The Web Filter dialog's widgets: the site, URL and content filters of the shown filter.
#include "console/web_filter_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cstring>

#include "console/schedule_values.h"
#include "console/ui_text.h"

namespace {

// Edits one web filter of a list at a time: a site filter that permits or forbids, a URL filter
// and a content filter, each switched by its own check box. ShowFields fills the widgets from the
// shown record, and StoreFields writes them into a copy of it that is saved to list_.
// ApplyEnableRules disables the inputs of an unchecked filter without clearing them, so their
// texts are still stored. RunWebFilterDialog works on a copy of the caller's list, which is
// replaced only after OK.
QLineEdit* TextField(QWidget* parent, const char* name) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setMaxLength(static_cast<int>(kFilterTextSize) - 1);
    field->setMinimumWidth(320);
    return field;
}

QCheckBox* Box(QWidget* parent, const char* english, const char* name) {
    auto* box = new QCheckBox(Tr(english), parent);
    box->setObjectName(name);
    return box;
}

// N is deduced from the array itself, so the bound fits whichever field is passed, and a pointer
// is rejected at compile time. Reading ends at the first NUL or after N bytes, so a field without
// a NUL is still read within its bounds.
template <std::size_t N>
QString FieldString(const char (&field)[N]) {
    return QString::fromUtf8(field, static_cast<qsizetype>(::strnlen(field, N)));
}

}  // namespace

WebFilterDialog::WebFilterDialog(QWidget* parent, std::vector<WebFilterRecord> filters, int index)
    : RecordListDialog(parent, Tr("Web Filter Name")),
      list_(std::move(filters), index, "WebFilter-%d", DefaultWebFilter) {
    setObjectName("webFilterDialog");
    setWindowTitle(Tr("Web Filter"));

    siteBox_ = Box(this, "Site Filter", "siteFilter");
    permit_ = new QRadioButton(Tr("Permitted Sites"), this);
    permit_->setObjectName("permittedSites");
    forbid_ = new QRadioButton(Tr("Forbidden Sites"), this);
    forbid_->setObjectName("forbiddenSites");
    // Makes the two radio buttons exclude each other. The ids equal the values of SiteFilterModel,
    // but StoreFields asks permit_ directly and does not use them.
    auto* model = new QButtonGroup(this);
    model->addButton(permit_, 0);
    model->addButton(forbid_, 1);
    siteText_ = TextField(this, "siteText");
    siteFile_ = new QPushButton("...", this);
    siteFile_->setObjectName("siteFile");
    // Keeps Enter in a text field from opening the file chooser.
    siteFile_->setAutoDefault(false);
    siteFile_->setMaximumWidth(30);
    connect(siteFile_, &QPushButton::clicked, this, &WebFilterDialog::ChooseSiteFile);
    urlBox_ = Box(this, "Forbidden URL", "urlFilter");
    urlText_ = TextField(this, "urlText");
    contentBox_ = Box(this, "Forbidden Content", "contentFilter");
    contentText_ = TextField(this, "contentText");
    // All three boxes share one slot that works out every state afresh, so it does not matter
    // which box changed.
    for (QCheckBox* b : {siteBox_, urlBox_, contentBox_})
        connect(b, &QCheckBox::toggled, this, &WebFilterDialog::ApplyEnableRules);

    auto* grid = new QGridLayout;
    auto* models = new QHBoxLayout;
    models->addWidget(permit_);
    models->addWidget(forbid_);
    models->addStretch(1);
    grid->addWidget(siteBox_, 0, 0);
    grid->addLayout(models, 0, 1, 1, 2);
    grid->addWidget(siteText_, 1, 1);
    grid->addWidget(siteFile_, 1, 2);
    grid->addWidget(urlBox_, 2, 0);
    grid->addWidget(urlText_, 2, 1, 1, 2);
    grid->addWidget(contentBox_, 3, 0);
    grid->addWidget(contentText_, 3, 1, 1, 2);
    auto* fields = new QVBoxLayout;
    fields->addLayout(grid);
    Arrange(fields);
    // Must stay last: the widget members have no initialisers, and showing a record writes through
    // them.
    ShowEdited();
}

void WebFilterDialog::ApplyEnableRules() {
    const bool site = siteBox_->isChecked();
    // The list type is spelled out because the pointers are of different widget classes, from
    // which no common type would be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{siteText_, siteFile_, permit_, forbid_})
        w->setEnabled(site);
    urlText_->setEnabled(urlBox_->isChecked());
    contentText_->setEnabled(contentBox_->isChecked());
}

bool WebFilterDialog::StoreFields(const std::string& name) {
    // A copy of the stored record, so members that have no widget here are saved unchanged.
    WebFilterRecord shown = list_.Shown();
    StoreFieldText(shown.Name, name);
    shown.EnableSiteFilter = siteBox_->isChecked() ? 1 : 0;
    // 0 permits the listed sites and 1 forbids them. ShowFields shows every value but 0 as
    // forbidden, so a stored 2 comes back as 1.
    shown.SiteFilterModel = permit_->isChecked() ? 0 : 1;
    StoreFieldText(shown.SiteFilter, siteText_->text().toStdString());
    shown.EnableURLFilter = urlBox_->isChecked() ? 1 : 0;
    StoreFieldText(shown.URLFilter, urlText_->text().toStdString());
    shown.EnableContentFilter = contentBox_->isChecked() ? 1 : 0;
    StoreFieldText(shown.ContentFilter, contentText_->text().toStdString());
    return list_.Save(shown);
}

void WebFilterDialog::ShowFields() {
    const WebFilterRecord& shown = list_.Shown();
    {
        // The rules are applied once below, not by each box as it changes.
        QSignalBlocker blockSite(siteBox_), blockUrl(urlBox_), blockContent(contentBox_);
        // Any nonzero flag counts as on; StoreFields writes it back as 1.
        siteBox_->setChecked(shown.EnableSiteFilter != 0);
        urlBox_->setChecked(shown.EnableURLFilter != 0);
        contentBox_->setChecked(shown.EnableContentFilter != 0);
    }
    (shown.SiteFilterModel == 0 ? permit_ : forbid_)->setChecked(true);
    siteText_->setText(FieldString(shown.SiteFilter));
    urlText_->setText(FieldString(shown.URLFilter));
    contentText_->setText(FieldString(shown.ContentFilter));
    // Needed because the toggled signals were blocked above: without it the inputs would keep the
    // enabled states of the record shown before.
    ApplyEnableRules();
}

void WebFilterDialog::ChooseSiteFile() {
    const QString current = siteText_->text();
    // Opens in the folder of the current site text; a relative path is resolved against the
    // working directory. The filter text is translated in its "|"-separated form and then passed
    // through FileDialogFilter, as Qt separates its entries with ";;".
    QFileDialog chooser(this, Tr("Site Filter"), QFileInfo(current).absolutePath(),
                        QString::fromStdString(FileDialogFilter(
                            TranslateText("Filter File(*.txt)|*.txt|All Files (*.*)|*.*||"))));
    chooser.setObjectName("siteFileChooser");
    chooser.setFileMode(QFileDialog::ExistingFile);
    chooser.setAcceptMode(QFileDialog::AcceptOpen);
    // The second test guards first(), which must not be called on an empty list.
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return;
    // Only the field changes here; the record takes the path when StoreFields runs.
    siteText_->setText(QFileInfo(chooser.selectedFiles().first()).absoluteFilePath());
}

bool RunWebFilterDialog(QWidget* parent, std::vector<WebFilterRecord>& filters, int index,
                        RecordListOutcome* outcome) {
    WebFilterDialog dialog(parent, filters, index);
    if (dialog.exec() != QDialog::Accepted) return false;
    // Taken before TakeFilters, while list_ is still as the dialog left it.
    if (outcome) *outcome = dialog.Outcome();
    filters = dialog.TakeFilters();
    return true;
}
