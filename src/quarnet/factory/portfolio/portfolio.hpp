#pragma once
// Stateless helpers for portfolios and the price files behind them.
#include <string>
#include <utility>
#include <vector>

namespace quarnet::factory::portfolio {

// Signature of a set of price files and the date of the newest one. Distinct non-empty paths in
// code-point order, each "path|size|mtime" (whole seconds, truncated) or "path|sumido" when its
// status cannot be read, joined by ";". The date is the local calendar date (YYYY-MM-DD) of the
// newest modification time, "" when no file could be read. Reads metadata only.
std::pair<std::string, std::string> assinatura_dos_dados(const std::vector<std::string>& caminhos);

}  // namespace quarnet::factory::portfolio
