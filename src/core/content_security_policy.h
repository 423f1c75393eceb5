#pragma once

#include <string>
#include <string_view>

namespace velkor::csp {

// "scheme://host[:port]" of an http or https base URL, scheme and host in lower case; empty when
// the URL is anything else or its host holds characters no host name or address has. The result
// goes into a response header, so nothing the environment says can add a directive to it.
std::string backend_origin(std::string_view base_url);

// The Content-Security-Policy the page is served with: scripts, style sheets and fonts from the
// application's own origin only, no eval, no inline script or style sheet, connections to that
// origin and to the backend's (outside the host the page asks the backend itself).
std::string content_security_policy(std::string_view backend_base_url);

// The policy for the backend in force now, resolved as the stats command resolves it.
std::string page_content_security_policy();

}  // namespace velkor::csp
