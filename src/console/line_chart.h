// The scrolling line chart of the main window: black with a dark green grid, one line per
// series, moved 4 pixels to the left by each Advance.
#pragma once

#include <QImage>
#include <QWidget>

#include "console/chart_series.h"

class LineChart : public QWidget {
    Q_OBJECT
public:
    explicit LineChart(QWidget* parent = nullptr);

    int AddSeries(uint32_t colour, uint32_t maximum, uint32_t minimum);
    void SetValue(int series, uint32_t value) { series_.SetValue(series, value); }
    // Scrolls the picture by one step, draws the newest segment of every series, repaints.
    void Advance();
    const ChartSeriesList& Series() const { return series_; }
    const QImage& Picture() const { return picture_; }

signals:
    void doubleClicked();
    void rightClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    QSize sizeHint() const override { return {300, 100}; }

private:
    void DrawBackground();

    ChartSeriesList series_;
    QImage picture_;
    int advances_ = 0;
};
