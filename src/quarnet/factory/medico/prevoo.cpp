/*
 * Checks a mining configuration against the measured market before the job starts and returns
 * findings with a suggested change where one exists. Each r_ function is one rule: it reads its
 * settings from the builder document, compares them with the measures of the chosen timeframe and
 * returns either nothing or a Diag made by achado. Several share _stop_medio_pts, which brings the
 * stop to points whatever its mode. regras_prevoo runs the table REGRAS_PREVOO in order, drops
 * rules that throw, and sorts the findings by level, lowest first. The rules keep no state and do
 * not see each other's results.
 */
#include "quarnet/factory/medico/prevoo.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "quarnet/factory/medico/autopsia.hpp"
#include "quarnet/i18n/fmt.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::medico {

namespace {

using Json = py::Json;

// builder.get(k) or 0, as a number; a value that is not a number throws.
double real_ou_zero(const Json& doc, std::string_view k) {
  const Json& v = py::member(doc, k);
  return py::truthy(v) ? py::float_or_raise(v) : 0.0;
}

// `max_hold_days` truncated toward zero, 0 when missing or empty.
int64_t noites_de(const Json& builder) {
  const Json& v = py::member(builder, "max_hold_days");
  return py::truthy(v) ? py::int_or_raise(v) : 0;
}

// `directions`, or ["both"] when missing or empty.
std::vector<std::string> lados_de(const Json& builder) {
  const Json& v = py::member(builder, "directions");
  // A non-empty value that is not a list skips this default and yields an empty list, which the
  // swap rules read as no side mined, so they stay silent.
  if (!py::truthy(v)) return {"both"};
  std::vector<std::string> out;
  if (v.is_array()) {
    for (const auto& e : v) out.push_back(py::str_of_value(e));
  }
  return out;
}

// The filters' values by metric; a later entry of one metric replaces an earlier one.
std::map<std::string, Json> filtros_de(const Json& builder) {
  std::map<std::string, Json> out;
  const Json& fs = py::member(builder, "filters");
  if (!py::truthy(fs)) return out;
  if (!fs.is_array()) throw py::TypeError("filters is not a list");
  for (const auto& f : fs) {
    if (!f.is_object()) throw py::TypeError("a filter is not a mapping");
    // A filter without "metric" or "value" makes at() throw, which ends the rule that asked for
    // the filters.
    out[py::str_of_value(f.at("metric"))] = f.at("value");
  }
  return out;
}

// Returns a pointer into the given map, valid only while that map lives, so callers keep it in a
// local variable. A filter whose value is 0 or empty counts as not set.
const Json* filtro(const std::map<std::string, Json>& fs, const std::string& metrica) {
  const auto it = fs.find(metrica);
  return it == fs.end() || !py::truthy(it->second) ? nullptr : &it->second;
}

std::string n1(double x) { return i18n::n(x, 1); }

std::string dois_digitos(int h) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", h);
  return buf;
}

Diag achado(int nivel, std::string_view icone, std::string frase, std::string porque, Json sugestao,
            Json medidas) {
  Diag d;
  d.nivel = nivel;
  d.icone = std::string(icone);
  d.frase = std::move(frase);
  d.porque = std::move(porque);
  d.sugestao = std::move(sugestao);
  d.medidas = std::move(medidas);
  return d;
}

// One number from the contract mapping: missing, null or 0 give 0.0.
double do_spec(const Medidas& m, std::string_view k) { return real_ou_zero(m.spec, k); }

}  // namespace

Json Diag::as_dict() const { return py::record_json(*this); }

std::string _sl_modo(const Json& builder) {
  const Json& v = py::member(builder, "sl_mode");
  return py::truthy(v) ? py::str_of_value(v) : "pips";
}

