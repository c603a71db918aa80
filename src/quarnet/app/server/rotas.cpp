// The route table, in registration order, and the handlers of the routes this server answers
// itself. Every row binds its handler on the row (`faz`): a lambda here, or a handler of the
// subject's own file (manipuladores.hpp) through `com_app` / `com_resultados`. A row whose handler
// belongs to a part of the program not built yet says so on the row (`por_construir`): it
// validates its values, runs its guards and answers 501 "erro.nao_disponivel".

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/logging.hpp"
#include "platform/system.hpp"
#include "quarnet/anuncio/checagem.hpp"
#include "quarnet/app/atualizar/baixar.hpp"
#include "quarnet/app/atualizar/espera.hpp"
#include "quarnet/app/atualizar/estado.hpp"
#include "quarnet/app/atualizar/instalar.hpp"
#include "quarnet/app/atualizar/pasta.hpp"
#include "quarnet/app/atualizar/status.hpp"
#include "quarnet/app/identidade.hpp"
#include "quarnet/app/remedida/remedida.hpp"
#include "quarnet/app/server/app.hpp"
#include "quarnet/app/server/constantes.hpp"
#include "quarnet/app/server/conversao_central.hpp"
#include "quarnet/app/server/exportacao.hpp"
#include "quarnet/app/server/guardas.hpp"
#include "quarnet/app/server/internos.hpp"
#include "quarnet/app/server/limites.hpp"
#include "quarnet/app/server/manipuladores.hpp"
#include "quarnet/app/server/metricas.hpp"
#include "quarnet/app/server/modelos.hpp"
#include "quarnet/app/server/portfolio_relatorio.hpp"
#include "quarnet/app/server/registros.hpp"
#include "quarnet/app/server/resultados.hpp"
#include "quarnet/app/server/servidor.hpp"
#include "quarnet/backup/backup.hpp"
#include "quarnet/erros/erros.hpp"
#include "quarnet/factory/bank/wal_alheio.hpp"
#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/funnel/pipeline.hpp"
#include "quarnet/factory/funnel/stages.hpp"
#include "quarnet/factory/genome/blocks.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/value.hpp"
#include "quarnet/settings/settings.hpp"
#include "quarnet/version.hpp"

namespace quarnet::app::server {

namespace fs = std::filesystem;

namespace {

// ---- parameter declarations -----------------------------------------------------------------

Parametro caminho_int(std::string_view n) { return {Campo{.nome = n, .tipo = Tipo::inteiro, .obrigatorio = true}, Origem::path}; }
// Path values are required by nature: the route matches only when the segment is there.
Parametro caminho_texto(std::string_view n) { return {Campo{.nome = n, .tipo = Tipo::texto, .obrigatorio = true}, Origem::path}; }
Parametro q_texto(std::string_view n) { return {Campo{.nome = n, .tipo = Tipo::texto, .obrigatorio = true}, Origem::query}; }
// The overload with a default leaves obrigatorio unset, so the parameter may be absent and the
// handler still finds a text under its name. The one without a default makes it required.
Parametro q_texto(std::string_view n, const char* padrao) {
  return {Campo{.nome = n, .tipo = Tipo::texto, .padrao = padrao}, Origem::query};
}
// Absent reads as null, which a handler can tell from an empty text. Use it where not filtering
// differs from filtering by nothing.
Parametro q_texto_ou_nulo(std::string_view n) { return {Campo{.nome = n, .tipo = Tipo::texto, .nulo = true}, Origem::query}; }
Parametro q_int(std::string_view n) { return {Campo{.nome = n, .tipo = Tipo::inteiro, .obrigatorio = true}, Origem::query}; }
// The same name with a second argument switches from required to optional, so q_int("i") and
// q_int("folga", 12) declare different contracts.
Parametro q_int(std::string_view n, int64_t padrao) {
  return {Campo{.nome = n, .tipo = Tipo::inteiro, .padrao = padrao}, Origem::query};
}
Parametro q_int_ou_nulo(std::string_view n) { return {Campo{.nome = n, .tipo = Tipo::inteiro, .nulo = true}, Origem::query}; }
Parametro q_num(std::string_view n) { return {Campo{.nome = n, .tipo = Tipo::real, .obrigatorio = true}, Origem::query}; }
Parametro q_num(std::string_view n, double padrao) {
  return {Campo{.nome = n, .tipo = Tipo::real, .padrao = padrao}, Origem::query};
}
// There is no required form: each boolean flag in the table has a default and may be left out.
Parametro q_bool(std::string_view n, bool padrao) {
  return {Campo{.nome = n, .tipo = Tipo::booleano, .padrao = padrao}, Origem::query};
}
// The type is left open because the value is an uploaded file and not a scalar to convert.
Parametro upload(std::string_view n) { return {Campo{.nome = n, .tipo = Tipo::qualquer, .obrigatorio = true}, Origem::upload}; }
// Form fields default to an empty text, so in an upload the file is the only part that must be
// present.
Parametro form(std::string_view n) { return {Campo{.nome = n, .tipo = Tipo::texto, .padrao = ""}, Origem::form}; }

// Builder of one row.
class Linha {
 public:
  // Holds a reference to the row inside the vector of routes. The next add may move the rows to
  // new storage, so a Linha is to be used up in its own chained statement and not kept in a
  // variable across another add.
  explicit Linha(Rota& r) : r_(r) {}
  // Appends, so repeated calls declare several parameters. A query, path, form or upload value
  // that the handler reads has to be declared through here.
  Linha& par(Parametro p) { r_.parametros.push_back(std::move(p)); return *this; }
  // Stores the address of the model's table, so M::tabela() has to return a reference to an object
  // that lives as long as the routes.
  template <class M>
  Linha& corpo() { r_.modelo = &M::tabela(); return *this; }
  template <class M>
  Linha& corpo_opcional() { r_.modelo = &M::tabela(); r_.corpo_opcional = true; return *this; }
  // Marks a body taken as a JSON object without a model table. Such a handler has to check the
  // members itself, as put_settings does with conferir_tipos_dos_ajustes.
  Linha& objeto() { r_.corpo_objeto = true; return *this; }
  // A further check of the body beyond the model's types; it returns nothing, so it can refuse
  // only by throwing.
  Linha& julga(std::function<void(const Json&)> juiz) { r_.juiz = std::move(juiz); return *this; }
  Linha& pedido() { r_.usa_pedido = true; return *this; }
  // Guards add up in the order of the calls; setting one does not replace an earlier one.
  Linha& guarda(Guarda g) { r_.guardas.push_back(g); return *this; }
  Linha& resposta(TipoDeResposta t) { r_.resposta = t; return *this; }
  Linha& fora_do_esquema() { r_.no_esquema = false; return *this; }
  Linha& segredo() { r_.segredo = true; return *this; }
  // The function outlives the builder, so what it captures must too: the application's address or
  // copies of values, not the Montagem.
  Linha& faz(Manipulador m) { r_.manipulador = std::move(m); return *this; }
  // The part of the program that answers this row is not built yet: 501 after validation and guards.
  Linha& por_construir() { r_.por_construir = true; return *this; }

 private:
  Rota& r_;
};

// The folder that holds a file; a bare file name gives an empty text.
std::string pasta_de(const std::string& caminho) { return fs::path(caminho).parent_path().string(); }

}  // namespace

// Everything that create_app builds, with the application's scope values at hand.
struct Montagem {
  // Handlers keep the address of this application, which create_app allocates on the heap so that
  // it stays put when the pointer is handed over.
  Aplicacao& app;
  // Refers to the application's own path. Handlers copy it in their capture (path = path), since
  // the reference belongs to a builder that is gone when they run.
  const std::string& path;
  std::vector<Rota>& rotas;
  std::shared_ptr<const Resultados> resultados;  // what the results routes share

