// Whole-file reads and atomic replacement of the program's own files.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

// Reads at most limit bytes of the regular file at path into content. False (content empty)
// when the file is missing, is not a regular file (a FIFO or a directory is never opened for
// reading, so nothing blocks) or cannot be read.
bool ReadRegularFile(const std::string& path, std::size_t limit, std::string& content);

// True when path names a regular file (symbolic links followed).
bool IsRegularFile(const std::string& path);

// Writes content to a temporary file beside path, flushes it to disk and renames it over
// path, so that readers see either the old or the new file, never a part. An existing file
// keeps its permission bits; a new one gets newMode. False, with path untouched, on failure.
bool ReplaceFileAtomically(const std::string& path, std::string_view content, mode_t newMode);