double _stop_medio_pts(const Json& builder, const MedidasTF& t) {
  const Json& sl = py::member(builder, "sl_range");
  double medio = 0.0;
  if (py::truthy(sl)) {
    if (!sl.is_array()) throw py::TypeError("sl_range is not a list");
    // The midpoint of the first and last entries: [1.5, 2.5] gives 2.0, which in "atr" mode with
    // an ATR of 80 points becomes a stop of 160 points. In "pips" mode the midpoint is used as
    // points directly.
    medio = (py::float_or_raise(sl.front()) + py::float_or_raise(sl.back())) / 2.0;
  }
  const std::string modo = _sl_modo(builder);
  if (modo == "atr") return medio * t.atr_pts;
  if (modo == "pips") return medio;
  // Any other mode has no stop that can be put in points. Zero stands for "unknown", and callers
  // must test for it before dividing.
  return 0.0;
}

// Returns a reference into `m.tfs`, so `m` must outlive it. It throws when the chosen timeframe
// was not measured, for example because the window held too few bins; regras_prevoo then drops the
// rule that asked.
const MedidasTF& _tf(const Medidas& m) {
  for (const auto& t : m.tfs) {
    if (t.tf == m.tf) return t;
  }
  throw py::KeyError("'" + m.tf + "'");
}

std::string _pct(double x) { return i18n::pct(x, 1); }
std::string _n(double x) { return n(x); }

Achado r_custo(const Json& builder, const Medidas& m) {
  const MedidasTF& t = _tf(m);
  const double stop = _stop_medio_pts(builder, t);
  if (stop <= 0) return std::nullopt;
  const double gasto = t.spread_pts + 2 * SLIPPAGE_PTS;
  // Cost of a trade as a share of the stop: 20 points of spread and slippage against a stop of 100
  // points is 0.2.
  const double custo = gasto / stop;
  if (custo <= CUSTO_AVISO) return std::nullopt;
  // The same formula solved for the stop: the distance at which the cost falls exactly to
  // CUSTO_AVISO.
  const double alvo = gasto / CUSTO_AVISO;
  const double teto_atr = ATR_MAX * t.atr_pts;
  std::string porque = i18n::t("medico.custo.porque", {{"spread", _n(t.spread_pts)},
                                                       {"slip", py::format_fixed(2 * SLIPPAGE_PTS, 0)},
                                                       {"stop", _n(stop)},
                                                       {"limite", _pct(CUSTO_AVISO)}});
  Json sug = Json::object();
  // The stop needed would be wider than ATR_MAX allows, so the text says so and no range is
  // suggested. An ATR of zero also ends here, which keeps the divisions by it below from being
  // reached.
  if (alvo > teto_atr) {
    porque += i18n::t("medico.custo.sem_stop", {{"lo", n1(ATR_MIN)}, {"hi", n1(ATR_MAX)}});
  } else if (custo > CUSTO_FORTE) {
    if (_sl_modo(builder) == "atr") {
      // Rounded up to a tenth so that the low end still covers the target: 130 points with an ATR
      // of 70 is 1.857, hence 1.9. Rounding up can pass ATR_MAX, so the result is clamped again.
      const double lo = std::max(std::min(std::ceil(alvo / t.atr_pts * 10) / 10, ATR_MAX), ATR_MIN);
      // The high end aims at 1.4 times the target, capped by the ATR ceiling; the outer max keeps
      // the range from being inverted after rounding.
      const double hi = std::max(py::round(std::min(alvo * 1.4, teto_atr) / t.atr_pts, 1), lo);
      sug["sl_range"] = Json::array({lo, hi});
    } else {
      // The same range in whole points for stops not given in ATRs: a target of 130 gives 130 to
      // 182 when neither ATR limit intervenes.
      const int64_t lo = std::max(py::round0(alvo), py::round0(ATR_MIN * t.atr_pts));
      const int64_t hi = std::max(py::round0(std::min(alvo * 1.4, teto_atr)), lo);
      sug["sl_range"] = Json::array({lo, hi});
    }
  }
  // Only a cost above CUSTO_FORTE gets level 0. A milder one is level 2 and carries an empty
  // suggestion.
  return achado(custo > CUSTO_FORTE ? 0 : 2, AVISO,
                i18n::t("medico.custo.frase", {{"pct", _pct(custo)}, {"spread", _n(t.spread_pts)}, {"stop", _n(stop)}}),
                std::move(porque), std::move(sug),
                Json{{"custo", py::round(custo, 4)}, {"spread_pts", t.spread_pts}, {"stop", stop}});
}

