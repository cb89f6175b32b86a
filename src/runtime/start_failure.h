// Tells the user that a service could not bind its port, naming the process that holds it.
#pragma once

#include <cstddef>
#include <sys/types.h>

// textNumber: the string-table number of the service's failure text.
void ReportStartFailure(int textNumber, int port);

// The process holding a local TCP or UDP port: its pid and executable path (cut to size).
bool FindPortOwner(int port, pid_t& pid, char* path, std::size_t size);
