#pragma once

#include <objbase.h>
#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include "platform/win32/unique_handle.h"

// COM objects of our own for WebView2's completion and event handlers. mingw-w64 has WRL's
// ComPtr but not its RuntimeClass or Callback, so one reference count and one Invoke over a
// std::function serve every handler interface.
namespace velkor::win32 {

using Microsoft::WRL::ComPtr;

// A COM object's reference count, from 1 at its making; the last release deletes the object.
class ReferenceCount {
  public:
    ULONG add() { return ++count_; }
    template <typename Object>
    ULONG release(Object* object) {
        const ULONG left = --count_;
        if (left == 0) {
            // COM's ownership: the object owns itself until its last reference goes.
            delete object;  // NOLINT(cppcoreguidelines-owning-memory)
        }
        return left;
    }

  private:
    std::atomic<ULONG> count_{1};
};

// IUnknown for an object implementing the one interface `Interface` (identified by `iid`).
template <typename Interface>
class ComObject : public Interface {
  public:
    explicit ComObject(const IID& iid) : iid_(iid) {}
    virtual ~ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return references_.add(); }
    ULONG STDMETHODCALLTYPE Release() override { return references_.release(this); }

  private:
    const IID& iid_;
    ReferenceCount references_;
};

template <typename Interface, typename Signature = decltype(&Interface::Invoke)>
class Handler;

// A handler whose Invoke calls a function with the same arguments.
template <typename Interface, typename... Arguments>
class Handler<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Arguments...)> final
    : public ComObject<Interface> {
  public:
    using Function = std::function<HRESULT(Arguments...)>;
    Handler(const IID& iid, Function function)
        : ComObject<Interface>(iid), function_(std::move(function)) {}

    HRESULT STDMETHODCALLTYPE Invoke(Arguments... arguments) override {
        return function_ ? function_(arguments...) : S_OK;
    }

  private:
    Function function_;
};

// A new handler object, owned by the returned pointer.
template <typename Interface, typename Function>
ComPtr<Interface> make_handler(const IID& iid, Function&& function) {
    ComPtr<Interface> handler;
    // Attach takes over the reference the object is made with.
    handler.Attach(new Handler<Interface>(  // NOLINT(cppcoreguidelines-owning-memory)
        iid, std::forward<Function>(function)));
    return handler;
}

// `object` as `Interface`, or null when it does not implement it (an older runtime).
template <typename Interface>
ComPtr<Interface> query(IUnknown* object, const IID& iid) {
    ComPtr<Interface> result;
    if (object != nullptr) {
        static_cast<void>(
            object->QueryInterface(iid, reinterpret_cast<void**>(result.GetAddressOf())));
    }
    return result;
}

// A text the callee allocated with CoTaskMemAlloc, copied and freed.
inline std::wstring take_task_text(wchar_t* text) {
    const TaskMemoryText owned(text);
    return owned ? std::wstring(owned.get()) : std::wstring();
}

}  // namespace velkor::win32
