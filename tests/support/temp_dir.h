// A fresh temporary directory that a test works in: the current directory while it lives.
#pragma once
#include <string>

namespace test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Files relative to the directory.
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  // Copies the sample door directory (bbs/ of the source tree) in.
  void copy_sample_bbs() const;

 private:
  std::string path_;
  std::string previous_cwd_;
};

}  // namespace test
