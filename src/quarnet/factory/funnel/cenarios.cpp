/*
 * Recounts a finished run under changed assumptions without another backtest per scenario. Trades
 * are folded into events, and each scenario drops, splits or rescales events and asks whether the
 * money left is above zero. eventos_do_genoma builds the event list and stores it in the context;
 * rodar_cenarios takes such a list and folds the switched-on scenarios into one verdict. Scenarios
 * share no state: they read the same span and copy it before sorting. A skipped scenario counts as
 * passed, while an empty event list fails.
 */
#include "quarnet/factory/funnel/cenarios.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "quarnet/factory/backtest/ladder_groups.hpp"
#include "quarnet/factory/backtest/tier2.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/numeric.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::factory::funnel {
namespace {

// The "cen_eventos" slot: the genome object whose events these are (kept alive when a shared_ptr
// owns it) and the events.
struct EventosGuardados {
  // Holding the owner keeps the genome's address from being reused while the slot lives, which the
  // comparison by `id` relies on.
  std::shared_ptr<const genome::Genome> keep;
  const genome::Genome* id = nullptr;
  std::shared_ptr<const std::vector<Evento>> eventos;
};

// Compensated, so small results are not lost beside large ones; this matters because verdicts
// compare the sum with exactly zero.
double soma(std::span<const Evento> ev) {
  std::vector<double> v;
  v.reserve(ev.size());
  for (const auto& e : ev) v.push_back(e.pnl);
  return py::neumaier_sum(v);
}

// `passou` and `pulado` keep their false defaults, so having no events is a failure and not a
// skip.
Cenario sem_eventos(std::string_view chave) {
  Cenario c;
  c.chave = chave;
  c.motivo = i18n::congelar_frase("motivo.cen.sem_trades");
  return c;
}

// `net` stays 0.0 because nothing was recounted; only the original sum is reported.
Cenario pulado(std::string_view chave, std::string_view motivo_chave, double orig,
               const py::Json& valores = py::Json::object(), py::Json extra = py::Json::object()) {
  Cenario c;
  c.chave = chave;
  c.passou = true;
  c.pulado = true;
  c.motivo = i18n::congelar_frase(motivo_chave, valores);
  c.net_original = py::round(orig, 2);
  c.extra = std::move(extra);
  return c;
}

// Events in entry-time order (stable); events without a time after all timed ones.
std::vector<Evento> por_entrada(std::span<const Evento> ev) {
  std::vector<Evento> out(ev.begin(), ev.end());
  // Two untimed events compare as equal, which keeps the ordering valid for the sort and leaves
  // them in their given order.
  std::stable_sort(out.begin(), out.end(), [](const Evento& x, const Evento& y) {
    if (x.entrada.has_value() != y.entrada.has_value()) return x.entrada.has_value();
    return x.entrada && *x.entrada < *y.entrada;
  });
  return out;
}

}  // namespace

std::vector<Evento> eventos_de_trades(std::span<const backtest::Trade> trades,
                                      const std::optional<std::span<const py::TimeNs>>& eixo) {
  std::vector<Evento> out;
  for (const auto& grupo : backtest::grupos_de_armacao(trades)) {
    // The group's first trade stands for the whole arming. Three rungs earning 5, -2 and 4 become
    // one event with a result of 7 and `degraus` 3.
    const auto& first = trades[grupo.front()];
    Evento e;
    const int64_t i = first.entry_idx;
    if (eixo && i >= 0 && i < static_cast<int64_t>(eixo->size())) e.entrada = (*eixo)[static_cast<std::size_t>(i)];
    std::vector<double> pnl;
    pnl.reserve(grupo.size());
    for (std::size_t k : grupo) pnl.push_back(trades[k].pnl_money);
    e.pnl = py::neumaier_sum(pnl);
    // A side of 0 is taken as long, so events built here always fall on one side or the other in
    // cen_um_lado.
    e.side = first.side != 0 ? first.side : 1;
    e.lot = first.lot != 0.0 ? first.lot : 0.0;
    e.degraus = static_cast<int64_t>(grupo.size());
    out.push_back(e);
  }
  return out;
}

