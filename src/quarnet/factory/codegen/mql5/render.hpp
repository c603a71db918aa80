#pragma once
// Assembly of one exported expert advisor: validate the strategy and the run's settings, emit the
// strategy's expressions on one emitter, choose the variant blocks and helper fragments, and fill
// the template.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "quarnet/factory/codegen/mql5/emitter.hpp"
#include "quarnet/factory/genome/exec_modes.hpp"
#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::codegen::mql5 {

// The run's settings, the mined contract, the mined time zone and the data's origin, with the
// defaults an export uses when a setting is not given. Numbers keep the kind they were given in
// (an integer prints as one); "none" is a null Value.
struct ExportArgs {
  std::string name = "QN_Strategy";
  int64_t magic = 5000001;
  // The identity of the bank the magic number was formed from with the strategy's number ("": the
  // magic number is given as it stands, and the header does not explain it).
  std::string banco;
  // The bank's identity could not be read, so the magic number is the old 5000000 + the strategy's
  // number, which another bank's advisors may share: the header and the journal say so.
  bool magico_sem_banco = false;
  int64_t numero = 0;
  genome::Value lots = 0.01;
  genome::StopModeText sl_mode = genome::StopMode::Atr;
  genome::TargetModeText tp_mode = genome::TargetMode::Rr;
  genome::Value session_start_hour = 0;
  genome::Value session_end_hour = 24;
  genome::Value session_hours = "";
  bool friday_close = false;
  genome::Value friday_close_hour = 20;
  genome::Value trail_activation_atr = 1.0;
  genome::Value be_activation_atr = 1.5;
  bool use_trailing = false;
  genome::Value exec_trail_atr = 1.5;
  bool use_break_even = false;
  genome::Value exec_be_buffer_atr = 0.0;
  genome::SizingText sizing = genome::Sizing::Fixed;
  genome::Value capital = 1000.0;
  genome::Value risk_pct = 1.0;
  genome::Value risk_money = 100.0;
  genome::Value min_lot = 0.01;
  genome::Value max_lot = 100.0;
  genome::Value floor_lot = 0.0;
  genome::Value lot_step = 0.01;
  genome::Value min_stop_points = 0.0;
  genome::Value max_risk_money = 0.0;
  genome::Value max_hold_days = 0;
  genome::Value friday_no_entry_hour = 24;
  std::string platform = "mt5_hedge";
  genome::Value peer_symbol = "";
  py::Json tick_size = 0.01;              // null: unknown contract
  py::Json point_value = 100.0;           // null: unknown contract
  genome::Value account_currency = "";
  py::Json vol_min_corretora;             // null
  py::Json vol_passo_corretora;           // null
  py::Json fuso_grupo;                    // null: derived
  genome::Value fuso_esquema = "desconhecido";
  py::Json fuso_minerado_s;               // null
  genome::Value fuso_medido_em = "";
  genome::Value fuso_empresa = "";
  py::Json fuso_corte;                    // null: eight times -1
  py::Json fuso_servidores = py::Json::array();
  py::Json fuso_h1;                       // null: derived
  py::Json fuso_detalhes;                 // null or an object
  genome::Value origem_symbol = "";
  genome::Value origem_timeframe = "";
  genome::Value origem_de = "";
  genome::Value origem_ate = "";
  genome::Value ideia_base = "";
  // The clock of the time-zone note (today's New York season).
  const platform::Clock* relogio = &platform::system_clock();
};

// What the export context decides from the arguments about the mined broker: the broker's
// volume grid and the mined time zone, ready to be written.
struct ContextoDaExportacao {
  std::optional<double> vol_min;     // both or neither
  std::optional<double> vol_passo;
  int grupo = 2;                     // time-zone group, 1 or 2
  bool h1 = false;                   // the strategy reads H1 bars
  std::string esquema = "desconhecido";
  std::array<int64_t, 8> corte = {-1, -1, -1, -1, -1, -1, -1, -1};
  std::vector<std::string> servidores;  // normal forms
  std::string empresa;                  // normal form
  std::string nota;                     // header paragraph of the time zone
};

// Rising edge of a condition: true on the closed bar where it holds and did not one bar earlier.
std::string edge(Emitter& em, const genome::NodePtr& node);

// The expert-advisor source of one strategy with its context decided. UnsupportedIndicator
// (translated) when the strategy cannot be exported faithfully or a setting is invalid.
std::string montar_mq5(const genome::Genome& genome, const ExportArgs& args, const ContextoDaExportacao& contexto);

// The expert-advisor source of one strategy: montar_mq5 over contexto_da_exportacao (contexto.hpp).
std::string render_mq5(const genome::Genome& genome, const ExportArgs& args = {});

}  // namespace quarnet::factory::codegen::mql5