  // Appends a row and returns a builder for it. Rows keep the order of these calls, which places
  // fixed paths ahead of patterns that could take them: /api/remedidas/vivo is registered before
  // /api/remedidas/{lid}.
  Linha add(std::vector<std::string> metodos, std::string caminho, std::string nome) {
    Rota r;
    r.metodos = std::move(metodos);
    r.caminho = std::move(caminho);
    r.nome = std::move(nome);
    rotas.push_back(std::move(r));
    return Linha(rotas.back());
  }
  Linha get(std::string c, std::string n) { return add({"GET"}, std::move(c), std::move(n)); }
  Linha post(std::string c, std::string n) { return add({"POST"}, std::move(c), std::move(n)); }

  // A handler of another file (manipuladores.hpp), bound with what it reads besides the call.
  Manipulador com_app(ManipuladorDaApp f) const {
    // Captures the application's address and the function pointer, not this: the Montagem is a
    // local of create_app and no longer exists when a request comes in.
    return [a = &app, f](Chamada& c) { return f(*a, c); };
  }
  // Overload for functions that take the application as non-const; the function's signature
  // selects which of the two is used.
  Manipulador com_app(Resposta (*f)(Aplicacao&, Chamada&)) const {
    return [a = &app, f](Chamada& c) { return f(*a, c); };
  }
  Manipulador com_resultados(ManipuladorDeResultados f) const {
    // The shared pointer is copied into the handler, so each results route keeps the shared object
    // alive by itself.
    return [r = resultados, f](Chamada& c) { return f(*r, c); };
  }

  // The translated notice of a held-back conversion of the Central; empty when there is none.
  static std::string aviso_da_central(const Aplicacao& app) {
    // Static, with the application as argument, so the health and backups handlers can call it
    // without holding the builder. The stored text is translated first and then placed inside the
    // translated notice.
    const std::string erro = app.central_espera();
    if (erro.empty()) return "";
    return i18n::t("aviso.central_espera", Json{{"erro", i18n::frase_de_tela(erro)}});
  }

  // The translated notice of a write-ahead log of another file set aside at start; empty when none was.
  static std::string aviso_do_wal(const Aplicacao& app) {
    const std::string separado = app.wal_separado();
    if (separado.empty()) return "";
    return i18n::t("aviso.wal_alheio", Json{{"banco", app.db_path()}, {"arquivo", separado}});
  }

  // The translated notice of a bank file with more than one name (hard links): another name of it,
  // a backup tool's snapshot or a restore made with `ln` changes with it. Empty for one name.
  static std::string aviso_dos_nomes(const std::string& path) {
    const std::uintmax_t n = factory::bank::nomes_do_arquivo(path);
    // Below 2 covers one name and also a count of 0, so neither raises the notice.
    if (n < 2) return "";
    return i18n::t("aviso.banco_com_links", Json{{"banco", path}, {"n", static_cast<int64_t>(n)}});
  }

  // The translated notice of a mark of the bank that cannot be written (a folder in its place).
  static std::string aviso_da_marca(const std::string& path) {
    const auto marca = factory::bank::marca_sem_lugar(path);
    if (!marca) return "";
    return i18n::t("aviso.marca_sem_lugar", Json{{"banco", path}, {"marca", *marca}});
  }

  // Registers health, the catalogues of stages and blocks, the instance proof and the error
  // reports from the screens. The health answer works its notices out at each request, so a
  // problem that appears or ends while the server runs shows up without a restart.
  void sistema() {
    // Handlers outlive this builder: they capture the application and copies of its values.
    get("/api/health", "health").faz([a = &app, path = path](Chamada& c) {
      // A device on the network is not told where this computer keeps its files.
      const bool rede = c.pedido.pela_rede;
      Json r = Json::object();
      r["ok"] = true;
      r["offline"] = true;
      // The key stays in the answer with an empty text for a network device, so the shape is the
      // same for both kinds of reader.
      r["db"] = rede ? std::string() : path;
      r["central_espera"] = aviso_da_central(*a);
      r["wal_alheio"] = aviso_do_wal(*a);
      r["banco_com_links"] = aviso_dos_nomes(path);
      r["marca_sem_lugar"] = aviso_da_marca(path);
      r["aviso_atualizacao"] = atualizar::aviso();
      r["version"] = kVersion;
      r["home"] = rede ? std::string() : pasta_de(path);
      r["stages"] = factory::funnel::registered_stages();
      return json(r);
    });
    // The funnel's stages with their thresholds' defaults: the screens build their stage lists from it.
    get("/api/funnel/stages", "funnel_stages").faz([](Chamada&) { return json(factory::funnel::stage_catalogue()); });
    // The blocks in the block list's order with what the screens show of them: the launch scene's
    // orbit and the palette's picture (null for the block's category's) and the block guide in both
    // languages (null for a block the guide does not describe yet). The screens build their block
    // groups and glossary from it.
    get("/api/blocos", "blocos").faz([](Chamada&) {
      // An empty text in the block table means that nothing was set; it leaves as null so the
      // screens can choose their fallback by that.
      const auto ou_nulo = [](std::string_view v) { return v.empty() ? Json() : Json(std::string(v)); };
      const auto guia = [](const factory::genome::GuideText& g) {
        if (g.empty()) return Json();
        return Json{{"nome", std::string(g.nome)}, {"desc", std::string(g.desc)}, {"curto", std::string(g.curto)}};
      };
      Json r = Json::array();
      for (const auto& b : factory::genome::blocks())
        r.push_back(Json{{"nome", std::string(b.name)},
                         {"cena", ou_nulo(b.scene)},
                         {"glifo", ou_nulo(b.glyph)},
                         {"pt", guia(b.guide_pt)},
                         {"en", guia(b.guide_en)}});
      return json(r);
    });
    get("/api/versao", "versao_do_app").faz([](Chamada&) {
      Json r = Json::object();
      r["produto"] = identidade::PRODUTO;
      r["versao"] = kVersion;
      r["data_versao"] = kVersionDate;
      r["pasta"] = identidade::impressao_da_pasta();
      return json(r);
    });
    get("/api/instancia/prova", "prova_da_instancia")
        .par(q_texto("nonce", ""))
        .guarda(Guarda::so_no_computador)
        .faz([](Chamada& c) {
          // The answer is computed from the secret and the caller's nonce; the secret itself is
          // not sent. A missing secret gives 404 before the nonce is looked at, and a malformed
          // nonce gives 400.
          const auto segredo = identidade::segredo_desta_instancia();
          if (!segredo || segredo->empty()) throw ErroHttp(404, "Not Found");
          const std::string nonce = c.query["nonce"].get<std::string>();
          if (!identidade::nonce_valido(nonce)) throw ErroHttp(400, "Bad Request");
          return json(Json{{"prova", identidade::calcular_prova(*segredo, nonce)}});
        });
    get("/api/trabalhos", "trabalhos_rodando").faz([a = &app](Chamada&) { return json(trabalhos_rodando(*a)); });
    // Takes an error reported by the front-end. The checks run from cheap to dear: origin, size,
    // text, JSON, object, and only then the recorder, which may still refuse by its rate limit.
    // Each refusal has its own status: 403, 413, 400 or 429.
    post("/api/erros", "erro_da_tela").pedido().faz([](Chamada& c) {
      const Pedido& p = c.pedido;
      if (!mesma_origem(p)) throw i18n::ErroDeTela("app.erro.outro_site", Json::object(), 403);
      // The declared length is checked besides the received bytes, so a body announced as too
      // large is refused even when fewer bytes are held here.
      std::string declarado = py::strip(p.cabecalho("content-length").value_or(""));
      bool grande = p.corpo_grande || p.corpo.size() > TETO_ERRO_JS;
      // A header that is missing or not made of digits alone is ignored; the real size decides by
      // itself.
      if (!declarado.empty() && declarado.find_first_not_of("0123456789") == std::string::npos) {
        // Leading zeros go, but one digit stays: "0042" becomes "42", and "000" becomes "0",
        // because find returns npos and min limits the cut to 2.
        declarado.erase(0, std::min(declarado.find_first_not_of('0'), declarado.size() - 1));
        // More than 9 digits counts as too large without converting. This keeps stoull within
        // range, as a number of 9 digits is at most 999999999.
        grande = grande || declarado.size() > 9 || std::stoull(declarado) > TETO_ERRO_JS;
      }
      if (grande) return json(Json{{"ok", false}}, 413);
      // Bytes that are not valid UTF-8 are replaced, so one broken character in a message does not
      // cost the whole report.
      const std::string texto = erros::_utf8_com_substituicao(p.corpo);
      Json d;
      try {
        // An empty body counts as an empty object and goes on to the recorder; broken JSON is a
        // 400.
        d = texto.empty() ? Json::object() : py::loads(texto);
      } catch (const std::exception&) {
        return json(Json{{"ok", false}}, 400);
      }
      if (!d.is_object()) return json(Json{{"ok", false}}, 400);
      // The recorder answers with a word: "limite" becomes 429, "gravar" sets gravado to true, and
      // another word still answers ok but with gravado false.
      const std::string decisao = erros::anotar_js(d, p.pela_rede);
      if (decisao == "limite") return json(Json{{"ok", false}}, 429);
      return json(Json{{"ok", true}, {"gravado", decisao == "gravar"}});
    });
    get("/api/erros/relatorio", "relatorio_de_erros").guarda(Guarda::so_no_computador).faz([](Chamada&) {
      return json(erros::relatorio());
    });
  }

