/*
 * Writes log lines to standard error, each dropped or kept against a level threshold that any
 * thread can change at any time. Every public logging call ends in Write, which builds the whole
 * line in a fixed buffer and hands it to a single write call. The buffer holds an ISO 8601 UTC
 * time stamp with milliseconds, the program's name, the level and the formatted text. errno is the
 * same after a logging call as before it.
 */
#include "platform/log/Log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace {

// Atomic, so SetLogLevel on one thread and LogEnabled on others need no lock.
std::atomic<int> threshold{static_cast<int>(LogLevel::Info)};

// Error and any other value share the last name.
const char* LevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Debug: return "debug";
        case LogLevel::Info: return "info";
        case LogLevel::Warning: return "warning";
        default: return "error";
    }
}

// Takes a va_list because a variadic function cannot pass its own `...` on, so LogMessage and the
// four level functions all share this one body.
void Write(LogLevel level, const char* format, va_list arguments) {
    if (!LogEnabled(level)) return;
    const int savedErrno = errno;  // callers often log right before reading errno
    char line[1024];
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    int used = std::snprintf(line, sizeof line, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ deskcast %s: ",
                             utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                             utc.tm_min, utc.tm_sec, now.tv_nsec / 1000000, LevelName(level));
    // One byte is kept back for the newline. vsnprintf returns the length it wanted, not what fit.
    used += std::vsnprintf(line + used, sizeof line - used - 1, format, arguments);
    // A 2000-character message leaves `used` past the buffer, so it is cut to 1022. The newline
    // goes at index 1022 and 1023 bytes are written.
    if (used > static_cast<int>(sizeof line) - 2) used = sizeof line - 2;  // cut, still one line
    line[used++] = '\n';
    // One write: a line is never split between threads. A failed write has nowhere to go.
    if (::write(STDERR_FILENO, line, static_cast<size_t>(used)) < 0) {
    }
    errno = savedErrno;
}

}  // namespace

void SetLogLevel(LogLevel level) { threshold.store(static_cast<int>(level)); }

LogLevel CurrentLogLevel() { return static_cast<LogLevel>(threshold.load()); }

bool LogEnabled(LogLevel level) {
    // Off is ruled out explicitly: with the threshold at Off (4), the comparison alone would let a
    // message at level Off through.
    return level != LogLevel::Off && static_cast<int>(level) >= threshold.load();
}

void LogMessage(LogLevel level, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    Write(level, format, arguments);
    va_end(arguments);
}

// Each expansion defines a function that behaves like LogMessage with its level fixed.
#define DESKCAST_LOG_AT(name, level)              \
    void name(const char* format, ...) {          \
        va_list arguments;                        \
        va_start(arguments, format);              \
        Write(level, format, arguments);          \
        va_end(arguments);                        \
    }
DESKCAST_LOG_AT(LogDebug, LogLevel::Debug)
DESKCAST_LOG_AT(LogInfo, LogLevel::Info)
DESKCAST_LOG_AT(LogWarning, LogLevel::Warning)
DESKCAST_LOG_AT(LogError, LogLevel::Error)
#undef DESKCAST_LOG_AT
