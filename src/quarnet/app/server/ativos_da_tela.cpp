// What the data routes ask beside the data package: the installed assets as the screens list
// them, the period measure of an entry of that list, and a folder shown in the file manager.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "quarnet/app/server/internos.hpp"
#include "quarnet/app/server/registros.hpp"
#include "quarnet/factory/data/aba_do_ativo.hpp"
#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/export_check.hpp"
#include "quarnet/factory/funnel/crossmarket.hpp"
#include "quarnet/factory/indicators/cache_measures.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::app::server {

namespace fs = std::filesystem;

// Shows a folder in the desktop's file manager: xdg-open with the path as its one argument (no
// shell), not waited for (a detached thread collects the child). Returns 0 or the error number.
int abrir_no_gerenciador(const std::string& pasta) {
  pid_t pid = 0;
  std::string programa = "xdg-open";
  char* argv[] = {programa.data(), const_cast<char*>(pasta.c_str()), nullptr};
  const int erro = ::posix_spawnp(&pid, programa.c_str(), nullptr, nullptr, argv, ::environ);
  if (erro != 0) return erro;
  std::thread([pid] {
    int st = 0;
    ::waitpid(pid, &st, 0);
  }).detach();
  return 0;
}

// The installed assets for the screens, each with its base asset, catalogue tab and icon (computed
// on the records in memory; no manifest is written).
Json lista_de_ativos() {
  const std::string pasta = pasta_de_dados();
  Json lista = factory::data::list_assets();
  for (Json& a : lista) {
    const auto texto = [&](const char* k) { return py::str_or_empty(py::member(a, k)); };
    a["ativo_base"] = factory::funnel::crossmarket::ativo_base(texto("symbol"), texto("broker"), pasta);
    a.update(factory::data::aba_e_icone(texto("symbol"), texto("mt5_path")));
  }
  return lista;
}

// The period measure of the series of an entry of the asset list (an installed asset or a loose
// file), or {"ok": false} for any lookup or measuring failure (no such asset, a bad timeframe, a file
// without times): the wizard asks while the user is still choosing and shows nothing rather than an
// error.
Json medidas_periodo(const Json& q) {
  try {
    const auto s = [&](const char* k) { return q.at(k).get<std::string>(); };
    const fs::path arquivo = factory::data::resolve_listed(s("symbol"), s("broker"), s("timeframe"));
    std::error_code ec;
    if (arquivo.empty() || !fs::exists(arquivo, ec)) return Json{{"ok", false}};
    Json m =
        factory::indicators::medir_periodo(arquivo, s("timeframe"), s("date_from"), s("date_to"))->to_json();
    // The Market station says a window too short to mine before Start refuses it.
    if (m.value("ok", false)) m["min_barras"] = static_cast<int64_t>(factory::data::MIN_MINING_BARS);
    return m;
  } catch (const std::exception&) {
    return Json{{"ok", false}};
  }
}

}  // namespace quarnet::app::server
