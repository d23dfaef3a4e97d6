// The register set handed to an interrupt handler. Pointer operands (DS:DX, ES:BX) are
// carried as host pointers, and an interrupt vector as a pointer to a handler.
#pragma once
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

namespace pc {

struct Regs;

// An interrupt vector's handler: a plain function, called directly, or any other callable
// (a lambda with captures), shared by every copy. A call is one indirect call; copies
// share what they call, so a copy keeps a handler alive that its vector has let go.
class Handler {
 public:
  using Plain = void (*)(Regs&);
  Handler() = default;
  Handler(std::nullptr_t) {}
  Handler(const Handler&) = default;
  Handler& operator=(const Handler&) = default;
  // A handler moved from is empty, never a pointer to what it no longer keeps alive.
  Handler(Handler&& o) noexcept
      : plain_(std::exchange(o.plain_, nullptr)),
        call_(std::exchange(o.call_, nullptr)),
        object_(std::exchange(o.object_, nullptr)),
        state_(std::move(o.state_)) {}
  Handler& operator=(Handler&& o) noexcept {
    if (this != &o) {
      plain_ = std::exchange(o.plain_, nullptr);
      call_ = std::exchange(o.call_, nullptr);
      object_ = std::exchange(o.object_, nullptr);
      state_ = std::move(o.state_);
    }
    return *this;
  }
  Handler(Plain f) : plain_(f) {}
  template <class F>
  requires(!std::same_as<std::decay_t<F>, Handler> && std::invocable<std::decay_t<F>&, Regs&> &&
           !std::convertible_to<F, Plain>) Handler(F&& f) {
    using Stored = std::decay_t<F>;
    auto held = std::make_shared<Stored>(std::forward<F>(f));
    object_ = held.get();
    state_ = std::move(held);
    call_ = [](void* object, Regs& r) { (*static_cast<Stored*>(object))(r); };
  }
  // A captureless lambda is a plain function.
  template <class F>
  requires(!std::same_as<std::decay_t<F>, Handler> && !std::is_pointer_v<std::decay_t<F>> &&
           std::convertible_to<F, Plain>) Handler(F&& f)
      : plain_(static_cast<Plain>(f)) {}

  // An empty handler does nothing.
  void operator()(Regs& r) const {
    if (plain_)
      plain_(r);
    else if (call_)
      call_(object_, r);
  }
  // A call of a handler known not to be empty.
  void call_set(Regs& r) const {
    if (plain_)
      plain_(r);
    else
      call_(object_, r);
  }
  explicit operator bool() const { return plain_ || call_; }
  // The same function, or a copy of the same callable.
  bool operator==(const Handler& o) const { return plain_ == o.plain_ && object_ == o.object_; }
  // The plain function held, or null (as std::function's target of that type).
  template <class T>
  requires std::same_as<T, Plain>
  const Plain* target() const { return plain_ ? &plain_ : nullptr; }

 private:
  Plain plain_ = nullptr;
  void (*call_)(void*, Regs&) = nullptr;
  void* object_ = nullptr;
  std::shared_ptr<void> state_;
};

struct Regs {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0;
  bool carry = false;
  bool zero = false;
  void* ptr = nullptr;                 // DS:DX (buffers, file names)
  const Handler* vector_in = nullptr;  // int 21h/25h: the new handler
  // int 21h/35h: the current handler, a copy held by DOS until its next call.
  const Handler* vector_out = nullptr;

  uint8_t ah() const { return uint8_t(ax >> 8); }
  uint8_t al() const { return uint8_t(ax); }
  uint8_t bh() const { return uint8_t(bx >> 8); }
  uint8_t bl() const { return uint8_t(bx); }
  uint8_t ch() const { return uint8_t(cx >> 8); }
  uint8_t cl() const { return uint8_t(cx); }
  uint8_t dh() const { return uint8_t(dx >> 8); }
  uint8_t dl() const { return uint8_t(dx); }
  void set_ah(uint8_t v) { ax = uint16_t((ax & 0x00FF) | (v << 8)); }
  void set_al(uint8_t v) { ax = uint16_t((ax & 0xFF00) | v); }
  void set_bh(uint8_t v) { bx = uint16_t((bx & 0x00FF) | (v << 8)); }
  void set_bl(uint8_t v) { bx = uint16_t((bx & 0xFF00) | v); }
  void set_ch(uint8_t v) { cx = uint16_t((cx & 0x00FF) | (v << 8)); }
  void set_cl(uint8_t v) { cx = uint16_t((cx & 0xFF00) | v); }
  void set_dh(uint8_t v) { dx = uint16_t((dx & 0x00FF) | (v << 8)); }
  void set_dl(uint8_t v) { dx = uint16_t((dx & 0xFF00) | v); }
};

// Thrown by DOS function 4Ch: main catches it and returns the code, and so do tests.
struct ProcessExit {
  int code;
};

}  // namespace pc
