#pragma once

#include <string_view>

// The framework's few status lines go to the process's standard output, apart from the app's
// log file. Never pass a token, key or password. Any thread; lines never interleave.
void keloConsolePrint(std::string_view line);
