#include "quarnet/app/server/servidor.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/logging.hpp"
#include "platform/memory.hpp"
#include "platform/sockets.hpp"
#include "quarnet/app/server/internos.hpp"
#include "quarnet/app/server/memoria.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/remoto/porta.hpp"
#include "quarnet/remoto/porteiro.hpp"

namespace quarnet::app::server {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

bool aceita_gzip(const Pedido& p) {
  const auto aceitas = p.cabecalho("Accept-Encoding");
  return aceitas && aceitas->find("gzip") != std::string::npos;
}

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

// Answers built so far: a burst of them leaves freed blocks in the heaps of every thread that took
// part, which the pool gives back once the burst is over (memoria::FimDaRajada).
std::atomic<std::uint64_t> g_respostas{0};

void notar_corpo(std::size_t bytes) {
  if (bytes < CORPO_GRANDE) return;
  g_ultimo_corpo_grande = agora_ns();
  if (!g_devolvendo.exchange(true)) platform::keep_freed_memory(false);
}

// Request bodies held in memory at once, over every connection (bytes). A body that would take
// more is refused (503) and its connection closed; a body declared in advance takes its length
// when its reading starts.
constexpr std::size_t COTA_DE_CORPOS = std::size_t{256} << 20;
// Up to this size a body is small: what the screens post. Large bodies together leave the last
// part of the budget to small ones, so the owner's screens keep room while others hold the rest.
constexpr std::size_t CORPO_PEQUENO = std::size_t{1} << 20;
constexpr std::size_t RESERVA_DOS_PEQUENOS = COTA_DE_CORPOS / 8;
// The most one client may hold: a local program (its large bodies; its account for small ones),
// or a device on the network.
constexpr std::size_t PARTE_DE_UM_PROGRAMA = COTA_DE_CORPOS / 2;
constexpr std::size_t PARTE_DE_UM_APARELHO = COTA_DE_CORPOS / 8;
// A body must keep coming at this rate, after a first wait as long as the head's deadline: a
// client that trickles a byte now and then cannot hold its part of the budget for ever.
constexpr double TAXA_MINIMA_DO_CORPO = 64.0 * 1024;  // bytes a second

// What one request holds of the budget, and under which client.
struct Posse {
  std::string cliente;   // small bodies count under it: the account, or the device's address
  std::string programa;  // large ones under it: the local program (the device, the account)
  std::size_t parte = PARTE_DE_UM_PROGRAMA;
  std::size_t bytes = 0;
  bool grande = false;
};

class CotaDeCorpos {
 public:
  // Grows `p` by `n` bytes when the whole budget, the large bodies' part and the client's share
  // all have room; false (and `p` unchanged) when one of them has none.
  bool crescer(Posse& p, std::size_t n) {
    std::lock_guard<std::mutex> g(m_);
    if (n > COTA_DE_CORPOS - p.bytes) return false;
    const std::size_t novo = p.bytes + n;
    const bool grande = novo > CORPO_PEQUENO;
    const std::size_t total = total_ - p.bytes + novo;
    const std::size_t grandes = grandes_ - (p.grande ? p.bytes : 0) + (grande ? novo : 0);
    auto& mapa = grande ? por_programa_ : por_cliente_;
    const std::string& chave = grande ? p.programa : p.cliente;
    const auto it = mapa.find(chave);
    const std::size_t ja = it == mapa.end() ? 0 : it->second;
    const std::size_t do_cliente = ja - (p.grande == grande ? p.bytes : 0) + novo;
    if (total > COTA_DE_CORPOS || grandes > COTA_DE_CORPOS - RESERVA_DOS_PEQUENOS || do_cliente > p.parte)
      return false;
    tirar(p);
    mapa[chave] += novo;
    total_ += novo;
    if (grande) grandes_ += novo;
    p.bytes = novo;
    p.grande = grande;
    return true;
  }
  void devolver(Posse& p) {
    std::lock_guard<std::mutex> g(m_);
    tirar(p);
    p.bytes = 0;
    p.grande = false;
  }
 private:
  void tirar(const Posse& p) {
    if (p.bytes == 0) return;
    auto& mapa = p.grande ? por_programa_ : por_cliente_;
    const auto it = mapa.find(p.grande ? p.programa : p.cliente);
    if (it != mapa.end() && (it->second -= p.bytes) == 0) mapa.erase(it);
    total_ -= p.bytes;
    if (p.grande) grandes_ -= p.bytes;
  }
  std::mutex m_;
  std::size_t total_ = 0, grandes_ = 0;
  std::map<std::string, std::size_t> por_cliente_, por_programa_;
};

CotaDeCorpos& cota_de_corpos() {
  static CotaDeCorpos c;
  return c;
}

// TLS sessions a network listener keeps for resumption.
constexpr long TLS_SESSOES_GUARDADAS = 256;
// Threads that read and write the connections; the handlers run on the workers.
constexpr int LEITORES = 4;
// Connections taken from the accept queue in one turn of an accepting strand (several strands take
// them side by side: a flood of connections that close at once is shed on several threads).
constexpr int ACEITES_POR_VEZ = 256;
// The longest a read of a body piece or a write of an answer may wait on the client.
constexpr auto PRAZO_DE_TRANSFERENCIA = std::chrono::seconds(30);
// After a refusal that leaves the rest of a request unread, how long its bytes are still taken
// and dropped, so that closing does not reset the connection before the client reads the answer.
constexpr auto PRAZO_DE_DESCARTE = std::chrono::seconds(2);
// How long a worker that has just answered waits for the same client's next request, and how
// many requests of one connection it answers in a row before handing it back to the event loop.
constexpr int ESPERA_DO_SEGUINTE_MS = 10;
constexpr int MAX_SEGUIDOS = 64;
// Everything of a request head the reader may hold: its line, its headers, the blank line.
constexpr std::size_t MAX_CABECA = MAX_LINHA + MAX_BYTES_DE_CABECALHOS + 4;

std::chrono::steady_clock::duration segundos(double s) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

// The application's workers: a fixed pool, each keeping its bank connections from one request to
// the next. A trimming thread gives freed memory back a few seconds after the last large body.
class Trabalhadores {
 public:
  explicit Trabalhadores(int n) {
    for (int i = 0; i < n; ++i) threads_.emplace_back([this] { trabalhar(); });
    aparador_ = std::thread([this] { aparar(); });
  }
  ~Trabalhadores() { desligar(); }

  // The worker that went idle last takes the task: a burst served by a few workers at a time
  // touches only their memory (each keeps its bank connections and its heap), not every worker's.
  void enfileirar(std::function<void()> fn) {
    std::lock_guard<std::mutex> g(m_);
    fila_.push_back(std::move(fn));
    if (ociosos_.empty()) return;
    Ocioso* o = ociosos_.back();
    ociosos_.pop_back();
    o->acordado = true;
    o->cv.notify_one();
  }

  // Lets the queued and running tasks end, then joins every thread.
  void desligar() {
    {
      std::lock_guard<std::mutex> g(m_);
      if (fim_ && threads_.empty()) return;
      fim_ = true;
      for (Ocioso* o : ociosos_) {
        o->acordado = true;
        o->cv.notify_one();
      }
      ociosos_.clear();
    }
    for (auto& t : threads_) t.join();
    threads_.clear();
    {
      std::lock_guard<std::mutex> g(m_);
      fim_aparador_ = true;
    }
    cv_aparador_.notify_all();
    if (aparador_.joinable()) aparador_.join();
    if (g_devolvendo.exchange(false)) platform::keep_freed_memory(true);
  }

 private:
  // Each idle worker closes the bank connections it keeps: after a burst, the workers it woke
  // would otherwise each hold a connection's page cache and its own mapping of the bank file (the
  // pages it read stay resident in every mapping) until they next serve a request.
  void soltar_bancos() {
    std::lock_guard<std::mutex> g(m_);
    for (Ocioso* o : ociosos_) {
      o->soltar = true;
      o->cv.notify_one();
    }
  }

  void trabalhar() {
    // Requests open the bank one after another on the same few threads: each worker keeps its
    // connection to a bank file from one request to the next.
    factory::bank::manter_conexoes_nesta_thread(true);
    Ocioso eu;
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock<std::mutex> g(m_);
        while (fila_.empty() && !fim_ && !eu.soltar) {
          eu.acordado = false;
          ociosos_.push_back(&eu);
          eu.cv.wait(g, [&eu] { return eu.acordado || eu.soltar; });
          if (!eu.acordado) std::erase(ociosos_, &eu);  // woken to let go, not for a task
        }
        if (fila_.empty()) {
          if (fim_) return;
          eu.soltar = false;
        } else {
          fn = std::move(fila_.front());
          fila_.pop_front();
        }
      }
      if (!fn) {
        factory::bank::manter_conexoes_nesta_thread(false);
        factory::bank::manter_conexoes_nesta_thread(true);
        continue;
      }
      fn();
    }
  }

  // Large bodies switch the allocator to giving freed memory back (notar_corpo); a few seconds
  // after the last one, with their blocks freed, it keeps freed memory again for the computations.
  // A burst of answers or connections is followed, once it is over, by a trim of every heap.
  void aparar() {
    constexpr auto kVolta = std::chrono::seconds(1);
    constexpr std::int64_t kDepois = std::int64_t{3'000'000'000};
    std::unique_lock<std::mutex> g(m_);
    memoria::FimDaRajada rajada(g_respostas.load(), memoria::conexoes_encerradas());
    bool soltos = false;  // the workers were asked to let go of their banks a turn ago
    while (!cv_aparador_.wait_for(g, kVolta, [this] { return fim_aparador_; })) {
      const bool fim = rajada.volta(g_respostas.load(), memoria::conexoes_encerradas());
      if (fim && memoria::soltar_bancos_depois_das_rajadas()) {
        // What the connections held is trimmed a turn later, once the workers have closed them.
        g.unlock();
        soltar_bancos();
        platform::return_free_memory();
        g.lock();
        soltos = true;
      } else if (fim || soltos) {
        soltos = false;
        g.unlock();
        platform::return_free_memory();
        g.lock();
      }
      if (!g_devolvendo || agora_ns() - g_ultimo_corpo_grande.load() <= kDepois) continue;
      g.unlock();
      platform::keep_freed_memory(false);  // what was freed since the switch in the main arena too
      platform::keep_freed_memory(true);
      g_devolvendo = false;
      g.lock();
    }
  }

  std::thread aparador_;
  std::condition_variable cv_aparador_;
  bool fim_aparador_ = false;
  std::vector<std::thread> threads_;
  // A worker waiting for a task; `acordado` once it is handed one (or the pool ends).
  struct Ocioso {
    std::condition_variable cv;
    bool acordado = false;
    bool soltar = false;  // close the kept bank connections (soltar_bancos)
  };
  std::deque<std::function<void()>> fila_;
  std::vector<Ocioso*> ociosos_;  // the idle workers, the last one to go idle on top
  std::mutex m_;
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

// A request path with its %XX escapes decoded (and the %uXXXX form, written as UTF-8); an escape
// that is not one stays as written. A "+" stays a "+".
std::string decodificar_caminho(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 5 < s.size() && (s[i + 1] == 'u' || s[i + 1] == 'U')) {
      int cp = 0;
      bool ok = true;
      for (int k = 2; k < 6; ++k) {
        const int h = valor_hex(s[i + k]);
        if (h < 0) ok = false;
        cp = cp * 16 + std::max(h, 0);
      }
      if (ok) {
        if (cp < 0x80) {
          r += static_cast<char>(cp);
        } else if (cp < 0x800) {
          r += static_cast<char>(0xC0 | (cp >> 6));
          r += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
          r += static_cast<char>(0xE0 | (cp >> 12));
          r += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          r += static_cast<char>(0x80 | (cp & 0x3F));
        }
        i += 5;
        continue;
      }
    }
    if (s[i] == '%' && i + 2 < s.size() && valor_hex(s[i + 1]) >= 0 && valor_hex(s[i + 2]) >= 0) {
      r += static_cast<char>(valor_hex(s[i + 1]) * 16 + valor_hex(s[i + 2]));
      i += 2;
      continue;
    }
    r += s[i];
  }
  return r;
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

