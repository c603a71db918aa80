#include "quarnet/factory/funnel/multitf.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "quarnet/factory/backtest/tier2.hpp"
#include "quarnet/factory/codegen/uses.hpp"
#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/csv.hpp"
#include "quarnet/factory/data/datafolder.hpp"
#include "quarnet/factory/data/resample.hpp"
#include "quarnet/factory/funnel/comparacao.hpp"
#include "quarnet/factory/funnel/stages.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/numeric.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::factory::funnel {

namespace multitf {

namespace {

std::optional<std::size_t> posicao(std::string_view tf) {
  for (std::size_t i = 0; i < LADDER.size(); ++i) {
    if (LADDER[i].first == tf) return i;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> base_timeframe(std::optional<std::span<const py::TimeNs>> times) {
  if (!times || times->size() < 3) return std::nullopt;
  const auto t = *times;
  std::vector<double> passos(t.size() - 1);
  for (std::size_t i = 1; i < t.size(); ++i) {
    passos[i - 1] = static_cast<double>(py::floordiv(t[i] - t[i - 1], py::kNsPerMinute));
  }
  const double minutes = py::np_median(passos);
  std::size_t best = 0;
  double dist = std::fabs(static_cast<double>(LADDER[0].second) - minutes);
  for (std::size_t i = 1; i < LADDER.size(); ++i) {
    const double d = std::fabs(static_cast<double>(LADDER[i].second) - minutes);
    if (d < dist) {
      best = i;
      dist = d;
    }
  }
  return std::string(LADDER[best].first);
}

std::vector<std::string> neighbours(std::string_view base, std::size_t how_many) {
  const auto i = posicao(base);
  if (!i) return {};
  std::vector<std::string> out;
  for (std::size_t k = *i + 1; k < LADDER.size() && k < *i + 1 + how_many; ++k) out.emplace_back(LADDER[k].first);
  return out;
}

bool is_below(std::string_view tf, std::string_view base) {
  const auto a = posicao(tf), b = posicao(base);
  return a && b && *a < *b;
}

std::optional<data::Ohlcv> from_m1(std::string_view tf, const FunnelConfig& cfg, std::span<const py::TimeNs> times) {
  if (cfg.mtf_symbol.empty() || cfg.mtf_broker.empty()) return std::nullopt;
  data::Ohlcv dado;
  try {
    // A folder outside the data folder is refused before the store lists, reads or caches anything.
    data::exigir_pasta_dos_dados(cfg.mtf_data_dir);
    dado = data::read_ohlcv(data::resolve_listed(cfg.mtf_symbol, cfg.mtf_broker, tf, cfg.mtf_data_dir));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!dado.time || dado.time->empty() || times.empty()) return std::nullopt;
  // Both sides are the broker's wall clock; neither carries a zone here, so they compare as they are.
  const py::TimeNs ini = times.front(), fim = times.back();
  const auto& t = *dado.time;
  const auto dentro = linhas_entre(t, ini, fim);
  if (dentro.size() < MIN_BARS) return std::nullopt;
  data::Ohlcv out = barras_nas_linhas(dado, dentro);
  return out;
}

std::optional<data::Ohlcv> aggregate(const data::OhlcvView& ohlcv, std::span<const py::TimeNs> times,
                                     std::string_view tf) {
  if (std::none_of(RULE.begin(), RULE.end(), [&](const auto& r) { return r.first == tf; })) {
    throw py::KeyError("'" + std::string(tf) + "'");
  }
  if (times.size() != ohlcv.size()) throw py::ValueError("Length of values does not match length of index");
  // The data layer's resampler makes the same midnight-aligned buckets; the stage takes no spread
  // and keeps only buckets with every price.
  data::OhlcvView v = ohlcv;
  v.spread.reset();
  v.time = times;
  data::Ohlcv r = data::resample_ohlcv(v, tf);
  data::Ohlcv out;
  out.reserve(r.size());
  out.time.emplace();
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (std::isnan(r.open[i]) || std::isnan(r.high[i]) || std::isnan(r.low[i]) || std::isnan(r.close[i]) ||
        std::isnan(r.volume[i])) {
      continue;
    }
    out.open.push_back(r.open[i]);
    out.high.push_back(r.high[i]);
    out.low.push_back(r.low[i]);
    out.close.push_back(r.close[i]);
    out.volume.push_back(r.volume[i]);
    out.time->push_back((*r.time)[i]);
  }
  out.spread.reset();
  if (out.size() < MIN_BARS) return std::nullopt;
  return out;
}

}  // namespace multitf

namespace {

using Memo = FunnelConfig::MtfMemo;

// The window's identity in the memo; none when its columns differ in length (the builders refuse
// or skip such a window themselves, every time).
std::optional<Memo::Serie> identidade(const data::OhlcvView& o, std::span<const py::TimeNs> t) {
  const std::size_t n = t.size();
  if (o.open.size() != n || o.high.size() != n || o.low.size() != n || o.close.size() != n || o.volume.size() != n)
    return std::nullopt;
  return Memo::Serie{{t.data(), o.open.data(), o.high.data(), o.low.data(), o.close.data(), o.volume.data()}, n};
}

// Under the memo's lock: entries of another window are dropped.
void servir(Memo& memo, const Memo::Serie& id) {
  if (memo.serie == id) return;
  memo.serie = id;
  memo.base_feita = false;
  memo.base.reset();
  memo.por_tf.clear();
}

std::optional<std::string> base_da_janela(const FunnelConfig& cfg, const data::OhlcvView& ohlcv,
                                          std::optional<std::span<const py::TimeNs>> times) {
  Memo* memo = cfg.mtf_memo.get();
  const auto id = times ? identidade(ohlcv, *times) : std::nullopt;
  if (!memo || !id) return multitf::base_timeframe(times);
  std::lock_guard<std::mutex> lk(memo->mu);
  servir(*memo, *id);
  if (!memo->base_feita) {
    memo->base = multitf::base_timeframe(times);
    memo->base_feita = true;
  }
  return memo->base;
}

// The window on `tf` (resampled from its bars, or from the stored minute data when `abaixo`);
// nullptr when there are too few bars. Exceptions of the builders are not remembered.
std::shared_ptr<const data::Ohlcv> janela_no_tf(const FunnelConfig& cfg, const data::OhlcvView& ohlcv,
                                                std::span<const py::TimeNs> times, const std::string& tf,
                                                bool abaixo) {
  const auto fazer = [&]() -> std::shared_ptr<const data::Ohlcv> {
    auto d = abaixo ? multitf::from_m1(tf, cfg, times) : multitf::aggregate(ohlcv, times, tf);
    return d ? std::make_shared<const data::Ohlcv>(std::move(*d)) : nullptr;
  };
  Memo* memo = cfg.mtf_memo.get();
  const auto id = identidade(ohlcv, times);
  if (!memo || !id) return fazer();
  const std::pair<std::string, bool> chave{tf, abaixo};
  // Built under the lock: the job's candidates reach this stage together, and the others wait for
  // the first one's series instead of each building its own.
  std::lock_guard<std::mutex> lk(memo->mu);
  servir(*memo, *id);
  if (const auto it = memo->por_tf.find(chave); it != memo->por_tf.end()) return it->second;
  return memo->por_tf.emplace(chave, fazer()).first->second;
}

// The candidate replayed on the other timeframes of its window: the settings and the window's base
// timeframe read once, then each timeframe's series built and run, the records written and judged.
// Timeframes below the base are counted by the gate only when the settings say so.
class MultiTf {
 public:
  MultiTf(const genome::Genome& genome, Context& ctx)
      : genome_(genome),
        ctx_(ctx),
        cfg_(*ctx.cfg),
        g_(ctx.gates()),
        ohlcv_(serie_do_contexto(ctx)),
        times_(ctx.cache_full->t),
        base_(base_da_janela(cfg_, ohlcv_, times_)) {}

