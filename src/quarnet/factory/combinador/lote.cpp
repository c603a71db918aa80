/*
 * Spreads a batch of combinations over helper threads that live as long as the evaluator, with the
 * caller working alongside them. avaliar publishes the batch under mu_ and raises geracao_ to wake
 * the helpers; each thread then takes the next index from proximo_ and writes only that slot of
 * the output. The batch fields are shared, so calls to avaliar must not overlap.
 */
#include "quarnet/factory/combinador/lote.hpp"

#include "quarnet/factory/combinador/filtros.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::combinador {

AvaliadorEmLote::AvaliadorEmLote(ContextoDeAvaliacao ctx, int threads) : ctx_(std::move(ctx)) {
  for (int i = 1; i < threads; ++i) threads_.emplace_back([this] { laco(); });
}

AvaliadorEmLote::~AvaliadorEmLote() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    fim_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

Avaliacao AvaliadorEmLote::avaliar_um(std::span<const int32_t> combo, std::vector<double>& rascunho) const {
  Avaliacao a;
  a.estagio1 = gate_estagio1(combo, *ctx_.prep, ctx_.max_corr, ctx_.diarios, rascunho);
  if (!a.estagio1.passou) return a;
  try {
    const std::size_t primeiro = combo.empty() ? 0 : static_cast<std::size_t>(combo[0]);
    // A first position outside capitais, including a negative one that the cast makes huge, gives
    // 0.0, which stage two turns into 1000.0.
    const double capital = primeiro < ctx_.capitais.size() ? ctx_.capitais[primeiro] : 0.0;
    a.metricas = metricas_estagio2(combo, *ctx_.trades, capital);
    if (py::truthy(py::member(a.metricas, "n_trades"))) {
      auto [passou, motivo] = passa_filtros(a.metricas, ctx_.filtros);
      a.passou_filtros = passou;
      a.motivo_filtro = std::move(motivo);
    }
  } catch (const std::exception&) {
    // An exception that left a helper thread would end the process, so it travels in the result
    // instead.
    a.erro = std::current_exception();
  }
  return a;
}

// Takes combinations of the current batch until none is left.
void AvaliadorEmLote::trabalhar(std::vector<double>& rascunho) {
  while (true) {
    std::size_t i;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (proximo_ >= lote_.size()) return;
      i = proximo_++;
    }
    (*out_)[i] = avaliar_um(lote_[i], rascunho);
  }
}

void AvaliadorEmLote::laco() {
  std::vector<double> rascunho;
  uint64_t vista = 0;
  while (true) {
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [&] { return fim_ || geracao_ != vista; });
      if (fim_) return;
      vista = geracao_;
      // Counted under the same lock that notices the batch, so the caller cannot read 0 while a
      // helper holds work.
      ++ativos_;
    }
    trabalhar(rascunho);
    {
      std::lock_guard<std::mutex> lock(mu_);
      --ativos_;
    }
    feito_.notify_all();
  }
}

void AvaliadorEmLote::avaliar(std::span<const Combo> lote, std::vector<Avaliacao>& out) {
  out.clear();
  out.resize(lote.size());
  if (threads_.empty() || lote.size() < 2) {
    for (std::size_t i = 0; i < lote.size(); ++i) out[i] = avaliar_um(lote[i], rascunho_);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    lote_ = lote;
    out_ = &out;
    proximo_ = 0;
    ++geracao_;
  }
  cv_.notify_all();
  trabalhar(rascunho_);
  // Every taken combination is finished once no helper is working on the batch.
  std::unique_lock<std::mutex> lock(mu_);
  feito_.wait(lock, [&] { return ativos_ == 0; });
  // A helper that wakes late finds an empty batch and goes back to waiting without touching the
  // output.
  lote_ = {};
  out_ = nullptr;
}

}  // namespace quarnet::factory::combinador
