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
void set_machine(Machine* m) {
  current_machine = m;
}

Machine::Machine(host::Clock& clock) : clock_(clock), simulated_(clock.simulated()) {
  clock_raises_flag_ = clock_.attach_flag(&clock_flag_);
  console_ = std::make_unique<AnsiConsole>(*this);
  dos_ = std::make_unique<Dos>(
      clock_, *console_, [this](uint8_t n) { return get_vector(n); },
      [this](uint8_t n, const Handler& h) { set_vector(n, h); });
  next_tick_ns_ = clock_.now_ns() + TICK_NS;
  map_ports(Pic::COMMAND_PORT, 2, &pic_ports_);
  install_bios();
}

Machine::~Machine() {
  clock_.detach_flag(&clock_flag_);
  if (current_machine == this) current_machine = nullptr;
}

void Machine::set_vector(uint8_t n, Handler h) {
  // A handler that replaces its own vector goes on running what it was.
  retired_.push_back(std::move(vectors_[n]));
  vectors_[n] = std::move(h);
}

void Machine::install_bios() {
  set_vector(VEC_TICK, [this](Regs&) {
    if (++bios_ticks_ >= TICKS_PER_DAY) bios_ticks_ = 0;
    outp(Pic::COMMAND_PORT, Pic::NONSPECIFIC_EOI);
  });
  // The other hardware interrupts: the BIOS only acknowledges them.
  for (uint8_t v = 0x09; v <= 0x0F; ++v)
    set_vector(v, [this](Regs&) { outp(Pic::COMMAND_PORT, Pic::NONSPECIFIC_EOI); });
  set_vector(VEC_VIDEO, [this](Regs& r) { video_.bios_int10(r); });
  bios_wait_ = [this] {
    bool was = interrupt_flag_;
    interrupt_flag_ = true;  // the BIOS waits with interrupts on
    idle();
    interrupt_flag_ = was;
  };
  set_vector(VEC_KEYBOARD, [this](Regs& r) { keyboard_.bios_int16(r, bios_wait_); });
  set_vector(VEC_DOS, [this](Regs& r) { dos_->int21(r); });
  // DOS's own Ctrl-Break handler ends the program.
  set_vector(VEC_BREAK, [](Regs&) { throw ProcessExit{1}; });
  set_vector(VEC_MULTIPLEX, [this](Regs& r) {
    if (r.ax == 0x1680) {
      bool was = interrupt_flag_;
      interrupt_flag_ = true;
      idle();
      interrupt_flag_ = was;
      r.set_al(0);
    }
  });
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
      port_table_[p] = PortSlot{it->second.second->port_access(uint16_t(p - it->first)),
                                it->second.second, uint16_t(p - it->first)};
}

void Machine::unmap_ports(PortDevice* device) {
  std::erase_if(ports_, [device](const auto& p) { return p.second.second == device; });
  rebuild_port_table();
}

PortDevice* Machine::device_at(uint16_t port) const {
  for (const auto& [first, entry] : ports_)
    if (port >= first && port < first + entry.first) return entry.second;
  return nullptr;
}

void Machine::add_device(TimedDevice* device) {
  devices_.push_back(device);
}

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

uint8_t Machine::peek(uint16_t port) const {
  if (port < PORT_TABLE && port_table_[port].device)
    return port_table_[port].device->peek_port(port_table_[port].offset);
  return 0xFF;
}

void Machine::raise_ticks_due(uint64_t now) {
  // Each tick that has come is raised and taken in turn, so a handler that counts them
  // counts every one. Ticks that fall while the CPU cannot take them (interrupts held off,
  // the timer masked or still in service) merge into one request, as on the PC.
  raising_ticks_ = true;
  while (now >= next_tick_ns_) {
    pic_.pulse(0);
    ++ticks_;
    next_tick_ns_ += TICK_NS;
    if (now < next_tick_ns_) break;
    if (interrupt_flag_) deliver_hardware_interrupts();
    if (pic_.requests() & 1) {
      next_tick_ns_ = now + TICK_NS - (now - next_tick_ns_) % TICK_NS;
      break;
    }
  }
  raising_ticks_ = false;
}

void Machine::catch_up_devices() {
  catch_up_due_ = false;
  bus_accesses_left_ = BUS_MOMENT;  // bus time counts from the last moment
  // By index: a device may add or remove devices meanwhile.
  for (size_t i = 0; i < devices_.size(); ++i) devices_[i]->catch_up();
}

void Machine::bus_moment() {
  bus_accesses_left_ = BUS_MOMENT;
  if (catch_up_due_) catch_up_devices();
}

