/*
 * Runs work on the main thread through a hidden message-only window. post() queues tasks under a
 * mutex and wakes the window with one private message. post_after() schedules a one-shot task with
 * a window timer. window_procedure routes both messages back to the single instance found through
 * the window's user data. run() pumps messages until end_loop() posts WM_QUIT, and run_pending()
 * drains what is already queued without blocking.
 */
#include "platform/win32/win32_event_loop.h"

#include <stdexcept>
#include <utility>

namespace velkor::win32 {

namespace {

// A private message number in the WM_APP range, so it cannot collide with system messages.
constexpr UINT run_tasks_message = WM_APP + 1;
constexpr const wchar_t* loop_class_name = L"VelkorEventLoop";

}  // namespace

// The thread that first calls instance() becomes the main thread: it owns the window, receives its
// messages and is what on_main_thread() compares against.
Win32EventLoop::Win32EventLoop() : main_thread_(GetCurrentThreadId()) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = loop_class_name;
    RegisterClassExW(&window_class);
    // HWND_MESSAGE makes a window that is never shown and only receives messages.
    window_.reset(CreateWindowExW(0, loop_class_name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  window_class.hInstance, nullptr));
    if (!window_) {
        throw std::runtime_error("cannot create the event loop's window");
    }
    // window_procedure finds the loop through this value. Messages that arrive before it is set
    // see null and are ignored.
    SetWindowLongPtrW(window_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Win32EventLoop& Win32EventLoop::instance() {
    // Never destroyed: a worker finishing late may still post to it during exit.
    static auto* loop = new Win32EventLoop();  // NOLINT(cppcoreguidelines-owning-memory)
    return *loop;
}

void Win32EventLoop::post(std::function<void()> task) {
    {
        const std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        // Wake-ups are coalesced: three posts before the loop runs send one message, and run_tasks
        // then runs all three.
        if (wake_pending_) {
            return;
        }
        wake_pending_ = true;
    }
    // Posted outside the lock, so the mutex is not held across the system call.
    wake();
}

void Win32EventLoop::wake() {
    // Should the queue of messages be full, the tasks wait for the next wake-up instead.
    if (PostMessageW(window_.get(), run_tasks_message, 0, 0) == FALSE) {
        const std::lock_guard lock(mutex_);
        // Clearing the flag lets the next post() try to post the message again.
        wake_pending_ = false;
    }
}

void Win32EventLoop::run_tasks() {
    std::deque<std::function<void()>> ready;
    {
        const std::lock_guard lock(mutex_);
        // Tasks run after the lock is released, so a task may call post() without deadlock.
        // Anything posted meanwhile waits for the next message.
        ready.swap(tasks_);
        wake_pending_ = false;
    }
    for (auto& task : ready) {
        task();
    }
}

void Win32EventLoop::post_after(unsigned milliseconds, std::function<void()> task) {
    // Each call takes a new timer id on this window; the id is the key in timed_.
    const UINT_PTR timer = next_timer_++;
    if (SetTimer(window_.get(), timer, milliseconds, nullptr) == 0) {
        post(std::move(task));  // no timer to be had: at once rather than never
        return;
    }
    timed_.emplace(timer, std::move(task));
}

void Win32EventLoop::run_timer(UINT_PTR timer) {
    // Window timers repeat, so killing the timer first makes the task run once. An id with no
    // entry in timed_ only has its timer killed.
    KillTimer(window_.get(), timer);
    const auto found = timed_.find(timer);
    if (found == timed_.end()) {
        return;
    }
    // The task is moved out and erased before it runs, so it may schedule further timers without
    // touching the entry being run.
    const auto task = std::move(found->second);
    timed_.erase(found);
    task();
}

LRESULT CALLBACK Win32EventLoop::window_procedure(HWND window, UINT message, WPARAM wparam,
                                                  LPARAM lparam) {
    if (message == run_tasks_message || message == WM_TIMER) {
        auto* loop = reinterpret_cast<Win32EventLoop*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (loop != nullptr && message == WM_TIMER) {
            // For WM_TIMER, wparam carries the timer id passed to SetTimer.
            loop->run_timer(wparam);
        } else if (loop != nullptr) {
            loop->run_tasks();
        }
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// WM_QUIT makes GetMessageW in run() return zero, which ends the loop.
void Win32EventLoop::end_loop(int status) { PostQuitMessage(status); }

bool Win32EventLoop::on_main_thread() const { return GetCurrentThreadId() == main_thread_; }

int Win32EventLoop::run() {
    MSG message{};
    // Stops on WM_QUIT (zero) and also on an error result (-1).
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return exit_status();
}

// Runs queued tasks and every message already waiting, then returns without blocking.
void Win32EventLoop::run_pending() {
    run_tasks();
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) {
        if (message.message == WM_QUIT) {
            // Left for run() to see.
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

}  // namespace velkor::win32
