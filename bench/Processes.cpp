/*
 * Runs a program behind two pipes and samples what it costs. The constructor spawns it and keeps
 * the parent's end of each pipe; Send and ReadLine then carry one line at a time, with bytes read
 * past a newline held in pending_ for the next call. Wait reaps the process and sets pid_ to -1,
 * so the destructor kills only a child not yet reaped. The CPU functions take a bare pid and read
 * running totals from /proc, so the cost of a span is the difference between two calls made while
 * the process lives.
 */
#include "bench/Processes.h"

#include "bench/BenchSupport.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace sonrel::bench {
namespace {

// Reads errno, so call it straight after the failure, before another call can change it.
std::runtime_error SystemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// Files in /proc report a size of zero, so the text is streamed to its end rather than sized
// first. A file that cannot be opened gives an empty string.
std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Fields 14 and 15 of /proc/PID/stat, after the command name in parentheses.
std::int64_t StatCpuNs(pid_t pid) {
    const std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name may itself hold spaces or parentheses, so the search is for the last one;
    // two characters on, field 3 begins.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string skipped;
    for (int field = 3; field < 14; ++field)
        fields >> skipped;
    std::int64_t userTicks = 0;
    std::int64_t systemTicks = 0;
    fields >> userTicks >> systemTicks;
    // At 100 ticks a second a tick is 10,000,000 ns, so 250 ticks give 2.5 s.
    return (userTicks + systemTicks) * (1'000'000'000 / ::sysconf(_SC_CLK_TCK));
}

} // namespace

Child::Child(const std::vector<std::string>& argv, const std::string& errorLog)
    : name_(argv.at(0)) {
    int in[2];
    int out[2];
    // The copies made by dup2 lose the close-on-exec flag, so the child keeps just those. If it
    // inherited in[1] as well, it would never see the end of its own input.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        throw SystemError("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorLog.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    spawnedNs_ = NowNs();
    const int failed = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    // The child has its own copies by now. While the parent held out[1] open, reading from out[0]
    // could not report that the child had ended.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
    if (failed != 0) {
        pid_ = -1;
        // posix_spawnp returns its error number instead of setting errno, where SystemError looks.
        errno = failed;
        throw SystemError("cannot start " + name_);
    }
}

Child::~Child() {
    if (pid_ > 0)
        Stop(SIGKILL);
    ::close(toChild_);
    ::close(fromChild_);
}

void Child::Send(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(toChild_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw SystemError("cannot talk to " + name_);
}

// The deadline is fixed on entry, so a child that dribbles out half a line cannot extend it. If
// "shown 5\ncli" arrives, "shown 5" is returned and "cli" waits in pending_. A line already held
// is returned even when timeoutMs is 0.
std::string Child::ReadLine(int timeoutMs) {
    const std::int64_t deadlineNs = NowNs() + std::int64_t{timeoutMs} * 1'000'000;
    for (;;) {
        if (const std::size_t end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        const std::int64_t leftMs = (deadlineNs - NowNs()) / 1'000'000;
        pollfd ready{fromChild_, POLLIN, 0};
        if (leftMs <= 0 || ::poll(&ready, 1, static_cast<int>(leftMs)) == 0)
            throw std::runtime_error(name_ + " said nothing for " + std::to_string(timeoutMs) +
                                     " ms");
        char chunk[512];
        const ssize_t got = ::read(fromChild_, chunk, sizeof chunk);
        if (got <= 0)
            throw std::runtime_error(name_ + " ended unexpectedly");
        pending_.append(chunk, static_cast<std::size_t>(got));
    }
}

void Child::Stop(int signal) {
    // The guard matters: kill with a pid of -1 would signal every process this user may signal.
    if (pid_ > 0)
        ::kill(pid_, signal);
    Wait();
}

void Child::Wait() {
    if (pid_ <= 0)
        return;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Once reaped, the number may be given to another process; -1 turns later calls to Stop and
    // Wait into no-ops.
    pid_ = -1;
}

std::map<std::string, std::int64_t> ThreadCpuNs(pid_t pid) {
    // The scheduler's own account per thread is exact to the nanosecond; the process's stat line
    // counts in ticks of 10 ms, too coarse for a player that sleeps most of the time.
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::string programName;
    std::getline(std::ifstream(tasks + "/" + std::to_string(pid) + "/comm"), programName);
    std::map<std::string, std::int64_t> byName;
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::string name = "main";
        if (task.path().filename() != std::to_string(pid)) {
            std::getline(std::ifstream(task.path() / "comm"), name);
            // A new thread inherits its creator's name, so one that still matches the program's
            // was never named.
            if (name == programName)
                name = "unnamed";
        }
        // Stays -1 if the thread ended after the directory was listed, and the thread is then left
        // out.
        std::int64_t onCpuNs = -1;
        std::ifstream(task.path() / "schedstat") >> onCpuNs;
        if (onCpuNs >= 0)
            byName[name] += onCpuNs;
    }
    return byName;
}

std::int64_t ProcessCpuNs(pid_t pid) {
    std::int64_t totalNs = 0;
    for (const auto& [name, onCpuNs] : ThreadCpuNs(pid))
        totalNs += onCpuNs;
    // Falls back to the coarser tick count when the per-thread figures add up to nothing.
    return totalNs > 0 ? totalNs : StatCpuNs(pid);
}

std::int64_t MemoryKb(pid_t pid, const std::string& field) {
    std::istringstream status(ReadWholeFile("/proc/" + std::to_string(pid) + "/status"));
    const std::string label = field + ":";
    for (std::string line; std::getline(status, line);) {
        // Matches at the start of the line only. stoll skips the blanks and stops at the unit, so
        // "VmHWM:   5120 kB" gives 5120.
        if (line.rfind(label, 0) == 0)
            return std::stoll(line.substr(label.size()));
    }
    throw std::runtime_error("no " + field + " for process " + std::to_string(pid));
}

std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

void SleepMs(std::int64_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace sonrel::bench
