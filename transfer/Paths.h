// Paths of the files the launcher writes: their identity, their folders,
// made when missing, and the copy a replacement moved aside.
#pragma once

#include <string>

// The identity of a path as Windows sees it, the one form in which two paths
// are compared anywhere in the launcher: the CP936 text taken as characters
// (a trail byte 0x5C is never a separator), '/' turned into '\', repeated
// separators collapsed into one, and letters upper-cased as Windows folds
// file names (CharUpperBuffW), back in CP936. Empty for a path that is no
// valid CP936 text.
std::string pathIdentity(const std::string& path);

// Whether the byte at `index` of the CP936 text `text` begins a character
// (is not the second byte of a double-byte one).
bool startsCharacter(const std::string& text, std::size_t index);

// Creates the missing directories of the file path `filePath` (either
// separator), from the top down, one level at a time. The first component
// (a drive, or the top directory) is never created; failures are not
// reported.
void ensureDirectory(const std::string& filePath);
