// Cost of a refresh through the app's own source against a plain libcurl GET of the same answer
// from the same fake fortnite-api.com (TLS on loopback, a test CA made for the run).
//
//   cmake --build build-test --target bench_own_source && build-test/bench/core/bench_own_source
//
// Each refresh asks the provider (no answer is reused) and turns its answer into Velkor's, as
// the page gets it; the plain GET makes a fresh handle with the same key header and CA, and
// parses the body. Median of 50 of each, alternating. Target: at most 1.1 times. The own source
// keeps its TLS connection between calls, which a fresh handle cannot: a GET on a kept handle
// is measured too, the fair comparison for what the source itself adds.
// `--short` makes 3 of each and checks only that both work (CTest runs it so).

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/own_source.h"
#include "support/fake_fortnite_api.h"
#include "support/temp_dir.h"
#include "support/test_tls.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* key = "bench-key-00000000";

double median(std::vector<double> samples) {
    std::nth_element(samples.begin(), samples.begin() + static_cast<long>(samples.size() / 2),
                     samples.end());
    return samples[samples.size() / 2];
}

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// One GET as a program without Velkor's source would make it: on a fresh handle, or on one kept
// from call to call (its connection kept too, as the own source's loop keeps its own).
bool plain_get(const std::string& url, const std::string& ca_file, CURL* kept = nullptr) {
    CURL* handle = kept != nullptr ? kept : curl_easy_init();
    std::string body;
    curl_slist* headers =
        curl_slist_append(nullptr, (std::string("Authorization: ") + key).c_str());
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &append_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    const CURLcode result = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    curl_slist_free_all(headers);
    if (kept == nullptr) {
        curl_easy_cleanup(handle);
    }
    return result == CURLE_OK && status == 200 &&
           !nlohmann::json::parse(body, nullptr, false).is_discarded();
}

bool own_source_refresh(velkor::stats::OwnSource& source) {
    std::promise<velkor::Outcome> promise;
    auto outcome = promise.get_future();
    source.fetch(velkor::stats::StatsQuery::by_name("Corbeau Rouge"), key,
                 [&promise](velkor::Outcome result) { promise.set_value(std::move(result)); });
    return outcome.get().ok();
}

}  // namespace

int main(int argc, char** argv) {
    const bool short_run = argc > 1 && std::strcmp(argv[1], "--short") == 0;
    const int rounds = short_run ? 3 : 50;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const velkor::test::TempDir folder;
    const velkor::test::TestCertificates certificates(folder.path(), "bench");
    const velkor::test::TableFortniteApi fake(certificates, key);

    velkor::stats::OwnSourceOptions options;
    options.base_url = fake.base_url();
    options.ca_file = certificates.ca().string();
    options.answer_lifetime = 0ms;  // every refresh asks the provider
    options.spacing = 0ms;          // the provider's pace is not what is measured
    velkor::stats::OwnSource source(options);
    const std::string url = fake.base_url() +
                            "/v2/stats/br/v2?name=Corbeau%20Rouge&accountType=epic&timeWindow="
                            "lifetime&image=none";

    // One of each first: the loop's thread, the CA's first read.
    if (!own_source_refresh(source) || !plain_get(url, options.ca_file.value())) {
        std::fprintf(stderr, "bench_own_source: a call failed\n");
        return 1;
    }
    CURL* kept = curl_easy_init();
    std::vector<double> own;
    std::vector<double> plain;
    std::vector<double> plain_kept;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        const bool own_ok = own_source_refresh(source);
        own.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        start = Clock::now();
        const bool plain_ok = plain_get(url, *options.ca_file);
        plain.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        start = Clock::now();
        const bool kept_ok = plain_get(url, *options.ca_file, kept);
        plain_kept.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!own_ok || !plain_ok || !kept_ok) {
            std::fprintf(stderr, "bench_own_source: a call failed\n");
            return 1;
        }
    }
    const double own_median = median(own);
    const double plain_median = median(plain);
    std::printf("own source refresh: median %.3f ms over %d\n", own_median, rounds);
    std::printf("plain libcurl GET:  median %.3f ms over %d\n", plain_median, rounds);
    const double kept_median = median(plain_kept);
    std::printf("plain libcurl GET, kept handle: median %.3f ms over %d\n", kept_median, rounds);
    std::printf("ratio %.3f to a fresh GET (target at most 1.1), %.3f to a kept one\n",
                own_median / plain_median, own_median / kept_median);
    curl_easy_cleanup(kept);
    return 0;
}
