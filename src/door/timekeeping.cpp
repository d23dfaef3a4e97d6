// Clock texts, minutes left, the BBS event limit, and the tick handler that watches the
// carrier, counts idle seconds and minutes and rings the idle bells.
#include "door/timekeeping.h"

#include <algorithm>
#include <cstring>

#include "door/door_state.h"
#include "door/hardware.h"
#include "platform/platform.h"

TimerState timer_state;

namespace {

constexpr int16_t MINUTES_PER_DAY = 1440;
constexpr size_t TIME_LEFT_OFFSET = 109;  // new-layout PCBOARD.SYS: minutes remaining
constexpr uint16_t CARRIER_RECHECK_TICKS = 9;
constexpr uint16_t CARRIER_MISSES_ALLOWED = 9;
constexpr uint16_t TICKS_PER_IDLE_SECOND = 19;
constexpr uint8_t SECONDS_PER_IDLE_MINUTE = 59;
constexpr uint8_t IDLE_BELL_FROM = 2, IDLE_TIMEOUT_MINUTES = 5;
constexpr uint8_t BEL = 0x07;
constexpr int HOLDING_WAIT_PASSES = 100000;

void two_digits(char* at, int value) {
  at[0] = char('0' + (value / 10) % 10);
  at[1] = char('0' + value % 10);
}

// The decimal value of up to two leading digits.
int16_t two_digit_value(const char* p) {
  int16_t v = 0;
  for (int i = 0; i < 2 && p[i] >= '0' && p[i] <= '9'; ++i) v = int16_t(v * 10 + (p[i] - '0'));
  return v;
}

void write_le16(uint8_t* at, int16_t value) {
  at[0] = uint8_t(uint16_t(value) & 0xFF);
  at[1] = uint8_t(uint16_t(value) >> 8);
}

bool port_in_use() {
  return door.local_mode != 1 && door.port_open == 1;
}

// The bell of the idle warnings and the time-out: local always, to the caller past the
// transmit queue when no transmission is under way.
void idle_bell() {
  int10_teletype(BEL);
  if (!port_in_use() || door.tx_busy != 0) return;
  uint16_t msr_port = uint16_t(door.com_base + uart::MSR);
  if (!(inportb(msr_port) & uart::MSR_DCD) || door.idle_timed_out == 1) {
    door.call_ended = 1;
    return;
  }
  uint16_t lsr_port = uint16_t(door.com_base + uart::LSR);
  // A host line that takes nothing must not hold the tick handler for good.
  for (int pass = 0; pass < HOLDING_WAIT_PASSES; ++pass) {
    if ((inportb(lsr_port) & uart::LSR_THR_EMPTY) || door.idle_timed_out == 1) break;
  }
  outportb(uint16_t(door.com_base + uart::DATA), BEL);
}

// The handler's work on one tick.
void tick_work() {
  TimerState& t = timer_state;
  t.tick_count = uint16_t(t.tick_count + 1);
  // A closed port in remote mode has no UART to read: no carrier checks are made.
  if (port_in_use()) {
    // A line the host knows to be hung up has no carrier to come back: it is lost now.
    if (host_line_state(door.com_base) & pc::HOST_LINE_HUNG_UP) {
      door.carrier_lost = 1;
      door.call_ended = 1;
      return;
    }
    t.carrier_countdown = uint16_t(t.carrier_countdown - 1);
    if (t.carrier_countdown == 0) {
      t.carrier_countdown = CARRIER_RECHECK_TICKS;
      if (!(inportb(uint16_t(door.com_base + uart::MSR)) & uart::MSR_DCD)) {
        t.carrier_misses = uint16_t(t.carrier_misses + 1);
        if (t.carrier_misses > CARRIER_MISSES_ALLOWED) {
          door.carrier_lost = 1;
          door.call_ended = 1;
          return;
        }
      }
    }
  }
  if (t.tick_count < TICKS_PER_IDLE_SECOND) return;
  t.tick_count = 0;
  t.idle_seconds = uint8_t(t.idle_seconds + 1);
  if (t.idle_seconds < SECONDS_PER_IDLE_MINUTE) return;
  t.idle_seconds = 0;
  door.minute_tick = 1;
  t.idle_minutes = uint8_t(t.idle_minutes + 1);
  if (t.idle_minutes == IDLE_TIMEOUT_MINUTES) {
    door.idle_timed_out = 1;
    idle_bell();
    door.call_ended = 1;
  } else if (t.idle_minutes >= IDLE_BELL_FROM) {
    idle_bell();
  }
}

}  // namespace

