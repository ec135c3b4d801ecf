#pragma once

#include <cstdio>

namespace mornex::bench {

// The process's resident memory now, in kB (0 when /proc says nothing).
inline long residentKB() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    long kb = 0;
    char line[256];
    while (status && std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
    if (status) std::fclose(status);
    return kb;
}

} // namespace mornex::bench
