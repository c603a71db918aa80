#include "quarnet/app/server/servidor.hpp"

#include <httplib.h>
#include <fcntl.h>
#include <signal.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <system_error>
#include <thread>

#include "platform/memory.hpp"
#include "platform/sockets.hpp"
#include "quarnet/app/erros.hpp"
#include "quarnet/app/server/constantes.hpp"
#include "quarnet/app/server/internos.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::app::server {

namespace fs = std::filesystem;

namespace {

// Bodies from this size on (read or written) leave blocks that the allocator, tuned to keep freed
// memory for the mining, would hold on to: the pool gives them back soon after.
constexpr std::size_t CORPO_GRANDE = std::size_t{1} << 20;
// When the last such body was handled (steady clock, nanoseconds; 0: never).
std::atomic<std::int64_t> g_ultimo_corpo_grande{0};

std::int64_t agora_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Memory freed is given back at once while large bodies come and for a few seconds after.
std::atomic<bool> g_devolvendo{false};

void notar_corpo(std::size_t bytes) {
  if (bytes < CORPO_GRANDE) return;
  g_ultimo_corpo_grande = agora_ns();
  if (!g_devolvendo.exchange(true)) platform::keep_freed_memory(false);
}

// The worker pool of one listener. Its shutdown, which the library calls once the listening
// socket is closed, waits at most ESPERA_DA_PARADA_S seconds for the connections in progress and
// then closes them (`forcar`), so a stop never waits on a slow client.
class Trabalhadores : public httplib::TaskQueue {
 public:
  Trabalhadores(int n, std::function<void()> forcar) : forcar_(std::move(forcar)) {
    for (int i = 0; i < n; ++i) threads_.emplace_back([this] { trabalhar(); });
    aparador_ = std::thread([this] { aparar(); });
  }
  ~Trabalhadores() override = default;

  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard<std::mutex> g(m_);
      fila_.push_back(std::move(fn));
    }
    cv_.notify_one();
  }

  void shutdown() override {
    {
      std::unique_lock<std::mutex> g(m_);
      fim_ = true;
      cv_.notify_all();
      const auto prazo = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(static_cast<int>(ESPERA_DA_PARADA_S * 1000));
      if (!ocioso_.wait_until(g, prazo, [this] { return fila_.empty() && ativos_ == 0; })) {
        g.unlock();
        forcar_();
      }
    }
    for (auto& t : threads_) t.join();
    {
      std::lock_guard<std::mutex> g(m_);
      fim_aparador_ = true;
    }
    cv_aparador_.notify_all();
    aparador_.join();
    if (g_devolvendo.exchange(false)) platform::keep_freed_memory(true);
  }

 private:
  void trabalhar() {
    // Requests open the bank one after another on the same few threads: each worker keeps its
    // connection to a bank file from one request to the next.
    factory::bank::manter_conexoes_nesta_thread(true);
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock<std::mutex> g(m_);
        cv_.wait(g, [this] { return !fila_.empty() || fim_; });
        if (fila_.empty()) return;
        fn = std::move(fila_.front());
        fila_.pop_front();
        ++ativos_;
      }
      fn();
      {
        std::lock_guard<std::mutex> g(m_);
        --ativos_;
        if (fila_.empty() && ativos_ == 0) ocioso_.notify_all();
      }
    }
  }

  // Large bodies switch the allocator to giving freed memory back (notar_corpo); a few seconds
  // after the last one, with their blocks freed, it keeps freed memory again for the computations.
  void aparar() {
    constexpr auto kVolta = std::chrono::seconds(1);
    constexpr std::int64_t kDepois = std::int64_t{3'000'000'000};
    std::unique_lock<std::mutex> g(m_);
    while (!cv_aparador_.wait_for(g, kVolta, [this] { return fim_aparador_; })) {
      if (!g_devolvendo || agora_ns() - g_ultimo_corpo_grande.load() <= kDepois) continue;
      g.unlock();
      platform::keep_freed_memory(false);  // what was freed since the switch in the main arena too
      platform::keep_freed_memory(true);
      g_devolvendo = false;
      g.lock();
    }
  }

  std::function<void()> forcar_;
  std::thread aparador_;
  std::condition_variable cv_aparador_;
  bool fim_aparador_ = false;
  std::vector<std::thread> threads_;
  std::deque<std::function<void()>> fila_;
  std::mutex m_;
  std::condition_variable cv_;
  std::condition_variable ocioso_;
  int ativos_ = 0;
  bool fim_ = false;
};

