#include "backend/admin_handler.h"

#include <nlohmann/json.hpp>

namespace velkor::backend {

namespace asio = boost::asio;
namespace http = boost::beast::http;

asio::awaitable<Handled> AdminHandler::handle(const HttpRequest& request) {
    Handled handled;
    const auto target = std::string_view(request.target().data(), request.target().size());
    handled.route = target == "/healthz" || target == "/readyz" || target == "/metrics"
                        ? target
                        : std::string_view("other");
    if (handled.route == "other") {
        handled.reply = error_reply(404, texts::route_not_found);
        co_return handled;
    }
    if (request.method() != http::verb::get) {
        handled.reply = error_reply(405, texts::method_not_allowed);
        handled.reply.headers["Allow"] = "GET";
        co_return handled;
    }
    if (target == "/healthz") {
        handled.reply = Reply{.status = 200, .body = R"({"status":"alive"})", .headers = {}};
    } else if (target == "/readyz") {
        // Asked now, not from the last request: an idle instance must not look healthy or
        // broken from old news.
        if (shared_ != nullptr) {
            (void)co_await shared_->ping();
        }
        handled.reply = readiness();
    } else {
        metrics_.redis_state(shared_ != nullptr, shared_ != nullptr && shared_->up());
        handled.reply = Reply{.status = 200,
                              .body = metrics_.render(),
                              .headers = {{"Content-Type", "text/plain; version=0.0.4"}}};
    }
    co_return handled;
}

std::string_view AdminHandler::redis_word() const {
    if (shared_ == nullptr) {
        return "off";
    }
    return shared_->up() ? "up" : "down";
}

// Ready once a provider is configured; without Redis it still answers, from its own state, so
// it stays in rotation and says "degraded" for the operator.
Reply AdminHandler::readiness() const {
    const bool credentials = provider_ != "none";
    const auto redis = redis_word();
    std::string status = "ready";
    if (!credentials) {
        status = "unready";
    } else if (redis == "down") {
        status = "degraded";
    }
    const nlohmann::ordered_json body = {{"status", status},
                                         {"provider", provider_},
                                         {"credentials", credentials},
                                         {"redis", std::string(redis)}};
    return Reply{.status = credentials ? 200 : 503, .body = body.dump(), .headers = {}};
}

}  // namespace velkor::backend
