#pragma once
// The title screen and main menu loop.
void run_main_menu();
