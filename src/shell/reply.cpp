#include <utility>

#include "shell/component.h"

namespace velkor::shell {

namespace {

// What a page sees when a command let its answer go without sending it.
constexpr const char* dropped_reply_message = "the command ended without an answer";

}  // namespace

Reply::Reply(Sink sink) : sink_(std::move(sink)) {}

Reply::Reply(Reply&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}

Reply& Reply::operator=(Reply&& other) noexcept {
    if (this != &other) {
        if (sink_) {
            send(Outcome::rejected(dropped_reply_message));
        }
        sink_ = std::exchange(other.sink_, nullptr);
    }
    return *this;
}

Reply::~Reply() {
    if (sink_) {
        send(Outcome::rejected(dropped_reply_message));
    }
}

void Reply::resolve(std::string json_text) { send(Outcome::resolved(std::move(json_text))); }

void Reply::reject(std::string message) { send(Outcome::rejected(std::move(message))); }

void Reply::send(Outcome outcome) {
    // A reply answers once: the sink is gone after the first answer.
    if (auto sink = std::exchange(sink_, nullptr)) {
        sink(std::move(outcome));
    }
}

}  // namespace velkor::shell
