#include "support/testing.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/files.hpp"

namespace quarnet::testing {

VariavelTemporaria::VariavelTemporaria(const char* nome, const std::string& valor) : nome_(nome) {
  if (const char* v = std::getenv(nome)) antes_ = v;
  ::setenv(nome, valor.c_str(), 1);
}

VariavelTemporaria::~VariavelTemporaria() {
  if (antes_) ::setenv(nome_, antes_->c_str(), 1);
  else ::unsetenv(nome_);
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qn-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path source_dir() {
  const char* src = std::getenv("QUARNET_SOURCE_DIR");
  return src ? src : QUARNET_SOURCE_DIR_DEFAULT;
}

std::filesystem::path fixture(const std::string& relative) { return source_dir() / "tests" / "fixtures" / relative; }

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_text(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + p.string());
  out << text;
}

namespace {
std::atomic<std::size_t> g_room{0};
ssize_t write_until_full(int fd, const void* data, std::size_t n) {
  std::size_t room = g_room.load();
  if (room == 0) {
    errno = ENOSPC;
    return -1;
  }
  const std::size_t take = std::min(n, room);
  g_room -= take;
  return ::write(fd, data, take);
}
}  // namespace

FullDisk::FullDisk(std::size_t room) {
  g_room = room;
  platform::test_set_write_function(write_until_full);
}

FullDisk::~FullDisk() { platform::test_set_write_function(nullptr); }

}  // namespace quarnet::testing
