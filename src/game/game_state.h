// The game's own globals, zero at program start.
#pragma once
#include <cstdint>

struct GameState {
  char BbsName[32] = {};
  char SysopName[31] = {};
  char PlayerName[30] = {};
  int32_t PlayerRecordNumber = 0;
  int32_t PlayerPoints = 0;
  // The total the player's record held when this call last read or saved it: what the call
  // has earned is PlayerPoints beyond it.
  int32_t RecordedPoints = 0;
  char PointText[34] = {};
  int16_t QuestionNumber = 0;
  int16_t PlayedToday = 0;
  int16_t TestTaken = 0;
  int16_t AcademyVisited = 0;
  char SpecialEdChoice[2] = {};
  int16_t SavedPageLength = 0;
  int16_t TestQuestionCount = 0;
};

extern GameState game;

// The game's ANSI attribute strings, always sent with door_ansi_puts.
extern const char* const GameColors[41];
