#pragma once
// The factories that read an asset (their saved symbol and broker name its folder), and which of them
// mine it now: what the import that would replace an asset and the removal of one tell the trader
// before they act, and what a factory told of a vanished asset hears at Start.
#include <cstdint>
#include <string>
#include <vector>

#include "quarnet/app/server/app.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::app::server {

struct FabricaDoAtivo {
  int64_t id = 0;
  std::string nome;
  bool minerando = false;  // a live job of this factory
};

// Every factory (the Central's aside) whose saved configuration names a symbol and a non-empty broker
// of the asset id `aid`, newest first.
std::vector<FabricaDoAtivo> fabricas_do_ativo(const Aplicacao& app, const std::string& aid);
// [{id, nome, minerando}].
py::Json em_json(const std::vector<FabricaDoAtivo>& fabricas);
// The names quoted and joined by ", " ("" for none); `so_minerando` keeps the mining ones.
std::string nomes_das_fabricas(const std::vector<FabricaDoAtivo>& fabricas, bool so_minerando = false);

// An asset as the screens name it: "EURUSD · Brisa-Demo".
std::string nome_do_ativo(const std::string& simbolo, const std::string& corretora);

// A symbol or broker that cannot name an asset, refused before anything is read: 400 with
// {codigo "nome_do_ativo", campo "symbol"|"broker", mensagem}.
void recusar_nome_do_ativo(const std::string& simbolo, const std::string& corretora);

// The start's refusal of a factory whose asset is not installed: "erro.ativo_da_fabrica_removido"
// {ativo, quando} (400) when the asset's folder went to the trash, else
// "erro.ativo_da_fabrica_ausente" {ativo}.
[[noreturn]] void recusar_ativo_ausente(const std::string& simbolo, const std::string& corretora);

// The price file a stored strategy names: `csv` when it exists, a cache file of an asset imported
// again once made anew; 409 "erro.ativo_na_lixeira" {ativo, quando, lixeira} when the asset it
// belonged to was removed, else 409 `chave`.
std::string exigir_arquivo_de_precos(const std::string& csv, const char* chave);

}  // namespace quarnet::app::server
