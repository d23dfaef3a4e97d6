// Clock texts, the caller's time left, the BBS event limit and the timer-tick handler that
// watches the carrier and counts idle minutes.
#pragma once
#include <cstdint>

#include "pc/regs.h"

struct TimerState {
  uint16_t tick_count = 0;
  uint16_t carrier_countdown = 10;
  volatile uint16_t timer_busy = 0;
  uint16_t carrier_misses = 0;
  volatile uint8_t idle_seconds = 0;
  volatile uint8_t idle_minutes = 0;
  // The tick handler timer_isr chains to; saved by hardware_setup.
  pc::Handler previous_timer_handler;
};
extern TimerState timer_state;

void read_clock(char* time_text, char* date_text);
void format_time_text(char* buffer);
void format_date_text(char* buffer);
int16_t hhmm_minutes(const char* text);
int16_t minutes_since_start();
int16_t time_left();
void check_time_left();
void old_pcboard_time_left();
int16_t minutes_to_event();
void timer_isr(pc::Regs& r);
// How many of the coming ticks timer_isr would only count, as things stand: none of them
// ends the call, rings a bell, sets minute_tick or finds the carrier missing. The platform
// may deliver such ticks late, in a burst and in order (a host that sleeps while the door
// waits for a key).
uint32_t timer_quiet_ticks();
// Its own name, for the code that saves and restores it.
inline pc::Handler& previous_timer_handler = timer_state.previous_timer_handler;
// A pause that gives the caller time to read a screen; none once the host knows that the
// caller hung up (nobody is left to read it, and the node is freed at once).
void door_delay(uint32_t ms);
// Resets the inactivity counters (with interrupts off): a key or a block of output.
void reset_idle_counters();
