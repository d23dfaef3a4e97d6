/*
 * Makes a uniquely named directory and moves the whole process into it, so relative paths in a
 * test land there, then goes back and deletes it at the end.
 */
#include "support/temp_dir.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace test {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "korva-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  previous_cwd_ = fs::current_path().string();
  fs::current_path(path_);
}

TempDir::~TempDir() {
  // Leaves the directory before deleting it. Errors go into ec, since an exception thrown from a
  // destructor would end the program.
  std::error_code ec;
  fs::current_path(previous_cwd_, ec);
  fs::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& bytes) const {
  fs::path p = fs::path(path_) / name;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// A missing file reads as an empty string; exists tells the two apart.
std::string TempDir::read(const std::string& name) const {
  std::ifstream in(fs::path(path_) / name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool TempDir::exists(const std::string& name) const {
  return fs::exists(fs::path(path_) / name);
}

// Copies what is inside bbs/, not the folder itself, and overwrites files of the same name, so a
// test's own versions must be written afterwards.
void TempDir::copy_sample_bbs() const {
  for (const auto& entry : fs::directory_iterator(fs::path(KORVA_SOURCE_DIR) / "bbs"))
    fs::copy(entry.path(), fs::path(path_) / entry.path().filename(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

}  // namespace test
