#pragma once

#include <objbase.h>
#include <windows.h>

#include <utility>

// Every handle the Windows code holds is owned by one of these: one template, one traits type
// per kind of handle saying what an empty one looks like and how it is given back.
namespace velkor::win32 {

template <typename Traits>
class UniqueHandle {
  public:
    using Handle = typename Traits::Handle;

    UniqueHandle() = default;
    explicit UniqueHandle(Handle handle) : handle_(handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    [[nodiscard]] Handle get() const { return handle_; }
    explicit operator bool() const { return Traits::valid(handle_); }
    [[nodiscard]] Handle release() { return std::exchange(handle_, Traits::empty()); }
    void reset(Handle handle = Traits::empty()) {
        const Handle old = std::exchange(handle_, handle);
        if (Traits::valid(old)) {
            Traits::close(old);
        }
    }

  private:
    Handle handle_ = Traits::empty();
};

struct KernelHandleTraits {
    using Handle = HANDLE;
    static Handle empty() { return nullptr; }
    // CreateFile gives INVALID_HANDLE_VALUE where the others give null.
    static bool valid(Handle handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
    static void close(Handle handle) { CloseHandle(handle); }
};
using KernelHandle = UniqueHandle<KernelHandleTraits>;

// A folder listing started with FindFirstFileExW.
struct FindHandleTraits {
    using Handle = HANDLE;
    static Handle empty() { return INVALID_HANDLE_VALUE; }
    static bool valid(Handle handle) { return handle != INVALID_HANDLE_VALUE; }
    static void close(Handle handle) { FindClose(handle); }
};
using FindHandle = UniqueHandle<FindHandleTraits>;

// Memory the system allocated with LocalAlloc for the caller (security descriptors, ACLs).
struct LocalMemoryTraits {
    using Handle = void*;
    static Handle empty() { return nullptr; }
    static bool valid(Handle memory) { return memory != nullptr; }
    static void close(Handle memory) { LocalFree(memory); }
};
using LocalMemory = UniqueHandle<LocalMemoryTraits>;

struct WindowHandleTraits {
    using Handle = HWND;
    static Handle empty() { return nullptr; }
    static bool valid(Handle window) { return window != nullptr; }
    static void close(Handle window) { DestroyWindow(window); }
};
using WindowHandle = UniqueHandle<WindowHandleTraits>;

struct IconHandleTraits {
    using Handle = HICON;
    static Handle empty() { return nullptr; }
    static bool valid(Handle icon) { return icon != nullptr; }
    static void close(Handle icon) { DestroyIcon(icon); }
};
using IconHandle = UniqueHandle<IconHandleTraits>;

struct GdiObjectTraits {
    using Handle = HGDIOBJ;
    static Handle empty() { return nullptr; }
    static bool valid(Handle object) { return object != nullptr; }
    static void close(Handle object) { DeleteObject(object); }
};
using GdiObject = UniqueHandle<GdiObjectTraits>;

// Memory a COM interface gave the caller (a dialog's chosen path).
struct TaskMemoryTraits {
    using Handle = wchar_t*;
    static Handle empty() { return nullptr; }
    static bool valid(const wchar_t* memory) { return memory != nullptr; }
    static void close(Handle memory) { CoTaskMemFree(memory); }
};
using TaskMemoryText = UniqueHandle<TaskMemoryTraits>;

// A DLL loaded at run time.
struct ModuleTraits {
    using Handle = HMODULE;
    static Handle empty() { return nullptr; }
    static bool valid(Handle module) { return module != nullptr; }
    static void close(Handle module) { FreeLibrary(module); }
};
using ModuleHandle = UniqueHandle<ModuleTraits>;

}  // namespace velkor::win32
