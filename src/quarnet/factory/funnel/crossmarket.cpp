/*
 * Reduces broker symbols to a canonical root, finds the installed peers of a market and replays a
 * candidate on them. The peer table and the base-asset lookup are both keyed on the root that
 * canon returns. In the stage, each target is split into symbol and broker, its bars are read and
 * cut to the candidate's own time window, and its costs come from the peer's contract first and
 * the candidate's account second. A peer that cannot be read, or covers too little of the window,
 * is noted as missing and the rest still run. The verdict is taken after the last peer, from the
 * collected records.
 */
#include "quarnet/factory/funnel/crossmarket.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "quarnet/factory/backtest/drawdown.hpp"
#include "quarnet/factory/backtest/tier2.hpp"
#include "quarnet/factory/codegen/uses.hpp"
#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/contas.hpp"
#include "quarnet/factory/data/csv.hpp"
#include "quarnet/factory/data/datafolder.hpp"
#include "quarnet/factory/data/instrument.hpp"
#include "quarnet/factory/funnel/comparacao.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/ntpath.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::funnel {

namespace crossmarket {

namespace fs = std::filesystem;
using py::Json;

// ---- Tables ---------------------------------------------------------------------------------------
std::span<const std::string_view> vizinhos_de(std::string_view raiz) {
  // The match is exact, so the caller passes a root already reduced by canon. The loop takes
  // entries by reference because the returned span points into the table itself; a copied entry
  // would leave it dangling.
  for (const auto& v : NEIGHBOURS) {
    if (v.raiz == raiz) return v.vizinhos();
  }
  return {};
}

// The list is built on the first call and kept for the life of the program, so the returned
// reference stays valid. Several aliases can lead to one root, hence the duplicate check in add.
const std::vector<std::string>& conhecidos() {
  static const auto lista = [] {
    std::vector<std::string> out;
    auto add = [&](std::string_view r) {
      if (std::find(out.begin(), out.end(), r) == out.end()) out.emplace_back(r);
    };
    for (const auto& [k, v] : apelidos_da_fabrica()) add(v);
    for (const auto& n : NEIGHBOURS) add(n.raiz);
    add("XAUEUR");
    return out;
  }();
  return lista;
}

// Case counts here: "xauusd" is not found, while the upper-case text that canon produces can be.
bool conhecido(std::string_view raiz) {
  const auto& c = conhecidos();
  return std::find(c.begin(), c.end(), raiz) != c.end();
}

std::string canon(std::string_view symbol) {
  std::string up = py::upper(partes(symbol).raiz);  // the root is ASCII
  if (up.empty()) return "";
  for (const auto sx : SUFIXOS_FOLGADOS) {
    // The size test leaves a root of at least three characters. "US30MINI" has 8, more than 4 + 2,
    // and becomes "US30"; "XMINI" has 5 and stays whole. The break means one suffix at most is
    // cut.
    if (up.size() > sx.size() + 2 && up.ends_with(sx)) {
      up.resize(up.size() - sx.size());
      break;
    }
  }
  // The alias table is asked after the suffix cut, so an alias also matches a decorated spelling,
  // and before the metal tests below, so a listed alias wins over their looser search.
  if (const auto a = apelido(up)) return std::string(*a);
  const auto letras = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  };
  // A six-letter metal cross keeps its own identity. Without this return "XAUAUD", if it has no
  // alias, would fall into the search below and be merged with XAUUSD.
  if (up.size() == 6 && (up.starts_with("XAU") || up.starts_with("XAG")) && letras(std::string_view(up).substr(3))) {
    return up;
  }
  // Silver is tested before gold, so a text holding both words, such as "GOLDSILVER", reads as
  // XAGUSD.
  if (up.find("XAG") != std::string::npos || up.find("SILVER") != std::string::npos) return "XAGUSD";
  if (up.find("XAU") != std::string::npos || up.find("GOLD") != std::string::npos) {
    // The quote currency is kept only for euro: "GOLDEUR" gives XAUEUR, while other endings count
    // as XAUUSD.
    return up.ends_with("EUR") ? "XAUEUR" : "XAUUSD";
  }
  return up;
}

