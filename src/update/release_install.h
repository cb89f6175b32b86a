// Installing a release tarball over a program directory without losing the user's files.
#pragma once

#include <string>

// The name of the list of installed files that each installation leaves in the directory.
inline constexpr const char* kManifestName = ".manifest";

// Unpacks archive into programDirectory + ".new", moves the user's own files (everything that
// neither the old installation's manifest nor the release names, and the INI files always) into
// it, then swaps the two directories in one rename, so that the program directory is at every
// moment either the old or the new installation. The old one stays as programDirectory + ".old"
// until the next installation. On failure nothing has changed and error says why.
bool InstallRelease(const std::string& archive, const std::string& programDirectory, std::string& error);

// Removes a directory tree without following symbolic links; true when path is gone.
bool RemoveTree(const std::string& path);
