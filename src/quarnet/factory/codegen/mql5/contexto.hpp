#pragma once
// What the export decides about the mined broker from the assembly's arguments: the broker's
// volume grid, the strategy's time-zone group and hourly flag, the mined time-zone record rebuilt
// from its flat arguments, and the time-zone note at the head of the source.
#include "quarnet/factory/codegen/fuso_da_ea.hpp"
#include "quarnet/factory/codegen/mql5/render.hpp"

namespace quarnet::factory::codegen::mql5 {

// The mined record from fuso_esquema, fuso_minerado_s, fuso_medido_em, fuso_empresa, fuso_corte
// and fuso_servidores (cut list and server list checked), then the entries of fuso_detalhes whose
// keys are text fields.
FusoMinerado fuso_dos_argumentos(const ExportArgs& a);
// Group and relevance from fuso_grupo when it is 1 or 2, else derived from the genome, the origin
// timeframe and the session settings; the hourly flag from fuso_h1 unless it is none; the volume
// minimum and step graded (both or neither); the note from the time-zone texts (no language, no
// current account).
ContextoDaExportacao contexto_da_exportacao(const genome::Genome& g, const ExportArgs& a);

}  // namespace quarnet::factory::codegen::mql5
