#include "quarnet/app/janela/inicio.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "platform/filhos.hpp"
#include "platform/instancia.hpp"
#include "platform/logging.hpp"
#include "quarnet/app/atualizar/registro.hpp"
#include "quarnet/app/i18n.hpp"
#include "quarnet/app/janela/aparencia.hpp"
#include "quarnet/app/janela/controle.hpp"
#include "quarnet/app/server/constantes.hpp"
#include "quarnet/erros/erros.hpp"
#include "quarnet/factory/bank/wal_alheio.hpp"
#include "quarnet/factory/data/esquema.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/settings/settings.hpp"

namespace quarnet::app::janela {

namespace fs = std::filesystem;

namespace {

// Name of the single-instance lock file in the user's runtime folder.
constexpr std::string_view TRAVA = "Vorlith.Factory.Janela.lock";
constexpr std::string_view CAMPAINHA = "Vorlith.Factory.Janela.sock";

// A dialog where a display exists, else a line on standard error.
void aviso_padrao(const std::string& texto) {
  if (auto* motor = motor_da_janela())
    motor->aviso(texto, std::string(TITULO));
  else
    std::fprintf(stderr, "%s\n", texto.c_str());
}

// SIGINT and SIGTERM of head-less mode: the handler only writes a byte that the wait loop reads.
int tubo_de_interrupcao[2] = {-1, -1};
void ao_interromper(int) {
  const char c = 1;
  if (tubo_de_interrupcao[1] >= 0) (void)!::write(tubo_de_interrupcao[1], &c, 1);
}
int armar_interrupcao() {
  if (tubo_de_interrupcao[0] < 0 && ::pipe2(tubo_de_interrupcao, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  struct sigaction sa {};
  sa.sa_handler = ao_interromper;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  return tubo_de_interrupcao[0];
}

// Waits at most `s` seconds for `fd` to become readable; true when it did.
bool legivel(int fd, double s) {
  if (fd < 0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
    return false;
  }
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(s * 1000)) > 0;
}

}  // namespace

void sair(int codigo) {
  try {
    erros::arquivo()->fechar();
  } catch (...) {
    std::fputs("--- Logging error ---\nthe error file did not close\n--- End of logging error ---\n", stderr);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(codigo);
}

void consertar_saidas() {
  // A process started without standard streams gets the null device in their place, so later
  // writes succeed and vanish (and a socket opened later never takes descriptor 1 or 2).
  for (int fd : {1, 2}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int n = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (n >= 0 && n != fd) {
      ::dup2(n, fd);
      ::close(n);
    }
  }
}

std::optional<std::string> preparar_cache_do_numba() {
  if (!compilado()) return std::nullopt;
  const std::string pasta = (fs::path(settings::pasta()) / "numba").string();
  ::setenv(std::string(NUMBA_CACHE_ENV).c_str(), pasta.c_str(), 1);
  return pasta;
}

std::vector<std::string> limpar_ambiente_do_webview2() {
  std::vector<std::string> tiradas;
  if (de_fonte()) return tiradas;
  for (std::string_view nome : VARIAVEIS_DO_WEBVIEW2) {
    const std::string n(nome);
    if (std::getenv(n.c_str()) == nullptr) continue;
    ::unsetenv(n.c_str());
    tiradas.push_back(n);
  }
  return tiradas;
}

std::string idioma() {
  std::string lang;
  try {
    const py::Json s = settings::load();
    const auto it = s.find("language");
    if (it != s.end()) {
      const py::Json& v = *it;
      const bool vazio = v.is_null() || (v.is_boolean() && !v.get<bool>()) ||
                         (v.is_number() && v.get<double>() == 0) || (v.is_string() && v.get<std::string>().empty());
      if (!vazio) lang = v.is_string() ? v.get<std::string>() : v.dump();
    }
  } catch (...) {
    lang.clear();  // unreadable settings: the window speaks English, as with none
  }
  return lang == "pt" || lang == "en" ? lang : "en";
}

namespace {
std::atomic<bool> g_com_trava{false};
// $XDG_RUNTIME_DIR is this user's own folder; without one the data folder stands in.
fs::path pasta_da_trava() {
  const char* rt = std::getenv("XDG_RUNTIME_DIR");
  return rt && *rt == '/' ? fs::path(rt) : fs::path(settings::pasta());
}
}  // namespace

bool segura_a_trava() { return g_com_trava; }
std::string caminho_da_campainha() { return (pasta_da_trava() / CAMPAINHA).string(); }
bool trazer_janela_existente() { return platform::tocar_campainha(caminho_da_campainha()); }

bool pegar_trava() {
  const std::string caminho = (pasta_da_trava() / TRAVA).string();
  const int fd = ::open(caminho.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // A lock that cannot be made does not stop the launch: the port probe still keeps two servers apart.
  if (fd < 0) return true;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    g_com_trava = true;
    return true;  // held, on purpose, until the process ends
  }
  const bool outro = errno == EWOULDBLOCK;
  ::close(fd);
  return !outro;
}

bool travar_banco(const std::string& banco) {
  // The lock is a file beside the bank ("<bank>.lock"), held with flock until the process ends:
  // the kernel lets it go when the process dies, however it dies. Not inherited by children. Beside
  // the real file, so that a program reaching the bank through a link and one reaching it by its
  // own path meet on one lock.
  // The file itself is locked too, so that two names of one file (hard links, bind mounts, two
  // homes) meet on one lock; the lock beside the name keeps a bank not made yet.
  const std::string real = factory::bank::real_path(banco);
  const std::string caminho = real + ".lock";
  // Held already by this process (a server started again in it): still ours.
  static std::mutex mu;
  static std::set<std::string> nossas;
  std::lock_guard lock(mu);
  if (nossas.count(caminho)) return true;
  if (!factory::bank::travar_o_arquivo(real)) return false;
  // Only beside a bank (or where one is to be made): a link to a file of the user's own gets nothing.
  if (!factory::bank::parece_banco(real)) return true;
  const int fd = ::open(caminho.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // A folder where no lock can be made (missing, read-only) does not stop the start: the bank's
  // own routes say what is wrong with it.
  if (fd < 0) return true;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    nossas.insert(caminho);
    return true;  // held, on purpose, until the process ends
  }
  const bool outro = errno == EWOULDBLOCK;
  ::close(fd);
  return !outro;
}

std::optional<int> porta_sem_janela(const std::vector<std::string>& argv) {
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (argv[i] != PORTA_ARG) continue;
    if (i + 1 >= argv.size()) return std::nullopt;
    try {
      const int64_t n = py::int_of(argv[i + 1]);
      if (n < 1024 || n > 65535) return std::nullopt;
      return static_cast<int>(n);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return porta();
}

void encerrar(Servidor* servidor, double prazo, std::function<void(int)> sair_) {
  if (!sair_) sair_ = [](int c) { sair(c); };
  // Armed before anything is stopped: a shutdown that hangs still ends the process, with 0.
  std::thread([sair_, espera = prazo + MARGEM_DO_VIGIA_S] {
    std::this_thread::sleep_for(std::chrono::duration<double>(espera));
    sair_(0);
  }).detach();
  if (servidor) {
    try {
      servidor->parar_trabalhos();
    } catch (...) {
      erros::anotar("janela", "parar os trabalhos", std::current_exception());
    }
    servidor->parar(prazo);
  }
  // Background scheme cures started after the lifespan's own stop step end here, not in static
  // destruction.
  factory::data::parar_curas();
  matar_pool_da_mineracao();
}

namespace {

// Two processes on one bank would mine and delete under each other: the bank's lock is taken for
// this process before its server starts. The bank's path when another process holds it.
std::optional<std::string> banco_de_outro_processo() {
  std::string banco;
  try {
    banco = server::db_path();
  } catch (const std::exception&) {
    // A bank folder that cannot be made: the bank's routes say so; no lock to take.
  }
  if (banco.empty() || travar_banco(banco)) return std::nullopt;
  return banco;
}

// A folder the bank cannot work in (no file locks, no shared memory maps), found before anything
// opens the bank: its words in `lang`, logged too.
std::optional<std::string> pasta_sem_o_que_o_banco_pede(const std::string& lang) {
  std::string banco;
  try {
    banco = server::db_path();
  } catch (const std::exception&) {
    return std::nullopt;  // a bank folder that cannot be made: the bank's routes say so
  }
  if (banco.empty()) return std::nullopt;
  const auto impedimento = factory::bank::impedimento_da_pasta(factory::bank::real_path(banco));
  if (!impedimento) return std::nullopt;
  platform::log::get_logger("quarnet.bank")
      .error("the bank's folder %s cannot hold the bank (%s): %s",
             {impedimento->pasta, impedimento->chave, impedimento->motivo});
  return i18n::t(impedimento->chave, {{"pasta", impedimento->pasta}, {"motivo", impedimento->motivo}}, lang);
}

}  // namespace

int servir_sem_janela(int p, const Ambiente& amb) {
  if (const auto banco = banco_de_outro_processo()) {
    // In the settings' language, English when none is set, as the window's own notices.
    std::fprintf(stderr, "%s\n", i18n::t("app.erro.banco_em_uso", {{"arquivo", *banco}}, idioma()).c_str());
    return 1;
  }
  if (const auto texto = pasta_sem_o_que_o_banco_pede(idioma())) {
    std::fprintf(stderr, "%s\n", texto->c_str());
    return 1;
  }
  platform::amarrar_filhos_ao_processo();
  std::unique_ptr<Servidor> servidor;
  try {
    servidor = std::make_unique<Servidor>(p, amb.criar_app);
  } catch (const std::system_error& e) {
    erros::anotar("servidor", "a porta do app nao abriu", std::current_exception());
    std::fprintf(stderr, "a porta %d nao abriu: %s\n", p, e.what());
    return 1;
  }
  // An update lets its installer out of the tie to this process, then stops this server.
  atualizar::registrar_fechamento([s = servidor.get()] { s->pedir_para_descer(); }, platform::filhos_fora_do_job);
  const int interrupcao = amb.fd_de_interrupcao >= 0 ? amb.fd_de_interrupcao : armar_interrupcao();
  servidor->iniciar();
  while (servidor->vivo()) {
    if (legivel(interrupcao, 0.5)) break;
  }
  encerrar(servidor.get(), amb.prazo, amb.sair);
  atualizar::registrar_fechamento({}, platform::filhos_fora_do_job);
  return servidor->falha() ? 1 : 0;
}

int main(const std::vector<std::string>& argv_dado, const Ambiente& amb) {
  consertar_saidas();
  // A write past the file-size limit the program was started with (ulimit -f) fails with EFBIG and
  // is said in words (a backup, a write of the bank), instead of the signal ending the program.
  ::signal(SIGXFSZ, SIG_IGN);
  const std::vector<std::string> argv = argv_dado;
  const auto sair_ = amb.sair ? amb.sair : [](int c) { sair(c); };
  preparar_cache_do_numba();

  bool sem_janela = false;
  for (const auto& a : argv) sem_janela = sem_janela || a == SERVIDOR_ARG;
  if (sem_janela) {
    erros::instalar_ganchos("servidor");
    const auto p = porta_sem_janela(argv);
    if (!p) {
      std::fprintf(stderr, "%s precisa de um numero de 1024 a 65535\n", std::string(PORTA_ARG).c_str());
      return 2;
    }
    const int codigo = servir_sem_janela(*p, amb);
    sair_(codigo);
    return codigo;
  }

  erros::instalar_ganchos("janela");
  limpar_ambiente_do_webview2();
  const std::string lang = idioma();
  const int p = amb.porta ? *amb.porta : porta();
  const std::string base = base_url(p);
  const auto aviso = amb.aviso ? amb.aviso : aviso_padrao;
  const std::function<bool()> trazer =
      amb.trazer_janela_existente ? amb.trazer_janela_existente : [] { return trazer_janela_existente(); };

  if (!(amb.pegar_trava ? amb.pegar_trava() : pegar_trava())) {
    if (esperar(trazer, amb.espera_outra_copia, *amb.relogio, {}, 0.5)) return 0;
  }
  const EstadoDaPorta estado = amb.estado_da_porta ? amb.estado_da_porta(p) : estado_da_porta(p);
  if (estado == EstadoDaPorta::outro) {
    aviso(i18n::t("janela.porta_ocupada", {{"porta", std::to_string(p)}}, lang));
    return 1;
  }
  if (estado == EstadoDaPorta::outra_conta) {
    aviso(i18n::t("janela.outra_conta", py::Json::object(), lang));
    return 1;
  }
  if (estado == EstadoDaPorta::nosso && trazer()) return 0;

  std::unique_ptr<Servidor> servidor;
  if (estado == EstadoDaPorta::livre) {
    if (const auto banco = banco_de_outro_processo()) {
      aviso(i18n::t("app.erro.banco_em_uso", {{"arquivo", *banco}}, lang));
      return 1;
    }
    if (const auto texto = pasta_sem_o_que_o_banco_pede(lang)) {
      aviso(*texto);
      return 1;
    }
    platform::amarrar_filhos_ao_processo();
    try {
      servidor = std::make_unique<Servidor>(p, amb.criar_app);
    } catch (const std::system_error&) {
      erros::anotar("janela", "a porta do app nao abriu", std::current_exception());
      aviso(i18n::t("janela.porta_ocupada", {{"porta", std::to_string(p)}}, lang));
      return 1;
    }
    servidor->iniciar();
  }

  int codigo = 1;
  try {
    codigo = amb.abrir_janela ? amb.abrir_janela(base, servidor.get(), lang)
                              : abrir_janela(base, servidor.get(), lang);
  } catch (...) {
    erros::anotar("janela", "a janela caiu", std::current_exception());
    codigo = 1;
  }
  encerrar(servidor.get(), amb.prazo, sair_);
  if (servidor) {
    sair_(codigo);
    // Reached only when `sair` was replaced (tests): the server is already stopped.
    servidor.reset();
  }
  return codigo;
}

}  // namespace quarnet::app::janela
