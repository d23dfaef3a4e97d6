// The caller's line as the UART's line side sees it: bytes in and out, the modem's DCD,
// CTS and DSR, and the DTR and RTS the UART drives. Back ends: a real serial port, a socket
// or standard I/O, a scripted line for tests; a telnet codec can sit on any of them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace host {

class Line {
 public:
  virtual ~Line() = default;
  // Fills the front of `into` with received bytes without waiting; returns how many.
  virtual size_t read(std::span<uint8_t> into) = 0;
  // Hands bytes to the line; returns how many it took (fewer when it cannot take more now).
  virtual size_t write(std::span<const uint8_t> bytes) = 0;
  // The same for a pointer and a length (a back end brings these in with `using`).
  size_t read(uint8_t* buf, size_t max) { return read(std::span(buf, max)); }
  size_t write(const uint8_t* buf, size_t len) { return write(std::span(buf, len)); }
  virtual bool dcd() const = 0;
  virtual bool cts() const = 0;
  virtual bool dsr() const = 0;
  virtual void set_dtr(bool on) = 0;
  virtual void set_rts(bool on) = 0;
  // The line is gone for good (end of file, a read or write error, a closed connection, a
  // hang-up with no modem behind it): nothing more comes in, what is sent goes nowhere, and
  // there is no modem left to wait for or to hang up.
  virtual bool gone() const { return false; }
  // The host says the caller hung up (a hang-up signal). A line with no modem behind it is
  // gone from then on; a modem line stays open, so that the door can still hang it up.
  virtual void hang_up() {}
  // Nanoseconds one character takes on the wire; 0 for a line without a pace of its own.
  virtual uint64_t char_time_ns() const { return 0; }
  // A descriptor that becomes readable when bytes (or a hang-up) arrive, or -1.
  virtual int wait_fd() const { return -1; }
  // Pushes buffered output to the host.
  virtual void flush() {}
  // For lines that change by themselves over time (scripted lines): called at interrupt
  // points with the time, and asked when they next change.
  virtual void service(uint64_t /*now_ns*/) {}
  virtual uint64_t next_event_ns(uint64_t /*now_ns*/) const { return UINT64_MAX; }
};

}  // namespace host
