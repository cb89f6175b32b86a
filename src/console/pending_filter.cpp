// Placeholder until the dialog lands; replaced by its own file.
#include <QApplication>
#include <QString>

#include "console/web_filter_dialog.h"

bool RunWebFilterDialog(QWidget*, std::vector<WebFilterRecord>&, int) { return false; }
