#pragma once
// The mining start's assembly: from a validated request and the chosen account's costs, the blocks
// mining may use, the generation constraints, the execution overrides, the funnel configuration,
// the cleaned result filters and the warnings to show.
#include <memory>
#include <string>
#include <vector>

#include "quarnet/app/server/modelos.hpp"
#include "quarnet/app/server/traducao.hpp"
#include "quarnet/factory/funnel/pipeline.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::app::server {

struct ConfigDaMineracao {
  std::vector<std::string> only;
  py::Json restricoes = py::Json::object();
  py::Json execucao = py::Json::object();
  std::shared_ptr<factory::funnel::FunnelConfig> funil;
  py::Json filtros = py::Json::array();
  std::vector<Aviso> avisos;
};

// The blocks of the preset `preset` ("" and "todos": every block); 400 "erro.preset_desconhecido"
// (preset) for an unknown one.
std::vector<std::string> blocos_do_preset(const std::string& preset);

// Throws i18n::ErroDeTela 400 "erro.preset_desconhecido" (preset) for an unknown preset. Contract details
// that cannot be read ends that step (what was set stays), is logged and adds the warning
// "job.spec.ilegivel" (ativo, erro).
ConfigDaMineracao montar_mineracao(const MineIn& body, const py::Json& conta);

}  // namespace quarnet::app::server
