#include "quarnet/remoto/porta.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/logging.hpp"
#include "platform/system.hpp"

namespace quarnet::remoto::porta {
namespace {

platform::log::Logger& log() { return platform::log::get_logger("quarnet.remoto"); }

template <class T>
std::atomic<std::shared_ptr<const T>>& valor() {
  static std::atomic<std::shared_ptr<const T>> v{std::make_shared<const T>()};
  return v;
}
std::atomic<std::shared_ptr<const Enderecos>>& publicados() {
  static std::atomic<std::shared_ptr<const Enderecos>> v{std::make_shared<const Enderecos>()};
  return v;
}
std::atomic<std::shared_ptr<const Enderecos>>& falharam() {
  static std::atomic<std::shared_ptr<const Enderecos>> v{std::make_shared<const Enderecos>()};
  return v;
}

// The end of a listener's thread, which it outlives: the thread is detached, and a stop waits on
// this with a deadline (a thread still running after it is abandoned).
struct Fim {
  std::mutex m;
  std::condition_variable cv;
  bool acabou = false;
  bool vivo() {
    std::lock_guard<std::mutex> g(m);
    return !acabou;
  }
  // Waits until the thread ends or `ate` (monotonic seconds of `relogio`) passes.
  void esperar_ate(double ate, const platform::Clock& relogio) {
    std::unique_lock<std::mutex> g(m);
    const double resta = ate - relogio.monotonic();
    if (resta <= 0) return;
    cv.wait_for(g, std::chrono::duration<double>(resta), [this] { return acabou; });
  }
};

struct Ouvindo {
  std::shared_ptr<Escuta> escuta;
  std::shared_ptr<Fim> fim;
};

// The listeners started and not yet stopped, in the order they were started.
struct Tabela {
  std::vector<std::pair<Chave, Ouvindo>> itens;
  Ouvindo* achar(const Chave& k) {
    for (auto& [c, o] : itens)
      if (c == k) return &o;
    return nullptr;
  }
};

std::mutex& trava() {
  static std::mutex m;
  return m;
}
Tabela& servidores() {
  static Tabela t;
  return t;
}

// Caller holds the lock: the serving listeners whose thread still runs become the published set.
void publicar() {
  Enderecos e;
  for (auto& [k, o] : servidores().itens)
    if (o.fim->vivo() && o.escuta->iniciado()) e.insert(k);
  _publicar(std::move(e));
}

// Caller holds the lock: removes these listeners, stops them in one batch (ESPERA_PARAR_S after a
// polite request, ESPERA_FORCA_S after a forced one; then abandoned), and unpublishes them. A
// listener that stops takes no new connection, and the requests it had already read are answered
// while it is still published: unpublished first, they would be refused as if remote access were
// off (which the gate tells by the stored switch, whatever the published set).
void parar_varios(const std::vector<Chave>& ends, const platform::Clock& relogio) {
  std::vector<Ouvindo> parando;
  auto& t = servidores().itens;
  for (const auto& k : ends) {
    auto it = std::find_if(t.begin(), t.end(), [&](const auto& p) { return p.first == k; });
    if (it == t.end()) continue;
    parando.push_back(std::move(it->second));
    t.erase(it);
  }
  if (parando.empty()) return publicar();
  for (auto& o : parando) o.escuta->sair();
  double fim = relogio.monotonic() + ESPERA_PARAR_S;
  for (auto& o : parando) o.fim->esperar_ate(fim, relogio);
  std::vector<Ouvindo*> teimosos;
  for (auto& o : parando)
    if (o.fim->vivo()) teimosos.push_back(&o);
  for (auto* o : teimosos) o->escuta->forcar();
  fim = relogio.monotonic() + ESPERA_FORCA_S;
  for (auto* o : teimosos) o->fim->esperar_ate(fim, relogio);
  publicar();
}

std::vector<Chave> chaves() {
  std::vector<Chave> r;
  for (const auto& [k, _] : servidores().itens) r.push_back(k);
  return r;
}

bool ainda_vale(const std::function<bool()>& pergunta) {
  if (!pergunta) return true;
  try {
    return pergunta();
  } catch (...) {
    return false;  // a failing callback counts as a no
  }
}

// Caller holds the lock. Warns once when an address starts failing, tells once when it opens again.
void registrar_falhas(Enderecos novas) {
  const auto antes = falharam().load();
  for (const auto& k : novas)
    if (!antes->contains(k))
      log().warning("remoto: a porta da rede nao abriu em %s:%s (ocupada, ou o endereco mudou)",
                    {k.first, std::to_string(k.second)});
  for (const auto& k : *antes)
    if (!novas.contains(k) && servidores().achar(k))
      log().log(platform::log::INFO, "remoto: a porta da rede abriu em %s:%s",
                {k.first, std::to_string(k.second)});
  falharam().store(std::make_shared<const Enderecos>(std::move(novas)));
}

// The listener's thread: serves until stopped. A start that fails ends only this thread.
void rodar(std::shared_ptr<Escuta> escuta, std::shared_ptr<Fim> fim, std::string nome) {
  platform::set_thread_name(nome);
  try {
    escuta->rodar();
  } catch (...) {
    log().log(platform::log::DEBUG, "remoto: a porta da rede parou (%s)",
              {platform::log::short_type_name(std::current_exception())});
  }
  escuta.reset();
  {
    std::lock_guard<std::mutex> g(fim->m);
    fim->acabou = true;
  }
  fim->cv.notify_all();
}

}  // namespace

bool e_do_acesso_remoto(std::string_view caminho) {
  while (!caminho.empty() && caminho.front() == '/') caminho.remove_prefix(1);
  constexpr std::string_view kRaiz = "remoto/";
  if (caminho.size() < kRaiz.size()) return false;
  for (std::size_t i = 0; i < kRaiz.size(); ++i) {
    char c = caminho[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kRaiz[i]) return false;
  }
  return true;
}

std::shared_ptr<const Enderecos> enderecos_ativos() { return publicados().load(); }
std::shared_ptr<const Enderecos> falhas() { return falharam().load(); }
std::shared_ptr<const std::vector<std::string>> ordem() { return valor<std::vector<std::string>>().load(); }

void _publicar(Enderecos e) { publicados().store(std::make_shared<const Enderecos>(std::move(e))); }

bool porta_livre(const std::string& ip, int porta) {
  if (porta < 0 || porta > 65535) return false;
  sockaddr_storage a{};
  socklen_t n = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
  if (::inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(porta));
    n = sizeof(sockaddr_in6);
  } else if (::inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(porta));
    n = sizeof(sockaddr_in);
  } else {
    return false;
  }
  const int fd = ::socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // As the listener itself binds: connections of a listener closed a moment ago (in TIME_WAIT)
  // do not hold the port, a socket listening there does.
  const int um = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), n) == 0;
  ::close(fd);
  return ok;
}

