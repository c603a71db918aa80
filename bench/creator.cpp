// Speed of the portfolio creator on 60 members with 2,500 days of results and 400 trades each:
// stage one of a 5-member combination beside a plain sum of its five day rows; one random draw
// beside drawing and sorting five positions; the memory of 2,000,000 remembered combinations
// beside an array of their 16-byte keys; stage two of a 5-member combination beside one sort of
// its 2,000 merged trades; and a 2,000,000-draw job, stage by stage, with its pass rates, on one
// thread and batched on the idle cores.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "quarnet/factory/combinador/busca.hpp"
#include "quarnet/factory/combinador/estagio1.hpp"
#include "quarnet/factory/combinador/estagio2.hpp"
#include "quarnet/factory/combinador/filtros.hpp"
#include "quarnet/factory/combinador/lote.hpp"
#include "quarnet/factory/combinador/membros.hpp"
#include "quarnet/py/json.hpp"

namespace {

namespace cb = quarnet::factory::combinador;
using quarnet::py::Json;

constexpr int kMembros = 60;
constexpr int kDias = 2500;
constexpr int kTrades = 400;

std::string dia(int d) { return fmt::format("{:04}-{:02}-{:02}", 2010 + d / 336, 1 + d / 28 % 12, 1 + d % 28); }

// The members: daily results, a correlation matrix and trades spread over the days.
struct Dados {
  cb::MembrosPreparados prep;
  cb::TradesPorPosicao trades;
  std::vector<double> capitais;
};
const Dados& dados() {
  static const Dados d = [] {
    Dados out;
    std::mt19937_64 rng(11);
    std::normal_distribution<double> pnl(0.5, 20.0);
    std::uniform_real_distribution<double> corr(-0.55, 0.75);
    std::vector<int64_t> sids;
    std::map<int64_t, Json> daily;
    for (int i = 0; i < kMembros; ++i) {
      sids.push_back(100 + i);
      Json s = Json::object();
      for (int k = 0; k < kDias; ++k)
        if (rng() % 9 != 0) s[dia(k)] = std::round(pnl(rng) * 100.0) / 100.0;
      daily[100 + i] = std::move(s);
    }
    std::vector<double> m(kMembros * kMembros, 1.0);
    for (int i = 0; i < kMembros; ++i)
      for (int j = i + 1; j < kMembros; ++j) m[i * kMembros + j] = m[j * kMembros + i] = corr(rng);
    out.prep = cb::preparar_membros(sids, daily, cb::CorrelacaoDeEntrada{m, kMembros});
    std::uniform_int_distribution<int> quando(0, kDias - 3);
    for (int i = 0; i < kMembros; ++i) {
      Json lista = Json::array();
      std::vector<int> dias(kTrades);
      for (int& x : dias) x = quando(rng);
      std::sort(dias.begin(), dias.end());
      for (int t = 0; t < kTrades; ++t) {
        const double p = std::round(pnl(rng) * 100.0) / 100.0;
        lista.push_back(Json{{"entry_time", dia(dias[t]) + fmt::format(" {:02}:00:00", t % 20)},
                             {"exit_time", dia(dias[t] + 1 + t % 2) + fmt::format(" {:02}:30:00", t % 20)},
                             {"pnl", p},
                             {"mae", -std::fabs(pnl(rng))},
                             {"mfe", std::fabs(pnl(rng))},
                             {"r", p / 20.0},
                             {"bars", 3 + t % 7}});
      }
      out.trades.push_back(cb::ler_trades(lista));
      out.capitais.push_back(10000.0);
    }
    return out;
  }();
  return d;
}

// Random 5-member combinations, a different set for each seed.
std::vector<cb::Combo> combos_de_5(uint64_t seed, std::size_t n) {
  std::mt19937_64 rng(seed);
  std::vector<cb::Combo> out;
  std::vector<int32_t> idx(kMembros);
  for (int i = 0; i < kMembros; ++i) idx[i] = i;
  for (std::size_t k = 0; k < n; ++k) {
    std::shuffle(idx.begin(), idx.end(), rng);
    cb::Combo c(idx.begin(), idx.begin() + 5);
    std::sort(c.begin(), c.end());
    out.push_back(c);
  }
  return out;
}

void BM_Estagio1_5x2500(benchmark::State& state) {
  const auto& d = dados();
  const auto combos = combos_de_5(state.iterations() + 1, 4096);
  std::vector<double> rascunho;
  const auto filtros = cb::ler_filtros_diarios(Json::array({Json{{"metric", "retdd_money"}, {"op", ">="}, {"value", 0.5}}}));
  std::size_t k = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(cb::gate_estagio1(combos[k++ % combos.size()], d.prep, 0.7, filtros, rascunho));
}
BENCHMARK(BM_Estagio1_5x2500);

// Reference: the plain sum of the five day rows.
void BM_ReferenciaSomar5Linhas(benchmark::State& state) {
  const auto& d = dados();
  const auto combos = combos_de_5(state.iterations() + 2, 4096);
  std::vector<double> soma(d.prep.colunas);
  std::size_t k = 0;
  for (auto _ : state) {
    std::fill(soma.begin(), soma.end(), 0.0);
    for (const int32_t m : combos[k++ % combos.size()]) {
      const double* linha = d.prep.matriz.data() + static_cast<std::size_t>(m) * d.prep.colunas;
      for (std::size_t j = 0; j < soma.size(); ++j) soma[j] += linha[j];
    }
    benchmark::DoNotOptimize(soma.data());
  }
}
BENCHMARK(BM_ReferenciaSomar5Linhas);

void BM_Sorteio60de2a5(benchmark::State& state) {
  static uint64_t seed = 0;
  cb::GeradorDeCombos g(kMembros, 2, 5, static_cast<int64_t>(++seed), {0, 2000000, 0});
  for (auto _ : state) benchmark::DoNotOptimize(g.proximo());
}
BENCHMARK(BM_Sorteio60de2a5);

// Reference: five positions drawn from a 64-bit generator and sorted.
void BM_ReferenciaCincoPosicoes(benchmark::State& state) {
  static uint64_t seed = 100;
  std::mt19937_64 rng(++seed);
  std::vector<int32_t> idx(kMembros);
  for (int i = 0; i < kMembros; ++i) idx[i] = i;
  cb::Combo c(5);
  for (auto _ : state) {
    for (int i = 0; i < 5; ++i) std::swap(idx[i], idx[i + rng() % (kMembros - i)]);
    std::copy(idx.begin(), idx.begin() + 5, c.begin());
    std::sort(c.begin(), c.end());
    benchmark::DoNotOptimize(c.data());
  }
}
BENCHMARK(BM_ReferenciaCincoPosicoes);

std::size_t memoria_residente() {
  std::ifstream f("/proc/self/status");
  std::string linha;
  while (std::getline(f, linha))
    if (linha.starts_with("VmRSS:")) return std::stoull(linha.substr(6)) * 1024;
  return 0;
}

// The generator's memory once it holds 2,000,000 combinations (resident growth of the process).
void BM_Memoria2M(benchmark::State& state) {
  static uint64_t seed = 0;
  for (auto _ : state) {
    const std::size_t antes = memoria_residente();
    cb::GeradorDeCombos g(kMembros, 2, 5, static_cast<int64_t>(++seed), {0, 2000000, 0});
    while (g.test_memoria() < 2000000) g.proximo();
    state.counters["MB"] = static_cast<double>(memoria_residente() - antes) / 1e6;
  }
}
BENCHMARK(BM_Memoria2M)->Iterations(1)->Unit(benchmark::kMillisecond);

// Reference: the same number of 16-byte keys in one array.
void BM_ReferenciaChaves2M(benchmark::State& state) {
  for (auto _ : state) {
    const std::size_t antes = memoria_residente();
    std::vector<unsigned __int128> chaves(2000000);
    for (std::size_t i = 0; i < chaves.size(); ++i) chaves[i] = i + 1;
    benchmark::DoNotOptimize(chaves.data());
    state.counters["MB"] = static_cast<double>(memoria_residente() - antes) / 1e6;
  }
}
BENCHMARK(BM_ReferenciaChaves2M)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Estagio2_5x400(benchmark::State& state) {
  const auto& d = dados();
  const auto combos = combos_de_5(state.iterations() + 3, 256);
  std::size_t k = 0;
  for (auto _ : state) benchmark::DoNotOptimize(cb::metricas_estagio2(combos[k++ % combos.size()], d.trades, 10000.0));
}
BENCHMARK(BM_Estagio2_5x400)->Unit(benchmark::kMicrosecond);

// Reference: one stable sort of the 2,000 merged trades by their closing and opening texts.
void BM_ReferenciaOrdenar2000(benchmark::State& state) {
  const auto& d = dados();
  const auto combos = combos_de_5(state.iterations() + 4, 256);
  std::size_t k = 0;
  for (auto _ : state) {
    std::vector<const cb::TradeDoCriador*> lista;
    for (const int32_t m : combos[k++ % combos.size()])
      for (const auto& t : d.trades[static_cast<std::size_t>(m)].trades) lista.push_back(&t);
    std::stable_sort(lista.begin(), lista.end(), [](const cb::TradeDoCriador* a, const cb::TradeDoCriador* b) {
      const int c = a->exit_time.compare(b->exit_time);
      return c != 0 ? c < 0 : a->entry_time < b->entry_time;
    });
    benchmark::DoNotOptimize(lista.data());
  }
}
BENCHMARK(BM_ReferenciaOrdenar2000)->Unit(benchmark::kMicrosecond);

// A job of 2,000,000 draws over the 60 members (sizes 2 to 5, correlation limit 0.6, a daily
// filter retdd_money >= 1, a result filter pf >= 1.05): the draws; stage one on all of them (split
// over the threads); stage two with the filters on the first 20,000 survivors, batched as the job
// runs them, with the time all survivors would take.
void BM_Trabalho2M(benchmark::State& state) {
  const auto& d = dados();
  const Json filtros = Json::array({Json{{"metric", "retdd_money"}, {"op", ">="}, {"value", 1.0}},
                                    Json{{"metric", "pf"}, {"op", ">="}, {"value", 1.05}}});
  static const cb::TabelaDeAliases tabela = [] {
    cb::TabelaDeAliases t = cb::ALIASES_MINIMOS();
    t.emplace_back("pf", "pf");
    return t;
  }();
  cb::usar_aliases(tabela);
  const int threads = static_cast<int>(state.range(0));
  static uint64_t seed = 0;
  using Relogio = std::chrono::steady_clock;
  const auto s = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
  for (auto _ : state) {
    cb::GeradorDeCombos g(kMembros, 2, 5, static_cast<int64_t>(++seed), {200000, 2000000, 2000000});
    std::vector<cb::Combo> todos;
    todos.reserve(2000000);
    const auto t0 = Relogio::now();
    while (const cb::Combo* c = g.proximo()) todos.push_back(*c);
    const auto t1 = Relogio::now();
    cb::ContextoDeAvaliacao ctx;
    ctx.prep = &d.prep;
    ctx.trades = &d.trades;
    ctx.capitais = d.capitais;
    ctx.max_corr = 0.6;
    ctx.diarios = cb::ler_filtros_diarios(cb::separar_filtros(filtros).first);
    ctx.filtros = filtros;
    // Stage one over every draw.
    std::vector<uint8_t> passou(todos.size());
    {
      std::vector<std::thread> ts;
      for (int k = 0; k < threads; ++k)
        ts.emplace_back([&, k] {
          std::vector<double> rascunho;
          for (std::size_t i = static_cast<std::size_t>(k); i < todos.size(); i += static_cast<std::size_t>(threads))
            passou[i] = cb::gate_estagio1(todos[i], d.prep, ctx.max_corr, ctx.diarios, rascunho).passou;
        });
      for (auto& t : ts) t.join();
    }
    const auto t2 = Relogio::now();
    std::vector<cb::Combo> vivos;
    for (std::size_t i = 0; i < todos.size(); ++i)
      if (passou[i]) vivos.push_back(todos[i]);
    // Stage two and the filters on the first survivors, in the job's batches.
    const std::size_t amostra = std::min<std::size_t>(vivos.size(), 20000);
    cb::AvaliadorEmLote avaliador(ctx, threads);
    std::vector<cb::Avaliacao> r;
    int64_t aprovados = 0;
    const std::size_t lote = threads > 1 ? 64 * static_cast<std::size_t>(threads) : 1;
    const auto t3 = Relogio::now();
    for (std::size_t i = 0; i < amostra; i += lote) {
      const std::size_t fim = std::min(amostra, i + lote);
      avaliador.avaliar(std::span<const cb::Combo>(vivos.data() + i, fim - i), r);
      for (const auto& a : r) aprovados += a.passou_filtros;
    }
    const auto t4 = Relogio::now();
    state.counters["sorteios"] = static_cast<double>(todos.size());
    state.counters["s_sorteios"] = s(t0, t1);
    state.counters["s_estagio1"] = s(t1, t2);
    state.counters["estagio1_passam_pct"] = 100.0 * static_cast<double>(vivos.size()) / static_cast<double>(todos.size());
    state.counters["ms_estagio2_por_vivo"] = amostra ? 1000.0 * s(t3, t4) / static_cast<double>(amostra) : 0.0;
    state.counters["s_estagio2_todos_vivos"] = amostra ? s(t3, t4) * static_cast<double>(vivos.size()) / static_cast<double>(amostra) : 0.0;
    state.counters["estagio2_aprovados_pct"] = amostra ? 100.0 * static_cast<double>(aprovados) / static_cast<double>(amostra) : 0.0;
  }
}
BENCHMARK(BM_Trabalho2M)->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
