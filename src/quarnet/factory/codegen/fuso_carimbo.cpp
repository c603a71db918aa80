// The time-zone stamp written on a mining run, read back, completed with today's data and
// re-stamped while the zone is unknown.
#include "quarnet/factory/codegen/fuso_da_ea.hpp"
#include "platform/logging.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::codegen {

using py::Json;

namespace {

// Converts a FusoMinerado to the JSON kept under a run's "fuso" key and back, and fills its gaps
// from the asset's present record. fuso_minerado reads the stamp with do_carimbo, fetches the
// present record with do_ativo and merges the two in completa; a run without a valid stamp gets
// the present record alone. carimbo_a_gravar can then turn the result into new JSON, but only when
// the zone is known and the stored stamp did not know it. Merging never replaces an offset or a
// cut the stamp already holds.
FusoMinerado sem_ativo(std::string_view origem = "") {
  FusoMinerado fm;
  fm.motivo = "sem_ativo";
  fm.motivo_fuso = "sem_ativo";
  fm.origem = std::string(origem);
  return fm;
}

}  // namespace

// Origin and time come from the arguments, not from fm.origem and fm.carimbado_em, so a caller
// that re-stamps must pass the old ones on. The flags medido_depois, esquema_depois and
// medida_descartada are not written and read back as false.
Json carimbo_de(const FusoMinerado& fm, const platform::Clock& relogio, std::string_view conta_custos,
                std::string_view agora, std::string_view origem) {
  Json st = Json::object();
  st["versao"] = VERSAO_DO_CARIMBO;
  st["carimbado_em"] = agora.empty() ? agora_iso(relogio) : std::string(agora);
  st["origem"] = std::string(origem);
  st["conta_custos"] = std::string(conta_custos);
  st["esquema"] = fm.esquema;
  st["motivo"] = fm.motivo;
  st["motivo_fuso"] = fm.motivo_fuso;
  st["motivo_arquivo"] = fm.motivo_arquivo;
  st["corte"] = Json::array();
  for (const int64_t c : fm.corte) st["corte"].push_back(c);
  st["servidores"] = Json::array();
  for (const auto& s : fm.servidores) st["servidores"].push_back(s);
  st["empresa"] = fm.empresa;
  st["servidor"] = fm.servidor;
  st["conta"] = fm.conta;
  st["conta_rotulo"] = fm.conta_rotulo;
  // An absent offset becomes null, which keeps it distinct from 0, a real offset equal to UTC.
  st["fuso_s"] = py::json_or_null(fm.fuso_s);
  st["medido_em"] = fm.medido_em;
  st["fuso_verao_s"] = py::json_or_null(fm.fuso_verao_s);
  st["fuso_inverno_s"] = py::json_or_null(fm.fuso_inverno_s);
  st["informado"] = fm.informado;
  st["informado_contradiz"] = fm.informado_contradiz;
  return st;
}

Json carimbo_do_fuso(std::string_view simbolo, std::string_view corretora, const platform::Clock& relogio,
                     std::string_view conta_custos, const std::filesystem::path& root, std::string_view agora) {
  // The last argument is `garantir`: a missing scheme is deduced and stored before the stamp is
  // made, so stamping can change the asset's stored data.
  const auto hoje = do_ativo(simbolo, corretora, root, "", true);
  return carimbo_de(hoje ? *hoje : sem_ativo(), relogio, conta_custos, agora, "carimbo");
}

// The version is only tested for truth, not compared with VERSAO_DO_CARIMBO: a stamp with version
// 2 would be read by the same keys, while version 0 counts as no stamp.
bool carimbo_valido(const Json& st) { return st.is_object() && py::truthy(py::member(st, "versao")); }

