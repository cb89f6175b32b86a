// Auto Scan (the "Get MAC Address" dialog): asks every address of a range for its MAC address
// and name, and hands each machine found to the Account manager as a new account.
#pragma once

#include <QDialog>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "console/lan_lookup.h"

class QLineEdit;
class QProgressBar;
class QPushButton;

class AutoScanDialog : public QDialog {
    Q_OBJECT
  public:
    // found runs on the user-interface thread for each machine that answered.
    using FoundHandler = std::function<void(uint32_t address, const LanAnswer& answer)>;
    AutoScanDialog(FoundHandler found, QWidget* parent = nullptr);
    // Stops the scan and waits for its thread (at most one batch of look-ups).
    ~AutoScanDialog() override;

    // "Start": false (with a message) when the range is not two addresses, low first, of at
    // most kMaxScanAddresses.
    bool Start();
    // "Stop": the scan ends at once for the dialog (answers still on their way are dropped).
    void Stop();
    bool Scanning() const { return scanning_; }
    void SetRange(const QString& low, const QString& high);

    QLineEdit* LowField() const { return low_; }
    QLineEdit* HighField() const { return high_; }
    QProgressBar* Progress() const { return progress_; }
    QPushButton* StartButton() const { return start_; }
    QPushButton* StopButton() const { return stop_; }

  signals:
    void scanFinished();

  protected:
    void done(int result) override;

  private:
    void Join();
    void OnAnswer(unsigned generation, uint32_t address, const LanAnswer& answer);
    void OnProgress(unsigned generation, int value);
    void OnFinished(unsigned generation);

    FoundHandler found_;
    QLineEdit* low_;
    QLineEdit* high_;
    QProgressBar* progress_;
    QPushButton* start_;
    QPushButton* stop_;
    std::thread worker_;
    // Each scan has its number; whatever arrives from an earlier one is ignored.
    unsigned generation_ = 0;
    std::shared_ptr<std::atomic<bool>> stop_flag_;
    bool scanning_ = false;
};
