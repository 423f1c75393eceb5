// A fake statistics provider for the benchmarks: the tests' fake Epic or fortnite-api on a
// loopback HTTPS port, with a test CA made at start. Prints one JSON line with its URL, its CA
// file and the credentials file to give velkor-backend, then serves until SIGTERM, keeping the
// count of the calls of each kind it answered in DIR/calls.json.
//
//   bench_fake_provider --provider epic|fortnite-api --dir DIR [--delay-ms N] [--wide-ranked N]

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/fake_providers.h"

namespace {

using velkor::test::EpicAccount;

volatile std::sig_atomic_t stop_requested = 0;

void request_stop(int /*signal*/) { stop_requested = 1; }

// N played ranked tracks, so that one answer weighs about 4 KB like a busy player's.
std::string wide_progress(int count) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
        list.push_back(
            {{"gameId", "fortnite"},
             {"trackguid", i == 0 ? "q8v3ze" : "t" + std::to_string(i)},
             {"accountId", "x"},
             {"rankingType", i == 0 ? "ranked-br-combined" : "ranked-bench-" + std::to_string(i)},
             {"lastUpdated", "2026-09-13T21:40:05.112Z"},
             {"currentDivision", 7},
             {"highestDivision", 8},
             {"promotionProgress", 0.45},
             {"currentPlayerRanking", nullptr}});
    }
    return list.dump();
}

// One line per call: when it arrived, in wall-clock seconds, to set beside the soak's events.
void write_arrivals(const velkor::test::FakeProviderBase& fake, const std::string& file) {
    const auto wall_now = std::chrono::system_clock::now();
    const auto steady_now = std::chrono::steady_clock::now();
    std::string lines;
    for (const auto at : fake.arrivals()) {
        const auto wall =
            wall_now -
            std::chrono::duration_cast<std::chrono::system_clock::duration>(steady_now - at);
        const double seconds = std::chrono::duration<double>(wall.time_since_epoch()).count();
        std::array<char, 32> text{};
        std::snprintf(text.data(), text.size(), "%.3f\n", seconds);
        lines += text.data();
    }
    velkor::test::write_file(file + ".new", lines);
    std::rename((file + ".new").c_str(), file.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::string provider = "epic";
    std::string dir = "/tmp";
    long delay_ms = 0;
    int wide = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--provider") provider = value;
        if (key == "--dir") dir = value;
        if (key == "--delay-ms") delay_ms = std::stol(value);
        if (key == "--wide-ranked") wide = std::stoi(value);
    }
    const velkor::test::TestCertificates certificates(dir, "bench-provider");
    std::unique_ptr<velkor::test::FakeProviderBase> fake;
    nlohmann::json line;
    if (provider == "epic") {
        const EpicAccount account;
        auto epic = std::make_unique<velkor::test::FakeEpic>(certificates, account);
        if (wide > 0) epic->progress_for_everyone = wide_progress(wide);
        const std::string file = dir + "/epic-device-auth.json";
        velkor::test::write_file(file, nlohmann::json{{"accountId", account.account_id},
                                                      {"deviceId", account.device_id},
                                                      {"secret", account.secret},
                                                      {"clientId", account.client_id},
                                                      {"clientSecret", account.client_secret}}
                                           .dump());
        ::chmod(file.c_str(), 0600);
        line["credentials"] = file;
        fake = std::move(epic);
    } else {
        const std::string file = dir + "/fortnite-api.key";
        velkor::test::write_file(file, "bench-key\n");
        ::chmod(file.c_str(), 0600);
        line["credentials"] = file;
        fake = std::make_unique<velkor::test::FakeFortniteApi>(certificates, "bench-key");
    }
    fake->delay = std::chrono::milliseconds(delay_ms);
    line["url"] = fake->base_url();
    line["ca"] = certificates.ca().string();
    std::cout << line.dump() << std::endl;
    std::signal(SIGTERM, request_stop);
    std::signal(SIGINT, request_stop);
    const std::string counts = dir + "/calls.json";
    while (stop_requested == 0) {
        nlohmann::json calls;
        for (const char* kind : {"token", "lookup", "stats", "progress", "tracks"}) {
            calls[kind] = fake->calls(kind);
        }
        velkor::test::write_file(counts + ".new", calls.dump() + "\n");
        std::rename((counts + ".new").c_str(), counts.c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    write_arrivals(*fake, dir + "/arrivals.txt");
    return 0;
}
