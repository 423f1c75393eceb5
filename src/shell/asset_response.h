#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/assets.h"

namespace velkor::shell {

// What a request for an address of the application's own origin is answered with, the same on
// every back end; only the way it reaches the web view differs.
struct AssetResponse {
    int status = 404;  // 200 or 404
    std::string content_type;
    std::string content_security_policy;  // sent with every answer
    std::vector<std::uint8_t> body;
};

// The answer to `url`: the asset table's file for its path when the URL is on the application's
// own origin (query and fragment ignored), 404 for any other origin or when even the markup
// document cannot be had.
AssetResponse answer_asset_request(const assets::AssetTable& assets, std::string_view url);

}  // namespace velkor::shell
