#pragma once
// Reads KORVA.CFG: the BBS name and the sysop name, each with one trailing space.
void read_config();