// Media types whose answers are sent compressed to a client that accepts gzip.
bool comprimivel(std::string_view tipo) {
  return (tipo.starts_with("text/") && tipo != "text/event-stream") || tipo == "image/svg+xml" ||
         tipo == "application/javascript" || tipo == "application/json" || tipo == "application/xml" ||
         tipo == "application/xhtml+xml";
}

// Large answers are compressed in pieces side by side: each piece is a raw deflate stream ended
// on a byte boundary (a sync flush; the last piece ends the stream), so that the pieces in a row
// make one deflate stream, and the check value is combined from the pieces' own. A piece starts
// with an empty window, which costs under a kilobyte per piece (about 4% on the inbox's JSON).
constexpr std::size_t PEDACO_GZIP = std::size_t{256} << 10;
// Threads compressing one answer, the worker that answers included.
constexpr std::size_t FIOS_GZIP = 4;
// Room left after a long compressed body for the answer's head, written in front of it in place.
constexpr std::size_t FOLGA_DO_CABECALHO = 4096;

// `dados` as raw deflate at the fastest level into `saida`, ended by a sync flush or, for the
// last piece, as the end of the stream; false when zlib fails.
bool deflate_pedaco(std::string_view dados, bool ultimo, std::string& saida) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(dados.data()));
  z.avail_in = static_cast<uInt>(dados.size());
  const int modo = ultimo ? Z_FINISH : Z_SYNC_FLUSH;
  // JSON shrinks about tenfold: room for a quarter first, doubled while deflate asks for more.
  saida.resize(dados.size() / 4 + 64);
  bool ok = false;
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(saida.data() + z.total_out);
    z.avail_out = static_cast<uInt>(saida.size() - z.total_out);
    const int rc = deflate(&z, modo);
    if (rc == Z_STREAM_ERROR) break;
    if (ultimo ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) {
      ok = true;
      break;
    }
    saida.resize(saida.size() * 2);
  }
  saida.resize(z.total_out);
  deflateEnd(&z);
  return ok;
}

void little_endian32(std::string& out, uLong v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// `dados` in the gzip format at zlib's fastest level; absent when zlib fails. The fastest level:
// answers of several megabytes of JSON still shrink about tenfold, in half the time of the
// default level, and the client mostly sits on the same machine, where bytes are cheap and the
// wait is not.
}  // namespace

std::optional<std::string> gzip_da_resposta(const std::string& dados) {
  const std::size_t n = std::max<std::size_t>(1, (dados.size() + PEDACO_GZIP - 1) / PEDACO_GZIP);
  std::vector<std::string> saidas(n);
  std::vector<uLong> crcs(n, 0);
  std::vector<char> feitos(n, 0);
  std::atomic<std::size_t> proximo{0};
  auto trabalhar = [&] {
    for (std::size_t i; (i = proximo.fetch_add(1)) < n;) {
      const std::string_view pedaco = std::string_view(dados).substr(i * PEDACO_GZIP, PEDACO_GZIP);
      crcs[i] = crc32(0L, reinterpret_cast<const Bytef*>(pedaco.data()), static_cast<uInt>(pedaco.size()));
      try {
        feitos[i] = deflate_pedaco(pedaco, i + 1 == n, saidas[i]);
      } catch (const std::bad_alloc&) {
        feitos[i] = 0;  // the answer goes out uncompressed
      }
    }
  };
  std::vector<std::thread> fios;
  for (std::size_t k = 1; k < std::min(n, FIOS_GZIP); ++k) {
    try {
      fios.emplace_back(trabalhar);
    } catch (const std::system_error&) {
      break;  // no thread to spare: the pieces left are compressed here
    }
  }
  trabalhar();
  for (auto& f : fios) f.join();
  std::size_t total = 18;
  for (std::size_t i = 0; i < n; ++i) {
    if (!feitos[i]) return std::nullopt;
    total += saidas[i].size();
  }
  // The header zlib writes: no name, no time, "fastest" and Unix.
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x04\x03", 10);
  out.reserve(total);
  uLong crc = crcs[0];
  for (std::size_t i = 0; i < n; ++i) {
    out += saidas[i];
    if (i > 0) {
      const std::size_t tamanho = std::min(PEDACO_GZIP, dados.size() - i * PEDACO_GZIP);
      crc = crc32_combine(crc, crcs[i], static_cast<z_off_t>(tamanho));
    }
  }
  little_endian32(out, crc);
  little_endian32(out, static_cast<uLong>(dados.size() & 0xFFFFFFFFu));
  return out;
}

struct GzipAosPedacos::EmCurso {
  std::string dados;
  Pedaco pedaco;
  std::future<void> feito;
};

GzipAosPedacos::Pedaco GzipAosPedacos::comprimir(std::string_view texto, bool ultimo) {
  Pedaco p;
  p.tamanho = texto.size();
  p.crc = crc32(0L, reinterpret_cast<const Bytef*>(texto.data()), static_cast<uInt>(texto.size()));
  try {
    p.ok = deflate_pedaco(texto, ultimo, p.saida);
  } catch (const std::bad_alloc&) {
    p.ok = false;
  }
  return p;
}

GzipAosPedacos::GzipAosPedacos() = default;

GzipAosPedacos::~GzipAosPedacos() {
  // A piece still compressing reads its own text: waited for before it goes.
  for (auto& p : voando_)
    if (p->feito.valid()) p->feito.wait();
}

void GzipAosPedacos::juntar(Pedaco p) {
  while (!voando_.empty()) colher();
  ok_ = ok_ && p.ok;
  if (ok_) prontos_.push_back(std::move(p));
}

void GzipAosPedacos::acrescentar(std::string& texto) {
  std::size_t de = 0;
  for (; texto.size() - de >= PEDACO_GZIP; de += PEDACO_GZIP) enviar(texto.substr(de, PEDACO_GZIP), false);
  texto.erase(0, de);
}

std::optional<std::string> GzipAosPedacos::terminar(std::string& resto) {
  acrescentar(resto);
  enviar(std::move(resto), true);
  while (!voando_.empty()) colher();
  if (!ok_) return std::nullopt;
  std::size_t total = 18, tamanho = 0;
  for (const Pedaco& p : prontos_) total += p.saida.size();
  // The header zlib writes: no name, no time, "fastest" and Unix.
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x04\x03", 10);
  out.reserve(total + FOLGA_DO_CABECALHO);
  uLong crc = 0;
  for (Pedaco& p : prontos_) {
    out += p.saida;
    crc = tamanho == 0 ? p.crc : crc32_combine(crc, p.crc, static_cast<z_off_t>(p.tamanho));
    tamanho += p.tamanho;
    std::string().swap(p.saida);
  }
  prontos_.clear();
  little_endian32(out, crc);
  little_endian32(out, static_cast<uLong>(tamanho & 0xFFFFFFFFu));
  return out;
}

void GzipAosPedacos::enviar(std::string dados, bool ultimo) {
  // As many pieces at once as gzip_da_resposta compresses side by side (this thread writes the
  // next one meanwhile).
  while (voando_.size() >= FIOS_GZIP - 1) colher();
  auto p = std::make_unique<EmCurso>();
  p->dados = std::move(dados);
  EmCurso* q = p.get();
  const auto fazer = [q, ultimo] {
    q->pedaco = comprimir(q->dados, ultimo);
    std::string().swap(q->dados);
  };
  try {
    p->feito = std::async(std::launch::async, fazer);
  } catch (const std::system_error&) {
    fazer();  // no thread to spare: this piece is compressed here
  }
  voando_.push_back(std::move(p));
}

void GzipAosPedacos::colher() {
  std::unique_ptr<EmCurso> p = std::move(voando_.front());
  voando_.pop_front();
  if (p->feito.valid()) p->feito.get();
  ok_ = ok_ && p->pedaco.ok;
  if (ok_) prontos_.push_back(std::move(p->pedaco));
}

