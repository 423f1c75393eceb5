// Peak memory of the host process while fetch_stats meets a hostile backend body.
//
//   cmake --build build-test --target bench_body_bounds -j2 &&
//     build-test/bench/core/bench_body_bounds huge && build-test/bench/core/bench_body_bounds many
//
// "huge": a 300 MiB body, sent without a length. "many": 11 MiB of "[[],[],...]", announced.
// "many7": 7 MiB of the same, under the body bound, so the decoder's value bound stops it.
// One case per run: the peak resident size (ru_maxrss) covers the process's whole life.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/stats_command.h"
#include "support/loopback_http_server.h"

namespace {

using velkor::test::LoopbackHttpServer;

long peak_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::string many_empty_arrays(std::size_t bytes) {
    std::string body = "[";
    while (body.size() + 4 < bytes) {
        body += "[],";
    }
    body += "[]]";
    return body;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string which = argc > 1 ? argv[1] : "many";
    const bool huge = which == "huge";
    const std::size_t many_mib = which == "many7" ? 7 : 11;
    const std::string many = huge ? std::string() : many_empty_arrays(many_mib << 20U);
    const LoopbackHttpServer backend([&](httplib::Server& server) {
        server.Get("/v1/stats/huge", [](const httplib::Request&, httplib::Response& r) {
            r.set_chunked_content_provider("application/json",
                                           [](std::size_t offset, httplib::DataSink& sink) {
                                               static const std::string piece(1U << 16U, ' ');
                                               if (offset >= (std::size_t{300} << 20U)) {
                                                   sink.done();
                                                   return true;
                                               }
                                               return sink.write(piece.data(), piece.size());
                                           });
        });
        server.Get("/v1/stats/many", [&many](const httplib::Request&, httplib::Response& r) {
            r.set_content(many, "application/json");
        });
    });
    setenv("VELKOR_BACKEND_URL", backend.url().c_str(), 1);
    const long before = peak_kib();
    const auto start = std::chrono::steady_clock::now();
    const auto outcome = velkor::stats::fetch_stats(huge ? "huge" : "many");
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "%s body: %s \"%s\" after %.1f ms; peak resident %ld KiB (%ld KiB before the call)\n",
        huge ? "300 MiB" : (std::to_string(many_mib) + " MiB [[],[],...]").c_str(),
        outcome.ok() ? "resolved" : "rejected", outcome.ok() ? "" : outcome.message().c_str(), ms,
        peak_kib(), before);
    return 0;
}
