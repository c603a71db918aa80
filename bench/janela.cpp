// The start path of the program as a user runs it. Head-less: exec of `vorlith --servidor --porta N`
// to its first 200, and SIGINT to the end of the process with no job running. Window mode under a
// virtual display (Xvfb): exec of `vorlith` to the window page's first request, the main process's
// resident memory once idle, and a close of the window (as the window manager asks) to the end of
// the process with no job running.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/sockets.hpp"
#include "platform/system.hpp"
#include "quarnet/app/perguntar.hpp"

namespace {

using Relogio = std::chrono::steady_clock;

int porta_qualquer() { return quarnet::platform::free_loopback_port(); }

void BM_SemJanela(benchmark::State& state) {
  const std::string exe = (quarnet::platform::executable_dir() / "vorlith").string();
  char modelo[] = "/tmp/qn-bench-janela-XXXXXX";
  const std::string pasta = ::mkdtemp(modelo);
  ::setenv("QUARNET_SETTINGS", (pasta + "/settings.json").c_str(), 1);
  ::setenv("XDG_STATE_HOME", pasta.c_str(), 1);
  double descida_total = 0;
  for (auto _ : state) {
    // A fresh port each time: nothing of an earlier run is reused.
    const std::string porta = std::to_string(porta_qualquer());
    const std::string base = "http://127.0.0.1:" + porta;
    const auto t0 = Relogio::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl(exe.c_str(), exe.c_str(), "--servidor", "--porta", porta.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (;;) {
      try {
        if (quarnet::app::perguntar(base, "/api/versao", 1.0).first == 200) break;
      } catch (const std::exception&) {
        ::usleep(200);
      }
    }
    const auto t1 = Relogio::now();
    ::kill(pid, SIGINT);
    int st = 0;
    ::waitpid(pid, &st, 0);
    const auto t2 = Relogio::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    descida_total += std::chrono::duration<double>(t2 - t1).count();
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) state.SkipWithError("the server did not end with 0");
  }
  state.counters["sigint_ate_sair_ms"] = benchmark::Counter(descida_total * 1000 / state.iterations());
  std::filesystem::remove_all(pasta);
}
BENCHMARK(BM_SemJanela)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void escrever(const std::string& caminho, const std::string& texto) { std::ofstream(caminho) << texto; }

// A network of this process's own with its loopback up: the window-mode program always takes port
// 8770, which another program of a shared machine may hold. False where the system refuses.
bool rede_propria() {
  const uid_t u = ::getuid();
  const gid_t g = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
  escrever("/proc/self/setgroups", "deny");
  escrever("/proc/self/uid_map", "0 " + std::to_string(u) + " 1");
  escrever("/proc/self/gid_map", "0 " + std::to_string(g) + " 1");
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq r{};
  std::strcpy(r.ifr_name, "lo");
  const bool ok = ::ioctl(s, SIOCGIFFLAGS, &r) == 0 && (r.ifr_flags |= IFF_UP, ::ioctl(s, SIOCSIFFLAGS, &r) == 0);
  ::close(s);
  return ok;
}

// Starts Xvfb on a free display and points DISPLAY at it; its pid, or -1.
pid_t iniciar_xvfb() {
  int tubo[2];
  if (::pipe(tubo) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(tubo[0]);
    const int nada = ::open("/dev/null", O_WRONLY);
    ::dup2(nada, 2);
    const std::string fd = std::to_string(tubo[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(tubo[1]);
  char buf[16] = {0};
  const ssize_t n = ::read(tubo[0], buf, sizeof buf - 1);
  ::close(tubo[0]);
  if (n <= 0) return -1;
  ::setenv("DISPLAY", (":" + std::string(buf, std::strcspn(buf, "\n"))).c_str(), 1);
  return pid;
}

// The top-level window titled `titulo`, or 0.
Window achar_janela(Display* d, const std::string& titulo) {
  Window raiz, pai, *filhos = nullptr;
  unsigned int n = 0;
  Window achada = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &raiz, &pai, &filhos, &n)) return 0;
  for (unsigned int i = 0; i < n && !achada; ++i) {
    char* nome = nullptr;
    if (XFetchName(d, filhos[i], &nome) && nome) {
      if (titulo == nome) achada = filhos[i];
      XFree(nome);
    }
  }
  if (filhos) XFree(filhos);
  return achada;
}

// Asks the window to close as a window manager does when the user clicks its close button.
bool pedir_fechar(const std::string& titulo) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  const Window w = achar_janela(d, titulo);
  if (w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XFlush(d);
  }
  XCloseDisplay(d);
  return w != 0;
}

// A memory line of a process's status ("VmRSS", "RssAnon"...), in megabytes.
double memoria_mb(pid_t pid, const std::string& campo) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string linha;
  while (std::getline(f, linha))
    if (linha.rfind(campo + ":", 0) == 0) return std::stod(linha.substr(campo.size() + 1)) / 1024.0;
  return 0;
}

