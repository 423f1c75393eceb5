// The host's commands for the user's history: only the main window's page may use them, no text
// past the bound goes either way, and files are written whole.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "app/data_commands.h"
#include "app/png_data.h"
#include "backup/backup_folder.h"
#include "shell/bridge.h"
#include "shell/runtime.h"
#include "shell/shell_fakes.h"
#include "shell/worker_pool.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using nlohmann::json;

class DataCommandsTest : public ::testing::Test {
  protected:
    // Each test gets a fresh temporary root holding the backups folder and a fixed day. The
    // dialogs answer at once with chosen_path_, and an empty optional acts as a cancelled dialog.
    // suggested_ records the offered name and kind.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velkor-data-XXXXXX").string();
        // mkdtemp rewrites the trailing XXXXXX in place and creates the directory, so it needs the
        // writable buffer of `pattern`.
        root_ = ::mkdtemp(pattern.data());
        app::DataCommandOptions options;
        options.backups_folder = std::make_shared<fs::path>(root_ / "backups");
        options.today = [] { return 2026y / December / 16d; };
        options.choose_save_path = [this](std::string_view name, bool csv, auto done) {
            suggested_ = std::string(name) + (csv ? " (csv)" : " (json)");
            done(chosen_path_);
        };
        options.choose_open_path = [this](auto done) { done(chosen_path_); };
        options.choose_image_path = [this](std::string_view name, auto done) {
            suggested_ = std::string(name) + " (png)";
            ++image_dialogs_;
            done(chosen_path_);
        };
        handler_ = app::make_data_command_handler(std::move(options));
    }
    void TearDown() override {
        // The error_code overload does not throw, so a failed cleanup cannot fail the test.
        std::error_code error;
        fs::remove_all(root_, error);
    }

    // The answer's JSON text, or "rejected: " and the rejection text.
    std::string call(std::string_view name, json args = json::object(),
                     std::string_view window = "main") {
        // call_command delivers the answer through loop_ and pumps tasks until it arrives, so
        // worker-side commands finish before this returns.
        return testing::call_command(handler_, loop_, runtime_, name, std::move(args), window);
    }

    fs::path root_;
    std::optional<std::string> chosen_path_;
    std::string suggested_;
    // Counts the image dialogs opened, so tests can check that bad data is refused before any
    // dialog.
    int image_dialogs_ = 0;
    testing::ManualLoop loop_;
    shell::WorkerPool pool_{2};
    shell::ShellRuntime runtime_{loop_, pool_, [] { return false; }};
    shell::CommandHandler handler_;
};

TEST_F(DataCommandsTest, OnlyTheMainWindowsPageMayUseThem) {
    for (const char* name : {"backup_store", "latest_backup", "save_file", "open_file"}) {
        // From any window other than "main", each command is refused by the ACL, and the check
        // below shows nothing created the backups folder.
        EXPECT_EQ(call(name, {{"text", "{}"}, {"name", "x.json"}}, "other"),
                  std::string("rejected: Command ") + name + " not allowed by ACL");
    }
    EXPECT_FALSE(fs::exists(root_ / "backups"));
}

TEST_F(DataCommandsTest, BacksUpOnceADayAndHandsBackTheNewest) {
    EXPECT_EQ(call("latest_backup"), "null");
    const std::string text = R"({"profiles":[1],"snapshots":[]})";
    // The second store on the same day answers written false. latest_backup then still returns the
    // first text, with the fixed day.
    EXPECT_EQ(call("backup_store", {{"text", text}}), R"({"written":true})");
    EXPECT_EQ(call("backup_store", {{"text", R"({"profiles":[2],"snapshots":[]})"}}),
              R"({"written":false})");
    EXPECT_EQ(call("latest_backup"), json({{"date", "2026-12-16"}, {"text", text}}).dump());
}

TEST_F(DataCommandsTest, RefusesTextsPastTheBoundAndMissingArguments) {
    // One byte over the bound. rfind(prefix, 0) == 0 is a prefix test on the rejection text.
    const std::string huge(backup::max_text_bytes + 1, ' ');
    for (const char* name : {"backup_store", "save_file"}) {
        EXPECT_EQ(
            call(name, {{"text", huge}, {"name", "x.json"}}).rfind("rejected: L’historique", 0), 0U)
            << name;
    }
    EXPECT_EQ(call("backup_store", json::object()).rfind("rejected: ", 0), 0U);
    EXPECT_FALSE(fs::exists(root_ / "backups" / "velkor-2026-12-16.json"));
}