Achado r_stop_atr(const Json& builder, const Medidas& m) {
  const MedidasTF& t = _tf(m);
  const double stop = _stop_medio_pts(builder, t);
  // The ATR is the divisor below, so a market without a measured range gives no finding.
  if (stop <= 0 || t.atr_pts <= 0) return std::nullopt;
  const double razao = stop / t.atr_pts;
  if (ATR_MIN <= razao && razao <= ATR_MAX) return std::nullopt;
  // The suggestion must be in the unit the builder uses: ATR multiples as they are in "atr" mode,
  // otherwise the same multiples converted to whole points.
  Json faixa = _sl_modo(builder) == "atr"
                   ? Json::array({ATR_SUGERIDO.first, ATR_SUGERIDO.second})
                   : Json::array({py::int_of(ATR_SUGERIDO.first * t.atr_pts), py::int_of(ATR_SUGERIDO.second * t.atr_pts)});
  // Both limits count as acceptable, so here the ratio is strictly below ATR_MIN or strictly above
  // ATR_MAX, and this one test tells the two apart.
  const std::string virada = i18n::t(razao < ATR_MIN ? "medico.stop_atr.ruido" : "medico.stop_atr.deserto");
  return achado(
      2, AVISO,
      i18n::t("medico.stop_atr.frase", {{"stop", _n(stop)}, {"razao", n1(razao)}, {"tf", t.tf}, {"atr", _n(t.atr_pts)}}),
      i18n::t("medico.stop_atr.porque",
              {{"lo", n1(ATR_MIN)}, {"hi", n1(ATR_MAX)}, {"razao", n1(razao)}, {"virada", virada}}),
      Json{{"sl_range", std::move(faixa)}}, Json{{"razao", py::round(razao, 2)}, {"atr_pts", t.atr_pts}});
}

Achado r_banda_filtro(const Json& builder, const Medidas& m) {
  const auto fs = filtros_de(builder);
  const Json* alvo = filtro(fs, "n_trades");
  const double sel_min = real_ou_zero(builder, "sel_min");
  const MedidasTF& t = _tf(m);
  if (!alvo || t.barras <= 0) return std::nullopt;
  const double pedido = py::float_or_raise(*alvo);
  // The share of bars that must give a trade to meet the filter: 300 trades over 20,000 bars is
  // 0.015.
  const double piso = pedido / static_cast<double>(t.barras);
  // A tenth of slack avoids a finding on a near miss: for a floor of 0.015, a `sel_min` of 0.0135
  // or more is accepted.
  if (sel_min >= piso * 0.9) return std::nullopt;
  const int64_t permite = py::int_of(sel_min * static_cast<double>(t.barras));
  // Rounded up at the fourth decimal so that the suggestion does not fall below the floor: 0.00333
  // becomes 0.0034.
  const double sel_sugerido = std::ceil(piso * 10000.0) / 10000.0;
  if (sel_sugerido <= sel_min) return std::nullopt;
  const std::string alvo_txt = _n(static_cast<double>(py::int_of(pedido)));
  return achado(1, AVISO,
                i18n::t("medico.banda.frase", {{"permite", _n(static_cast<double>(permite))}, {"alvo", alvo_txt}}),
                i18n::t("medico.banda.porque", {{"alvo", alvo_txt},
                                                {"barras", _n(static_cast<double>(t.barras))},
                                                {"piso", _pct(piso)},
                                                {"banda", _pct(sel_min)}}),
                Json{{"sel_min", sel_sugerido}}, Json{{"piso", piso}, {"sel_min", sel_min}, {"barras", t.barras}});
}