  // Routes for access from other devices. Those without the guard are the ones a remote device
  // itself uses: the entry and pairing pages, entering, leaving and asking who it is. The rest,
  // which manage the access, are held to this computer.
  void remoto() {
    get("/remoto/entrar", "remoto_pagina_entrar").resposta(TipoDeResposta::html).faz(com_app(remoto_pagina_entrar));
    get("/remoto/par", "remoto_pagina_par").resposta(TipoDeResposta::html).faz(com_app(remoto_pagina_par));
    // pedido is needed besides the body because the handler depends on the request itself, and
    // json_propria marks that it builds its own response.
    post("/remoto/entrar", "remoto_entrar").corpo<RemotoEntrarIn>().pedido().resposta(TipoDeResposta::json_propria)
        .faz(com_app(remoto_entrar));
    post("/remoto/sair", "remoto_sair").pedido().resposta(TipoDeResposta::json_propria).faz(com_app(remoto_sair));
    get("/api/remoto/eu", "remoto_eu").pedido().faz(com_app(remoto_eu));
    // Named once because the management routes below share it. A new route that changes the remote
    // access has to carry it as well.
    const Guarda so = Guarda::so_no_computador;
    get("/api/remoto", "remoto_estado").guarda(so).faz(com_app(remoto_estado));
    // Answers that can carry a password in clear or a live pairing code: never stored by a cache.
    post("/api/remoto/ligar", "remoto_ligar").pedido().guarda(so).segredo().faz(com_app(remoto_ligar));
    post("/api/remoto/desligar", "remoto_desligar").guarda(so).faz(com_app(remoto_desligar));
    // Needs both marks: the guard limits who may ask, segredo keeps the answer out of caches.
    post("/api/remoto/senha", "remoto_senha").guarda(so).segredo().faz(com_app(remoto_senha));
    post("/api/remoto/qr", "remoto_qr").guarda(so).segredo().faz(com_app(remoto_qr));
    post("/api/remoto/codigo", "remoto_codigo").guarda(so).segredo().faz(com_app(remoto_codigo));
    post("/api/remoto/aparelhos/{id_}/desconectar", "remoto_desconectar").par(caminho_texto("id_")).guarda(so)
        .faz(com_app(remoto_desconectar));
    post("/api/remoto/aparelhos/desconectar_todos", "remoto_desconectar_todos").guarda(so)
        .faz(com_app(remoto_desconectar_todos));
    get("/api/remoto/avisos", "remoto_avisos").par(q_int("desde", 0)).guarda(so).faz(com_app(remoto_avisos));
  }

