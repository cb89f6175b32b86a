// The Web Filter dialog: edits a copy of the whole web-filter list.
#pragma once

#include <vector>

#include "accounts/account.h"

class QWidget;

// Opens the dialog on filters showing the record at index; true (and filters replaced by the
// edited list) when it ends with OK, false with filters unchanged otherwise.
bool RunWebFilterDialog(QWidget* parent, std::vector<WebFilterRecord>& filters, int index = 0);