Achado r_teto_frequencia(const Json& builder, const Medidas& m) {
  const auto fs = filtros_de(builder);
  const Json* alvo = filtro(fs, "trades_per_month");
  const double sel_max = real_ou_zero(builder, "sel_max");
  const MedidasTF& t = _tf(m);
  if (!alvo || sel_max <= 0) return std::nullopt;
  // The most trades a month the selectivity band can give: 2000 bars a month with a `sel_max` of
  // 0.005 allow 10, so a filter asking for 15 cannot be met.
  const double teto = t.barras_mes * sel_max;
  const double pedido = py::float_or_raise(*alvo);
  if (teto >= pedido) return std::nullopt;
  return achado(1, AVISO,
                i18n::t("medico.teto.frase", {{"teto", n1(teto)},
                                              {"barras", _n(t.barras_mes)},
                                              {"banda", _pct(sel_max)},
                                              {"alvo", _n(static_cast<double>(py::int_of(pedido)))}}),
                i18n::t("medico.teto.porque"),
                Json{{"filters:trades_per_month", std::max<int64_t>(1, py::int_of(teto))}},
                Json{{"teto", teto}, {"barras_mes", t.barras_mes}});
}

Achado r_tf_alternativo(const Json& builder, const Medidas& m) {
  const double stop_ratio_alvo = (ATR_SUGERIDO.first + ATR_SUGERIDO.second) / 2;
  const MedidasTF& t = _tf(m);
  const double gasto = t.spread_pts + 2 * SLIPPAGE_PTS;
  // What a trade would cost with a stop in the middle of the suggested ATR range. The tiny lower
  // bound avoids dividing by zero when the ATR is zero.
  const double custo_hipotetico = gasto / std::max(stop_ratio_alvo * t.atr_pts, 1e-9);
  const double stop = _stop_medio_pts(builder, t);
  const double custo_gate = stop > 0 ? gasto / stop : custo_hipotetico;
  // Both costs must be too high. If the configured stop is already affordable there is no problem,
  // and if a better stop would fix the cost, changing timeframe is not the remedy.
  if (custo_gate <= CUSTO_AVISO || custo_hipotetico <= CUSTO_AVISO) return std::nullopt;
  std::vector<const MedidasTF*> ordem;
  for (const auto& e : m.tfs) ordem.push_back(&e);
  // Most bars a month first, so the loop returns the busiest timeframe that is affordable, not the
  // cheapest one. Ties keep the measured order.
  std::stable_sort(ordem.begin(), ordem.end(),
                   [](const MedidasTF* a, const MedidasTF* b) { return a->barras_mes > b->barras_mes; });
  for (const MedidasTF* e : ordem) {
    // The current timeframe is no alternative, and a zero ATR would divide by zero on the next
    // line.
    if (e->tf == m.tf || e->atr_pts <= 0) continue;
    const double c = (e->spread_pts + 2 * SLIPPAGE_PTS) / (stop_ratio_alvo * e->atr_pts);
    if (c > CUSTO_AVISO) continue;
    return achado(2, AVISO,
                  i18n::t("medico.tf_alt.frase", {{"mult", n1(stop_ratio_alvo)},
                                                  {"tf_atual", m.tf},
                                                  {"custo", _pct(custo_hipotetico)},
                                                  {"tf_alt", e->tf},
                                                  {"custo_alt", _pct(c)}}),
                  i18n::t("medico.tf_alt.porque", {{"mult", n1(stop_ratio_alvo)}, {"tf", e->tf}, {"atr", _n(e->atr_pts)}}),
                  Json{{"timeframe", e->tf}}, Json{{"custo_atual", custo_gate}, {"custo_alt", c}});
  }
  return std::nullopt;
}

