// The updater's own folder inside the user's temporary directory.
#pragma once

#include <string>

// $TMPDIR (or /tmp) + "/qorvane-update-<uid>", created with mode 0700 when missing. Empty when
// the folder cannot be made, or when what is there is not a directory of this user with no
// access for others (another user could otherwise swap the files the updater runs).
std::string PrivateTempDirectory();
