#include "platform/instalador.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/filhos.hpp"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace quarnet::platform {

namespace {

class ProcessoPidfd : public ProcessoDoInstalador {
 public:
  ProcessoPidfd(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  ~ProcessoPidfd() override { fechar(); }

  bool terminou() override {
    std::lock_guard g(mu_);
    return reaped_locked();
  }
  std::optional<int> codigo_de_saida() override {
    std::lock_guard g(mu_);
    if (!reaped_locked()) return std::nullopt;
    return codigo_;
  }
  void fechar() override {
    std::lock_guard g(mu_);
    if (pidfd_ >= 0) ::close(pidfd_);
    pidfd_ = -1;
  }

 private:
  // Reaps the process once it has ended; the code stays known afterwards.
  bool reaped_locked() {
    if (codigo_) return true;
    siginfo_t info{};
    int r;
    if (pidfd_ >= 0) {
      r = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info, WEXITED | WNOHANG);
    } else {
      r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG);
    }
    if (r != 0 || info.si_pid == 0) return false;
    // Exit codes have 8 bits here; a process ended by a signal reads as 128 + the signal.
    codigo_ = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
    return true;
  }

  std::mutex mu_;
  pid_t pid_;
  int pidfd_;
  std::optional<int> codigo_;
};

}  // namespace

InstaladorTravado::~InstaladorTravado() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t InstaladorTravado::ler(char* dados, std::size_t n) {
  for (;;) {
    const ssize_t r = ::read(fd_, dados, n);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "read installer");
  }
}

std::unique_ptr<InstaladorTravado> travar(const std::string& exe) {
  const int fd = ::open(exe.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), exe);
  auto t = std::make_unique<InstaladorTravado>(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw std::system_error(errno, std::generic_category(), exe);
  if (!S_ISREG(st.st_mode)) throw std::system_error(EINVAL, std::generic_category(), exe + ": not a regular file");
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return t;
}

Processo abrir(const InstaladorTravado& travado, const std::string& exe, std::string_view parametros) {
  std::vector<std::string> argv{exe};
  for (auto& a : dividir_linha_de_comando(parametros)) argv.push_back(std::move(a));
  const std::string pasta = std::filesystem::path(exe).parent_path().string();
  const pid_t pid = spawn_child_from_fd(travado.fd(), argv, pasta.empty() ? "." : pasta);
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  return std::make_shared<ProcessoPidfd>(pid, pidfd);
}

std::vector<std::string> dividir_linha_de_comando(std::string_view linha) {
  std::vector<std::string> out;
  std::size_t i = 0;
  const std::size_t n = linha.size();
  for (;;) {
    while (i < n && (linha[i] == ' ' || linha[i] == '\t')) ++i;
    if (i >= n) break;
    std::string arg;
    bool aspas = false;
    while (i < n && (aspas || (linha[i] != ' ' && linha[i] != '\t'))) {
      if (linha[i] == '\\') {
        std::size_t barras = 0;
        while (i < n && linha[i] == '\\') ++barras, ++i;
        if (i < n && linha[i] == '"') {
          arg.append(barras / 2, '\\');
          if (barras % 2) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(barras, '\\');
        }
      } else if (linha[i] == '"') {
        if (aspas && i + 1 < n && linha[i + 1] == '"') {  // "" inside quotes: a literal quote
          arg += '"';
          i += 2;
          continue;
        }
        aspas = !aspas;
        ++i;
      } else {
        arg += linha[i++];
      }
    }
    out.push_back(std::move(arg));
  }
  return out;
}

}  // namespace quarnet::platform
