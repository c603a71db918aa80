// The broker-server time zone of an asset, from its manifest, its accounts, the server registry,
// sibling assets on the same servers and a zone the user stated.
#include <algorithm>
#include <cmath>

#include "quarnet/factory/codegen/fuso_da_ea.hpp"
#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/contas.hpp"
#include "quarnet/factory/data/datafolder.hpp"
#include "quarnet/factory/data/esquema.hpp"
#include "quarnet/py/time.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::codegen {

namespace fs = std::filesystem;
using py::Json;

int64_t agora_s(const platform::Clock& relogio) { return static_cast<int64_t>(std::floor(relogio.now())); }

std::string agora_iso(const platform::Clock& relogio) {
  return py::strftime(agora_s(relogio) * py::kNsPerSecond, "%Y-%m-%dT%H:%M:%S+00:00");
}

FusoMinerado do_manifesto(const Json& man_in, const std::vector<std::shared_ptr<const Json>>& irmaos,
                          const Json& fusos_in, std::string_view conta, std::string_view lang) {
  static const Json vazio = Json::object();
  const Json& man = man_in.is_object() ? man_in : vazio;
  const Json& fusos = fusos_in.is_object() ? fusos_in : vazio;
  const Json& info_m = py::member(man, "fuso");
  const Json& info = info_m.is_object() ? info_m : vazio;
  const std::string ny(data::ESQUEMA_NY);

  std::string esquema = esquema_do_arquivo(man);
  std::string motivo_arquivo;
  if (info.empty()) {
    motivo_arquivo = "sem_esquema";
  } else {
    motivo_arquivo = py::str_or_empty(py::member(info, "motivo"));
    if (!py::member(info, "corte").is_array()) motivo_arquivo = "sem_esquema";
  }
  std::string motivo;
  if (esquema != ny) {
    motivo = py::str_or_empty(py::member(info, "motivo"));
    if (motivo.empty()) motivo = "sem_esquema";
  }

  const Json& todas = data::do_manifesto(man);
  const std::string ref = data::referencia(man);
  // The chosen account: the one asked for, else the reference, else the smallest key.
  std::string chave;
  if (todas.contains(std::string(conta))) {
    chave = std::string(conta);
  } else if (todas.contains(ref)) {
    chave = ref;
  }
  const Json* entrada = nullptr;
  if (!chave.empty() && !todas[chave].is_null()) entrada = &todas[chave];
  if (!entrada && !todas.empty()) {
    auto menor = todas.begin();
    for (auto it = todas.begin(); it != todas.end(); ++it)
      if (it.key() < menor.key()) menor = it;
    chave = menor.key();
    entrada = &menor.value();
  }
  const Json& e = (entrada && entrada->is_object()) ? *entrada : vazio;
  const std::string servidor = py::str_or_empty(py::member(e, "servidor"));

  // Accounts in order of authority for the firm name: the reference first, then the others by
  // measuring time, latest first.
  std::vector<const Json*> ordem;
  if (!ref.empty() && todas.contains(ref)) ordem.push_back(&todas[ref]);
  std::vector<std::pair<std::string, const Json*>> outras;
  for (auto it = todas.begin(); it != todas.end(); ++it) {
    if (it.key() == ref || !it.value().is_object()) continue;
    outras.emplace_back(py::str_or_empty(py::member(it.value(), "fuso_medido_em")), &it.value());
  }
  std::stable_sort(outras.begin(), outras.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [k, v] : outras) ordem.push_back(v);

  const std::vector<std::string> meus = servidores(man);
  std::string empresa;
  for (const Json* o : ordem) {
    if (!o->is_object()) continue;
    empresa = py::str_or_empty(py::member(*o, "empresa"));
    if (!empresa.empty()) break;
  }
  if (empresa.empty()) {
    for (const auto& s : meus) {
      empresa = py::str_or_empty(py::member(py::member(fusos, s), "empresa"));
      if (!empresa.empty()) break;
    }
  }

  const std::vector<Medida> meds = medidas(man, fusos, data::normal(servidor));
  std::optional<int64_t> fuso_s;
  std::string quando;
  if (!meds.empty()) fuso_s = meds.front().fuso, quando = meds.front().quando;
  std::optional<int64_t> verao, inverno;
  for (const auto& m : meds) {
    if (!verao && m.verao) verao = m.verao;
    if (!inverno && m.inverno) inverno = m.inverno;
  }

  // Two-season proof: one record holding the New York close offsets of both seasons.
  auto prova = [&](const Json& r) {
    return r.is_object() && int_plausivel(py::member(r, "fuso_verao_s")) == data::NY_MAIS - 14400 &&
           int_plausivel(py::member(r, "fuso_inverno_s")) == data::NY_MAIS - 18000;
  };
  bool duas_estacoes = false;
  for (const auto& r : todas) duas_estacoes = duas_estacoes || prova(r);
  for (const auto& s : meus) duas_estacoes = duas_estacoes || prova(py::member(fusos, s));

  bool descartada = false;
  if (esquema != ny) {
    bool herdado = false;
    if (!meus.empty()) {
      for (const auto& irmao : irmaos) {
        if (!irmao || !irmao->is_object() || esquema_do_arquivo(*irmao) != ny) continue;
        const auto deles = servidores(*irmao);
        for (const auto& s : deles) herdado = herdado || std::binary_search(meus.begin(), meus.end(), s);
        if (herdado) break;
      }
    }
    if (herdado) {
      esquema = ny, motivo = "herdado_do_servidor";
    } else if (duas_estacoes) {
      esquema = ny, motivo = "medido_nas_duas_estacoes";
    }
  }
  if (esquema == ny) {
    const Medida* boa = nullptr;
    for (const auto& m : meds) {
      if (data::medida_confere(ny, m.fuso, epoca(Json(m.quando)))) {
        boa = &m;
        break;
      }
    }
    descartada = !meds.empty() && boa != &meds.front();
    fuso_s = boa ? std::optional<int64_t>(boa->fuso) : std::nullopt;
    quando = boa ? boa->quando : std::string();
  }

  std::string informado;
  bool contradiz = false;
  const Json& inf_m = py::member(man, "fuso_informado");
  const Json& inf = inf_m.is_object() ? inf_m : vazio;
  const Json& inf_esquema = py::member(inf, "esquema");
  const bool inf_ny = inf_esquema.is_string() && inf_esquema.get_ref<const std::string&>() == ny;
  const auto inf_fuso = int_plausivel(py::member(inf, "fuso_s"));
  const bool inf_fixo = inf_esquema.is_string() && inf_esquema.get_ref<const std::string&>() == "fixo" && inf_fuso;
  if (inf_ny || inf_fixo) {
    const Json& origem = py::member(inf, "origem");
    informado = (origem.is_string() && origem.get_ref<const std::string&>() == "dados") ? "dados" : "importacao";
    motivo = "informado";
    quando.clear();
    if (inf_ny) {
      esquema = ny;
      fuso_s.reset();
    } else {
      contradiz = esquema_do_arquivo(man) == ny;
      esquema = std::string(data::ESQUEMA_DESCONHECIDO);
      fuso_s = inf_fuso;
    }
    descartada = false;
  }

  std::string motivo_fuso;
  if (esquema != ny && !fuso_s) motivo_fuso = servidor.empty() ? "sem_conta" : "sem_medida";

  FusoMinerado fm;
  fm.esquema = esquema;
  fm.fuso_s = fuso_s;
  fm.medido_em = quando;
  fm.empresa = data::normal(empresa);
  fm.motivo = motivo;
  fm.corte = corte(info);
  fm.servidores = meus;
  fm.medida_descartada = descartada;
  fm.servidor = servidor;
  fm.conta = chave;
  fm.conta_rotulo = rotulo_da_conta(e, lang);
  fm.motivo_fuso = motivo_fuso;
  fm.motivo_arquivo = motivo_arquivo;
  fm.fuso_verao_s = verao;
  fm.fuso_inverno_s = inverno;
  fm.informado = informado;
  fm.informado_contradiz = contradiz;
  return fm;
}