// ---- Base asset -----------------------------------------------------------------------------------
namespace {

// str(v or ""): absent, null, false, 0 and "" read as "".
std::string texto_ou_vazio(const Json& obj, std::string_view chave) {
  if (!obj.is_object()) return "";
  const auto it = obj.find(std::string(chave));
  if (it == obj.end() || !py::truthy(*it)) return "";
  return py::str_of_value(*it);
}

// The member of an object, or null.
const Json& membro(const Json& obj, std::string_view chave) {
  // Null is a static object so that a reference can be returned for a missing key. A reference to
  // a found member lives only as long as obj, so callers that keep it must pass a named object,
  // not a temporary.
  static const Json nulo;
  if (!obj.is_object()) return nulo;
  const auto it = obj.find(std::string(chave));
  return it == obj.end() ? nulo : *it;
}

// A manifest entry read where an object is expected: absent or empty counts as {}; anything else
// that is not an object is refused, as reading it as an object would fail.
Json objeto_ou_vazio(const Json& v, std::string_view o_que) {
  if (!py::truthy(v)) return Json::object();
  if (!v.is_object()) throw py::TypeError(std::string(o_que) + " is not an object");
  return v;
}

}  // namespace

// The disk is touched only when the symbol alone does not lead to a known root. Each later step
// needs a better answer than c to replace it, and c is the fallback whenever the manifest gives
// none.
std::string ativo_base(std::string_view symbol, std::string_view broker, std::string_view data_dir) {
  const std::string c = canon(symbol);
  if (conhecido(c)) return c;
  if (broker.empty() || data_dir.empty()) return c;
  Json man = Json::object();
  try {
    data::exigir_pasta_dos_dados(data_dir);
    Json lido = data::read_manifest(data::asset_dir(symbol, broker, fs::path(std::string(data_dir))));
    if (py::truthy(lido)) man = std::move(lido);
  } catch (const std::exception&) {
    // An unreadable manifest, or a folder outside the data folder, counts as no manifest.
  }
  // A manifest that is JSON but not an object names nothing.
  if (!man.is_object()) return c;
  // A name from the manifest is accepted only if its root is known. Otherwise one unfamiliar
  // spelling would merely be swapped for another, and the catalogue lookup below would never be
  // reached.
  for (const char* chave : {"mt5_symbol", "symbol"}) {
    const std::string cc = canon(texto_ou_vazio(man, chave));
    if (conhecido(cc)) return cc;
  }
  const Json& spec = membro(man, "spec");
  const std::string nome = spec.is_object() ? py::strip(texto_ou_vazio(spec, "name")) : std::string();
  if (!nome.empty()) {
    // The contract name must equal the catalogue name exactly after stripping. The first entry
    // that matches decides, and its key, not its name, is reduced to a root.
    for (const auto& [chave, s] : data::catalog()) {
      if (s.name() == nome) return canon(chave);
    }
  }
  return c;
}

namespace {

// The last component of a path-like text after its trailing "/" and "\\" are dropped; `sem_drive`
// also drops a leading drive ("C:") from a text without separators.
std::string_view ultimo_componente(std::string_view s, bool sem_drive) {
  while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.remove_suffix(1);
  // With a separator present, the drive goes away together with the folders: "C:\data\EURUSD__x\"
  // gives "EURUSD__x". Only a text like "C:EURUSD" needs the explicit drive cut.
  if (const auto p = s.find_last_of("/\\"); p != std::string_view::npos) return s.substr(p + 1);
  return sem_drive ? s.substr(py::ntpath_splitdrive(s).first.size()) : s;
}

}  // namespace

// The id is split at the first "__", so a broker part may itself contain "__". An id without it
// has no broker, and ativo_base then answers from the symbol alone without reading a manifest.
std::string ativo_base_do_id(std::string_view aid, std::string_view data_dir) {
  const std::string_view s = ultimo_componente(aid, false);
  if (const auto p = s.find("__"); p != std::string_view::npos) {
    return ativo_base(s.substr(0, p), s.substr(p + 2), data_dir);
  }
  return ativo_base(s);
}