  // Reads and writes the settings and handles the bank's backups. Reading settings is served from
  // a text kept between requests, while the bank's size and the core count are worked out anew
  // each time and joined to it.
  void ajustes_e_backups() {
    get("/api/settings", "get_settings").faz([](Chamada&) {
      // The shared pointer serves as the version of the settings: the cached text below is rebuilt
      // when load_pronto hands out another object.
      const std::shared_ptr<const Json> ajustes = settings::load_pronto();
      const std::string onde = db_path();  // the default location, whatever bank this server opened
      std::error_code ec;
      const auto bytes = fs::file_size(onde, ec);
      // Megabytes are decimal: 12345678 bytes give 12.35. When the size cannot be read, for
      // instance because the file does not exist, 0.0 is reported and the request still succeeds.
      const Json db = Json{{"path", onde}, {"size_mb", ec ? 0.0 : py::round(double(bytes) / 1000000.0, 2)}};
      const unsigned n = std::thread::hardware_concurrency();
      // The standard library may return 0 when the count is unknown; it is reported as 1.
      const Json cores = n == 0 ? 1u : n;
      // If the settings hold a db or cores of their own, joining text would put the key in twice.
      // This path builds the object instead, where the assignment replaces the stored value.
      if (ajustes->contains("db") || ajustes->contains("cores")) {
        Json r = *ajustes;
        r["db"] = db;
        r["cores"] = cores;
        r.erase("versao_servico");  // the release service and its keys are not the screen's
        r.erase("versao_chaves");
        return json(r);
      }
      // The settings' text is written once per change of the file; the bank's size and the cores
      // follow it as its last members.
      static std::mutex mu;
      // Holding the pointer keeps the old settings object alive, so a new one cannot get the same
      // address and be mistaken for it in the comparison below.
      static std::shared_ptr<const Json> de;
      static std::string texto;
      std::string corpo;
      {
        // Handlers may run at the same time, so the rebuild and the copy into corpo both happen
        // under the lock. What follows works on the copy and needs no lock.
        std::lock_guard lk(mu);
        if (de != ajustes) {
          Json r = *ajustes;
          // The same two keys are removed as on the other path; a key to be hidden from the screen
          // has to be dropped in both, and in the answer of the PUT.
          r.erase("versao_servico");
          r.erase("versao_chaves");
          texto = json_texto(r);
          texto.pop_back();  // the closing brace
          de = ajustes;
        }
        corpo = texto;
      }
      Resposta resposta;
      // An empty settings object leaves just "{" here, size 1, and gets no comma. Otherwise
      // {"a":1} has become {"a":1 and continues with ,"db": so the joined text stays valid JSON.
      corpo += corpo.size() > 1 ? ",\"db\":" : "\"db\":";
      corpo += json_texto(db);
      corpo += ",\"cores\":" + json_texto(cores) + "}";
      resposta.corpo = std::move(corpo);
      return resposta;
    });
    // Saves settings in four steps: what the network may change, the types of the values, the
    // file, and then the running program. The first two throw before the file is touched.
    add({"PUT"}, "/api/settings", "put_settings").objeto().pedido().faz([](Chamada& c) {
      ajustes_pela_rede(c.pedido, c.corpo);
      conferir_tipos_dos_ajustes(c.corpo);
      Json r;
      try {
        r = settings::save(c.corpo);
      } catch (const std::exception& e) {
        // The file is replaced whole or not at all: a full disk or a folder that takes no file
        // leaves it as it was, said in words.
        if (auto erro = sem_lugar_no_disco(e, settings::_path())) throw *erro;
        if (auto erro = sem_gravacao_na_pasta(e, "erro.ajustes_somente_leitura", settings::_path()))
          throw *erro;
        // An error that neither helper recognises goes up unchanged instead of being reported as a
        // disk problem.
        throw;
      }
      // Applied only after the save succeeded, and from what save returned, so the running program
      // does not take on values that are not in the file.
      aplicar_ajustes(r);
      // The reply leaves out the same two keys as the GET, though they remain in the settings just
      // saved.
      r.erase("versao_servico");
      r.erase("versao_chaves");
      return json(r);
    });
    get("/api/backups", "list_backups").faz([a = &app, path = path](Chamada&) {
      std::string pasta;
      Json arquivos;
      try {
        // Only a bank gets its backups folder made: beside a file of the user's own that the bank's
        // path names, nothing is made.
        const bool banco = factory::bank::parece_banco(path);
        // The first call makes the folder if needed, the second only names it, so the screen can
        // show the path in either case.
        pasta = banco ? backup::pasta_de_backups(path) : backup::caminho_dos_backups(path);
        std::error_code ec;
        // For a file that is no bank the list is read only if the folder already exists; otherwise
        // it is an empty array and no error.
        arquivos = banco || fs::is_directory(pasta, ec) ? backup::listar_backups(path) : Json::array();
      } catch (const std::exception& e) {
        // Disk and bank errors are turned into a message for the reader; others continue
        // unchanged.
        if (auto erro = backup::erro_de_disco_ou_banco(e, path)) throw *erro;
        throw;
      }
      Json r = Json::object();
      r["pasta"] = pasta;
      r["central_espera"] = aviso_da_central(*a);
      r["arquivos"] = std::move(arquivos);
      r["db"] = path;
      r["manter_diarios"] = backup::MANTER_DIARIOS;
      r["manter_outros"] = backup::MANTER_PADRAO;
      // The ceiling is in bytes and is shown in whole decimal megabytes.
      r["teto_mb"] = py::round0(static_cast<double>(backup::teto_de_espaco(path)) / 1000000.0);
      r["lixeira"] = factory::data::peso_da_lixeira();
      return json(r);
    });
    // Makes a manual backup and translates its outcome. fazer_backup reports a failure in its
    // result, so ok has to be tested, and a result without ok counts as a failure.
    post("/api/backups", "make_backup").faz([path = path](Chamada&) {
      // A bank replaced under the program is not read through its connections' log: said as such.
      if (factory::bank::banco_substituido(path))
        throw i18n::ErroDeTela("erro.banco_substituido", Json{{"arquivo", path}}, 503);
      const Json r = backup::fazer_backup(path, "manual");
      if (!r.value("ok", false)) {
        // The disk or the bank: said in the reader's language, as the bank's own writes say it.
        if (const Json frase = r.value("frase", Json("")); frase.is_string() && !frase.get<std::string>().empty())
          throw ErroHttp(503, i18n::frase_de_tela(frase.get<std::string>()));
        // Reached when there is no translatable sentence: the raw error text goes out as a 500,
        // and if that is empty too, a general message takes its place. With a sentence the status
        // was 503.
        const Json erro = r.value("erro", Json(""));
        const std::string texto = erro.is_string() ? erro.get<std::string>() : std::string();
        if (texto.empty()) throw i18n::ErroDeTela("erro.backup_falhou", Json::object(), 500);
        throw ErroHttp(500, texto);
      }
      Json out = Json::object();
      out["ok"] = true;
      // Only the file name is returned; the list route gives the folder.
      out["nome"] = fs::path(r.at("arquivo").get<std::string>()).filename().string();
      out["mb"] = py::round(r.at("bytes").get<double>() / 1000000.0, 2);
      out["segundos"] = r.at("segundos");
      return json(out);
    });
    // Opens the backups folder in the file manager of the computer that runs the server, which is
    // why a request from the network is refused first, with 403.
    post("/api/backups/open", "open_backups_folder").pedido().faz([path = path](Chamada& c) {
      if (c.pedido.pela_rede) throw i18n::ErroDeTela("remoto.erro.so_no_computador", Json::object(), 403);
      // Checked before pasta_de_backups, which may create the folder: beside a file that is no
      // bank, none is made.
      if (!factory::bank::parece_banco(path))
        throw i18n::ErroDeTela("erro.backup_sem_databank", Json{{"caminho", path}}, 409);
      const std::string pasta = backup::pasta_de_backups(path);
      // The return value is an error number, 0 for success, and strerror gives its text for the
      // message.
      if (const int erro = abrir_no_gerenciador(pasta); erro != 0)
        throw i18n::ErroDeTela("erro.abrir_pasta", Json{{"erro", std::strerror(erro)}}, 500);
      return json(Json{{"ok", true}, {"pasta", pasta}});
    });
  }

