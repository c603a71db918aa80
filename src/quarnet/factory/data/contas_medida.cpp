// Account entries of a manifest and the comparison of an account's feed with the reference series:
// measurement, conversion into reference points, the ongoing check of fetched bars and the server
// clock's pause pattern.
#include <algorithm>
#include <cmath>
#include <limits>

#include "quarnet/factory/data/contas.hpp"
#include "quarnet/factory/data/fuso.hpp"
#include "quarnet/factory/data/simbolos.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/numeric.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/time.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::data {
using py::Json;

namespace {

constexpr TimeNs kMinuto = 60 * py::kNsPerSecond;

double como_float(const Json& v) {
  if (const auto f = py::float_of_value(v)) return *f;
  throw py::ValueError("could not convert to float: " + py::repr_of_value(v));
}
// float(v or default)
double float_ou(const Json& v, double padrao) { return py::truthy(v) ? como_float(v) : padrao; }

// int(v or 0)
int64_t int_ou_zero(const Json& v) {
  // Null, "" and 0 give 0, while a non-empty text that is no integer throws.
  if (!py::truthy(v)) return 0;
  const auto i = py::int_of_value(v);
  if (!i) throw py::ValueError("invalid literal for int() with base 10: " + py::repr_of_value(v));
  return *i;
}

// Drops NaN and infinities, which would otherwise distort the minimum and the median taken from
// the list.
std::vector<double> finitos(std::vector<double> v) {
  v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return !std::isfinite(x); }), v.end());
  return v;
}

// Each distinct time with the position of its first occurrence, in ascending time order.
std::vector<std::pair<TimeNs, std::size_t>> primeiras(std::span<const TimeNs> t) {
  std::vector<std::pair<TimeNs, std::size_t>> v(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) v[i] = {t[i], i};
  // The sort must be stable: the unique step keeps the first of equal times, which has to be the
  // earliest position. Times 5, 3, 5 give (3, 1) and (5, 0).
  if (!std::is_sorted(t.begin(), t.end()))
    std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  v.erase(std::unique(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.first == b.first; }), v.end());
  return v;
}

std::span<const TimeNs> tempos_de(const OhlcvView& s) {
  return s.time ? *s.time : std::span<const TimeNs>();
}

// A series without a spread column counts as having zero spread.
double spread_em(const OhlcvView& s, std::size_t i) { return s.spread ? (*s.spread)[i] : 0.0; }

}  // namespace

// ---- Account entries ------------------------------------------------------------------------------

Json spec_compacta(const Json& spec) {
  Json out = Json::object();
  if (!spec.is_object()) return out;
  for (const auto k : CAMPOS_DA_SPEC)
    if (const auto it = spec.find(k); it != spec.end()) out[std::string(k)] = *it;
  return out;
}

Json entrada(const Json& conta, std::string_view simbolo, const Json& terminal, const Json& spec, const Json& comissao,
             const Json& medida) {
  // Both branches yield a value whose life is extended to that of this reference, so references
  // taken into `med` below stay valid until the return.
  const Json& med = medida.is_object() ? medida : Json::object();
  Json e = Json::object();
  e["corretora"] = py::str_or_empty(py::member(conta, "corretora"));
  e["servidor"] = py::str_or_empty(py::member(conta, "servidor"));
  e["login"] = int_ou_zero(py::member(conta, "login"));
  e["demo"] = py::member(conta, "demo");
  e["moeda"] = py::str_or_empty(py::member(conta, "moeda"));
  e["simbolo"] = std::string(simbolo);
  e["terminal"] = py::str_or_empty(terminal);
  e["spec"] = spec_compacta(spec);
  e["comissao_por_lote"] = float_ou(comissao, 0.0);
  e["delta_bid"] = float_ou(py::member(med, "delta_bid"), 0.0);
  e["delta_spread_pts"] = float_ou(py::member(med, "delta_spread_pts"), 0.0);
  e["barras_medidas"] = int_ou_zero(py::member(med, "barras"));
  const Json& disp = py::member(med, "dispersao");
  e["dispersao"] = disp.is_object() ? disp : Json::object();
  // Kept as null without a measurement, unlike the offsets above, which become 0.0. This keeps
  // "not measured" distinct from a measured spread of 0.
  e["spread_min_pts"] = py::member(med, "spread_min_pts");
  e["spread_tipico_pts"] = py::member(med, "spread_tipico_pts");
  return e;
}

