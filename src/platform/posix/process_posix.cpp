/*
 * Process services on Linux. It finds the running program through /proc and starts a program again
 * through posix_spawn, passing down only the standard streams. It also clears the web view's
 * inspector variables from the environment, which must be done while the process has one thread.
 */
#include <spawn.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <memory>

#include "platform/process.h"

// The whole environment of this process is passed on to the spawned program.
extern char** environ;

namespace velkor::platform {

namespace {

struct SpawnActionsDeleter {
    void operator()(posix_spawn_file_actions_t* actions) const {
        posix_spawn_file_actions_destroy(actions);
    }
};

}  // namespace

std::string executable_path() {
    std::array<char, 4096> buffer{};
    // readlink writes no terminator and may truncate, so one byte is held back. A failure (-1) or
    // an empty result gives an empty string, which relaunch then refuses.
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    return length > 0 ? std::string(buffer.data(), static_cast<std::size_t>(length))
                      : std::string{};
}

bool relaunch(const std::string& executable, const std::vector<std::string>& arguments) {
    if (executable.empty()) {
        return false;
    }
    // posix_spawn takes non-const pointers but leaves the strings unchanged. They stay alive in
    // executable and arguments until the call returns.
    std::vector<char*> argv{const_cast<char*>(executable.c_str())};
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    // Whatever this process holds open (the web view's pipes, random sources, the data store)
    // is none of the new program's business, whether or not it was opened close-on-exec.
    posix_spawn_file_actions_t storage{};
    if (posix_spawn_file_actions_init(&storage) != 0) {
        return false;
    }
    const std::unique_ptr<posix_spawn_file_actions_t, SpawnActionsDeleter> actions(&storage);
    // This glibc extension closes every descriptor above stderr in the child. If it cannot be set
    // up, the relaunch is given up rather than leak descriptors.
    if (posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1) != 0) {
        return false;
    }
    pid_t child = 0;
    return posix_spawn(&child, executable.c_str(), actions.get(), nullptr, argv.data(), environ) ==
           0;
}

const std::vector<std::string>& inspector_variables() {
    static const std::vector<std::string> names = {
        "WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER", "WEBKIT_INSPECTOR_PIPE"};
    return names;
}

void remove_inspector_variables() {
    for (const auto& name : inspector_variables()) {
        unsetenv(name.c_str());  // NOLINT(concurrency-mt-unsafe): called while single-threaded
    }
}

}  // namespace velkor::platform