Achado r_sessao_viva(const Json& builder, const Medidas& m) {
  // A session chosen by the user is left alone, even one starting at hour 0, since the test is for
  // null and not for zero.
  if (!py::member(builder, "session_start").is_null() || m.amp_por_hora.empty()) return std::nullopt;
  double pico = -INFINITY;
  double vale = INFINITY;
  for (const auto& [h, a] : m.amp_por_hora) {
    pico = std::max(pico, a);
    vale = std::min(vale, a);
  }
  std::vector<int> vivas;
  for (const auto& [h, a] : m.amp_por_hora) {
    // An hour is alive when its range reaches 35% of the busiest hour's: with a peak of 0.40%,
    // from 0.14% up.
    if (a >= 0.35 * pico) vivas.push_back(h);
  }
  // When more than half of the measured hours are alive, activity is not concentrated enough to
  // suggest a session: of 24 hours, 12 alive still pass and 13 do not.
  if (vivas.empty() || static_cast<double>(vivas.size()) > 0.5 * static_cast<double>(m.amp_por_hora.size())) {
    return std::nullopt;
  }
  // Blocks of consecutive hours; 23 and 0 are not neighbours. The longest, the earliest on a tie.
  std::size_t ini = 0, tam = 0;
  for (std::size_t i = 0; i < vivas.size();) {
    std::size_t j = i + 1;
    while (j < vivas.size() && vivas[j] == vivas[j - 1] + 1) ++j;
    if (j - i > tam) ini = i, tam = j - i;
    i = j;
  }
  // The longest block must hold more than half of the live hours, or the session would cut off
  // much of the activity. Hours 8, 9, 10 and 14 pass with a block of three; 8, 9, 14 and 15 do
  // not.
  if (2 * tam <= vivas.size()) return std::nullopt;
  const int de = vivas[ini];
  // One past the last live hour: a block of 8, 9 and 10 gives a session from 8 to 11, and one that
  // ends with hour 23 gives 24.
  const int ate = vivas[ini + tam - 1] + 1;
  Json horas = Json::array();
  for (int h : vivas) horas.push_back(h);
  return achado(2, LOSANGO,
                i18n::t("medico.sessao.frase", {{"ativo", m.symbol},
                                                {"de", dois_digitos(de)},
                                                {"ate", dois_digitos(ate)},
                                                {"pico", i18n::pct(pico, 2, false)},
                                                {"vale", i18n::pct(vale, 2, false)}}),
                i18n::t("medico.sessao.porque"), Json{{"session_start", de}, {"session_end", ate}},
                Json{{"pico", pico}, {"horas_vivas", std::move(horas)}});
}

Achado r_swap_direcional(const Json& builder, const Medidas& m) {
  const auto dirs = lados_de(builder);
  const std::set<std::string> conj(dirs.begin(), dirs.end());
  // The rule speaks only when both sides are mined, written as "both" alone or as "long" and
  // "short"; with one side chosen there is nothing left to narrow.
  const bool os_dois = dirs == std::vector<std::string>{"both"} || (conj.count("long") && conj.count("short"));
  if (!os_dois) return std::nullopt;
  const double sl = do_spec(m, "swap_long");
  const double ss = do_spec(m, "swap_short");
  // A missing or zero holding limit is counted as one night.
  const int64_t noites = std::max<int64_t>(1, noites_de(builder));
  const MedidasTF& t = _tf(m);
  // Long is tried first and the loop returns at the first match, so if both swaps qualify, long is
  // the side suggested.
  for (const auto& [lado, swap] : {std::pair<const char*, double>{"long", sl}, {"short", ss}}) {
    const double ganho = swap * static_cast<double>(noites);
    // The swap must be paid to the trader and cover at least 80% of the spread: 3 points over 4
    // nights is 12, enough for a spread of 14, where 11.2 is needed.
    if (!(swap > 0 && ganho >= 0.8 * t.spread_pts)) continue;
    return achado(2, LOSANGO,
                  i18n::t("medico.swap_dir.frase", {{"lado", i18n::t(std::string("medico.lado.") + lado)},
                                                    {"swap", py::format_fixed_signed(swap, 1)},
                                                    {"noites", _n(static_cast<double>(noites))},
                                                    {"ganho", _n(ganho)},
                                                    {"spread", _n(t.spread_pts)}}),
                  i18n::t("medico.swap_dir.porque"), Json{{"directions", Json::array({lado})}},
                  Json{{"swap_long", sl}, {"swap_short", ss}, {"noites", noites}});
  }
  return std::nullopt;
}