std::shared_ptr<const std::vector<Evento>> eventos_do_genoma(const genome::Genome& genome, Context& ctx) {
  // There is a single slot per context, matched by address: an equal copy of the genome runs the
  // backtest again, and its events replace the stored ones. On a miss, ctx.cache_full and ctx.cfg
  // must be set, as both are dereferenced.
  if (auto it = ctx.shared.find("cen_eventos"); it != ctx.shared.end()) {
    const auto& slot = std::any_cast<const EventosGuardados&>(it->second);
    if (slot.id == &genome) return slot.eventos;
  }
  const auto ran = backtest::backtest_tier2(genome, *ctx.cache_full, ctx.cfg->exec_cfg);
  auto ev = std::make_shared<const std::vector<Evento>>(eventos_de_trades(ran.trades, ctx.cache_full->t));
  ctx.shared["cen_eventos"] = EventosGuardados{genome.weak_from_this().lock(), &genome, ev};
  return ev;
}

Cenario resultado(std::string_view chave, std::span<const Evento> ev, std::span<const Evento> mantidos,
                  std::string_view motivo_chave, const py::Json& valores) {
  const double net = soma(mantidos);
  const double orig = soma(ev);
  Cenario c;
  c.chave = chave;
  // The unrounded sum decides, so a net of 0.004 passes although it is reported as 0.0. An exact
  // 0, as when nothing is kept, fails.
  c.passou = net > 0;
  if (!c.passou) {
    // Without this check the copy loop below would overwrite the computed net with the caller's
    // value.
    if (valores.is_object() && valores.contains("net_d")) {
      throw py::ValueError("resultado: the value net_d is given by the scenario rule itself");
    }
    py::Json v = py::Json::object();
    v["net_d"] = py::round(net, 2);
    if (valores.is_object()) {
      for (auto it = valores.begin(); it != valores.end(); ++it) v[it.key()] = it.value();
    }
    c.motivo = i18n::congelar_frase(motivo_chave, v);
  }
  c.net = py::round(net, 2);
  c.net_original = py::round(orig, 2);
  // The difference is a true count of dropped events only if `mantidos` is taken from `ev`,
  // without additions.
  c.removidos = static_cast<int64_t>(ev.size()) - static_cast<int64_t>(mantidos.size());
  return c;
}

Cenario cen_sem_melhores(std::span<const Evento> ev, double remove_pct, double guarda_pct) {
  if (ev.empty()) return sem_eventos("sem_melhores");
  const auto n = static_cast<int64_t>(ev.size());
  // Rounding up means any positive percentage removes at least one event: 5 per cent of 30 is 1.5,
  // so 2 go.
  const auto k = static_cast<int64_t>(std::ceil(static_cast<double>(n) * remove_pct / 100.0));
  std::vector<Evento> ordem(ev.begin(), ev.end());
  std::stable_sort(ordem.begin(), ordem.end(), [](const Evento& x, const Evento& y) { return x.pnl > y.pnl; });
  // ordem[k:] as a slice: a negative k counts from the end.
  const int64_t from = k >= 0 ? std::min(k, n) : std::max<int64_t>(0, n + k);
  // The start is clamped to the list. A percentage of 150 on 30 events gives k = 45, start 30 and
  // nothing kept, so the scenario fails on a sum of 0.
  const std::vector<Evento> mantidos(ordem.begin() + from, ordem.end());
  const int64_t pct = py::round0(remove_pct);
  Cenario c = resultado("sem_melhores", ev, mantidos, "motivo.cen.sem_melhores", py::Json{{"pct", pct}, {"quantos", k}});
  const double net = soma(mantidos);
  const double orig = soma(ev);
  std::optional<double> guarda;
  if (orig > 0) guarda = 100.0 * net / orig;
  c.extra["guarda_pct"] = guarda ? py::Json(py::round(*guarda, 1)) : py::Json(nullptr);
  // A second hurdle for a result that is still positive: 200 before and 50 after leaves 25 per
  // cent, which fails a minimum of 30. A minimum of 0 turns it off, and a scenario that has
  // already failed keeps its first reason.
  if (guarda_pct > 0 && c.passou && (!guarda || *guarda < guarda_pct)) {
    c.passou = false;
    c.motivo = i18n::congelar_frase("motivo.cen.sem_melhores_guarda",
                                    py::Json{{"pct", pct},
                                             {"quantos", k},
                                             {"guarda", guarda ? py::round0(*guarda) : 0},
                                             {"minimo", py::round0(guarda_pct)}});
  }
  return c;
}

