// The Options dialog ("Configuration"): services, ports, LAN addresses, start-up behaviour; its
// "Advanced" button opens the Advanced sheet and "E" the Port map editor.
#pragma once

#include <QDialog>
#include <cstdint>
#include <vector>

#include "console/options_values.h"

class QCheckBox;
class QLineEdit;
class QListWidget;

struct OptionsResult {
    bool accepted = false;
    int ntService = 0;  // the "NT Service" box, for the caller to compare with the stored value
};

class OptionsDialog : public QDialog {
    Q_OBJECT
public:
    // Reloads the main INI file into the settings and shows them.
    explicit OptionsDialog(QWidget* parent = nullptr);
    const OptionsValues& Values() const { return values_; }
    void accept() override;

    void OpenAdvanced();
    void OpenPortMap();

private:
    void BuildControls();
    void ShowValues();
    void ReadControls();
    void SyncHttpPorts(const QString& text);
    void OnAutoDetect();
    void ShowAddresses();
    void OnAddressSelected(int row);
    void OnLanToggled(bool on);

    OptionsValues values_;
    QCheckBox* startHttp_;
    QCheckBox* startSecure_;
    QCheckBox* startFtpWeb_;
    QCheckBox* startGopher_;
    QLineEdit* httpPorts_[4];
    QCheckBox* startSocks_;
    QLineEdit* socksPort_;
    QCheckBox* startFtp_;
    QLineEdit* ftpPort_;
    QCheckBox* startTelnet_;
    QLineEdit* telnetPort_;
    QCheckBox* startNews_;
    QLineEdit* newsPort_;
    QCheckBox* startMail_;
    QCheckBox* startDns_;
    QCheckBox* webCached_;
    QCheckBox* dial_;
    QCheckBox* autoStart_;
    QCheckBox* autoHide_;
    QCheckBox* startMap_;
    QCheckBox* autoDetect_;
    QCheckBox* ntService_;
    QCheckBox* lan_;
    QListWidget* addresses_;
};

OptionsResult RunOptionsDialog(QWidget* parent);
// This host's addresses for the "Local IP Address" list (network order, at most ten).
std::vector<uint32_t> MachineAddresses();
