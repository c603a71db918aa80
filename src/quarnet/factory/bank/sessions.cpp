// Mining sessions: one per mining round of a factory, with the data context frozen at its opening.
#include <fmt/format.h>

#include <random>

#include "platform/logging.hpp"
#include "quarnet/factory/bank/store_internal.hpp"
#include "quarnet/factory/portfolio/portfolio.hpp"
#include "quarnet/i18n/i18n.hpp"

namespace quarnet::factory::bank {

using detail::member;
using detail::texto_ou_vazio;

namespace {

// A stored time-zone stamp that is known: never replaced by a later one.
bool carimbo_conhecido(const Json& c) {
  if (!c.is_object() || !py::truthy(member(c, "versao"))) return false;
  const Json& esquema = member(c, "esquema");
  if (esquema.is_string() && esquema.get_ref<const std::string&>() == "ny_close") return true;
  return c.contains("fuso_s") && !c["fuso_s"].is_null();
}

// What an ended session keeps of its configuration form: what the yield per combination and the
// base idea read of it. Its other members (the wizard's whole request, up to hundreds of KB)
// are read only from the current session.
Json resumo_do_formulario(const Json& form) {
  Json r = Json::object();
  if (!form.is_object()) return r;
  for (const char* k : {"preset", "ideia_base"})
    if (form.contains(k)) r[k] = form[k];
  const Json& b = member(form, "builder");
  if (b.is_object() && b.contains("preset")) r["builder"] = Json{{"preset", b["preset"]}};
  return r;
}

// Stored contexts longer than this are summarised when a newer session opens; a summarised one
// is far shorter.
constexpr int64_t kContextoResumido = 4096;

}  // namespace

std::string Databank::combinacao_da_sessao(const Json& row) {
  // The context read one session at a time: an old bank may hold hundreds of whole forms.
  const Json texto = con_->execute("SELECT config_json FROM run_sessions WHERE id = ?", {row["id"]}).scalar();
  Json cfg = Json::object();
  if (py::truthy(texto))
    if (std::optional<Json> p = read_json(texto); p && p->is_object()) cfg = std::move(*p);
  return json_text(Json::array({member(row, "symbol"), member(row, "timeframe"), preset_do_config(cfg)}));
}

void Databank::resumir_sessoes(int64_t run_id, int64_t atual) {
  // Folded first: what is folded away need not be summarised.
  const std::vector<Json> todas =
      con_->execute("SELECT id, symbol, timeframe, n_mined, n_tier1, n_funnelled FROM run_sessions "
                    "WHERE run_id = ? ORDER BY id DESC",
                    {run_id})
          .rows;
  if (static_cast<int64_t>(todas.size()) > SESSOES_POR_FABRICA) {
    std::vector<std::string> guardadas;  // the combinations of the sessions kept, newest first
    for (int64_t i = 0; i < SESSOES_POR_FABRICA; ++i) guardadas.push_back(combinacao_da_sessao(todas[i]));
    for (std::size_t i = SESSOES_POR_FABRICA; i < todas.size(); ++i) {
      const Json& s = todas[i];
      const std::string chave = combinacao_da_sessao(s);
      // The oldest kept of the same combination, else the oldest kept; never the one just opened,
      // whose counts its job rewrites. One that only the new session shares waits for the next
      // opening, when that session is an earlier one, so that its yield stays with its combination.
      std::size_t alvo = guardadas.size() - 1;
      bool achou = false;
      for (std::size_t k = guardadas.size(); k-- > 1;)
        if (guardadas[k] == chave) {
          alvo = k;
          achou = true;
          break;
        }
      if (!achou && guardadas.front() == chave) continue;
      const auto n = [&](const char* k) { return py::truthy(member(s, k)) ? as_int(s[k]) : int64_t{0}; };
      const Json id_alvo = todas[alvo]["id"];
      con_->execute("UPDATE run_sessions SET n_mined = COALESCE(n_mined,0) + ?, "
                    "n_tier1 = COALESCE(n_tier1,0) + ?, n_funnelled = COALESCE(n_funnelled,0) + ? "
                    "WHERE id = ?",
                    {n("n_mined"), n("n_tier1"), n("n_funnelled"), id_alvo});
      con_->execute("UPDATE strategies SET session_id = ? WHERE session_id = ?", {id_alvo, s["id"]});
      con_->execute("DELETE FROM run_sessions WHERE id = ?", {s["id"]});
    }
  }
  const auto longas = con_->execute(
      "SELECT id, config_json FROM run_sessions WHERE run_id = ? AND id <> ? AND LENGTH(config_json) > ?",
      {run_id, atual, kContextoResumido});
  for (const Json& r : longas.rows) {
    std::optional<Json> ctx = read_json(r["config_json"]);
    if (!ctx || !ctx->is_object() || !ctx->contains("saved")) continue;
    (*ctx)["saved"] = resumo_do_formulario((*ctx)["saved"]);
    const std::string texto = json_text(*ctx);
    if (texto.size() < r["config_json"].get_ref<const std::string&>().size())
      con_->execute("UPDATE run_sessions SET config_json = ? WHERE id = ?", {texto, r["id"]});
  }
}

int64_t Databank::inserir_sessao(int64_t run_id, const Json& ctx, int64_t n_mined, int64_t n_tier1,
                                 int64_t n_funnelled) {
  std::string sig, at;
  const std::string path = texto_ou_vazio(member(ctx, "csv_path"));
  if (!path.empty()) {
    try {
      std::tie(sig, at) = portfolio::assinatura_dos_dados({path});
    } catch (const std::exception& e) {
      // The signature is best effort: the session is stored without it.
      platform::log::get_logger("quarnet.bank")
          .log(platform::log::INFO, "no data signature for %s: %s", {path, e.what()});
      sig.clear();
      at.clear();
    }
  }
  const auto c = con_->execute(
      "INSERT INTO run_sessions(run_id, config_json, symbol, timeframe, date_from, date_to, csv_path, dados_sig, "
      "dados_at, n_mined, n_tier1, n_funnelled, created_at) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)",
      {run_id, json_text(ctx), texto_ou_vazio(member(ctx, "symbol")), texto_ou_vazio(member(ctx, "timeframe")),
       texto_ou_vazio(member(ctx, "date_from")), texto_ou_vazio(member(ctx, "date_to")), path, sig, at, n_mined,
       n_tier1, n_funnelled, now()});
  return c.lastrowid;
}

int64_t Databank::abrir_sessao(int64_t run_id, const Json& fuso) {
  return escrita([&] {
    Json ctx = contexto_do_run(get_run(run_id));
    if (fuso.is_object() && !fuso.empty()) ctx["fuso"] = fuso;
    const int64_t sid = inserir_sessao(run_id, ctx);
    resumir_sessoes(run_id, sid);
    con_->commit();
    return sid;
  });
}

Json Databank::get_sessao(int64_t session_id) {
  return con_->execute("SELECT * FROM run_sessions WHERE id = ?", {session_id}).first();
}

Json Databank::sessao_atual(int64_t run_id) {
  return con_->execute("SELECT * FROM run_sessions WHERE run_id = ? ORDER BY id DESC LIMIT 1", {run_id}).first();
}

std::vector<Json> Databank::list_sessoes(int64_t run_id) {
  return con_->execute("SELECT * FROM run_sessions WHERE run_id = ? ORDER BY id DESC", {run_id}).rows;
}

Json Databank::sessao_corrente(int64_t run_id) {
  Json s = sessao_atual(run_id);
  if (!s.is_null()) return s;
  abrir_sessao(run_id);
  s = sessao_atual(run_id);
  return s.is_null() ? Json::object() : s;
}

Json Databank::contexto_de_nascimento(int64_t run_id, std::optional<int64_t> session_id) {
  const Json ses = session_id && *session_id != 0 ? get_sessao(*session_id) : sessao_atual(run_id);
  Json ctx = contexto_da_sessao(ses);
  if (!ctx.empty()) return ctx;
  return contexto_do_run(get_run(run_id));
}

void Databank::acumular_mineradas(int64_t run_id, int64_t n, std::optional<int64_t> session_id) {
  if (n <= 0) return;
  escrita([&] {
    const Json ses = session_id && *session_id != 0 ? get_sessao(*session_id) : sessao_corrente(run_id);
    if (py::truthy(ses))
      con_->execute("UPDATE run_sessions SET n_mined = COALESCE(n_mined,0) + ? WHERE id = ?", {n, as_int(ses["id"])});
    con_->execute("UPDATE runs SET n_mined_total = COALESCE(n_mined_total,0) + ? WHERE id = ?", {n, run_id});
    con_->commit();
  });
}

void Databank::atualizar_contagens_sessao(int64_t session_id, const Json& counts) {
  std::string sets;
  sqlite::Params params;
  if (counts.is_object()) {
    for (const auto& [k, v] : counts.items()) {
      if (k != "n_mined" && k != "n_tier1" && k != "n_funnelled") continue;
      if (!sets.empty()) sets += ", ";
      sets += k + " = ?";
      params.emplace_back(as_int(v));
    }
  }
  if (params.empty()) return;
  params.emplace_back(session_id);
  escrita([&] {
    con_->execute("UPDATE run_sessions SET " + sets + " WHERE id = ?", params);
    con_->commit();
  });
}

bool Databank::gravar_fuso_da_estrategia(int64_t sid, const Json& carimbo) {
  if (!carimbo.is_object() || !py::truthy(member(carimbo, "versao"))) return false;
  const Json row = con_->execute("SELECT context_json FROM strategies WHERE id = ?", {sid}).first();
  if (row.is_null() || !py::truthy(member(row, "context_json"))) return false;
  std::optional<Json> parsed = read_json(row["context_json"]);
  if (!parsed) return false;
  Json ctx = py::truthy(*parsed) ? std::move(*parsed) : Json::object();
  if (!ctx.is_object() || ctx.empty() || carimbo_conhecido(member(ctx, "fuso"))) return false;
  ctx["fuso"] = carimbo;
  return escrita([&] {
    con_->execute("UPDATE strategies SET context_json = ? WHERE id = ?", {json_text(ctx), sid});
    con_->commit();
    return true;
  });
}

std::string Databank::identidade() {
  auto lida = [&]() -> std::string {
    const Json v = con_->execute("SELECT valor FROM esquema WHERE chave = 'identidade'").scalar();
    return v.is_string() ? v.get<std::string>() : "";
  };
  try {
    if (std::string id = lida(); !id.empty()) return id;
  } catch (const sqlite::DatabaseError&) {
    // an older file without the table: written below
  }
  std::random_device rd;
  std::string id;
  for (int i = 0; i < 4; ++i) id += fmt::format("{:08x}", rd());
  try {
    return escrita([&] {
      con_->execute("CREATE TABLE IF NOT EXISTS esquema (chave TEXT PRIMARY KEY, valor TEXT NOT NULL)");
      con_->execute("INSERT OR IGNORE INTO esquema(chave, valor) VALUES('identidade', ?)", {id});
      con_->commit();
      return lida();  // another process may have written its own first
    });
  } catch (const sqlite::DatabaseError&) {
    return "";
  }
}

std::vector<Json> Databank::rendimento_por_combo() {
  std::string sql =
      "SELECT s.id, s.symbol, s.timeframe, s.config_json, COALESCE(s.n_mined,0) AS nm, (SELECT COUNT(*) FROM "
      "strategies e WHERE e.session_id = s.id  AND e.status = 'APROVADO') AS ap FROM run_sessions s";
  if (sqlite::has_column(*con_, "runs", "hub"))
    sql += " WHERE s.run_id NOT IN (SELECT id FROM runs WHERE COALESCE(hub, 0) = 1)";
  std::vector<Json> out;
  for (const Json& r : con_->execute(sql).rows) {
    Json cfg = Json::object();
    const Json& stored = member(r, "config_json");
    if (py::truthy(stored)) {
      std::optional<Json> p = read_json(stored);
      if (p) cfg = std::move(*p);
    }
    const Json preset = preset_do_config(cfg);
    Json* entry = nullptr;
    for (Json& e : out)
      if (e["symbol"] == r["symbol"] && e["timeframe"] == r["timeframe"] && e["preset"] == preset) {
        entry = &e;
        break;
      }
    if (!entry) {
      out.push_back(Json{{"symbol", r["symbol"]}, {"timeframe", r["timeframe"]}, {"preset", preset},
                         {"n_mined_total", 0}, {"aprovadas", 0}});
      entry = &out.back();
    }
    (*entry)["n_mined_total"] = (*entry)["n_mined_total"].get<int64_t>() + as_int(r["nm"]);
    (*entry)["aprovadas"] = (*entry)["aprovadas"].get<int64_t>() + as_int(r["ap"]);
  }
  return out;
}

}  // namespace quarnet::factory::bank
