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

namespace {

const Json& vazio() {
  static const Json v = Json::object();
  return v;
}

const Json& objeto_ou_vazio(const Json& v) { return v.is_object() ? v : vazio(); }

// The zone of one manifest: the file's scheme and its reasons, the chosen account and its server,
// the firm, the measures, then the scheme inherited from a sibling or proved by a two-season
// record, the measure that agrees with it, and a zone the user stated, which overrides them.
class FusoDoManifesto {
 public:
  FusoDoManifesto(const Json& man_in, const std::vector<std::shared_ptr<const Json>>& irmaos, const Json& fusos_in,
                  std::string_view conta, std::string_view lang)
      : man_(objeto_ou_vazio(man_in)),
        fusos_(objeto_ou_vazio(fusos_in)),
        info_(objeto_ou_vazio(py::member(man_, "fuso"))),
        irmaos_(irmaos),
        lang_(lang),
        ny_(data::ESQUEMA_NY),
        todas_(data::do_manifesto(man_)),
        ref_(data::referencia(man_)) {
    esquema_e_motivos();
    escolher_conta(conta);
    meus_ = servidores(man_);
    empresa_ = empresa();
    medir();
    if (esquema_ != ny_) herdar_ou_provar();
    if (esquema_ == ny_) conferir_a_medida();
    informado();
  }

  FusoMinerado registro() const {
    std::string motivo_fuso;
    if (esquema_ != ny_ && !fuso_s_) motivo_fuso = servidor_.empty() ? "sem_conta" : "sem_medida";
    FusoMinerado fm;
    fm.esquema = esquema_;
    fm.fuso_s = fuso_s_;
    fm.medido_em = quando_;
    fm.empresa = data::normal(empresa_);
    fm.motivo = motivo_;
    fm.corte = corte(info_);
    fm.servidores = meus_;
    fm.medida_descartada = descartada_;
    fm.servidor = servidor_;
    fm.conta = chave_;
    fm.conta_rotulo = rotulo_da_conta(*e_, lang_);
    fm.motivo_fuso = motivo_fuso;
    fm.motivo_arquivo = motivo_arquivo_;
    fm.fuso_verao_s = verao_;
    fm.fuso_inverno_s = inverno_;
    fm.informado = informado_;
    fm.informado_contradiz = contradiz_;
    return fm;
  }

 private:
  void esquema_e_motivos() {
    esquema_ = esquema_do_arquivo(man_);
    if (info_.empty()) {
      motivo_arquivo_ = "sem_esquema";
    } else {
      motivo_arquivo_ = py::str_or_empty(py::member(info_, "motivo"));
      if (!py::member(info_, "corte").is_array()) motivo_arquivo_ = "sem_esquema";
    }
    if (esquema_ != ny_) {
      motivo_ = py::str_or_empty(py::member(info_, "motivo"));
      if (motivo_.empty()) motivo_ = "sem_esquema";
    }
  }

  // The chosen account: the one asked for, else the reference, else the smallest key.
  void escolher_conta(std::string_view conta) {
    if (todas_.contains(std::string(conta))) {
      chave_ = std::string(conta);
    } else if (todas_.contains(ref_)) {
      chave_ = ref_;
    }
    const Json* entrada = nullptr;
    if (!chave_.empty() && !todas_[chave_].is_null()) entrada = &todas_[chave_];
    if (!entrada && !todas_.empty()) {
      auto menor = todas_.begin();
      for (auto it = todas_.begin(); it != todas_.end(); ++it)
        if (it.key() < menor.key()) menor = it;
      chave_ = menor.key();
      entrada = &menor.value();
    }
    e_ = (entrada && entrada->is_object()) ? entrada : &vazio();
    servidor_ = py::str_or_empty(py::member(*e_, "servidor"));
  }

  // The firm's name: from the accounts in order of authority (the reference first, then the
  // others by measuring time, latest first), else from the registry's record of a server.
  std::string empresa() const {
    std::vector<const Json*> ordem;
    if (!ref_.empty() && todas_.contains(ref_)) ordem.push_back(&todas_[ref_]);
    std::vector<std::pair<std::string, const Json*>> outras;
    for (auto it = todas_.begin(); it != todas_.end(); ++it) {
      if (it.key() == ref_ || !it.value().is_object()) continue;
      outras.emplace_back(py::str_or_empty(py::member(it.value(), "fuso_medido_em")), &it.value());
    }
    std::stable_sort(outras.begin(), outras.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [k, v] : outras) ordem.push_back(v);
    std::string empresa;
    for (const Json* o : ordem) {
      if (!o->is_object()) continue;
      empresa = py::str_or_empty(py::member(*o, "empresa"));
      if (!empresa.empty()) break;
    }
    if (empresa.empty()) {
      for (const auto& s : meus_) {
        empresa = py::str_or_empty(py::member(py::member(fusos_, s), "empresa"));
        if (!empresa.empty()) break;
      }
    }
    return empresa;
  }