Json& anotar_fuso(Json& e, const Json& fuso_s, std::string_view quando, const Json& conta) {
  const std::string empresa = py::strip(py::str_or_empty(py::member(conta, "empresa")));
  // An empty company name leaves the stored one in place. This runs before the null test, so the
  // name is noted even without an offset.
  if (!empresa.empty()) e["empresa"] = empresa;
  if (fuso_s.is_null()) return e;
  const auto f = py::int_of_value(fuso_s);
  if (!f) throw py::ValueError("invalid literal for int() with base 10: " + py::repr_of_value(fuso_s));
  e["fuso_s"] = *f;
  e["fuso_medido_em"] = std::string(quando);
  if (const auto dt = py::fromisoformat(quando)) {
    // Only the season of `quando` is written; the member of the other season keeps its earlier
    // measurement.
    e[ny_em_verao(py::timestamp_s(*dt)) ? "fuso_verao_s" : "fuso_inverno_s"] = *f;
  }
  return e;
}

// ---- Feed measurement -------------------------------------------------------------------------------

std::string raiz(std::string_view simbolo) { return mercado(simbolo); }

std::vector<std::string> candidatos(std::optional<std::string_view> simbolo_ref, const std::vector<std::string>& nomes) {
  const std::string ref_txt(simbolo_ref.value_or(""));
  const std::string alvo = raiz(ref_txt);
  const std::string ref = py::upper(ref_txt);
  std::vector<std::pair<int, const std::string*>> v;
  for (const auto& n : nomes) {
    if (raiz(n) != alvo) continue;
    const std::string up = py::upper(n);
    // Among names with the same root and a reference of "EURUSD", "eurusd" ranks 0, "EURUSD.a"
    // ranks 1 and "mEURUSD" ranks 2. The pointers refer into `nomes`, which must stay unchanged
    // until the copy at the end.
    v.emplace_back(up == ref ? 0 : up.starts_with(ref) ? 1 : 2, &n);
  }
  // Text order by code points: UTF-8 byte order is the same order.
  std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : *a.second < *b.second;
  });
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& [r, n] : v) out.push_back(*n);
  return out;
}

double tolerancia_pts(const Json& spread_tipico_ref) {
  // Null, arrays and objects skip the conversion and fall back to the maximum.
  const auto f = spread_tipico_ref.is_boolean() || spread_tipico_ref.is_number() || spread_tipico_ref.is_string()
                     ? py::float_of_value(spread_tipico_ref)
                     : std::nullopt;
  double quarto = f ? FRACAO_DO_SPREAD * *f : TOL_PTS_MAX;
  if (!std::isfinite(quarto)) quarto = TOL_PTS_MAX;
  // A typical spread of 10 points gives 2.5, one of 2 gives 0.5 raised to 1, and one of 40 gives
  // 10 lowered to 4.
  return std::max(TOL_PTS_MIN, std::min(TOL_PTS_MAX, quarto));
}

// Halves go upward on both sides of zero: 2.5 gives 3 and -2.5 gives -2. The value must be finite
// and fit in 64 bits for the cast to be defined.
int64_t arred(double x) { return static_cast<int64_t>(std::floor(x + 0.5)); }

double movimento_de_um_minuto(const OhlcvView& ref, double tick) {
  const auto t = tempos_de(ref);
  if (t.size() < 3) return 0.0;
  std::vector<double> dif;
  for (std::size_t i = 0; i + 1 < t.size(); ++i) {
    // Only bars exactly one minute apart count, so jumps across pauses do not inflate the
    // movement.
    if (t[i + 1] - t[i] != kMinuto) continue;
    // The mid price is the close plus half the spread, expressed in ticks. With a tick of 0.01 and
    // an equal spread, a close going from 100.00 to 100.05 is a step of 5 points.
    const double a = (ref.close[i] + spread_em(ref, i) * tick / 2) / tick;
    const double b = (ref.close[i + 1] + spread_em(ref, i + 1) * tick / 2) / tick;
    const double d = b - a;
    if (std::isfinite(d)) dif.push_back(d);
  }
  if (dif.size() < 10) return 0.0;
  return py::np_percentile(dif, 95) - py::np_percentile(dif, 5);
}