// Both ids go through the same resolution, so two unknown symbols are one asset only when their
// canonical texts are equal.
bool mesmo_ativo(std::string_view a, std::string_view b, std::string_view data_dir) {
  return ativo_base_do_id(a, data_dir) == ativo_base_do_id(b, data_dir);
}

// ---- Peers ----------------------------------------------------------------------------------------
std::string porque(std::string_view de, std::string_view para) {
  // The key is made of canonical roots, for example "vizinho.XAUUSD.US100". A broker spelling
  // would produce a different key.
  return i18n::t("vizinho." + std::string(de) + "." + std::string(para));
}

// Works from the table alone, whether or not a peer is installed; resolve is the counterpart that
// looks at the folders. A root without peers gives an empty array.
Json suggest(std::string_view symbol) {
  const std::string mine = canon(symbol);
  Json out = Json::array();
  for (const auto s : vizinhos_de(mine)) out.push_back(Json{{"symbol", std::string(s)}, {"why", porque(mine, s)}});
  return out;
}

std::vector<std::string> available(std::string_view data_dir, std::string_view /*timeframe*/) {
  // The folder is checked before the disk is listed, and a refusal is thrown to the caller, not
  // turned into an empty list.
  data::exigir_pasta_dos_dados(data_dir);
  const fs::path raiz = data_dir.empty() ? data::data_dir() : fs::path(std::string(data_dir));
  std::error_code ec;
  if (!fs::is_directory(raiz, ec)) return {};
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(raiz)) {  // a listing error reaches the caller
    const std::string nome = e.path().filename().string();
    if (nome.starts_with("_")) continue;
    // The error-code overloads make a failed probe read as "not there", so one unreadable entry is
    // skipped without ending the listing.
    if (!fs::is_directory(e.path(), ec)) continue;
    if (!fs::exists(e.path() / "M1.csv", ec)) continue;
    out.push_back(nome);
  }
  std::sort(out.begin(), out.end());  // UTF-8 byte order is code-point order
  return out;
}

// Results follow the order of the peer table, and within one peer the sorted folder order. One
// peer can yield several folders, for instance one per broker.
std::vector<std::pair<std::string, std::string>> resolve(std::string_view symbol, std::string_view timeframe,
                                                         std::string_view data_dir) {
  const auto have = available(data_dir, timeframe);
  std::vector<std::pair<std::string, std::string>> canonicos;  // (folder, its root), in listing order
  canonicos.reserve(have.size());
  // Folder roots are worked out once here instead of again for each peer in the nested loop.
  for (const auto& nome : have) canonicos.emplace_back(nome, canon(nome));
  const std::string mine = canon(symbol);
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto s : vizinhos_de(mine)) {
    const std::string alvo = canon(s);
    for (const auto& [cand, raiz] : canonicos) {
      if (raiz == alvo && raiz != mine) out.emplace_back(cand, porque(mine, s));
    }
  }
  return out;
}

// ---- Peer execution settings ------------------------------------------------------------------------
namespace {

// float(v): a number, or a text holding one; anything else fails.
double real(const Json& v, std::string_view o_que) {
  if (const auto x = py::float_of_value(v)) return *x;
  throw py::ValueError("could not convert " + std::string(o_que) + " to float: " + py::repr_of_value(v));
}
// float(v or 0.0)
double real_ou_zero(const Json& v, std::string_view o_que) { return py::truthy(v) ? real(v, o_que) : 0.0; }
int64_t inteiro(const Json& v, std::string_view o_que) {
  if (const auto x = py::int_of_value(v)) return *x;
  throw py::ValueError("invalid literal for int() for " + std::string(o_que) + ": " + py::repr_of_value(v));
}
// Zero counts as present, unlike in py::truthy. An account that records a swap of 0 must therefore
// override the contract's swap, while null leaves it alone.
bool presente(const Json& obj, std::string_view chave) { return !membro(obj, chave).is_null(); }

}  // namespace

