// The history backfill of a terminal-fed asset (older minutes fetched in a terminal session and put
// before the stored ones) and the fresh manifest and caches it leaves.
#include "quarnet/factory/data/ativacao.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

#include "platform/logging.hpp"
#include "quarnet/factory/data/analysis.hpp"
#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/ativacao_comum.hpp"
#include "quarnet/factory/data/contas.hpp"
#include "quarnet/factory/data/csv.hpp"
#include "quarnet/factory/data/csv_write.hpp"
#include "quarnet/factory/data/datafolder.hpp"
#include "quarnet/factory/data/esquema.hpp"
#include "quarnet/factory/data/fuso.hpp"
#include "quarnet/factory/data/instrument.hpp"
#include "quarnet/factory/data/resample.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::data {
namespace fs = std::filesystem;
using i18n::ErroDeTela;
using py::Json;
using namespace ativacao_comum;

// ---- Fresh manifest and caches ----------------------------------------------------------------------

Json manifesto_do_comeco_novo(const fs::path& d, const OhlcvView& ohlcv, const platform::Clock& relogio) {
  // A manifest that is missing or not an object is replaced by an empty one, so the statistics are
  // still written, while an existing manifest keeps every member not assigned below.
  Json man = read_manifest(d);
  if (!man.is_object()) man = Json::object();
  const Json stats = spread_stats(ohlcv.spread);
  // The series must have a time column with at least one bar, in ascending order: front() and
  // back() are read unchecked and become the date range.
  const auto& t = *ohlcv.time;
  man["bars"] = static_cast<int64_t>(ohlcv.close.size());
  man["date_from"] = py::format_iso_date(t.front());
  man["date_to"] = py::format_iso_date(t.back());
  man["last_update"] = now(relogio);
  man["has_spread"] = !stats.is_null();
  man["spread_stats_pts"] = stats;
  man["fuso"] = deduzir_esquema(t);
  // The suggestion is refreshed only when there are spread statistics and a spec object to hold
  // it; otherwise the spec stays as stored. A missing typical_spread_pts counts as 0.
  if (const auto it = man.find("spec"); it != man.end() && it->is_object() && py::truthy(stats)) {
    Json spec = *it;
    spec["spread_suggestion_pts"] =
        spread_suggestion_of_stats(stats, float_ou(py::member(spec, "typical_spread_pts"), 0.0));
    *it = std::move(spec);
  }
  write_manifest(d, man);
  return man;
}

std::vector<std::string> refazer_caches(std::string_view prefixo, const fs::path& raiz_dados,
                                        const OhlcvView& ohlcv) {
  // The timeframes to rebuild are known only from the cache file names, so they are collected
  // before clear_cache runs. If the folder can't be opened, `ec` ends the loop at once and nothing
  // is rebuilt.
  const fs::path pasta = raiz_dados / "_cache";
  const std::string antes = std::string(prefixo) + "_";
  std::set<std::string> nomes;
  std::error_code ec;
  for (fs::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    // The length test keeps the prefix and ".csv" from overlapping, which would make the unsigned
    // subtraction wrap. With prefix "X", "X_H1.csv" has 8 characters, and 8 - 2 - 4 leaves the 2
    // of "H1".
    if (n.size() >= antes.size() + 4 && n.starts_with(antes) && n.ends_with(".csv"))
      nomes.insert(n.substr(antes.size(), n.size() - antes.size() - 4));
  }
  clear_cache(prefixo, raiz_dados);
  std::vector<std::string> feitos;
  for (const auto& tf : nomes) {
    // A longer asset id sharing this prefix can leave a name that is no timeframe, such as "Y_H1"
    // from "X_Y_H1.csv"; names timeframe_seconds doesn't know are skipped, and so is M1, the
    // stored resolution itself.
    if (tf == "M1" || !timeframe_seconds(tf)) continue;
    write_ohlcv(resample_ohlcv(ohlcv, tf), asset_cache_dir(raiz_dados) / (antes + tf + ".csv"));
    feitos.push_back(tf);
  }
  return feitos;
}

// ---- History backfill -------------------------------------------------------------------------------

