// Paths of the files the launcher writes: their folders, made when missing,
// and the copy a replacement moved aside.
#pragma once

#include <string>

// Creates the missing directories of the file path `filePath` (either
// separator), from the top down, one level at a time. The first component
// (a drive, or the top directory) is never created; failures are not
// reported.
void ensureDirectory(const std::string& filePath);

// Deletes the copy of `targetPath` that a replacement moved aside because
// the target was in use (T.~~old, see SideFiles); does nothing when there is
// none.
void removeAsideCopy(const std::string& targetPath);
