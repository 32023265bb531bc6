/*
 * Writes the line, its newline and a flush under one process-wide lock.
 */
#include "components/KeloAccount/KeloConsole.h"

#include <cstdio>
#include <mutex>

void keloConsolePrint(std::string_view line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}
