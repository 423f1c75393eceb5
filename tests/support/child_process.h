/*
 * Starts a program through posix_spawn with the current environment plus given entries, and pipes
 * its standard output and error to two reader threads that append to two strings under one mutex.
 * wait_exit polls waitpid and, once the child is reaped, joins the readers so the collected output
 * is complete; wait_line polls that output for a finished line. A child still unreaped at
 * destruction is killed with SIGKILL, waited for up to five seconds, and its readers joined.
 * signal sends any signal to the child's pid.
 */
#pragma once

// A program as a child process (velkor-backend, a D-Bus session, a keyring), its standard
// output and error read by a thread each.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// The spawning process's own environment, copied so the child inherits it.
extern char** environ;

namespace velkor::test {

class ChildProcess {
  public:
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment) {
        std::array<int, 2> out{};
        std::array<int, 2> err{};
        // Both pipes are close-on-exec so no other copy reaches the child; the dup2 actions give
        // the child its copies as descriptors 1 and 2, which are not close-on-exec.
        if (::pipe2(out.data(), O_CLOEXEC) != 0 || ::pipe2(err.data(), O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        // argv[0] is the program path itself, then the arguments; the strings stay alive in
        // argv_text while argv points into them.
        std::vector<std::string> argv_text{program};
        argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& item : argv_text) argv.push_back(item.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_text;
        for (char** entry = environ; *entry != nullptr; ++entry) env_text.emplace_back(*entry);
        // The given entries come after the inherited ones, so a name already set appears twice in
        // envp.
        for (const auto& [name, value] : environment) env_text.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (auto& item : env_text) envp.push_back(item.data());
        envp.push_back(nullptr);
        // posix_spawn does not search PATH, so `program` must be a path to the executable.
        const int failed =
            posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        // The parent closes its write ends once the child is started, or the readers would never
        // see end of file when the child exits.
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        if (failed != 0) throw std::runtime_error("cannot start " + program);
        // Each reader owns its read end and closes it at end of file; they capture `this`, so they
        // must be joined before the members go away.
        readers_.emplace_back([this, fd = out[0]] { drain(fd, stdout_); });
        readers_.emplace_back([this, fd = err[0]] { drain(fd, stderr_); });
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Only an unreaped child is killed; an already reaped pid is not signalled again.
    ~ChildProcess() {
        if (!status_) {
            ::kill(pid_, SIGKILL);
            (void)wait_exit(std::chrono::seconds(5));
        }
        join_readers();
    }

    void signal(int number) const { ::kill(pid_, number); }

    // The exit status, or nothing when it is still running after `limit`.
    std::optional<int> wait_exit(std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!status_) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // An exit code as is, or 128 plus the signal number for a killed child, as shells
                // report it.
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                // The program's last words may still sit in the pipes when it is reaped: read
                // them to the end before anyone asks for its output.
                join_readers();
                break;
            }
            // Nothing is reaped on timeout, so a later call can still collect the status.
            if (std::chrono::steady_clock::now() > until) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return status_;
    }

    std::string output() const {
        std::lock_guard lock(mutex_);
        return stdout_;
    }
    std::string errors() const {
        std::lock_guard lock(mutex_);
        return stderr_;
    }

    // Waits for a whole line of standard output that contains `part`.
    std::optional<std::string> wait_line(const std::string& part, std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            const auto text = output();
            if (const auto at = text.find(part); at != std::string::npos) {
                // The line runs from just after the previous newline to the next one; text after
                // the last newline is still being written, so it keeps waiting.
                const auto start = text.rfind('\n', at);
                const auto end = text.find('\n', at);
                if (end != std::string::npos) {
                    const auto from = start == std::string::npos ? 0 : start + 1;
                    return text.substr(from, end - from);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

  private:
    void join_readers() {
        for (auto& reader : readers_) {
            if (reader.joinable()) reader.join();
        }
    }

    // Reads until end of file (0) or an error (negative); the mutex is held only for each append
    // so output() and errors() can read meanwhile.
    void drain(int fd, std::string& target) {
        std::array<char, 4096> chunk{};
        for (;;) {
            const auto count = ::read(fd, chunk.data(), chunk.size());
            if (count <= 0) break;
            std::lock_guard lock(mutex_);
            target.append(chunk.data(), static_cast<std::size_t>(count));
        }
        ::close(fd);
    }

    pid_t pid_ = 0;
    std::optional<int> status_;
    // Mutable so the const accessors can lock it.
    mutable std::mutex mutex_;
    std::string stdout_;
    std::string stderr_;
    std::vector<std::thread> readers_;
};

}  // namespace velkor::test