// A client's file name reduced to a base name: no folders, no "." or "..", no NUL.
std::string nome_base(std::string nome) {
  std::erase(nome, '\0');
  const auto barra = nome.find_last_of("/\\");
  if (barra != std::string::npos) nome = nome.substr(barra + 1);
  if (nome == "." || nome == "..") return "";
  return nome;
}

Pedido montar_pedido(const httplib::Request& req, bool pela_rede) {
  Pedido p;
  p.metodo = req.method;
  p.caminho = req.path;
  if (const auto q = req.target.find('?'); q != std::string::npos) p.query = req.target.substr(q + 1);
  for (const auto& [k, v] : req.headers) p.cabecalhos.emplace_back(k, v);
  p.cliente_ip = req.remote_addr;
  p.cliente_porta = req.remote_port;
  p.servidor_ip = req.local_addr;
  p.servidor_porta = req.local_port;
  p.pela_rede = pela_rede;
  return p;
}

// The one byte range [first, last] a Range header asks of a body of `tamanho` bytes. Absent for
// anything but a single satisfiable "bytes=" range: several ranges, a malformed or unsatisfiable
// one are answered with the whole body (a server may ignore Range), so a header of thousands of
// overlapping ranges never multiplies the answer.
std::optional<std::pair<std::size_t, std::size_t>> intervalo_pedido(std::string_view v, std::size_t tamanho) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  if (tamanho == 0 || v.size() < 6 || py::lower(std::string(v.substr(0, 6))) != "bytes=") return std::nullopt;
  const std::string_view spec = v.substr(6);
  const auto traco = spec.find('-');
  if (traco == std::string_view::npos) return std::nullopt;
  // Digits only (no sign, space or comma: one range); absent when empty or not a number.
  auto numero = [](std::string_view x) -> std::optional<std::size_t> {
    if (x.empty() || x.size() > 18 || x.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    return static_cast<std::size_t>(std::stoull(std::string(x)));
  };
  const std::string_view a = spec.substr(0, traco), b = spec.substr(traco + 1);
  if (a.empty()) {  // the last n bytes
    const auto n = numero(b);
    if (!n || *n == 0) return std::nullopt;
    return std::make_pair(tamanho - std::min(*n, tamanho), tamanho - 1);
  }
  const auto ini = numero(a);
  if (!ini || *ini >= tamanho) return std::nullopt;
  if (b.empty()) return std::make_pair(*ini, tamanho - 1);
  const auto fim = numero(b);
  if (!fim || *fim < *ini) return std::nullopt;
  return std::make_pair(*ini, std::min(*fim, tamanho - 1));
}

// A whole GET answer cut to the single range the request asks for (206 with Content-Range).
// False when the answer stays whole.
bool cortar_no_intervalo(Resposta& r, const Pedido& p) {
  if (p.metodo != "GET" || r.status != 200 || r.sem_corpo || r.corpo.empty()) return false;
  const auto pedido = p.cabecalho("Range");
  if (!pedido) return false;
  const auto i = intervalo_pedido(*pedido, r.corpo.size());
  if (!i) return false;
  const std::string total = std::to_string(r.corpo.size());
  r.corpo = r.corpo.substr(i->first, i->second - i->first + 1);
  r.status = 206;
  r.definir("Content-Range", "bytes " + std::to_string(i->first) + "-" + std::to_string(i->second) + "/" + total);
  return true;
}

void escrever(httplib::Response& res, Resposta r, const Pedido& p, const httplib::Request& req) {
  notar_corpo(p.corpo_grande ? CORPO_GRANDE : std::max(p.corpo.size(), r.corpo.size()));
  // The library's own range handling is off (see the pre-routing handler); a part is sent as is,
  // never compressed, so that its offsets are those of the whole body.
  if (cortar_no_intervalo(r, p)) const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
  res.status = r.status;
  for (const auto& [k, v] : r.cabecalhos) res.set_header(k, v);
  if (!r.sem_corpo && !r.corpo.empty()) {
    res.set_content(r.corpo, r.tipo.empty() ? "application/octet-stream" : r.tipo.c_str());
  } else if (!r.tipo.empty() && !r.sem_corpo && r.status != 304 && r.status / 100 != 3) {
    res.set_header("Content-Type", r.tipo);
  } else if (r.sem_corpo && !r.tipo.empty()) {
    res.set_header("Content-Type", r.tipo);
  }
  if (p.corpo_grande) res.set_header("Connection", "close");  // the rest of the body was not read
}

