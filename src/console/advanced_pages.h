// The seven pages of the Advanced sheet. Each shows its part of AdvancedValues and stores its
// fields back into them.
#pragma once

#include <QComboBox>
#include <QWidget>

#include "console/advanced_values.h"

// Declares the pages of a settings sheet, which have two moves in common: Show puts a set of
// AdvancedValues into the widgets, and Store writes the widgets back into one. AdvancedSheet
// drives them through the base class, showing each page once after construction and storing each
// one on OK. Numbers mostly travel as text between the line edits and the values, and become
// integers when StoreAdvanced runs. The cascading page also holds a copy of the values and a shown
// index, because its one set of fields serves six routes.
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTimer;
class EngineLink;

class AdvancedPage : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    // The sheet passes the same object to each page, so a page takes from it what belongs to its
    // own tab.
    virtual void Show(const AdvancedValues& values) = 0;
    // Pages store one after another into one shared object. A page that wrote fields of another
    // tab would overwrite what that tab had just stored.
    virtual void Store(AdvancedValues& values) = 0;
};

class DialPage : public AdvancedPage {
    Q_OBJECT
public:
    explicit DialPage(QWidget* parent);
    void Show(const AdvancedValues& values) override;
    void Store(AdvancedValues& values) override;

private:
    void UpdateEnables();
    QComboBox* entries_;
    QLineEdit* userName_;
    QLineEdit* password_;
    QCheckBox* autoDisconnect_;
    QLineEdit* idleMinutes_;
    QCheckBox* autoDial_;
    // As many boxes as AdvancedValues::dialServices has flags. Those are filled by position, Web
    // first and Others last, so a further service needs a place in the array and in
    // DialServiceFields as well.
    QCheckBox* services_[7];
};

class CachePage : public AdvancedPage {
    Q_OBJECT
public:
    explicit CachePage(QWidget* parent);
    void Show(const AdvancedValues& values) override;
    void Store(AdvancedValues& values) override;

    // Shows what the web cache holds now (also every second while the page is shown).
    void RefreshUse();

private:
    QSpinBox* timeout_;
    QCheckBox* alwaysFromCache_;
    QLineEdit* path_;
    QSpinBox* maxSize_;
    QLineEdit* used_;
    QTimer* refresh_;
};

// "Local Protocol": tells the page before its list opens, so that the shown route is stored.
class RouteList : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    void showPopup() override {
        // Emitted before the base call: a directly connected slot has finished by the time the
        // list opens, so it still sees the old selection.
        emit aboutToOpen();
        QComboBox::showPopup();
    }
signals:
    void aboutToOpen();
};

class CascadePage : public AdvancedPage {
    Q_OBJECT
public:
    explicit CascadePage(QWidget* parent);
    void Show(const AdvancedValues& values) override;
    void Store(AdvancedValues& values) override;
    // The page's own rules, also used by tests.
    void StoreShown();
    void ShowRoute(int index);
    void CancelAll();
    int Shown() const { return shown_; }
    RouteList* Routes() const { return routes_; }

private:
    // The route widgets below exist once while routes has six entries, so edits to a route that is
    // not on show need this copy to live in.
    AdvancedValues values_;
    // Index into values_.routes, 0 for the general route and 1 to 5 for the others. It starts at
    // 0, so it is a valid index before the first Show.
    int shown_ = 0;
    RouteList* routes_;
    QCheckBox* enabled_;
    QLineEdit* address_;
    QComboBox* protocol_;
    QLineEdit* port_;
    QCheckBox* needAuth_;
    QLineEdit* userName_;
    QLineEdit* password_;
};

class LogPage : public AdvancedPage {
    Q_OBJECT
public:
    // link: where "Flow Stats" asks the engine to write the traffic file (may be null).
    LogPage(QWidget* parent, EngineLink* link);
    void Show(const AdvancedValues& values) override;
    void Store(AdvancedValues& values) override;

private:
    void ChooseFolder();
    void UpdateEnables();
    QCheckBox* saveLogs_;
    QLineEdit* logPath_;
    QCheckBox* requestUrl_;
    QCheckBox* picInfo_;
    QCheckBox* webTitle_;
    QCheckBox* mailInfo_;
    QCheckBox* mailOutgoing_;
    QLineEdit* maxLine_;
    QCheckBox* newLogDaily_;
    QCheckBox* flowStats_;
    QLineEdit* flowInterval_;
};

class MailPage : public AdvancedPage {
    Q_OBJECT
public:
    explicit MailPage(QWidget* parent);
    void Show(const AdvancedValues& values) override;
    void Store(AdvancedValues& values) override;

private:
    QLineEdit* smtpPort_;
    QLineEdit* pop3Port_;
    QCheckBox* antiSpam_;
};

class NetworkPage : public AdvancedPage {
    Q_OBJECT
public:
    explicit NetworkPage(QWidget* parent);
    void Show(const AdvancedValues& values) override;
    void Store(AdvancedValues& values) override;

private:
    QCheckBox* socks4_;
    QCheckBox* disableExternal_;
    QComboBox* bindAddress_;
    QComboBox* bandwidthType_;
    QLineEdit* checkSites_;
    QLineEdit* idleMinutes_;
    QCheckBox* forwardedFor_;
};

class OthersPage : public AdvancedPage {
    Q_OBJECT
public:
    explicit OthersPage(QWidget* parent);
    void Show(const AdvancedValues& values) override;
    void Store(AdvancedValues& values) override;

private:
    void UpdateEnables();
    QComboBox* language_;
    QCheckBox* remoteAdmin_;
    QLineEdit* adminPort_;
    QLineEdit* adminPassword_;
    QCheckBox* protect_;
    QCheckBox* protectStartup_;
    QCheckBox* hideAll_;
};
