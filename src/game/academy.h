#pragma once
// One room of the game, entered from the main menu.
void academy_class();
