#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/outcome.h"
#include "core/stats_command.h"

namespace velkor::stats {

// With the app's own source chosen and no key kept.
inline constexpr std::string_view no_key_message =
    "Aucune clé fortnite-api.com n’est enregistrée. Ouvrez Réglages pour en ajouter une.";

struct OwnSourceOptions {
    // The provider's address; builds with test hooks may point it at a loopback fake.
    std::string base_url = "https://fortnite-api.com";
    // A trust anchor that replaces the system's store (builds with test hooks only).
    std::optional<std::string> ca_file;
    RequestLimits limits;
    // How long an answer, and the news that a player does not exist, are reused: the service's
    // own lifetimes.
    std::chrono::milliseconds answer_lifetime{60'000};
    std::chrono::milliseconds not_found_lifetime{300'000};
    // The provider allows 3 calls a second; its own client spaces them 3 per 1.1 s.
    std::chrono::milliseconds spacing{367};
    // A call that would have to wait longer than this for its turn is refused as rate-limited.
    std::chrono::milliseconds max_wait{10'000};
    // The clock the cache, the pace and the pauses go by; tests move their own.
    std::function<std::chrono::steady_clock::time_point()> now;
};

// What one lookup with a key came to, for the settings' "Tester".
struct KeyTest {
    enum class Outcome { accepted, refused, unreachable, rate_limited };
    Outcome outcome = Outcome::unreachable;
    std::string message;                      // the French sentence to show
    std::optional<long> retry_after_seconds;  // with rate_limited
};

std::string_view key_test_word(KeyTest::Outcome outcome);  // "accepted", "refused", ...

// The app asking fortnite-api.com itself, with the player's key, over libcurl: answers in the
// service's shape and texts, reused for a minute (a 404 for five), one call per player at a
// time however many ask, calls spaced at the provider's pace, and none while the provider's
// Retry-After runs. Thread-safe; `done` is called once, on the I/O thread or the caller's.
class OwnSource {
  public:
    explicit OwnSource(OwnSourceOptions options = {});
    ~OwnSource();
    OwnSource(const OwnSource&) = delete;
    OwnSource& operator=(const OwnSource&) = delete;

    void fetch(const StatsQuery& query, const std::string& key, StatsDone done);

    // One lookup with `key` (not cached, paced like the others).
    void test_key(const std::string& key, std::function<void(KeyTest)> done);

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace velkor::stats