// A Content-Length of digits only, as a number (saturated); absent for anything else.
std::optional<std::uint64_t> tamanho_declarado(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  if (v.empty() || v.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) n = n > (UINT64_MAX - 9) / 10 ? UINT64_MAX : n * 10 + static_cast<unsigned>(c - '0');
  return n;
}

// The refusal (status and text key) of a request whose headers pass their limits (more than
// MAX_CABECALHOS, or more than MAX_BYTES_DE_CABECALHOS in all: 431) or whose Content-Length is not
// a number of bytes (negative, signed, text, or several that differ: 400); absent when it passes.
std::optional<std::pair<int, const char*>> recusa_dos_cabecalhos(const httplib::Request& req) {
  std::size_t n = 0, bytes = 0;
  for (const auto& [k, v] : req.headers) {
    // The library's own entries for the two ends of the connection were not sent.
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
    ++n;
    bytes += k.size() + v.size() + 4;
  }
  if (n > MAX_CABECALHOS || bytes > MAX_BYTES_DE_CABECALHOS) return std::make_pair(431, "app.erro.cabecalhos_grandes");
  const auto [de, ate] = req.headers.equal_range("Content-Length");
  std::optional<std::uint64_t> primeiro;
  for (auto it = de; it != ate; ++it) {
    const auto n = tamanho_declarado(it->second);
    if (!n || (primeiro && *primeiro != *n)) return std::make_pair(400, "app.erro.pedido_ilegivel");
    primeiro = n;
  }
  return std::nullopt;
}

// Removes the temporary files of uploaded parts when the request ends.
struct LimparPartes {
  std::vector<Parte>& partes;
  ~LimparPartes() {
    for (const auto& pt : partes) {
      std::error_code ec;
      if (!pt.caminho.empty()) fs::remove(pt.caminho, ec);
    }
  }
};

// Drops brotli from the encodings a client accepts, keeping the others as written. The library
// picks brotli when "br" appears anywhere in the header, so any name holding it goes.
void sem_brotli(httplib::Headers& cabecalhos) {
  const auto [de, ate] = cabecalhos.equal_range("Accept-Encoding");
  for (auto it = de; it != ate; ++it) {
    std::string resto;
    std::size_t ini = 0;
    while (ini <= it->second.size()) {
      std::size_t fim = it->second.find(',', ini);
      if (fim == std::string::npos) fim = it->second.size();
      const std::string item = it->second.substr(ini, fim - ini);
      const std::string nome = py::lower(py::strip(item.substr(0, item.find(';'))));
      if (!nome.empty() && nome.find("br") == std::string::npos) resto += (resto.empty() ? "" : ", ") + py::strip(item);
      ini = fim + 1;
    }
    it->second = resto;
  }
}

}  // namespace

Ouvinte::Ouvinte(Aplicacao& app, bool pela_rede) : app_(app), pela_rede_(pela_rede), svr_(new httplib::Server) {
  configurar();
}

Ouvinte::~Ouvinte() {
  parar();
  // The library closes its listening socket only when it has listened on it; a listener bound and
  // never served would otherwise hold its port until the process ends.
  if (!escutou_ && escuta_ >= 0) ::close(escuta_);
}