TEST_F(DataCommandsTest, SavesAndOpensThroughTheChosenPathOrNothingWhenCancelled) {
    // With chosen_path_ empty, the dialogs report cancellation: save answers false and open
    // answers null.
    EXPECT_EQ(call("save_file", {{"name", "velkor.csv"}, {"text", "a"}, {"kind", "csv"}}), "false");
    EXPECT_EQ(suggested_, "velkor.csv (csv)");
    EXPECT_EQ(call("open_file"), "null");

    chosen_path_ = (root_ / "export.json").string();
    EXPECT_EQ(call("save_file", {{"name", "export.json"}, {"text", "é\n"}}), "true");
    EXPECT_EQ(call("open_file"), json("é\n").dump());

    // A file too long to be an export is refused before it reaches the page.
    fs::resize_file(*chosen_path_, backup::max_text_bytes + 1);
    EXPECT_EQ(call("open_file").rfind("rejected: Ce fichier est trop volumineux", 0), 0U);

    // The parent folder does not exist, so writing fails and the command answers with a rejection.
    chosen_path_ = (root_ / "missing" / "export.json").string();
    EXPECT_EQ(call("save_file", {{"name", "x"}, {"text", "a"}})
                  .rfind("rejected: Impossible d’écrire le fichier", 0),
              0U);
}

// Bytes with the PNG signature, a NUL and bytes that are not UTF-8: written as they are.
const std::string png_bytes{"\x89PNG\r\n\x1a\n\0\xff\xfe IHDR", 16};
const std::string png_base64 = "iVBORw0KGgoA//4gSUhEUg==";

// Reads the whole file in binary mode, so NUL and high bytes compare exactly.
std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(DataCommandsTest, SavesAPngPictureWholeAtTheChosenPathOrNothingWhenCancelled) {
    // This assertion ties the base64 text to the raw bytes, so the later file comparison checks
    // that exactly the decoded bytes were written.
    ASSERT_EQ(app::png_from_base64(png_base64), png_bytes);
    EXPECT_EQ(call("save_image", {{"name", "velkor-brakko.png"}, {"data", png_base64}}), "false");
    EXPECT_EQ(suggested_, "velkor-brakko.png (png)");

    chosen_path_ = (root_ / "carte.png").string();
    EXPECT_EQ(call("save_image", {{"name", "velkor-brakko.png"}, {"data", png_base64}}), "true");
    EXPECT_EQ(file_bytes(*chosen_path_), png_bytes);
    EXPECT_EQ(call("save_image", {{"name", "x.png"}, {"data", png_base64}}, "other"),
              "rejected: Command save_image not allowed by ACL");
}

TEST_F(DataCommandsTest, RefusesAnythingButAPngBeforeAskingWhereToPutIt) {
    chosen_path_ = (root_ / "carte.png").string();
    // Encodes (max_png_bytes / 3 + 1) groups of 3 bytes at 4 characters each. That always decodes
    // to more than max_png_bytes; for a bound of 10 it is 16 characters, or 12 bytes.
    const std::string too_large(((app::max_png_bytes / 3) + 1) * 4, 'A');
    for (const std::string& data : {std::string("e30="),  // "{}": no PNG signature
                                    std::string("iVBORw0KGgoA//4gSUhEUg"),    // padding missing
                                    std::string("iVBORw0KGgoA//4gSUhEUh=="),  // stray bits
                                    std::string("iVBORw0KGgo=//4gSUhEUg=="),  // inner padding
                                    std::string("iVBORw0KGgoA//4 SUhEUg=="),  // a blank
                                    std::string("iVBORw0KGgoA-_4gSUhEUg=="),  // URL-safe digits
                                    std::string(), too_large}) {
        EXPECT_EQ(call("save_image", {{"name", "x.png"}, {"data", data}}),
                  "rejected: Ce n’est pas une image PNG de taille raisonnable : rien n’a été "
                  "écrit.")
            << data.substr(0, 40);
    }
    // Data that is not a string, or a missing name, is also rejected.
    EXPECT_EQ(call("save_image", {{"name", "x.png"}, {"data", 7}}).rfind("rejected: ", 0), 0U);
    EXPECT_EQ(call("save_image", {{"data", png_base64}}).rfind("rejected: ", 0), 0U);
    // No case opened a dialog or wrote a file, so validation happens before the path is chosen.
    EXPECT_EQ(image_dialogs_, 0);
    EXPECT_FALSE(fs::exists(*chosen_path_));
}

TEST_F(DataCommandsTest, LeavesOtherNamesToTheNextHandler) {
    // The reply ignores its outcome, since a declined name gets no answer from this handler.
    shell::Invocation invocation{json::object(), shell::Reply([](const Outcome&) {})};
    const shell::ShellRuntime::CallScope scope(runtime_, "main");
    // Names the handler does not own, including a case variant of one it does, return false so a
    // later handler may take them.
    EXPECT_FALSE(handler_("fetch_stats", invocation, runtime_));
    EXPECT_FALSE(handler_("Backup_store", invocation, runtime_));
}

}  // namespace
}  // namespace velkor
