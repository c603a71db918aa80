/*
 * Builds the status answer from the stored announcement, the time of its last check, the download
 * record and the files on disk. `status` copies the record into a view and corrects only that
 * view, so asking for the status does not change the updater's state. The helpers turn the check
 * time into an age, a local date and hour, and ISO text.
 */
#include "quarnet/app/atualizar/status.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "quarnet/anuncio/checagem.hpp"
#include "quarnet/app/atualizar/estado.hpp"
#include "quarnet/app/atualizar/pasta.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/settings/settings.hpp"
#include "quarnet/version.hpp"

namespace quarnet::app::atualizar {

namespace fs = std::filesystem;
using py::Json;

namespace {

std::string data_legivel(int ano, int mes, int dia) {
  return i18n::t("atualizar.data", Json{{"dia", fmt::format("{:02}", dia)}, {"mes", fmt::format("{:02}", mes)},
                                        {"ano", std::to_string(ano)}});
}

}  // namespace

// Only the size is compared, which is cheap enough for a status request; `instalar` checks the
// digest before it starts the file.
bool pronto_no_disco(const anuncio::VersaoNova& v) {
  struct stat st {};
  const std::string p = (fs::path(pasta()) / nome_do_instalador(v.versao)).string();
  return ::stat(p.c_str(), &st) == 0 && st.st_size == v.tamanho;
}

// Subtracting the offset gives UTC: 10:00 at +02:00 becomes 08:00.
py::TimeNs ns_de(const py::IsoDateTime& t) {
  return py::days_from_civil(t.year, t.month, t.day) * py::kNsPerDay + t.hour * py::kNsPerHour +
         t.minute * py::kNsPerMinute + t.second * py::kNsPerSecond + int64_t(t.microsecond) * 1000 -
         t.offset_us * 1000;
}

std::string isoformat(const py::IsoDateTime& t) {
  std::string s = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
  if (t.microsecond) s += fmt::format(".{:06}", t.microsecond);
  if (!t.has_offset) return s;
  int64_t o = t.offset_us;
  s += o < 0 ? '-' : '+';
  // The sign is already written, so the parts are cut from the magnitude: an offset of -12600
  // seconds gives 3 hours and 30 minutes, written "-03:30".
  o = std::llabs(o);
  const int64_t h = o / 3600000000LL, m = o / 60000000LL % 60, sec = o / 1000000 % 60, us = o % 1000000;
  s += fmt::format("{:02}:{:02}", h, m);
  if (sec || us) s += fmt::format(":{:02}", sec);
  if (us) s += fmt::format(".{:06}", us);
  return s;
}

std::pair<bool, std::optional<int64_t>> frescor(const std::optional<py::IsoDateTime>& conferido_em, py::TimeNs agora) {
  if (!conferido_em) return {false, std::nullopt};
  const py::TimeNs idade = agora - ns_de(*conferido_em);
  // A check time slightly in the future is tolerated and falls through to recent; beyond the
  // allowance it counts as no check.
  if (idade < -FOLGA_DO_RELOGIO_S * py::kNsPerSecond) return {false, std::nullopt};
  if (idade < RECENTE_S * py::kNsPerSecond) return {true, 0};
  // Whole days rounded down, so 50 hours make 2, but at least 1: a check that is no longer recent
  // does not read as 0 days old.
  return {false, std::max<int64_t>(1, idade / py::kNsPerDay)};
}

std::pair<std::string, std::string> data_e_hora(const std::optional<py::IsoDateTime>& quando) {
  if (!quando) return {};
  const py::TimeNs t = ns_de(*quando);
  // The offset is the one in force at that instant, not today's. Adding it before the split moves
  // the date too: with -3 hours, 01:30 UTC on the 5th shows as 22:30 on the 4th.
  const int off = py::local_utc_offset_s(t);
  const py::CivilTime c = py::civil_from_ns(t + int64_t(off) * py::kNsPerSecond);
  return {data_legivel(c.year, c.month, c.day), fmt::format("{:02}:{:02}", c.hour, c.minute)};
}

Json status(bool aqui, bool minerando, const platform::Clock& relogio) {
  const anuncio::Guardado g = anuncio::guardado(anuncio::chaves_confiaveis());
  const auto& anunciada = g.versao;
  const auto [recente, dias] = frescor(g.conferido_em, py::now());
  const bool available = anunciada && versao_maior(anunciada->versao, kVersion);

  // The download as the screen sees it: a finished record of another version, or a finished
  // installer no longer on disk, reads as the idle one; an installer already on disk reads as ready.
  struct Vista {
    Estado estado = Estado::Parado;
    std::string versao;
    int64_t bytes = 0;
    int64_t total = 0;
    std::string erro;
  };
  // One copy serves the whole answer; `c` stays as recorded, while `view` is what gets adjusted.
  const Campos c = D().campos();
  Vista view{c.estado, c.versao, c.bytes, c.total, c.erro};
  const auto terminado = [](Estado e) { return e == Estado::Pronto || e == Estado::Erro || e == Estado::Cancelada; };
  // Only finished states are dropped; a download, check or installation under way stays visible
  // even if the announcement has changed meanwhile.
  if (!view.versao.empty() && (!anunciada || view.versao != anunciada->versao) && terminado(view.estado))
    view = Vista{};
  if ((view.estado == Estado::Parado || terminado(view.estado)) && available) {
    if (pronto_no_disco(*anunciada)) {
      // A cancelled download keeps its state and gets only the full sizes. An error becomes ready
      // but keeps its reason, so the message still goes out.
      if (view.estado == Estado::Parado || view.estado == Estado::Erro) {
        view.estado = Estado::Pronto;
        view.versao = anunciada->versao;
      }
      view.bytes = anunciada->tamanho;
      view.total = anunciada->tamanho;
    } else if (view.estado == Estado::Pronto || view.estado == Estado::Cancelada) {
      // An error is not reset here, so its reason stays visible without a file.
      view = Vista{};
    }
  }
  const auto [data, hora] = data_e_hora(g.conferido_em);
  const std::optional<double> desde = c.estado == Estado::AguardandoPermissao ? c.aguardando_desde : std::nullopt;
  // The start was taken from the monotonic clock given to `instalar`, so `relogio` must be the
  // same clock. A wait begun at 1000.0 can be given up from 1120.0.
  const bool pode_desistir = desde && relogio.monotonic() - *desde >= DESISTIR_APOS_S;
  // An empty or unknown code has no key and gives an empty message below.
  const auto chave = chave_do_erro(view.erro);

  Json r = Json::object();
  r["current"] = kVersion;
  // Without an announcement the running version stands as the latest.
  r["latest"] = anunciada ? anunciada->versao : std::string(kVersion);
  r["available"] = available;
  r["checked_at"] = g.conferido_em ? Json(isoformat(*g.conferido_em)) : Json();
  r["conferido_data"] = data;
  r["conferido_hora"] = hora;
  r["conferido_recente"] = recente;
  r["conferido_dias"] = dias ? Json(*dias) : Json();
  r["verificando"] = anuncio::verificando_versao();
  r["data"] = anunciada ? data_legivel(anunciada->data.ano, anunciada->data.mes, anunciada->data.dia) : std::string();
  r["tamanho"] = anunciada ? anunciada->tamanho : 0;
  r["notas"] = anunciada ? anunciada->notas_em(i18n::idioma_atual()) : std::string();
  r["download"] = Json{{"estado", std::string(texto(view.estado))},
                       {"bytes", view.bytes},
                       {"total", view.total},
                       {"erro", chave ? i18n::t(*chave, Json{{"v", kVersion}}) : std::string()},
                       {"pode_desistir", pode_desistir}};
  r["aqui"] = aqui;
  r["minerando"] = minerando;
  return r;
}

}  // namespace quarnet::app::atualizar
