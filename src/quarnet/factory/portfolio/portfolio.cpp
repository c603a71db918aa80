#include "quarnet/factory/portfolio/portfolio.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "quarnet/py/time.hpp"

namespace quarnet::factory::portfolio {

std::pair<std::string, std::string> assinatura_dos_dados(const std::vector<std::string>& caminhos) {
  std::vector<std::string> paths;
  for (const std::string& p : caminhos)
    if (!p.empty()) paths.push_back(p);
  // Byte order of UTF-8 text is code-point order.
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  std::string sig;
  double mais_novo = 0.0;
  py::TimeNs mais_novo_ns = 0;
  for (const std::string& p : paths) {
    if (!sig.empty()) sig += ';';
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) {
      sig += p + "|sumido";
      continue;
    }
    const py::TimeNs ns = static_cast<py::TimeNs>(st.st_mtim.tv_sec) * py::kNsPerSecond + st.st_mtim.tv_nsec;
    const double secs = static_cast<double>(ns) / 1e9;
    // int(st_mtime): truncated toward zero.
    const auto whole = static_cast<int64_t>(std::trunc(secs));
    sig += p + "|" + std::to_string(static_cast<int64_t>(st.st_size)) + "|" + std::to_string(whole);
    if (secs > mais_novo) {
      mais_novo = secs;
      mais_novo_ns = ns;
    }
  }
  std::string data;
  if (mais_novo != 0.0)
    data = py::format_iso_date(mais_novo_ns + static_cast<py::TimeNs>(py::local_utc_offset_s(mais_novo_ns)) * py::kNsPerSecond);
  return {sig, data};
}

}  // namespace quarnet::factory::portfolio
