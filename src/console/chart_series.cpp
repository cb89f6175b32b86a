// Series values of the line chart.
#include "console/chart_series.h"

#include <algorithm>

// Keeps each series' latest two values inside its range and turns a value into a pixel row of the
// chart.
int ChartSeriesList::AddSeries(uint32_t colour, uint32_t maximum, uint32_t minimum) {
    ChartSeries s;
    s.colour = colour;
    s.maximum = maximum;
    s.minimum = minimum;
    series_.push_back(s);
    return static_cast<int>(series_.size()) - 1;
}

void ChartSeriesList::SetValue(int series, uint32_t value) {
    if (series < 0 || series >= static_cast<int>(series_.size())) return;
    ChartSeries& s = series_[static_cast<std::size_t>(series)];
    value = std::min(value, s.maximum);
    value = std::max(value, s.minimum);
    s.previous = s.current;
    s.current = value;
}

int ChartRow(const ChartSeries& series, uint32_t value, int height) {
    const int64_t range = static_cast<int64_t>(series.maximum) - series.minimum;
    if (range <= 0) return height;
    // Worked out in 64 bits, since height times range can exceed 32. With range 0 to 100 and
    // height 50, value 75 gives 50 x 25 / 100 = row 12.
    return static_cast<int>(static_cast<int64_t>(height) * (range - (static_cast<int64_t>(value) - series.minimum)) / range);
}