void Ouvinte::configurar() {
  httplib::Server& s = *svr_;
  s.new_task_queue = [this] {
    return new Trabalhadores(TRABALHADORES, [this] {
      if (porta_ > 0) platform::shutdown_accepted_connections(host_, porta_);
    });
  };
  // Address reuse only: the library's default also shares the port (SO_REUSEPORT), which would let a
  // second copy listen on a port this server holds.
  s.set_socket_options([this](int fd) {
    escuta_ = fd;
    // Programs this process starts (workers, a browser) must not inherit the port.
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    int sim = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &sim, sizeof(sim));
    // Inherited by accepted connections: an answer written in two pieces (head, body) must not
    // wait for the client's delayed acknowledgement.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &sim, sizeof(sim));
  });
  // Anything that escapes the application (it records and answers its own failures) is answered
  // as a plain 500, never with the library's header that would carry the exception's text.
  s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res.status = 500;
    res.set_content("Internal Server Error", "text/plain; charset=utf-8");
  });
  // The library answers a client that accepts brotli with brotli at its slowest setting: the
  // 150 KB translation catalogue took 200-290 ms to encode against 8 ms with gzip, and the shell
  // waits for it before drawing anything. Such clients are answered with gzip instead. The request
  // object is the library's own, not a constant, so rewriting its header here is sound.
  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    comecou(req.remote_port);
    // Limits on the headers and on a declared body length, answered before any guard or handler.
    if (auto recusa = recusa_dos_cabecalhos(req)) {
      const Resposta r = detalhe(recusa->first, i18n::t(recusa->second));
      res.status = r.status;
      res.set_content(r.corpo, r.tipo.c_str());
      res.set_header("Connection", "close");  // a body, if any, was not read
      return httplib::Server::HandlerResponse::Handled;
    }
    sem_brotli(const_cast<httplib::Request&>(req).headers);
    // Ranges are cut by `escrever` (one range at most); the library would send every range asked
    // for, one copy of the body each.
    const_cast<httplib::Request&>(req).ranges.clear();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Answers the library makes on its own, before any route (a request line or header it cannot
  // read, an address too long, a body over its cap), carry only a status: they get the
  // application's {"detail": ...} form in the current language. A Range the library cannot parse
  // is ignored instead (the whole answer, as for any range that is not one satisfiable range).
  s.set_error_handler(httplib::Server::HandlerWithResponse([this](const httplib::Request& req, httplib::Response& res) {
    if (!res.body.empty() || !res.headers.empty()) return httplib::Server::HandlerResponse::Unhandled;
    if (res.status == 416 && (req.method == "GET" || req.method == "HEAD")) {
      auto& pedido = const_cast<httplib::Request&>(req);
      pedido.ranges.clear();
      pedido.headers.erase("Range");
      sem_brotli(pedido.headers);
      Pedido p = montar_pedido(req, pela_rede_);
      escrever(res, app_.atender(p), p, req);
      return httplib::Server::HandlerResponse::Handled;
    }
    const char* chave = res.status == 413   ? "erro.corpo_grande"
                        : res.status == 414 ? "app.erro.endereco_longo"
                                            : "app.erro.pedido_ilegivel";
    const Resposta r = detalhe(res.status, i18n::t(chave));
    res.set_content(r.corpo, r.tipo.c_str());
    return httplib::Server::HandlerResponse::Handled;
  }));
  // Called once the answer is written (or could not be).
  s.set_logger([this](const httplib::Request& req, const httplib::Response&) { terminou(req.remote_port); });
  s.set_keep_alive_max_count(100000);
  s.set_payload_max_length(TETO_UPLOAD + 1);
  s.set_read_timeout(30, 0);
  s.set_write_timeout(30, 0);

  auto sem_corpo = [this](const httplib::Request& req, httplib::Response& res) {
    Pedido p = montar_pedido(req, pela_rede_);
    escrever(res, app_.atender(p), p, req);
  };
  auto com_corpo = [this](const httplib::Request& req, httplib::Response& res,
                          const httplib::ContentReader& leitor) {
    Pedido p = montar_pedido(req, pela_rede_);
    LimparPartes limpar{p.partes};
    const std::size_t teto = teto_do_corpo(p.metodo, p.caminho);
    const auto declarado = tamanho_declarado(req.get_header_value("Content-Length"));
    const bool cabe = !declarado || *declarado <= teto;
    bool inteiro = true;
    if (cabe && req.is_multipart_form_data()) {
      // An upload goes to disk only once the origin guard lets it through: a cross-site form
      // (which needs no preflight) or another account is refused before a byte is stored.
      std::optional<Resposta> recusa;
      try {
        recusa = app_.recusa_de_origem(p);
      } catch (...) {
        // The chain below meets the same failure and answers it as its own.
      }
      if (recusa) {
        escrever(res, std::move(*recusa), p, req);
        res.set_header("Connection", "close");  // the body was not read
        return;
      }
    }
    if (!cabe) {
      p.corpo_grande = true;
    } else if (req.is_multipart_form_data()) {
      std::size_t total = 0;
      std::FILE* f = nullptr;
      auto fechar = [&] {
        if (f) std::fclose(f);
        f = nullptr;
      };
      const bool ok = leitor(
          [&](const httplib::MultipartFormData& cab) {
            fechar();
            Parte pt;
            pt.nome = cab.name;
            pt.tipo = cab.content_type;
            pt.e_arquivo = !cab.filename.empty() || cab.content_type == "application/octet-stream";
            pt.arquivo = nome_base(cab.filename);
            if (pt.e_arquivo) {
              std::string modelo = (fs::temp_directory_path() / "qn-upload-XXXXXX").string();
              const int fd = ::mkstemp(modelo.data());
              if (fd < 0) return false;
              f = ::fdopen(fd, "wb");
              pt.caminho = modelo;
            }
            p.partes.push_back(std::move(pt));
            return true;
          },
          [&](const char* dados, std::size_t n) {
            total += n;
            if (total > teto) {
              p.corpo_grande = true;
              return false;
            }
            Parte& pt = p.partes.back();
            if (f) return std::fwrite(dados, 1, n, f) == n;
            pt.texto.append(dados, n);
            return true;
          });
      fechar();
      if (!ok && !p.corpo_grande) p.corpo_grande = total > teto;
      inteiro = ok || p.corpo_grande;
    } else {
      const bool ok = leitor([&](const char* dados, std::size_t n) {
        if (p.corpo.size() + n > teto) {
          p.corpo_grande = true;
          return false;
        }
        p.corpo.append(dados, n);
        return true;
      });
      inteiro = ok || p.corpo_grande;
    }
    // A body cut short (the client went away, a part could not be stored) never reaches a
    // handler: a truncated upload would otherwise be taken for the whole file.
    if (!inteiro) {
      notar_corpo(p.corpo.size());
      res.status = 400;
      res.set_content(R"({"detail":"There was an error parsing the body"})", "application/json");
      res.set_header("Connection", "close");
      return;
    }
    escrever(res, app_.atender(p), p, req);
  };
  const std::string tudo = R"([\s\S]*)";
  s.Get(tudo, sem_corpo);
  s.Options(tudo, sem_corpo);
  s.Post(tudo, com_corpo);
  s.Put(tudo, com_corpo);
  s.Patch(tudo, com_corpo);
  s.Delete(tudo, com_corpo);
}