Cenario cen_um_lado(std::span<const Evento> ev, std::string_view direcao, int64_t min_trades) {
  if (ev.empty()) return sem_eventos("um_lado");
  const double orig_raw = soma(ev);
  // Only a strategy trading both ways has two sides to compare; letter case is ignored.
  if (py::lower(direcao) != "both") return pulado("um_lado", "motivo.cen.pulado_um_lado", orig_raw);
  std::vector<Evento> comprado, vendido;
  for (const auto& e : ev) {
    if (e.side > 0) comprado.push_back(e);
    else if (e.side < 0) vendido.push_back(e);
  }
  const double orig = py::round(orig_raw, 2);
  // Rounding comes before the test here, unlike in resultado: a side that earned 0.004 becomes 0.0
  // and fails.
  const double net_c = py::round(soma(comprado), 2);
  const double net_v = py::round(soma(vendido), 2);
  py::Json extra = py::Json::object();
  extra["net_comprado"] = net_c;
  extra["net_vendido"] = net_v;
  const auto menor = static_cast<int64_t>(std::min(comprado.size(), vendido.size()));
  // The smaller side needs at least one event even when the gate asks for 0, so an empty side
  // leads to a skip and not to a failure with net 0. The skip still carries both nets in `extra`.
  if (menor < std::max<int64_t>(min_trades, 1)) {
    return pulado("um_lado", "motivo.cen.pulado_amostra", orig_raw, py::Json{{"minimo", min_trades}}, extra);
  }
  Cenario c;
  c.chave = "um_lado";
  c.net_original = orig;
  c.extra = extra;
  const std::tuple<const char*, double, std::size_t> lados[] = {{"comprado", net_c, comprado.size()},
                                                               {"vendido", net_v, vendido.size()}};
  // The long side is tested first, so when both lose, the reason and `net` are those of the long
  // side.
  for (const auto& [lado, net, quantos] : lados) {
    if (net <= 0) {
      c.passou = false;
      c.motivo = i18n::congelar_frase(
          "motivo.cen.um_lado", py::Json{{"lado", lado}, {"net_d", net}, {"quantos", static_cast<int64_t>(quantos)}});
      c.net = net;
      return c;
    }
  }
  c.passou = true;
  // On a pass the weaker side is reported, as it is the one that limits the result.
  c.net = std::min(net_c, net_v);
  return c;
}

// Floor division keeps times before 1970 on their own day: one nanosecond before the epoch is day
// -1, where truncation would give 0.
int64_t dia(py::TimeNs quando) { return py::floordiv(quando, py::kNsPerDay); }

Cenario cen_por_dia(std::span<const Evento> ev, int64_t maximo) {
  if (ev.empty()) return sem_eventos("por_dia");
  // One untimed event skips the whole scenario, since it cannot be given a day; the loop below
  // relies on this when it dereferences `entrada`.
  for (const auto& e : ev) {
    if (!e.entrada) return pulado("por_dia", "motivo.cen.pulado_sem_tempo", soma(ev));
  }
  const int64_t teto = std::max<int64_t>(maximo, 1);
  std::vector<Evento> mantidos;
  std::map<int64_t, int64_t> contagem;
  for (const auto& e : por_entrada(ev)) {
    // A new day starts at 0. Because events arrive in entry order, the earliest of each day
    // survive: with a limit of 2, entries at 9, 10 and 11 o'clock keep the first two.
    auto& count = contagem[dia(*e.entrada)];
    if (count < teto) {
      mantidos.push_back(e);
      ++count;
    }
  }
  return resultado("por_dia", ev, mantidos, "motivo.cen.por_dia", py::Json{{"maximo", teto}});
}

Cenario cen_alternados(std::span<const Evento> ev) {
  if (ev.empty()) return sem_eventos("alternados");
  const auto ordenados = por_entrada(ev);
  std::vector<Evento> mantidos;
  // Positions 0, 2, 4 and so on are kept, so five events leave three and a lone event is never
  // dropped.
  for (std::size_t i = 0; i < ordenados.size(); i += 2) mantidos.push_back(ordenados[i]);
  return resultado("alternados", ev, mantidos, "motivo.cen.alternados");
}

