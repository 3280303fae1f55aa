// Loading the sale: lookup order, messages, and the item record's forgiving reads.
#include <gtest/gtest.h>

#include "platform/user_error.h"
#include "sale_fixture.h"

namespace nfce::testing {
namespace {

json::Value& Empresa(json::Value& sale) { return Member(sale, "empresa"); }

TEST(CarregaDados, FailsWithTheMessageOfTheFirstBadMember) {
  const std::pair<SaleEdit, std::string> cases[] = {
      {[](json::Value& s) { s = json::Value(json::Kind::Array); }, "Invalid class typecast"},
      {[](json::Value& s) {
         Remove(s, "empresa");
         Remove(s, "csc");
       },
       "Value 'empresa' not found"},
      {[](json::Value& s) { Member(s, "cliente") = String("x"); }, "Invalid class typecast"},
      {[](json::Value& s) { Member(s, "pagamento") = json::Value(json::Kind::Object); },
       "Invalid class typecast"},
      {[](json::Value& s) { Remove(s, "produtos"); }, "Value 'produtos' not found"},
      {[](json::Value& s) { Member(s, "nroNfce") = String("abc"); },
       "'abc' is not a valid integer value"},
      {[](json::Value& s) { Member(s, "nroNfce") = Number("2.5"); },
       "'2.5' is not a valid integer value"},
      {[](json::Value& s) { Member(s, "total") = json::Value(json::Kind::Object); },
       "Conversion from TJSONObject to Extended is not supported"},
      {[](json::Value& s) { Member(s, "naturezaEmpresa") = json::Value(json::Kind::Array); },
       "Conversion from TJSONArray to string is not supported"},
      {[](json::Value& s) { Member(Empresa(s), "ibge") = String("x"); },
       "'x' is not a valid integer value"},
      {[](json::Value& s) { Remove(Empresa(s), "cep"); }, "Value 'cep' not found"},
      {[](json::Value& s) { Remove(s, "idcsc"); }, "Value 'idcsc' not found"},
  };
  for (const auto& [edit, message] : cases) {
    SCOPED_TRACE(message);
    Services services;
    try {
      LoadedNfce(services, "venda_simples.json", edit);
      ADD_FAILURE() << "loaded";
    } catch (const platform::UserError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

TEST(CarregaDados, LoadsEveryRecordAndConvertsLeniently) {
  Services services;
  auto nfce = LoadedNfce(services, "venda_simples.json", [](json::Value& s) {
    Member(s, "nroNfce") = String("123");
    Member(Member(s, "cliente"), "nome") = json::Value(json::Kind::Null);
  });
  EXPECT_EQ(nfce->NroNfce(), 123);
  EXPECT_EQ(nfce->Cliente().NOME, "");
  EXPECT_EQ(nfce->Cliente().CPF_CNPJ, "123.456.789-09");
  EXPECT_EQ(nfce->Empresa().RAZAO_SOCIAL, "Lanchonete Bom Sabor, Ltda");
  EXPECT_EQ(nfce->Empresa().IBGE, 3550308);
  EXPECT_EQ(nfce->Empresa().CEP, 1001000);
  EXPECT_EQ(nfce->Empresa().FLG_SIMPLES, "S");
  EXPECT_DOUBLE_EQ(nfce->Pagamento().TOTAL, 62.79);
  EXPECT_DOUBLE_EQ(nfce->Pagamento().TROCO, 7.21);
  EXPECT_DOUBLE_EQ(nfce->Pagamento().TOTALACRES, 5.89);
  EXPECT_DOUBLE_EQ(nfce->Pagamento().TOTALDESC, 2);
  EXPECT_EQ(nfce->CSC(), "A1B2C3D4E5F6G7H8I9J0K1L2M3N4O5P6Q7R8");
  EXPECT_EQ(nfce->IDCSC(), "000001");
  EXPECT_EQ(nfce->SenhaCert(), "senha 1234");
}

TEST(InserirDados, ReadsWhatItCanAndDefaultsTheRest) {
  auto item = json::ParseJSONValue(
      R"({"codProd": 15, "descricao": null, "ncm": {}, "quantidade": "x", "vlrUnit": "7",)"
      R"( "vlrTotal": 14, "cst": "060"})");
  ASSERT_TRUE(item);
  TProduto produto;
  produto.vlrIcms = 9;
  produto.observ = "anterior";
  produto.InserirDados(*item);
  EXPECT_EQ(produto.codProd, "15");
  EXPECT_EQ(produto.descricao, "");
  EXPECT_EQ(produto.ncm, "");
  EXPECT_EQ(produto.observ, "");
  EXPECT_EQ(produto.cst, "060");
  EXPECT_EQ(produto.quantidade, 0);
  EXPECT_EQ(produto.vlrUnit, 7);
  EXPECT_EQ(produto.vlrTotal, 14);
  EXPECT_EQ(produto.vlrIcms, 0);
}

}  // namespace
}  // namespace nfce::testing
