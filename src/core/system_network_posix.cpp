#include "core/system_network.h"

namespace velkor::http {

// libcurl reads http_proxy, https_proxy and no_proxy itself, as Linux programs do.
void apply_system_network_settings(CURL* /*handle*/, const std::string& /*url*/) {}

}  // namespace velkor::http