// Starts from the candidate's settings and replaces the contract fields with the peer's, so
// whatever the lambda does not set carries over from base. The second result tells where the
// contract came from. Unreadable figures throw, which the stage turns into a missing peer.
std::pair<backtest::ExecConfig, std::string> exec_do_vizinho(const backtest::ExecConfig& base, std::string_view sym,
                                                             std::string_view brk, std::string_view data_dir) {
  const fs::path pasta = data_dir.empty() ? fs::path() : fs::path(std::string(data_dir));
  std::string fonte = "corretora";
  auto instalado = data::installed_spec(sym, brk, pasta);
  if (!instalado) fonte = "catalogo";
  const data::InstrumentSpec spec = instalado ? *instalado : data::auto_detect(sym);
  Json man = data::read_manifest(data::asset_dir(sym, brk, pasta));
  if (man.is_null()) man = Json::object();
  const Json spec_m = objeto_ou_vazio(membro(man, "spec"), "spec");
  const Json& sugestao = membro(spec_m, "spread_suggestion_pts");
  // A suggestion that is absent, null or 0 falls back to the contract's typical spread, so a zero
  // suggestion does not make the peer free to trade.
  const double spread = py::truthy(sugestao) ? real(sugestao, "spread_suggestion_pts") : spec.typical_spread_pts();
  // Swap is charged on the peer only if the candidate's own run charged it on at least one side;
  // then both of the peer's rates apply. A candidate replayed without swap stays comparable.
  const bool cobra_swap = base.swap_long_points != 0.0 || base.swap_short_points != 0.0;

  const auto ex = base.with([&](backtest::ExecFields& f) {
    f.tick_size = spec.tick_size();
    f.point_value = spec.point_value();
    f.min_lot = spec.min_lot();
    // A contract with no lot step uses its minimum lot as the step: a minimum of 0.01 with step 0
    // gives steps of 0.01.
    f.lot_step = spec.lot_step() != 0.0 ? spec.lot_step() : spec.min_lot();
    f.min_stop_points = spec.min_stop_pts();
    f.spread_points = spread;
    f.swap_long_points = cobra_swap ? spec.swap_long() : 0.0;
    f.swap_short_points = cobra_swap ? spec.swap_short() : 0.0;
    f.swap_mode = data::swap_modo_do_motor(spec.swap_mode());
    f.swap_3x_day = spec.swap_3x_day();
    // The delta and floor in base belong to the candidate's own market. They are cleared here, and
    // the account step sets them again only when the peer records an entry for that account.
    f.spread_delta_points = 0.0;
    f.spread_floor_points = 0.0;
  });
  // The account step comes last because it needs the peer's tick size and spread already in ex.
  return {custos_da_conta_no_vizinho(ex, base, man, cobra_swap), fonte};
}