Json medir(const OhlcvView& ref, const OhlcvView& conta, double tick, int64_t minimo, std::optional<double> tick_conta,
           double teto_minimo) {
  if (tick == 0.0 || std::isnan(tick)) tick = 0.01;
  // Converts account spread points to reference points: an account tick of 0.1 against 0.01 gives
  // 10, so a spread of 3 becomes 30.
  const double fator = tick_conta && *tick_conta != 0.0 ? *tick_conta / tick : 1.0;
  const auto pr = primeiras(tempos_de(ref));
  const auto pc = primeiras(tempos_de(conta));
  std::vector<std::pair<std::size_t, std::size_t>> comuns;
  // A merge over two lists that must be ascending and free of duplicates, as primeiras returns
  // them. The side with the earlier time advances; equal times record both original positions and
  // advance both.
  for (std::size_t i = 0, j = 0; i < pr.size() && j < pc.size();) {
    if (pr[i].first < pc[j].first) ++i;
    else if (pc[j].first < pr[i].first) ++j;
    else comuns.emplace_back(pr[i++].second, pc[j++].second);
  }
  const auto n = static_cast<int64_t>(comuns.size());

  // These spread figures use every bar of the account, not just the shared ones, so they are
  // present even when too few bars match.
  std::vector<double> sp_todos(conta.size());
  for (std::size_t i = 0; i < conta.size(); ++i) sp_todos[i] = spread_em(conta, i) * fator;
  sp_todos = finitos(std::move(sp_todos));

  // The record starts out as "not measured", so both early returns below hand back the same basic
  // members as a full run.
  Json r = Json::object();
  r["barras"] = n;
  r["tol_pts"] = nullptr;
  r["bate"] = false;
  r["motivo"] = "sem_dias";
  r["delta_bid"] = nullptr;
  r["delta_spread_pts"] = nullptr;
  r["dif_preco_medio_pts"] = nullptr;
  r["dispersao"] = Json::object();
  r["spread_min_pts"] = sp_todos.empty() ? Json(nullptr) : Json(*std::min_element(sp_todos.begin(), sp_todos.end()));
  r["spread_tipico_pts"] = sp_todos.empty() ? Json(nullptr) : Json(py::np_median(sp_todos));
  if (n < minimo) return r;

  std::vector<double> d_bid, d_spread, d_medio, sp_r;
  d_bid.reserve(comuns.size());
  d_spread.reserve(comuns.size());
  d_medio.reserve(comuns.size());
  sp_r.reserve(comuns.size());
  for (const auto& [i, j] : comuns) {
    const double br = ref.close[i], bc = conta.close[j];
    const double sr = spread_em(ref, i), sc = spread_em(conta, j) * fator;
    // A bar with one unusable value is left out of all four lists, so every statistic describes
    // the same set of bars.
    if (!std::isfinite(br) || !std::isfinite(bc) || !std::isfinite(sr) || !std::isfinite(sc)) continue;
    // The signs match para_referencia: delta_bid is account minus reference and is subtracted
    // there, while the spread difference is reference minus account and is added.
    d_bid.push_back(bc - br);
    d_spread.push_back(sr - sc);
    d_medio.push_back(((bc + sc * tick / 2) - (br + sr * tick / 2)) / tick);
    sp_r.push_back(sr);
  }
  // The minimum is tested again because dropped bars may have brought the count below it; `barras`
  // then reports the usable ones.
  if (static_cast<int64_t>(d_bid.size()) < minimo) {
    r["barras"] = static_cast<int64_t>(d_bid.size());
    return r;
  }
  const double tol = tolerancia_pts(py::np_median(sp_r));
  const double med_medio = py::np_median(d_medio);
  const double m5 = py::np_percentile(d_medio, 5), m95 = py::np_percentile(d_medio, 95);
  const double largura = m95 - m5;
  const double movimento = movimento_de_um_minuto(ref, tick);
  // The allowed scatter is the largest of three bounds. A movement of 10 points, a tolerance of 2
  // and no extra minimum give max(7, 4, 0) = 7.
  const double teto = std::max({FRACAO_DO_MOVIMENTO * movimento, LARGURA_MIN_TOL * tol, teto_minimo});

  r["tol_pts"] = tol;
  r["dif_preco_medio_pts"] = py::round(med_medio, 2);
  // The offset is snapped to whole ticks: a median of 0.234 with a tick of 0.1 is 2.34 ticks, so
  // 2, giving 0.2. Rounding to 8 decimals removes binary residue from the product.
  r["delta_bid"] = py::round(static_cast<double>(arred(py::np_median(d_bid) / tick)) * tick, 8);
  r["delta_spread_pts"] = arred(py::np_median(d_spread));
  Json disp = Json::object();
  disp["bid_p5"] = py::round(py::np_percentile(d_bid, 5), 6);
  disp["bid_p95"] = py::round(py::np_percentile(d_bid, 95), 6);
  disp["spread_p5"] = py::round(py::np_percentile(d_spread, 5), 6);
  disp["spread_p95"] = py::round(py::np_percentile(d_spread, 95), 6);
  disp["medio_p5"] = py::round(m5, 6);
  disp["medio_p95"] = py::round(m95, 6);
  disp["largura_pts"] = py::round(largura, 2);
  disp["movimento_pts"] = py::round(movimento, 2);
  disp["teto_pts"] = py::round(teto, 2);
  r["dispersao"] = std::move(disp);
  // The feeds match when the typical mid difference is small and its scatter is narrow. With a
  // tolerance of 2 and a ceiling of 7, a median of 1.5 passes with a width of 6 and fails with a
  // width of 8.
  const bool bate = std::fabs(med_medio) <= tol && largura <= teto;
  r["bate"] = bate;
  r["motivo"] = bate ? "" : "nao_bate";
  // The larger of the central shift and half the scatter: a median of 1.5 with a width of 6 gives
  // 3.0.
  r["afastamento_pts"] = py::round(std::max(std::fabs(med_medio), largura / 2), 1);
  return r;
}

