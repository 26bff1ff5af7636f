// Conversions between the UTF-8 of the operator's shell and file system and
// the ANSI code page (CP936) in which the launcher writes its files and
// names its downloads. Built on the platform's code-page functions, so the
// tools and the launcher agree on every byte.
#pragma once

#include <string>

namespace tools {

// False when `utf8` is not valid UTF-8 or holds a character that CP936
// cannot represent; `ansi` is then unspecified.
bool utf8ToAnsi(const std::string& utf8, std::string& ansi);

// False when `ansi` is not valid CP936; `utf8` is then unspecified.
bool ansiToUtf8(const std::string& ansi, std::string& utf8);

}  // namespace tools
