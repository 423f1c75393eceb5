#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/win32/unique_handle.h"
#include "shell/lifecycle.h"

namespace velkor::win32 {

// One running program per data folder, through a named mutex of the user's, across sessions,
// whose name is derived from the folder. The first program also leaves a message-only window
// under that name, by which a later start finds it and asks it to show its window; a later start
// whose request no window answers starts anyway, and says so.
class SingleInstance final : public shell::InstanceClaim {
  public:
    // A later start waits at most this long for the first program to answer.
    static constexpr DWORD answer_wait_ms = 2000;

    static std::unique_ptr<SingleInstance> claim(std::string_view identifier,
                                                 const std::string& data_folder);
    ~SingleInstance() override = default;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    [[nodiscard]] bool primary() const override { return primary_; }
    void report() const override;
    // What the claim has to tell (empty: nothing), for the error stream and the log.
    [[nodiscard]] const std::string& notice() const { return notice_; }

    // What the first program does when a later start asks for its window (main thread).
    void on_show_request(std::function<void()> show) { show_ = std::move(show); }

    // "Global\<identifier>-<hash>-<user's SID>" ("Local\<identifier>-<hash>" when the SID
    // cannot be read): the same for every spelling of one folder (case, separators, a trailing
    // one), different for two folders or two users.
    static std::wstring mutex_name(std::string_view identifier, const std::string& data_folder);

  private:
    SingleInstance() = default;
    void listen(const std::wstring& name);
    // Whether a first program's window answered.
    static bool ask_to_show(const std::wstring& name);
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam);

    bool primary_ = true;
    std::string notice_;
    KernelHandle mutex_;
    WindowHandle listener_;
    std::function<void()> show_;
};

}  // namespace velkor::win32
