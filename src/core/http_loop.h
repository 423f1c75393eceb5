#pragma once

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velkor::http {

struct EasyHandleDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyHandleDeleter>;

// The program's libcurl wrappers: handles owned by RAII, the one global set-up, the scheme of a
// URL, and the loop that runs the statistics requests.

// The scheme of an absolute URL ("https"), as libcurl's URL parser reads it; nothing for a
// relative or unparsable one.
std::optional<std::string> url_scheme(std::string_view url);

// Whether libcurl's global state is set up; runs curl_global_init once, whichever thread asks
// first. Every user of libcurl in the program goes through here.
bool curl_ready();

// Called once on the I/O thread when a transfer has ended, with its handle and result.
using TransferDone = std::function<void(CURL* handle, CURLcode result)>;

// One thread that runs every transfer handed to it at once, through libcurl's multi
// interface: a transfer that waits on a slow server holds no thread, so a quick one is never
// queued behind it. The thread is started on first use and lives until the process ends.
class TransferLoop {
  public:
    // The program's one loop.
    static TransferLoop& shared();

    // Starts `handle` (configured, not yet performed). `done` runs on the I/O thread once the
    // transfer has ended, and must not throw; the handle is cleaned up after it returns.
    // Returns false when the loop cannot take transfers (libcurl could not be set up).
    bool start(EasyHandle handle, TransferDone done);

    struct State;  // what the I/O thread and the callers share: the queue of new transfers

  private:
    TransferLoop();
    std::shared_ptr<State> state_;
};

}  // namespace velkor::http