// Three outcomes: no account chosen returns ex untouched, an entry for an account other than the
// reference overlays spread, commission and contract, and the remaining cases change only the
// commission.
backtest::ExecConfig custos_da_conta_no_vizinho(const backtest::ExecConfig& ex, const backtest::ExecConfig& base,
                                                const Json& man, bool cobra_swap) {
  const std::string& chave = base.conta_custos;
  // The commission in ex is still the one carried over from base on this path.
  if (chave.empty()) return ex;
  const Json& contas = data::do_manifesto(man);
  const std::string ref = data::referencia(man);
  const Json& entrada = membro(contas, chave);

  if (py::truthy(entrada) && chave != ref) {
    if (!entrada.is_object()) throw py::TypeError("account entry is not an object");
    // The account's contract is restated in the reference's points with ex.tick_size, so ex must
    // already hold the peer's tick and not the candidate's.
    const Json conta = data::spec_nos_pontos_da_referencia(membro(entrada, "spec"), Json(ex.tick_size));
    const double delta = real_ou_zero(membro(entrada, "delta_spread_pts"), "delta_spread_pts");
    const double piso = real_ou_zero(membro(entrada, "spread_min_pts"), "spread_min_pts");
    const double comissao = real_ou_zero(membro(entrada, "comissao_por_lote"), "comissao_por_lote");
    // Values are converted before the new settings are built. An optional left empty means the
    // account does not record that field, and the peer's contract value in ex stays.
    std::optional<double> pv, ml, ls, ms, sl, ss;
    std::optional<std::string> modo;
    std::optional<int64_t> tres;
    if (presente(conta, "point_value")) pv = real(conta["point_value"], "point_value");
    if (presente(conta, "min_lot")) ml = real(conta["min_lot"], "min_lot");
    if (presente(conta, "lot_step")) ls = real(conta["lot_step"], "lot_step");
    if (presente(conta, "min_stop_pts")) ms = real(conta["min_stop_pts"], "min_stop_pts");
    if (cobra_swap) {
      if (presente(conta, "swap_long")) sl = real(conta["swap_long"], "swap_long");
      if (presente(conta, "swap_short")) ss = real(conta["swap_short"], "swap_short");
      if (py::truthy(membro(conta, "swap_mode"))) modo = data::swap_modo_do_motor_json(conta["swap_mode"]);
      if (presente(conta, "swap_3x_day")) tres = inteiro(conta["swap_3x_day"], "swap_3x_day");
    }
    return ex.with([&](backtest::ExecFields& f) {
      f.spread_delta_points = delta;
      f.spread_floor_points = piso;
      // The account's spread is the reference spread less delta, but never under the floor. With a
      // spread of 20 and a floor of 8, a delta of 5 gives 15, while a delta of 15 gives 8 and not
      // 5.
      f.spread_points = std::max(ex.spread_points - delta, piso);
      f.commission_per_lot = comissao;
      if (pv) f.point_value = *pv;
      if (ml) f.min_lot = *ml;
      if (ls) f.lot_step = *ls;
      if (ms) f.min_stop_points = *ms;
      if (sl) f.swap_long_points = *sl;
      if (ss) f.swap_short_points = *ss;
      if (modo) f.swap_mode = *modo;
      if (tres) f.swap_3x_day = *tres;
    });
  }
  // No applying entry: the reference account's commission, else the contract's, else 0.0. A peer
  // that records no account at all is therefore replayed without commission.
  const Json ref_entrada = objeto_ou_vazio(membro(contas, ref), "reference account entry");
  // com is a copy because the next line may assign it from a temporary object. The test is for
  // null, so a recorded commission of 0 stands and does not fall through to the contract's.
  Json com = membro(ref_entrada, "comissao_por_lote");
  if (com.is_null()) com = membro(objeto_ou_vazio(membro(man, "spec"), "spec"), "commission_per_lot");
  const double comissao = real_ou_zero(com, "commission_per_lot");
  return ex.with([&](backtest::ExecFields& f) { f.commission_per_lot = comissao; });
}

// ---- Stage helpers --------------------------------------------------------------------------------
std::optional<std::pair<py::TimeNs, py::TimeNs>> janela(const Context& ctx) {
  // Without a window the stage does not cut the peers and replays each on its full series.
  if (!ctx.cache_full || !ctx.cache_full->t) return std::nullopt;
  const auto t = *ctx.cache_full->t;
  if (t.size() < 2) return std::nullopt;
  return std::make_pair(t.front(), t.back());
}

// Cuts a peer to the candidate's window and says how much of it the peer spans. A series without
// times, or with no bar inside, returns coverage 0 and no series.
Recorte recorte(const data::OhlcvView& dado, std::pair<py::TimeNs, py::TimeNs> jan) {
  Recorte r;
  if (!dado.time) return r;
  const auto t = *dado.time;
  const auto dentro = linhas_entre(t, jan.first, jan.second);
  if (dentro.empty()) return r;
  r.primeiro = t[dentro.front()];
  r.ultimo = t[dentro.back()];
  // Nanoseconds become seconds. Only the first and last bars inside count, so gaps between them do
  // not lower the cover: bars from day 40 to day 90 of a 100-day window give 50 / 100 = 0.5. A
  // window of zero length counts as fully covered.
  const double total = static_cast<double>(jan.second - jan.first) / 1e9;
  const double span = static_cast<double>(*r.ultimo - *r.primeiro) / 1e9;
  r.cobertura = std::clamp(total > 0 ? span / total : 1.0, 0.0, 1.0);
  data::Ohlcv out = barras_nas_linhas(dado, dentro);
  r.serie = std::move(out);
  return r;
}

