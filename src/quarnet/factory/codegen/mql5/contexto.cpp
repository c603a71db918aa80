/*
 * Settles the loosely typed arguments of an export into the values the MQL5 source is written
 * from. json_de brings arguments to JSON, fuso_dos_argumentos builds the mined time-zone record
 * from them, and contexto_da_exportacao combines that record with the volume grid, the group and
 * the hourly flag. The note is made last, because its texts need the group, the relevance and the
 * record together.
 */
#include "quarnet/factory/codegen/mql5/contexto.hpp"

#include "quarnet/factory/codegen/mql5/fuso.hpp"
#include "quarnet/factory/codegen/mql5/grade.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::codegen::mql5 {

namespace {

// The JSON value of a loose argument (kinds kept: an integer stays an integer).
py::Json json_de(const genome::Value& v) {
  switch (v.type()) {
    case genome::Value::Type::Null: return nullptr;
    case genome::Value::Type::Bool: return v.boolean();
    case genome::Value::Type::Int: return v.as_int();
    case genome::Value::Type::Real: return v.as_double();
    case genome::Value::Type::Text: return v.text();
  }
  return nullptr;
}

}  // namespace

FusoMinerado fuso_dos_argumentos(const ExportArgs& a) {
  FusoMinerado fm;
  const py::Json esquema = json_de(a.fuso_esquema);
  // Only text exactly equal to ESQUEMA_NY is kept; null, numbers and other text become
  // ESQUEMA_DESCONHECIDO. is_string has to be tested first, since get_ref throws on a JSON value
  // of another type.
  fm.esquema = std::string(esquema.is_string() && esquema.get_ref<const std::string&>() == data::ESQUEMA_NY
                               ? data::ESQUEMA_NY
                               : data::ESQUEMA_DESCONHECIDO);
  fm.fuso_s = int_plausivel(a.fuso_minerado_s);
  fm.medido_em = py::str_or_empty(json_de(a.fuso_medido_em));
  fm.empresa = data::normal(json_de(a.fuso_empresa));
  fm.corte = corte_normalizado(a.fuso_corte);
  fm.servidores = lista_de_servidores(a.fuso_servidores);
  return com_detalhes(fm, a.fuso_detalhes);
}

ContextoDaExportacao contexto_da_exportacao(const genome::Genome& g, const ExportArgs& a) {
  ContextoDaExportacao c;
  const auto [vmin, vpasso] = grade_do_volume(a.vol_min_corretora, a.vol_passo_corretora);
  c.vol_min = vmin;
  c.vol_passo = vpasso;

  const std::string tf = py::str_or_empty(json_de(a.origem_timeframe));
  int relevancia = 0;
  const auto grupo = a.fuso_grupo.is_number() || a.fuso_grupo.is_boolean() ? py::float_of_value(a.fuso_grupo)
                                                                            : std::nullopt;
  // The exact comparison comes before the cast, so 1.5 is not cut to 1 but goes to the derived
  // branch. Text such as "1" goes there too, as it is never converted above. A given group also
  // serves as the relevance.
  if (grupo && (*grupo == 1.0 || *grupo == 2.0)) {
    c.grupo = static_cast<int>(*grupo);
    relevancia = c.grupo;
  } else {
    c.grupo = grupo_do_fuso(&g, tf);
    const py::Json sessao = {{"session_hours", json_de(a.session_hours)},
                             {"session_start_hour", json_de(a.session_start_hour)},
                             {"session_end_hour", json_de(a.session_end_hour)},
                             {"friday_close", a.friday_close},
                             {"friday_no_entry_hour", json_de(a.friday_no_entry_hour)}};
    relevancia = relevancia_do_fuso(&g, tf, sessao);
  }
  // Only null falls back to usa_h1; an explicit false is a choice and stays false.
  c.h1 = a.fuso_h1.is_null() ? usa_h1(&g, tf) : py::truthy(a.fuso_h1);

  const FusoMinerado fm = fuso_dos_argumentos(a);
  c.esquema = fm.esquema;
  c.corte = fm.corte;
  // Written into MQL5 literals in their normal form, as the expert advisor compares them.
  for (const auto& s : fm.servidores) c.servidores.push_back(data::normal(s));
  c.empresa = fm.empresa;
  // relogio is dereferenced here without a test, so the caller must have set it.
  const TextosDoFuso t = textos_do_fuso(c.grupo, fm, *a.relogio, {}, nullptr, nullptr, relevancia, &g, tf);
  c.nota = nota_do_fuso(t.chip, t.linhas, t.nota);
  return c;
}

}  // namespace quarnet::factory::codegen::mql5
