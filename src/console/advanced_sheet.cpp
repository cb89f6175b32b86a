// The Advanced sheet.
#include "console/advanced_sheet.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "config/settings.h"
#include "console/advanced_pages.h"
#include "console/ui_text.h"

// Builds the tabbed dialog around one AdvancedValues member, which is loaded from gSettings before
// any widget exists. The pages are filled from that member at opening and written back to it on
// OK, after which it goes to the settings in one step. Cancel ends in the plain reject, so the
// edited copy is simply dropped with the dialog.
AdvancedSheet::AdvancedSheet(QWidget* parent, EngineLink* link) : QDialog(parent), values_(LoadAdvanced(gSettings)) {
    setObjectName("advancedSheet");
    setWindowTitle(Tr("Advanced"));
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName("advancedTabs");
    tabs_->addTab(new DialPage(tabs_), Tr("Dial-up"));
    tabs_->addTab(new CachePage(tabs_), Tr("Cache"));
    tabs_->addTab(new CascadePage(tabs_), Tr("Cascading"));
    tabs_->addTab(new LogPage(tabs_, link), Tr("Log"));
    tabs_->addTab(new MailPage(tabs_), Tr("Mail"));
    tabs_->addTab(new NetworkPage(tabs_), Tr("Networks"));
    tabs_->addTab(new OthersPage(tabs_), Tr("Others"));
    // Runs after the last addTab, because Page finds the pages through the tab widget and count
    // must cover them all.
    for (int i = 0; i < tabs_->count(); ++i) Page(i)->Show(values_);
    tabs_->setCurrentIndex(0);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    box->button(QDialogButtonBox::Ok)->setText(Tr("OK"));
    box->button(QDialogButtonBox::Cancel)->setText(Tr("Cancel"));
    connect(box, &QDialogButtonBox::accepted, this, &AdvancedSheet::accept);
    connect(box, &QDialogButtonBox::rejected, this, &AdvancedSheet::reject);
    auto* column = new QVBoxLayout(this);
    column->addWidget(tabs_);
    column->addWidget(box);
    // Wide enough for the seven tabs side by side.
    resize(600, 420);
}

// The cast is unchecked, so each tab must hold an AdvancedPage. An index out of range gives null,
// as QTabWidget::widget does.
AdvancedPage* AdvancedSheet::Page(int index) const { return static_cast<AdvancedPage*>(tabs_->widget(index)); }

void AdvancedSheet::accept() {
    // All pages store before the settings are touched, and the base accept comes last because it
    // closes the dialog and ends exec.
    for (int i = 0; i < tabs_->count(); ++i) Page(i)->Store(values_);
    StoreAdvanced(values_, gSettings);
    QDialog::accept();
}

void RunAdvancedSheet(QWidget* parent, EngineLink* link) {
    AdvancedSheet sheet(parent, link);
    // Blocks until the sheet closes. The result code is not needed, since accept has already
    // stored the values.
    sheet.exec();
}
