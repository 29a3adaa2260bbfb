#pragma once
// What the process does when the shared Wayland screen goes away (the user stops sharing, the
// portal or the compositor ends): as when the X server goes (XConnectionLoss.h), the loss is
// logged once and the process ends with _exit(1), so no destructor runs while the capture,
// accept and media threads still do, the kernel closes every client's connection, and the exit
// status is 1.

// Logs that the shared screen is gone, with what noticed it, and ends the process with status
// 1. Never returns; safe to call from several threads at once.
[[noreturn]] void EndOnScreenCastLoss(const char* what);
