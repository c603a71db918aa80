#include "quarnet/app/janela/abertura.hpp"

#include <cxxabi.h>
#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>

#include "platform/memory.hpp"
#include "platform/system.hpp"
#include "quarnet/app/janela/controle.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/py/value.hpp"
#include "quarnet/py/time.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::app::janela {

namespace fs = std::filesystem;

namespace {

// The open start log, for the fault dump (-1: none).
int g_registro = -1;

void escrever(int fd, std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::write(fd, s.data(), s.size());
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Writes a small non-negative number without the allocator (signal context).
void escrever_numero(int fd, long v) {
  char buf[24];
  int i = sizeof buf;
  do {
    buf[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0 && i > 0);
  escrever(fd, std::string_view(buf + i, sizeof buf - i));
}

// The fault dump: names the fault, gives the faulting thread's call stack and every thread of the
// process with its name, then lets the fault end the process as it would have.
void ao_falhar(int sinal) {
  const int fd = g_registro;
  if (fd >= 0) {
    escrever(fd, "falha fatal: ");
    escrever(fd, ::strsignal(sinal) ? ::strsignal(sinal) : "?");
    escrever(fd, " (sinal ");
    escrever_numero(fd, sinal);
    escrever(fd, ")\nthread ");
    escrever_numero(fd, static_cast<long>(::syscall(SYS_gettid)));
    escrever(fd, " (a que falhou):\n");
    void* pilha[64];
    const int n = ::backtrace(pilha, 64);
    ::backtrace_symbols_fd(pilha, n, fd);
    if (DIR* d = ::opendir("/proc/self/task")) {
      escrever(fd, "threads do processo:\n");
      while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        char caminho[64];
        std::snprintf(caminho, sizeof caminho, "/proc/self/task/%s/comm", e->d_name);
        char nome[32] = {0};
        const int c = ::open(caminho, O_RDONLY | O_CLOEXEC);
        ssize_t k = c >= 0 ? ::read(c, nome, sizeof nome - 1) : 0;
        if (c >= 0) ::close(c);
        escrever(fd, "  ");
        escrever(fd, e->d_name);
        escrever(fd, " ");
        escrever(fd, std::string_view(nome, k > 0 ? static_cast<std::size_t>(k) : 0));
        if (k <= 0) escrever(fd, "\n");
      }
      ::closedir(d);
    }
  }
  ::signal(sinal, SIG_DFL);
  ::raise(sinal);
}

void armar_despejo(int fd) {
  g_registro = fd;
  // The dump may run on a thread whose stack overflowed: it gets a stack of its own.
  static char pilha_alt[1 << 16];
  stack_t ss{};
  ss.ss_sp = pilha_alt;
  ss.ss_size = sizeof pilha_alt;
  ::sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_handler = ao_falhar;
  sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(s, &sa, nullptr);
}

std::string tipo_e_texto(std::exception_ptr e) {
  const std::type_info* t = nullptr;
  std::string texto;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    t = abi::__cxa_current_exception_type();
    texto = x.what();
  } catch (...) {
    t = abi::__cxa_current_exception_type();
  }
  std::string nome = "?";
  if (t) {
    int st = 0;
    char* d = abi::__cxa_demangle(t->name(), nullptr, nullptr, &st);
    nome = st == 0 && d ? d : t->name();
    std::free(d);
  }
  return nome + ": " + texto;
}

}  // namespace

std::string pasta_do_registro() {
  const char* v = std::getenv("XDG_STATE_HOME");
  // A relative value is ignored, as the base-directory convention asks.
  const fs::path base = v && *v == '/' ? fs::path(v) : platform::home_dir() / ".local" / "state";
  return (base / PASTA_DA_ABERTURA).string();
}

std::string linha_de_abertura(const std::vector<std::string>& argv) {
  const auto agora = py::now();
  const std::string hora = py::strftime(agora, "%Y-%m-%dT%H:%M:%S", py::local_utc_offset_s(agora));
  std::string sistema = "?", maquina = "?";
  utsname u{};
  if (::uname(&u) == 0) {
    sistema = std::string(u.sysname) + "-" + u.release + "-" + u.version;
    maquina = u.machine;
  }
  py::Json lista = py::Json::array();
  for (const auto& a : argv) lista.push_back(a);
  return "abertura " + hora + " | " + sistema + " | " + maquina + " | argv " + py::repr_of_value(lista) + "\n";
}

bool em_portugues() {
  for (const char* nome : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(nome);
    if (v && *v) return std::strncmp(v, "pt", 2) == 0 && (v[2] == '\0' || v[2] == '_' || v[2] == '.' || v[2] == '@');
  }
  return false;
}