namespace {

bool contem_sem_caixa(std::string_view texto, std::string_view parte) {
  return py::lower(std::string(texto)).find(parte) != std::string::npos;
}

// The bytes of one answer: status line, headers, body. `fechar`: the connection ends after it.
// `manter`: say that the connection stays open (an HTTP/1.0 client assumes it closes).
std::string montar_resposta(Resposta r, const Pedido& p, bool fechar, bool manter = false) {
  g_respostas.fetch_add(1, std::memory_order_relaxed);
  notar_corpo(p.corpo_grande ? CORPO_GRANDE : std::max(p.corpo.size(), r.corpo.size()));
  const bool cortada = cortar_no_intervalo(r, p);
  const bool cabeca = p.metodo == "HEAD";
  const bool sem_conteudo = r.status / 100 == 1 || r.status == 204 || r.status == 304;
  // A body made only in gzip form (the handler saw that the client takes it): sent as it is.
  const bool so_gzip = r.corpo.empty() && !r.corpo_gzip.empty();
  std::string tipo;
  if (!r.sem_corpo && (!r.corpo.empty() || so_gzip)) {
    tipo = r.tipo.empty() ? "application/octet-stream" : r.tipo;
  } else if (!r.tipo.empty() && (r.sem_corpo || (r.status / 100 != 3))) {
    tipo = r.tipo;
  }
  std::string corpo = r.sem_corpo ? std::string() : std::move(r.corpo);
  bool comprimida = false;
  if (so_gzip && !r.sem_corpo) {
    corpo = std::move(r.corpo_gzip);
    comprimida = true;
  } else if (!cortada && !cabeca && !corpo.empty() && comprimivel(tipo) && aceita_gzip(p)) {
    auto z =
        r.corpo_gzip.empty() ? gzip_da_resposta(corpo) : std::optional<std::string>(std::move(r.corpo_gzip));
    if (z) {
      corpo = std::move(*z);
      comprimida = true;
    }
  }
  const auto razao = http::obsolete_reason(static_cast<http::status>(r.status));
  std::string s = "HTTP/1.1 " + std::to_string(r.status) + " " + std::string(razao.data(), razao.size()) + "\r\n";
  bool tem_tamanho = false;
  for (const auto& [k, v] : r.cabecalhos) {
    const std::string nome = py::lower(k);
    if (nome == "content-length") {
      if (!r.sem_corpo) continue;
      tem_tamanho = true;
    }
    if (nome == "connection" || nome == "transfer-encoding" || (nome == "content-type" && !tipo.empty())) continue;
    s += k + ": " + v + "\r\n";
  }
  if (!tipo.empty()) s += "Content-Type: " + tipo + "\r\n";
  if (comprimida) s += "Content-Encoding: gzip\r\nVary: Accept-Encoding\r\n";
  if (!tem_tamanho && !sem_conteudo) s += "Content-Length: " + std::to_string(corpo.size()) + "\r\n";
  if (fechar) s += "Connection: close\r\n";
  else if (manter) s += "Connection: keep-alive\r\n";
  s += "\r\n";
  if (cabeca || sem_conteudo) return s;
  // A long body with room for the head takes it in front in place, instead of being copied.
  if (corpo.capacity() - corpo.size() >= s.size()) {
    corpo.insert(0, s);
    return corpo;
  }
  s += corpo;
  return s;
}

// A transport refusal in the application's form and the current language.
std::string recusa(int status, const char* chave) {
  Pedido p;
  return montar_resposta(detalhe(status, i18n::t(chave)), p, true);
}

// Reads the head of one request, refusing what passes the limits the moment it is seen: a
// request line over MAX_LINHA (414), a header line over MAX_LINHA, more than MAX_CABECALHOS
// headers or more than MAX_BYTES_DE_CABECALHOS of them (431). The body goes to `destino`.
class Analisador : public http::basic_parser<true> {
 public:
  Analisador() {
    header_limit(static_cast<std::uint32_t>(MAX_CABECA));
    body_limit(std::numeric_limits<std::uint64_t>::max());  // each route's cap is applied by the session
  }
  std::string metodo, alvo;
  std::vector<std::pair<std::string, std::string>> cabecalhos;
  bool linha_lida = false;
  int versao = 11;  // 10: HTTP/1.0
  int recusa = 0;
  const char* chave = nullptr;
  // Takes a piece of the body; false stops the reading (`parou` says why).
  std::function<bool(std::string_view)> destino;

 private:
  void recusar(int status, const char* c, beast::error_code& ec) {
    recusa = status;
    chave = c;
    ec = http::error::bad_field;
  }
  void on_request_impl(http::verb, beast::string_view m, beast::string_view t, int v, beast::error_code& ec) override {
    if (m.size() + t.size() + 10 > MAX_LINHA) return recusar(414, "app.erro.endereco_longo", ec);
    linha_lida = true;
    versao = v;
    metodo.assign(m.data(), m.size());
    alvo.assign(t.data(), t.size());
  }
  void on_response_impl(int, beast::string_view, int, beast::error_code&) override {}
  void on_field_impl(http::field f, beast::string_view nome, beast::string_view valor, beast::error_code& ec) override {
    bytes_ += nome.size() + valor.size() + 4;
    if (nome.size() + valor.size() + 2 > MAX_LINHA || cabecalhos.size() >= MAX_CABECALHOS ||
        bytes_ > MAX_BYTES_DE_CABECALHOS)
      return recusar(431, "app.erro.cabecalhos_grandes", ec);
    if (f == http::field::transfer_encoding) {
      ++codificacoes_;
      codificacao_.assign(valor.data(), valor.size());
    }
    cabecalhos.emplace_back(std::string(nome.data(), nome.size()), std::string(valor.data(), valor.size()));
  }
  // The only transfer coding read is a lone "chunked", the whole of one header's value: with any
  // other (or one before it), with parameters ("chunked;q=1") or anything after it (a folded line),
  // the end of the body is unknown to some reader on the way, and what follows could be read as a
  // second request.
  void on_header_impl(beast::error_code& ec) override {
    if (codificacoes_ == 0) return;
    std::string_view v = codificacao_;
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    if (codificacoes_ != 1 || !beast::iequals(beast::string_view(v.data(), v.size()), "chunked")) recusar(400, "app.erro.pedido_ilegivel", ec);
  }
  void on_body_init_impl(boost::optional<std::uint64_t> const&, beast::error_code&) override {}
  std::size_t on_body_impl(beast::string_view pedaco, beast::error_code& ec) override {
    if (destino && !destino(std::string_view(pedaco.data(), pedaco.size()))) ec = http::error::body_limit;
    return pedaco.size();
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view pedaco, beast::error_code& ec) override {
    return on_body_impl(pedaco, ec);
  }
  void on_finish_impl(beast::error_code&) override {}
  std::size_t bytes_ = 0;
  int codificacoes_ = 0;     // Transfer-Encoding headers seen
  std::string codificacao_;  // the value of the last one, as sent
};

// A multipart/form-data body read piece by piece: file parts go to temporary files, text parts
// to memory, each of their bytes first taken from `cota` (false: no room). `boundary` as the
// Content-Type names it.
class Multipartes {
 public:
  Multipartes(std::string boundary, std::vector<Parte>& partes, std::function<bool(std::size_t)> cota)
      : delim_("\r\n--" + std::move(boundary)), partes_(partes), cota_(std::move(cota)) {
    resto_ = "\r\n";  // the first delimiter has no line break of its own before it
  }
  ~Multipartes() { fechar(); }
  // False when the body is not a well-formed form or a part cannot be stored.
  bool receber(std::string_view dados) {
    if (falhou_) return false;
    resto_.append(dados);
    for (;;) {
      if (estado_ == Estado::fim) {
        resto_.clear();
        return true;
      }
      if (estado_ == Estado::antes || estado_ == Estado::dados) {
        const auto pos = resto_.find(delim_);
        const std::size_t seguro =
            pos == std::string::npos ? (resto_.size() > delim_.size() ? resto_.size() - delim_.size() : 0) : pos;
        if (estado_ == Estado::dados && seguro > 0 && !gravar(std::string_view(resto_).substr(0, seguro)))
          return falhar();
        if (pos == std::string::npos) {
          resto_.erase(0, seguro);
          return true;
        }
        resto_.erase(0, pos + delim_.size());
        fechar();
        estado_ = Estado::depois;
      }
      if (estado_ == Estado::depois) {
        if (resto_.size() < 2) return true;
        if (resto_.compare(0, 2, "--") == 0) {
          estado_ = Estado::fim;
          continue;
        }
        if (resto_.compare(0, 2, "\r\n") != 0) return falhar();
        resto_.erase(0, 2);
        estado_ = Estado::cabeca;
      }
      if (estado_ == Estado::cabeca) {
        const auto fim = resto_.find("\r\n\r\n");
        if (fim == std::string::npos) return resto_.size() > MAX_CABECA ? falhar() : true;
        if (!abrir(resto_.substr(0, fim))) return falhar();
        resto_.erase(0, fim + 4);
        estado_ = Estado::dados;
      }
    }
  }
  bool completo() const { return estado_ == Estado::fim && !falhou_; }

 private:
  enum class Estado { antes, depois, cabeca, dados, fim };

