// A small bar chart of the listed requests per hour of the day.
#pragma once

#include <QWidget>
#include <array>
#include <cstddef>

class LogHourChart : public QWidget {
    Q_OBJECT

  public:
    explicit LogHourChart(QWidget* parent = nullptr);
    void SetCounts(const std::array<std::size_t, 24>& counts);
    const std::array<std::size_t, 24>& Counts() const { return counts_; }
    QSize sizeHint() const override { return {24 * 14 + 8, 110}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    // The hour under the pointer and its count.
    bool event(QEvent* event) override;

  private:
    QRect PlotArea() const;
    std::array<std::size_t, 24> counts_{};
};
