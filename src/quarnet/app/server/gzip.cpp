// The gzip form of answers: whole (gzip_da_resposta) or as the body is written (GzipAosPedacos).
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "quarnet/app/server/internos.hpp"

namespace quarnet::app::server {

bool aceita_gzip(const Pedido& p) {
  const auto aceitas = p.cabecalho("Accept-Encoding");
  return aceitas && aceitas->find("gzip") != std::string::npos;
}

namespace {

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

// The pieces of one answer, each compressed on its own, by a few threads side by side.
struct Pedacos {
  std::vector<std::string> saidas;
  std::vector<uLong> crcs;
  std::vector<char> feitos;  // false: zlib (or the memory) failed on that piece
};

Pedacos comprimir_lado_a_lado(const std::string& dados, std::size_t n) {
  Pedacos p{std::vector<std::string>(n), std::vector<uLong>(n, 0), std::vector<char>(n, 0)};
  std::atomic<std::size_t> proximo{0};
  auto trabalhar = [&] {
    for (std::size_t i; (i = proximo.fetch_add(1)) < n;) {
      const std::string_view pedaco = std::string_view(dados).substr(i * PEDACO_GZIP, PEDACO_GZIP);
      p.crcs[i] = crc32(0L, reinterpret_cast<const Bytef*>(pedaco.data()), static_cast<uInt>(pedaco.size()));
      try {
        p.feitos[i] = deflate_pedaco(pedaco, i + 1 == n, p.saidas[i]);
      } catch (const std::bad_alloc&) {
        p.feitos[i] = 0;  // the answer goes out uncompressed
      }
    }
  };
  std::vector<std::thread> fios;
  for (std::size_t k = 1; k < std::min(n, FIOS_GZIP); ++k) {
    try {
      fios.emplace_back(trabalhar);
    } catch (const std::system_error&) {
      break;  // no thread to spare: the pieces left are compressed here
    } catch (const std::bad_alloc&) {
      break;  // no memory for one more thread: the same (the threads started are joined below)
    }
  }
  trabalhar();
  for (auto& f : fios) f.join();
  return p;
}

}  // namespace

// `dados` in the gzip format at zlib's fastest level; absent when zlib fails. The fastest level:
// answers of several megabytes of JSON still shrink about tenfold, in half the time of the
// default level, and the client mostly sits on the same machine, where bytes are cheap and the
// wait is not.
std::optional<std::string> gzip_da_resposta(const std::string& dados) {
  const std::size_t n = std::max<std::size_t>(1, (dados.size() + PEDACO_GZIP - 1) / PEDACO_GZIP);
  const auto [saidas, crcs, feitos] = comprimir_lado_a_lado(dados, n);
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
  if (!ok_ || prontos_.empty()) return std::nullopt;
  std::size_t total = 18;
  for (const Pedaco& p : prontos_) total += p.saida.size();
  std::string out;
  out.reserve(total + FOLGA_DO_CABECALHO);
  GzipEmFluxo fluxo;
  for (std::size_t i = 0; i < prontos_.size(); ++i) {
    Pedaco p = std::move(prontos_[i]);
    auto bytes = i + 1 < prontos_.size() ? fluxo.seguir(std::move(p)) : fluxo.terminar(std::move(p));
    if (!bytes) return std::nullopt;
    out += *bytes;
  }
  prontos_.clear();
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

std::optional<std::string> GzipEmFluxo::seguir(GzipAosPedacos::Pedaco p) {
  if (!p.ok) return std::nullopt;
  std::string out;
  if (!std::exchange(comecou_, true)) {
    // The header zlib writes: no name, no time, "fastest" and Unix.
    out.reserve(10 + p.saida.size());
    out.assign("\x1f\x8b\x08\x00\x00\x00\x00\x00\x04\x03", 10);
    out += p.saida;
  } else {
    out = std::move(p.saida);
  }
  crc_ = tamanho_ == 0 ? p.crc : crc32_combine(crc_, p.crc, static_cast<z_off_t>(p.tamanho));
  tamanho_ += p.tamanho;
  return out;
}

std::optional<std::string> GzipEmFluxo::terminar(GzipAosPedacos::Pedaco ultimo) {
  auto out = seguir(std::move(ultimo));
  if (!out) return std::nullopt;
  little_endian32(*out, crc_);
  little_endian32(*out, static_cast<uLong>(tamanho_ & 0xFFFFFFFFu));
  return out;
}

}  // namespace quarnet::app::server
