#pragma once

#include <cstdio>

namespace mornex::bench {

// A "<field>: N kB" line of /proc/self/status, in kB (0 when /proc says nothing). `format` is
// the line's scanf format, e.g. "VmRSS: %ld kB".
inline long statusKB(const char* format) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    long kb = 0;
    char line[256];
    while (status && std::fgets(line, sizeof line, status))
        if (std::sscanf(line, format, &kb) == 1) break;
    if (status) std::fclose(status);
    return kb;
}

// The process's resident memory now, in kB.
inline long residentKB() { return statusKB("VmRSS: %ld kB"); }

// The most resident memory the process has had (since the last reset of the peak), in kB.
inline long peakResidentKB() { return statusKB("VmHWM: %ld kB"); }

} // namespace mornex::bench
