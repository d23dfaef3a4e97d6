// Placeholder file services; replaced by the full implementation.
#include "pc/dos.h"

namespace pc {

std::string resolve_dos_path(const std::string& name, bool) { return name; }

void Dos::open(Regs& r, bool) { fail(r, dos_error::FILE_NOT_FOUND); }
void Dos::close(Regs& r) { fail(r, dos_error::INVALID_HANDLE); }
void Dos::read(Regs& r) { fail(r, dos_error::INVALID_HANDLE); }
void Dos::write(Regs& r) {
  if (r.bx == 1 || r.bx == 2) {
    auto* p = static_cast<const uint8_t*>(r.ptr);
    for (uint16_t i = 0; i < r.cx; ++i) console_out_(p[i]);
    r.ax = r.cx;
    return;
  }
  fail(r, dos_error::INVALID_HANDLE);
}
void Dos::seek(Regs& r) { fail(r, dos_error::INVALID_HANDLE); }
void Dos::remove(Regs& r) { fail(r, dos_error::FILE_NOT_FOUND); }
void Dos::lock_region(Regs& r) { fail(r, dos_error::INVALID_HANDLE); }
void Dos::exec(Regs& r) { fail(r, dos_error::FILE_NOT_FOUND); }

}  // namespace pc
