// The emulated PC the door runs on: interrupt flag, 256 interrupt vectors, the port bus,
// the 8259, the timer tick (IRQ 0), the text screen, the BIOS keyboard buffer and DOS.
//
// There are no threads. Pending hardware interrupts are delivered at interrupt points:
// every port access, every software interrupt (BIOS and DOS calls), every wait and idle.
// When the flag is set and the PIC has an unmasked request, the vector's handler runs with
// the flag clear and the flag is restored after it, so a handler may sti and be nested as
// on the PC. Time comes from a host clock: real, or simulated for tests (where waits and
// idles move time forward, delivering each tick in turn).
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/clock.h"
#include "pc/ansi_console.h"
#include "pc/device.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/pic.h"
#include "pc/regs.h"
#include "pc/video.h"

namespace pc {

class Machine {
 public:
  // 65536 / 1193182 s between timer interrupts.
  static constexpr uint64_t TICK_NS = 54925494;
  static constexpr uint32_t TICKS_PER_DAY = 1573040;

  explicit Machine(host::Clock& clock);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  host::Clock& clock() { return clock_; }
  Pic& pic() { return pic_; }
  Video& video() { return video_; }
  const Video& video() const { return video_; }
  Keyboard& keyboard() { return keyboard_; }
  Dos& dos() { return *dos_; }
  AnsiConsole& console() { return *console_; }

  // Interrupt flag.
  void cli() { interrupt_flag_ = false; }
  void sti() { interrupt_flag_ = true; }
  bool interrupt_flag() const { return interrupt_flag_; }
  // Interrupts off for a scope; the flag is put back as it was.
  class InterruptsOff {
   public:
    explicit InterruptsOff(Machine& m) : m_(m), was_(m.interrupt_flag_) { m.cli(); }
    ~InterruptsOff() { m_.interrupt_flag_ = was_; }
    InterruptsOff(const InterruptsOff&) = delete;
    InterruptsOff& operator=(const InterruptsOff&) = delete;

   private:
    Machine& m_;
    bool was_;
  };

  // Vector table. Chaining to a previous handler is calling the handler saved from here.
  Handler get_vector(uint8_t n) const { return vectors_[n]; }
  void set_vector(uint8_t n, Handler h) { vectors_[n] = std::move(h); }
  // Software interrupt: an interrupt point, then the handler with the flag clear.
  void int86(uint8_t n, Regs& r);

  // Port bus. The fast path (a port of the table, nothing pending) stays inline: the serial
  // driver makes a dozen accesses for every byte it sends.
  uint8_t inp(uint16_t port) {
    service_devices();
    uint8_t value;
    if (port < PORT_TABLE && port_table_[port].device)
      value = port_table_[port].device->read_port(port_table_[port].offset);
    else
      value = read_slow(port);
    deliver_if_pending();
    return value;
  }
  void outp(uint16_t port, uint8_t value) {
    service_devices();
    if (port < PORT_TABLE && port_table_[port].device)
      port_table_[port].device->write_port(port_table_[port].offset, value);
    else
      write_slow(port, value);
    deliver_if_pending();
  }
  void map_ports(uint16_t first, uint16_t count, PortDevice* device);
  void unmap_ports(PortDevice* device);
  void add_device(TimedDevice* device);
  void remove_device(TimedDevice* device);

  // Delivers what is pending: devices brought up to time, the tick, hardware interrupts,
  // a Ctrl-Break.
  void interrupt_point();
  // The time-slice release (int 2Fh, AX=1680h): sleep until a device has input, a device
  // event or the next tick is due (a simulated clock jumps there), then deliver.
  void idle();
  // Lets `ms` milliseconds pass, interrupts delivered meanwhile (the flag as it stands).
  void wait_ms(uint32_t ms);
  // While the program waits for something outside the PC (a child program ending): devices
  // and hardware interrupts are served, the flag set, sleeping between as idle() does,
  // until host descriptor `fd` is readable. A simulated clock moves with the time slept.
  void serve_until_readable(int fd);
  // Ctrl-Break: vector 23h is called at the next interrupt point.
  void request_break() { break_pending_ = true; }
  // BIOS time of day, as the default tick handler counts it.
  uint32_t bios_ticks() const { return bios_ticks_; }
  uint64_t ticks_delivered() const { return ticks_; }

 private:
  void install_bios();
  // Reading the real clock costs more than a port access; between waits it is read only at
  // every POINTS_PER_CLOCK_READth interrupt point (a few microseconds apart at most).
  void service_devices() {
    if (!simulated_ && ++points_since_clock_ < POINTS_PER_CLOCK_READ) return;
    service_devices_now();
  }
  void service_devices_now();
  void deliver_if_pending() {
    if (interrupt_flag_ && (pic_.has_request() || break_pending_)) deliver_hardware_interrupts();
  }
  void deliver_hardware_interrupts();
  uint8_t read_slow(uint16_t port);
  void write_slow(uint16_t port, uint8_t value);
  void rebuild_port_table();
  uint64_t next_wakeup() const;

  host::Clock& clock_;
  const bool simulated_;
  bool interrupt_flag_ = true;
  std::array<Handler, 256> vectors_;
  std::vector<std::pair<uint16_t, std::pair<uint16_t, PortDevice*>>> ports_;
  static constexpr uint32_t PORT_TABLE = 0x400;  // the PC's I/O ports 0-3FFh
  struct PortSlot {
    PortDevice* device = nullptr;
    uint16_t offset = 0;
  };
  std::array<PortSlot, PORT_TABLE> port_table_{};
  std::vector<TimedDevice*> devices_;
  Pic pic_;
  // The 8259's two ports in the port table.
  struct PicPorts final : PortDevice {
    explicit PicPorts(Pic& p) : pic(p) {}
    uint8_t read_port(uint16_t offset) override {
      return pic.read(uint16_t(Pic::COMMAND_PORT + offset));
    }
    void write_port(uint16_t offset, uint8_t value) override {
      pic.write(uint16_t(Pic::COMMAND_PORT + offset), value);
    }
    Pic& pic;
  } pic_ports_{pic_};
  Video video_;
  Keyboard keyboard_;
  std::unique_ptr<AnsiConsole> console_;
  std::unique_ptr<Dos> dos_;
  static constexpr uint64_t SERVICE_INTERVAL_NS = 20000;
  static constexpr int POINTS_PER_CLOCK_READ = 32;
  int points_since_clock_ = 0;
  uint64_t next_service_ns_ = 0;
  uint64_t next_tick_ns_ = 0;
  uint64_t ticks_ = 0;
  uint32_t bios_ticks_ = 0;
  bool break_pending_ = false;
};

// The machine the door layer's platform calls reach; set by main and by each test.
extern Machine* current_machine;
inline Machine& machine() {
  return *current_machine;
}
void set_machine(Machine* m);

}  // namespace pc