bool mesma_serie(const Json& med, double tick) {
  if (!py::truthy(med) || !py::truthy(py::member(med, "bate"))) return false;
  const Json& db = py::member(med, "delta_bid");
  const Json& ds = py::member(med, "delta_spread_pts");
  const double bid = db.is_null() ? 0.0 : como_float(db);
  const double spread = ds.is_null() ? 0.0 : como_float(ds);
  // The small slack keeps an offset of exactly one tick inside the limit despite floating-point
  // error.
  return std::fabs(bid) <= tick * 1.000001 && std::fabs(spread) <= 1;
}

// ---- Reference points -----------------------------------------------------------------------------

Ohlcv para_referencia(const OhlcvView& ohlcv, std::optional<double> delta_bid, std::optional<double> delta_spread_pts,
                      int64_t digitos, std::optional<double> fator, std::optional<double> piso) {
  // Works on an owned copy, so the caller's bars are not modified.
  Ohlcv out = ohlcv.to_owned();
  const double db = delta_bid.value_or(0.0);
  const int d = static_cast<int>(digitos);
  for (auto* col : {&out.open, &out.high, &out.low, &out.close})
    for (double& x : *col) x = py::np_around(x - db, d);
  if (!out.spread) return out;
  const double f = fator && *fator != 0.0 ? *fator : 1.0;
  const double ds = delta_spread_pts.value_or(0.0);
  // A missing `piso` means no floor at all, not a floor of zero; a negative one is raised to zero.
  const std::optional<double> chao = piso ? std::optional<double>(std::max(0.0, *piso)) : std::nullopt;
  for (double& x : *out.spread) {
    // A spread of 3 with factor 10 and offset -2 becomes 28. One of 0.5 becomes 3, which a floor
    // of 5 raises to 5.
    x = py::np_around(x * f + ds, 6);
    if (chao && !std::isnan(x)) x = std::max(x, *chao);
  }
  return out;
}

// ---- Ongoing feed check ---------------------------------------------------------------------------

