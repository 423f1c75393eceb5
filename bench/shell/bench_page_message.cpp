// How long the host takes to refuse a 10 MB page message: one with a wrong token and one with
// the right token but over the size bound. Both are refused before any JSON is parsed.
//
//   cmake --build build-test --target bench_page_message -j2 &&
//     build-test/bench/shell/bench_page_message

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "shell/bridge_script.h"
#include "shell/page_channel.h"

namespace {

using Clock = std::chrono::steady_clock;

double median_microseconds(const std::string& text, const std::string& token) {
    std::vector<double> samples;
    for (int i = 0; i < 21; ++i) {
        const auto start = Clock::now();
        const bool refused = !velkor::shell::parse_page_message(text, token).has_value();
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (!refused) {
            std::fprintf(stderr, "the message was read\n");
            return -1;
        }
    }
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

std::string ten_megabyte_message(const std::string& token) {
    std::string text = R"({"token":")" + token + R"(","id":1,"command":"fetch_stats","args":[)";
    while (text.size() < 10'000'000) {
        text += "[],";
    }
    return text + "[]]}";
}

}  // namespace

int main() {
    const std::string token = velkor::shell::new_bridge_token();
    const std::string wrong(token.size(), '0');
    std::printf("10 MB page message, refused in (median of 21):\n");
    std::printf("  wrong token          %8.1f us\n",
                median_microseconds(ten_megabyte_message(wrong), token));
    std::printf("  right token, too big %8.1f us\n",
                median_microseconds(ten_megabyte_message(token), token));
    return 0;
}