  bool falhar() {
    falhou_ = true;
    fechar();
    return false;
  }
  void fechar() {
    if (f_) std::fclose(f_);
    f_ = nullptr;
  }
  bool gravar(std::string_view d) {
    if (partes_.empty()) return false;
    if (f_) return std::fwrite(d.data(), 1, d.size(), f_) == d.size();
    if (!cota_(d.size())) return false;
    partes_.back().texto.append(d);
    return true;
  }
  // A parameter of a Content-Disposition value ("name", "filename"), quotes removed.
  static std::string parametro(const std::string& valor, std::string_view nome) {
    std::size_t ini = 0;
    while (ini < valor.size()) {
      std::size_t fim = ini;
      bool aspas = false;
      while (fim < valor.size() && (aspas || valor[fim] != ';')) {
        if (valor[fim] == '"') aspas = !aspas;
        ++fim;
      }
      const std::string item = py::strip(valor.substr(ini, fim - ini));
      const auto igual = item.find('=');
      if (igual != std::string::npos && py::lower(py::strip(item.substr(0, igual))) == nome) {
        std::string v = py::strip(item.substr(igual + 1));
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        return v;
      }
      ini = fim + 1;
    }
    return "";
  }
  bool abrir(const std::string& cabeca) {
    Parte pt;
    std::string disposicao;
    bool tem_arquivo = false;
    std::size_t ini = 0;
    while (ini < cabeca.size()) {
      std::size_t fim = cabeca.find("\r\n", ini);
      if (fim == std::string::npos) fim = cabeca.size();
      const std::string linha = cabeca.substr(ini, fim - ini);
      const auto dois = linha.find(':');
      if (dois != std::string::npos) {
        const std::string nome = py::lower(py::strip(linha.substr(0, dois)));
        const std::string valor = py::strip(linha.substr(dois + 1));
        if (nome == "content-disposition") disposicao = valor;
        if (nome == "content-type") pt.tipo = valor;
      }
      ini = fim + 2;
    }
    if (disposicao.empty()) return false;
    pt.nome = parametro(disposicao, "name");
    const std::string arquivo = parametro(disposicao, "filename");
    tem_arquivo = disposicao.find("filename") != std::string::npos;
    pt.e_arquivo = (tem_arquivo && !arquivo.empty()) || pt.tipo == "application/octet-stream";
    pt.arquivo = nome_base(arquivo);
    if (pt.e_arquivo) {
      std::string modelo = (fs::temp_directory_path() / "qn-upload-XXXXXX").string();
      const int fd = ::mkstemp(modelo.data());
      if (fd < 0) return false;
      f_ = ::fdopen(fd, "wb");
      if (!f_) {
        ::close(fd);
        fs::remove(modelo);
        return false;
      }
      pt.caminho = modelo;
    }
    partes_.push_back(std::move(pt));
    return true;
  }

  std::string delim_;
  std::vector<Parte>& partes_;
  std::function<bool(std::size_t)> cota_;
  std::string resto_;
  Estado estado_ = Estado::antes;
  std::FILE* f_ = nullptr;
  bool falhou_ = false;
};

// The boundary of a multipart/form-data Content-Type; absent for any other type.
std::optional<std::string> fronteira(std::string_view tipo) {
  const std::string t = py::lower(std::string(tipo));
  if (!t.starts_with("multipart/form-data")) return std::nullopt;
  const auto pos = t.find("boundary=");
  if (pos == std::string::npos) return std::nullopt;
  std::string b(tipo.substr(pos + 9));
  b = b.substr(0, b.find(';'));
  b = py::strip(b);
  if (b.size() >= 2 && b.front() == '"' && b.back() == '"') b = b.substr(1, b.size() - 2);
  if (b.empty() || b.size() > 200) return std::nullopt;
  return b;
}

// Removes the temporary files of uploaded parts.
void limpar_partes(std::vector<Parte>& partes) {
  for (const auto& pt : partes) {
    std::error_code ec;
    if (!pt.caminho.empty()) fs::remove(pt.caminho, ec);
  }
  partes.clear();
}

// What the listener's loop asks of a connection, whatever carries it (plain TCP or TLS).
class Conexao {
 public:
  virtual ~Conexao() = default;
  virtual void comecar() = 0;
  virtual void recusar_conexao() = 0;
  // A connection taken during a stop: what its client already sent is read and dropped, and it is
  // refused (503) and closed, so that the client reads an answer instead of a reset.
  virtual void recusar_na_parada() = 0;
  virtual void parada() = 0;
  virtual void fechar() = 0;
  virtual asio::any_io_executor executor() = 0;
};

}  // namespace

namespace {

platform::log::Logger& log() { return platform::log::get_logger("quarnet.servidor"); }

// The descriptors the connections of every listener of this process may hold together: a reserve
// stays for the bank, the logs, spool files, the workers and the programs the server starts; of the
// rest, the network listeners together take at most half, so the loopback screens always find room.
struct Orcamento {
  std::size_t todas = std::numeric_limits<std::size_t>::max();
  std::size_t rede = std::numeric_limits<std::size_t>::max();
};

Orcamento orcamento_de(std::size_t limite) {
  Orcamento o;
  if (limite == 0) return o;  // no limit
  const std::size_t reserva = std::max<std::size_t>(256, limite / 8);
  o.todas = limite > reserva + 128 ? limite - reserva : 128;
  o.rede = std::max<std::size_t>(64, o.todas / 2);
  return o;
}

// Connections open now in every listener, and those of them on network listeners.
std::atomic<std::size_t> g_conexoes{0};
std::atomic<std::size_t> g_conexoes_da_rede{0};

// Takes one place under `teto` in `n`; false when none is left.
bool reservar(std::atomic<std::size_t>& n, std::size_t teto) {
  std::size_t v = n.load();
  do {
    if (v >= teto) return false;
  } while (!n.compare_exchange_weak(v, v + 1));
  return true;
}

// Accept errors that say the process or the system is out of descriptors or memory: accepting
// pauses for a moment, as the pending connection would fail again at once.
// An accept failure that belongs to the connection taken, not to the listening socket.
bool falha_da_conexao(int e) {
  return e == EINTR || e == ECONNABORTED || e == EPROTO || e == EPERM || e == ENETDOWN || e == ENOPROTOOPT ||
         e == EHOSTDOWN || e == ENONET || e == EHOSTUNREACH || e == ENETUNREACH;
}

}  // namespace

// The state of one listener: the event loop, its acceptor, the workers, and the open connections
// by peer account.
struct Ouvinte::Motor {
  Motor(Aplicacao& a, bool rede) : app(a), pela_rede(rede) {}
  // Connections the loop still holds end with it, after this: they must not stop it.
  ~Motor() {
    std::lock_guard<std::mutex> g(m);
    desmontando = true;
  }

  Aplicacao& app;
  bool pela_rede;
  Prazos prazos;
  // A listener that speaks TLS has its context (certificate and key) before it serves.
  std::optional<asio::ssl::context> tls;

  // The process's budget for this listener's connections (set when it starts serving).
  Orcamento orcamento;

  std::mutex m;
  std::map<Conexao*, std::weak_ptr<Conexao>> sessoes;
  std::map<std::string, std::size_t> por_conta;
  // A network listener's connections that have not passed the gate with a session yet, the oldest
  // first, and how many of them each address holds.
  struct Anonima {
    Conexao* conexao;
    std::weak_ptr<Conexao> viva;
    std::string ip;
  };
  std::list<Anonima> anonimas;
  std::map<Conexao*, std::list<Anonima>::iterator> anonima_de;
  std::map<std::string, std::size_t> anonimas_por_ip;
  bool pediu_parada = false;  // parar() was called
  bool rodando = false;       // servir() is in its loop
  bool saiu = false;          // servir() left its loop
  bool desmontando = false;
  std::atomic<bool> parando{false};
  std::unique_ptr<Trabalhadores> pool;

  asio::io_context ioc{LEITORES};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> trabalho;
  asio::strand<asio::io_context::executor_type> fila_de_aceite{asio::make_strand(ioc)};
  tcp::acceptor aceitador{fila_de_aceite};
  asio::steady_timer prazo_da_parada{fila_de_aceite};
  // The strands that take connections off the listening socket; every use of the socket while it
  // serves (the waits, the takes, its close) is made under `m_aceite`.
  std::vector<asio::strand<asio::io_context::executor_type>> aceitantes;
  std::mutex m_aceite;

  void aceitar(int k);
  void tomar_da_fila(int k);
  void aceito(tcp::socket s);
  // On the connection's own strand: the connection counted under `conta` when it fits the caps.
  void admitir(tcp::socket s, std::string conta);
  // The connection's place in the process's budget, taken by `admitir` and given back by its end.
  bool reservar_lugar();
  void devolver_lugar();
  // Runs the loop on the calling thread until it stops; an exception out of a handler is logged
  // and the loop resumed.
  void rodar_loop();
  void comecar_parada(bool ja);
  // The connections open now (weak: a connection that ended is skipped).
  std::vector<std::shared_ptr<Conexao>> abertas();
  // `conta`: the account the connection counted under (none: one refused during a stop).
  void saiu_sessao(Conexao* s, const std::optional<std::string>& conta);
  // During a stop: refuses a connection taken now, holding the stop until it is answered.
  void recusar_na_parada(tcp::socket s);
  // Takes every connection still waiting in the accept queue when a stop begins.
  void esvaziar_a_fila();
  // With `m` held: ends the loop once a stop has nothing left to wait for.
  void acabar_se_vazio();
  // Connections accepted whose admission is still on its way (the owner's lookup on their strand).
  std::atomic<int> admitindo{0};
  // With `m` held: `s` no longer counts as anonymous.
  void tirar_anonima(Conexao* s);
  // With `m` held: `s` counts as anonymous, and the oldest one of its address, or of all, gives
  // way when a cap is reached (returned, to be closed once `m` is let go).
  std::vector<std::shared_ptr<Conexao>> juntar_anonima(Conexao* s, std::weak_ptr<Conexao> viva, const std::string& ip);
  // A request of `s` passed the gate with a session.
  void entrou(Conexao* s);
};

namespace {

// One connection: reads a request, has a worker answer it, writes the answer, then reads the next
// (so pipelined requests are answered in order). Every step runs on the connection's strand.
template <class Fluxo>
class Sessao final : public Conexao, public std::enable_shared_from_this<Sessao<Fluxo>> {
 public:
  // A TLS connection: the handshake comes first, and the worker's direct sends and reads on the
  // socket are left out (the bytes on the wire are not the answer's).
  static constexpr bool kTls = !std::is_same_v<Fluxo, beast::tcp_stream>;

  Sessao(Ouvinte::Motor& mo, Fluxo f, std::string conta)
      : mo_(mo), stream_(std::move(f)), buf_(MAX_CABECA + 16384), conta_(std::move(conta)), cliente_(conta_) {}
  ~Sessao() {
    memoria::notar_fim_de_conexao();
    limpar_partes(p_.partes);
    devolver_cota();
    if (!conta_.empty()) mo_.saiu_sessao(this, conta_);
    else if (na_parada_) mo_.saiu_sessao(this, std::nullopt);
  }

