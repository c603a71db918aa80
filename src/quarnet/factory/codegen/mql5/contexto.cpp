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
const py::Json& json_de(const py::Json& v) { return v; }

}  // namespace

FusoMinerado fuso_dos_argumentos(const ExportArgs& a) {
  FusoMinerado fm;
  const py::Json esquema = json_de(a.fuso_esquema);
  fm.esquema = std::string(esquema.is_string() && esquema.get_ref<const std::string&>() == data::ESQUEMA_NY
                               ? data::ESQUEMA_NY
                               : data::ESQUEMA_DESCONHECIDO);
  fm.fuso_s = int_plausivel(json_de(a.fuso_minerado_s));
  fm.medido_em = py::str_or_empty(json_de(a.fuso_medido_em));
  fm.empresa = data::normal(json_de(a.fuso_empresa));
  fm.corte = corte_normalizado(a.fuso_corte);
  fm.servidores = lista_de_servidores(a.fuso_servidores);
  return com_detalhes(fm, a.fuso_detalhes);
}

}  // namespace quarnet::factory::codegen::mql5
