#pragma once

// The table of fortnite-api.com answers and what Velkor makes of them
// (tests/fixtures/provider/fortnite-api-answers.json), read for the provider library's own test
// and for its two users, the service and the app's own source.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace velkor::test {

inline std::filesystem::path fixtures_folder() {
    return std::filesystem::path(VELKOR_SOURCE_DIR) / "tests/fixtures";
}

// A fixture's bytes (this header stays free of the POSIX-only test helpers: the library's
// test runs on Windows too).
inline std::string fixture_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One side of a case: an HTTP status, a body (JSON text, or any text) and a few headers.
struct TableAnswer {
    int status = 0;
    std::string body;
    nlohmann::json headers = nlohmann::json::object();
};

struct TableCase {
    std::string name;
    TableAnswer provider;
    TableAnswer velkor;
    std::string retry_after;  // of Velkor's reply
    std::string app_text;     // the own source's rejection; empty when it resolves
};

inline TableAnswer table_answer(const nlohmann::json& side) {
    TableAnswer answer;
    answer.status = side.at("status").get<int>();
    if (side.contains("bodyFile")) {
        answer.body = fixture_text(fixtures_folder() / side.at("bodyFile").get<std::string>());
    } else if (side.at("body").is_string()) {
        answer.body = side.at("body").get<std::string>();
    } else {
        answer.body = side.at("body").dump();
    }
    answer.headers = side.value("headers", nlohmann::json::object());
    return answer;
}

inline const std::vector<TableCase>& fortnite_api_table() {
    static const std::vector<TableCase> cases = [] {
        std::vector<TableCase> read;
        const auto table = nlohmann::json::parse(
            fixture_text(fixtures_folder() / "provider/fortnite-api-answers.json"));
        for (const auto& item : table.at("cases")) {
            read.push_back({item.at("name").get<std::string>(), table_answer(item.at("provider")),
                            table_answer(item.at("velkor")),
                            item.at("velkor").value("retryAfter", std::string()),
                            item.value("app", std::string())});
        }
        return read;
    }();
    return cases;
}

// An answer's JSON with its fetching time blanked, for comparing answers made at other times.
inline nlohmann::json without_fetch_time(const std::string& text) {
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_object() && value.contains("data") && value["data"].is_object() &&
        value["data"].contains("fetchedAt")) {
        value["data"]["fetchedAt"] = "<fetchedAt>";
    }
    return value;
}

}  // namespace velkor::test
