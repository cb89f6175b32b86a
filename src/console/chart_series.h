// The values of the line chart, apart from its drawing: each series keeps its range, its
// current and its previous value.
#pragma once

#include <cstdint>
#include <vector>

struct ChartSeries {
    uint32_t colour = 0;  // 0xRRGGBB
    uint32_t minimum = 0, maximum = 100;
    uint32_t current = 0, previous = 0;
};

class ChartSeriesList {
public:
    // Appends a series with current and previous value 0; returns its index.
    int AddSeries(uint32_t colour, uint32_t maximum, uint32_t minimum);
    // Ignored for an unknown series; the value is limited to the series' range.
    void SetValue(int series, uint32_t value);
    const std::vector<ChartSeries>& Series() const { return series_; }

private:
    std::vector<ChartSeries> series_;
};

// The row of value v in a picture of height rows: height x (range - v) / range, with range =
// maximum - minimum (the top row for the maximum, the bottom edge for the minimum).
int ChartRow(const ChartSeries& series, uint32_t value, int height);