TimeNs utc_ns(const Json& x) {
  // An integer passes through unchanged; a floating-point number, null or unparseable text reaches
  // the throw.
  if (x.is_number_integer()) return x.get<int64_t>();
  if (x.is_string())
    if (const auto t = py::parse_iso(x.get<std::string>())) return *t;
  throw py::ValueError("not a date-time: " + py::repr_of_value(x));
}

Json conferir(const OhlcvView& arquivo, const OhlcvView& convertidas, TimeNs ate, double tick,
              std::optional<double> largura_ligacao) {
  const TimeNs fim = ate;
  const auto t_c = tempos_de(convertidas);
  // Only time, close and spread are filled, the columns that medir reads.
  Ohlcv lado;
  lado.time.emplace();
  if (convertidas.spread) lado.spread.emplace();
  TimeNs ini = fim;
  bool algum = false;
  for (std::size_t i = 0; i < t_c.size(); ++i) {
    if (t_c[i] > fim) continue;
    lado.time->push_back(t_c[i]);
    lado.close.push_back(convertidas.close[i]);
    if (lado.spread) lado.spread->push_back((*convertidas.spread)[i]);
    // The first accepted bar sets the window's start and later ones can only lower it, so the
    // fetched bars need not be in order.
    ini = algum ? std::min(ini, t_c[i]) : t_c[i];
    algum = true;
  }
  const auto t_a = tempos_de(arquivo);
  Ohlcv guardado;
  if (arquivo.time) guardado.time.emplace();
  if (arquivo.spread) guardado.spread.emplace();
  for (std::size_t i = 0; i < t_a.size(); ++i) {
    // Stored bars are cut to the span of the fetched ones. With no fetched bar up to `ate`,
    // nothing can pair up and medir reports "sem_dias".
    if (t_a[i] < ini || t_a[i] > fim) continue;
    guardado.time->push_back(t_a[i]);
    guardado.close.push_back(arquivo.close[i]);
    if (guardado.spread) guardado.spread->push_back((*arquivo.spread)[i]);
  }
  // A width of 6 points at linking allows at least 9 now, so a link accepted with wide scatter is
  // not rejected for the same scatter later. NaN counts as no extra allowance.
  const double teto = largura_ligacao ? FOLGA_DA_LIGACAO * *largura_ligacao : 0.0;
  // No account tick is passed, so medir takes the fetched spreads as already being in reference
  // points.
  return medir(guardado, lado, tick, MIN_BARRAS_NA_CONFERENCIA, std::nullopt, std::isnan(teto) ? 0.0 : teto);
}

// ---- Pause pattern --------------------------------------------------------------------------------

Pausas pausas(std::span<const TimeNs> tempos) {
  Pausas p;
  if (tempos.size() < 2) return p;
  std::vector<int64_t> m(tempos.size());
  for (std::size_t i = 0; i < tempos.size(); ++i) m[i] = py::floordiv(tempos[i], kMinuto);
  for (std::size_t i = 0; i + 1 < m.size(); ++i) {
    const int64_t d = m[i + 1] - m[i];
    // Gaps under 15 minutes, and negative ones from times out of order, are not pauses.
    if (d < PAUSA_MIN) continue;
    const int64_t a = m[i], b = m[i + 1];
    const int64_t volta = py::floordiv(py::mod(b, 1440), 60);
    // The stop hour is that of the minute after the last bar: bars at 22:59 and then 00:00 give
    // (23, 0). Gaps of 1200 minutes or more go to the weekly list. There the +3 makes Monday 0,
    // since day 0 of the epoch was a Thursday, so a Sunday resume is 6.
    if (d < PAUSA_MAX) p.diarias.emplace_back(py::floordiv(py::mod(a + 1, 1440), 60), volta);
    else p.semanais.emplace_back(py::mod(py::floordiv(b, 1440) + 3, 7), volta);
  }
  return p;
}

