// The emulated PC the door runs on: interrupt flag, 256 interrupt vectors, the port bus,
// the 8259, the timer tick (IRQ 0), the text screen, the BIOS keyboard buffer and DOS.
//
// There are no threads. Pending hardware interrupts are delivered at interrupt points:
// every port access, every software interrupt (BIOS and DOS calls), every wait and idle.
// The machine's time moves on at the software interrupts, waits and idles, and for a program
// that stays at the ports, after BUS_MOMENT accesses with no such moment between.
// When the flag is set and the PIC has an unmasked request, the vector's handler runs with
// the flag clear and the flag is restored after it, so a handler may sti and be nested as
// on the PC. Time comes from a host clock: real, or simulated for tests (where waits and
// idles move time forward, delivering each tick in turn).
#pragma once
#include <array>
#include <csignal>
#include <cstdint>
#include <functional>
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
  // An access to the PC's I/O bus takes about a microsecond: a program busy at the ports lets
  // time pass as one that waits does. This many accesses, some 80 us of bus time (about a
  // character time at 115 200 bit/s), are a moment of the machine's time.
  static constexpr uint32_t BUS_MOMENT = 81;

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
  // A handler may replace its own vector while it runs: the one replaced is kept alive.
  Handler get_vector(uint8_t n) const { return vectors_[n]; }
  void set_vector(uint8_t n, Handler h);
  // Software interrupt: an interrupt point, then the handler with the flag clear.
  void int86(uint8_t n, Regs& r) {
    interrupt_point();
    bool was = interrupt_flag_;
    interrupt_flag_ = false;
    call_vector(n, r);
    interrupt_flag_ = was;
  }

  // Port bus: a table of the PC's ports 0-3FFh, each slot holding the register's own read
  // and write (a port with nothing behind it reads 0FFh). Between waits no clock is read:
  // devices are brought up to time when the clock's flag says a moment has come (a tick, a
  // poll of the host), so an access costs a flag test, a count of the bus time, a call
  // through the table and a test for a pending interrupt.
  uint8_t inp(uint16_t port) {
    if (clock_flag_) service_devices_now();
    if (--bus_accesses_left_ == 0) [[unlikely]]
      bus_moment();
    uint8_t value;
    if (port < PORT_TABLE) [[likely]] {
      const PortSlot& slot = port_table_[port];
      value = slot.access.read(slot.device, slot.offset);
    } else {
      value = read_slow(port);
    }
    deliver_if_pending();
    return value;
  }
  void outp(uint16_t port, uint8_t value) {
    if (clock_flag_) service_devices_now();
    if (--bus_accesses_left_ == 0) [[unlikely]]
      bus_moment();
    if (port < PORT_TABLE) [[likely]] {
      const PortSlot& slot = port_table_[port];
      slot.access.write(slot.device, slot.offset, value);
    } else {
      write_slow(port, value);
    }
    deliver_if_pending();
  }
  // A read without side effects (no interrupt point, no register change), for code that
  // only plans ahead, as a debugger reads a port.
  uint8_t peek(uint16_t port) const;
  void map_ports(uint16_t first, uint16_t count, PortDevice* device);
  void unmap_ports(PortDevice* device);
  void add_device(TimedDevice* device);
  void remove_device(TimedDevice* device);

  // Delivers what is pending: devices brought up to time when due, the tick, hardware
  // interrupts, a Ctrl-Break.
  void interrupt_point() {
    if (clock_flag_)
      service_devices_now();
    else if (catch_up_due_)
      catch_up_devices();
    deliver_if_pending();
  }
  // A device holds something back until the machine's time moves on: its catch_up() runs
  // at the next interrupt point outside the port bus (a software interrupt, a wait, an
  // idle), service of the devices or moment of bus time, whichever comes first.
  void catch_up_later() { catch_up_due_ = true; }
  // The time-slice release (int 2Fh, AX=1680h): sleep until a device has input, a device
  // event or the next tick is due (a simulated clock jumps there), then deliver.
  void idle();
  // The owner of the tick handler may tell how many of the coming ticks its handler would
  // only count: nothing outside the machine could tell them delivered on time from
  // delivered late. On the real clock the machine then sleeps past them (and past no
  // change of the DOS clock's minute) and delivers them on waking, each in turn and in
  // order, before the devices are brought up to time. Without it every tick wakes it.
  using QuietTicks = std::function<uint32_t()>;
  void set_quiet_ticks(QuietTicks f) { quiet_ticks_ = std::move(f); }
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
  // HOST_LINE_* bits of the device at `port` (device.h).
  uint8_t host_line_state(uint16_t port) const {
    if (port >= PORT_TABLE) return device_at(port) ? device_at(port)->host_line_state() : 0;
    return port_table_[port].device ? port_table_[port].device->host_line_state() : 0;
  }
  // The device answering at `port`, nullptr where the bus floats.
  PortDevice* device_at(uint16_t port) const;

 private:
  void install_bios();
  void call_vector(uint8_t n, Regs& r) {
    const Handler& h = vectors_[n];
    if (h) h.call_set(r);
  }
  void service_devices_now();
  void catch_up_devices();
  [[gnu::cold, gnu::noinline]] void bus_moment();
  void serve_now() {
    service_devices_now();
    deliver_hardware_interrupts();
  }
  void raise_ticks_due(uint64_t now);
  void deliver_if_pending() {
    if (interrupt_flag_ && (pic_.has_request() || break_pending_)) deliver_hardware_interrupts();
  }
  void deliver_hardware_interrupts();
  uint8_t read_slow(uint16_t port);
  void write_slow(uint16_t port, uint8_t value);
  void rebuild_port_table();
  uint64_t next_wakeup(uint64_t now);
  void sleep_until(uint64_t wake_ns);

  // What every interrupt point and handler call reads, together at the front.
  host::Clock& clock_;
  const bool simulated_;
  bool interrupt_flag_ = true;
  bool break_pending_ = false;
  bool catch_up_due_ = false;
  uint32_t bus_accesses_left_ = BUS_MOMENT;  // until the next moment of bus time
  // The clock's flag, kept here: raised when a moment asked for has come; always up on a
  // simulated clock, whose time stands still between waits (so every interrupt point serves).
  volatile std::sig_atomic_t clock_flag_ = 1;
  bool clock_raises_flag_ = false;  // else it stays up: every interrupt point serves
  Pic pic_;
  // Every handler a vector has let go, kept while the machine lives: one may be running when
  // it is replaced (a program sets its vectors a few times a run, so this stays small).
  std::vector<Handler> retired_;
  std::array<Handler, 256> vectors_;
  std::vector<std::pair<uint16_t, std::pair<uint16_t, PortDevice*>>> ports_;
  static constexpr uint32_t PORT_TABLE = 0x400;                         // the PC's I/O ports 0-3FFh
  static uint8_t unmapped_read(PortDevice*, uint16_t) { return 0xFF; }  // the bus floats high
  static void unmapped_write(PortDevice*, uint16_t, uint8_t) {}
  struct PortSlot {
    PortAccess access{unmapped_read, unmapped_write};
    PortDevice* device = nullptr;
    uint16_t offset = 0;
  };
  std::array<PortSlot, PORT_TABLE> port_table_{};
  std::vector<TimedDevice*> devices_;
  // The 8259's two ports in the port table.
  struct PicPorts final : PortDevice {
    explicit PicPorts(Pic& p) : pic(p) {}
    uint8_t read_port(uint16_t offset) override {
      return pic.read(uint16_t(Pic::COMMAND_PORT + offset));
    }
    void write_port(uint16_t offset, uint8_t value) override {
      pic.write(uint16_t(Pic::COMMAND_PORT + offset), value);
    }
    // Reading the 8259 changes nothing: a look is a read.
    uint8_t peek_port(uint16_t offset) const override {
      return pic.read(uint16_t(Pic::COMMAND_PORT + offset));
    }
    PortAccess port_access(uint16_t) const override { return {read, write}; }
    static uint8_t read(PortDevice* d, uint16_t offset) {
      return static_cast<PicPorts*>(d)->read_port(offset);
    }
    static void write(PortDevice* d, uint16_t offset, uint8_t value) {
      static_cast<PicPorts*>(d)->write_port(offset, value);
    }
    Pic& pic;
  } pic_ports_{pic_};
  Video video_;
  Keyboard keyboard_;
  std::unique_ptr<AnsiConsole> console_;
  std::unique_ptr<Dos> dos_;
  // Between waits on the real clock devices are brought up to time this often (a poll of
  // the host for the caller's keys and modem lines), and at every tick.
  static constexpr uint64_t SERVICE_INTERVAL_NS = 1'000'000;
  static constexpr uint64_t MAX_QUIET_TICKS = 1u << 20;
  // Waking just after the DOS clock's minute has changed, not just before.
  static constexpr uint64_t WALL_MINUTE_MARGIN_NS = 20'000'000;
  bool raising_ticks_ = false;
  QuietTicks quiet_ticks_;
  std::function<void()> bios_wait_;  // int 16h waiting for a key
  uint64_t next_wall_minute_ns_ = 0;
  std::vector<pollfd> wait_fds_;
  uint64_t next_tick_ns_ = 0;
  uint64_t ticks_ = 0;
  uint32_t bios_ticks_ = 0;
};

// The machine the door layer's platform calls reach; set by main and by each test.
extern Machine* current_machine;
inline Machine& machine() {
  return *current_machine;
}
void set_machine(Machine* m);

}  // namespace pc
