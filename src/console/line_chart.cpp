// Drawing of the line chart.
#include "console/line_chart.h"

#include <algorithm>

#include <QMouseEvent>
#include <QPainter>

namespace {

// Keeps the chart as an off-screen image that each step shifts and extends, so painting is a plain
// copy. A value set on a series becomes visible when Advance draws the segment from the previous
// value to the current one. DrawBackground makes a fresh image and so drops the lines drawn so
// far, which happens on a resize and when a series is added.
constexpr int kStep = 4;
const QColor kGrid(0, 128, 0);

QColor SeriesColour(uint32_t rgb) { return QColor((rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff); }

}  // namespace

LineChart::LineChart(QWidget* parent) : QWidget(parent) {
    setMinimumSize(120, 60);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setObjectName("lineChart");
}

int LineChart::AddSeries(uint32_t colour, uint32_t maximum, uint32_t minimum) {
    int index = series_.AddSeries(colour, maximum, minimum);
    DrawBackground();
    update();
    return index;
}

void LineChart::DrawBackground() {
    if (width() <= 0 || height() <= 0) return;
    picture_ = QImage(size(), QImage::Format_RGB32);
    picture_.fill(Qt::black);
    QPainter p(&picture_);
    p.fillRect(picture_.rect(), QBrush(kGrid, Qt::CrossPattern));
}

void LineChart::Advance() {
    if (picture_.isNull()) DrawBackground();
    if (picture_.isNull()) return;
    const int w = picture_.width(), h = picture_.height();
    QImage moved(picture_.size(), picture_.format());
    {
        QPainter p(&moved);
        // The shifted copy fills columns 0 to w - 5 and the strip below the last 4; both are
        // needed, as the new image starts with undefined pixels.
        p.drawImage(-kStep, 0, picture_);
        const QRect column(w - kStep, 0, kStep, h);
        p.fillRect(column, Qt::black);
        p.fillRect(column, QBrush(kGrid, Qt::HorPattern));
        // A vertical grid line every second step: every 8 pixels.
        if (advances_++ % 2 == 1) {
            p.setPen(kGrid);
            p.drawLine(w - 2, 0, w - 2, h);
        }
        // The bottom edge (the minimum) is drawn on the last row, so a zero line stays visible.
        auto row = [h](int y) { return std::clamp(y, 0, h - 1); };
        for (const ChartSeries& s : series_.Series()) {
            p.setPen(SeriesColour(s.colour));
            // The segment before this one ended at w - 1 and the shift took it to w - 5, so
            // starting there joins the two.
            p.drawLine(w - 5, row(ChartRow(s, s.previous, h)), w - 1, row(ChartRow(s, s.current, h)));
        }
    }
    picture_ = std::move(moved);
    update();
}

void LineChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (picture_.isNull()) {
        // Qt does not clear an opaque widget, so the area is filled even without an image.
        p.fillRect(rect(), Qt::black);
        return;
    }
    p.drawImage(0, 0, picture_);
}

void LineChart::resizeEvent(QResizeEvent*) { DrawBackground(); }

void LineChart::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) emit doubleClicked();
}

void LineChart::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) emit rightClicked();
}
