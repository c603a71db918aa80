#pragma once
// The market-data routes: instruments and their ATR and gaps, the ladder fit, the frequency scan,
// the CSV files of the price-data folder and the CSV assets. Thin handlers over the data area
// (declared in manipuladores.hpp, bound on their rows in rotas.cpp).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarnet/app/server/app.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/py/time.hpp"

namespace quarnet::app::server {

// Opening gaps of a series: |open(j+1) - close(j)| over the first n = min(open, close) bars, the
// finite ones only. {gap_med, gap_p99, gap_worst (5 decimals), gap_worst_at ("YYYY-MM-DD HH:MM" of
// the bar after the earliest largest gap; "" without a time column of at least n values),
// gap_worst_weekend (more than 1440 minutes between those two bars)}; nullopt under 3 bars or
// without any finite gap.
std::optional<py::Json> gap_stats(std::span<const double> open, std::span<const double> close,
                                  std::optional<std::span<const py::TimeNs>> time);

// Timeframe rows of the frequency scan ordered by ratio, highest first; rows without a ratio after
// them; equal keys keep their order.
void ordem_por_ratio(std::vector<py::Json>& rows);

// The screen errors of a terminal account that does not fit the asset it was meant for; each names
// in `simbolo` the terminal symbol that could become an asset of its own instead.
inline constexpr std::array<std::string_view, 3> ERROS_DE_CONTA = {
    "erro.conta_preco_nao_bate", "erro.conta_sem_dias", "erro.simbolo_de_outro_contrato"};

// The answer of a terminal asset service's screen error, with its own status: {"detail": its text}
// and, for the account errors, "separado": the symbol offered as a separate asset ("" when the
// error names none).
Resposta resposta_da_conta(const i18n::ErroDeTela& e);

// The terminal an update or a back-fill of an asset at `broker` uses when the client chose
// `escolhido`: the trimmed path, or none (the asset's recorded terminal) when it is blank or its
// remembered account is at another broker.
std::optional<std::string> terminal_do_update(std::string_view escolhido, std::string_view broker);

}  // namespace quarnet::app::server
