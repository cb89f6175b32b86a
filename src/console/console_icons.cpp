// Loading of the SVG icons, with a plain drawn stand-in when a file is missing.
#include "console/console_icons.h"

#include <QFile>
#include <QPainter>
#include <QPixmap>

#include "platform/program_dir.h"

namespace {

// Builds the console's icons from SVG files beside the program, and paints a coloured disc instead
// when a file is absent or gives no picture.
QIcon LoadIcon(const QString& name, QColor fallback) {
    const QString path = QString::fromStdString(ProgramDirectory()) + "/icons/" + name;
    if (QFile::exists(path)) {
        QIcon icon(path);
        if (!icon.pixmap(16, 16).isNull()) return icon;
    }
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(fallback);
    p.setPen(Qt::NoPen);
    p.drawEllipse(2, 2, 28, 28);
    return QIcon(pixmap);
}

}  // namespace

QIcon ProgramIcon() { return LoadIcon("qorvane.svg", QColor(30, 110, 200)); }

QIcon TrayIcon(int index) {
    static const char* const names[3] = {"qorvane-tray-0.svg", "qorvane-tray-1.svg", "qorvane-tray-2.svg"};
    // The index wraps round: 4 gives 1, so the second file, or a fallback disc whose green part is
    // 110 + 40 = 150.
    return LoadIcon(names[index % 3], QColor(30, 110 + 40 * (index % 3), 200));
}
