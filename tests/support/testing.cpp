/*
 * Gives tests temporary folders and environment variables, file access, a simulated full disk and
 * waits on threads or processes. Resources are tied to object lifetimes: destructors put back the
 * variable or delete the folder. The waits share one polling loop, ate_que, and learn the state of
 * a thread or process from Linux's /proc.
 */
#include "support/testing.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/files.hpp"

namespace quarnet::testing {

// Only the pointer `nome` is kept, so the string must outlive the object; the destructor uses it
// again.
VariavelTemporaria::VariavelTemporaria(const char* nome, const std::string& valor) : nome_(nome) {
  if (const char* v = std::getenv(nome)) antes_ = v;
  ::setenv(nome, valor.c_str(), 1);
}

VariavelTemporaria::~VariavelTemporaria() {
  if (antes_) ::setenv(nome_, antes_->c_str(), 1);
  else ::unsetenv(nome_);
}

AmbienteDoFilho::AmbienteDoFilho(const std::map<std::string, std::string>& mudadas) {
  for (char** e = environ; *e; ++e) {
    const std::string linha = *e;
    // A changed variable's old entry is left out here, so the child does not see the name twice.
    if (!mudadas.count(linha.substr(0, linha.find('=')))) linhas_.push_back(linha);
  }
  for (const auto& [nome, valor] : mudadas) linhas_.push_back(nome + "=" + valor);
  // Pointers are taken only once linhas_ is complete: a later push_back could move the strings and
  // leave these dangling.
  for (auto& l : linhas_) ponteiros_.push_back(l.data());
  ponteiros_.push_back(nullptr);
}

TempDir::TempDir() {
  // mkdtemp writes the chosen name over the X's, so it needs a buffer it may change.
  std::string tmpl = (std::filesystem::temp_directory_path() / "qn-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With an error code the removal reports failure without throwing a filesystem error out of the
  // destructor.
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

std::optional<std::string> no_lugar_da_marca(const std::string& texto, const std::string& molde) {
  const auto marca = molde.find('\x01');
  if (marca == std::string::npos) return std::nullopt;
  const std::string antes = molde.substr(0, marca), depois = molde.substr(marca + 1);
  // The length test stops prefix and suffix from sharing characters: with "ab" before the mark and
  // "ba" after it, "aba" passes both other tests yet has no place for a value. "abba" does match,
  // and yields an empty string rather than nothing.
  if (texto.size() < antes.size() + depois.size() || !texto.starts_with(antes) || !texto.ends_with(depois))
    return std::nullopt;
  return texto.substr(antes.size(), texto.size() - antes.size() - depois.size());
}

FullDisk::FullDisk(std::size_t room) {
  // Held by shared pointer, so copies of the function draw on one count and may outlive the
  // FullDisk.
  auto left = std::make_shared<std::atomic<std::size_t>>(room);
  write_ = [left](int fd, const void* data, std::size_t n) -> ssize_t {
    std::size_t room = left->load();
    std::size_t take = 0;
    do {
      if (room == 0) {
        errno = ENOSPC;
        return -1;
      }
      // Room is reserved before writing, so concurrent writers cannot spend the same bytes. A
      // failed exchange reloads `room` and the check runs again. With 10 bytes left, writes of 8
      // give 8, then a short write of 2, then ENOSPC.
      take = std::min(n, room);
    } while (!left->compare_exchange_weak(room, room - take));
    return ::write(fd, data, take);
  };
}

pid_t id_da_thread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

namespace {

// The one-letter state of a /proc stat file ('\0' when it cannot be read); it follows the command
// name, which ends at the last ')'.
char estado(const std::string& stat) {
  std::ifstream f(stat);
  std::string linha;
  std::getline(f, linha);
  // The command name may itself contain ')', so the search runs from the end: "7 (a) b) S 1" gives
  // 'S'.
  const auto p = linha.rfind(')');
  return p != std::string::npos && p + 2 < linha.size() ? linha[p + 2] : '\0';
}

}  // namespace

bool ate_que(const std::function<bool()>& feito, double segundos) {
  const auto ate = std::chrono::steady_clock::now() + std::chrono::duration<double>(segundos);
  // The condition is asked before the time is checked, so it is tried at least once even with a
  // limit of zero.
  while (!feito()) {
    if (std::chrono::steady_clock::now() > ate) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool bloqueada(pid_t tid, double segundos) {
  const std::string pasta = "/proc/self/task/" + std::to_string(tid);
  // The trailing space keeps a longer call number that starts with the same digits from matching.
  const std::string futex = std::to_string(SYS_futex) + " ";
  return ate_que(
      [&] {
        if (estado(pasta + "/stat") != 'S') return false;
        std::ifstream f(pasta + "/syscall");  // the system call it sleeps in, by number
        std::string linha;
        std::getline(f, linha);
        return linha.starts_with(futex);
      },
      segundos);
}

bool terminado(pid_t pid, double segundos) {
  const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
  return ate_que(
      [&] {
        const char e = estado(stat);
        // An unreadable stat file counts as ended, since a reaped process has no /proc entry. A
        // pid that never existed therefore also gives true.
        return e == '\0' || e == 'Z' || e == 'X';
      },
      segundos);
}

}  // namespace quarnet::testing
