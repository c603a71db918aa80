// The API description (OpenAPI 3.1) made from the route table, and the page that shows it.
#include "quarnet/app/server/app.hpp"
#include "quarnet/app/server/internos.hpp"
#include "quarnet/version.hpp"

namespace quarnet::app::server {

namespace {

Json esquema_do_tipo(const Campo& c);

// A $ref resolves only if registrar has stored the table under the same nome. A registro field
// without a table falls back to a plain object, and qualquer gives an empty schema, which accepts
// any value.
Json esquema_simples(Tipo t, const Tabela* registro) {
  switch (t) {
    case Tipo::texto: return Json{{"type", "string"}};
    case Tipo::inteiro: return Json{{"type", "integer"}};
    case Tipo::real: return Json{{"type", "number"}};
    case Tipo::booleano: return Json{{"type", "boolean"}};
    case Tipo::objeto: return Json{{"type", "object"}};
    case Tipo::lista: return Json{{"type", "array"}};
    case Tipo::registro:
      if (registro) return Json{{"$ref", "#/components/schemas/" + std::string(registro->nome)}};
      return Json{{"type", "object"}};
    case Tipo::qualquer: return Json::object();
  }
  return Json::object();
}

// The order matters: limits are set before the anyOf wrapping, so they bind the non-null branch,
// and the default is set after it, so it stands beside anyOf. A nullable, non-required text of at
// most 40 characters gives {"anyOf": [{"type": "string", "maxLength": 40}, {"type": "null"}],
// "default": ...}.
Json esquema_do_tipo(const Campo& c) {
  Json s = esquema_simples(c.tipo, c.registro);
  if (c.tipo == Tipo::lista) s["items"] = esquema_simples(c.elemento, c.registro);
  // One limit has two meanings: the number of items for a list, the length for other types.
  if (c.max_length) s[c.tipo == Tipo::lista ? "maxItems" : "maxLength"] = *c.max_length;
  if (c.ge) s["minimum"] = *c.ge;
  if (c.nulo) s = Json{{"anyOf", Json::array({s, Json{{"type", "null"}}})}};
  if (!c.obrigatorio) s["default"] = c.padrao;
  return s;
}

void registrar(const Tabela& t, Json& esquemas) {
  const std::string nome(t.nome);
  // Names are the keys, so a model used by several routes is built once, and two tables with the
  // same nome would share the first one's schema.
  if (esquemas.contains(nome)) return;
  Json props = Json::object();
  Json req = Json::array();
  for (const auto& c : t.campos) {
    props[std::string(c.nome)] = esquema_do_tipo(c);
    if (c.obrigatorio) req.push_back(std::string(c.nome));
    // The field's schema only points at its table by $ref, so the table must be added too, or the
    // reference would lead nowhere.
    if (c.registro) registrar(*c.registro, esquemas);
  }
  Json s{{"title", nome}, {"type", "object"}, {"properties", props}};
  if (!req.empty()) s["required"] = req;
  esquemas[nome] = s;
}

// OpenAPI keys its operations by lower-case method, so "GET" has to become "get". Only ASCII
// letters change.
std::string minusculas(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// The operation of one route: its parameters, its body (JSON by its model, or a form) and its
// answers; the models it names are added to `esquemas`.
Json operacao_da_rota(const Rota& r, Json& esquemas) {
  Json op = Json::object();
  op["summary"] = r.nome;
  op["operationId"] = r.nome;
  Json params = Json::array();
  Json corpo_form = Json::object();
  // Form and upload fields describe the body, so they gather in corpo_form and stay out of
  // `parameters`. Of the rest, any origin other than path is listed as query.
  for (const auto& p : r.parametros) {
    if (p.origem == Origem::upload || p.origem == Origem::form) {
      corpo_form[std::string(p.campo.nome)] =
          p.origem == Origem::upload ? Json{{"type", "string"}, {"format", "binary"}} : esquema_do_tipo(p.campo);
      continue;
    }
    params.push_back(Json{{"name", p.campo.nome},
                          {"in", p.origem == Origem::path ? "path" : "query"},
                          {"required", p.campo.obrigatorio},
                          {"schema", esquema_do_tipo(p.campo)}});
  }
  if (!params.empty()) op["parameters"] = params;
  // One body description is chosen, in this order: the model, a free JSON object, the form. Form
  // fields collected above are left out when the route has either of the first two.
  if (r.modelo) {
    registrar(*r.modelo, esquemas);
    // In these nested braces, a list made only of pairs that start with a string becomes an
    // object: {{"type", "object"}} is {"type": "object"}. Dropping a brace level can turn it into
    // an array.
    op["requestBody"] = Json{
        {"required", !r.corpo_opcional},
        {"content", {{"application/json",
                      {{"schema", {{"$ref", "#/components/schemas/" + std::string(r.modelo->nome)}}}}}}}};
  } else if (r.corpo_objeto) {
    op["requestBody"] = Json{{"required", true},
                             {"content", {{"application/json", {{"schema", {{"type", "object"}}}}}}}};
  } else if (!corpo_form.empty()) {
    op["requestBody"] = Json{
        {"required", true},
        {"content", {{"multipart/form-data", {{"schema", {{"type", "object"}, {"properties", corpo_form}}}}}}}};
  }
  // Any answer kind other than html or texto is described as application/json.
  const char* tipo = r.resposta == TipoDeResposta::html    ? "text/html"
                     : r.resposta == TipoDeResposta::texto ? "text/plain"
                                                           : "application/json";
  op["responses"] = Json{{"200", {{"description", "Successful Response"}, {"content", {{tipo, Json::object()}}}}}};
  // A route that takes no parameters and no JSON body has no input to validate, so it lists no
  // 422.
  if (!r.parametros.empty() || r.modelo || r.corpo_objeto)
    op["responses"]["422"] = Json{{"description", "Validation Error"}};
  return op;
}

}  // namespace

// The text is built at the first call and kept, so a route added later would not appear in it.
// Concurrent first callers wait for the one building it; if that one throws, the next call builds
// again. The reference is valid as long as the application is.
const std::string& Aplicacao::openapi() const {
  std::call_once(openapi_uma_vez_, [this] {
    Json caminhos = Json::object();
    Json esquemas = Json::object();
    for (const Rota& r : rotas_) {
      if (!r.no_esquema) continue;
      std::string modelo = r.caminho;
      // Five characters go, the brace stays: "/files/{nome:path}" becomes "/files/{nome}", the
      // form OpenAPI knows.
      if (auto p = modelo.find(":path}"); p != std::string::npos) modelo.erase(p, 5);
      const Json op = operacao_da_rota(r, esquemas);
      // Routes that share a path merge into one entry with a key per method; for the same path and
      // method the later route replaces the earlier one.
      for (const auto& m : r.metodos) caminhos[modelo][minusculas(m)] = op;
    }
    Json doc = Json::object();
    doc["openapi"] = "3.1.0";
    doc["info"] = Json{{"title", "Vorlith Factory"}, {"version", kVersion}};
    doc["paths"] = caminhos;
    // Set after the loop, because the schemas are collected while the operations are built.
    doc["components"] = Json{{"schemas", esquemas}};
    openapi_ = json_texto(doc);
  });
  return openapi_;
}

// The page holds no routes itself: its script fetches /openapi.json when it loads and adds one
// block per operation, so a route with two methods counts twice in the total. Values from the
// description pass through esc because they are inserted as HTML. The raw string ends at the first
// closing parenthesis followed by a double quote, so the page text must not contain that pair.
const std::string& pagina_da_documentacao() {
  static const std::string pagina = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Vorlith Factory - API</title>
<style>
body{font:14px/1.45 system-ui,sans-serif;margin:2em;max-width:70em;color:#222}
h1{font-size:1.4em}details{border:1px solid #ddd;border-radius:4px;margin:.3em 0;padding:.3em .6em}
summary{cursor:pointer}code{font-family:ui-monospace,monospace}.m{display:inline-block;width:4.5em;font-weight:bold}
pre{background:#f6f6f6;padding:.6em;overflow:auto}
</style></head><body><h1>Vorlith Factory - API</h1><p id="n">...</p><div id="r"></div>
<script>
fetch("/openapi.json").then(r=>r.json()).then(d=>{
  const out=document.getElementById("r");let n=0;
  const esc=s=>String(s).replace(/[&<>"]/g,c=>({"&":"&amp;","<":"&lt;",">":"&gt;","\"":"&quot;"}[c]));
  for(const [p,ops] of Object.entries(d.paths)){for(const [m,op] of Object.entries(ops)){n++;
    const el=document.createElement("details");
    el.innerHTML="<summary><span class=m>"+esc(m.toUpperCase())+"</span><code>"+esc(p)+"</code> "+esc(op.summary)+
      "</summary><pre>"+esc(JSON.stringify({parameters:op.parameters||[],requestBody:op.requestBody||null},null,2))+"</pre>";
    out.appendChild(el);}}
  document.getElementById("n").textContent=n+" routes; schemas: "+Object.keys(d.components.schemas).length;
});
</script></body></html>
)";
  return pagina;
}

}  // namespace quarnet::app::server