  // Routes for instruments, price data, the trading terminal and the asset catalogue. Most rows
  // bind a function from another source; the short lambdas here pass the declared values or a
  // stored list on as JSON.
  void dados() {
    get("/api/instruments/atr", "instrument_atr")
        .par(q_texto("symbol")).pedido().par(q_texto("broker", "")).par(q_texto("timeframe", "M30"))
        .par(q_texto("date_from", "")).par(q_texto("date_to", "")).par(q_texto("csv_path", ""))
        .faz(com_app(instrument_atr));
    get("/api/medidas/periodo", "medidas_periodo")
        .par(q_texto("symbol")).par(q_texto("broker", "")).par(q_texto("timeframe", "M30"))
        .par(q_texto("date_from", "")).par(q_texto("date_to", ""))
        .faz([](Chamada& c) { return json(medidas_periodo(c.query)); });
    get("/api/escada/cabe", "escada_cabe")
        .par(q_int("degraus")).par(q_num("risco")).par(q_num("atr")).par(q_num("lot")).par(q_num("point_value"))
        .par(q_num("max_risk_money")).par(q_num("espaco", 0.0)).faz(com_app(escada_cabe));
    get("/api/i18n/{lang}", "i18n").par(caminho_texto("lang")).faz([](Chamada& c) {
      // Known languages only: the value never reaches a file name.
      const std::string lang = c.path["lang"].get<std::string>();
      // Refused before catalogo is called, so that function receives only languages from the known
      // list.
      if (!i18n::lang_valido(lang)) throw i18n::ErroDeTela("erro.idioma", Json{{"idioma", lang}}, 404);
      return json(i18n::catalogo(lang));
    });
    get("/api/instruments", "instruments").faz(com_app(instruments));
    get("/api/instruments/detect", "detect_instrument").par(q_texto("symbol"))
        .faz(com_app(detect_instrument));
    // The model checks the body before the handler runs; pedido additionally gives the handler the
    // request.
    post("/api/data/sanity", "data_sanity").corpo<SanityIn>().pedido().faz(com_app(data_sanity));
    get("/api/data/sources", "data_sources").faz(com_app(data_sources));
    get("/api/data/symbols", "data_symbols").faz(com_app(data_symbols));
    // Only file is required. An omitted timeframe or symbol arrives as an empty text, which the
    // handler has to take as not given.
    post("/api/data/upload", "data_upload").par(upload("file")).par(form("timeframe")).par(form("symbol"))
        .faz(com_app(data_upload));
    post("/api/data/import", "data_import").corpo<ImportIn>().pedido().faz(com_app(data_import));
    post("/api/data/preview", "data_preview").corpo<ImportIn>().pedido().faz(com_app(data_preview));
    get("/api/mt5/terminals", "mt5_terminals").guarda(Guarda::so_no_computador).faz(com_app(mt5_terminals));
    get("/api/mt5/status", "mt5_status").pedido().par(q_texto("terminal_path", "")).faz(com_app(mt5_status));
    // This row may be called without a body, in contrast to the import row below, whose model is
    // required.
    post("/api/mt5/ler_contas", "mt5_ler_contas").corpo_opcional<LerContasIn>().guarda(Guarda::so_no_computador)
        .faz(com_app(mt5_ler_contas));
    get("/api/mt5/symbols", "mt5_symbols").pedido().par(q_bool("include_all", false)).par(q_texto("terminal_path", ""))
        .faz(com_app(mt5_symbols));
    // Held to this computer, like the listing of terminals and the reading of accounts. The status
    // and symbols rows take the request itself and leave that decision to their handlers.
    post("/api/mt5/import", "mt5_import").corpo<Mt5In>().guarda(Guarda::so_no_computador)
        .faz(com_app(mt5_import));
    get("/api/assets", "assets_list").faz([](Chamada&) { return json(Json{{"assets", lista_de_ativos()}}); });
    get("/api/frequency-scan", "frequency_scan")
        .par(q_texto("symbol")).pedido().par(q_texto("broker", "")).par(q_texto("timeframes", "M5,M15,M30,H1"))
        .par(q_texto("csv_path", "")).faz(com_app(frequency_scan));
    post("/api/assets/activate", "assets_activate").corpo<ActivateIn>().pedido().resposta(TipoDeResposta::json_propria)
        .faz(com_app(assets_activate));
    post("/api/assets/update", "assets_update").corpo<AssetRefIn>().pedido().resposta(TipoDeResposta::json_propria)
        .faz(com_app(assets_update));
    post("/api/assets/backfill", "assets_backfill").corpo<AssetRefIn>().pedido()
        .faz(com_app(assets_backfill));
    post("/api/assets/ligar", "assets_ligar").corpo<AssetRefIn>().pedido().resposta(TipoDeResposta::json_propria)
        .faz(com_app(assets_ligar));
    post("/api/assets/comissao", "assets_comissao").corpo<ComissaoIn>().faz(com_app(assets_comissao));
    post("/api/assets/fuso", "assets_fuso").corpo<FusoAtivoIn>().faz(com_app(assets_fuso));
    post("/api/assets/upload", "assets_upload").par(upload("file")).faz(com_app(assets_upload));
    post("/api/assets/import-csv", "assets_import_csv").corpo<CsvAssetIn>().pedido()
        .faz(com_app(assets_import_csv));
    post("/api/assets/remove", "assets_remove").corpo<AssetRefIn>().faz(com_app(assets_remove));
    get("/api/assets/fabricas", "assets_fabricas").par(q_texto("symbol")).par(q_texto("broker"))
        .faz(com_app(assets_fabricas));
    post("/api/data/analyze", "data_analyze").corpo<AnalyzeIn>().pedido().faz(com_app(data_analyze));
  }

  // Routes of the program's update. The actions that change its state carry the guard, while
  // reading the status is open. Apart from dismissing the notice, each action answers with the
  // same status object as the GET, so a screen can redraw from any reply.
  void atualizacao() {
    const Guarda g = Guarda::so_aqui;
    // `aqui`: the request comes from this computer; `minerando`: a background job runs.
    auto status = [a = &app](const Pedido& p) {
      // Works out at each call whether the request comes from here and whether a job runs. The
      // closure holds only the application's address, so copying it into the handlers below is
      // cheap and outlives this builder.
      return atualizar::status(aqui(p), trabalhos_rodando(*a)["algum"].get<bool>(), a->relogio());
    };
    get("/api/update/status", "update_status").pedido().faz([status](Chamada& c) { return json(status(c.pedido)); });
    // A check that is switched off answers 409 with the reason, which selects the message. It is
    // tested first, so no check is started in that case.
    post("/api/update/verificar", "update_verificar").pedido().guarda(g).faz([status, a = &app](Chamada& c) {
      // chaves: atualizar.verificar.desligada.variavel atualizar.verificar.desligada.fonte
      if (const auto motivo = anuncio::motivo_da_checagem_desligada(a->checagem()))
        throw i18n::ErroDeTela("atualizar.verificar.desligada." + *motivo, Json::object(), 409);
      // Runs before the status is read, so the reply already reflects what the check left behind.
      anuncio::checar_versao(true, a->checagem());
      return json(status(c.pedido));
    });
    // The status is taken after baixar returns, so it shows the download as that call left it.
    post("/api/update/baixar", "update_baixar").pedido().guarda(g).faz([status](Chamada& c) {
      atualizar::baixar();
      return json(status(c.pedido));
    });
    post("/api/update/cancelar", "update_cancelar").pedido().guarda(g).faz([status](Chamada& c) {
      atualizar::cancelar();
      return json(status(c.pedido));
    });
    // The running-job flag is read at the moment of the request and handed to instalar; an answer
    // the screen got earlier from the status route is not relied on.
    post("/api/update/instalar", "update_instalar").pedido().guarda(g).faz([a = &app, status](Chamada& c) {
      atualizar::instalar(trabalhos_rodando(*a)["algum"].get<bool>(), a->relogio());
      return json(status(c.pedido));
    });
    post("/api/update/desistir", "update_desistir").pedido().guarda(g).faz([status](Chamada& c) {
      atualizar::desistir();
      return json(status(c.pedido));
    });
    // Needs no request and returns no status, since dismissing the notice depends on nothing in
    // the call.
    post("/api/update/aviso", "update_aviso_visto").guarda(g).faz([](Chamada&) {
      atualizar::aviso_visto();
      return json(Json{{"ok", true}});
    });
  }