void Machine::service_devices_now() {
  uint64_t now = clock_.now_ns();
  catch_up_due_ = false;  // every device's service catches it up
  bus_accesses_left_ = BUS_MOMENT;
  if (simulated_) {
    // Simulated time stands still between waits: every interrupt point serves.
    // By index: a device may add or remove devices while it is served.
    for (size_t i = 0; i < devices_.size(); ++i) devices_[i]->service(now);
    if (now >= next_tick_ns_) {
      pic_.pulse(0);
      ++ticks_;
      next_tick_ns_ += TICK_NS;
      // Ticks that a test's jump of the clock passed over merge into one request.
      if (now >= next_tick_ns_) next_tick_ns_ = now + TICK_NS - (now - next_tick_ns_) % TICK_NS;
    }
    return;
  }
  if (clock_raises_flag_) clock_flag_ = 0;
  // Ticks first: those that came while the machine slept belong before whatever woke it.
  if (!raising_ticks_) raise_ticks_due(now);
  for (size_t i = 0; i < devices_.size(); ++i) devices_[i]->service(now);
  clock_.raise_flag_at(std::min(next_tick_ns_, now + SERVICE_INTERVAL_NS), now);
}

void Machine::deliver_hardware_interrupts() {
  while (interrupt_flag_) {
    int irq = pic_.pending();
    if (irq < 0) break;
    pic_.acknowledge(irq);
    Regs r;
    interrupt_flag_ = false;
    call_vector(uint8_t(8 + irq), r);
    interrupt_flag_ = true;
  }
  if (break_pending_ && interrupt_flag_) {
    break_pending_ = false;
    Regs r;
    interrupt_flag_ = false;
    call_vector(VEC_BREAK, r);
    interrupt_flag_ = true;
  }
}

uint64_t Machine::next_wakeup(uint64_t now) {
  uint64_t next = next_tick_ns_;
  if (!simulated_ && quiet_ticks_) {
    uint64_t quiet = std::min<uint64_t>(quiet_ticks_(), MAX_QUIET_TICKS);
    if (quiet > 0) {
      next += quiet * TICK_NS;
      // A program may watch the DOS clock: its minute changes are never slept past.
      if (now >= next_wall_minute_ns_) {
        host::WallTime w = clock_.wall_time();
        uint64_t into_minute_ms = uint64_t(w.second) * 1000 + uint64_t(w.hundredths) * 10;
        next_wall_minute_ns_ = now +
                               (60'000 - std::min<uint64_t>(into_minute_ms, 59'999)) * 1'000'000 +
                               WALL_MINUTE_MARGIN_NS;
      }
      next = std::min(next, next_wall_minute_ns_);
    }
  }
  for (TimedDevice* d : devices_) next = std::min(next, d->next_event_ns(now));
  return std::max(next, now);
}

void Machine::sleep_until(uint64_t wake_ns) {
  if (simulated_) {
    clock_.advance_to(wake_ns);
    return;
  }
  wait_fds_.clear();
  for (TimedDevice* d : devices_)
    if (int fd = d->wait_fd(); fd >= 0) wait_fds_.push_back(pollfd{fd, POLLIN, 0});
  clock_.sleep_until(wait_fds_.data(), wait_fds_.size(), wake_ns);
}

void Machine::idle() {
  serve_now();
  for (size_t i = 0; i < devices_.size(); ++i) devices_[i]->before_idle();
  sleep_until(next_wakeup(clock_.now_ns()));
  serve_now();
}

void Machine::wait_ms(uint32_t ms) {
  uint64_t target = clock_.now_ns() + uint64_t(ms) * 1000000ull;
  for (;;) {
    serve_now();
    uint64_t now = clock_.now_ns();
    if (now >= target) break;
    for (size_t i = 0; i < devices_.size(); ++i) devices_[i]->before_idle();
    sleep_until(std::min(next_wakeup(now), target));
  }
}

void Machine::serve_until_readable(int fd) {
  bool was = interrupt_flag_;
  interrupt_flag_ = true;
  for (;;) {
    serve_now();
    for (size_t i = 0; i < devices_.size(); ++i) devices_[i]->before_idle();
    wait_fds_.assign(1, pollfd{fd, POLLIN, 0});
    for (TimedDevice* d : devices_)
      if (int dfd = d->wait_fd(); dfd >= 0) wait_fds_.push_back(pollfd{dfd, POLLIN, 0});
    uint64_t now = clock_.now_ns(), wake = next_wakeup(now);
    int n;
    if (simulated_) {
      uint64_t wait = wake > now ? wake - now : 0;
      timespec ts{time_t(wait / 1000000000ull), long(wait % 1000000000ull)};
      auto slept_from = std::chrono::steady_clock::now();
      n = ppoll(wait_fds_.data(), wait_fds_.size(), &ts, nullptr);
      auto slept = std::chrono::steady_clock::now() - slept_from;
      clock_.advance_to(std::min(wake, now + uint64_t(std::chrono::nanoseconds(slept).count())));
    } else {
      n = clock_.sleep_until(wait_fds_.data(), wait_fds_.size(), wake);
    }
    if (n < 0 && errno != EINTR) break;
    if (n > 0 && wait_fds_[0].revents) break;
  }
  interrupt_flag_ = was;
}

}  // namespace pc
