// The updater's figures, each beside its reference in the same process: the update status (polled
// by the update screen; it re-reads update.json and re-verifies the signature) beside /api/health;
// a 100 MB installer download from a loopback site (streamed SHA-256, one fsync) beside a plain
// loopback copy of the same bytes; the re-hash before a start (1 MiB reads of the held file) beside
// OpenSSL's SHA-256 of the same bytes in memory.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "cliente_http.hpp"
#include "platform/instalador.hpp"
#include "platform/sockets.hpp"
#include "quarnet/anuncio/checagem.hpp"
#include "quarnet/anuncio/cliente.hpp"
#include "quarnet/anuncio/envelope.hpp"
#include "quarnet/anuncio/sha256.hpp"
#include "quarnet/anuncio/versao.hpp"
#include "quarnet/app/atualizar/baixar.hpp"
#include "quarnet/app/atualizar/estado.hpp"
#include "quarnet/app/atualizar/instalar.hpp"
#include "quarnet/app/atualizar/pasta.hpp"
#include "quarnet/py/time.hpp"
#include "quarnet/settings/settings.hpp"
#include "servidor_no_fundo.hpp"

namespace {

namespace fs = std::filesystem;
using quarnet::py::Json;

using quarnet::anuncio::hex;
using quarnet::anuncio::sha256_hex;

// A data folder of its own, a trusted key of its own and a stored announcement signed with it.
struct Pasta {
  fs::path dir;
  Pasta() {
    // The process id keeps two simultaneous runs from sharing a folder, which either would delete
    // on exit.
    dir = fs::temp_directory_path() / ("bench-atualizar-" + std::to_string(::getpid()));
    // The variables set below must be in place before settings::save, so that the generated key
    // lands in this folder and not in the user's own settings.
    fs::create_directories(dir);
    ::setenv("QUARNET_SETTINGS", (dir / "settings.json").c_str(), 1);
    ::setenv("QUARNET_DB", (dir / "databank.sqlite").c_str(), 1);
    unsigned char priv[32];
    // Any 32 bytes form a valid Ed25519 private key, so random ones are enough.
    RAND_bytes(priv, 32);
    EVP_PKEY* pk = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, priv, 32);
    unsigned char pub[32];
    // On entry n is the size of the buffer, on return the length written.
    size_t n = 32;
    EVP_PKEY_get_raw_public_key(pk, pub, &n);
    // The public key is stored under the id 2099-1, which the envelope below repeats as its kid;
    // the two must match for the signature to be checked against this key. The length is explicit
    // because raw key bytes may contain zeros.
    quarnet::settings::save(Json{{"versao_chaves", {{"2099-1", hex(std::string_view(reinterpret_cast<char*>(pub), 32))}}}});
    // Serialised once: the same bytes are signed and then encoded into the envelope. Dumping the
    // object a second time in another layout would break the signature.
    const std::string payload = Json{{"tipo", "versao"}, {"produto", "factory"}, {"versao", "9.0.0"},
                                     {"data", "2026-12-20"}, {"url", "https://a.example/s.exe"},
                                     {"sha256", std::string(64, 'a')}, {"tamanho", 2000000},
                                     {"notas", {{"pt", "Novidades"}}}}
                                    .dump();
    unsigned char sig[64];
    size_t sn = 64;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 hashes internally, so the digest argument stays null and the message is signed in a
    // single call rather than in pieces.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pk);
    EVP_DigestSign(ctx, sig, &sn, reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pk);
    const Json env{{"kid", "2099-1"},
                   {"payload", quarnet::anuncio::b64e(payload)},
                   {"assinatura", quarnet::anuncio::b64e(std::string(reinterpret_cast<char*>(sig), 64))}};
    // chaves_confiaveis() is called after the key was saved, so the new key can be among those the
    // announcement is checked with.
    quarnet::anuncio::anotar_checagem(Json{{"versao_nova", env}}, quarnet::anuncio::chaves_confiaveis(),
                                      quarnet::py::now());
  }
  ~Pasta() {
    // The error_code form does not throw on a file system error; an exception leaving a destructor
    // would end the program.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Pasta& pasta() {
  static Pasta p;
  return p;
}

// HTTP/1.1 keeps the connection open by default, which lets rota send this same request again and
// again on one socket.
std::string get(const std::string& rota, int porta) {
  return "GET " + rota + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(porta) + "\r\n\r\n";
}

void rota(benchmark::State& st, const char* caminho) {
  // Comes before the server is created, so that it starts with the environment already pointing at
  // the folder. The server is static: both routes are measured on the same instance.
  pasta();
  static bench_http::ServidorNoFundo srv(quarnet::app::server::Opcoes{});
  // One connection serves the whole run, so the loop times requests and not connecting.
  const int fd = bench_http::conectar(srv.porta());
  const std::string pedido = get(caminho, srv.porta());
  for (auto _ : st) {
    if (bench_http::pedir(fd, pedido) != 200) st.SkipWithError("request failed");
  }
  ::close(fd);
}
void BM_Saude_Referencia(benchmark::State& st) { rota(st, "/api/health"); }
void BM_StatusDaAtualizacao(benchmark::State& st) { rota(st, "/api/update/status"); }
BENCHMARK(BM_Saude_Referencia)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StatusDaAtualizacao)->Unit(benchmark::kMicrosecond);