std::string nome_do_alvo(std::string_view alvo) {
  const std::string_view s = ultimo_componente(alvo, true);
  // A bare "C:/" loses its separator and then its drive, leaving nothing, so the original text is
  // used and the peer still has a name to be reported under.
  return s.empty() ? std::string(alvo) : std::string(s);
}

}  // namespace crossmarket

namespace {

// The candidate replayed on the peer markets the settings name: the settings, the window and the
// second asset read once, then each peer's file read, cut to the window, costed and run, and the
// records written and judged.
class CrossMarket {
 public:
  // The second asset is loaded only for a genome with a two-asset block, and once for the whole
  // stage. A null parceiro_ together with relacional_ means it was needed but not found.
  CrossMarket(const genome::Genome& genome, Context& ctx)
      : genome_(genome),
        ctx_(ctx),
        cfg_(*ctx.cfg),
        pasta_(cfg_.xm_data_dir),
        tf_(cfg_.xm_timeframe),
        jan_(crossmarket::janela(ctx)),
        relacional_(codegen::usa_bloco_relacional(genome)),
        parceiro_(relacional_ ? vizinho_no_tf(cfg_, tf_) : nullptr) {
    if (parceiro_) parceiro_v_ = parceiro_->view();
  }

  // Metrics are written before the verdict, so a skipped or failed stage still carries the figures
  // and the notes on missing peers.
  StageResult run() {
    for (const auto& alvo : cfg_.xm_symbols) {
      ctx_.conferir_parada();  // each market is a file to read and a whole run
      medir(crossmarket::nome_do_alvo(alvo));
    }
    StageResult sr;
    sr.name = "cross_market";
    escrever_metricas(sr.metrics);
    julgar(sr);
    return sr;
  }

 private:
  void faltou(const std::string& nome, const char* porque) {
    missing_.push_back(nome);
    cobertura_["falta_" + nome] = porque;
  }

  // One peer: its series and costs (or the note of what is missing), its cover of the window, then
  // its run's record.
  void medir(const std::string& nome) {
    // This holds for each peer alike, so no record is ever made and julgar reports the missing
    // second asset instead of missing data.
    if (relacional_ && !parceiro_) return faltou(nome, "sem_vizinho");
    const auto p = nome.find("__");
    const std::string sym = p == std::string::npos ? nome : nome.substr(0, p);
    const std::string brk = p == std::string::npos ? std::string() : nome.substr(p + 2);
    data::Ohlcv dado;
    std::pair<backtest::ExecConfig, std::string> ex;
    // A failure to read the bars or build the costs loses only this peer. The stop check in run
    // and the replay below sit outside the try, so what they throw is not mistaken for missing
    // data.
    try {
      // A folder outside the data folder is refused before anything is listed, read or cached.
      data::exigir_pasta_dos_dados(pasta_);
      dado = data::read_ohlcv(data::resolve(sym, brk, py::upper(tf_), pasta_));
      ex = crossmarket::exec_do_vizinho(cfg_.exec_cfg, sym, brk, pasta_);
    } catch (const std::exception&) {
      return faltou(nome, "sem_dado");
    }
    // Noted before the window is checked, so a peer later dropped for low cover still shows which
    // contract it had.
    cobertura_["spec_" + nome] = ex.second;
    std::optional<data::Ohlcv> cortado;
    if (jan_ && dado.time) {
      auto r = crossmarket::recorte(dado, *jan_);
      cobertura_["cobertura_" + nome] = py::round(r.cobertura, 3);
      if (r.primeiro) {
        cobertura_["inicio_" + nome] = py::format_iso_date(*r.primeiro);
        cobertura_["fim_" + nome] = py::format_iso_date(*r.ultimo);
      }
      // The limit is tested on the unrounded cover: 0.4996 is stored as 0.5 yet is refused, while
      // exactly 0.5 passes.
      if (!r.serie || r.cobertura < crossmarket::COBERTURA_MIN) return faltou(nome, "cobertura");
      cortado = std::move(r.serie);
    }
    const data::Ohlcv& serie = cortado ? *cortado : dado;
    const MedidaDeCorrida m = medir_na_serie(genome_, serie.view(), parceiro_v_, ex.first);
    // The unrounded net decides, so a result of 0.004 counts as profitable although its stored
    // form is 0.0.
    if (m.net > 0) ++profitable_;
    guardar_por_nome(records_, nome, m);
  }