std::string texto_da_falha(const std::string& caminho, bool portugues) {
  if (portugues)
    return "A Vorlith Factory não conseguiu abrir.\n\nO motivo foi gravado em:\n" + caminho +
           "\n\nMande esse arquivo para " + std::string(SUPORTE) + ".";
  return "Vorlith Factory could not start.\n\nThe reason was saved to:\n" + caminho + "\n\nPlease send this file to " +
         std::string(SUPORTE) + ".";
}

std::size_t espaco_minimo(const std::vector<std::string>& argv) {
  for (const auto& a : argv)
    if (a == "--servidor") return platform::MIN_ADDRESS_SPACE;
  return ESPACO_DA_JANELA;
}

std::string texto_sem_espaco(std::size_t limite, std::size_t minimo, bool portugues) {
  const std::string tem = std::to_string(limite >> 20), precisa = std::to_string(minimo >> 20);
  const std::string so_servidor = std::to_string(platform::MIN_ADDRESS_SPACE >> 20);
  const bool janela = minimo > platform::MIN_ADDRESS_SPACE;
  if (portugues) {
    std::string t = "A Vorlith Factory precisa de ao menos " + precisa + " MB de memória virtual" +
                    (janela ? " para abrir a janela" : "") + ", mas este processo está limitado a " + tem +
                    " MB (ulimit -v, prlimit --as). Aumente o limite e abra o programa de novo";
    if (janela) t += ", ou abra só o servidor (vorlith --servidor), que precisa de " + so_servidor + " MB";
    return t + ".";
  }
  std::string t = "Vorlith Factory needs at least " + precisa + " MB of address space" +
                  (janela ? " to open its window" : "") + ", but this process is limited to " + tem +
                  " MB (ulimit -v, prlimit --as). Raise the limit and start the program again";
  if (janela) t += ", or start the server alone (vorlith --servidor), which needs " + so_servidor + " MB";
  return t + ".";
}

void mensagem_de_falha(const std::string& caminho) {
  const std::string texto = texto_da_falha(caminho, em_portugues());
  try {
    if (auto* motor = motor_da_janela()) {
      motor->aviso(texto, "Vorlith Factory");
      return;
    }
  } catch (...) {
    // No window to show it in: the standard error stream below carries the text.
  }
  std::fprintf(stderr, "Vorlith Factory\n%s\n", texto.c_str());
}

int rodar(const std::vector<std::string>& argv, const std::function<int()>& main,
          const std::function<void(const std::string&)>& mensagem, const std::string& pasta_dada) {
  for (const auto& a : argv)
    if (a == FILHO) return main();

  std::string caminho;
  int fd = -1;
  try {
    const std::string pasta = pasta_dada.empty() ? pasta_do_registro() : pasta_dada;
    fs::create_directories(pasta);
    ::chmod(pasta.c_str(), 0700);
    caminho = (fs::path(pasta) / ARQUIVO_DA_ABERTURA).string();
    // Never through a link: a planted link would make this launch overwrite another file.
    fd = ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), caminho);
    const std::string linha = linha_de_abertura(argv);
    if (::write(fd, linha.data(), linha.size()) != static_cast<ssize_t>(linha.size()))
      throw std::system_error(errno, std::generic_category(), caminho);
    armar_despejo(fd);
  } catch (...) {
    // The launch goes on without its opening record: there is no log yet to tell of it.
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  // Refused before any thread or window: short of address space the program would fail at random
  // places later (a thread that cannot start, a heap that cannot grow).
  if (const auto limite = platform::address_space_limit(); limite && *limite < espaco_minimo(argv)) {
    const std::string texto = texto_sem_espaco(*limite, espaco_minimo(argv), em_portugues());
    if (fd >= 0) {
      escrever(fd, texto + "\n");
      ::fsync(fd);
    }
    std::fprintf(stderr, "Vorlith Factory\n%s\n", texto.c_str());
    return 1;
  }

  try {
    return main();
  } catch (const PedidoDeSaida& s) {
    return s.codigo;
  } catch (...) {
    const auto e = std::current_exception();
    if (fd >= 0) {
      escrever(fd, "o app caiu na abertura:\n");
      escrever(fd, tipo_e_texto(e) + "\n");
      ::fsync(fd);
    }
    const std::string onde = caminho.empty() ? pasta_do_registro() : caminho;
    try {
      if (mensagem)
        mensagem(onde);
      else
        mensagem_de_falha(onde);
    } catch (...) {
      // The failure is already in the opening log above; showing it was the last step left.
    }
    return 1;
  }
}

}  // namespace quarnet::app::janela
