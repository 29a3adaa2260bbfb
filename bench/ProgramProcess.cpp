/*
 * Reads a running program from outside: ListeningPort polls its standard output until a first
 * whole line and takes the port from it, while CpuSeconds and GroupCpuSeconds sum utime and stime
 * from /proc stat files through StatFields and Ticks, dividing clock ticks by sysconf's ticks per
 * second.
 */
#include "ProgramProcess.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

namespace {

// The fields of /proc/PID/stat after the command's closing parenthesis (state is [0], ppid [1],
// pgrp [2], utime [11], stime [12]); empty when the process is gone.
std::vector<std::string> StatFields(const std::filesystem::path& stat) {
    std::ifstream file(stat);
    std::string text;
    // Splitting after the last ')' keeps a command name holding spaces or parentheses from
    // shifting the fields; the +2 skips the parenthesis and the following space.
    if (!std::getline(file, text) || text.rfind(')') == std::string::npos) return {};
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    return {std::istream_iterator<std::string>(rest), {}};
}

double Ticks(const std::vector<std::string>& fields) {
    return std::stod(fields[11]) + std::stod(fields[12]);
}

}  // namespace

int ListeningPort(fixtures::Subprocess& program, int timeoutMs) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Polls in 100 ms reads until a newline arrives, the program stops running, or the deadline
    // passes.
    while (text.find('\n') == std::string::npos && program.Running() &&
           std::chrono::steady_clock::now() < deadline)
        text = program.ReadStdout(100);
    std::smatch match;
    const std::string line = text.substr(0, text.find('\n'));
    return std::regex_match(line, match, std::regex("https?://[^:]+:(\\d+).*"))
               ? std::stoi(match[1].str())
               : 0;
}

double CpuSeconds(pid_t pid) {
    const std::vector<std::string> fields = StatFields("/proc/" + std::to_string(pid) + "/stat");
    if (fields.size() < 13) return -1;
    return Ticks(fields) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double GroupCpuSeconds(pid_t group) {
    double ticks = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::vector<std::string> fields = StatFields(entry.path() / "stat");
        // Entries that are not processes, or processes already gone, yield no fields and are
        // skipped.
        if (fields.size() > 13 && std::stoi(fields[2]) == group) ticks += Ticks(fields);
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace bench