void format_time_text(char* buffer) {
  int hour = 0, minute = 0, second = 0;
  int21_get_time(hour, minute, second);
  two_digits(buffer, hour);
  buffer[2] = ':';
  two_digits(buffer + 3, minute);
  buffer[5] = ':';
  two_digits(buffer + 6, second);
  buffer[8] = 0;
}

void format_date_text(char* buffer) {
  int year = 0, month = 0, day = 0;
  int21_get_date(year, month, day);
  two_digits(buffer, month);
  buffer[2] = '/';
  two_digits(buffer + 3, day);
  buffer[5] = '/';
  two_digits(buffer + 6, year >= 2000 ? year - 2000 : year - 1900);
  buffer[8] = 0;
}

void read_clock(char* time_text, char* date_text) {
  format_date_text(date_text);
  format_time_text(time_text);
  std::memcpy(door.start_time, time_text, sizeof door.start_time);
}

int16_t hhmm_minutes(const char* text) {
  if (!text || !text[0] || !text[1] || !text[2]) return 0;
  return int16_t(two_digit_value(text) * 60 + two_digit_value(text + 3));
}

int16_t minutes_since_start() {
  format_time_text(door.now_time);
  int16_t d = int16_t(hhmm_minutes(door.now_time) - hhmm_minutes(door.start_time));
  return d < 0 ? int16_t(d + MINUTES_PER_DAY) : d;
}

int16_t time_left() {
  return int16_t(door.minutes_left - minutes_since_start());
}

void check_time_left() {
  int16_t t = time_left();
  if ((door.dropfile_readonly & 1) == 0 && door.pcboard_old_layout == 0 && door.dropfile_image)
    write_le16(door.dropfile_image + TIME_LEFT_OFFSET, t);
  if (t + door.credit_minutes < 0) {
    door.time_expired = 1;
    door.call_ended = 1;
  }
}

int16_t minutes_to_event() {
  int16_t d = int16_t(hhmm_minutes(door.event_time) - hhmm_minutes(door.now_time));
  return d < 0 ? int16_t(d + MINUTES_PER_DAY) : d;
}

void old_pcboard_time_left() {
  format_time_text(door.now_time);
  int16_t elapsed = int16_t(hhmm_minutes(door.now_time) - hhmm_minutes(door.logon_time));
  if (elapsed < 0) elapsed = int16_t(elapsed + MINUTES_PER_DAY);
  door.minutes_left = int16_t(door.minutes_allowed - elapsed);
}

void door_delay(uint32_t ms) {
  if (port_in_use() && (host_line_state(door.com_base) & pc::HOST_LINE_HUNG_UP)) return;
  delay_ms(ms);
}

void reset_idle_counters() {
  disable();
  timer_state.idle_seconds = 0;
  timer_state.idle_minutes = 0;
  enable();
}

uint32_t timer_quiet_ticks() {
  const TimerState& t = timer_state;
  // A call that has ended is on its way out: the door acts on the next pass of its loop.
  if (door.call_ended == 1) return 0;
  // A handler that only chains counts nothing of its own.
  if (t.timer_busy == 1 || door.carrier_lost == 1) return UINT32_MAX;
  // A line the host knows to be hung up is a lost carrier at the very next tick.
  if (port_in_use() && (host_line_state(door.com_base) & pc::HOST_LINE_HUNG_UP)) return 0;
  // The tick that completes an idle minute sets minute_tick (and may ring or end the call).
  uint32_t to_second =
      t.tick_count < TICKS_PER_IDLE_SECOND ? uint32_t(TICKS_PER_IDLE_SECOND - t.tick_count) : 1;
  uint32_t seconds_after = t.idle_seconds < SECONDS_PER_IDLE_MINUTE
                               ? uint32_t(SECONDS_PER_IDLE_MINUTE - 1 - t.idle_seconds)
                               : 0;
  uint32_t quiet = to_second + TICKS_PER_IDLE_SECOND * seconds_after - 1;
  // A carrier check that finds DCD changes only its countdown, and a line that loses DCD
  // wakes the machine; with DCD already gone, every check counts a miss.
  if (port_in_use() && !(peekportb(uint16_t(door.com_base + uart::MSR)) & uart::MSR_DCD))
    quiet = std::min<uint32_t>(quiet, t.carrier_countdown > 0 ? t.carrier_countdown - 1u : 0u);
  return quiet;
}

void timer_isr(pc::Regs& r) {
  disable();
  if (timer_state.timer_busy != 1) {
    timer_state.timer_busy = 1;
    enable();
    if (door.carrier_lost != 1) tick_work();
    timer_state.timer_busy = 0;
  }
  enable();
  if (previous_timer_handler) previous_timer_handler(r);
}
