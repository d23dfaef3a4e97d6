#include "pc/machine.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

namespace pc {

namespace {
constexpr uint8_t VEC_TICK = 0x08, VEC_VIDEO = 0x10, VEC_KEYBOARD = 0x16, VEC_DOS = 0x21,
                  VEC_BREAK = 0x23, VEC_MULTIPLEX = 0x2F;
}  // namespace

Machine* current_machine = nullptr;
void set_machine(Machine* m) { current_machine = m; }

Machine::Machine(host::Clock& clock) : clock_(clock), simulated_(clock.simulated()) {
  console_ = std::make_unique<AnsiConsole>(
      [this](Regs& r) { int86(VEC_VIDEO, r); },
      [this](uint16_t key) { keyboard_.push(key); });
  dos_ = std::make_unique<Dos>(
      clock_, [this](uint8_t ch) { console_->output(ch); },
      [this](uint8_t n) -> Handler& { return vectors_[n]; });
  next_tick_ns_ = clock_.now_ns() + TICK_NS;
  map_ports(Pic::COMMAND_PORT, 2, &pic_ports_);
  install_bios();
}

Machine::~Machine() {
  if (current_machine == this) current_machine = nullptr;
}

void Machine::install_bios() {
  vectors_[VEC_TICK] = [this](Regs&) {
    if (++bios_ticks_ >= TICKS_PER_DAY) bios_ticks_ = 0;
    outp(Pic::COMMAND_PORT, Pic::NONSPECIFIC_EOI);
  };
  // The other hardware interrupts: the BIOS only acknowledges them.
  for (uint8_t v = 0x09; v <= 0x0F; ++v)
    vectors_[v] = [this](Regs&) { outp(Pic::COMMAND_PORT, Pic::NONSPECIFIC_EOI); };
  vectors_[VEC_VIDEO] = [this](Regs& r) { video_.bios_int10(r); };
  vectors_[VEC_KEYBOARD] = [this](Regs& r) {
    keyboard_.bios_int16(r, [this] {
      bool was = interrupt_flag_;
      interrupt_flag_ = true;  // the BIOS waits with interrupts on
      idle();
      interrupt_flag_ = was;
    });
  };
  vectors_[VEC_DOS] = [this](Regs& r) { dos_->int21(r); };
  // DOS's own Ctrl-Break handler ends the program.
  vectors_[VEC_BREAK] = [](Regs&) { throw ProcessExit{1}; };
  vectors_[VEC_MULTIPLEX] = [this](Regs& r) {
    if (r.ax == 0x1680) {
      bool was = interrupt_flag_;
      interrupt_flag_ = true;
      idle();
      interrupt_flag_ = was;
      r.set_al(0);
    }
  };
}

void Machine::int86(uint8_t n, Regs& r) {
  interrupt_point();
  Handler h = vectors_[n];
  bool was = interrupt_flag_;
  interrupt_flag_ = false;
  if (h) h(r);
  interrupt_flag_ = was;
}

void Machine::map_ports(uint16_t first, uint16_t count, PortDevice* device) {
  ports_.push_back({first, {count, device}});
  rebuild_port_table();
}

void Machine::rebuild_port_table() {
  port_table_.fill(PortSlot{});
  // Earlier mappings win, as the search over ports_ does.
  for (auto it = ports_.rbegin(); it != ports_.rend(); ++it)
    for (uint32_t p = it->first; p < uint32_t(it->first) + it->second.first && p < PORT_TABLE; ++p)
      port_table_[p] = PortSlot{it->second.second, uint16_t(p - it->first)};
}

void Machine::unmap_ports(PortDevice* device) {
  std::erase_if(ports_, [device](const auto& p) { return p.second.second == device; });
  rebuild_port_table();
}

void Machine::add_device(TimedDevice* device) { devices_.push_back(device); }

void Machine::remove_device(TimedDevice* device) {
  devices_.erase(std::remove(devices_.begin(), devices_.end(), device), devices_.end());
}

uint8_t Machine::read_slow(uint16_t port) {
  if (port == Pic::COMMAND_PORT || port == Pic::MASK_PORT) return pic_.read(port);
  for (auto& [first, entry] : ports_)
    if (port >= first && port < first + entry.first)
      return entry.second->read_port(uint16_t(port - first));
  return 0xFF;  // nothing there: the bus floats high
}

void Machine::write_slow(uint16_t port, uint8_t value) {
  if (port == Pic::COMMAND_PORT || port == Pic::MASK_PORT) {
    pic_.write(port, value);
    return;
  }
  for (auto& [first, entry] : ports_)
    if (port >= first && port < first + entry.first) {
      entry.second->write_port(uint16_t(port - first), value);
      return;
    }
}

void Machine::service_devices_now() {
  points_since_clock_ = 0;
  uint64_t now = clock_.now_ns();
  // On the real clock devices catch up at most every SERVICE_INTERVAL_NS: their service
  // may ask the host (a system call), and port accesses come millions of times a second.
  // Idle and waits always serve them. Simulated time stands still between waits, so there
  // every interrupt point serves them.
  if (simulated_ || now >= next_service_ns_) {
    next_service_ns_ = now + SERVICE_INTERVAL_NS;
    // By index: a device may add or remove devices while it is served.
    for (size_t i = 0; i < devices_.size(); ++i) devices_[i]->service(now);
  }
  if (now >= next_tick_ns_) {
    pic_.set_line(0, true);
    pic_.set_line(0, false);
    ++ticks_;
    next_tick_ns_ += TICK_NS;
    // Ticks that fell while interrupts were held off merge into one request, as on the PC.
    if (now >= next_tick_ns_) next_tick_ns_ = now + TICK_NS - (now - next_tick_ns_) % TICK_NS;
  }
}

void Machine::deliver_hardware_interrupts() {
  while (interrupt_flag_) {
    int irq = pic_.pending();
    if (irq < 0) break;
    pic_.acknowledge(irq);
    Handler h = vectors_[uint8_t(8 + irq)];
    Regs r;
    interrupt_flag_ = false;
    if (h) h(r);
    interrupt_flag_ = true;
  }
  if (break_pending_ && interrupt_flag_) {
    break_pending_ = false;
    Handler h = vectors_[VEC_BREAK];
    Regs r;
    interrupt_flag_ = false;
    if (h) h(r);
    interrupt_flag_ = true;
  }
}

void Machine::interrupt_point() {
  service_devices();
  deliver_hardware_interrupts();
}

uint64_t Machine::next_wakeup() const {
  uint64_t now = clock_.now_ns();
  uint64_t next = next_tick_ns_;
  for (TimedDevice* d : devices_) next = std::min(next, d->next_event_ns(now));
  return std::max(next, now);
}

void Machine::idle() {
  next_service_ns_ = 0;
  points_since_clock_ = POINTS_PER_CLOCK_READ;
  interrupt_point();
  for (size_t i = 0; i < devices_.size(); ++i) devices_[i]->before_idle();
  uint64_t wake = next_wakeup();
  if (clock_.simulated()) {
    clock_.advance_to(wake);
  } else {
    std::vector<pollfd> fds;
    for (TimedDevice* d : devices_)
      if (int fd = d->wait_fd(); fd >= 0) fds.push_back(pollfd{fd, POLLIN, 0});
    uint64_t now = clock_.now_ns();
    if (wake > now) {
      uint64_t wait = wake - now;
      timespec ts{time_t(wait / 1000000000ull), long(wait % 1000000000ull)};
      ppoll(fds.data(), fds.size(), &ts, nullptr);
    }
  }
  next_service_ns_ = 0;
  points_since_clock_ = POINTS_PER_CLOCK_READ;
  interrupt_point();
}

void Machine::wait_ms(uint32_t ms) {
  uint64_t target = clock_.now_ns() + uint64_t(ms) * 1000000ull;
  for (;;) {
    next_service_ns_ = 0;
  points_since_clock_ = POINTS_PER_CLOCK_READ;
    interrupt_point();
    uint64_t now = clock_.now_ns();
    if (now >= target) break;
    for (size_t i = 0; i < devices_.size(); ++i) devices_[i]->before_idle();
    uint64_t wake = std::min(next_wakeup(), target);
    if (clock_.simulated()) {
      clock_.advance_to(wake);
    } else if (wake > now) {
      std::vector<pollfd> fds;
      for (TimedDevice* d : devices_)
        if (int fd = d->wait_fd(); fd >= 0) fds.push_back(pollfd{fd, POLLIN, 0});
      uint64_t wait = wake - now;
      timespec ts{time_t(wait / 1000000000ull), long(wait % 1000000000ull)};
      ppoll(fds.data(), fds.size(), &ts, nullptr);
    }
  }
}

void Machine::serve_until_readable(int fd) {
  bool was = interrupt_flag_;
  interrupt_flag_ = true;
  for (;;) {
    next_service_ns_ = 0;
    points_since_clock_ = POINTS_PER_CLOCK_READ;
    interrupt_point();
    for (size_t i = 0; i < devices_.size(); ++i) devices_[i]->before_idle();
    std::vector<pollfd> fds{pollfd{fd, POLLIN, 0}};
    for (TimedDevice* d : devices_)
      if (int dfd = d->wait_fd(); dfd >= 0) fds.push_back(pollfd{dfd, POLLIN, 0});
    uint64_t now = clock_.now_ns(), wake = next_wakeup();
    uint64_t wait = wake > now ? wake - now : 0;
    timespec ts{time_t(wait / 1000000000ull), long(wait % 1000000000ull)};
    auto slept_from = std::chrono::steady_clock::now();
    int n = ppoll(fds.data(), fds.size(), &ts, nullptr);
    if (n < 0 && errno != EINTR) break;
    if (simulated_) {
      auto slept = std::chrono::steady_clock::now() - slept_from;
      clock_.advance_to(std::min(wake, now + uint64_t(std::chrono::nanoseconds(slept).count())));
    }
    if (n > 0 && fds[0].revents) break;
  }
  interrupt_flag_ = was;
}

}  // namespace pc