Achado r_swap_permanencia(const Json& builder, const Medidas& m) {
  const auto dirs = lados_de(builder);
  const auto minerado = [&](const char* lado) {
    return std::find(dirs.begin(), dirs.end(), lado) != dirs.end() ||
           std::find(dirs.begin(), dirs.end(), "both") != dirs.end();
  };
  const double stop = _stop_medio_pts(builder, _tf(m));
  const int64_t noites = noites_de(builder);
  if (stop <= 0 || noites <= 0) return std::nullopt;
  // Starting from zero keeps just negative swaps, so a side that earns swap cannot hide the cost
  // of the other.
  double pior = 0.0;
  if (minerado("long")) pior = std::min(pior, do_spec(m, "swap_long"));
  if (minerado("short")) pior = std::min(pior, do_spec(m, "swap_short"));
  const double carrego = std::abs(pior) * static_cast<double>(noites) / stop;
  // The zero test also protects the division by `pior` on the next line.
  if (pior >= 0 || carrego <= 0.1) return std::nullopt;
  // The longest hold that keeps the swap near 10% of the stop: at -4 points a night and a stop of
  // 200, ten nights cost 20%, and five are suggested. The result is at least one day.
  const int64_t dias = std::max<int64_t>(1, py::int_of(0.1 * stop / std::abs(pior)));
  return achado(1, AVISO,
                i18n::t("medico.swap_perm.frase", {{"swap", py::format_fixed_signed(pior, 1)},
                                                   {"dias", _n(static_cast<double>(noites))},
                                                   {"pct", _pct(carrego)}}),
                i18n::t("medico.swap_perm.porque"), Json{{"max_hold_days", dias}},
                Json{{"swap", pior}, {"carrego", carrego}});
}

Achado r_dados_suficientes(const Json& /*builder*/, const Medidas& m, double is_pct, double oos2_pct) {
  // Shares summing to 100 leave the first slice exactly empty (not a rounding residue of 1e-17).
  const double primeira = is_pct + oos2_pct == 100.0 ? 0.0 : 1.0 - is_pct / 100 - oos2_pct / 100;
  std::vector<double> fatias;
  // The share given by `is_pct` is not compared. Slices that are empty or negative are left out,
  // as an unused one would otherwise become the minimum and raise a false finding.
  for (double f : {primeira, oos2_pct / 100}) {
    if (f > 0) fatias.push_back(f);
  }
  const MedidasTF& t = _tf(m);
  if (fatias.empty() || t.barras == 0) return std::nullopt;
  const double menor = static_cast<double>(t.barras) * *std::min_element(fatias.begin(), fatias.end());
  // The smallest slice needs 2000 bars: with 8000 bars and shares of 60 and 20, the first slice
  // has about 1600 and is reported.
  if (menor >= 2000) return std::nullopt;
  return achado(0, AVISO,
                i18n::t("medico.fatia.frase", {{"menor", _n(menor)}, {"total", _n(static_cast<double>(t.barras))}}),
                i18n::t("medico.fatia.porque"), Json::object(), Json{{"barras", t.barras}, {"menor_fatia", menor}});
}

