/*
 * Works out how many genomes each preset needed per approved strategy on one factory's market. The
 * factory's record and current session give the asset and timeframe, its configuration gives the
 * preset, and the bank's totals per combination are then filtered by them. Missing or mistyped
 * fields read as empty text or 0, so an incomplete record shortens the result instead of ending
 * the call.
 */
#include "quarnet/factory/mining/rendimentos.hpp"

#include "quarnet/py/described.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::mining {
namespace {

std::string texto(const py::Json& m, const char* k) {
  if (!m.is_object() || !m.contains(k) || !py::truthy(m[k])) return "";
  return py::str_of_value(m[k]);
}

double numero(const py::Json& m, const char* k) {
  if (!m.is_object() || !m.contains(k) || !m[k].is_number()) return 0.0;
  return m[k].get<double>();
}

}  // namespace

std::pair<std::vector<Rendimento>, std::string> rendimentos_do_run(bank::Databank& bank,
                                                                   int64_t run_id) {
  py::Json run = bank.get_run(run_id);
  if (!run.is_object()) run = py::Json::object();
  py::Json cfg = py::Json::object();
  try {
    const auto txt = texto(run, "config_json");
    cfg = py::loads(txt.empty() ? "{}" : txt);
    if (!cfg.is_object()) cfg = py::Json::object();
  } catch (const std::exception&) {
    cfg = py::Json::object();
  }
  const auto p = bank::preset_do_config(cfg);
  const std::string preset = p.is_string() ? p.get<std::string>() : py::str_of_value(p);
  const auto sessao = bank.sessao_atual(run_id);
  // Symbol and timeframe fall back separately, so a session that names only one still takes the
  // other from the factory.
  std::string symbol = texto(sessao, "symbol");
  if (symbol.empty()) symbol = texto(run, "symbol");
  std::string timeframe = texto(sessao, "timeframe");
  if (timeframe.empty()) timeframe = texto(run, "timeframe");

  std::vector<Rendimento> out;
  for (const auto& c : bank.rendimento_por_combo()) {
    if (texto(c, "symbol") != symbol || texto(c, "timeframe") != timeframe) continue;
    const double minerados = numero(c, "n_mined_total");
    // Nothing mined means no yield to state, even for the factory's own preset.
    if (minerados <= 0) continue;
    const double aprovadas = numero(c, "aprovadas");
    const auto nome = texto(c, "preset");
    // 12000 mined with 3 approved gives 4000 per approval. With none approved there is no ratio,
    // hence the nullopt below.
    if (aprovadas > 0) {
      out.push_back({nome, minerados / aprovadas, static_cast<int64_t>(minerados)});
    } else if (nome == preset) {
      out.push_back({nome, std::nullopt, static_cast<int64_t>(minerados)});
    }
  }
  return {std::move(out), preset};
}

py::Json rendimentos_json(const std::vector<Rendimento>& r) {
  py::JsonBuilder b;
  py::write_value(b, r);
  return b.take();
}

}  // namespace quarnet::factory::mining
