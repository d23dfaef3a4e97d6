// Keys from both keyboards, the line editor, typed-ahead words and the prompts.
#pragma once
#include <cstdint>

uint16_t door_getkey();
uint16_t local_getkey();
uint16_t remote_getkey();
int16_t door_key_is(uint16_t key);
void door_input_line(char* buffer, int16_t max_length);
void door_input_upper();
void door_input_erase(int16_t extra_columns);
int16_t door_next_token();
void door_prompt(const char* question, const char* hint);
void door_read_answer();
void door_ask(const char* question, const char* hint);
int16_t door_more_prompt();  // 0 nonstop, 1 continue, 2 stop
void door_press_enter();
