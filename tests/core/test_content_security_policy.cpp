#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/content_security_policy.h"

namespace velkor::csp {
namespace {

constexpr const char* default_policy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "font-src 'self'; connect-src 'self' https://api.velkor.app; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";

// Sets VELKOR_BACKEND_URL (or removes it) for one test and puts back what was there.
class BackendVariable {
  public:
    explicit BackendVariable(const char* value) {
        if (const char* old = std::getenv(name)) {  // NOLINT(concurrency-mt-unsafe)
            saved_ = old;
        }
        set(value);
    }
    ~BackendVariable() { set(saved_ ? saved_->c_str() : nullptr); }
    BackendVariable(const BackendVariable&) = delete;
    BackendVariable& operator=(const BackendVariable&) = delete;

  private:
    static constexpr const char* name = "VELKOR_BACKEND_URL";
    static void set(const char* value) {
#ifdef _WIN32
        // The C runtime's environment, which getenv reads; an empty value removes the variable.
        ::_putenv_s(name, value == nullptr ? "" : value);
#else
        if (value == nullptr) {
            ::unsetenv(name);  // NOLINT(concurrency-mt-unsafe)
        } else {
            ::setenv(name, value, 1);  // NOLINT(concurrency-mt-unsafe)
        }
#endif
    }
    std::optional<std::string> saved_;
};

TEST(ContentSecurityPolicy, AllowsOnlyTheAppAndTheDefaultBackend) {
    EXPECT_EQ(content_security_policy("https://api.velkor.app"), default_policy);
}

TEST(ContentSecurityPolicy, TakesTheBackendOriginFromTheBaseUrl) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"https://api.velkor.app", "https://api.velkor.app"},
        {"https://API.Velkor.App/", "https://api.velkor.app"},
        {"HTTP://127.0.0.1:8080/prefix/v2?x=1#y", "http://127.0.0.1:8080"},
        {"http://[::1]:9000", "http://[::1]:9000"},
        {"https://user:secret@stats.example.org:8443/", "https://stats.example.org:8443"},
        {"http://localhost", "http://localhost"},
    };
    for (const auto& [base, origin] : cases) {
        EXPECT_EQ(backend_origin(base), origin) << base;
        EXPECT_NE(content_security_policy(base).find("connect-src 'self' " + origin + ";"),
                  std::string::npos)
            << base;
    }
}

TEST(ContentSecurityPolicy, LeavesOutABackendUrlThatCouldAddToTheHeader) {
    const std::vector<std::string> refused{
        "https://api.velkor.app; script-src *",
        "https://evil.example 'unsafe-eval'",
        "https://a.example\r\nSet-Cookie: x=1",
        "https://a.example:80a",
        "https://a.example:123456",
        "ftp://files.example",
        "javascript://%0aalert(1)",
        "https://",
        "api.velkor.app",
        "",
        "https://[::1;]",
        "https://bad*host.example",
    };
    for (const auto& base : refused) {
        EXPECT_EQ(backend_origin(base), "") << base;
        const std::string policy = content_security_policy(base);
        EXPECT_NE(policy.find("connect-src 'self'; "), std::string::npos) << base;
        EXPECT_EQ(policy.find_first_of("\r\n*"), std::string::npos) << base;
    }
}

TEST(ContentSecurityPolicy, FollowsTheBackendVariableAsTheStatsCommandDoes) {
    {
        const BackendVariable variable(nullptr);
        EXPECT_EQ(page_content_security_policy(), default_policy);
    }
    {
        const BackendVariable variable("http://127.0.0.1:45678");
        EXPECT_NE(page_content_security_policy().find("connect-src 'self' http://127.0.0.1:45678;"),
                  std::string::npos);
    }
    {
        const BackendVariable variable("https://backend.example/api");
        EXPECT_NE(
            page_content_security_policy().find("connect-src 'self' https://backend.example;"),
            std::string::npos);
    }
}

}  // namespace
}  // namespace velkor::csp
