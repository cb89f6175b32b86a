// The Advanced sheet: seven tabbed pages over a copy of the settings; OK copies every page into
// the settings (in memory only), Cancel leaves them untouched.
#pragma once

#include <QDialog>

#include "console/advanced_values.h"

class QTabWidget;
class AdvancedPage;
class EngineLink;

class AdvancedSheet : public QDialog {
    Q_OBJECT
public:
    // link: where the Log page asks the engine for the traffic file (may be null).
    explicit AdvancedSheet(QWidget* parent = nullptr, EngineLink* link = nullptr);
    void accept() override;
    QTabWidget* Tabs() const { return tabs_; }
    AdvancedPage* Page(int index) const;

private:
    AdvancedValues values_;
    QTabWidget* tabs_;
};

void RunAdvancedSheet(QWidget* parent, EngineLink* link);
