#include "core/http_loop.h"

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace velkor::http {

namespace {

struct MultiHandleDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiHandleDeleter>;

struct UrlHandleDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

struct CurlStringDeleter {
    void operator()(char* text) const { curl_free(text); }
};

struct Pending {
    EasyHandle handle;
    TransferDone done;
};

// Longest wait for socket activity; new transfers wake the loop earlier.
constexpr int poll_milliseconds = 1'000;

}  // namespace

// New transfers travel to the I/O thread through this queue; everything else (the multi
// handle, the running transfers) belongs to the I/O thread alone.
struct TransferLoop::State {
    MultiHandle multi{curl_multi_init()};
    std::mutex mutex;
    std::deque<Pending> incoming;
};

namespace {

void finish(std::map<CURL*, Pending>& running, CURLM* multi, CURL* handle, CURLcode result) {
    auto found = running.find(handle);
    if (found == running.end()) {
        return;
    }
    Pending transfer = std::move(found->second);
    running.erase(found);
    curl_multi_remove_handle(multi, handle);
    transfer.done(handle, result);
}

void take_incoming(TransferLoop::State& state, std::map<CURL*, Pending>& running) {
    std::deque<Pending> arrived;
    {
        const std::lock_guard lock(state.mutex);
        arrived.swap(state.incoming);
    }
    for (auto& transfer : arrived) {
        CURL* handle = transfer.handle.get();
        if (curl_multi_add_handle(state.multi.get(), handle) != CURLM_OK) {
            transfer.done(handle, CURLE_FAILED_INIT);
            continue;
        }
        running.emplace(handle, std::move(transfer));
    }
}

void run_loop(const std::shared_ptr<TransferLoop::State>& state) {
    std::map<CURL*, Pending> running;
    CURLM* multi = state->multi.get();
    for (;;) {
        take_incoming(*state, running);
        int still_running = 0;
        curl_multi_perform(multi, &still_running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE) {
                finish(running, multi, message->easy_handle, message->data.result);
            }
        }
        curl_multi_poll(multi, nullptr, 0, poll_milliseconds, nullptr);
    }
}

}  // namespace

std::optional<std::string> url_scheme(std::string_view url) {
    const std::unique_ptr<CURLU, UrlHandleDeleter> parsed(curl_url());
    const std::string text(url);
    // PATH_AS_IS: the path is not normalised on the way, which the scheme does not need anyway.
    if (!parsed ||
        curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK) {
        return std::nullopt;
    }
    char* scheme = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
        return std::nullopt;
    }
    const std::unique_ptr<char, CurlStringDeleter> owned(scheme);
    return std::string(owned.get());
}

bool curl_ready() {
    // Runs once, even when the first calls come from several threads together.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

TransferLoop::TransferLoop() : state_(curl_ready() ? std::make_shared<State>() : nullptr) {
    if (state_ && state_->multi) {
        // Detached: a transfer still waiting on the network must not hold up the program's end.
        std::thread([state = state_] { run_loop(state); }).detach();
    }
}

TransferLoop& TransferLoop::shared() {
    // Its thread holds the shared state too, so destroying this at exit stops nothing.
    static TransferLoop loop;
    return loop;
}

bool TransferLoop::start(EasyHandle handle, TransferDone done) {
    if (!state_ || !state_->multi) {
        return false;
    }
    {
        const std::lock_guard lock(state_->mutex);
        state_->incoming.push_back({std::move(handle), std::move(done)});
    }
    curl_multi_wakeup(state_->multi.get());
    return true;
}

}  // namespace velkor::http
