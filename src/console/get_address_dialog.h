// The Get Address dialog: a machine's IP address from its name and its MAC address from a
// NetBIOS node-status query (or the neighbour table), for the Account editor's fields.
#pragma once

#include <QDialog>
#include <thread>

class QLineEdit;
class QPushButton;

class GetAddressDialog : public QDialog {
    Q_OBJECT
  public:
    explicit GetAddressDialog(QWidget* parent = nullptr);
    // Waits for a look-up still running (bounded by the resolver's and the query's waits).
    ~GetAddressDialog() override;

    void SetFields(const QString& computerName, const QString& ip, const QString& mac);
    QString IpText() const;
    QString MacText() const;
    // "Retrieve": resolves the name (or takes this machine's address) and queries the MAC, off
    // the user-interface thread; lookupDone follows.
    void Retrieve();
    bool Busy() const { return worker_.joinable() && busy_; }

    QLineEdit* NameField() const { return name_; }
    QLineEdit* IpField() const { return ip_; }
    QLineEdit* MacField() const { return mac_; }
    QPushButton* ApplyButton() const { return apply_; }

  signals:
    void lookupDone();

  private:
    void ShowAnswer(const QString& ip, const QString& mac, const QString& name, const QString& problem);

    QLineEdit* name_;
    QLineEdit* ip_;
    QLineEdit* mac_;
    QPushButton* retrieve_;
    QPushButton* apply_;
    std::thread worker_;
    bool busy_ = false;
};
