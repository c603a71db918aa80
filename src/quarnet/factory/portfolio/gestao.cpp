#include "quarnet/factory/portfolio/gestao.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "quarnet/factory/backtest/ladder.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::portfolio {

namespace {

// The row's asset: "ativo", else "symbol", else "?" (a missing, null or empty value passes on).
std::string ativo_de(const py::Json& row) {
  for (const char* k : {"ativo", "symbol"}) {
    std::string v = py::str_or_empty(py::member(row, k));
    if (!v.empty()) return v;
  }
  return "?";
}

class Replay {
 public:
  Replay(std::span<const LinhaGestao> linhas, int64_t teto, int64_t teto_ativo)
      : limite_(teto ? teto : SEM_TETO), limite_ativo_(teto_ativo ? teto_ativo : SEM_TETO), com_teto_(teto != 0) {
    linhas_.reserve(linhas.size());
    for (const LinhaGestao& l : linhas)
      linhas_.push_back(Linha{&l.row, ativos_.try_emplace(l.ativo, ativos_.size()).first->second});
    abertos_por_ativo_.assign(ativos_.size(), 0);
    aberta_.assign(linhas_.size(), false);
  }

  void rodar() {
    struct Evento {
      const std::string* tempo;
      int tipo;
      std::size_t i;
    };
    std::vector<Evento> eventos;
    eventos.reserve(2 * linhas_.size());
    for (std::size_t i = 0; i < linhas_.size(); ++i) {
      // A missing exit time stays empty here: it sorts before every timed event.
      eventos.push_back({&linhas_[i].row->entry_time, 0, i});
      eventos.push_back({&linhas_[i].row->exit_time, 1, i});
    }
    std::stable_sort(eventos.begin(), eventos.end(), [](const Evento& a, const Evento& b) {
      const int c = a.tempo->compare(*b.tempo);
      return c != 0 ? c < 0 : a.tipo < b.tipo;
    });
    for (const Evento& ev : eventos) {
      const Linha& l = linhas_[ev.i];
      if (ev.tipo == 0) {
        if (abertos_ >= limite_ || abertos_por_ativo_[l.ativo] >= limite_ativo_) {
          ++recusados_;
          continue;
        }
        aberta_[ev.i] = true;
        ++abertos_;
        ++abertos_por_ativo_[l.ativo];
        aceitos_.push_back(ev.i);
        pico_ = std::max(pico_, abertos_);
      } else if (aberta_[ev.i]) {
        aberta_[ev.i] = false;
        --abertos_;
        --abertos_por_ativo_[l.ativo];
      }
      const int64_t teto = com_teto_ ? limite_ : pico_;
      const bool agora = teto > 0 && abertos_ >= teto;
      if (agora && !no_teto_) ++vezes_no_teto_;
      no_teto_ = agora;
    }
  }

  py::Json resultado(double capital, int64_t teto, int64_t teto_ativo) const {
    std::vector<backtest::TradeRow> aceitas;
    aceitas.reserve(aceitos_.size());
    double liquido = 0.0;
    for (const std::size_t i : aceitos_) {
      aceitas.push_back(*linhas_[i].row);
      liquido += linhas_[i].row->pnl;
    }
    const py::Json conta = backtest::conta_compartilhada(std::span<const backtest::TradeRow>(aceitas), capital);

    // Longest run of losing or flat trades in order of exit time (equal texts keep acceptance order).
    std::vector<std::size_t> ordem(aceitas.size());
    for (std::size_t k = 0; k < ordem.size(); ++k) ordem[k] = k;
    std::stable_sort(ordem.begin(), ordem.end(),
                     [&](std::size_t a, std::size_t b) { return aceitas[a].exit_time < aceitas[b].exit_time; });
    int64_t seq = 0, pior = 0;
    for (const std::size_t k : ordem) {
      seq = aceitas[k].pnl <= 0.0 ? seq + 1 : 0;
      pior = std::max(pior, seq);
    }

    py::Json out = py::Json::object();
    out["teto"] = teto;
    out["teto_ativo"] = teto_ativo;
    out["saldo_final"] = py::round(capital + liquido, 2);
    out["liquido"] = py::round(liquido, 2);
    out["dd_money"] = conta["max_dd_flutuante_money"];
    out["dd_pct"] = conta["max_dd_flutuante_pct"];
    out["max_consec_losses"] = pior;
    out["max_simultaneas"] = conta["max_simultaneas"];
    out["vezes_no_teto"] = vezes_no_teto_;
    out["n_trades"] = static_cast<int64_t>(aceitas.size());
    out["recusados"] = recusados_;
    return out;
  }

 private:
  struct Linha {
    const backtest::TradeRow* row;
    std::size_t ativo;
  };
  int64_t limite_, limite_ativo_;
  bool com_teto_;
  std::vector<Linha> linhas_;
  std::unordered_map<std::string, std::size_t> ativos_;
  std::vector<int64_t> abertos_por_ativo_;
  std::vector<bool> aberta_;
  std::vector<std::size_t> aceitos_;
  int64_t abertos_ = 0, pico_ = 0, recusados_ = 0, vezes_no_teto_ = 0;
  bool no_teto_ = false;
};

}  // namespace

std::vector<LinhaGestao> linhas_de_gestao(const py::Json& trades) {
  std::vector<LinhaGestao> out;
  if (!trades.is_array()) return out;
  out.reserve(trades.size());
  for (const py::Json& row : trades) {
    if (!row.is_object())
      throw py::TypeError("'" + std::string(py::type_name(row)) + "' object has no attribute 'get'");
    out.push_back(LinhaGestao{backtest::TradeRow::from(row), ativo_de(row)});
  }
  return out;
}

py::Json simular_gestao(std::span<const LinhaGestao> linhas, double capital, int64_t teto, int64_t teto_ativo) {
  Replay r(linhas, teto, teto_ativo);
  r.rodar();
  return r.resultado(capital, teto, teto_ativo);
}

py::Json simular_gestao(const py::Json& trades, double capital, int64_t teto, int64_t teto_ativo) {
  const std::vector<LinhaGestao> linhas = linhas_de_gestao(trades);
  return simular_gestao(linhas, capital, teto, teto_ativo);
}

}  // namespace quarnet::factory::portfolio
