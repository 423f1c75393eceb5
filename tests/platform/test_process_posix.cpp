// Restarting the program: the new process inherits nothing but the standard streams, and no
// inspector variable once they have been removed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/unique_fd.h"
#include "platform/process.h"

namespace {

using namespace std::chrono_literals;

class TempFolder {
  public:
    TempFolder()
        : path_(std::filesystem::temp_directory_path() /
                ("velkor-process-" + std::to_string(getpid()))) {
        std::filesystem::create_directories(path_);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() { std::filesystem::remove_all(path_); }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Waits until the child has written `file` completely (it renames it into place last).
std::vector<std::string> lines_of(const std::filesystem::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Starts a shell through relaunch() that writes what it inherited into the folder.
void relaunch_reporter(const std::filesystem::path& folder) {
    const std::string script =
        "cd '" + folder.string() +
        "' && ls /proc/$$/fd > fds.tmp && mv fds.tmp fds && env > env.tmp && mv env.tmp env";
    ASSERT_TRUE(velkor::platform::relaunch("/bin/sh", {"-c", script}));
}

TEST(Relaunch, TheNewProcessInheritsOnlyTheStandardStreams) {
    const TempFolder folder;
    // Descriptors a process may hold, opened on purpose without close-on-exec.
    const velkor::UniqueFd file(::open("/dev/urandom", O_RDONLY));
    int ends[2] = {-1, -1};
    ASSERT_EQ(pipe(ends), 0);
    const velkor::UniqueFd read_end(ends[0]);
    const velkor::UniqueFd write_end(ends[1]);
    ASSERT_TRUE(file);

    relaunch_reporter(folder.path());
    const auto fds = lines_of(folder.path() / "fds");
    const auto has = [&fds](int fd) {
        return std::find(fds.begin(), fds.end(), std::to_string(fd)) != fds.end();
    };
    // The shell's own listing of its descriptors (it may hold some of its own): the standard
    // streams, and none of ours.
    EXPECT_TRUE(has(0) && has(1) && has(2));
    for (const int ours : {file.get(), read_end.get(), write_end.get()}) {
        EXPECT_FALSE(has(ours)) << "descriptor " << ours << " was inherited";
    }
}

TEST(Relaunch, NeitherThisProcessNorARestartKeepsInspectorVariables) {
    const TempFolder folder;
    for (const auto& name : velkor::platform::inspector_variables()) {
        ASSERT_EQ(setenv(name.c_str(), "127.0.0.1:9", 1), 0);
    }
    ASSERT_EQ(setenv("VELKOR_BACKEND_URL", "http://127.0.0.1:9", 1), 0);
    velkor::platform::remove_inspector_variables();
    for (const auto& name : velkor::platform::inspector_variables()) {
        EXPECT_EQ(std::getenv(name.c_str()), nullptr) << name;
    }

    relaunch_reporter(folder.path());
    const auto environment = lines_of(folder.path() / "env");
    ASSERT_FALSE(environment.empty());
    for (const auto& entry : environment) {
        EXPECT_FALSE(entry.starts_with("WEBKIT_INSPECTOR")) << entry;
    }
    EXPECT_NE(
        std::find(environment.begin(), environment.end(), "VELKOR_BACKEND_URL=http://127.0.0.1:9"),
        environment.end());
    EXPECT_EQ(velkor::platform::inspector_variables(),
              (std::vector<std::string>{"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER",
                                        "WEBKIT_INSPECTOR_PIPE"}));
}

TEST(ExecutablePath, IsThisProgram) {
    EXPECT_EQ(std::filesystem::path(velkor::platform::executable_path()).filename(),
              "test_process_posix");
}

}  // namespace
