#pragma once
// The program (or a browser) as a benchmark watches it from outside: the port it listens on and
// the CPU time its processes used, from /proc. Plain functions, safe from any thread.
#include <sys/types.h>

#include "Subprocess.h"

namespace bench {

// The port of the address the program prints first on standard output ("http://HOST:PORT", or
// https), read for at most timeoutMs; 0 when it printed none (it failed or ended).
int ListeningPort(fixtures::Subprocess& program, int timeoutMs = 20000);

// User plus system time of one process so far (all its threads), in seconds; -1 when it is gone.
double CpuSeconds(pid_t pid);

// User plus system time of every process of a process group so far, in seconds.
double GroupCpuSeconds(pid_t group);

}  // namespace bench