std::vector<std::shared_ptr<const Json>> manifestos_irmaos(const fs::path& root, const fs::path& este) {
  // Entries are root/<name>; the own folder is the one whose normalised absolute path equals this
  // folder's (names are case-sensitive here), so only names need comparing under the same root.
  const fs::path proprio = data::caminho_normal(este);
  const bool mesma_raiz = proprio.parent_path() == data::caminho_normal(root);
  const std::string nome_proprio = proprio.filename().string();
  std::vector<std::pair<std::string, bool>> nomes;  // full path, is a folder
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    if (n.empty() || n[0] == '.' || n.find("__") == std::string::npos) continue;
    if (mesma_raiz && n == nome_proprio) continue;
    std::error_code e2;
    nomes.emplace_back(it->path().string(), it->is_directory(e2));
  }
  std::sort(nomes.begin(), nomes.end());
  std::vector<std::shared_ptr<const Json>> out;
  out.reserve(nomes.size());
  for (const auto& [p, pasta] : nomes) {
    if (!pasta) continue;
    auto m = data::ler_json_lembrado(fs::path(p) / "manifest.json");
    if (m && m->is_object()) out.push_back(std::move(m));
  }
  return out;
}

std::optional<FusoMinerado> do_ativo(std::string_view simbolo, std::string_view corretora, const fs::path& root,
                                     std::string_view conta, bool garantir, std::string_view lang) {
  if (simbolo.empty() || corretora.empty()) return std::nullopt;
  const fs::path d = data::asset_dir(simbolo, corretora, root);
  std::shared_ptr<const Json> man;
  if (garantir) {
    man = std::make_shared<const Json>(data::garantir_esquema(simbolo, corretora, root));
  } else {
    man = data::ler_json_lembrado(d / "manifest.json");
  }
  if (!man || !man->is_object()) return std::nullopt;
  const fs::path raiz = root.empty() ? data::data_dir() : root;
  static const Json vazio = Json::object();
  const auto fusos = data::ler_json_lembrado(data::arquivo_de_fusos(root));
  // Siblings only matter to a manifest without a stored New York scheme that names servers; skip
  // listing the data folder otherwise (the record is the same).
  std::vector<std::shared_ptr<const Json>> irmaos;
  if (esquema_do_arquivo(*man) != data::ESQUEMA_NY && !servidores(*man).empty()) irmaos = manifestos_irmaos(raiz, d);
  return do_manifesto(*man, irmaos, fusos && fusos->is_object() ? *fusos : vazio, conta, lang);
}

}  // namespace quarnet::factory::codegen
