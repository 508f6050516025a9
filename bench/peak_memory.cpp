/*
 * Measures how far this process's resident memory climbs above a starting point, by resetting the
 * kernel's peak mark and reading it later.
 */
#include "peak_memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A "Name:   123 kB" line of /proc/self/status, in MB; 0 when missing.
double statusMB(const char* name) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  double mb = 0;
  const std::size_t n = std::strlen(name);
  while (std::fgets(line, sizeof line, f)) {
    // atof skips the padding and stops at the unit: 2000 kB gives 2.048.
    if (std::strncmp(line, name, n) == 0) mb = std::atof(line + n) * 1024 / 1e6;
  }
  std::fclose(f);
  return mb;
}

}  // namespace

std::optional<double> startPeakMeasure() {
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return std::nullopt;
  // Writing 5 lowers VmHWM to the current resident size, dropping earlier peaks.
  const bool written = std::fputs("5", f) >= 0;
  // The text is buffered, so a refused write may show only at fclose.
  if (std::fclose(f) != 0 || !written) return std::nullopt;
  return statusMB("VmRSS:");
}

double peakSinceStartMB(double start) { return statusMB("VmHWM:") - start; }
