/*
 * Turns a job's running counts into a translated phrase, a state and a rough remaining time.
 * Counts are divided by the draws tried, the resulting shares choose the phrase, and dur words the
 * estimate. No state is kept between calls.
 */
#include "quarnet/factory/medico/vivo.hpp"

#include <cstdio>

#include "quarnet/i18n/fmt.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::medico {

using py::Json;

namespace {

double member(const Json& t1, const char* key) {
  if (!t1.is_object() || !t1.contains(key)) return 0.0;
  const Json& v = t1[key];
  // A null value stops here and counts as 0, so it does not reach the numeric conversion.
  if (!py::truthy(v)) return 0.0;
  return v.get<double>();
}

std::string fixed0(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", x);  // round half to even, as Python's "{:.0f}"
  return buf;
}

}  // namespace

std::string dur(double seg) {
  // Limits are tested before rounding: 89.6 s gives "90s", while 90 s is 1.5 minutes and gives "2
  // min".
  if (seg < 90) return fixed0(seg) + "s";
  if (seg < 5400) return fixed0(seg / 60) + " min";
  if (seg < 86400) return i18n::n(Json(seg / 3600), 1) + "h";
  return "+1 dia";
}

LiveVerdict live_verdict(const Json& t1, double genomas_s, double genomas_por_candidata, int64_t faltam) {
  // int() of the count, truncating a real toward zero; at least 1.
  const double tried = std::max<double>(static_cast<double>(static_cast<int64_t>(member(t1, "tried"))), 1.0);
  const double fb = member(t1, "fora_banda") / tried;
  const double nt = member(t1, "no_trades") / tried;
  const double lp = member(t1, "low_pf") / tried;
  LiveVerdict out;
  // The band share is tested first, so it decides the phrase when both shares exceed their limits.
  if (fb > 0.4) {
    out.frase = i18n::t("medico.vivo.fora_banda", Json{{"pct", i18n::pct(Json(fb), 0)}});
    out.estado = "amber";
  } else if (nt > 0.6) {
    out.frase = i18n::t("medico.vivo.sem_trades", Json{{"pct", i18n::pct(Json(nt), 0)}});
    out.estado = "amber";
  } else {
    out.frase = i18n::t("medico.vivo.normal",
                        Json{{"pct_pf", i18n::pct(Json(lp), 0)}, {"pct_sem", i18n::pct(Json(nt), 0)}});
    out.estado = "ok";
  }
  // With 30 missing, 200 genomes per candidate and 50 genomes per second, 120 s remain and the
  // text is "~2 min".
  if (genomas_s > 0 && genomas_por_candidata > 0 && faltam > 0)
    out.eta = "~" + dur(static_cast<double>(faltam) * genomas_por_candidata / genomas_s);
  return out;
}

Json to_json(const LiveVerdict& v) { return py::record_json(v); }

Json diagnostico_vivo(const Json& t1, double genomas_s, double genomas_por_candidata, int64_t faltam) {
  return to_json(live_verdict(t1, genomas_s, genomas_por_candidata, faltam));
}

}  // namespace quarnet::factory::medico