  void comecar() override {
    beast::error_code ec;
    const auto par = baixo().socket().remote_endpoint(ec);
    const auto eu = baixo().socket().local_endpoint(ec);
    if (ec) return fechar();
    cliente_ip_ = par.address().to_string();
    cliente_porta_ = par.port();
    servidor_ip_ = eu.address().to_string();
    servidor_porta_ = eu.port();
    if constexpr (kTls) {
      // A client that does not complete the handshake in time (or speaks plain HTTP, or an old
      // protocol) gets no answer.
      baixo().expires_after(segundos(std::min(mo_.prazos.aperto_s, mo_.prazos.cabecalho_s)));
      stream_.async_handshake(asio::ssl::stream_base::server, [self = eu_mesmo()](beast::error_code e) {
        if (e) return self->fechar();
        self->proximo();
      });
    } else {
      proximo();
    }
  }

  // Refuses the connection itself (503) and closes it. A TLS client could read no answer before its
  // handshake: its connection closes at once, so that a flood of them holds no descriptors.
  void recusar_conexao() override {
    if constexpr (kTls) {
      return fechar();
    }
    estado_ = Estado::em_curso;
    saida_ = recusa(503, "app.erro.conexoes_demais");
    fechar_depois_ = true;
    escrever();
  }

  void recusar_na_parada() override {
    na_parada_ = true;
    if constexpr (kTls) {
      return fechar();
    }
    {
      std::lock_guard<std::mutex> g(socket_m_);
      const int fd = baixo().socket().native_handle();
      while (::recv(fd, lixo_.data(), lixo_.size(), MSG_DONTWAIT) > 0) {
      }
    }
    estado_ = Estado::em_curso;
    saida_ = recusa(503, "app.erro.servidor_parando");
    fechar_depois_ = true;
    escrever();
  }

  // On a stop: an idle connection with nothing waiting to be read ends now; the others finish the
  // request they carry. Its wait for a request is cancelled rather than the connection closed: a
  // read that has already taken the client's bytes, its handler still to run, goes on to answer them.
  void parada() override {
    if (estado_ != Estado::ocioso) return;
    if (bytes_esperando()) return;
    baixo().cancel();
  }

  void fechar() override {
    estado_ = Estado::fechada;
    std::lock_guard<std::mutex> g(socket_m_);
    aberta_ = false;
    beast::error_code ec;
    baixo().socket().shutdown(tcp::socket::shutdown_both, ec);
    baixo().close();
  }

  asio::any_io_executor executor() override { return stream_.get_executor(); }

 private:
  enum class Estado { ocioso, cabeca, em_curso, fechada };

  beast::tcp_stream& baixo() { return beast::get_lowest_layer(stream_); }
  std::shared_ptr<Sessao> eu_mesmo() { return this->shared_from_this(); }

  void proximo() {
    if (estado_ == Estado::fechada) return fechar();
    // In a stop, the requests this connection has already read are still answered, and what its
    // client had already sent when it was taken; it ends before reading any other.
    if (mo_.parando && !pedido_inteiro_lido() && !(buf_.size() == 0 && bytes_esperando())) return encerrar();
    an_.reset();
    multi_.reset();
    p_ = Pedido{};
    devolver_cota();
    sem_cota_ = false;
    fechar_depois_ = false;
    limitado_ = false;
    if (buf_.size() > 0) return ler_cabeca();
    estado_ = Estado::ocioso;
    buf_.shrink_to_fit();
    baixo().expires_after(segundos(mo_.prazos.ocioso_s));
    stream_.async_read_some(buf_.prepare(4096), [self = eu_mesmo()](beast::error_code ec, std::size_t n) {
      self->buf_.commit(n);
      if (ec || n == 0) return self->fechar();
      self->ler_cabeca();
    });
  }

  void ler_cabeca() {
    estado_ = Estado::cabeca;
    an_.emplace();
    baixo().expires_after(segundos(mo_.prazos.cabecalho_s));
    http::async_read_header(stream_, buf_, *an_, [self = eu_mesmo()](beast::error_code ec, std::size_t) {
      self->cabeca_lida(ec);
    });
  }

  // The request whose head the parser has read.
  void preencher_pedido() {
    p_ = Pedido{};
    p_.metodo = an_->metodo;
    const std::string_view alvo = an_->alvo;
    const auto q = alvo.find('?');
    p_.caminho = decodificar_caminho(alvo.substr(0, q));
    if (q != std::string_view::npos) p_.query = std::string(alvo.substr(q + 1));
    p_.cabecalhos = std::move(an_->cabecalhos);
    p_.cliente_ip = cliente_ip_;
    p_.cliente_porta = cliente_porta_;
    p_.servidor_ip = servidor_ip_;
    p_.servidor_porta = servidor_porta_;
    p_.pela_rede = mo_.pela_rede;
    fechar_depois_ = !an_->keep_alive();
    http10_ = an_->versao == 10;
  }

  void cabeca_lida(beast::error_code ec) {
    if (ec) {
      if (an_->recusa) return responder_recusa(an_->recusa, an_->chave);
      if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
        return an_->linha_lida ? responder_recusa(431, "app.erro.cabecalhos_grandes")
                               : responder_recusa(414, "app.erro.endereco_longo");
      // A request the parser could not read is refused; a client that left, was too slow, or
      // whose connection failed is closed.
      const bool ilegivel = ec.category() == http::make_error_code(http::error::bad_method).category() &&
                            ec != http::error::end_of_stream && ec != http::error::partial_message;
      if (!ilegivel) return fechar();
      return responder_recusa(400, "app.erro.pedido_ilegivel");
    }
    estado_ = Estado::em_curso;
    preencher_pedido();
    if (an_->is_done()) return despachar();
    // A remote-access form posted over the network is small: past its cap it is refused here,
    // with nothing read and no handler run.
    limitado_ =
        mo_.pela_rede && py::lower(p_.metodo) == "post" && remoto::porta::e_do_acesso_remoto(p_.caminho);
    const std::size_t teto =
        limitado_ ? remoto::porta::LIMITE_CORPO_REMOTO : teto_do_corpo(p_.metodo, p_.caminho);
    const auto declarado = an_->content_length();
    if (declarado && *declarado > teto) {
      if (limitado_) return recusar_corpo_remoto();
      // Not read at all: the handler answers the cap, and the connection ends.
      p_.corpo_grande = true;
      fechar_depois_ = true;
      return despachar();
    }
    const auto b = fronteira(p_.cabecalho("Content-Type").value_or(""));
    // The upload routes take a form and nothing else: another kind of body is not read, the
    // handler answers the missing file part, and the connection ends.
    if (!b && teto == TETO_UPLOAD) {
      fechar_depois_ = true;
      return despachar();
    }
    // No byte of the body is read before the host, origin and account checks (and, over the
    // network, the session) pass on the head alone: a refused request is answered at once and its
    // connection ends.
    mo_.pool->enfileirar([self = eu_mesmo(), b, teto, declarado] {
      std::optional<Resposta> recusada;
      try {
        recusada = self->mo_.app.recusa_de_origem(self->p_);
      } catch (...) {
        // The chain meets the same failure and answers it as its own.
      }
      std::string saida;
      if (recusada) saida = montar_resposta(std::move(*recusada), self->p_, true);
      // A large body is counted under the local program that sends it, so that one program of
      // the owner's account cannot take the share of every other.
      std::string programa = self->cliente_;
      if (!recusada && !self->mo_.pela_rede && !b && declarado && *declarado > CORPO_PEQUENO)
        programa = self->programa_do_cliente();
      asio::post(self->executor(), [self, b, teto, declarado, saida = std::move(saida),
                                    programa = std::move(programa)]() mutable {
        if (self->estado_ == Estado::fechada) return;
        if (!saida.empty()) {
          self->saida_ = std::move(saida);
          self->fechar_depois_ = true;
          return self->escrever();
        }
        self->receber_corpo(b, teto, declarado, std::move(programa));
      });
    });
  }

  // The process at the client's end of a loopback connection, as a key of the bodies' budget;
  // the client's account when it cannot be told.
  std::string programa_do_cliente() const {
    const auto dono =
        platform::find_tcp_socket_owner(cliente_ip_, cliente_porta_, servidor_ip_, servidor_porta_);
    if (dono.state == platform::SocketOwnerState::owned)
      if (const auto pid = platform::process_holding_socket(dono.inode)) return "pid:" + std::to_string(*pid);
    return cliente_;
  }

  // The body of a request its head let through: a form's files go to disk, anything else to
  // memory, within the route's cap and the bodies' budget.
  void receber_corpo(const std::optional<std::string>& fr, std::size_t teto, boost::optional<std::uint64_t> declarado,
                     std::string programa) {
    posse_.cliente = cliente_;
    posse_.programa = std::move(programa);
    posse_.parte = mo_.pela_rede ? PARTE_DE_UM_APARELHO : PARTE_DE_UM_PROGRAMA;
    corpo_lido_ = 0;
    inicio_do_corpo_ = std::chrono::steady_clock::now();
    if (!fr) {
      if (declarado) {
        if (!reservar(static_cast<std::size_t>(*declarado))) return recusar_por_cota();
        p_.corpo.reserve(static_cast<std::size_t>(*declarado));
      }
      an_->destino = [this, teto](std::string_view d) {
        if (p_.corpo.size() + d.size() > teto) {
          p_.corpo_grande = true;
          return false;
        }
        if (p_.corpo.size() + d.size() > posse_.bytes && !reservar(p_.corpo.size() + d.size() - posse_.bytes))
          return false;
        p_.corpo.append(d);
        corpo_lido_ += d.size();
        return true;
      };
      return continuar_e_ler();
    }
    multi_.emplace(*fr, p_.partes, [this](std::size_t n) { return reservar(n); });
    an_->destino = [this, teto](std::string_view d) {
      corpo_lido_ += d.size();
      if (corpo_lido_ > teto) {
        p_.corpo_grande = true;
        return false;
      }
      return multi_->receber(d);
    };
    continuar_e_ler();
  }