std::optional<Ohlcv> historico_na_sessao(mt5::Biblioteca& m, const Json& man, const OhlcvView& cur) {
  const std::string cmt5 = texto(man, "corretora_mt5");
  mt5::conferir_corretora(m, cmt5.empty() ? texto(man, "broker") : cmt5);
  const std::string ativo = rotulo_do_ativo(man);
  const Json conta = mt5::conta_aberta(m);
  const std::string k = chave(conta);
  const std::string ref = referencia(man);
  // A terminal without a login is accepted only while the asset has no reference account, since
  // there is then nothing to compare the account with.
  if (k.empty() && !ref.empty()) throw ErroDeTela("erro.conta_sem_login");
  const Json& ligadas = do_manifesto(man);
  const Json e = !k.empty() && ligadas.contains(k) ? ligadas[k] : Json(nullptr);
  if (e.is_null() && !ref.empty() && k != ref)
    throw ErroDeTela("erro.historico_conta_nao_ligada", {{"ativo", ativo}});
  // True for an account with its own entry that is not the reference: its bars need converting,
  // and its seam is judged by other rules below.
  const bool ligada = !e.is_null() && k != ref;
  std::string simbolo = texto(e, "simbolo");
  if (simbolo.empty()) simbolo = texto(man, "mt5_symbol");
  if (simbolo.empty()) simbolo = texto(man, "symbol");
  if (!mt5::tem_simbolo(m, simbolo)) throw ErroDeTela("erro.simbolo_mt5", {{"simbolo", simbolo}});
  mt5::selecionar(m, simbolo);
  const double tick = tick_do(man);
  const TimeNs t0 = cur.time->front();
  const int64_t t0_s = segundos(t0);
  // The request runs past the first stored bar on purpose: the overlap of up to EMENDA_DIAS.back()
  // days is what the seam check compares with the stored series.
  std::optional<Ohlcv> barras = mt5::barras_m1(m, simbolo, t0_s - 365 * ANOS_PRA_TRAS * kDiaS,
                                               t0_s + EMENDA_DIAS.back() * kDiaS);
  if (!barras) return std::nullopt;
  // The conversion comes before the seam check, so that both sides are compared in reference
  // prices and any remaining difference is a real deviation from the stored link.
  if (ligada)
    barras = para_referencia(*barras, float_ou(py::member(e, "delta_bid"), 0.0),
                             float_ou(py::member(e, "delta_spread_pts"), 0.0), digitos_do(man),
                             fator_de_pontos(py::member(e, "spec"), tick), menor_spread(cur));
  const auto& t = *barras->time;
  // The minimum is searched for, so this test does not depend on bar order. With nothing older
  // than the first stored bar, the seam check is skipped.
  if (t.empty() || *std::min_element(t.begin(), t.end()) >= t0) return std::nullopt;
  const Json largura = ligada ? largura_de(e) : Json(nullptr);
  Json conf;
  // The overlap widens step by step until conferir finds common days; any other verdict, good or
  // bad, ends the loop and is the one judged below.
  for (const int dias : EMENDA_DIAS) {
    const TimeNs fim = t0 + dias * kDiaNs;
    const Ohlcv emenda = filtrar(*barras, [&](TimeNs x) { return x >= t0 && x <= fim; });
    conf = conferir(cur, emenda, fim, tick, py::truthy(largura) ? opcional(largura) : std::nullopt);
    if (conf["motivo"] != "sem_dias") break;
  }
  if (conf["motivo"] == "sem_dias")
    throw ErroDeTela("erro.historico_sem_dias", {{"simbolo", simbolo}, {"ativo", ativo}});
  // Unconverted bars must also pass mesma_serie, while a linked account needs only the match here
  // and has its spread checked separately below.
  if (!py::truthy(conf["bate"]) || (!ligada && !mesma_serie(conf, tick))) {
    const auto abs_de = [&](const char* kk) {
      return conf[kk].is_null() ? 0.0 : std::fabs(como_float(conf[kk]));
    };
    // The message reports the largest deviation in points. delta_bid is a price, so it is divided
    // by the tick: 0.05 at a tick of 0.01 gives 5 points.
    const double pontos = std::max({float_ou(py::member(conf, "afastamento_pts"), 0.0),
                                    abs_de("delta_bid") / tick, abs_de("delta_spread_pts")});
    throw ErroDeTela("erro.historico_nao_continua", {{"ativo", ativo}, {"pontos", valor_inteiro(pontos)}});
  }
  if (ligada) {
    // The stored spread difference is already applied, so this is only the change since linking. A
    // stored 2 with 3 left over is reported as 2 before and 5 now.
    const double sobra = conf["delta_spread_pts"].is_null() ? 0.0 : como_float(conf["delta_spread_pts"]);
    if (std::fabs(sobra) > LIMITE_SPREAD_PTS) {
      const Json& a = py::member(e, "delta_spread_pts");
      const double antes = a.is_null() ? 0.0 : como_float(a);
      throw ErroDeTela("erro.historico_spread_outro", {{"simbolo", simbolo},
                                                       {"ativo", ativo},
                                                       {"antes", inteiro(antes)},
                                                       {"agora", inteiro(antes + sobra)}});
    }
  }
  // Strictly before the first stored bar: the overlap served the check only, and keeping it would
  // duplicate stored minutes.
  return filtrar(*barras, [&](TimeNs x) { return x < t0; });
}