  // Routes for factories, mining jobs and strategies. Rows bound with com_app get the application,
  // rows with com_resultados the object shared by the results routes. The signature of the handler
  // settles which one compiles.
  void fabricas_e_estrategias() {
    // Put on the rows that start long work, mining and the batch re-measure, so neither begins
    // while an installation is under way.
    const Guarda novo = Guarda::sem_instalacao_em_curso;
    get("/api/presets", "presets").faz(com_app(presets));
    post("/api/medico/prevoo", "medico_prevoo").corpo<MedicoIn>().faz(com_app(medico_prevoo));
    get("/api/catalog", "catalog").faz(com_app(catalogo));
    // Creating a run has no installation guard; starting its mining does.
    post("/api/runs", "create_run").corpo<RunIn>().faz(com_app(create_run));
    get("/api/runs", "list_runs").faz(com_app(list_runs));
    // The body is a free object without a model, so the handler checks its members.
    post("/api/runs/{run_id}/arquivar", "arquivar_run").par(caminho_int("run_id")).objeto()
        .faz(com_app(arquivar_run));
    get("/api/runs/{run_id}", "get_run").par(caminho_int("run_id")).faz(com_app(get_run));
    post("/api/runs/{run_id}/rename", "rename_run").par(caminho_int("run_id")).corpo<RenameIn>()
        .faz(com_app(rename_run));
    // Uses the same model as rename, since a copy needs just a name from the caller.
    post("/api/runs/{run_id}/duplicate", "duplicate_run").par(caminho_int("run_id")).corpo<RenameIn>()
        .faz(com_app(duplicate_run));
    post("/api/runs/{run_id}/ideia_base", "corrigir_ideia_base").par(caminho_int("run_id")).corpo<IdeiaBaseIn>()
        .faz(com_app(corrigir_ideia_base));
    post("/api/runs/{run_id}/ajuste", "ajustar_config").par(caminho_int("run_id")).objeto()
        .faz(com_app(ajustar_config));
    post("/api/runs/{run_id}/config", "salvar_config").par(caminho_int("run_id")).objeto().pedido()
        .faz(com_app(salvar_config));
    post("/api/runs/{run_id}/delete", "delete_run").par(caminho_int("run_id")).faz(com_app(delete_run));
    // The body passes the model and then conferir_numeros, which throws on numbers it does not
    // accept. Both judge the values before the handler that starts the job sees them.
    post("/api/runs/{run_id}/mine", "start_mining").par(caminho_int("run_id")).corpo<MineIn>().julga(conferir_numeros)
        .pedido().guarda(novo).faz(com_app(start_mining));
    get("/api/filters", "filters_catalog").faz(com_app(filters_catalog));
    get("/api/neighbours", "neighbours").par(q_texto("symbol")).par(q_texto("timeframe", ""))
        .faz(com_app(neighbours));
    get("/api/jobs/{job_id}", "job_status").par(caminho_texto("job_id")).faz(com_app(job_status));
    post("/api/jobs/{job_id}/stop", "stop_job").par(caminho_texto("job_id")).faz(com_app(stop_job));
    get("/api/runs/{run_id}/resumo", "resumo_da_fabrica").par(caminho_int("run_id"))
        .faz(com_app(resumo_da_fabrica));
    // Registered for HEAD too, so a client can read the headers without the list. status may be
    // null, which the handler can tell apart from an empty text.
    add({"GET", "HEAD"}, "/api/runs/{run_id}/strategies", "list_strategies")
        .par(caminho_int("run_id")).par(q_texto_ou_nulo("status")).par(q_texto("order_by", "retdd")).pedido()
        .faz(com_resultados(list_strategies));
    // A POST although it asks for a preview, because the ids travel in the body.
    post("/api/strategies/impacto", "impacto_de_apagar").corpo<ImpactoIn>()
        .faz(com_resultados(impacto_de_apagar));
    get("/api/runs/{run_id}/arquivadas", "list_arquivadas").par(caminho_int("run_id")).par(q_texto("order_by", "retdd"))
        .faz(com_resultados(list_arquivadas));
    // Archiving and its reverse take the same model, so a screen can undo with the list it has
    // just sent.
    post("/api/strategies/arquivar", "arquivar_estrategias").corpo<ArquivarIn>()
        .faz(com_resultados(arquivar_estrategias));
    post("/api/strategies/desarquivar", "desarquivar_estrategias").corpo<ArquivarIn>()
        .faz(com_resultados(desarquivar_estrategias));
    get("/api/strategies/nao-usadas", "previa_nao_usadas").par(q_int_ou_nulo("run_id"))
        .faz(com_resultados(previa_nao_usadas));
    // The matching preview is the GET on /api/strategies/nao-usadas. It is registered before
    // /api/strategies/{sid}, so the fixed word is met before the pattern.
    post("/api/strategies/arquivar-nao-usadas", "arquivar_nao_usadas").corpo<ArquivarLoteIn>()
        .faz(com_resultados(arquivar_nao_usadas));
    // Takes ids without a run; the row below does the same under one run's path.
    post("/api/strategies/delete", "delete_strategies_global").corpo<DeleteIn>()
        .faz(com_resultados(delete_strategies_global));
    post("/api/runs/{run_id}/strategies/delete", "delete_strategies").par(caminho_int("run_id")).corpo<DeleteIn>()
        .faz(com_resultados(delete_strategies));
    get("/api/strategies/{sid}", "strategy").par(caminho_int("sid")).par(q_texto("lang", ""))
        .faz(com_resultados(strategy));
    get("/api/strategies/{sid}/trade-bars", "strategy_trade_bars")
        .par(caminho_int("sid")).par(q_int("i")).par(q_int("folga", 12)).par(q_texto("lang", ""))
        .faz(com_resultados(strategy_trade_bars));
    get("/api/strategies/{sid}/report", "strategy_report").par(caminho_int("sid")).par(q_texto("tf", "")).par(q_texto("lang", ""))
        .faz(com_resultados(strategy_report));
    get("/api/strategies/{sid}/reteste", "strategy_reteste").par(caminho_int("sid")).faz(com_app(strategy_reteste));
    get("/api/strategies/{sid}/remocao", "strategy_remocao").par(caminho_int("sid"))
        .faz(com_app(strategy_remocao));
    // Re-measures a single strategy in the request itself, while /api/remedidas starts a batch and
    // is polled for its progress.
    post("/api/strategies/{sid}/funnel", "strategy_funnel").par(caminho_int("sid"))
        .faz(com_resultados(strategy_funnel));
    // The reply describes the batch; its id then goes into the {lid} of the state and stop routes.
    // One running batch blocks a second, which is answered with 409.
    post("/api/remedidas", "remedidas_iniciar").corpo<RemedirIn>().guarda(novo)
        .faz(com_resultados(remedidas_iniciar));
    get("/api/remedidas/vivo", "remedidas_vivo").faz(com_resultados(remedidas_vivo));
    get("/api/remedidas/{lid}", "remedidas_estado").par(caminho_texto("lid")).par(q_int("desde", 0))
        .faz(com_resultados(remedidas_estado));
    // lid is a text, not an integer like sid, so it is declared with caminho_texto.
    post("/api/remedidas/{lid}/parar", "remedidas_parar").par(caminho_texto("lid"))
        .faz(com_resultados(remedidas_parar));
    // Takes no body: what the neighbour stages test comes from the stored strategy and its
    // factory.
    post("/api/strategies/{sid}/vizinhos", "strategy_vizinhos").par(caminho_int("sid"))
        .faz(com_resultados(strategy_vizinhos));
    // Both options are query values though the method is POST. axes is one text with names
    // separated by commas, and refinar is off unless asked for, which leaves refino null in the
    // answer.
    post("/api/strategies/{sid}/studio", "strategy_studio")
        .par(caminho_int("sid")).par(q_bool("refinar", false)).par(q_texto("axes", ""))
        .faz(com_resultados(strategy_studio));
    get("/api/strategies/{sid}/mq5", "export_mq5").par(caminho_int("sid")).pedido().resposta(TipoDeResposta::texto)
        .faz(com_app(export_mq5));
    get("/api/strategies/{sid}/pacote.json", "export_pacote").par(caminho_int("sid"))
        .faz(com_app(export_pacote));
    get("/api/strategies/{sid}/trades.csv", "export_trades_csv").par(caminho_int("sid")).resposta(TipoDeResposta::texto)
        .faz(com_app(export_trades_csv));
  }

