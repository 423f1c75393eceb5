// What the day's backup and the offer of the newest cost with a full folder: the day's write
// reads every backup to know it for Velkor's before ranking and pruning, and the newest is read
// and checked whole before it is offered.
//
//   cmake --build build-<you> --target bench_backup_folder -j2
//   build-<you>/bench/backup/bench_backup_folder [record MiB, default 4]
//
// Prints the median and the 95th percentile over the runs, in milliseconds, with the folder in
// the page cache (a second start of the day finds it there).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

#include "backup/backup_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using Clock = steady_clock;
using velkor::backup::BackupFolder;

constexpr int runs = 21;

// A record of about `bytes`, shaped as the page writes it: a few profiles, then the snapshots.
std::string record_of(std::size_t bytes) {
    std::string text = R"({"profiles":[{"id":"5b0e8c1e-3c0a-4e8e-9a43-0c6f1f6f6a11",)"
                       R"("epicName":"Bench","createdAt":"2026-12-15T10:00:00.000Z"}],)"
                       R"("snapshots":[)";
    const std::string snapshot =
        R"({"id":"0d4c2f7e-5a61-4c0e-9d55-8b1f6a3c2e90","profileId":"5b0e8c1e",)"
        R"("capturedAt":"2026-12-15T10:00:00.000Z","modes":{"all":{"kills":1234,"wins":56,)"
        R"("matches":789,"kd":1.65,"winRate":7.1,"minutesPlayed":4321,"avgPlacement":0,)"
        R"("avgDamage":0}}})";
    for (bool first = true; text.size() + snapshot.size() + 40 < bytes; first = false) {
        text += first ? "" : ",";
        text += snapshot;
    }
    return text + R"(],"autoRefreshMinutes":15})";
}

struct Timing {
    double median_ms;
    double p95_ms;
};

Timing summary(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 95 / 100]};
}

double since(Clock::time_point start) {
    return duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const double mebibytes = argc > 1 ? std::atof(argv[1]) : 4.0;
    const std::string text = record_of(static_cast<std::size_t>(mebibytes * 1024 * 1024));
    std::string pattern = (fs::temp_directory_path() / "velkor-bench-XXXXXX").string();
    const fs::path root = ::mkdtemp(pattern.data());

    std::vector<double> writes;
    std::vector<double> offers;
    for (int run = 0; run < runs; ++run) {
        BackupFolder folder(root / std::to_string(run));
        for (unsigned day = 1; day <= velkor::backup::kept_backups; ++day) {
            folder.write_daily(text, 2026y / December / std::chrono::day(day));
        }
        const auto today = 2026y / December / 8d;
        auto start = Clock::now();
        folder.write_daily(text, today);  // written, then the oldest pruned
        writes.push_back(since(start));
        start = Clock::now();
        const auto newest = folder.newest(today);
        offers.push_back(since(start));
        if (!newest || newest->day != today) {
            std::cerr << "the newest backup is not the day's\n";
            return 1;
        }
        fs::remove_all(folder.folder());
    }
    fs::remove_all(root);

    const auto write = summary(writes);
    const auto offer = summary(offers);
    std::cout << std::fixed << std::setprecision(1) << "record " << text.size() / 1024 << " KiB, "
              << velkor::backup::kept_backups << " backups kept\n"
              << "day's backup (write and prune): median " << write.median_ms << " ms, p95 "
              << write.p95_ms << " ms\n"
              << "newest offered (read and check): median " << offer.median_ms << " ms, p95 "
              << offer.p95_ms << " ms\n";
    return 0;
}
