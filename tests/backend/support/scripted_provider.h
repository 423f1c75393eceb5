#pragma once

// A provider in this process, for the service's own behaviour (cache, single flight, stale
// answers) without HTTPS: each name answers what the test scripted for it, at once or once
// the test lets the held calls go. The clock answers are dated by is stepped by hand.

#include <atomic>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "backend/name_path.h"
#include "backend/provider.h"
#include "backend/provider_terms.h"

namespace velkor::test {

class FakeClock {
  public:
    [[nodiscard]] backend::TimePoint now() const {
        return backend::TimePoint(backend::Duration(ticks_.load()));
    }
    void advance(backend::Duration step) { ticks_ += step.count(); }
    [[nodiscard]] backend::Now function() const {
        return [this] { return now(); };
    }

  private:
    std::atomic<backend::Duration::rep> ticks_{backend::Duration(std::chrono::hours(1)).count()};
};

class ScriptedProvider final : public backend::Provider {
  public:
    [[nodiscard]] std::string_view name() const override { return "scripted"; }

    // What a name answers from now on; a name without a script answers its own statistics.
    void script(const std::string& display_name, backend::ProviderStatus status) {
        const std::lock_guard lock(mutex_);
        scripts_[backend::fold_case(display_name)] = status;
    }
    // Calls wait until release(), or their deadline.
    void hold() { holding_ = true; }
    // On the service's thread.
    void release() {
        holding_ = false;
        for (auto* waiter : waiters_) waiter->cancel();
    }
    [[nodiscard]] int calls() const { return calls_; }

    boost::asio::awaitable<backend::ProviderResult> fetch(backend::StatsName player,
                                                          backend::TimePoint deadline) override {
        const auto& display_name = player.name;
        ++calls_;
        if (holding_) {
            boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
            waiters_.push_back(&timer);
            boost::system::error_code ignored;
            co_await timer.async_wait(
                boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
            std::erase(waiters_, &timer);
        }
        auto status = backend::ProviderStatus::ok;
        {
            const std::lock_guard lock(mutex_);
            if (const auto found = scripts_.find(backend::fold_case(display_name));
                found != scripts_.end()) {
                status = found->second;
            }
        }
        if (status != backend::ProviderStatus::ok) {
            co_return backend::ProviderResult{.status = status, .body = {}, .retry_after = {}};
        }
        co_return backend::ProviderResult{
            .status = status, .body = answer_for(display_name), .retry_after = {}};
    }

  private:
    // A distinct answer per call, so a test tells a cached answer from a new one.
    std::string answer_for(const std::string& display_name) const {
        const auto answer = backend::build_epic_answer(
            {"5b0e7c2a91d44f3c8a6e2d1f0b9c7a34", display_name},
            {{"br_kills_keyboardmouse_m0_playlist_defaultsolo", calls_.load()}}, std::nullopt,
            backend::iso_now());
        return answer.dump();
    }

    std::atomic<int> calls_{0};
    std::atomic<bool> holding_{false};
    std::mutex mutex_;
    std::map<std::string, backend::ProviderStatus> scripts_;
    std::vector<boost::asio::steady_timer*> waiters_;  // the service's thread only
};

}  // namespace velkor::test
