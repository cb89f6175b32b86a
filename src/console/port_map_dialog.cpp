// Port map editor widgets.
#include "console/port_map_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <functional>

#include "config/settings.h"
#include "console/port_map_values.h"
#include "console/ui_text.h"

namespace {

// Edits the port map in a four-column tree that holds the working rows while the dialog is open.
// The constructor fills the tree from gSettings, and selecting a row copies its cells into the
// input fields; Add and Modify go the other way, checking the fields before writing them to a row.
// gSettings changes only when accept reads the tree back from top to bottom, so Cancel drops the
// edits. Cells are addressed by index in the order type, host, destination port, local port, which
// must stay the order of PortMapRow.
QTreeWidgetItem* MakeItem(const PortMapRow& row) {
    QStringList cells;
    for (const std::string& c : row) cells << QString::fromStdString(c);
    return new QTreeWidgetItem(cells);
}

}  // namespace

PortMapDialog::PortMapDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("portMapDialog");
    setWindowTitle(Tr("Port Map"));
    list_ = new QTreeWidget(this);
    list_->setObjectName("portMapList");
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setAllColumnsShowFocus(true);
    list_->setHeaderLabels(TrResourceList(130));
    const int widths[4] = {50, 120, 80, 80};
    for (int i = 0; i < 4; ++i) list_->setColumnWidth(i, widths[i]);
    for (const PortMapRow& row : LoadPortMap(gSettings)) list_->addTopLevelItem(MakeItem(row));
    // The handler writes to the input fields, which are created further down, so nothing between
    // here and there may change the selection.
    connect(list_, &QTreeWidget::itemSelectionChanged, this, &PortMapDialog::OnRowSelected);

    host_ = new QLineEdit(this);
    host_->setObjectName("destHost");
    host_->setMaxLength(259);
    destPort_ = new QLineEdit(this);
    destPort_->setObjectName("destPort");
    localPort_ = new QLineEdit(this);
    localPort_->setObjectName("localPort");
    type_ = new QComboBox(this);
    type_->setObjectName("portType");
    // The order matters: the index is used directly as the port type, 0 for TCP and 1 for UDP.
    type_->addItems({"TCP", "UDP"});
    // No type is chosen at first, and PortMapRowAcceptable refuses -1, so Add does nothing until
    // the user picks one.
    type_->setCurrentIndex(-1);
    auto* form = new QFormLayout;
    form->addRow(Tr("Dest Host"), host_);
    form->addRow(Tr("Dest Port"), destPort_);
    form->addRow(Tr("Port Type"), type_);
    form->addRow(Tr("Local Port"), localPort_);

    auto* actions = new QHBoxLayout;
    const std::pair<const char*, std::function<void()>> buttons[] = {
        {"Add", [this] { AddRow(); }},
        {"Modify", [this] { ModifyRow(); }},
        {"Delete", [this] { DeleteRows(false); }},
        {"Reset", [this] { ResetFields(); }},
        {"Select All", [this] {
             list_->selectAll();
             list_->setFocus();
         }}};
    for (const auto& [english, action] : buttons) {
        auto* b = new QPushButton(Tr(english), this);
        // Push buttons in a dialog are auto-default unless told otherwise, and Enter in an input
        // field could then press Add.
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, action);
        actions->addWidget(b);
    }
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    box->button(QDialogButtonBox::Ok)->setText(Tr("OK"));
    box->button(QDialogButtonBox::Cancel)->setText(Tr("Cancel"));
    connect(box, &QDialogButtonBox::accepted, this, &PortMapDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &PortMapDialog::reject);

    auto* column = new QVBoxLayout(this);
    column->addWidget(list_);
    column->addLayout(form);
    column->addLayout(actions);
    column->addWidget(box);
    resize(420, 420);
}

void PortMapDialog::OnRowSelected() {
    QList<QTreeWidgetItem*> selected = list_->selectedItems();
    // An emptied selection leaves the fields as they are, so values typed for a new row survive
    // it.
    if (selected.isEmpty()) return;
    // With several rows selected the fields show the first one, which is also the row ModifyRow
    // changes.
    QTreeWidgetItem* item = selected.first();
    type_->setCurrentIndex(PortMapType(item->text(0).toStdString()));
    host_->setText(item->text(1));
    destPort_->setText(item->text(2));
    localPort_->setText(item->text(3));
}

void PortMapDialog::AddRow() {
    // An unacceptable row is refused without a message. Only the type and the ports are checked:
    // the host may be empty, and a row equal to an existing one is added again.
    if (!PortMapRowAcceptable(type_->currentIndex(), destPort_->text().toStdString(), localPort_->text().toStdString()))
        return;
    list_->addTopLevelItem(MakeItem(MakePortMapRow(type_->currentIndex(), host_->text().toStdString(),
                                                   destPort_->text().toStdString(),
                                                   localPort_->text().toStdString())));
}

void PortMapDialog::ModifyRow() {
    QList<QTreeWidgetItem*> selected = list_->selectedItems();
    if (selected.isEmpty() || !PortMapRowAcceptable(type_->currentIndex(), destPort_->text().toStdString(),
                                                    localPort_->text().toStdString()))
        return;
    const PortMapRow row = MakePortMapRow(type_->currentIndex(), host_->text().toStdString(),
                                          destPort_->text().toStdString(), localPort_->text().toStdString());
    // Only the first selected row is rewritten, in place, so it keeps its position in the list.
    for (int i = 0; i < 4; ++i) selected.first()->setText(i, QString::fromStdString(row[static_cast<std::size_t>(i)]));
}

// Passing true skips the question, so the rows go without a message box waiting for an answer; the
// Delete button passes false.
void PortMapDialog::DeleteRows(bool confirmed) {
    if (list_->selectedItems().isEmpty()) return;
    if (!confirmed && QMessageBox::question(this, Tr("Port Map"), TrResource(32841)) != QMessageBox::Yes) return;
    // Deleting an item also takes it out of its tree. selectedItems returns a separate list, so
    // the loop is not upset as the tree shrinks.
    qDeleteAll(list_->selectedItems());
}

void PortMapDialog::ResetFields() {
    host_->clear();
    destPort_->clear();
    localPort_->clear();
    // Back to no type, so that Add and Modify refuse the fields until one is chosen again. The
    // list and its selection are not touched.
    type_->setCurrentIndex(-1);
}

void PortMapDialog::accept() {
    std::vector<PortMapRow> rows;
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list_->topLevelItem(i);
        rows.push_back({item->text(0).toStdString(), item->text(1).toStdString(), item->text(2).toStdString(),
                        item->text(3).toStdString()});
    }
    // The rows replace the whole stored table, so they must all be collected first.
    StorePortMap(rows, gSettings);
    QDialog::accept();
}

void RunPortMapDialog(QWidget* parent) {
    PortMapDialog dialog(parent);
    dialog.exec();
}