Achado r_lote_risco(const Json& builder, const Medidas& m, std::pair<double, double> faixa_risco) {
  const double stop = _stop_medio_pts(builder, _tf(m));
  if (stop <= 0) return std::nullopt;
  // Money lost at the stop with the smallest lot: 200 points, a tick of 0.01, a point value of 100
  // and a lot of 0.01 give 2.
  const double risco = stop * do_spec(m, "tick_size") * do_spec(m, "point_value") * do_spec(m, "min_lot");
  const auto [lo, hi] = faixa_risco;
  // A contract field that is missing makes the product zero, which means the risk is unknown, not
  // that it is low.
  if (risco == 0 || (lo <= risco && risco <= hi)) return std::nullopt;
  const std::string detalhe = i18n::t(risco > hi ? "medico.lote.alto" : "medico.lote.baixo");
  return achado(0, AVISO,
                i18n::t("medico.lote.frase",
                        {{"risco", i18n::dinheiro(risco)}, {"de", i18n::dinheiro(lo, 0)}, {"ate", i18n::dinheiro(hi, 0)}}),
                i18n::t("medico.lote.porque", {{"stop", _n(stop)},
                                               {"tick", i18n::n(py::member(m.spec, "tick_size"), 5)},
                                               {"pv", i18n::n(py::member(m.spec, "point_value"), 2)},
                                               {"lote", i18n::n(py::member(m.spec, "min_lot"), 2)},
                                               {"detalhe", detalhe}}),
                Json::object(), Json{{"risco", risco}});
}

Achado r_spread_honesto(const Json& builder, const Medidas& m) {
  const double cfg = real_ou_zero(builder, "spread_points");
  const double real = _tf(m).spread_pts;
  if (cfg <= 0 || real <= 0) return std::nullopt;
  // The difference is measured against the real spread and in both directions: 10 configured
  // against 20 measured is off by 50% and is reported, while 15 is off by 25% and is not.
  if (std::abs(cfg - real) / real <= 0.3) return std::nullopt;
  return achado(1, AVISO, i18n::t("medico.spread.frase", {{"cfg", _n(cfg)}, {"real", _n(real)}}),
                i18n::t("medico.spread.porque"), Json{{"spread_points", py::round(real, 1)}},
                Json{{"cfg", cfg}, {"real", real}});
}

namespace {

// Gives a rule that needs only the builder and the measures the three-argument shape the table
// calls, ignoring the extra arguments.
template <Achado (*R)(const Json&, const Medidas&)>
Achado simples(const Json& b, const Medidas& m, const ArgsPrevoo&) {
  return R(b, m);
}

}  // namespace

// The order here is visible to the user: findings of equal level are shown in table order, so
// moving a row changes the output.
const std::array<RegraPrevoo, 11> REGRAS_PREVOO = {{
    {"r_custo", simples<r_custo>},
    {"r_stop_atr", simples<r_stop_atr>},
    {"r_banda_filtro", simples<r_banda_filtro>},
    {"r_teto_frequencia", simples<r_teto_frequencia>},
    {"r_tf_alternativo", simples<r_tf_alternativo>},
    {"r_sessao_viva", simples<r_sessao_viva>},
    {"r_swap_direcional", simples<r_swap_direcional>},
    {"r_swap_permanencia", simples<r_swap_permanencia>},
    {"r_dados_suficientes",
     [](const Json& b, const Medidas& m, const ArgsPrevoo& a) { return r_dados_suficientes(b, m, a.is_pct, a.oos2_pct); }},
    {"r_lote_risco", [](const Json& b, const Medidas& m, const ArgsPrevoo& a) { return r_lote_risco(b, m, a.faixa_risco); }},
    {"r_spread_honesto", simples<r_spread_honesto>},
}};

std::vector<Diag> regras_prevoo(const Json& builder, const Medidas& m, std::pair<double, double> faixa_risco,
                                double is_pct, double oos2_pct) {
  const ArgsPrevoo args{faixa_risco, is_pct, oos2_pct};
  std::vector<Diag> out;
  for (const auto& r : REGRAS_PREVOO) {
    // The try is inside the loop so that one failing rule does not silence the rest. If the chosen
    // timeframe was not measured, r_sessao_viva can still answer because it does not call _tf.
    try {
      if (auto d = r.regra(builder, m, args)) out.push_back(std::move(*d));
    } catch (const std::exception&) {
      // A rule that cannot read its settings or measures has nothing to say.
    }
  }
  // Stability matters: a plain sort could shuffle findings that share a level.
  std::stable_sort(out.begin(), out.end(), [](const Diag& a, const Diag& b) { return a.nivel < b.nivel; });
  return out;
}

}  // namespace quarnet::factory::medico