Json backfill_mt5(std::string_view symbol, std::string_view broker, const platform::Clock& relogio,
                  const fs::path& root, mt5::Caminho terminal_path) {
  const fs::path d = asset_dir(symbol, broker, root);
  const Json man = read_manifest(d);
  if (!de_terminal(man)) throw ErroDeTela("erro.ativo_sem_mt5");
  const fs::path m1 = m1_path(d);
  std::optional<std::string> tpath;
  if (terminal_path && !terminal_path->empty()) tpath = std::string(*terminal_path);
  else if (const std::string tp = texto(man, "terminal_path"); !tp.empty()) tpath = tp;

  // Held until the function returns, so the series read next is still the one on disk when the
  // older bars are put before it.
  std::lock_guard trava(manifest_lock());
  std::optional<Ohlcv> cur = serie_guardada(d);
  if (!cur || !cur->time || cur->time->empty())
    throw ErroDeTela("erro.ativo_sem_dados", {{"ativo", asset_id(symbol, broker)}});
  std::optional<Ohlcv> velhas;
  {
    // The inner scope ends the terminal session before any file is written.
    mt5::Sessao sessao(tpath ? mt5::Caminho(*tpath) : std::nullopt);
    velhas = historico_na_sessao(sessao.mt5(), man, *cur);
  }
  // Nothing is written in this case; "novas" and "aviso" exist only in the returned copy.
  if (!velhas) {
    Json r = read_manifest(d);
    if (!r.is_object()) r = man;
    r["novas"] = 0;
    r["aviso"] = i18n::t("dados.historico.nada");
    return r;
  }
  // This must run before the merge below, which moves the columns out of `velhas` and leaves it
  // empty.
  const auto novas = static_cast<int64_t>(preceder_ohlcv(*velhas, m1));
  // The whole series in memory: the older bars, then the stored ones.
  Ohlcv junta;
  const auto juntar = [](std::vector<double>& a, const std::vector<double>& b) {
    a.insert(a.end(), b.begin(), b.end());
  };
  junta.open = std::move(velhas->open);
  juntar(junta.open, cur->open);
  junta.high = std::move(velhas->high);
  juntar(junta.high, cur->high);
  junta.low = std::move(velhas->low);
  juntar(junta.low, cur->low);
  junta.close = std::move(velhas->close);
  juntar(junta.close, cur->close);
  junta.volume = std::move(velhas->volume);
  juntar(junta.volume, cur->volume);
  // The stored series decides whether there is a spread column. Older bars without one are padded
  // with NaN to keep the columns aligned: 3 older and 2 stored bars give 3 NaN, then 2 values.
  // Without a stored spread, the older one is dropped.
  if (cur->spread) {
    junta.spread = velhas->spread ? std::move(*velhas->spread)
                                  : std::vector<double>(static_cast<std::size_t>(novas), NAN);
    juntar(*junta.spread, *cur->spread);
  }
  junta.time.emplace(velhas->time ? std::move(*velhas->time) : std::vector<TimeNs>());
  junta.time->insert(junta.time->end(), cur->time->begin(), cur->time->end());
  // Frees the stored series, already copied into `junta`, before the statistics and resampling.
  cur.reset();
  Json r = manifesto_do_comeco_novo(d, junta, relogio);
  const std::vector<std::string> caches =
      refazer_caches(asset_id(symbol, broker), root.empty() ? data_dir() : root, junta);
  // Added after the manifest was written, so these two members reach the caller but not the disk.
  r["novas"] = novas;
  r["caches"] = caches;
  return r;
}

}  // namespace quarnet::factory::data
