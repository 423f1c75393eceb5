#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "backend/clock.h"

namespace velkor::backend {

// One answer as it went to a client: only 200s and 404s are kept.
struct CachedAnswer {
    int status = 200;
    std::string body;
    TimePoint stored_at;
};

using CachedAnswerPtr = std::shared_ptr<const CachedAnswer>;

struct CachePolicy {
    std::chrono::seconds fresh{60};       // a 200 is served again without asking the provider
    std::chrono::seconds not_found{300};  // a 404 likewise
    std::chrono::seconds stale{86'400};   // a 200 may stand in for a failing provider this long
};

// Whether an answer may be kept under a cache key: a 404, or statistics of the account whose
// name folds to that key (whose id it is, for a key by id). Whatever went wrong upstream, one
// player's figures then never go out under another player's name.
bool answer_fits_key(const CachedAnswer& answer, std::string_view cache_key);

enum class Freshness { fresh, stale_usable, expired };

Freshness freshness_of(const CachedAnswer& answer, const CachePolicy& policy, TimePoint now);

// Least recently used strings, bounded by their bytes (keys, values and bookkeeping), and
// dropped once older than `max_age`.
class ByteLru {
  public:
    ByteLru(std::size_t max_bytes, std::chrono::seconds max_age);

    std::shared_ptr<const CachedAnswer> find(std::string_view key, TimePoint now);
    void store(std::string_view key, std::shared_ptr<const CachedAnswer> value);

    [[nodiscard]] std::size_t bytes() const { return bytes_; }
    [[nodiscard]] std::size_t size() const { return index_.size(); }

    // A rough count of what one entry costs beyond its key and body: list and hash nodes,
    // the shared block and the strings' own headers.
    static constexpr std::size_t entry_overhead = 192;

  private:
    struct Entry {
        std::string key;
        std::shared_ptr<const CachedAnswer> value;
        std::size_t bytes = 0;
    };
    using List = std::list<Entry>;

    void erase(List::iterator entry);
    void evict_to_bound();

    std::size_t max_bytes_;
    std::chrono::seconds max_age_;
    std::size_t bytes_ = 0;
    List order_;  // most recent first
    std::unordered_map<std::string_view, List::iterator> index_;
};

// How long the in-process cache keeps an answer at most: past every use the policy has for it.
std::chrono::seconds longest_kept(const CachePolicy& policy);

}  // namespace velkor::backend
