// Requests-per-hour chart.
#include "console/log_hour_chart.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>

// Draws a bar for each hour of the day and answers tool-tip requests with the hour under the
// pointer and its count. SetCounts copies the counts into the widget and asks for a repaint;
// painting and tool tips then read that copy. Both take their geometry from PlotArea, so a change
// of the margins there moves the bars and the hover zones together.
LogHourChart::LogHourChart(QWidget* parent) : QWidget(parent) {
    setMinimumSize(24 * 8, 80);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void LogHourChart::SetCounts(const std::array<std::size_t, 24>& counts) {
    counts_ = counts;
    update();
}

// The bottom margin is one text line plus 2 pixels, the room paintEvent needs for the hour labels
// below the axis.
QRect LogHourChart::PlotArea() const { return rect().adjusted(4, 4, -4, -fontMetrics().height() - 2); }

bool LogHourChart::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QWidget::event(event);
    auto* help = static_cast<QHelpEvent*>(event);
    const QRect plot = PlotArea();
    // Multiplies before dividing to keep the integer precision: in a plot 240 wide, 125 pixels
    // from its left edge give 125 * 24 / 240 = 12. A plot without width gives -1, which hides the
    // tip.
    const int hour = plot.width() > 0 ? (help->pos().x() - plot.left()) * 24 / plot.width() : -1;
    if (hour < 0 || hour > 23) {
        QToolTip::hideText();
        return true;
    }
    QToolTip::showText(help->globalPos(), QString("%1:00  %2").arg(hour, 2, 10, QChar('0')).arg(counts_[hour]), this);
    return true;
}

void LogHourChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    const int labelHeight = fontMetrics().height();
    const QRect plot = PlotArea();
    // At least 1, so a day without requests does not divide by zero.
    const std::size_t most = std::max<std::size_t>(1, *std::max_element(counts_.begin(), counts_.end()));
    const double slot = plot.width() / 24.0;
    painter.setPen(palette().text().color());
    for (int hour = 0; hour < 24; ++hour) {
        const int x = plot.left() + static_cast<int>(hour * slot);
        const int height = static_cast<int>(static_cast<double>(counts_[hour]) * plot.height() / most);
        painter.fillRect(
            QRect(x + 1, plot.bottom() - height + 1, std::max(1, static_cast<int>(slot) - 2), height),
            QColor(60, 120, 180));
        if (hour % 3 == 0)
            painter.drawText(QRect(x, plot.bottom() + 2, static_cast<int>(slot * 3), labelHeight),
                             Qt::AlignLeft | Qt::AlignTop, QString::number(hour));
    }
    painter.drawLine(plot.bottomLeft(), plot.bottomRight());
}
