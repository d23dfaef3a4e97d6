#pragma once
#include <cstdint>
// Saves the player's record and rewrites index.hs and KORVA.HS; 1 when an index file
// could not be opened.
int16_t update_bulletin();
void sort_bulletin_entries(char (*slots)[80], int count);