  StageResult run() {
    StageResult sr;
    sr.name = "multi_tf";
    if (!base_) {
      pulada(sr, "motivo.multi_tf.sem_relogio");
      sr.metrics = py::Json{{"tested", 0}, {"profitable", 0}};
      return sr;
    }
    const bool relacional = codegen::usa_bloco_relacional(genome_);
    for (const auto& tf : alvos()) {
      ctx_.conferir_parada();  // each timeframe is a series to build and a whole run
      medir(tf, relacional);
    }
    for (const auto& [tf, r] : results_) {
      if (!r.abaixo || g_.mtf_gate_below) conta_set_.insert(tf);
    }
    escrever_metricas(sr.metrics);
    julgar(sr);
    return sr;
  }

 private:
  struct Registro {
    MedidaDeCorrida m;
    bool abaixo = false;
  };

  // The timeframes the settings name other than the base, else the base's neighbours above it.
  std::vector<std::string> alvos() const {
    std::vector<std::string> out;
    for (const auto& tf : cfg_.mtf_timeframes) {
      std::string up = py::upper(tf);
      if (up != *base_) out.push_back(std::move(up));
    }
    if (out.empty()) out = multitf::neighbours(*base_);
    return out;
  }

  // One timeframe: its series (and the second asset's on it for a two-asset block) or the note of
  // what is missing, then its run's record.
  void medir(const std::string& tf, bool relacional) {
    const bool abaixo = multitf::is_below(tf, *base_);
    const auto dado = janela_no_tf(cfg_, ohlcv_, *times_, tf, abaixo);
    if (!dado) {
      faltando_.push_back(tf);
      return;
    }
    std::optional<data::OhlcvView> parceiro_v;
    PeerSeries parceiro;
    if (relacional) {
      parceiro = vizinho_no_tf(cfg_, tf);
      if (!parceiro) {
        faltando_.push_back(tf);
        sem_vizinho_.push_back(tf);
        return;
      }
      parceiro_v = parceiro->view();
    }
    const Registro r{medir_na_serie(genome_, dado->view(), parceiro_v, cfg_.exec_cfg), abaixo};
    if (r.m.net > 0 && r.m.trades > 0 && (!abaixo || g_.mtf_gate_below)) ++profitable_;
    guardar_por_nome(results_, tf, r);
  }

