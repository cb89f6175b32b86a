// The Port map editor: the list of fixed TCP/UDP port maps.
#pragma once

#include <QDialog>

class QComboBox;
class QLineEdit;
class QTreeWidget;

class PortMapDialog : public QDialog {
    Q_OBJECT
public:
    explicit PortMapDialog(QWidget* parent = nullptr);
    void accept() override;
    // The buttons' actions, also used by tests.
    void AddRow();
    void ModifyRow();
    void DeleteRows(bool confirmed);
    void ResetFields();
    QTreeWidget* List() const { return list_; }

private:
    void OnRowSelected();

    QTreeWidget* list_;
    QLineEdit* host_;
    QLineEdit* destPort_;
    QLineEdit* localPort_;
    QComboBox* type_;
};

// Modal; OK stores the rows as the port-map entries of the settings (in memory).
void RunPortMapDialog(QWidget* parent);
