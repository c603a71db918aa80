#pragma once
// The mined time-zone record rebuilt from the assembly's flat arguments (the export context
// itself is contexto_da_exportacao in render.hpp).
#include "quarnet/factory/codegen/fuso_da_ea.hpp"
#include "quarnet/factory/codegen/mql5/render.hpp"

namespace quarnet::factory::codegen::mql5 {

// The mined record from fuso_esquema, fuso_minerado_s, fuso_medido_em, fuso_empresa, fuso_corte
// and fuso_servidores (cut list and server list checked), then the entries of fuso_detalhes whose
// keys are text fields.
FusoMinerado fuso_dos_argumentos(const ExportArgs& a);

}  // namespace quarnet::factory::codegen::mql5