  // Takes `n` bytes of the bodies' budget for this request; false (and the request marked) when
  // they do not fit.
  bool reservar(std::size_t n) {
    if (!cota_de_corpos().crescer(posse_, n)) {
      sem_cota_ = true;
      return false;
    }
    return true;
  }

  void devolver_cota() { cota_de_corpos().devolver(posse_); }

  // A body the budget has no room for: 503, the rest is not read, and the connection ends.
  void recusar_por_cota() {
    notar_e_limpar();
    p_.corpo = std::string();
    devolver_cota();
    responder_recusa(503, "app.erro.conexoes_demais");
  }

  // A client that waits for leave to send its body gets it now.
  void continuar_e_ler() {
    const auto espera = p_.cabecalho("Expect");
    if (espera && contem_sem_caixa(*espera, "100-continue")) {
      static const std::string continua = "HTTP/1.1 100 Continue\r\n\r\n";
      baixo().expires_after(PRAZO_DE_TRANSFERENCIA);
      return asio::async_write(stream_, asio::buffer(continua),
                               [self = eu_mesmo()](beast::error_code ec, std::size_t) {
                                 if (ec) return self->fechar();
                                 self->ler_corpo();
                               });
    }
    ler_corpo();
  }

  // Each piece of a body must come within the head's deadline of the one before, and the body as a
  // whole at the least rate once the first wait (the head's deadline) is over: the read ends when
  // what has come by then falls behind it.
  void ler_corpo() {
    const auto espera = segundos(mo_.prazos.cabecalho_s);
    const auto pelo_ritmo = inicio_do_corpo_ + espera + segundos(static_cast<double>(corpo_lido_) / TAXA_MINIMA_DO_CORPO);
    baixo().expires_at(std::min(std::chrono::steady_clock::now() + espera, pelo_ritmo));
    http::async_read_some(stream_, buf_, *an_, [self = eu_mesmo()](beast::error_code ec, std::size_t) {
      if (self->sem_cota_) return self->recusar_por_cota();
      if (self->p_.corpo_grande) {
        if (self->limitado_) return self->recusar_corpo_remoto();
        // Past the route's cap: the rest is not read, the handler answers the cap.
        self->fechar_depois_ = true;
        self->multi_.reset();
        return self->despachar();
      }
      if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::eof ||
          ec == asio::error::connection_reset || ec == asio::error::operation_aborted)
        return self->fechar();
      // A body that cannot be read, or a part that cannot be stored, never reaches a handler: a
      // truncated upload would otherwise be taken for the whole file.
      if (ec || (self->an_->is_done() && self->multi_ && !self->multi_->completo())) {
        self->notar_e_limpar();
        self->saida_ = montar_resposta(
            Resposta{400, "application/json", {}, R"({"detail":"There was an error parsing the body"})", false},
            self->p_, true);
        self->fechar_depois_ = true;
        return self->escrever();
      }
      if (!self->an_->is_done()) return self->ler_corpo();
      self->multi_.reset();
      self->despachar();
    });
  }

  // 413 with an empty body, and the connection ends; the rest of the body is not read.
  void recusar_corpo_remoto() {
    notar_e_limpar();
    Pedido vazio;
    saida_ = montar_resposta(Resposta{413, "", {}, "", false}, vazio, true);
    fechar_depois_ = true;
    escrever();
  }

  void notar_e_limpar() {
    notar_corpo(p_.corpo.size());
    multi_.reset();
    limpar_partes(p_.partes);
  }

  // The application answers on a worker, which also sends what the socket takes at once (no
  // operation of the connection is pending meanwhile); the rest is written back here.
  void despachar() {
    an_->destino = nullptr;
    mo_.pool->enfileirar([self = eu_mesmo()] { self->atender_no_trabalhador(); });
  }

  void atender_no_trabalhador() {
    for (int volta = 1;; ++volta) {
      // A network listener carries no WebSocket: the handshake is refused before any handler.
      const bool websocket =
          mo_.pela_rede && contem_sem_caixa(p_.cabecalho("Upgrade").value_or(""), "websocket");
      if (websocket) fechar_depois_ = true;
      Resposta r = websocket ? Resposta{403, "", {}, "", false} : mo_.app.atender(p_);
      if (mo_.pela_rede && passou_com_sessao(r)) mo_.entrou(this);
      limpar_partes(p_.partes);
      const bool fechar = fechar_depois_ || (mo_.parando && !pedido_inteiro_lido());
      std::string saida = montar_resposta(std::move(r), p_, fechar, http10_);
      const std::size_t enviado = enviar_ja(saida);
      if (enviado == saida.size() && !fechar && volta < MAX_SEGUIDOS && seguinte_no_trabalhador()) continue;
      asio::post(executor(), [self = eu_mesmo(), fechar, enviado, saida = std::move(saida)]() mutable {
        self->saida_ = std::move(saida);
        self->enviado_ = enviado;
        self->fechar_depois_ = fechar;
        self->escrever();
      });
      return;
    }
  }

  // Whether the request just answered passed the gate with a session: the gate lets nothing but
  // its open paths through without one, and refuses with 401, 403 or a redirect to the login.
  bool passou_com_sessao(const Resposta& r) const {
    if (r.status == 401 || r.status == 403 || r.status == 303) return false;
    for (const auto aberto : remoto::porteiro::CAMINHOS_ABERTOS)
      if (p_.caminho == aberto) return false;
    return true;
  }

  // On the worker, once an answer went out whole on a kept-alive connection: a client's next
  // request usually follows within a moment. One that arrives whole in that moment (a head with no
  // body) is taken here, without a round through the event loop; anything else (nothing yet, a
  // part of a head, a body, a head the parser refuses) is left in the buffer for the loop.
  bool seguinte_no_trabalhador() {
    if (buf_.size() == 0) {
      if constexpr (kTls) return false;
      pollfd pf{baixo().socket().native_handle(), POLLIN, 0};
      if (::poll(&pf, 1, ESPERA_DO_SEGUINTE_MS) <= 0) return false;
      std::lock_guard<std::mutex> g(socket_m_);
      if (!aberta_) return false;
      const auto livre = buf_.prepare(std::min<std::size_t>(buf_.max_size() - buf_.size(), 16384));
      const ssize_t n = ::recv(pf.fd, livre.data(), livre.size(), MSG_DONTWAIT);
      if (n <= 0) return false;
      buf_.commit(static_cast<std::size_t>(n));
    }
    an_.emplace();
    beast::error_code ec;
    const std::size_t usados = an_->put(buf_.data(), ec);
    if (ec || !an_->is_done()) {
      an_.reset();
      return false;
    }
    buf_.consume(usados);
    preencher_pedido();
    return true;
  }

  // Bytes the client sent that the connection has not read yet.
  bool bytes_esperando() {
    int pendente = 0;
    return ::ioctl(baixo().socket().native_handle(), FIONREAD, &pendente) == 0 && pendente > 0;
  }

  // A whole request (head and body) is waiting in the buffer.
  bool pedido_inteiro_lido() {
    if (buf_.size() == 0) return false;
    Analisador a;
    a.eager(true);
    beast::error_code ec;
    a.put(buf_.data(), ec);
    return !ec && a.is_done();
  }

  // Sends without waiting as much of `saida` as the socket takes; how many bytes went.
  std::size_t enviar_ja(const std::string& saida) {
    if constexpr (kTls) return 0;
    std::lock_guard<std::mutex> g(socket_m_);
    if (!aberta_) return 0;
    const int fd = baixo().socket().native_handle();
    std::size_t feito = 0;
    while (feito < saida.size()) {
      const ssize_t n = ::send(fd, saida.data() + feito, saida.size() - feito, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n <= 0) break;
      feito += static_cast<std::size_t>(n);
    }
    return feito;
  }

  void responder_recusa(int status, const char* chave) {
    estado_ = Estado::em_curso;
    saida_ = recusa(status, chave);
    fechar_depois_ = true;
    escrever();
  }

  void escrever() {
    if (estado_ == Estado::fechada) return;
    auto depois = [self = eu_mesmo()](beast::error_code ec, std::size_t) {
      self->saida_.clear();
      self->saida_.shrink_to_fit();
      self->enviado_ = 0;
      if (ec) return self->fechar();
      if (self->fechar_depois_) return self->encerrar();
      self->proximo();
    };
    if (enviado_ >= saida_.size()) return depois({}, 0);
    baixo().expires_after(PRAZO_DE_TRANSFERENCIA);
    asio::async_write(stream_, asio::buffer(saida_.data() + enviado_, saida_.size() - enviado_), std::move(depois));
  }

  // Ends the connection after its last answer: the sending side closes at once; what the client
  // still sends is read and dropped for a moment, so that the close does not reset the connection
  // (and lose the answer) while the client is still writing.
  void encerrar() {
    estado_ = Estado::fechada;
    // Answered: the connection no longer counts, nor holds a stop.
    if (!conta_.empty()) mo_.saiu_sessao(this, std::exchange(conta_, std::string()));
    else if (std::exchange(na_parada_, false)) mo_.saiu_sessao(this, std::nullopt);
    beast::error_code ec;
    baixo().socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return fechar();
    buf_.clear();
    buf_.shrink_to_fit();
    limpar_partes(p_.partes);
    p_ = Pedido{};
    devolver_cota();
    prazo_descarte_ = std::chrono::steady_clock::now() + PRAZO_DE_DESCARTE;
    descartar();
  }

  void descartar() {
    if (std::chrono::steady_clock::now() >= prazo_descarte_) return fechar();
    baixo().expires_at(prazo_descarte_);
    baixo().async_read_some(asio::buffer(lixo_), [self = eu_mesmo()](beast::error_code ec, std::size_t) {
      if (ec) return self->fechar();
      self->descartar();
    });
  }

