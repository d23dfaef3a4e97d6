// What the machine knows of its devices: port-mapped registers, and devices that must be
// brought up to time at every interrupt point (UARTs, the sysop's keyboard and screen).
#pragma once
#include <cstdint>
#include <limits>

namespace pc {

// What the host knows of the line behind a serial port that no UART register shows: the
// caller hung up for good (a hang-up signal, or the line is gone), and the line itself is
// gone (closed or failed: no modem there to wait for or to hang up).
constexpr uint8_t HOST_LINE_HUNG_UP = 0x01, HOST_LINE_GONE = 0x02;

class PortDevice;

// What the port bus calls for one port: a register's own read and write, so that an access
// costs one call through the table. `offset` is the port's place in the device's range.
struct PortAccess {
  uint8_t (*read)(PortDevice* device, uint16_t offset);
  void (*write)(PortDevice* device, uint16_t offset, uint8_t value);
};

class PortDevice {
 public:
  // HOST_LINE_* bits for a serial port's line; 0 for every other device.
  virtual uint8_t host_line_state() const { return 0; }
  virtual ~PortDevice() = default;
  virtual uint8_t read_port(uint16_t offset) = 0;
  virtual void write_port(uint16_t offset, uint8_t value) = 0;
  // The value a read would give, without any of its side effects.
  virtual uint8_t peek_port(uint16_t /*offset*/) const { return 0xFF; }
  // The calls the bus makes for the register at `offset`: by default the two above. A
  // device whose registers are touched for every byte answers them with functions of
  // their own.
  virtual PortAccess port_access(uint16_t /*offset*/) const {
    return {virtual_read, virtual_write};
  }

 private:
  static uint8_t virtual_read(PortDevice* d, uint16_t offset) { return d->read_port(offset); }
  static void virtual_write(PortDevice* d, uint16_t offset, uint8_t value) {
    d->write_port(offset, value);
  }
};

class TimedDevice {
 public:
  static constexpr uint64_t NEVER = std::numeric_limits<uint64_t>::max();
  virtual ~TimedDevice() = default;
  // Catch up with the clock: take bytes from the host, move the transmitter on, raise lines.
  virtual void service(uint64_t now_ns) = 0;
  // When the device next has something to do by itself (for idle waits); NEVER when only
  // outside input can wake it.
  virtual uint64_t next_event_ns(uint64_t /*now_ns*/) const { return NEVER; }
  // A host descriptor whose readability should wake an idle machine, or -1.
  virtual int wait_fd() const { return -1; }
  // Called when the machine is about to sleep (flush pending output to the host).
  virtual void before_idle() {}
  // The machine's time has moved on (an interrupt point outside the port bus, or a moment of
  // bus time) after the device asked for it with Machine::catch_up_later: it does what it
  // held back until then.
  virtual void catch_up() {}
};

}  // namespace pc
