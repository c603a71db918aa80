#include "quarnet/factory/data/assets.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/files.hpp"
#include "quarnet/factory/data/csv.hpp"
#include "quarnet/factory/data/csv_write.hpp"
#include "quarnet/factory/data/datafolder.hpp"
#include "quarnet/factory/data/resample.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::factory::data {
namespace fs = std::filesystem;

std::string slug(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    py::decode_utf8(s, i);
    const std::string_view cp = s.substr(start, i - start);
    if (py::isalnum(cp)) out.append(cp);
  }
  return out.empty() ? "x" : out;
}

std::string asset_id(std::string_view symbol, std::string_view broker) {
  return py::upper(slug(symbol)) + std::string(SEP) + slug(broker);
}

std::pair<std::string, std::string> split_id(std::string_view aid) {
  const auto p = aid.find(SEP);
  if (p == std::string_view::npos) return {std::string(aid), "?"};
  return {std::string(aid.substr(0, p)), std::string(aid.substr(p + SEP.size()))};
}

namespace {
fs::path root_or_default(const fs::path& root) { return root.empty() ? data_dir() : root; }
}  // namespace

fs::path asset_dir(std::string_view symbol, std::string_view broker, const fs::path& root) {
  return root_or_default(root) / asset_id(symbol, broker);
}

py::Json read_manifest(const fs::path& d) {
  const fs::path p = d / "manifest.json";
  std::error_code ec;
  if (!fs::exists(p, ec)) return nullptr;
  try {
    std::ifstream in(p, std::ios::binary);
    if (!in) return nullptr;
    std::ostringstream ss;
    ss << in.rdbuf();
    return py::loads(ss.str());
  } catch (const std::exception&) {
    return nullptr;
  }
}

void write_manifest(const fs::path& d, const py::Json& data) {
  platform::AtomicFile out((d / "manifest.json").string(), platform::AtomicFile::Options{.temp_prefix = ".manifest-"});
  out.append(py::dumps(data, py::DumpOptions{.ensure_ascii = false, .indent = 2}));
  out.commit([](const std::string& tmp, const std::string& target) { trocar_arquivo(tmp, target); });
}

fs::path asset_cache_dir(const fs::path& root) {
  const fs::path c = root / "_cache";
  fs::create_directories(c);
  return c;
}

fs::path resolve(std::string_view symbol, std::string_view broker, std::string_view timeframe, const fs::path& root) {
  const fs::path r = root_or_default(root);
  bool known = false;
  for (auto tf : kTfNames) known = known || tf == timeframe;
  if (!known) throw i18n::ErroDeTela("erro.tf_invalido", py::Json{{"tf", std::string(timeframe)}});
  const fs::path m1 = asset_dir(symbol, broker, r) / "M1.csv";
  std::error_code ec;
  if (!fs::exists(m1, ec)) throw i18n::ErroDeTela("erro.ativo_sem_dados", py::Json{{"ativo", asset_id(symbol, broker)}});
  if (timeframe == "M1") return m1;
  const fs::path cache = asset_cache_dir(r) / (asset_id(symbol, broker) + "_" + std::string(timeframe) + ".csv");
  if (fs::exists(cache, ec) && fs::last_write_time(cache) >= fs::last_write_time(m1)) return cache;
  const Ohlcv minutes = read_ohlcv(m1);
  write_ohlcv(resample_ohlcv(minutes, timeframe), cache);
  return cache;
}

void clear_cache(std::string_view prefix, const fs::path& root) {
  const fs::path c = root / "_cache";
  std::error_code ec;
  if (!fs::is_directory(c, ec)) return;
  const std::string head = std::string(prefix) + "_";
  for (fs::directory_iterator it(c, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() >= head.size() + 4 && name.compare(0, head.size(), head) == 0 &&
        name.compare(name.size() - 4, 4, ".csv") == 0) {
      std::error_code rm;
      fs::remove(it->path(), rm);
    }
  }
}

}  // namespace quarnet::factory::data