// A loopback site serving one 100 MB installer (bytes drawn anew for every run).
struct Site {
  httplib::Server srv;
  std::thread t;
  int porta = quarnet::platform::free_loopback_port();
  std::string corpo;
  // Fills whole 8-byte words; a remainder of up to 7 bytes would stay zero. 100,000,000 divides by
  // 8, so here 12,500,000 draws cover it all.
  explicit Site(std::size_t n, unsigned semente) : corpo(n, '\0') {
    std::mt19937_64 g(semente);
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
      const uint64_t v = g();
      std::memcpy(corpo.data() + i, &v, 8);
    }
    srv.Get("/setup.exe", [this](const httplib::Request&, httplib::Response& r) {
      r.set_content(corpo.data(), corpo.size(), "application/octet-stream");
    });
    // Started last, when body and handler exist. listen blocks its thread, so the constructor
    // waits below until the server is running; a request sent earlier could be refused.
    t = std::thread([this] { srv.listen("127.0.0.1", porta); });
    while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Site() {
    // stop makes listen return, and only then can join finish. Destroying a thread that is still
    // joinable would end the program.
    srv.stop();
    t.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(porta) + "/setup.exe"; }
};

constexpr std::size_t k100MB = 100u * 1000 * 1000;

void BM_CopiaNoLaco_Referencia(benchmark::State& st) {
  pasta();
  unsigned semente = 1;
  for (auto _ : st) {
    st.PauseTiming();
    Site site(k100MB, semente++);
    st.ResumeTiming();
    std::size_t n = 0;
    quarnet::anuncio::Troca t;
    t.url = site.url();
    // Counts the bytes and drops them: no hash and no file, which is what separates this from the
    // real download.
    t.receber = [&](std::string_view b) { n += b.size(); };
    quarnet::anuncio::trocar(t);
    benchmark::DoNotOptimize(n);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * k100MB));
}

void BM_DownloadDoInstalador(benchmark::State& st) {
  pasta();
  namespace at = quarnet::app::atualizar;
  unsigned semente = 1;
  for (auto _ : st) {
    st.PauseTiming();
    Site site(k100MB, semente++);
    quarnet::anuncio::VersaoNova v;
    v.versao = "9.0.0";
    v.url = site.url();
    v.tamanho = static_cast<int64_t>(k100MB);
    // Size and hash come from this iteration's own body and are computed with the clock stopped,
    // so the only hashing measured is the download's.
    v.sha256 = sha256_hex(site.corpo);
    // Puts the state back to downloading. Otherwise the Pronto of the previous iteration could
    // make a failed download pass the check after the call.
    at::D().mudar([&](at::Campos& c) {
      c.estado = at::Estado::Baixando;
      c.fase = at::Fase::Download;
    });
    st.ResumeTiming();
    at::baixar_agora(v);
    if (at::D().campos().estado != at::Estado::Pronto) st.SkipWithError("download failed");
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * k100MB));
}
BENCHMARK(BM_CopiaNoLaco_Referencia)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DownloadDoInstalador)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Binary megabytes, 268,435,456 bytes, unlike the decimal k100MB above.
constexpr std::size_t k256MB = 256u * 1024 * 1024;

// Returns one static buffer, refilled on each call, so a reference from an earlier call shows the
// new bytes. Equal seeds give equal bytes, and both hash benchmarks count from 1, so they hash the
// same data.
std::string& bytes_de_hash(unsigned semente) {
  static std::string b;
  b.resize(k256MB);
  std::mt19937_64 g(semente);
  for (std::size_t i = 0; i + 8 <= b.size(); i += 8) {
    const uint64_t v = g();
    std::memcpy(b.data() + i, &v, 8);
  }
  return b;
}

void BM_Sha256NaMemoria_Referencia(benchmark::State& st) {
  unsigned semente = 1;
  for (auto _ : st) {
    st.PauseTiming();
    const std::string& b = bytes_de_hash(semente++);
    st.ResumeTiming();
    benchmark::DoNotOptimize(sha256_hex(b));
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * k256MB));
}

void BM_ReconferenciaAntesDeAbrir(benchmark::State& st) {
  const fs::path arq = pasta().dir / "setup.exe";
  unsigned semente = 1;
  for (auto _ : st) {
    st.PauseTiming();
    {
      // The inner block closes the stream, and with it flushes the last bytes, before the file is
      // opened again for the check.
      std::ofstream o(arq, std::ios::binary);
      const std::string& b = bytes_de_hash(semente++);
      o.write(b.data(), static_cast<std::streamsize>(b.size()));
    }
    st.ResumeTiming();
    auto t = quarnet::platform::travar(arq.string());
    quarnet::anuncio::Sha256 sha;
    std::vector<char> bloco(quarnet::app::atualizar::BLOCO_DE_CONFERENCIA);
    // A read of 0 ends the loop. Only the n bytes just read are hashed, since a shorter last read
    // would leave old bytes in the rest of the block. At 1 MiB a block, 256 full reads cover the
    // file.
    for (std::size_t n; (n = t->ler(bloco.data(), bloco.size())) > 0;) sha.update(std::string_view(bloco.data(), n));
    benchmark::DoNotOptimize(sha.hexdigest());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * k256MB));
}
BENCHMARK(BM_Sha256NaMemoria_Referencia)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReconferenciaAntesDeAbrir)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
