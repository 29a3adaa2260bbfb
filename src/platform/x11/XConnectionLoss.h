#pragma once
// What the process does when its X server goes away.
//
// Xlib's default answer to a lost connection calls exit(), which runs static destructors while
// the capture, accept and media threads still run: the process could then die of a
// segmentation fault instead of ending. Here the loss is logged once and the process ends with
// _exit(1): no destructor runs, the kernel closes every socket (clients see their connection
// end) and the exit status is 1, never a signal.

// Installs the handler for every Xlib connection of the process. Call after any library that
// installs its own (Qt's X platform does). Any thread; idempotent.
void ExitOnXConnectionLoss();

// Logs that the X connection is lost (with what noticed it) and ends the process with status
// 1. Never returns; safe to call from several threads at once.
[[noreturn]] void EndOnXConnectionLoss(const char* noticedBy);
