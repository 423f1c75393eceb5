#include "shell/asset_response.h"

#include <utility>

#include "core/content_security_policy.h"
#include "shell/origin.h"

namespace velkor::shell {

namespace {

// The path of an absolute URL whose origin is already known: what follows the authority, up
// to the query or fragment.
std::string_view path_of(std::string_view url) {
    const auto authority = url.find("//");
    if (authority == std::string_view::npos) {
        return {};
    }
    const auto rest = url.substr(authority + 2);
    const auto path_start = rest.find_first_of("/?#");
    if (path_start == std::string_view::npos || rest[path_start] != '/') {
        return {};
    }
    const auto path = rest.substr(path_start);
    return path.substr(0, path.find_first_of("?#"));
}

}  // namespace

AssetResponse answer_asset_request(const assets::AssetTable& assets, std::string_view url) {
    AssetResponse response;
    response.content_security_policy = csp::page_content_security_policy();
    if (origin_of(url) != app_origin) {
        return response;
    }
    auto asset = assets.find(path_of(url));
    if (!asset) {
        return response;
    }
    response.status = 200;
    response.content_type = std::string(asset->content_type);
    response.body = std::move(asset->bytes);
    return response;
}

}  // namespace velkor::shell
