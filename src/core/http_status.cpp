/*
 * Turns an HTTP status and the JSON body of a failed statistics request into the French text shown
 * to the user. status_message picks a fixed message by status or falls back to the body's "error"
 * text, and status_suffix appends " (code HTTP <n> <reason phrase>)". own_source_failure_text
 * answers for requests made with the user's own fortnite-api.com key. It replaces the 401, 403 and
 * 429 texts and hands every other status to status_failure_text. Bodies that are not objects are
 * accepted everywhere and lead to the generic messages.
 */
#include "core/http_status.h"

#include <algorithm>
#include <array>
#include <utility>

namespace velkor::stats {
namespace {

// Returned by reason_phrase for any status missing from the table below, for example 200 or 599.
constexpr std::string_view unknown_status_phrase = "<unknown status code>";

// Searched front to back by reason_phrase; the declared count of 52 has to match the number of
// entries.
constexpr std::array<std::pair<long, std::string_view>, 52> reason_phrases{{
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
}};

// The provider's keys are kept by the backend, out of the user's reach: nothing in the
// program's settings can mend a refused key.
constexpr std::string_view provider_refused_message =
    "Le service de statistiques ne parvient pas à joindre son fournisseur pour le moment. "
    "Réessayez plus tard.";
// A service that has no provider key of its own answers nobody until its host adds one.
constexpr std::string_view service_without_key_message =
    "Ce service Velkor n’a pas de clé de fournisseur de statistiques : son administrateur doit en "
    "configurer une, ou choisissez « Ma clé fortnite-api.com » dans Réglages.";
// For a backend that does not say why it found nothing.
constexpr std::string_view profile_not_found_message =
    "Ce profil Epic Games est introuvable ou ses statistiques sont privées.";
constexpr std::string_view profile_unknown_message =
    "Aucun compte ne porte ce nom sur cette plateforme. Vérifiez l’orthographe du nom et la "
    "plateforme choisie.";
// Where the game keeps the choice is not named: its menus change from season to season.
constexpr std::string_view profile_private_message =
    "Les statistiques de ce joueur sont privées. Pour les rendre publiques, le joueur doit "
    "autoriser l’affichage public de ses statistiques dans les réglages du jeu.";
constexpr std::string_view rate_limited_message =
    "Limite de requêtes atteinte. Réessayez dans quelques minutes.";
constexpr std::string_view provider_incident_message =
    "Le fournisseur de statistiques rencontre un incident temporaire. Réessayez dans quelques "
    "minutes.";
constexpr std::string_view unknown_answer_message = "Réponse inconnue du service Fortnite";

// The backend explains the statuses it has no fixed message for in a text member `error`.
std::string backend_explanation(const nlohmann::json& body) {
    // A body that is not an object, or whose "error" is missing or not a string, gets the generic
    // unknown-answer message.
    if (body.is_object()) {
        const auto member = body.find("error");
        if (member != body.end() && member->is_string()) {
            return member->get<std::string>();
        }
    }
    return std::string(unknown_answer_message);
}

// A 404 says in its member `reason` whether the account is private or unknown.
std::string_view not_found_message(const nlohmann::json& body) {
    if (body.is_object()) {
        const auto reason = body.find("reason");
        // Comparing the JSON value with a string is false for a non-string reason, so such a body
        // falls through to the generic not-found message.
        if (reason != body.end() && *reason == "private") {
            return profile_private_message;
        }
        if (reason != body.end() && *reason == "unknown") {
            return profile_unknown_message;
        }
    }
    return profile_not_found_message;
}

bool has_reason(const nlohmann::json& body, std::string_view reason) {
    if (!body.is_object()) {
        return false;
    }
    // The type is checked before get_ref, which would throw on a non-string member.
    const auto member = body.find("reason");
    return member != body.end() && member->is_string() &&
           member->get_ref<const std::string&>() == reason;
}

std::string status_message(long status, const nlohmann::json& body) {
    // This check must come before the general 401 case, which would otherwise answer a service
    // without a key as a refused provider key.
    if (status == 401 && has_reason(body, "no-provider-key")) {
        return std::string(service_without_key_message);
    }
    if (status == 401 || status == 403) {
        return std::string(provider_refused_message);
    }
    if (status == 404) {
        return std::string(not_found_message(body));
    }
    if (status == 429) {
        return std::string(rate_limited_message);
    }
    // Every 5xx status, listed in the table or not, counts as a provider incident.
    if (status >= 500 && status <= 599) {
        return std::string(provider_incident_message);
    }
    // The remaining statuses, such as 400, 3xx or 418, show the backend's own explanation.
    return backend_explanation(body);
}

}  // namespace

std::string_view reason_phrase(long status) {
    for (const auto& [code, phrase] : reason_phrases) {
        if (code == status) {
            return phrase;
        }
    }
    return unknown_status_phrase;
}

// For example, 404 gives " (code HTTP 404 Not Found)" and 599 gives " (code HTTP 599 <unknown
// status code>)".
std::string status_suffix(long status) {
    std::string suffix = " (code HTTP ";
    suffix += std::to_string(status);
    suffix += ' ';
    suffix += reason_phrase(status);
    suffix += ')';
    return suffix;
}

// For example, 429 with any body gives the rate-limit message followed by " (code HTTP 429 Too
// Many Requests)".
std::string status_failure_text(long status, const nlohmann::json& body) {
    return status_message(status, body) + status_suffix(status);
}

std::string own_source_failure_text(long status, const nlohmann::json& body,
                                    long retry_after_seconds) {
    // A refused key reads the same for 401 and 403, and the body is not consulted.
    if (status == 401 || status == 403) {
        return std::string(key_refused_message);
    }
    if (status == 429) {
        // The wait is floored at one second, so a zero or negative Retry-After still shows a
        // positive wait: 0 gives "1 seconde." and 30 gives "30 secondes.".
        const long wait = std::max(retry_after_seconds, 1L);
        return "Limite de requêtes de fortnite-api.com atteinte. Réessayez dans " +
               std::to_string(wait) + (wait == 1 ? " seconde." : " secondes.") +
               status_suffix(status);
    }
    // Every other status is worded as for the backend, through the same messages and suffix.
    return status_failure_text(status, body);
}

}  // namespace velkor::stats
