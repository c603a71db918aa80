/*
 * Carries out one HTTP exchange per call of trocar, each with its own curl handle. While
 * curl_easy_perform runs, ao_cabecalho collects the header lines and ao_receber either keeps the
 * body or passes it on to the caller's receber; both share one Estado. When ao_receber gives up,
 * it notes the cause in Estado and returns 0, which ends the transfer. trocar then turns those
 * notes, and after them curl's own result, into an exception or the Resposta.
 */
#include "quarnet/anuncio/cliente.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "quarnet/py/text.hpp"
#include "quarnet/py/url.hpp"

namespace quarnet::anuncio {

namespace {

struct Estado {
  const Troca* troca = nullptr;
  CURL* curl = nullptr;
  Resposta resposta;
  std::size_t recebidos = 0;
  bool antes_visto = false;
  bool excedeu = false;
  bool erro_5xx = false;
  std::exception_ptr falha_do_receptor;
};

long status_atual(CURL* c) {
  long s = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &s);
  return s;
}

size_t ao_receber(char* dados, size_t, size_t n, void* u) {
  auto* e = static_cast<Estado*>(u);
  const long s = status_atual(e->curl);
  if (s >= 500) {
    e->erro_5xx = true;
    return 0;  // the body of a server error is never read
  }
  const bool em_fluxo = e->troca->receber && s >= 200 && s < 300;
  // The sum is tested before keeping the piece: with a limit of 1048576 and 1048000 bytes held,
  // 1000 more are refused, while reaching the limit exactly passes.
  if (!em_fluxo && e->recebidos + n > e->troca->max_corpo) {
    e->excedeu = true;
    return 0;
  }
  e->recebidos += n;
  const std::string_view pedaco(dados, n);
  if (em_fluxo) {
    try {
      if (!e->antes_visto) {
        e->antes_visto = true;
        if (e->troca->antes) e->troca->antes(s, e->resposta.cabecalhos);
      }
      e->troca->receber(pedaco);
    } catch (...) {
      // An exception must not unwind through curl's C code; trocar raises it again after the
      // transfer.
      e->falha_do_receptor = std::current_exception();
      return 0;
    }
  } else {
    e->resposta.corpo.append(pedaco);
  }
  return n;
}

// Called once per header line, status line included. A line "Content-Length: 10" is kept as the
// pair content-length and 10, without its line end and leading blanks.
size_t ao_cabecalho(char* dados, size_t, size_t n, void* u) {
  auto* e = static_cast<Estado*>(u);
  std::string_view linha(dados, n);
  if (linha.starts_with("HTTP/")) {
    e->resposta.cabecalhos.clear();  // a new answer (after a 100 Continue)
    return n;
  }
  const auto dois = linha.find(':');
  if (dois == std::string_view::npos) return n;
  std::string nome = py::lower(linha.substr(0, dois));
  std::string valor(linha.substr(dois + 1));
  while (!valor.empty() && (valor.back() == '\r' || valor.back() == '\n')) valor.pop_back();
  const auto ini = valor.find_first_not_of(" \t");
  valor = ini == std::string::npos ? std::string() : valor.substr(ini);
  e->resposta.cabecalhos.emplace_back(std::move(nome), std::move(valor));
  return n;
}

std::string host_de(const std::string& url) {
  try {
    return py::hostname(py::urlsplit(url).netloc);
  } catch (const std::exception&) {
    return {};
  }
}

void iniciar_curl() {
  static std::once_flag uma;
  std::call_once(uma, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

LeituraIncompleta::LeituraIncompleta(std::size_t l, std::size_t f)
    : std::runtime_error(fmt::format("IncompleteRead({} bytes read, {} more expected)", l, f)), lidos(l), faltam(f) {}

std::string Resposta::cabecalho(std::string_view nome) const {
  std::string v;
  for (const auto& [k, valor] : cabecalhos)
    if (k == nome) v = valor;
  return v;
}

Resposta trocar(const Troca& t) {
  iniciar_curl();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) throw FalhaDeRede("cannot start the HTTP client");
  CURL* c = curl.get();
  Estado e;
  e.troca = &t;
  e.curl = c;

  const auto tempo = t.tempo;
  // Rounded up to whole seconds, so 8001 ms gives 9; at least 1, because 0 would switch the
  // no-progress limit off.
  const long segundos = std::max<long>(1, static_cast<long>((tempo.count() + 999) / 1000));

  curl_easy_setopt(c, CURLOPT_URL, t.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(tempo.count()));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, segundos);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, ao_receber);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &e);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, ao_cabecalho);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &e);
  // A streamed body arrives in reads of up to 256 KiB.
  if (t.receber) curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 262144L);
  // Bytes as sent: no content decoding, so sizes and digests are those of the file itself.
  curl_easy_setopt(c, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  static constexpr std::string_view kLacoLocal[] = {"localhost", "127.0.0.1", "::1"};
  const std::string host = host_de(t.url);
  // A sem_proxy that is given wins over the loopback test, even when it is false.
  if (t.sem_proxy.value_or(std::find(std::begin(kLacoLocal), std::end(kLacoLocal), host) != std::end(kLacoLocal)))
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");

  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> lista(nullptr, curl_slist_free_all);
  for (const auto& [k, v] : t.cabecalhos) {
    const std::string linha = k + ": " + v;
    // curl copies the line but not the list, so lista must stay alive until the transfer is over.
    lista.reset(curl_slist_append(lista.release(), linha.c_str()));
  }
  if (lista) curl_easy_setopt(c, CURLOPT_HTTPHEADER, lista.get());

  char erro[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, erro);
  const CURLcode rc = curl_easy_perform(c);
  e.resposta.status = status_atual(c);
  // The notes come before rc, since a callback that returned 0 leaves only a general write error
  // there.
  if (e.falha_do_receptor) std::rethrow_exception(e.falha_do_receptor);
  if (e.excedeu) throw FalhaDeRede(fmt::format("response exceeds the {} byte limit", t.max_corpo));
  // Set only when a body piece arrived; a 5xx answer without a body takes the normal path below.
  if (e.erro_5xx) {
    e.resposta.corpo.clear();
    return std::move(e.resposta);
  }
  if (rc == CURLE_PARTIAL_FILE) {
    curl_off_t declarado = -1;
    curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declarado);
    const auto lidos = e.recebidos;
    // With 10 bytes declared and 6 read, 4 are missing. A length curl does not know is -1 and
    // gives 0 instead of a negative number.
    throw LeituraIncompleta(lidos, declarado > static_cast<curl_off_t>(lidos) ? declarado - lidos : 0);
  }
  // A redirect whose target cannot be read still came back whole: its status tells the caller.
  const bool redirecionamento = e.resposta.status >= 300 && e.resposta.status < 400;
  if (rc != CURLE_OK && !(redirecionamento && rc == CURLE_URL_MALFORMAT))
    throw FalhaDeRede(erro[0] ? erro : curl_easy_strerror(rc));
  // ao_receber is not called for an empty body, so antes gets its turn here.
  if (const long st = e.resposta.status; st >= 200 && st < 300 && t.receber && !e.antes_visto && t.antes)
    t.antes(st, e.resposta.cabecalhos);
  // The text belongs to the curl handle and is copied before the handle is freed.
  if (char* alvo = nullptr; curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &alvo) == CURLE_OK && alvo)
    e.resposta.redirecionar = alvo;
  return std::move(e.resposta);
}

}  // namespace quarnet::anuncio
