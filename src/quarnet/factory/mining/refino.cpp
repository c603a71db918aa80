// The refinement's choice of a round's best and the record a refined daughter is promoted with.
#include <algorithm>
#include <string>
#include <vector>

#include "quarnet/factory/genome/serialize.hpp"
#include "quarnet/factory/medidas/origem.hpp"
#include "quarnet/factory/mining/rounds.hpp"
#include "quarnet/factory/studio/refine.hpp"

namespace quarnet::factory::mining {

using py::Json;

// Returns pointers into `banked`, best first, so the caller must keep that vector alive and
// unchanged while using them. A survivor without a plateau value, or with one below
// PISO_PLATO_REFINO, is left out.
std::vector<const Survivor*> candidatas_a_refino(const std::vector<Survivor>& banked, int64_t quantas) {
  std::vector<const Survivor*> out;
  for (const auto& s : banked) {
    const Json& m = s.metrics;
    if (!m.contains("plato") || m["plato"].is_null()) continue;
    if (m["plato"].get<double>() < PISO_PLATO_REFINO) continue;
    // A strategy that itself came from a refinement is not refined again.
    if (m.contains(medidas::origem::ORIGEM) && m[medidas::origem::ORIGEM] == "refino") continue;
    out.push_back(&s);
  }
  // A missing or non-numeric ratio ranks as 0.0 instead of excluding the candidate.
  const auto ratio = [](const Survivor* s) {
    const Json& m = s->metrics;
    if (!m.contains("plato_razao_mediana") || !m["plato_razao_mediana"].is_number()) return 0.0;
    return m["plato_razao_mediana"].get<double>();
  };
  // Stable, so equal ratios keep their order in `banked` and the choice is repeatable.
  std::stable_sort(out.begin(), out.end(), [&](auto* a, auto* b) { return ratio(a) > ratio(b); });
  // A negative `quantas` becomes 0 before the cast to an unsigned size, and MAX_REFINO caps a
  // large one.
  const auto n = static_cast<std::size_t>(std::max<int64_t>(0, std::min<int64_t>(quantas, MAX_REFINO)));
  if (out.size() > n) out.resize(n);
  return out;
}

Json meta_do_refino(const studio::Refinamento& r, int64_t pai_id,
                    const std::optional<bank::StrategyRow>& pai_row) {
  std::string regra;
  if (pai_row && pai_row->rule.is_string()) regra = pai_row->rule.get<std::string>();
  std::vector<std::string> eixos;
  // Each axis is listed once, in order of first use: a path over a, b, a is stored as "a,b" with 3
  // steps.
  for (const auto& p : r.caminho)
    if (std::find(eixos.begin(), eixos.end(), p.eixo) == eixos.end()) eixos.push_back(p.eixo);
  std::string juntos;
  for (const auto& e : eixos) juntos += (juntos.empty() ? "" : ",") + e;
  namespace o = medidas::origem;
  Json meta = Json::object();
  meta[o::ORIGEM] = "refino";
  meta[o::PAI] = pai_id;
  meta[o::REGRA] = regra;
  meta[o::PASSOS] = r.caminho.size();
  meta[o::EIXOS] = juntos;
  meta[o::PAROU_POR] = r.parou_por;
  if (r.semente) meta[o::GENOMA] = genome::to_dict(*r.semente);
  return meta;
}

}  // namespace quarnet::factory::mining