// Each field is read on its own, so one unusable value falls back to its empty or unknown form
// without rejecting the rest of the stamp.
FusoMinerado do_carimbo(const Json& st) {
  FusoMinerado fm;
  const Json& e = py::member(st, "esquema");
  fm.esquema = std::string(e.is_string() && e.get_ref<const std::string&>() == data::ESQUEMA_NY ? data::ESQUEMA_NY
                                                                                              : data::ESQUEMA_DESCONHECIDO);
  fm.carimbado_em = py::str_or_empty(py::member(st, "carimbado_em"));
  const Json& o = py::member(st, "origem");
  fm.origem = o.is_string() && o.get_ref<const std::string&>() == "derivado" ? "derivado" : "carimbo";
  fm.motivo = py::str_or_empty(py::member(st, "motivo"));
  fm.motivo_fuso = py::str_or_empty(py::member(st, "motivo_fuso"));
  fm.motivo_arquivo = py::str_or_empty(py::member(st, "motivo_arquivo"));
  // The stamp keeps its minutes under the same "corte" key as a manifest's zone object, so the
  // same reader applies its length and range rules here.
  fm.corte = corte(st);
  const Json& ss = py::member(st, "servidores");
  if (ss.is_array()) {
    for (const auto& s : ss) {
      std::string n = data::normal(s);
      if (!n.empty()) fm.servidores.push_back(std::move(n));
    }
  }
  fm.empresa = data::normal(py::member(st, "empresa"));
  fm.servidor = py::str_or_empty(py::member(st, "servidor"));
  fm.conta = py::str_or_empty(py::member(st, "conta"));
  fm.conta_rotulo = py::str_or_empty(py::member(st, "conta_rotulo"));
  fm.fuso_s = int_plausivel(py::member(st, "fuso_s"));
  fm.medido_em = py::str_or_empty(py::member(st, "medido_em"));
  fm.fuso_verao_s = int_plausivel(py::member(st, "fuso_verao_s"));
  fm.fuso_inverno_s = int_plausivel(py::member(st, "fuso_inverno_s"));
  fm.informado = py::str_or_empty(py::member(st, "informado"));
  fm.informado_contradiz = py::truthy(py::member(st, "informado_contradiz"));
  return fm;
}

// Tests look at fm, the stamp as it was, while changes go to the copy c; the scheme and offset
// steps also read c because they depend on what earlier steps filled in, so their order matters.
FusoMinerado completa(const FusoMinerado& fm, const std::optional<FusoMinerado>& hoje_opt) {
  if (!hoje_opt) return fm;
  const FusoMinerado& hoje = *hoje_opt;
  const std::string ny(data::ESQUEMA_NY);
  // The server is stored as the account entry spelled it, so both names are made canonical before
  // they are compared.
  const std::string sm = data::normal(fm.servidor);
  const std::string sh = data::normal(hoje.servidor);
  // A stated zone completes a stamp without servers when today's record has none either.
  if (!fm.conhecido() && hoje.conhecido() && !hoje.informado.empty() && sm.empty() && sh.empty()) {
    return fm.replace([&](FusoMinerado& c) {
      c.esquema = hoje.esquema;
      c.fuso_s = hoje.fuso_s;
      c.medido_em = hoje.medido_em;
      c.motivo = hoje.motivo;
      c.informado = hoje.informado;
      c.informado_contradiz = hoje.informado_contradiz;
      c.motivo_fuso.clear();
      // A cut already in the stamp wins; today's is taken only when all eight stamped entries are
      // negative.
      c.corte = fm.tem_corte() ? fm.corte : hoje.corte;
    });
  }
  // Data of another server never completes a stamp.
  if (sm.empty() || sm != sh) return fm;
  FusoMinerado c = fm;
  bool mudou = false, fixou = false;
  if (!fm.tem_corte() && hoje.tem_corte()) {
    c.corte = hoje.corte;
    // The file reason travels with the cut it describes. Without a new cut, only the "sem_esquema"
    // reason gives way, and only to a different, non-empty one.
    c.motivo_arquivo = hoje.motivo_arquivo;
    mudou = true;
  } else if (fm.motivo_arquivo == "sem_esquema" && !hoje.motivo_arquivo.empty() &&
             hoje.motivo_arquivo != "sem_esquema") {
    c.motivo_arquivo = hoje.motivo_arquivo;
    mudou = true;
  }
  // The New York scheme is adopted only together with a cut, and c.tem_corte() also accepts the
  // one copied just above. Example: a stamp with no scheme and no cut takes both from today's
  // record in one call.
  if (fm.esquema != ny && hoje.esquema == ny && c.tem_corte()) {
    c.esquema = ny;
    c.motivo = hoje.motivo;
    c.esquema_depois = true;
    mudou = fixou = true;
  }
  // The measure is checked against c.esquema, the scheme after the step above, so moving this
  // block up would test it against the old one. `!fm.fuso_s` means absent: a stamped offset of 0
  // is kept.
  if (!fm.fuso_s && hoje.fuso_s &&
      data::medida_confere(c.esquema, hoje.fuso_s, epoca(Json(hoje.medido_em)))) {
    c.fuso_s = hoje.fuso_s;
    c.medido_em = hoje.medido_em;
    c.medido_depois = true;
    // Seasonal offsets are filled one by one: a stamp holding only the summer value keeps it and
    // gains today's winter value.
    c.fuso_verao_s = fm.fuso_verao_s ? fm.fuso_verao_s : hoje.fuso_verao_s;
    c.fuso_inverno_s = fm.fuso_inverno_s ? fm.fuso_inverno_s : hoje.fuso_inverno_s;
    mudou = fixou = true;
  }
  if (fm.empresa.empty() && !hoje.empresa.empty()) {
    c.empresa = hoje.empresa;
    mudou = true;
  }
  // Only a new scheme or offset removes the reason for the unknown zone; gaining just a cut or a
  // company leaves it in place.
  if (mudou && !fm.motivo_fuso.empty() && fixou) c.motivo_fuso.clear();
  return mudou ? c : fm;
}