void Ouvinte::comecou(int porta_cliente) {
  std::lock_guard<std::mutex> g(em_curso_m_);
  em_curso_.insert(porta_cliente);
}

void Ouvinte::terminou(int porta_cliente) {
  std::lock_guard<std::mutex> g(em_curso_m_);
  if (auto it = em_curso_.find(porta_cliente); it != em_curso_.end()) em_curso_.erase(it);
}

bool Ouvinte::em_curso(int porta_cliente) {
  std::lock_guard<std::mutex> g(em_curso_m_);
  return em_curso_.count(porta_cliente) > 0;
}

void Ouvinte::vincular(const std::string& host, int porta) {
  host_ = host;
  if (porta == 0) {
    porta_ = svr_->bind_to_any_port(host);
    if (porta_ <= 0) throw std::system_error(errno ? errno : EADDRINUSE, std::generic_category(), "bind " + host);
  } else {
    if (!svr_->bind_to_port(host, porta))
      throw std::system_error(errno ? errno : EADDRINUSE, std::generic_category(),
                              "bind " + host + ":" + std::to_string(porta));
    porta_ = porta;
  }
  // The library listens with a backlog of 5: clients connecting together would see their
  // handshakes dropped and retried 200 ms later. A second listen() widens the queue.
  if (escuta_ >= 0) ::listen(escuta_, SOMAXCONN);
}

void Ouvinte::servir() {
  entrou_ = true;
  if (!parar_) {
    escutou_ = true;
    svr_->listen_after_bind();
  }
  saiu_ = true;
}

bool Ouvinte::servindo() const { return svr_->is_running(); }

void Ouvinte::parar() {
  parar_ = true;
  // A stop that comes while the loop is starting must wait for it to run, or it would be lost.
  const auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (entrou_ && !saiu_ && !svr_->is_running() && std::chrono::steady_clock::now() < fim)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  svr_->stop();
  // Idle keep-alive connections end at once. A connection whose request is being answered, or
  // whose next request has arrived unread, is left alone: its worker answers it and then, with the
  // listener gone, closes it. (Shutting its reading side would also stop the answer: the library
  // writes only to a socket it still finds readable-alive.)
  if (porta_ > 0)
    platform::shutdown_accepted_connections(host_, porta_, true, [this](int fd, int porta_par) {
      int pendente = 0;
      return em_curso(porta_par) || (::ioctl(fd, FIONREAD, &pendente) == 0 && pendente > 0);
    });
}

void Ouvinte::forcar() {
  parar();
  if (porta_ > 0) platform::shutdown_accepted_connections(host_, porta_);
}

Servidor::Servidor(std::unique_ptr<Aplicacao> app) : app_(std::move(app)), ouvinte_(*app_, false) {}

Servidor::~Servidor() { ouvinte_.parar(); }

void Servidor::vincular(int porta, const std::string& host) { ouvinte_.vincular(host, porta); }

void Servidor::servir() {
  app_->iniciar();
  iniciado_ = true;
  try {
    ouvinte_.servir();
  } catch (...) {
    iniciado_ = false;
    app_->encerrar();
    throw;
  }
  iniciado_ = false;
  app_->encerrar();
}

}  // namespace quarnet::app::server
