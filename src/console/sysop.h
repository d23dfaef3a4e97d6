// Sysop keys on the local keyboard, chat and the DOS shell.
#pragma once
#include <cstdint>

int16_t sysop_key(uint16_t key);  // 1 when the key was taken
void sysop_chat();
void sysop_shell();
void shell_suspend();
void shell_resume();