  Ouvinte::Motor& mo_;
  Fluxo stream_;
  beast::flat_buffer buf_;
  std::string conta_;
  const std::string cliente_;  // the account or the device's address, kept after the connection stops counting
  bool na_parada_ = false;     // taken during a stop, to be refused: it holds the stop until answered
  Estado estado_ = Estado::ocioso;
  std::optional<Analisador> an_;
  std::optional<Multipartes> multi_;
  Pedido p_;
  bool fechar_depois_ = false;
  bool limitado_ = false;  // a remote-access POST over the network: its body has the small cap
  Posse posse_;  // what this request holds of the bodies' budget
  std::size_t corpo_lido_ = 0;  // bytes of the body received so far
  std::chrono::steady_clock::time_point inicio_do_corpo_;
  bool sem_cota_ = false;    // the body did not fit in the budget
  bool http10_ = false;  // the request came as HTTP/1.0
  std::string saida_;
  std::size_t enviado_ = 0;  // bytes of saida_ a worker already sent
  std::mutex socket_m_;      // a worker's send against a close
  bool aberta_ = true;
  std::string cliente_ip_, servidor_ip_;
  int cliente_porta_ = 0, servidor_porta_ = 0;
  std::chrono::steady_clock::time_point prazo_descarte_;
  std::array<char, 16384> lixo_;
};

}  // namespace

void Ouvinte::Motor::aceitar(int k) {
  std::lock_guard<std::mutex> g(m_aceite);
  if (parando || !aceitador.is_open()) return;
  aceitador.async_wait(tcp::acceptor::wait_read, asio::bind_executor(aceitantes[k], [this, k](beast::error_code ec) {
    if (ec == asio::error::operation_aborted || parando) return;
    tomar_da_fila(k);
  }));
}

// On accepting strand `k`, once the listening socket is readable: takes the queued connections
// one after another until the queue is empty (the other accepting strands taking them alongside), without a round through the event loop for each. A
// connection whose client already closed (or reset) its end is closed here, before any owner
// lookup or registration, so a flood of connect-then-close costs four system calls a connection.
void Ouvinte::Motor::tomar_da_fila(int k) {
  for (int n = 0; n < ACEITES_POR_VEZ; ++n) {
    sockaddr_storage par{};
    socklen_t tam = sizeof par;
    int fd, e = 0;
    {
      std::lock_guard<std::mutex> g(m_aceite);
      if (parando || !aceitador.is_open()) return;
      // Programs this process starts must not inherit the connection.
      fd = ::accept4(aceitador.native_handle(), reinterpret_cast<sockaddr*>(&par), &tam, SOCK_CLOEXEC);
      if (fd < 0) e = errno;
    }
    if (fd < 0) {
      if (e == EAGAIN || e == EWOULDBLOCK) return aceitar(k);
      // A failure that belongs to that one connection only skips it. Out of descriptors (EMFILE,
      // ENFILE, ENOBUFS, ENOMEM) or a listening socket that fails as a whole: accepting pauses
      // for a moment, since the connection waiting in the queue would fail again at once.
      if (falha_da_conexao(e)) continue;
      auto espera = std::make_shared<asio::steady_timer>(aceitantes[k], std::chrono::milliseconds(100));
      espera->async_wait([this, espera, k](beast::error_code e) {
        if (!e && !parando) aceitar(k);
      });
      return;
    }
    // A client that closed its end before sending anything waits for no answer, nor one that
    // reset it; a live client that sent nothing yet only costs this look (the read does not wait).
    char um;
    const ssize_t lido = ::recv(fd, &um, 1, MSG_PEEK | MSG_DONTWAIT);
    if (lido == 0 || (lido < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      // Closed with a reset: the socket goes at once, with no farewell to send and wait for.
      const linger ja{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &ja, sizeof ja);
      ::close(fd);
      continue;
    }
    beast::error_code ec;
    bool entregue = false;  // the socket object owns the descriptor
    try {
      tcp::socket s(asio::make_strand(ioc));
      s.assign(par.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
      if (ec) {
        ::close(fd);
        continue;
      }
      entregue = true;
      aceito(std::move(s));
    } catch (const std::exception& e) {
      if (!entregue) ::close(fd);
      log().error("servidor: conexao recusada em %s:%s (%s: %s)",
                  {std::string(pela_rede ? "rede" : "local"), std::to_string(aceitador.local_endpoint(ec).port()),
                   platform::log::short_type_name(std::current_exception()), e.what()});
    }
  }
  // A long queue: the rest is taken after whatever else waits on this strand.
  asio::post(aceitantes[k], [this, k] {
    if (!parando) tomar_da_fila(k);
  });
}

void Ouvinte::Motor::aceito(tcp::socket s) {
  beast::error_code ec;
  // An answer written in pieces must not wait for the client's delayed acknowledgement.
  s.set_option(tcp::no_delay(true), ec);
  if (pela_rede) {
    // On a network listener connections are counted by the client's address.
    const auto par = s.remote_endpoint(ec);
    if (ec) return;
    return admitir(std::move(s), "ip:" + par.address().to_string());
  }
  // On the loopback listener, by the account that runs the client. The kernel is asked on the
  // connection's own strand, so the next connection is accepted meanwhile.
  auto ex = s.get_executor();
  ++admitindo;
  asio::post(ex, [this, p = std::make_shared<tcp::socket>(std::move(s))]() mutable {
    // Admitted (or dropped): a stop no longer waits for it.
    struct Fim {
      Motor& mo;
      ~Fim() {
        std::lock_guard<std::mutex> g(mo.m);
        --mo.admitindo;
        mo.acabar_se_vazio();
      }
    } fim{*this};
    beast::error_code e;
    const auto par = p->remote_endpoint(e);
    const auto eu = p->local_endpoint(e);
    if (e) return;
    const auto dono =
        platform::find_tcp_socket_owner(par.address().to_string(), par.port(), eu.address().to_string(), eu.port());
    using platform::SocketOwnerState;
    // A client that already closed its end waits for no answer: its connection ends here.
    if (dono.state == SocketOwnerState::orphaned || dono.state == SocketOwnerState::gone) {
      p->close(e);
      return;
    }
    // An owner that cannot be read counts as one unknown account.
    admitir(std::move(*p), dono.state == SocketOwnerState::owned ? "uid:" + std::to_string(dono.uid) : "?");
  });
}

bool Ouvinte::Motor::reservar_lugar() {
  if (!reservar(g_conexoes, orcamento.todas)) return false;
  if (pela_rede && !reservar(g_conexoes_da_rede, orcamento.rede)) {
    g_conexoes.fetch_sub(1);
    return false;
  }
  return true;
}

void Ouvinte::Motor::devolver_lugar() {
  if (pela_rede) g_conexoes_da_rede.fetch_sub(1);
  g_conexoes.fetch_sub(1);
}

void Ouvinte::Motor::admitir(tcp::socket s, std::string conta) {
  if (parando) return recusar_na_parada(std::move(s));  // accepted just before a stop
  bool cabe = false;
  {
    std::lock_guard<std::mutex> g(m);
    auto& n = por_conta[conta];
    cabe = sessoes.size() < prazos.max_conexoes && n < prazos.max_por_conta && reservar_lugar();
    if (cabe) ++n;
    else if (n == 0) por_conta.erase(conta);
  }
  std::shared_ptr<Conexao> sessao;
  try {
    if (tls)
      sessao = std::make_shared<Sessao<beast::ssl_stream<beast::tcp_stream>>>(
          *this, beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(s)), *tls),
          cabe ? conta : std::string());
    else
      sessao = std::make_shared<Sessao<beast::tcp_stream>>(*this, beast::tcp_stream(std::move(s)),
                                                           cabe ? conta : std::string());
  } catch (...) {
    if (cabe) saiu_sessao(nullptr, std::optional<std::string>(conta));
    throw;
  }
  if (!cabe) {
    asio::dispatch(sessao->executor(), [sessao] { sessao->recusar_conexao(); });
    return;
  }
  std::vector<std::shared_ptr<Conexao>> cedem;
  {
    std::lock_guard<std::mutex> g(m);
    sessoes[sessao.get()] = sessao;
    if (pela_rede) cedem = juntar_anonima(sessao.get(), sessao, conta);
  }
  for (auto& velha : cedem) asio::post(velha->executor(), [velha] { velha->fechar(); });
  asio::dispatch(sessao->executor(), [sessao] { sessao->comecar(); });
}

std::vector<std::shared_ptr<Conexao>> Ouvinte::Motor::juntar_anonima(Conexao* s, std::weak_ptr<Conexao> viva,
                                                                      const std::string& ip) {
  std::vector<std::shared_ptr<Conexao>> cedem;
  auto ceder = [&](std::list<Anonima>::iterator it) {
    if (auto c = it->viva.lock()) cedem.push_back(std::move(c));
    tirar_anonima(it->conexao);
  };
  if (anonimas_por_ip[ip] >= std::max<std::size_t>(1, prazos.max_anonimas_por_endereco)) {
    for (auto it = anonimas.begin(); it != anonimas.end(); ++it)
      if (it->ip == ip) {
        ceder(it);
        break;
      }
  }
  const std::size_t teto = std::max<std::size_t>(1, std::min(prazos.max_anonimas, prazos.max_conexoes / 2));
  while (anonimas.size() >= teto) ceder(anonimas.begin());
  anonimas.push_back(Anonima{s, std::move(viva), ip});
  anonima_de[s] = std::prev(anonimas.end());
  ++anonimas_por_ip[ip];
  return cedem;
}

void Ouvinte::Motor::tirar_anonima(Conexao* s) {
  const auto it = anonima_de.find(s);
  if (it == anonima_de.end()) return;
  if (auto n = anonimas_por_ip.find(it->second->ip); n != anonimas_por_ip.end() && --n->second == 0)
    anonimas_por_ip.erase(n);
  anonimas.erase(it->second);
  anonima_de.erase(it);
}

void Ouvinte::Motor::entrou(Conexao* s) {
  std::lock_guard<std::mutex> g(m);
  tirar_anonima(s);
}

std::vector<std::shared_ptr<Conexao>> Ouvinte::Motor::abertas() {
  std::vector<std::shared_ptr<Conexao>> r;
  std::lock_guard<std::mutex> g(m);
  for (auto& [_, w] : sessoes)
    if (auto s = w.lock()) r.push_back(std::move(s));
  return r;
}

