#pragma once
// Names the calling thread as ps, top, gdb and /proc show it: the program's threads are told
// apart by it (and the benchmarks weigh each one's time by it).

// At most 15 characters are kept.
void NameThisThread(const char* name);
