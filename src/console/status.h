// The sysop's status area (rows 24 and 25) and the sysop toggles.
#pragma once
#include <cstdint>

void status_draw();
void status_refresh();
void status_clear();
void status_next_page();
void status_sysop_flag(int16_t mode);
int16_t toggle_drop_flag(int16_t value, int offset);
void toggle_screen_display();