std::vector<Chave> abrir(const Fabrica& fabrica, const std::vector<std::string>& ips, int porta,
                         double espera_s, const std::function<bool()>& pergunta,
                         const platform::Clock& relogio) {
  std::lock_guard<std::mutex> g(trava());
  std::vector<std::string> ordenados;
  Enderecos desejadas;
  for (const auto& ip : ips) {
    if (std::find(ordenados.begin(), ordenados.end(), ip) == ordenados.end()) ordenados.push_back(ip);
    desejadas.insert({ip, porta});
  }
  valor<std::vector<std::string>>().store(std::make_shared<const std::vector<std::string>>(ordenados));

  // What is no longer wanted, or whose thread ended, stops first (also a whole old port).
  std::vector<Chave> velhas;
  for (auto& [k, o] : servidores().itens)
    if (!desejadas.contains(k) || !o.fim->vivo()) velhas.push_back(k);
  parar_varios(velhas, relogio);

  if (!desejadas.empty() && !ainda_vale(pergunta)) {
    parar_varios(chaves(), relogio);
    falharam().store(std::make_shared<const Enderecos>());
    return {};
  }

  Enderecos falhou;
  std::vector<Chave> iniciadas;
  for (const auto& k : desejadas) {
    if (servidores().achar(k)) continue;
    if (!porta_livre(k.first, k.second)) {
      falhou.insert(k);
      continue;
    }
    Ouvindo o{std::shared_ptr<Escuta>(fabrica(k.first, k.second)), std::make_shared<Fim>()};
    servidores().itens.emplace_back(k, o);
    std::thread(rodar, o.escuta, o.fim, "qn-remoto-" + k.first + ":" + std::to_string(k.second)).detach();
    iniciadas.push_back(k);
  }

  // One deadline for every listener started above.
  const double limite = relogio.monotonic() + espera_s;
  for (const auto& k : iniciadas) {
    Ouvindo* o = servidores().achar(k);
    if (!o) continue;
    auto escuta = o->escuta;
    auto fim = o->fim;
    while (!escuta->iniciado() && fim->vivo() && relogio.monotonic() < limite)
      relogio.sleep(INTERVALO_ABRIR_S);
    if (!escuta->iniciado()) {
      parar_varios({k}, relogio);
      falhou.insert(k);
    }
  }
  publicar();
  registrar_falhas(std::move(falhou));
  auto r = chaves();
  std::sort(r.begin(), r.end());
  return r;
}

void fechar(const platform::Clock& relogio) { fechar(std::function<bool()>(), relogio); }

bool fechar(const std::function<bool()>& pergunta, const platform::Clock& relogio) {
  std::lock_guard<std::mutex> g(trava());
  if (pergunta) {
    bool fecha = true;  // a failing callback closes: closed is the safe side
    try {
      fecha = pergunta();
    } catch (...) {
    }
    if (!fecha) return false;
  }
  parar_varios(chaves(), relogio);
  falharam().store(std::make_shared<const Enderecos>());
  valor<std::vector<std::string>>().store(std::make_shared<const std::vector<std::string>>());
  return true;
}

}  // namespace quarnet::remoto::porta