Cenario cen_lote_fixo(std::span<const Evento> ev, std::string_view sizing, double lote) {
  if (ev.empty()) return sem_eventos("lote_fixo");
  const double orig_raw = soma(ev);
  if (py::lower(sizing) != "risk") return pulado("lote_fixo", "motivo.cen.pulado_lote_fixo", orig_raw);
  const double alvo = lote > 0 ? lote : 0.01;
  std::vector<double> escalados;
  for (const auto& e : ev) {
    // The result is scaled in proportion to the lot: 30 earned with 0.03 becomes 10 at 0.01.
    // Events without a positive lot cannot be scaled; they are left out of `net` and counted in
    // `sem_lote`, yet remain in `net_original`.
    if (e.lot > 0) escalados.push_back(e.pnl * (alvo / e.lot));
  }
  if (escalados.empty()) return pulado("lote_fixo", "motivo.cen.pulado_sem_lote", orig_raw);
  const double net = py::neumaier_sum(escalados);
  Cenario c;
  c.chave = "lote_fixo";
  c.passou = net > 0;
  if (!c.passou) c.motivo = i18n::congelar_frase("motivo.cen.lote_fixo", py::Json{{"lote", alvo}, {"net_d", py::round(net, 2)}});
  c.net = py::round(net, 2);
  c.net_original = py::round(orig_raw, 2);
  c.extra["lote"] = alvo;
  c.extra["sem_lote"] = static_cast<int64_t>(ev.size() - escalados.size());
  return c;
}

// With events present but every switch off, the verdict is a pass with empty metrics.
Veredito rodar_cenarios(std::span<const Evento> ev, const Gates& gates, std::string_view direcao,
                        std::string_view sizing, double min_lot) {
  Veredito v;
  if (ev.empty()) {
    v.passou = false;
    v.metrics["trades"] = 0;
    v.motivo = i18n::congelar_frase("motivo.cen.sem_trades");
    return v;
  }
  // The gate's own lot wins, then the minimum lot, then 0.01; zero means not set in both.
  const double lote = gates.cen_lote_fixo_valor != 0 ? gates.cen_lote_fixo_valor : (min_lot != 0 ? min_lot : 0.01);
  // The switches are read before any scenario runs; each scenario reads its thresholds when it runs.
  const std::pair<bool, std::function<Cenario()>> plano[] = {
      {gates.cen_sem_melhores, [&] { return cen_sem_melhores(ev, gates.whatif_remove_pct, gates.whatif_guarda_pct); }},
      {gates.cen_um_lado, [&] { return cen_um_lado(ev, direcao, gates.cen_um_lado_min_trades); }},
      {gates.cen_por_dia, [&] { return cen_por_dia(ev, gates.cen_max_dia); }},
      {gates.cen_alternados, [&] { return cen_alternados(ev); }},
      {gates.cen_lote_fixo, [&] { return cen_lote_fixo(ev, sizing, lote); }},
  };
  auto& m = v.metrics;
  for (const auto& [ligado, roda] : plano) {
    if (!ligado) continue;
    const Cenario c = roda();
    // Each scenario writes under its own prefix, such as "por_dia.net", so their metrics cannot
    // collide.
    const std::string p = c.chave + ".";
    m[p + "passou"] = c.passou;
    m[p + "pulado"] = c.pulado;
    m[p + "net"] = c.net;
    m[p + "net_original"] = c.net_original;
    m[p + "removidos"] = c.removidos;
    if (c.extra.is_object()) {
      for (auto it = c.extra.begin(); it != c.extra.end(); ++it) m[p + it.key()] = it.value();
    }
    if (c.motivo && !c.motivo->empty()) m[p + "motivo"] = *c.motivo;
    // The loop goes on after a failure, so the metrics cover every switched-on scenario while the
    // reason stays that of the first failure.
    if (!c.passou && !c.pulado) {
      v.passou = false;
      if (!v.motivo) v.motivo = c.motivo;
    }
  }
  // These unprefixed copies exist only when the removal scenario ran.
  if (m.contains("sem_melhores.passou")) {
    m["removed"] = m["sem_melhores.removidos"];
    m["whatif_net"] = m["sem_melhores.net"];
    m["still_profitable"] = m["sem_melhores.passou"];
  }
  return v;
}

}  // namespace quarnet::factory::funnel
