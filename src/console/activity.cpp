/*
 * Defines the one activity pointer, with its text before any scope.
 */
#include "console/activity.h"

const char* door_activity = "at the opening screen";