  void escrever_metricas(py::Json& met) const {
    met["base_tf"] = *base_;
    met["tested"] = static_cast<int64_t>(results_.size());
    met["profitable"] = profitable_;
    met["contam_no_portao"] = static_cast<int64_t>(conta_set_.size());
    met["faltando"] = faltando_;
    for (const auto& [tf, r] : results_) met["net_" + tf] = r.m.net_json();
    for (const auto& [tf, r] : results_) met["trades_" + tf] = r.m.trades;
    for (const auto& [tf, r] : results_) met["pf_" + tf] = r.m.pf_json();
    for (const auto& [tf, r] : results_) met["dd_" + tf] = r.m.dd_json();
    for (const auto& [tf, r] : results_) met["abaixo_" + tf] = r.abaixo;
    for (const auto& tf : sem_vizinho_) met["falta_" + tf] = "sem_vizinho";
  }

  void julgar(StageResult& sr) const {
    if (results_.empty()) {
      if (!sem_vizinho_.empty()) {
        pulada(sr, "motivo.multi_tf.sem_vizinho", py::Json{{"tfs", juntar_nomes(sem_vizinho_)}});
      } else {
        pulada(sr, faltando_.empty() ? "motivo.multi_tf.sem_barras" : "motivo.multi_tf.sem_barras.faltou",
               py::Json{{"base", *base_}, {"faltou", juntar_nomes(faltando_)}});
      }
      return;
    }
    std::vector<std::string> linhas_conta, linhas_info;
    for (const auto& [tf, r] : results_) {
      (conta_set_.count(tf) ? linhas_conta : linhas_info).push_back(linha_de_resumo(tf, r.m));
    }
    const std::string resumo = juntar_resumo(linhas_conta);
    const std::string informativos = juntar_resumo(linhas_info);
    const int64_t need = g_.mtf_min_profitable;
    const std::string com_info = informativos.empty() ? "" : ".com_informativos";
    if (conta_set_.empty()) {
      pulada(sr, "motivo.multi_tf.so_abaixo", py::Json{{"base", *base_}, {"resumo", informativos}});
      return;
    }
    if (profitable_ < need) {
      sr.passed = false;
      sr.reason = i18n::congelar_frase(
          "motivo.multi_tf.poucos_lucrativos" + com_info,
          py::Json{{"lucrativos", profitable_}, {"minimo", need}, {"resumo", resumo}, {"informativos", informativos}});
      return;
    }
    sr.passed = true;
    sr.reason = i18n::congelar_frase("motivo.multi_tf.ok" + com_info,
                                     py::Json{{"resumo", resumo}, {"informativos", informativos}});
  }

  const genome::Genome& genome_;
  Context& ctx_;
  const FunnelConfig& cfg_;
  const Gates& g_;
  const data::OhlcvView& ohlcv_;
  const std::optional<std::span<const py::TimeNs>> times_;
  const std::optional<std::string> base_;

  std::vector<std::pair<std::string, Registro>> results_;
  std::vector<std::string> sem_vizinho_, faltando_;
  int64_t profitable_ = 0;
  std::set<std::string> conta_set_;
};

}  // namespace

StageResult stage_multi_tf(const genome::Genome& genome, Context& ctx) { return MultiTf(genome, ctx).run(); }

}  // namespace quarnet::factory::funnel
