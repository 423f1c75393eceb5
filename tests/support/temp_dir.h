/*
 * Gives each test a scratch directory of its own, made with mkdtemp and deleted with everything in
 * it when the object is destroyed. It also has helpers that write and read whole files byte for
 * byte and run a shell command, each throwing std::runtime_error when it fails.
 */
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace velkor::test {

// A fresh directory under the system's temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir() {
        // mkdtemp fills in the trailing six X's in place, so the pattern must be a writable
        // std::string buffer rather than a literal.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "velkor-test-XXXXXX").string();
        // On failure the constructor throws, so no object exists and the destructor never runs on
        // an empty path.
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    // Copying is deleted because two copies would both remove the same directory.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::filesystem::path operator/(const std::string& name) const {
        return path_ / name;
    }

  private:
    std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Checked after writing, so both a file that cannot be opened and a failed write throw.
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a shell command line built from trusted test paths; throws when it fails.
inline void run_command(const std::string& command) {
    // Any nonzero status throws, including the shell's status for a command it cannot find.
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("command failed: " + command);
    }
}

}  // namespace velkor::test
