// A path split into the folder a file is named in and its own name, as the door log, the
// emulated DOS files and the writability check all take it.
#include <gtest/gtest.h>

#include <string>

#include "host/writable.h"

namespace {

TEST(SplitPath, FolderAndLeafOfEachForm) {
  struct Case {
    const char* path;
    const char* folder;
    const char* leaf;
  };
  const Case cases[] = {
      {"KORVA.LOG", ".", "KORVA.LOG"},         {"/KORVA.LOG", "/", "KORVA.LOG"},
      {"door/KORVA.LOG", "door", "KORVA.LOG"}, {"/bbs/door/KORVA.LOG", "/bbs/door", "KORVA.LOG"},
      {"/bbs/door/", "/bbs/door", ""},         {"", ".", ""},
  };
  for (const Case& c : cases) {
    const host::PathParts parts = host::split_path(c.path);
    EXPECT_EQ(parts.folder, c.folder) << c.path;
    EXPECT_EQ(parts.leaf, c.leaf) << c.path;
  }
}

}  // namespace
