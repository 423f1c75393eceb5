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

}  // namespace velkor::stats
