#pragma once

// A fake fortnite-api.com over TLS on loopback that answers with the table of
// support/fortnite_api_table.h: the `name` parameter picks the case, an account id the case
// whose answer carries it. A request without the expected key gets the provider's 401.

#include <httplib.h>

#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/fortnite_api_table.h"
#include "support/test_tls.h"

namespace velkor::test {

class TableFortniteApi {
  public:
    TableFortniteApi(const TestCertificates& certificates, std::string key)
        : key_(std::move(key)),
          server_(https_server(certificates, {.worker_threads = 8, .tcp_nodelay = true})) {
        server_->routes().Get("/v2/stats/br/v2", [this](const httplib::Request& request,
                                                        httplib::Response& response) {
            record(request);
            answer(request, response, find_by_name(request.get_param_value("name")));
        });
        server_->routes().Get(R"(/v2/stats/br/v2/([0-9a-fA-F]{32}))",
                              [this](const httplib::Request& request, httplib::Response& response) {
                                  record(request);
                                  answer(request, response, find_by_id(request.matches[1].str()));
                              });
        // A client that keeps its connection (the app's source does) would otherwise hold the
        // server's stop for the default five seconds.
        server_->routes().set_keep_alive_timeout(1);
        server_->start();
    }

    [[nodiscard]] std::string base_url() const { return server_->url(); }
    [[nodiscard]] int calls() const { return calls_; }
    [[nodiscard]] std::vector<std::string> targets() const {
        const std::lock_guard lock(mutex_);
        return targets_;
    }
    [[nodiscard]] std::vector<std::string> keys_seen() const {
        const std::lock_guard lock(mutex_);
        return keys_;
    }
    // Holds every answer this long, so that calls overlap.
    std::atomic<int> delay_ms{0};

  private:
    void record(const httplib::Request& request) {
        ++calls_;
        const std::lock_guard lock(mutex_);
        targets_.push_back(request.target);
        keys_.push_back(request.get_header_value("Authorization"));
    }

    static const TableCase* find_by_name(const std::string& name) {
        for (const auto& item : fortnite_api_table()) {
            if (item.name == name) {
                return &item;
            }
        }
        return nullptr;
    }

    static const TableCase* find_by_id(std::string id) {
        // Ids are hexadecimal digits in either case.
        for (auto& c : id) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        for (const auto& item : fortnite_api_table()) {
            const auto body = nlohmann::json::parse(item.provider.body, nullptr, false);
            if (body.is_object() && body.contains("data") && body["data"].is_object() &&
                body["data"].value("account", nlohmann::json::object()).value("id", "") == id) {
                return &item;
            }
        }
        return nullptr;
    }

    void answer(const httplib::Request& request, httplib::Response& response,
                const TableCase* item) const {
        if (delay_ms > 0) {
            server_->hold(std::chrono::milliseconds(delay_ms.load()));
        }
        if (request.get_header_value("Authorization") != key_) {
            response.status = 401;
            response.set_content(R"({"status":401,"error":"Invalid API key"})", "application/json");
            return;
        }
        if (item == nullptr) {
            response.status = 404;
            response.set_content(R"({"status":404,"error":"the requested account does not exist"})",
                                 "application/json");
            return;
        }
        response.status = item->provider.status;
        for (const auto& [name, value] : item->provider.headers.items()) {
            response.set_header(name, value.get<std::string>());
        }
        const bool json = !item->provider.body.starts_with('<');
        response.set_content(item->provider.body, json ? "application/json" : "text/html");
    }

    std::string key_;
    std::atomic<int> calls_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> targets_;
    std::vector<std::string> keys_;
    // Last, so that it stops, and its handlers end, before what they use goes.
    std::unique_ptr<LoopbackHttpServer> server_;
};

}  // namespace velkor::test
