#include "platform/filhos.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/system.hpp"

namespace quarnet::platform {

namespace {

std::atomic<bool> g_amarrado{false};
// Open release scopes of the calling thread.
thread_local int t_soltos = 0;

// The file `programa` names: itself when it holds a "/", else the first executable regular file
// of that name in PATH. Empty when there is none.
std::string resolver(const std::string& programa) {
  if (programa.find('/') != std::string::npos) return programa;
  const char* p = std::getenv("PATH");
  const std::string caminhos = p && *p ? p : "/usr/local/bin:/usr/bin:/bin";
  std::size_t i = 0;
  while (i <= caminhos.size()) {
    const std::size_t j = std::min(caminhos.find(':', i), caminhos.size());
    const std::string pasta = j > i ? caminhos.substr(i, j - i) : ".";
    const std::string alvo = pasta + "/" + programa;
    struct stat info {};
    if (::stat(alvo.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(alvo.c_str(), X_OK) == 0) return alvo;
    i = j + 1;
  }
  return "";
}

// Forks and execs. Between fork and exec the child makes only system calls: the process may have
// other threads. An exec failure comes back through a close-on-exec pipe as its errno.
pid_t iniciar(const std::string& caminho, const std::vector<std::string>& argv, bool amarrar, bool soltar, int& erro,
              int fd = -1, const std::string* pasta = nullptr) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int tubo[2];
  if (::pipe2(tubo, O_CLOEXEC) != 0) {
    erro = errno;
    return -1;
  }
  const pid_t pai = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(tubo[0]);
    sigset_t nenhum;
    sigemptyset(&nenhum);
    ::sigprocmask(SIG_SETMASK, &nenhum, nullptr);
    if (amarrar) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != pai) ::_exit(127);  // the program ended before the tie took
    }
    if (soltar) ::setsid();
    // Only the standard streams pass: a child that outlives the program must not keep its port,
    // its bank or its logs open (the next version could not take the port).
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (pasta && ::chdir(pasta->c_str()) != 0) {
      const int e = errno;
      (void)!::write(tubo[1], &e, sizeof e);
      ::_exit(127);
    }
    if (fd >= 0) {
      // The program is the open file itself; it stays open across the exec, so an interpreter
      // started for a script reads the same file through /dev/fd.
      ::fcntl(fd, F_SETFD, 0);
      ::syscall(SYS_execveat, fd, "", args.data(), environ, AT_EMPTY_PATH);
    } else {
      ::execv(caminho.c_str(), args.data());
    }
    const int e = errno;
    (void)!::write(tubo[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(tubo[1]);
  if (pid < 0) {
    erro = errno;
    ::close(tubo[0]);
    return -1;
  }
  int e = 0;
  ssize_t n;
  while ((n = ::read(tubo[0], &e, sizeof e)) < 0 && errno == EINTR) {
  }
  ::close(tubo[0]);
  if (n == static_cast<ssize_t>(sizeof e)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    erro = e;
    return -1;
  }
  erro = 0;
  return pid;
}

// The parent-death signal fires when the thread that forked the child ends, not the process: tied
// children are forked by this one thread, which lives until the process ends.
class Lancador {
 public:
  pid_t pedir(const std::string& caminho, const std::vector<std::string>& argv, int& erro) {
    Pedido p{&caminho, &argv};
    std::unique_lock<std::mutex> g(m_);
    if (!thread_iniciada_) {
      std::thread([this] { servir(); }).detach();
      thread_iniciada_ = true;
    }
    fila_.push_back(&p);
    cv_.notify_all();
    cv_.wait(g, [&] { return p.feito; });
    erro = p.erro;
    return p.pid;
  }

 private:
  struct Pedido {
    const std::string* caminho;
    const std::vector<std::string>* argv;
    pid_t pid = -1;
    int erro = 0;
    bool feito = false;
  };
  void servir() {
    set_thread_name("qn-filhos");
    std::unique_lock<std::mutex> g(m_);
    for (;;) {
      cv_.wait(g, [&] { return !fila_.empty(); });
      Pedido* p = fila_.front();
      fila_.pop_front();
      g.unlock();
      const pid_t pid = iniciar(*p->caminho, *p->argv, true, false, p->erro);
      g.lock();
      p->pid = pid;
      p->feito = true;
      cv_.notify_all();
    }
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Pedido*> fila_;
  bool thread_iniciada_ = false;
};

// Never destroyed: its thread runs until the process ends.
Lancador& lancador() {
  static Lancador* const l = new Lancador;
  return *l;
}

}  // namespace

bool amarrar_filhos_ao_processo() {
  g_amarrado = true;
  return true;
}

bool filhos_amarrados() { return g_amarrado; }

FilhosForaDoJob::FilhosForaDoJob() {
  if (!g_amarrado) return;
  ++t_soltos;
  soltou_ = true;
}

FilhosForaDoJob::~FilhosForaDoJob() {
  if (soltou_) --t_soltos;
}

FilhosForaDoJob::FilhosForaDoJob(FilhosForaDoJob&& outro) noexcept : soltou_(outro.soltou_) { outro.soltou_ = false; }

FilhosForaDoJob filhos_fora_do_job() { return FilhosForaDoJob(); }

pid_t spawn_child_from_fd(int fd, const std::vector<std::string>& argv, const std::string& pasta) {
  if (argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "spawn_child: no program");
  int erro = 0;
  // Only a released thread may start it: tied, it would die with the program it replaces.
  const pid_t pid = iniciar(argv[0], argv, g_amarrado && t_soltos == 0, t_soltos > 0, erro, fd, &pasta);
  if (pid < 0) throw std::system_error(erro, std::generic_category(), argv[0]);
  return pid;
}

pid_t spawn_child(const std::vector<std::string>& argv) {
  if (argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "spawn_child: no program");
  const std::string caminho = resolver(argv[0]);
  if (caminho.empty()) throw std::system_error(ENOENT, std::generic_category(), argv[0]);
  int erro = 0;
  const bool solto = t_soltos > 0;
  const pid_t pid = g_amarrado && !solto ? lancador().pedir(caminho, argv, erro)
                                         : iniciar(caminho, argv, false, solto, erro);
  if (pid < 0) throw std::system_error(erro, std::generic_category(), argv[0]);
  return pid;
}

}  // namespace quarnet::platform
