/*
 * Dispatches a DOS call on AH and leaves its result in the caller's registers. Console output,
 * vectors, date and time are answered here through what the constructor was given; file calls and
 * running a child go to the object's other methods. Carry starts clear, so a service that just
 * returns has succeeded.
 */
#include "pc/dos.h"

#include <cstring>

#include "pc/ansi_console.h"

namespace pc {

Dos::Dos(const host::Clock& clock, AnsiConsole& console, GetVector get_vector, SetVector set_vector)
    : clock_(clock),
      console_(console),
      get_vector_(std::move(get_vector)),
      set_vector_(std::move(set_vector)) {}

Dos::~Dos() = default;

void Dos::fail(Regs& r, uint16_t error) {
  r.carry = true;
  r.ax = error;
}

void Dos::int21(Regs& r) {
  r.carry = false;
  switch (r.ah()) {
    case 0x02:
      console_.output(r.dl());
      break;
    case 0x25:
      if (r.vector_in) set_vector_(r.al(), *r.vector_in);
      break;
    case 0x35:
      vector_found_ = get_vector_(r.al());
      // Points into this object, so the next 35h call overwrites what the caller was given.
      r.vector_out = &vector_found_;
      break;
    case 0x2A: {
      host::WallTime t = clock_.wall_time();
      r.cx = uint16_t(t.year);
      r.set_dh(uint8_t(t.month));
      r.set_dl(uint8_t(t.day));
      break;
    }
    case 0x2C: {
      host::WallTime t = clock_.wall_time();
      r.set_ch(uint8_t(t.hour));
      r.set_cl(uint8_t(t.minute));
      r.set_dh(uint8_t(t.second));
      r.set_dl(uint8_t(t.hundredths));
      break;
    }
    // clang-format off
    case 0x3C: open(r, true); break;
    case 0x3D: open(r, false); break;
    case 0x3E: close(r); break;
    case 0x3F: read(r); break;
    case 0x40: write(r); break;
    case 0x41: remove(r); break;
    case 0x42: seek(r); break;
    case 0x4B: exec(r); break;
    case 0x4C: throw ProcessExit{r.al()};
    // The code goes in AL with AH 0: a child ended by signal 9 was stored as 128 + 9 and reads
    // 137.
    case 0x4D: r.ax = uint16_t(child_exit_ & 0xFF); break;
    case 0x5B: open(r, true, true); break;
    case 0x5C: lock_region(r); break;
    case 0x68: commit(r); break;
    // clang-format on
    default:
      fail(r, 1);  // invalid function
      break;
  }
}

}  // namespace pc