  // Routes for portfolios, the master, collections and pasted content. Several rows share one body
  // model, so changing a field of CollectionIn or CollectionItemsIn reaches portfolios, the master
  // bank and collections at once.
  void portfolios() {
    post("/api/runs/{run_id}/portfolios", "create_portfolio").par(caminho_int("run_id")).corpo<PortfolioIn>()
        .faz(com_app(create_portfolio));
    get("/api/runs/{run_id}/portfolios", "list_portfolios").par(caminho_int("run_id")).faz(com_app(list_portfolios));
    get("/api/portfolios/{pid}", "get_portfolio").par(caminho_int("pid")).faz(com_app(get_portfolio));
    get("/api/portfolios/{pid}/report", "portfolio_report")
        .par(caminho_int("pid")).par(q_texto("janela", "comum")).par(q_int("teto", 0)).par(q_int("pausa_k", 0))
        .par(q_int("pausa_d", 0)).faz(com_app(portfolio_report));
    get("/api/portfolios/{pid}/gestao", "portfolio_gestao").par(caminho_int("pid")).faz(com_app(portfolio_gestao));
    post("/api/portfolios/{pid}/metricas", "portfolio_metricas").par(caminho_int("pid")).faz(com_app(portfolio_metricas));
    post("/api/portfolios/{pid}/rename", "rename_portfolio").par(caminho_int("pid")).corpo<CollectionIn>()
        .faz(com_app(rename_portfolio));
    // The flag travels in the query and defaults to false, so a call without it does not ask for
    // the original to be deleted.
    post("/api/portfolios/{pid}/split", "split_portfolio").par(caminho_int("pid")).par(q_bool("delete_original", false))
        .faz(com_app(split_portfolio));
    post("/api/portfolios/{pid}/delete", "portfolio_delete").par(caminho_int("pid")).faz(com_app(portfolio_delete));
    post("/api/portfolios/merge", "merge_portfolios").corpo<MergeIn>().faz(com_app(merge_portfolios));
    // Preview and save take the same model, so the body that was previewed can be sent on
    // unchanged to be stored.
    post("/api/master/preview", "master_preview").corpo<MasterIn>().faz(com_app(master_preview));
    post("/api/master", "master_save").corpo<MasterIn>().faz(com_app(master_save));
    get("/api/master/bank", "master_bank").faz(com_app(master_bank));
    post("/api/master/bank/items", "master_bank_add").corpo<CollectionItemsIn>().faz(com_app(master_bank_add));
    post("/api/master/bank/items/remove", "master_bank_remove").corpo<CollectionItemsIn>().faz(com_app(master_bank_remove));
    post("/api/hub/apagar", "hub_apagar").corpo<CollectionItemsIn>().faz(com_app(hub_apagar));
    post("/api/portfolios/{pid}/membros/remove", "tirar_do_portfolio").par(caminho_int("pid")).corpo<CollectionItemsIn>()
        .faz(com_app(tirar_do_portfolio));
    // Starts a job of its own, hence the same installation guard as mining and the batch
    // re-measure.
    post("/api/master/criador/start", "criador_start").corpo<CriadorIn>().guarda(Guarda::sem_instalacao_em_curso)
        .faz(com_app(criador_start));
    get("/api/portfolios", "all_portfolios").faz(com_app(all_portfolios));
    get("/api/collections", "list_collections").par(q_int_ou_nulo("run_id")).par(q_bool("master", false))
        .faz(com_app(list_collections));
    post("/api/collections", "create_collection").corpo<CollectionIn>().faz(com_app(create_collection));
    get("/api/collections/{cid}", "get_collection").par(caminho_int("cid")).faz(com_app(get_collection));
    post("/api/collections/{cid}/rename", "rename_collection").par(caminho_int("cid")).corpo<CollectionIn>()
        .faz(com_app(rename_collection));
    post("/api/collections/{cid}/delete", "delete_collection").par(caminho_int("cid")).faz(com_app(delete_collection));
    post("/api/collections/{cid}/items", "add_collection_items").par(caminho_int("cid")).corpo<CollectionItemsIn>()
        .faz(com_app(add_collection_items));
    // Adding and removing share the model and differ by the path alone.
    post("/api/collections/{cid}/items/remove", "remove_collection_items").par(caminho_int("cid")).corpo<CollectionItemsIn>()
        .faz(com_app(remove_collection_items));
    post("/api/colar", "colar").corpo<ColarIn>().faz(com_app(colar));
    get("/api/runs/{run_id}/correlation", "correlation").par(caminho_int("run_id")).par(q_texto("ids")).par(q_num("max_corr", 0.3))
        .faz(com_app(correlation));
  }

  // Packed front-end files: one function answers every file, with its entity tag.
  static Resposta servir_embutida(const Embutidas& tabela, std::map<std::string, std::string>& etags,
                                  std::mutex& lock, const std::string& caminho, const Pedido& p) {
    // Looks the file up by its full path as the key. Nothing is read from disk here, so a path
    // outside the table can only end in the 404.
    auto it = tabela.find(caminho);
    if (it == tabela.end()) throw ErroHttp(404, "Not Found");
    const auto& [bytes, tipo] = it->second;
    std::string tag;
    {
      // The tag is computed from the bytes at a file's first request and kept by path, which holds
      // because a table's bytes do not change. The lock covers the map, and the tag is copied out
      // before it is released.
      std::lock_guard<std::mutex> g(lock);
      auto e = etags.find(caminho);
      if (e == etags.end()) e = etags.emplace(caminho, etag(bytes)).first;
      tag = e->second;
    }
    Resposta r;
    // The header may list several tags separated by commas. Each piece is trimmed and compared
    // whole with the tag, so one match among them is enough.
    for (const auto& peca : py::split(p.cabecalho("if-none-match").value_or(""), ',')) {
      if (py::strip(peca) == tag) {
        // Not modified: no body and no content type, but the tag is repeated for the client's
        // cache.
        r.status = 304;
        r.tipo.clear();
        r.sem_corpo = true;
        r.definir("etag", tag);
        return r;
      }
    }
    r.tipo = tipo;
    r.definir("etag", tag);
    // The length is set by hand because the body is left empty; it is the size a GET would
    // deliver.
    if (p.metodo == "HEAD") {
      r.sem_corpo = true;
      r.definir("content-length", std::to_string(bytes.size()));
      return r;
    }
    r.corpo = bytes;
    return r;
  }

  // The bank's real path, once: SQLite keeps the log beside the file a link points to, and the
  // mark, the lock and the set-aside logs must sit with it.
  static void abrir_o_banco(Aplicacao& app) {
    // Fixes the path first, since the steps below and the services built afterwards use it. Each
    // step catches its own failure and logs it, so a problem in one neither skips the next nor
    // stops the start.
    app.path_ = factory::bank::real_path(app.opcoes_.database.empty() ? db_path() : app.opcoes_.database);
    try {
      // A restore made with `ln` (the bank is one of its backups): the bank becomes a copy of its
      // own before anything writes it, so the backup stays as it was.
      factory::bank::desligar_do_backup(app.path_, (fs::path(app.path_).parent_path() / "backups").string());
    } catch (const std::exception& e) {
      // The start goes on with the bank as it is; the log entry is the only trace of the failed
      // step.
      platform::log::get_logger("quarnet.bank")
          .error("the bank %s could not be parted from its backup: %s", {app.path_, e.what()});
    }
    // Runs after the bank has been parted from its backup, so that moving or changing the file
    // concerns the bank's own copy.
    try {
      // An empty bank file is kept aside (and logged) before anything opens it as a new bank.
      factory::bank::separar_banco_vazio(app.path_);
    } catch (const std::exception& e) {
      platform::log::get_logger("quarnet.bank").error("the empty bank %s could not be set aside: %s", {app.path_, e.what()});
    }
    // The name of the log set aside is kept in the application, from which aviso_do_wal builds the
    // notice in the health answer.
    try {
      // A write-ahead log left by a crash beside a bank file replaced since (a restored copy) is
      // kept aside before anything opens the bank and replays it.
      if (const auto separado = factory::bank::separar_wal_alheio(app.path_))
        app.definir_wal_separado(separado->string());
    } catch (const std::exception& e) {
      platform::log::get_logger("quarnet.bank").error("the write-ahead log of %s could not be set aside: %s", {app.path_, e.what()});
    }
  }