// Waits at most `s` seconds for the `n`-th opening of the watched file; false on time-out.
bool esperar_aberturas(int fd, int n, double s) {
  const auto fim = Relogio::now() + std::chrono::duration<double>(s);
  int vistas = 0;
  char buf[4096];
  while (vistas < n) {
    const int resta = static_cast<int>(std::chrono::duration<double, std::milli>(fim - Relogio::now()).count());
    if (resta <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, resta) <= 0) continue;
    const ssize_t k = ::read(fd, buf, sizeof buf);
    for (ssize_t i = 0; i < k;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + i);
      if (e->mask & IN_OPEN) ++vistas;
      i += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  return true;
}

void BM_Janela(benchmark::State& state) {
  const bool isolada = rede_propria();
  const pid_t xvfb = iniciar_xvfb();
  if (xvfb < 0) {
    state.SkipWithError("Xvfb did not start");
    for (auto _ : state) {
    }
    return;
  }
  const std::filesystem::path bin = quarnet::platform::executable_dir();
  const std::string exe = (bin / "vorlith").string();
  // Served from the front-end folder (a build inside its source tree): the server opens index.html
  // for each GET "/". The first opening answers the window's own wait for the server, the second is
  // the page's first request.
  const std::string indice = std::filesystem::canonical(bin / "web" / "index.html").string();
  // Resident in all, and the part that is the process's own (the rest are pages of the libraries'
  // files, shared with every process that maps them, the browser's own processes among them).
  double memoria = 0, anonima = 0, fechar = 0;
  for (auto _ : state) {
    // A fresh data folder each time: no browser profile or cache of an earlier run.
    char modelo[] = "/tmp/qn-bench-janela-XXXXXX";
    const std::string pasta = ::mkdtemp(modelo);
    ::mkdir((pasta + "/rt").c_str(), 0700);
    const int in = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ::inotify_add_watch(in, indice.c_str(), IN_OPEN);
    const auto t0 = Relogio::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("QUARNET_SETTINGS", (pasta + "/dados/settings.json").c_str(), 1);
      ::setenv("XDG_STATE_HOME", pasta.c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", (pasta + "/rt").c_str(), 1);
      const int nada = ::open("/dev/null", O_WRONLY);
      ::dup2(nada, 1);
      ::dup2(nada, 2);
      ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const bool abriu = esperar_aberturas(in, 2, 60);
    const auto t1 = Relogio::now();
    ::close(in);
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    // Idle: the page has loaded and nothing happens.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    memoria += memoria_mb(pid, "VmRSS");
    anonima += memoria_mb(pid, "RssAnon");
    const auto t2 = Relogio::now();
    const bool pediu = abriu && pedir_fechar("Vorlith Factory");
    if (!pediu) ::kill(pid, SIGKILL);
    int st = 0;
    ::waitpid(pid, &st, 0);
    fechar += std::chrono::duration<double>(Relogio::now() - t2).count();
    std::filesystem::remove_all(pasta);
    if (!abriu) state.SkipWithError("the window's page was never requested");
    else if (!pediu) state.SkipWithError("the window was not found");
    else if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) state.SkipWithError("the program did not end with 0");
  }
  ::kill(xvfb, SIGTERM);
  ::waitpid(xvfb, nullptr, 0);
  state.counters["rede_propria"] = isolada ? 1 : 0;
  state.counters["fechar_ms"] = benchmark::Counter(fechar * 1000 / state.iterations());
  state.counters["ociosa_mb"] = benchmark::Counter(memoria / state.iterations());
  state.counters["ociosa_anon_mb"] = benchmark::Counter(anonima / state.iterations());
}
// Last: it moves the process into a network of its own.
BENCHMARK(BM_Janela)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