FusoMinerado fuso_minerado(const Json& rc, const std::filesystem::path& root, bool garantir) {
  const std::string simbolo = py::str_or_empty(py::member(rc, "symbol"));
  const std::string corretora = py::str_or_empty(py::member(rc, "broker"));
  const Json& st = py::member(rc, "fuso");
  if (carimbo_valido(st)) {
    std::optional<FusoMinerado> hoje;
    try {
      // The account named in the stamp is asked for, so that today's record describes the same
      // server where possible; completa rejects it otherwise.
      hoje = do_ativo(simbolo, corretora, root, py::str_or_empty(py::member(st, "conta")), garantir);
    } catch (const std::exception& e) {
      // Today's data is only a completion: the stamp stands without it, and the log says why.
      platform::log::get_logger("quarnet.codegen")
          .log(platform::log::INFO, "time zone of %s at %s not completed from today's data: %s",
               {simbolo, corretora, e.what()});
      hoje.reset();
    }
    return completa(do_carimbo(st), hoje);
  }
  // With no stamp to fall back on, an exception from this lookup goes to the caller, unlike in the
  // branch above.
  const auto r = do_ativo(simbolo, corretora, root, "", garantir);
  if (!r) return sem_ativo("derivado");
  return r->replace([](FusoMinerado& c) { c.origem = "derivado"; });
}

// The execution settings take precedence; the stamp's account is used only when they hold no
// truthy value.
std::string conta_da_mineracao(const Json& rc) {
  const Json& ex = py::member(rc, "exec");
  const Json& c = py::member(ex, "conta_custos");
  if (py::truthy(c)) return py::str_or_empty(c);
  const Json& st = py::member(rc, "fuso");
  if (carimbo_valido(st)) return py::str_or_empty(py::member(st, "conta_custos"));
  return "";
}

Json carimbo_a_gravar(const FusoMinerado& fm, const Json& rc, const platform::Clock& relogio) {
  if (!fm.conhecido()) return nullptr;
  const Json& st = py::member(rc, "fuso");
  if (!carimbo_valido(st)) return carimbo_de(fm, relogio, conta_da_mineracao(rc), "", "derivado");
  // The stored stamp is judged by itself, before any completion, so one that already knows its
  // zone is not rewritten, even if fm has gained more detail.
  if (do_carimbo(st).conhecido()) return nullptr;
  const Json& o = py::member(st, "origem");
  const bool derivado = o.is_string() && o.get_ref<const std::string&>() == "derivado";
  // Account, date and origin are carried over, so the new stamp still tells when the run was first
  // stamped. An empty old date makes carimbo_de use the clock.
  return carimbo_de(fm, relogio, py::str_or_empty(py::member(st, "conta_custos")),
                    py::str_or_empty(py::member(st, "carimbado_em")), derivado ? "derivado" : "carimbo");
}

FusoMinerado fuso_agora(const Json& rc, std::string_view conta, const std::filesystem::path& root,
                        std::string_view lang) {
  // `garantir` is false here, so asking for the current zone does not trigger deducing and storing
  // a scheme.
  const auto r = do_ativo(py::str_or_empty(py::member(rc, "symbol")), py::str_or_empty(py::member(rc, "broker")), root, conta, false, lang);
  return r ? *r : sem_ativo();
}

}  // namespace quarnet::factory::codegen
