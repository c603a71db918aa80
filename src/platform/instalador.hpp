#pragma once
// The updater's process calls: the downloaded installer held open read-only (so it can be hashed
// and then started from the very file that was checked), the installer started from that
// descriptor with Windows-style parameters, and its process followed through a pidfd.
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnet::platform {

// An installer file open for reading (no link followed, a regular file); closing ends the hold.
class InstaladorTravado {
 public:
  explicit InstaladorTravado(int fd) : fd_(fd) {}
  ~InstaladorTravado();
  InstaladorTravado(const InstaladorTravado&) = delete;
  InstaladorTravado& operator=(const InstaladorTravado&) = delete;
  int fd() const { return fd_; }
  // Reads up to n bytes from the current position; 0 at the end. Throws std::system_error.
  std::size_t ler(char* dados, std::size_t n);

 private:
  int fd_;
};

// The started installer. Never killed: fechar only lets go of it.
class ProcessoDoInstalador {
 public:
  virtual ~ProcessoDoInstalador() = default;
  // True once the process has ended (it is reaped then, once).
  virtual bool terminou() = 0;
  // Its exit code once it has ended; nullopt while it runs.
  virtual std::optional<int> codigo_de_saida() = 0;
  virtual void fechar() = 0;
};
using Processo = std::shared_ptr<ProcessoDoInstalador>;  // null: the start gave no process

// Opens the installer. Throws std::system_error (a missing file, a link, not a regular file).
std::unique_ptr<InstaladorTravado> travar(const std::string& exe);
// Starts the held installer with `parametros` split as Windows splits a command line, in the
// installer's folder; argv[0] is the installer's path. Throws std::system_error.
Processo abrir(const InstaladorTravado& travado, const std::string& exe, std::string_view parametros);

// A command line's arguments as Windows programs read them (CommandLineToArgvW without the program
// name): blanks separate, double quotes group, 2n backslashes before a quote give n and open or
// close, 2n+1 give n and a literal quote, other backslashes stand as they are.
std::vector<std::string> dividir_linha_de_comando(std::string_view linha);

}  // namespace quarnet::platform
