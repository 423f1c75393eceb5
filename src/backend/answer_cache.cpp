/*
 * Decides which answers may be cached and for how long, and holds them in an LRU bounded by bytes.
 * Callers check answer_fits_key before storing and freshness_of after finding; longest_kept sets
 * the LRU's age bound past every window the policy uses.
 */
#include "backend/answer_cache.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "backend/name_path.h"

namespace velkor::backend {

bool answer_fits_key(const CachedAnswer& answer, std::string_view cache_key) {
    // Only a 200 carries statistics to check, so any other status passes and a 404 is always
    // accepted.
    if (answer.status != 200) {
        return true;
    }
    // Parsed without exceptions: malformed text yields a discarded value, which fails is_object
    // and so returns false.
    const auto body = nlohmann::json::parse(answer.body, nullptr, false);
    const auto* account = body.is_object() ? &body : nullptr;
    for (const char* member : {"data", "account"}) {
        if (account == nullptr || !account->is_object() || !account->contains(member)) {
            return false;
        }
        account = &(*account)[member];
    }
    if (!account->is_object()) {
        return false;
    }
    const auto text = [&](const char* member) -> const std::string* {
        const auto found = account->find(member);
        return found != account->end() && found->is_string() ? &found->get_ref<const std::string&>()
                                                             : nullptr;
    };
    const auto subject = subject_of(cache_key);
    switch (subject.kind) {
        case KeySubject::Kind::account_id: {
            const auto* id = text("id");
            return id != nullptr && fold_case(*id) == subject.value;
        }
        case KeySubject::Kind::console_name:
            // The answer names the Epic account behind the console name, which nothing here
            // can check against the console name: it has to name some account.
            return text("id") != nullptr && text("name") != nullptr;
        case KeySubject::Kind::epic_name:
            break;
    }
    const auto* name = text("name");
    return name != nullptr && fold_case(*name) == subject.value;
}

Freshness freshness_of(const CachedAnswer& answer, const CachePolicy& policy, TimePoint now) {
    // Only a 404 has its own window. Any other status is judged by fresh, then stale: with fresh
    // 60s and stale 86,400s, an answer aged 90s is stale_usable.
    const auto age = now - answer.stored_at;
    if (answer.status == 404) {
        return age < policy.not_found ? Freshness::fresh : Freshness::expired;
    }
    if (age < policy.fresh) {
        return Freshness::fresh;
    }
    return age < policy.stale ? Freshness::stale_usable : Freshness::expired;
}

ByteLru::ByteLru(std::size_t max_bytes, std::chrono::seconds max_age)
    : max_bytes_(max_bytes), max_age_(max_age) {}

std::shared_ptr<const CachedAnswer> ByteLru::find(std::string_view key, TimePoint now) {
    const auto found = index_.find(key);
    if (found == index_.end()) {
        return nullptr;
    }
    const auto entry = found->second;
    if (now - entry->value->stored_at >= max_age_) {
        erase(entry);
        return nullptr;
    }
    // A hit moves to the front, and eviction takes from the back, so the entry dropped is the
    // least recently read.
    order_.splice(order_.begin(), order_, entry);
    return entry->value;
}

void ByteLru::store(std::string_view key, std::shared_ptr<const CachedAnswer> value) {
    if (const auto found = index_.find(key); found != index_.end()) {
        // A replaced entry is removed first, so bytes_ never counts it twice. If the new value is
        // too big, the key ends up absent.
        erase(found->second);
    }
    // A 20-byte key and a 1000-byte body cost 1212.
    const std::size_t cost = key.size() + value->body.size() + entry_overhead;
    if (cost > max_bytes_) {
        return;
    }
    order_.push_front(Entry{std::string(key), std::move(value), cost});
    // The index's string_view points into the list node's key, which stays in place for as long as
    // the node lives.
    index_.emplace(order_.front().key, order_.begin());
    bytes_ += cost;
    evict_to_bound();
}

void ByteLru::erase(List::iterator entry) {
    bytes_ -= entry->bytes;
    // The index entry is erased before the node, because its key views the node's string.
    index_.erase(entry->key);
    order_.erase(entry);
}

void ByteLru::evict_to_bound() {
    while (bytes_ > max_bytes_ && !order_.empty()) {
        erase(std::prev(order_.end()));
    }
}

std::chrono::seconds longest_kept(const CachePolicy& policy) {
    return std::max({policy.stale, policy.fresh, policy.not_found});
}

}  // namespace velkor::backend
