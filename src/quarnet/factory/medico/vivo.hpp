#pragma once
// The doctor's live verdict on a running mining job, from its first-tier totals: most draws wasted
// (outside the selectivity band, or without trades) or normal, and the time still needed to reach
// the round's goal. Rendered in the current language when computed; replaced after every batch.
#include <cstdint>
#include <string>
#include <tuple>

#include "quarnet/py/described.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::medico {

// The verdict, rendered: its phrase, its state ("amber" or "ok") and the estimate ("~" + dur(...),
// or "").
struct LiveVerdict {
  std::string frase;
  std::string estado;
  std::string eta;
};
constexpr auto json_members(const LiveVerdict*) {
  return std::tuple{py::member("frase", &LiveVerdict::frase), py::member("estado", &LiveVerdict::estado),
                    py::member("eta", &LiveVerdict::eta)};
}

// Reads tried, fora_banda, no_trades and low_pf of `t1` (missing counts 0; tried at least 1).
// Thresholds are strict: more than 40 % outside the band, else more than 60 % without trades. The
// estimate needs a positive speed, genomes per candidate and missing count:
// faltam * genomas_por_candidata / genomas_s seconds.
LiveVerdict live_verdict(const py::Json& t1, double genomas_s = 0.0, double genomas_por_candidata = 0.0,
                         int64_t faltam = 0);

// The verdict as the job record keeps it: {"frase", "estado", "eta"}.
py::Json to_json(const LiveVerdict& v);

// to_json(live_verdict(...)).
py::Json diagnostico_vivo(const py::Json& t1, double genomas_s = 0.0, double genomas_por_candidata = 0.0,
                          int64_t faltam = 0);

// A short duration: "45s" below 90 s, "20 min" below 5400 s (both rounded half to even), hours with
// one decimal in the user's number format below a day, "+1 dia" beyond (and for NaN).
std::string dur(double seg);

}  // namespace quarnet::factory::medico
