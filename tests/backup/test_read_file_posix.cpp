#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <system_error>

#include "backup/atomic_file.h"

namespace {

namespace fs = std::filesystem;

// A pipe picked in the open dialog must be refused at once: opening it for reading would wait
// for a writer that never comes and hold a worker thread for good.
TEST(ReadFileBounded, RefusesAPipeWithoutWaitingForAWriter) {
    std::string pattern = (fs::temp_directory_path() / "velkor-pipe-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    const fs::path pipe = folder / "pipe.json";
    ASSERT_EQ(::mkfifo(pipe.c_str(), S_IRUSR | S_IWUSR), 0);

    auto reading = std::async(std::launch::async,
                              [&pipe] { return velkor::backup::read_file_bounded(pipe, 16); });
    if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Lets the stuck reader go, so the test ends and reports instead of hanging.
        const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) {
            ::close(writer);
        }
        ADD_FAILURE() << "reading a pipe waited for a writer";
    }
    EXPECT_THROW(reading.get(), std::system_error);
    fs::remove_all(folder);
}

}  // namespace
