/*
 * Shares a fixed number of provider turns among client addresses. ask() starts a fetch while a
 * turn is free, and otherwise queues a ticket in the address's own line or refuses it. finish()
 * passes each freed turn straight to one waiting ticket. An address's entry lives only while it
 * has fetches running or tickets waiting.
 */
#include "backend/fair_share.h"

#include <algorithm>
#include <tuple>

namespace velkor::backend {

FairShare::FairShare(std::size_t concurrent, std::size_t most_waiting)
    : concurrent_(std::max<std::size_t>(1, concurrent)), most_waiting_(most_waiting) {}

void FairShare::start(Address& address) {
    ++running_;
    ++address.running;
    // turns_ only grows, so last_turn orders addresses by their latest start; an entry created by
    // a waiting ask keeps 0 until it first starts.
    address.last_turn = ++turns_;
}

FairShare::Asked FairShare::ask(const std::string& address) {
    auto& entry = addresses_[address];
    // finish() hands every freed turn on at once, so a free one means nobody waits.
    if (running_ < concurrent_) {
        start(entry);
        return {.verdict = Verdict::go, .ticket = 0};
    }
    if (entry.waiting.size() >= most_waiting_) {
        forget_if_unused(address);
        return {.verdict = Verdict::refused, .ticket = 0};
    }
    // Tickets start at 1, so ticket 0 in a go or refused answer names no wait.
    const auto ticket = next_ticket_++;
    entry.waiting.push_back(ticket);
    ticket_owner_.emplace(ticket, address);
    return {.verdict = Verdict::wait, .ticket = ticket};
}

std::optional<std::uint64_t> FairShare::finish(const std::string& address) {
    if (running_ > 0) {
        --running_;
    }
    if (const auto found = addresses_.find(address); found != addresses_.end()) {
        if (found->second.running > 0) {
            --found->second.running;
        }
        forget_if_unused(address);
    }
    Address* next = nullptr;
    for (auto& [name, entry] : addresses_) {
        if (entry.waiting.empty()) {
            continue;
        }
        // The pick is the smallest (running, last_turn) pair: with A at (2, 5) and B at (1, 9), B
        // goes; with A at (1, 5) and B at (1, 9), A goes.
        if (next == nullptr ||
            std::tie(entry.running, entry.last_turn) < std::tie(next->running, next->last_turn)) {
            next = &entry;
        }
    }
    if (next == nullptr) {
        return std::nullopt;
    }
    // Within one address, tickets are served in the order they were asked.
    const auto ticket = next->waiting.front();
    next->waiting.pop_front();
    ticket_owner_.erase(ticket);
    start(*next);
    return ticket;
}

void FairShare::withdraw(std::uint64_t ticket) {
    const auto owner = ticket_owner_.find(ticket);
    if (owner == ticket_owner_.end()) {
        return;
    }
    // Copied first, as erasing the owner would leave owner->second dangling.
    const std::string address = owner->second;
    ticket_owner_.erase(owner);
    if (const auto found = addresses_.find(address); found != addresses_.end()) {
        std::erase(found->second.waiting, ticket);
        forget_if_unused(address);
    }
}

void FairShare::forget_if_unused(const std::string& address) {
    const auto found = addresses_.find(address);
    if (found != addresses_.end() && found->second.running == 0 && found->second.waiting.empty()) {
        addresses_.erase(found);
    }
}

}  // namespace velkor::backend