namespace {
template <class T>
std::optional<T> moda_de(const std::vector<T>& valores, double fracao) {
  if (valores.size() < 2) return std::nullopt;
  // Counts in order of first appearance; the first of the most frequent wins.
  std::vector<std::pair<T, std::size_t>> contagem;
  for (const auto& v : valores) {
    // A linear search needs nothing but equality, so the same code serves hours and pairs.
    auto it = std::find_if(contagem.begin(), contagem.end(), [&](const auto& c) { return c.first == v; });
    if (it == contagem.end()) contagem.emplace_back(v, 1);
    else ++it->second;
  }
  const auto* melhor = &contagem.front();
  for (const auto& c : contagem)
    if (c.second > melhor->second) melhor = &c;
  const std::size_t n = melhor->second;
  // For 21, 21, 22 the share is 2/3, which passes 0.6 and gives 21. For 21, 21, 22, 22 it is 0.5,
  // which gives none at 0.6 but 21 at 0.5.
  if (n < 2 || static_cast<double>(n) / static_cast<double>(valores.size()) < fracao) return std::nullopt;
  return melhor->first;
}
}  // namespace

std::optional<int64_t> moda(const std::vector<int64_t>& valores, double fracao) { return moda_de(valores, fracao); }
std::optional<Par> moda(const std::vector<Par>& valores, double fracao) { return moda_de(valores, fracao); }

PadraoDePausas padrao_de_pausas(std::span<const TimeNs> tempos) {
  const Pausas p = pausas(tempos);
  std::vector<int64_t> paradas, voltas;
  for (const auto& [a, b] : p.diarias) {
    paradas.push_back(a);
    voltas.push_back(b);
  }
  PadraoDePausas out;
  // Stop and resume hours are voted on separately. A daily pattern needs a clear resume hour,
  // while its stop hour may stay empty.
  if (const auto volta = moda(voltas)) out.diaria.emplace(moda(paradas), *volta);
  out.semanal = moda(p.semanais);
  return out;
}

Relogio relogio_confere(const PadraoDePausas& padrao, TimeNs ultima, std::span<const TimeNs> novas) {
  std::vector<TimeNs> todas;
  todas.reserve(novas.size() + 1);
  // The last stored time goes first, so that a pause lying between the stored and the new bars is
  // seen as well.
  todas.push_back(ultima);
  todas.insert(todas.end(), novas.begin(), novas.end());
  const Pausas p = pausas(todas);
  Relogio r;
  if (padrao.diaria && !p.diarias.empty()) {
    const auto [parada, volta] = *padrao.diaria;
    std::optional<int64_t> parada_nova, volta_nova;
    // Several new pauses vote with a lower share of 0.5; a single one is taken as it is, because
    // moda needs at least two values.
    if (p.diarias.size() > 1) {
      std::vector<int64_t> ps, vs;
      for (const auto& [a, b] : p.diarias) {
        ps.push_back(a);
        vs.push_back(b);
      }
      parada_nova = moda(ps, 0.5);
      volta_nova = moda(vs, 0.5);
    } else {
      parada_nova = p.diarias.front().first;
      volta_nova = p.diarias.front().second;
    }
    // The resume hour must differ, and so must the stop hour when one is stored. Against a stored
    // (23, 0), new pauses of (22, 23) report 23 and 22, while (23, 1) is accepted as a longer
    // pause.
    if (volta_nova && *volta_nova != volta && (!parada || parada_nova != parada)) {
      r.confere = false;
      if (parada && parada_nova) {
        r.hora = parada;
        r.hora_nova = parada_nova;
      } else {
        r.hora = volta;
        r.hora_nova = volta_nova;
      }
      // A daily mismatch settles the result, so the weekly pause is not consulted.
      return r;
    }
  }
  if (padrao.semanal && !p.semanais.empty()) {
    const std::optional<Par> novo = p.semanais.size() == 1 ? std::optional<Par>(p.semanais.front()) : moda(p.semanais, 0.5);
    // Weekday and hour are compared together, but just the resume hours are reported, so a change
    // of weekday alone gives two equal hours.
    if (novo && *novo != *padrao.semanal) {
      r.confere = false;
      r.hora = padrao.semanal->second;
      r.hora_nova = novo->second;
    }
  }
  // Without a stored pattern, or without a new pause to hold against it, `confere` stays true.
  return r;
}

}  // namespace quarnet::factory::data
