#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>

namespace velkor::provider {

// What one provider call came to, in the terms the service answers in.
enum class ProviderStatus {
    ok,                   // body holds the answer
    not_found,            // no such account (or, at fortnite-api.com, one that never played)
    no_credentials,       // no provider is configured
    credentials_refused,  // the provider refused the service's key or account
    forbidden,            // the credentials lack a permission
    rate_limited,         // the provider's limit, or our own pace towards it
    bad_request,          // the provider refused the name itself
    upstream_error,       // the provider failed (5xx)
    unavailable,          // the provider says it is down
    timeout,              // no complete answer within the bounds
    unreachable,          // no connection or TLS failure
    unreadable,           // an answer that is not what the provider documents, or too large
    // Last: results shared through Redis carry the number, which earlier releases read too.
    private_profile,  // the account exists and hides its statistics
};

struct ProviderResult {
    ProviderStatus status = ProviderStatus::upstream_error;
    std::string body;                     // the answer JSON when ok
    std::chrono::seconds retry_after{0};  // when rate_limited
};

// Failures for which a recent enough cached answer is served instead.
bool stale_answer_may_stand_in(ProviderStatus status);

// A reply of the service: status, JSON body and its extra headers.
struct Reply {
    int status = 200;
    std::string body;
    std::map<std::string, std::string> headers;
};

// {"error": text} with the JSON escaping done properly.
std::string error_body(std::string_view text);

Reply error_reply(int status, std::string_view text);

// The 404 body: the error text and a `reason`, "private" or "unknown", so that a client can
// tell a player who hides their statistics from one who does not exist.
std::string not_found_body(ProviderStatus status);

// The `reason` of the 401 of a service that has no provider credentials of its own.
inline constexpr std::string_view no_provider_key_reason = "no-provider-key";

// The service's reply for a provider outcome that is not ok.
Reply reply_for_failure(const ProviderResult& result);

// Short word for the request log.
std::string_view outcome_word(ProviderStatus status);

// French texts of the service's own refusals.
namespace texts {
inline constexpr std::string_view not_found =
    "Ce profil Epic Games est introuvable ou ses statistiques sont privées.";
inline constexpr std::string_view no_provider =
    "Aucune clé de fournisseur de statistiques n’est configurée sur le backend Velkor.";
inline constexpr std::string_view credentials_refused =
    "Le fournisseur de statistiques a refusé la clé du backend Velkor.";
inline constexpr std::string_view forbidden =
    "Le fournisseur de statistiques n’autorise pas la clé du backend Velkor à lire ces "
    "statistiques.";
inline constexpr std::string_view rate_limited =
    "Limite de requêtes atteinte. Réessayez dans quelques instants.";
inline constexpr std::string_view provider_refused_name =
    "Le fournisseur de statistiques a refusé ce nom de joueur.";
inline constexpr std::string_view upstream_error =
    "Le fournisseur de statistiques rencontre un incident temporaire.";
inline constexpr std::string_view unavailable =
    "Le fournisseur de statistiques est momentanément indisponible.";
inline constexpr std::string_view timeout =
    "Le fournisseur de statistiques n’a pas répondu à temps.";
inline constexpr std::string_view unreachable = "Le fournisseur de statistiques est injoignable.";
inline constexpr std::string_view unreadable =
    "Le fournisseur de statistiques a donné une réponse illisible.";
inline constexpr std::string_view route_not_found =
    "Cette adresse n’existe pas sur le backend Velkor.";
inline constexpr std::string_view method_not_allowed =
    "Méthode non autorisée : seule GET est acceptée.";
inline constexpr std::string_view head_too_large = "En-têtes de la requête trop volumineux.";
inline constexpr std::string_view bad_request = "Requête HTTP invalide.";
inline constexpr std::string_view request_too_large = "Requête trop volumineuse.";
inline constexpr std::string_view too_many_connections =
    "Le backend Velkor a trop de connexions ouvertes. Réessayez dans quelques instants.";
inline constexpr std::string_view too_many_connections_from_address =
    "Trop de connexions ouvertes depuis cette adresse. Fermez-en avant d’en ouvrir d’autres.";
inline constexpr std::string_view internal = "Erreur interne du backend Velkor.";
}  // namespace texts

}  // namespace velkor::provider