  // The program's own services where the options name none.
  static void servicos(Aplicacao& app) {
    // Options that are already set are left alone, so a caller can supply its own files,
    // gatekeeper, jobs or installation check. The two queues at the end are created in any case.
    if (!app.opcoes_.embutidas) app.opcoes_.embutidas = web_embutido::arquivos();
    if (!app.opcoes_.porteiro)
      app.opcoes_.porteiro = [a = &app](const Pedido& p) { return porteiro_remoto(p, a->relogio(), a->remoto_de_teste()); };
    // Needs the resolved path from abrir_o_banco and dereferences the clock, so both have to be in
    // place before this line.
    if (!app.opcoes_.jobs) app.opcoes_.jobs = std::make_shared<jobs::JobRunner>(app.path_, *app.opcoes_.relogio);
    if (!app.opcoes_.instalando_agora) app.opcoes_.instalando_agora = atualizar::instalando_agora;
    // The batch re-measure service of the results routes measures through the bank file alone, so a
    // batch thread that outlives the application never reaches into it.
    app.remedidas_ = remedida::Remedidas::criar([db = app.path_](int64_t sid) { return remedir_uma(db, sid); });
    // The portfolio metrics queue computes through the bank file alone, like the re-measures.
    app.metricas_ = FilaDeMetricas::criar([db = app.path_](int64_t pid) { tarefa_metricas(db, pid); });
  }

  // The API description and its page come first, as the framework places them.
  void documentacao() {
    // The application's address is captured instead of this. openapi() is called at the time of
    // the request, so the description can cover rows registered after this one.
    Aplicacao* a = &app;
    add({"GET", "HEAD"}, "/openapi.json", "openapi").fora_do_esquema().faz([a](Chamada&) {
      Resposta r;
      r.corpo = a->openapi();
      return r;
    });
    // Both documentation rows are left out of the description they serve.
    add({"GET", "HEAD"}, "/api/docs", "docs").fora_do_esquema().resposta(TipoDeResposta::html).faz([](Chamada&) {
      Resposta r;
      r.tipo = "text/html; charset=utf-8";
      r.corpo = pagina_da_documentacao();
      return r;
    });
  }

  // The front-end's files, last: the packed ones, or those of the front-end folder.
  void telas() {
    // A missing or empty table switches to the folder. Only one of the two ways registers /web and
    // the index, so the routes do not exist twice.
    if (!app.opcoes_.embutidas || app.opcoes_.embutidas->empty()) return telas_da_pasta();
    Aplicacao* a = &app;
    // Captured by value in both handlers, so they do not go through the options at each request.
    auto tabela = app.opcoes_.embutidas;
    // The path form takes the rest of the address with its slashes, so a file in a subfolder is
    // one parameter: /web/a/b.js gives a/b.js, and the handler puts /web/ back to form the key.
    add({"GET", "HEAD"}, "/web/{caminho:path}", "tela_embutida")
        .par(caminho_texto("caminho")).pedido().fora_do_esquema().resposta(TipoDeResposta::propria)
        .faz([a, tabela](Chamada& c) {
          return Montagem::servir_embutida(*tabela, a->etags_, a->etags_lock_,
                                           "/web/" + c.path["caminho"].get<std::string>(), c.pedido);
        });
    get("/", "index").pedido().fora_do_esquema().resposta(TipoDeResposta::propria).faz([a, tabela](Chamada& c) {
      // The index is the same entry as /web/index.html and shares its tag.
      return Montagem::servir_embutida(*tabela, a->etags_, a->etags_lock_, "/web/index.html", c.pedido);
    });
  }

  // Folder mode (a build run from its source tree): the files of the front-end folder, read at
  // each request, never a path outside that folder.
  void telas_da_pasta() {
    // The calls with an error code do not throw, so an unreadable folder does not stop the program
    // from starting.
    std::error_code ec;
    const fs::path pasta = app.opcoes_.pasta_web.empty() ? STATIC_DIR() : fs::path(app.opcoes_.pasta_web);
    // Without the folder no screen route is registered; the API rows remain.
    if (!fs::is_directory(pasta, ec)) return;
    // Made canonical once, because the containment test below compares it with canonical file
    // paths; a link or ".." in one of the two would spoil the comparison.
    const std::string raiz = fs::weakly_canonical(pasta, ec).string();
    auto servir = [raiz](const std::string& relativo, const Pedido& p) {
      std::error_code e;
      // Resolves links and ".." before the containment test: "css/../index.html" becomes a file
      // inside the root and is accepted, "../x" ends outside it and gives 404.
      const fs::path alvo = fs::weakly_canonical(fs::path(raiz) / relativo, e);
      // Tested in this order so that is_regular_file is asked only for a path inside the root.
      // Each failure gives the same 404, which does not tell a refused path from a missing file.
      if (e || relativo.find('\0') != std::string::npos || !dentro_da_pasta(alvo.string(), raiz) ||
          !fs::is_regular_file(alvo, e))
        throw ErroHttp(404, "Not Found");
      std::ifstream f(alvo, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      // A table with a single entry lets servir_embutida handle tags, 304 and HEAD here too. The
      // tag map is local, so the tag is computed from the present bytes at each request and an
      // edited file is sent anew. The lock only fills the parameter.
      Embutidas uma;
      uma.emplace("/web/x", std::make_pair(std::move(bytes), tipo_do_arquivo(alvo.filename().string())));
      std::map<std::string, std::string> tags;
      std::mutex lock;
      return Montagem::servir_embutida(uma, tags, lock, "/web/x", p);
    };
    // Same address pattern as the packed variant; servir is copied into the handler together with
    // its root path.
    add({"GET", "HEAD"}, "/web/{caminho:path}", "web")
        .par(caminho_texto("caminho")).pedido().fora_do_esquema().resposta(TipoDeResposta::arquivo)
        .faz([servir](Chamada& c) { return servir(c.path["caminho"].get<std::string>(), c.pedido); });
    get("/", "index").fora_do_esquema().resposta(TipoDeResposta::arquivo).faz([servir](Chamada& c) {
      return servir("index.html", c.pedido);
    });
  }

  // Lifespan: the start and stop steps (ciclo_de_vida.cpp).
  void ciclo_de_vida() { passos_de_vida(app); }
};

// Assembles the application. The bank's path is settled before the services that copy it, the
// services stand before the routes, and the order of the route calls is the order of the table.
// Changing that order changes which row comes first.
std::unique_ptr<Aplicacao> create_app(Opcoes opcoes) {
  // On the heap because handlers and services keep its address; returning the pointer moves the
  // ownership but not the object.
  auto app = std::make_unique<Aplicacao>(std::move(opcoes));
  Montagem::abrir_o_banco(*app);
  Montagem::servicos(*app);
  // Members are filled by position and partly refer to the application. The builder lives only
  // until the return, which is why handlers must not capture it.
  Montagem m{*app, app->path_, app->rotas_, criar_resultados(*app)};
  m.documentacao();
  m.sistema();
  m.remoto();
  m.ajustes_e_backups();
  m.dados();
  m.atualizacao();
  m.fabricas_e_estrategias();
  m.portfolios();
  // The screens follow the API rows, so their path pattern and the index come after each API
  // address.
  m.telas();
  // The start and stop steps are attached last, when path, services and routes are complete.
  m.ciclo_de_vida();
  return app;
}

}  // namespace quarnet::app::server
