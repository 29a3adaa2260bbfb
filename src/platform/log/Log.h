#pragma once
// The program's messages: one line each on standard error, with a UTC time stamp and a level.
// Any thread; a line is written with one call, so lines from threads never mix. Nothing that
// is logged may hold a secret (a token, a password): callers log "set" or "not set" instead.

enum class LogLevel { Debug = 0, Info = 1, Warning = 2, Error = 3, Off = 4 };

// Messages below `level` are dropped. Info at start; --verbose gives Debug, --quiet Warning.
void SetLogLevel(LogLevel level);
LogLevel CurrentLogLevel();
bool LogEnabled(LogLevel level);

void LogMessage(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));