  // The measures of the chosen server: the first gives the zone, the first of each season its offset.
  void medir() {
    meds_ = medidas(man_, fusos_, data::normal(servidor_));
    if (!meds_.empty()) fuso_s_ = meds_.front().fuso, quando_ = meds_.front().quando;
    for (const auto& m : meds_) {
      if (!verao_ && m.verao) verao_ = m.verao;
      if (!inverno_ && m.inverno) inverno_ = m.inverno;
    }
  }

  // Two-season proof: one record holding the New York close offsets of both seasons.
  bool duas_estacoes() const {
    const auto prova = [&](const Json& r) {
      return r.is_object() && int_plausivel(py::member(r, "fuso_verao_s")) == data::NY_MAIS - 14400 &&
             int_plausivel(py::member(r, "fuso_inverno_s")) == data::NY_MAIS - 18000;
    };
    bool duas = false;
    for (const auto& r : todas_) duas = duas || prova(r);
    for (const auto& s : meus_) duas = duas || prova(py::member(fusos_, s));
    return duas;
  }

  // Without a stored New York scheme: inherited from a sibling asset on one of the same servers
  // that has it, else proved by a two-season record.
  void herdar_ou_provar() {
    const bool duas = duas_estacoes();
    bool herdado = false;
    if (!meus_.empty()) {
      for (const auto& irmao : irmaos_) {
        if (!irmao || !irmao->is_object() || esquema_do_arquivo(*irmao) != ny_) continue;
        const auto deles = servidores(*irmao);
        for (const auto& s : deles) herdado = herdado || std::binary_search(meus_.begin(), meus_.end(), s);
        if (herdado) break;
      }
    }
    if (herdado) {
      esquema_ = ny_, motivo_ = "herdado_do_servidor";
    } else if (duas) {
      esquema_ = ny_, motivo_ = "medido_nas_duas_estacoes";
    }
  }

  // Under the New York scheme the zone is the first measure that agrees with it at its time.
  void conferir_a_medida() {
    const Medida* boa = nullptr;
    for (const auto& m : meds_) {
      if (data::medida_confere(ny_, m.fuso, epoca(Json(m.quando)))) {
        boa = &m;
        break;
      }
    }
    descartada_ = !meds_.empty() && boa != &meds_.front();
    fuso_s_ = boa ? std::optional<int64_t>(boa->fuso) : std::nullopt;
    quando_ = boa ? boa->quando : std::string();
  }

  // A zone the user stated (New York's scheme, or a fixed offset) replaces what was found.
  void informado() {
    const Json& inf = objeto_ou_vazio(py::member(man_, "fuso_informado"));
    const Json& inf_esquema = py::member(inf, "esquema");
    const bool inf_ny = inf_esquema.is_string() && inf_esquema.get_ref<const std::string&>() == ny_;
    const auto inf_fuso = int_plausivel(py::member(inf, "fuso_s"));
    const bool inf_fixo = inf_esquema.is_string() && inf_esquema.get_ref<const std::string&>() == "fixo" && inf_fuso;
    if (!inf_ny && !inf_fixo) return;
    const Json& origem = py::member(inf, "origem");
    informado_ = (origem.is_string() && origem.get_ref<const std::string&>() == "dados") ? "dados" : "importacao";
    motivo_ = "informado";
    quando_.clear();
    if (inf_ny) {
      esquema_ = ny_;
      fuso_s_.reset();
    } else {
      contradiz_ = esquema_do_arquivo(man_) == ny_;
      esquema_ = std::string(data::ESQUEMA_DESCONHECIDO);
      fuso_s_ = inf_fuso;
    }
    descartada_ = false;
  }

  const Json& man_;
  const Json& fusos_;
  const Json& info_;
  const std::vector<std::shared_ptr<const Json>>& irmaos_;
  const std::string_view lang_;
  const std::string ny_;
  const Json& todas_;
  const std::string ref_;

  std::string esquema_, motivo_arquivo_, motivo_;
  std::string chave_, servidor_;
  const Json* e_ = nullptr;  // the chosen account's entry, or an empty object
  std::vector<std::string> meus_;
  std::string empresa_;
  std::vector<Medida> meds_;
  std::optional<int64_t> fuso_s_;
  std::string quando_;
  std::optional<int64_t> verao_, inverno_;
  bool descartada_ = false;
  std::string informado_;
  bool contradiz_ = false;
};

}  // namespace

FusoMinerado do_manifesto(const Json& man_in, const std::vector<std::shared_ptr<const Json>>& irmaos,
                          const Json& fusos_in, std::string_view conta, std::string_view lang) {
  return FusoDoManifesto(man_in, irmaos, fusos_in, conta, lang).registro();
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
