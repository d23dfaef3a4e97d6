// Taking the PC over for the call, and giving it back: the serial port and the timer tick
// (the driver's part), and the window hooks the console puts in front of int 10h and DOS.
#pragma once
#include <cstdint>

// Takes over the port of COM `com_port` (or the PORT option's), the timer tick, Ctrl-Break,
// int 10h and DOS; the driver's waits look at the local keyboard from then on.
void hardware_setup(int16_t com_port);
// Drains the queue and puts back everything hardware_setup replaced.
void hardware_restore();
