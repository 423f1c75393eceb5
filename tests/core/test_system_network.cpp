// Windows' proxy settings as libcurl takes them: the proxy for a scheme, and the exceptions.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/system_network.h"

namespace velkor::http {
namespace {

TEST(SystemProxy, TheProxyForTheRequestsScheme) {
    struct Case {
        const char* list;
        const char* scheme;
        std::optional<std::string> proxy;
    };
    const Case cases[] = {
        {"proxy.example:8080", "https", "proxy.example:8080"},
        {"http=web.example:80;https=secure.example:443", "https", "secure.example:443"},
        {"http=web.example:80;https=secure.example:443", "http", "web.example:80"},
        {"HTTPS=secure.example:443", "https", "secure.example:443"},
        {"http=web.example:80 ftp=files.example:21", "https", std::nullopt},
        {"http=web.example:80;fallback.example:3128", "https", "fallback.example:3128"},
        // Several from a PAC answer: the first.
        {"first.example:8080;second.example:8080", "", "first.example:8080"},
        {"http://proxy.example:8080", "https", "http://proxy.example:8080"},
        {"", "https", std::nullopt},
        {"https=", "https", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(proxy_for_scheme(c.list, c.scheme), c.proxy) << c.list << " for " << c.scheme;
    }
}

TEST(SystemProxy, ExceptionsAsLibcurlReadsThemAndLoopbackNeverProxied) {
    struct Case {
        const char* bypass;
        const char* list;
    };
    const Case cases[] = {
        {"", "localhost,127.0.0.1,::1"},
        {"<local>", "localhost,127.0.0.1,::1"},
        {"*.corp.example;intranet.example; 10.1.2.3",
         "corp.example,intranet.example,10.1.2.3,localhost,127.0.0.1,::1"},
        // A wildcard libcurl has no reading for: that address goes through the proxy.
        {"10.*;192.168.*.*;*;host.example", "host.example,localhost,127.0.0.1,::1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(no_proxy_list(c.bypass), c.list) << c.bypass;
    }
}

}  // namespace
}  // namespace velkor::http
