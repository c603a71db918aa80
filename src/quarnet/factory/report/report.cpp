#include "quarnet/factory/report/report.hpp"

namespace quarnet::factory::report {

py::Json build_report(const genome::Genome&, const data::OhlcvView&,
                      const std::optional<backtest::ExecConfig>&, const ReportOptions&) {
  throw ReportNotYetAvailable();
}

}  // namespace quarnet::factory::report
