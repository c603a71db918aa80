#pragma once
// The strategies list as its route answers it, against the list read whole, for the list tests.
#include <gtest/gtest.h>

#include <string>

#include "quarnet/app/server/app.hpp"
#include "quarnet/app/server/resultados.hpp"
#include "quarnet/app/server/servidor_de_teste.hpp"
#include "support/gzip.hpp"

namespace quarnet::app::server::teste {

// The text of factory `f`'s list read whole (`status` "" for every status), after checking that
// the route answers its bytes, plain and to a client that takes gzip.
inline std::string lista_pela_rota(ServidorDeTeste& s, int64_t f, const char* status, const char* ordem) {
  const std::string inteira = json_texto(test_lista_de_uma_vez(s.app(), f, status, ordem));
  std::string alvo = "/api/runs/" + std::to_string(f) + "/strategies?order_by=" + ordem;
  if (*status) alvo += std::string("&status=") + status;
  const auto plano = s.get(alvo);
  EXPECT_EQ(plano.status, 200);
  EXPECT_EQ(plano.corpo, inteira);
  const auto z = s.pedir("GET", alvo, {{"Accept-Encoding", "gzip, deflate"}});
  EXPECT_EQ(z.status, 200);
  EXPECT_EQ(z.cabecalho("Content-Encoding"), "gzip");
  const std::string inflada = quarnet::testing::inflar_gzip(z.corpo);
  EXPECT_FALSE(inflada.empty());
  EXPECT_EQ(inflada, inteira);
  return inteira;
}

}  // namespace quarnet::app::server::teste
