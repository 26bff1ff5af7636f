// The one place where file names cross the OS boundary. Every path-taking
// function of platform/ maps its argument with osPath and every path handed
// back to the launcher comes from ansiPath.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// A Windows-style ANSI path (CP936, `\` or `/`) as the OS takes it: UTF-8,
// `/` only, and a leading drive ("C:\", "C:/") standing for the root.
// Null gives the empty string.
std::string osPath(const char* ansiPath);

// An OS path (UTF-8, `/`) as the launcher sees it: CP936 with `\`.
std::string ansiPath(std::string_view osPath);

}  // namespace platform
