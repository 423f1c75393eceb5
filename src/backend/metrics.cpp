/*
 * Counts answered requests, cache outcomes, coalesced waits, provider calls, limiter refusals and
 * Redis events in labelled counters, and renders them as Prometheus text together with a
 * request-latency histogram and the Redis state. Each recording method builds a label string from
 * its words and adds one to the counter it finds or creates under its family name. `request` and
 * `cache` keep pointers to counters they used before. These pointers stay valid because std::map
 * nodes never move. `render` walks the family table in its fixed order, and `count` reads the same
 * maps back.
 */
#include "backend/metrics.h"

#include <cstdio>

namespace velkor::backend {
namespace {

// A counter family's metric name, with the help text that `render` prints above its lines.
struct Family {
    std::string_view name;
    std::string_view help;
};

// The families `render` prints, in this order. A counter bumped under a name missing from this
// table is still stored and readable through `count`, but it never appears in the rendered text.
constexpr std::array<Family, 7> families{{
    {"velkor_requests_total", "Requests answered, by route and status."},
    {"velkor_cache_total", "Stats requests by cache outcome (hit, miss, stale, coalesced)."},
    {"velkor_coalesced_waits_total",
     "Requests that waited for a provider call made for another request (local: same instance, "
     "shared: another instance through Redis)."},
    {"velkor_provider_calls_total", "Provider fetches, by provider and outcome."},
    {"velkor_limiter_refusals_total",
     "Requests refused by a limit (client: per-address inbound, provider: outbound pace, "
     "provider-share: one address's share of the provider, connections, "
     "connections-per-address, descriptors: accepts that failed for lack of descriptors)."},
    {"velkor_redis_fallbacks_total",
     "Operations done in process because Redis did not answer in time (cache, flight, pace, "
     "client)."},
    {"velkor_redis_discarded_total",
     "Shared entries read from Redis and deleted as unusable (size, format, time, body)."},
}};

// Label values here come from fixed vocabularies (routes, outcomes, provider names), never
// from a request, but a quote or backslash would still break the format.
std::string label_value(std::string_view value) {
    std::string out;
    for (const char c : value) {
        // Quotes and backslashes get a backslash in front, so a"b becomes a\"b. A newline becomes
        // the two characters \n and is not copied itself.
        if (c == '"' || c == '\\') {
            out.push_back('\\');
        }
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out.push_back(c);
    }
    return out;
}

// "%.6g" gives at most six significant digits with no trailing zeros. The bucket bounds therefore
// print as 0.001, 0.0025 and 5, and a latency sum of 12.3456789 prints as 12.3457.
std::string number(double value) {
    std::array<char, 32> text{};
    // The buffer holds any double in this format, so the text is never cut short.
    static_cast<void>(std::snprintf(text.data(), text.size(), "%.6g", value));
    return text.data();
}

}  // namespace

std::uint64_t& Metrics::counter(std::string_view family, std::string labels) {
    // The family is found by string_view through the transparent comparator. It is copied into an
    // owned key only the first time it is seen.
    auto found = counters_.find(family);
    if (found == counters_.end()) {
        found = counters_.emplace(std::string(family), Labelled{}).first;
    }
    // operator[] creates a zero counter for a label set not seen before. The returned reference
    // lives as long as this Metrics, because map insertions never move existing nodes.
    return found->second[std::move(labels)];
}

void Metrics::bump(std::string_view family, std::string labels) {
    ++counter(family, std::move(labels));
}

void Metrics::request(std::string_view route, int status, double seconds) {
    // The cached pointer is reused only while both route and status equal those of the previous
    // call. Example: two 200s on one route then a 404 cost one map lookup for the first 200 and
    // one for the 404.
    if (last_request_.counter == nullptr || last_request_.status != status ||
        last_request_.route != route) {
        last_request_.counter =
            &counter("velkor_requests_total", "route=\"" + label_value(route) + "\",status=\"" +
                                                  std::to_string(status) + "\"");
        last_request_.route = route;
        last_request_.status = status;
    }
    ++*last_request_.counter;
    ++latency_count_;
    latency_sum_ += seconds;
    // Every bucket whose bound is at or above the duration is counted, which makes the buckets
    // cumulative as Prometheus expects. A 0.003 s request adds one to the eight buckets from 0.005
    // up, and `latency_count_` stands for the +Inf bucket.
    for (std::size_t i = 0; i < buckets.size(); ++i) {
        if (seconds <= buckets.at(i)) {
            ++latency_buckets_.at(i);
        }
    }
}

void Metrics::cache(CacheOutcome outcome) {
    // Each outcome's counter pointer is filled on first use and reused afterwards. The outcome's
    // numeric value must be below 5, or `at` throws std::out_of_range.
    auto*& kept = cache_counters_.at(static_cast<std::size_t>(outcome));
    if (kept == nullptr) {
        kept =
            &counter("velkor_cache_total", "outcome=\"" + label_value(cache_word(outcome)) + "\"");
    }
    ++*kept;
}

void Metrics::coalesced_wait(std::string_view scope) {
    bump("velkor_coalesced_waits_total", "scope=\"" + label_value(scope) + "\"");
}

void Metrics::provider_call(std::string_view provider, std::string_view outcome) {
    bump("velkor_provider_calls_total",
         "provider=\"" + label_value(provider) + "\",outcome=\"" + label_value(outcome) + "\"");
}

void Metrics::limiter_refusal(std::string_view limiter) {
    bump("velkor_limiter_refusals_total", "limiter=\"" + label_value(limiter) + "\"");
}

void Metrics::redis_fallback(std::string_view what) {
    bump("velkor_redis_fallbacks_total", "operation=\"" + label_value(what) + "\"");
}

void Metrics::redis_discarded(std::string_view why) {
    bump("velkor_redis_discarded_total", "reason=\"" + label_value(why) + "\"");
}

std::uint64_t Metrics::count(std::string_view family, std::string_view labels) const {
    // Redis errors are a plain field rather than a map entry, so this family is answered before
    // the map is searched.
    if (family == "velkor_redis_errors_total") {
        return redis_errors_;
    }
    const auto found = counters_.find(family);
    if (found == counters_.end()) {
        return 0;
    }
    // Empty labels sum every label set of the family: counts of 3 and 2 give 5. Otherwise the
    // labels must match the stored string exactly, including order and quoting.
    if (labels.empty()) {
        std::uint64_t total = 0;
        for (const auto& [key, value] : found->second) {
            total += value;
        }
        return total;
    }
    const auto entry = found->second.find(labels);
    return entry == found->second.end() ? 0 : entry->second;
}

std::string Metrics::render() const {
    std::string out;
    for (const auto& family : families) {
        out += "# HELP " + std::string(family.name) + " " + std::string(family.help) + "\n";
        out += "# TYPE " + std::string(family.name) + " counter\n";
        // Within a family, lines come out sorted by label string, the map's own order.
        if (const auto found = counters_.find(family.name); found != counters_.end()) {
            for (const auto& [labels, value] : found->second) {
                out +=
                    std::string(family.name) + "{" + labels + "} " + std::to_string(value) + "\n";
            }
        }
    }
    out +=
        "# HELP velkor_request_duration_seconds Time from a request's head to its answer.\n"
        "# TYPE velkor_request_duration_seconds histogram\n";
    for (std::size_t i = 0; i < buckets.size(); ++i) {
        out += "velkor_request_duration_seconds_bucket{le=\"" + number(buckets.at(i)) + "\"} " +
               std::to_string(latency_buckets_.at(i)) + "\n";
    }
    // Every request falls at or under +Inf, so this bucket is the total count.
    out += "velkor_request_duration_seconds_bucket{le=\"+Inf\"} " + std::to_string(latency_count_) +
           "\n";
    out += "velkor_request_duration_seconds_sum " + number(latency_sum_) + "\n";
    out += "velkor_request_duration_seconds_count " + std::to_string(latency_count_) + "\n";
    out +=
        "# HELP velkor_redis_errors_total Redis commands that failed or timed out.\n"
        "# TYPE velkor_redis_errors_total counter\n"
        "velkor_redis_errors_total " +
        std::to_string(redis_errors_) + "\n";
    out +=
        "# HELP velkor_redis_up 1 when Redis is configured and answering, 0 when this instance "
        "runs on its own state instead (absent without Redis).\n"
        "# TYPE velkor_redis_up gauge\n";
    // Without Redis configured, only the HELP and TYPE lines of the gauge are written, with no
    // sample.
    if (redis_configured_) {
        out += "velkor_redis_up " + std::string(redis_up_ ? "1" : "0") + "\n";
    }
    return out;
}

}  // namespace velkor::backend
