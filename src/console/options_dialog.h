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
class EngineLink;

struct OptionsResult {
    bool accepted = false;
    int ntService = 0;  // the "NT Service" box, for the caller to compare with the stored value
};

class OptionsDialog : public QDialog {
    Q_OBJECT
public:
    // Reloads the main INI file into the settings and shows them.
    // Reloads the main INI file into the settings and shows them. link: the engine, for the
    // Advanced sheet's Log page (may be null).
    explicit OptionsDialog(QWidget* parent = nullptr, EngineLink* link = nullptr);
    const OptionsValues& Values() const { return values_; }
    void accept() override;

    void OpenAdvanced();
    void OpenPortMap();

signals:
    // "Auto Detect" switched on has detected this host's addresses (the list then shows them).
    void addressesDetected();

private:
    void BuildControls();
    void ShowValues();
    void ReadControls();
    void SyncHttpPorts(const QString& text);
    void OnAutoDetect();
    // Marks and selects the list's items from the LAN address table as "Auto Detect" says.
    void RefillFromTable();
    void ShowAddresses();
    void OnAddressSelected(int row);
    void OnLanToggled(bool on);

    OptionsValues values_;
    EngineLink* link_ = nullptr;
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

OptionsResult RunOptionsDialog(QWidget* parent, EngineLink* link);
// This host's addresses for the "Local IP Address" list (network order, at most ten).
std::vector<uint32_t> MachineAddresses();
