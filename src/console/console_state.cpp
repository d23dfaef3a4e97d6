/*
 * Defines the single console record and the program title shared across modules.
 */
#include "console/console_state.h"

ConsoleState console;
const char* door_program_name = "KORVA Trivia ver 2.1";
