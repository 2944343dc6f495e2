#pragma once
// The little COM the layer needs: an owning pointer, handlers made from
// lambdas, and UTF-8 <-> UTF-16 at the API boundary.
#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace tavrilon::win {

// Owns one reference.
template <typename T>
class Com {
 public:
  Com() = default;
  Com(const Com& other) : p_(other.p_) { if (p_) p_->AddRef(); }
  Com(Com&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Com& operator=(Com other) noexcept { std::swap(p_, other.p_); return *this; }
  ~Com() { reset(); }
  // Takes a reference the caller already owns.
  static Com adopt(T* p) { Com c; c.p_ = p; return c; }
  // Adds a reference of its own.
  static Com share(T* p) { if (p) p->AddRef(); return adopt(p); }
  void reset() { if (p_) std::exchange(p_, nullptr)->Release(); }
  T** put() { reset(); return &p_; }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// A COM handler (an interface whose one method is Invoke) running `fn`.
template <typename Interface, const IID& kIid, typename... Args>
class Handler final : public Interface {
 public:
  static Interface* make(std::function<HRESULT(Args...)> fn) { return new Handler(std::move(fn)); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kIid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  explicit Handler(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}
  std::atomic<ULONG> refs_{1};
  std::function<HRESULT(Args...)> fn_;
};

// Hands `handler` (one reference, from Handler::make) to `subscribe` and
// drops the reference once the callee holds its own.
template <typename Interface, typename Subscribe>
HRESULT pass(Interface* handler, Subscribe&& subscribe) {
  const HRESULT hr = subscribe(handler);
  handler->Release();
  return hr;
}

std::wstring wide(std::string_view utf8);
std::string utf8(std::wstring_view wide);
// Takes a string the callee allocated with CoTaskMemAlloc.
std::string take_utf8(LPWSTR text);

}  // namespace tavrilon::win
