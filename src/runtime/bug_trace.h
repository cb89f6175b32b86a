// The debug capture: a raw copy of the most recent outgoing traffic of every service.
#pragma once

#include <cstddef>

// The capture file restarts from empty when a write finds it larger than this.
inline constexpr long kCaptureLimit = 262144;
// Blocks are recorded in pieces of this size, so the file never passes kCaptureLimit by more.
inline constexpr std::size_t kCapturePiece = 4096;

// Appends data to "log.dat" in the log folder (created with mode 0600), one piece at a time,
// restarting the file whenever a piece finds it over the limit. Serialised by its own lock;
// a file that cannot be opened is skipped. The caller checks BugTraceEnabled() first.
void WriteCapture(const char* data, int length);