void Ouvinte::Motor::saiu_sessao(Conexao* s, const std::optional<std::string>& conta) {
  std::lock_guard<std::mutex> g(m);
  if (s) {
    sessoes.erase(s);
    tirar_anonima(s);
  }
  if (conta) {
    devolver_lugar();
    if (auto it = por_conta.find(*conta); it != por_conta.end() && --it->second == 0) por_conta.erase(it);
  }
  acabar_se_vazio();
}

void Ouvinte::Motor::acabar_se_vazio() {
  if (parando && sessoes.empty() && admitindo == 0 && !desmontando) ioc.stop();
}

void Ouvinte::Motor::recusar_na_parada(tcp::socket s) {
  std::shared_ptr<Conexao> sessao;
  if (tls)
    sessao = std::make_shared<Sessao<beast::ssl_stream<beast::tcp_stream>>>(
        *this, beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(s)), *tls), std::string());
  else
    sessao = std::make_shared<Sessao<beast::tcp_stream>>(*this, beast::tcp_stream(std::move(s)), std::string());
  {
    std::lock_guard<std::mutex> g(m);
    sessoes[sessao.get()] = sessao;
  }
  asio::dispatch(sessao->executor(), [sessao] { sessao->recusar_na_parada(); });
}

void Ouvinte::Motor::esvaziar_a_fila() {
  if (!aceitador.is_open()) return;
  const int ouvido = aceitador.native_handle();
  for (int n = 0; n < 4 * ACEITES_POR_VEZ; ++n) {
    sockaddr_storage par{};
    socklen_t tam = sizeof par;
    const int fd = ::accept4(ouvido, reinterpret_cast<sockaddr*>(&par), &tam, SOCK_CLOEXEC);
    if (fd < 0) {
      if (falha_da_conexao(errno)) continue;
      return;
    }
    try {
      tcp::socket s(asio::make_strand(ioc));
      beast::error_code ec;
      s.assign(par.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
      if (ec) {
        ::close(fd);
        continue;
      }
      recusar_na_parada(std::move(s));
    } catch (const std::exception&) {
      // no room for it: it closes unanswered
    }
  }
}

// On the acceptor's strand. `ja`: every connection closes now.
void Ouvinte::Motor::comecar_parada(bool ja) {
  const bool primeira = !parando.exchange(true);
  // What clients already sent on connections still in the queue is answered with a refusal, not
  // with the reset that closing the listening socket gives them.
  {
    std::lock_guard<std::mutex> g(m_aceite);
    if (primeira && !ja) esvaziar_a_fila();
    beast::error_code ec;
    aceitador.close(ec);
  }
  auto fechar_todas = [this] {
    for (auto& s : abertas()) asio::post(s->executor(), [s] { s->fechar(); });
  };
  if (ja) {
    fechar_todas();
  } else if (primeira) {
    for (auto& s : abertas()) asio::post(s->executor(), [s] { s->parada(); });
  }
  {
    std::lock_guard<std::mutex> g(m);
    if (sessoes.empty() && admitindo == 0) return ioc.stop();
  }
  if (!primeira && !ja) return;
  // Requests still in progress when the wait ends lose their connections; a moment later the loop
  // ends whatever remains (a handler still running finishes on its worker).
  prazo_da_parada.expires_after(ja ? std::chrono::steady_clock::duration(std::chrono::milliseconds(200))
                                   : segundos(prazos.parada_s));
  prazo_da_parada.async_wait([this, ja, fechar_todas](beast::error_code e) {
    if (e) return;
    if (!ja) {
      fechar_todas();
      prazo_da_parada.expires_after(std::chrono::milliseconds(200));
      prazo_da_parada.async_wait([this](beast::error_code e2) {
        if (!e2) ioc.stop();
      });
      return;
    }
    ioc.stop();
  });
}

Ouvinte::Ouvinte(Aplicacao& app, bool pela_rede) : motor_(std::make_unique<Motor>(app, pela_rede)) {}

Ouvinte::~Ouvinte() {
  parar();
  beast::error_code ec;
  motor_->aceitador.close(ec);
}

void Ouvinte::ajustar(const Prazos& prazos) { motor_->prazos = prazos; }

void Ouvinte::usar_tls(const std::string& certificado_pem, const std::string& chave_pem) {
  asio::ssl::context ctx(asio::ssl::context::tls_server);
  // TLS 1.2 and later only; no renegotiation, no compression.
  ::SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION);
  ctx.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_compression |
                  asio::ssl::context::single_dh_use);
  ::SSL_CTX_set_options(ctx.native_handle(), SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  // The sessions kept for resumption (TLS 1.2 clients, for five minutes) are a few devices'
  // worth, not the library's 20,480: a crowd of connections, once closed, leaves none behind.
  if (memoria::guardar_poucas_sessoes_tls())
    ::SSL_CTX_sess_set_cache_size(ctx.native_handle(), TLS_SESSOES_GUARDADAS);
  // On TLS 1.2 only forward-secret AEAD suites: ECDHE with AES-GCM or ChaCha20-Poly1305 (TLS 1.3
  // has no others).
  if (::SSL_CTX_set_cipher_list(ctx.native_handle(), "ECDHE+AESGCM:ECDHE+CHACHA20:!aNULL:!PSK") != 1)
    throw boost::system::system_error(boost::system::error_code(static_cast<int>(::ERR_get_error()),
                                                                asio::error::get_ssl_category()),
                                      "cipher list");
  ctx.use_certificate_chain(asio::buffer(certificado_pem));
  ctx.use_private_key(asio::buffer(chave_pem), asio::ssl::context::pem);
  motor_->tls.emplace(std::move(ctx));
}

void Ouvinte::vincular(const std::string& host, int porta) {
  host_ = host;
  Motor& mo = *motor_;
  beast::error_code ec;
  auto falha = [&](const beast::error_code& e) {
    throw std::system_error(e.value() ? e.value() : EADDRINUSE, std::generic_category(),
                            "bind " + host + ":" + std::to_string(porta));
  };
  auto endereco = asio::ip::make_address(host == "localhost" ? "127.0.0.1" : host, ec);
  if (ec) falha(ec);
  const tcp::endpoint ponto(endereco, static_cast<unsigned short>(porta));
  mo.aceitador.open(ponto.protocol(), ec);
  if (ec) falha(ec);
  ::fcntl(mo.aceitador.native_handle(), F_SETFD, FD_CLOEXEC);
  // Address reuse only (no port sharing: a second copy must not listen on a port this server holds).
  mo.aceitador.set_option(asio::socket_base::reuse_address(true), ec);
  mo.aceitador.bind(ponto, ec);
  if (ec) {
    beast::error_code e2;
    mo.aceitador.close(e2);
    falha(ec);
  }
  mo.aceitador.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) falha(ec);
  // Connections are taken until the queue is empty: an accept then answers at once that none waits.
  mo.aceitador.non_blocking(true, ec);
  if (ec) falha(ec);
  porta_ = mo.aceitador.local_endpoint().port();
}

void Ouvinte::servir() {
  Motor& mo = *motor_;
  {
    std::lock_guard<std::mutex> g(mo.m);
    if (mo.pediu_parada || mo.rodando || !mo.aceitador.is_open()) {
      mo.saiu = true;
      return;
    }
    mo.rodando = true;
  }
  // The caps stay within the descriptors this process may open (each connection takes one): one
  // peer account, or one device, may take three quarters of this listener's share, a device half.
  mo.orcamento = orcamento_de(platform::descriptor_limit());
  mo.prazos.max_conexoes = std::min(mo.prazos.max_conexoes, mo.pela_rede ? mo.orcamento.rede : mo.orcamento.todas);
  mo.prazos.max_por_conta = std::min(
      mo.prazos.max_por_conta, std::max<std::size_t>(1, mo.prazos.max_conexoes * (mo.pela_rede ? 2 : 3) / 4));
  mo.pool = std::make_unique<Trabalhadores>(TRABALHADORES);
  mo.trabalho.emplace(mo.ioc.get_executor());
  mo.aceitantes.clear();
  const int aceitadores = std::clamp(mo.prazos.aceitadores, 1, 8);
  for (int k = 0; k < aceitadores; ++k) mo.aceitantes.push_back(asio::make_strand(mo.ioc));
  for (int k = 0; k < aceitadores; ++k) asio::post(mo.aceitantes[k], [&mo, k] { mo.aceitar(k); });
  std::vector<std::thread> leitores;
  for (int i = 1; i < LEITORES; ++i) leitores.emplace_back([&mo] { mo.rodar_loop(); });
  mo.rodar_loop();
  for (auto& t : leitores) t.join();
  mo.trabalho.reset();
  // Handlers still running finish on their workers; what they post back is dropped with the loop.
  mo.pool->desligar();
  {
    std::lock_guard<std::mutex> g(mo.m);
    mo.rodando = false;
    mo.saiu = true;
  }
  beast::error_code ec;
  mo.aceitador.close(ec);
}

void Ouvinte::Motor::rodar_loop() {
  for (;;) {
    try {
      ioc.run();
      return;
    } catch (const std::exception& e) {
      // One handler failed: the loop resumes at once, with every other connection and the acceptor.
      beast::error_code ec;
      log().error("servidor: o laco de %s:%s parou (%s: %s) e volta a rodar",
                  {std::string(pela_rede ? "rede" : "local"), std::to_string(aceitador.local_endpoint(ec).port()),
                   platform::log::short_type_name(std::current_exception()), e.what()});
    } catch (...) {
      log().error("servidor: o laco parou e volta a rodar");
    }
  }
}

bool Ouvinte::servindo() const {
  std::lock_guard<std::mutex> g(motor_->m);
  return motor_->rodando && !motor_->parando;
}

void Ouvinte::parar() {
  Motor& mo = *motor_;
  std::lock_guard<std::mutex> g(mo.m);
  mo.pediu_parada = true;
  if (mo.rodando) asio::post(mo.fila_de_aceite, [&mo] { mo.comecar_parada(false); });
}

void Ouvinte::forcar() {
  Motor& mo = *motor_;
  std::lock_guard<std::mutex> g(mo.m);
  mo.pediu_parada = true;
  if (mo.rodando) asio::post(mo.fila_de_aceite, [&mo] { mo.comecar_parada(true); });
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
