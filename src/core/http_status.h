#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace velkor::stats {

// Reason phrase of a status code from Velkor's own table, never from the server's status line;
// "<unknown status code>" for a code the table lacks.
std::string_view reason_phrase(long status);

// " (code HTTP 404 Not Found)": what ends every failure text chosen by a status code.
std::string status_suffix(long status);

// The whole failure text for a final response outside 2xx, whose body decoded to `body`.
std::string status_failure_text(long status, const nlohmann::json& body);

// With the app's own source the key is the player's: a refusal sends them to it.
inline constexpr std::string_view key_refused_message =
    "Clé API invalide ou non autorisée. Ouvrez Réglages et vérifiez votre clé fortnite-api.com.";

// The failure text of the app's own source for a reply in the service's terms: the key's text
// for a refused key (401, 403), the wait for a rate limit, and otherwise the service's texts.
std::string own_source_failure_text(long status, const nlohmann::json& body,
                                    long retry_after_seconds);

}  // namespace velkor::stats
