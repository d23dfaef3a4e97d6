// Text file display with paging, "NS" and Ctrl-K abort.
#pragma once
#include <cstdint>

int16_t door_show_file(const char* path);  // 1 when the file could not be opened
int16_t door_abort_check();
