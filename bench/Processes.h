#pragma once
// Child processes for the playback benchmark: started with pipes to talk to, timed from the
// moment before they start, measured from /proc, and killed if still running at the end.

#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace sonrel::bench {

class Child {
public:
    // Starts argv[0] (looked up in PATH) with its standard input and output on pipes and its
    // standard error appended to errorLog.
    Child(const std::vector<std::string>& argv, const std::string& errorLog);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return pid_; }
    std::int64_t SpawnedNs() const { return spawnedNs_; } // taken just before it started
    void Send(const std::string& line);
    // The next line it writes; throws when it ends or says nothing for timeoutMs.
    std::string ReadLine(int timeoutMs);
    // Sends the signal and waits for the process to end.
    void Stop(int signal);
    // Waits for the process to end by itself.
    void Wait();

private:
    pid_t pid_ = -1;
    std::int64_t spawnedNs_ = 0;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string pending_;
    std::string name_;
};

// CPU time (user and system) of a running process's threads so far, in nanoseconds, summed by
// thread name ("main" for the first, "unnamed" for those still bearing the program's name); a
// thread that has ended is no longer counted.
std::map<std::string, std::int64_t> ThreadCpuNs(pid_t pid);
// The same for the whole process.
std::int64_t ProcessCpuNs(pid_t pid);
// A memory figure of a running process in kilobytes, as /proc/PID/status names it: "VmHWM" (peak
// resident set so far), "RssAnon" (resident memory of its own, not mapped from files), ...
std::int64_t MemoryKb(pid_t pid, const std::string& field);

// The words of a line, split at spaces.
std::vector<std::string> Words(const std::string& line);

void SleepMs(std::int64_t ms);

} // namespace sonrel::bench
