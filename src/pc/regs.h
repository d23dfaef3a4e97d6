// The register set handed to an interrupt handler. Pointer operands (DS:DX, ES:BX) are
// carried as host pointers, and an interrupt vector as a pointer to a handler.
#pragma once
#include <cstdint>
#include <functional>

namespace pc {

struct Regs;
using Handler = std::function<void(Regs&)>;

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