  void escrever_metricas(py::Json& met) const {
    met["tested"] = static_cast<int64_t>(records_.size());
    met["profitable"] = profitable_;
    met["missing"] = missing_;
    for (auto it = cobertura_.begin(); it != cobertura_.end(); ++it) met[it.key()] = it.value();
    for (const auto& [n, r] : records_) met["net_" + n] = r.net_json();
    for (const auto& [n, r] : records_) met["trades_" + n] = r.trades;
    for (const auto& [n, r] : records_) met["dd_" + n] = r.dd_json();
    for (const auto& [n, r] : records_) met["pf_" + n] = r.pf_json();
  }

  // The cases are tried in order: nothing replayed, too few profitable peers, then a pass. Each
  // branch sets the reason, and the first two return early.
  void julgar(StageResult& sr) const {
    if (records_.empty()) {
      if (relacional_ && !parceiro_) {
        pulada(sr, "motivo.cross_market.sem_vizinho", py::Json{{"tf", tf_}});
      } else {
        pulada(sr, "motivo.cross_market.sem_dado", py::Json{{"quais", juntar_nomes(missing_)}, {"tf", tf_}});
      }
      return;
    }
    std::vector<std::string> linhas;
    for (const auto& [n, r] : records_) linhas.push_back(linha_de_resumo(n, r));
    const std::string resumo = juntar_resumo(linhas);
    const int64_t need = ctx_.gates().xm_require_profitable;
    // A requirement of 0 switches the gate off. With 2 required, one profitable peer fails the
    // stage; with 0 required, even none passes, but under the reason for an edge seen only on this
    // asset.
    if (need != 0 && profitable_ < need) {
      sr.passed = false;
      sr.reason = i18n::congelar_frase("motivo.cross_market.poucos_lucrativos",
                                       py::Json{{"lucrativos", profitable_}, {"minimo", need}, {"resumo", resumo}});
      return;
    }
    sr.passed = true;
    sr.reason = i18n::congelar_frase(profitable_ > 0 ? "motivo.cross_market.lucrativos"
                                                     : "motivo.cross_market.lucrativos.so_neste_ativo",
                                     py::Json{{"lucrativos", profitable_},
                                              {"total", static_cast<int64_t>(records_.size())},
                                              {"resumo", resumo}});
  }

  // Members are initialised in this order, not that of the constructor's list: cfg_ must precede
  // the references into it, and relacional_ and tf_ must precede parceiro_, which is built from
  // them.
  const genome::Genome& genome_;
  Context& ctx_;
  const FunnelConfig& cfg_;
  const std::string& pasta_;
  const std::string& tf_;
  const std::optional<std::pair<py::TimeNs, py::TimeNs>> jan_;
  const bool relacional_;
  const PeerSeries parceiro_;
  // Looks into the series held by parceiro_, so it must not be used after that member is gone.
  std::optional<data::OhlcvView> parceiro_v_;

  std::vector<std::pair<std::string, MedidaDeCorrida>> records_;
  int64_t profitable_ = 0;
  std::vector<std::string> missing_;
  py::Json cobertura_ = py::Json::object();
};

}  // namespace

StageResult stage_cross_market(const genome::Genome& genome, Context& ctx) {
  // With no peers requested the stage passes before CrossMarket is built, so no second asset is
  // loaded. The nao_pedido flag sets this apart from a run in which each peer was missing.
  if (ctx.cfg->xm_symbols.empty()) {
    StageResult sr;
    sr.name = "cross_market";
    sr.passed = true;
    sr.reason = i18n::congelar_frase("motivo.cross_market.nao_pedido");
    sr.metrics = py::Json{{"tested", 0}, {"profitable", 0}, {"nao_pedido", true}};
    return sr;
  }
  return CrossMarket(genome, ctx).run();
}

}  // namespace quarnet::factory::funnel
