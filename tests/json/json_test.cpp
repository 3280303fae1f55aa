// Parsing, path lookup and every conversion of the typed reads, with their exact messages.
#include "json/json.h"

#include <gtest/gtest.h>

#include <charconv>

#include "platform/user_error.h"

namespace json {
namespace {

const platform::Regional& Brazil() {
  static const platform::Regional regional = [] {
    auto r = platform::Regional::FromLocale("pt_BR.UTF-8");
    return r;
  }();
  return regional;
}

platform::Regional PointRegional() {
  platform::Regional r;
  r.decimal_separator = '.';
  return r;
}

std::unique_ptr<Value> Doc(std::string_view text) {
  auto doc = ParseJSONValue(text);
  EXPECT_NE(doc, nullptr) << text;
  return doc;
}

template <class T>
std::string ErrorOf(const Value& root, std::string_view path, const platform::Regional& r) {
  try {
    GetValue<T>(root, path, r);
  } catch (const platform::UserError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(ParseJSONValue, AcceptsExactlyOneValue) {
  const std::pair<std::string_view, bool> cases[] = {
      {"{}", true},   {"{\"a\":1}\n", true}, {"[1,2] \r\n\t", true}, {"  {\"a\":1}", true},
      {"12", true},   {"\"x\"", true},       {"null", true},         {"{", false},
      {"", false},    {"   ", false},        {"{}{}", false},        {"{} x", false},
      {"12 ", false}, {"[1,]", false},       {"{'a':1}", false},     {"\"\xff\"", false},
      {"nul", false}, {"[1] [2]", false},
  };
  for (const auto& [text, ok] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseJSONValue(text) != nullptr, ok);
  }
}

TEST(ParseJSONValue, KeepsNumberLiteralsMembersAndDuplicates) {
  auto doc = Doc(R"({"a":1.50,"b":1E+2,"a":2,"s":"caf\u00e9","n":-0})");
  ASSERT_EQ(doc->members().size(), 5u);
  EXPECT_EQ(doc->members()[0].second.text(), "1.50");
  EXPECT_EQ(doc->members()[1].second.text(), "1E+2");
  EXPECT_EQ(GetValue<std::string>(*doc, "a", Brazil()), "1.50");  // the first of a duplicate
  EXPECT_EQ(GetValue<std::string>(*doc, "s", Brazil()), "caf\xc3\xa9");
}

TEST(ParseJSONValue, RejectsNestingDeeperThanAnyRequest) {
  EXPECT_EQ(ParseJSONValue(std::string(100000, '[') + std::string(100000, ']')), nullptr);
  EXPECT_NE(ParseJSONValue(std::string(50, '[') + std::string(50, ']')), nullptr);
}

// A tree takes a small multiple of its body, whatever the body holds: a hostile body cannot make
// the service take many times its size.
TEST(ParseJSONValue, TreeTakesASmallMultipleOfTheBody) {
  auto repeated = [](const std::string& open, const std::string& item, const std::string& close) {
    std::string text = open;
    for (size_t i = 0; text.size() < (1 << 20); ++i) text += (i ? "," : "") + item;
    return text + close;
  };
  std::string members = "{";
  for (int i = 0; members.size() < (1 << 20); ++i) {
    members += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
  }
  members += "}";
  const std::string sale_item =
      R"({"codProd": 1017, "descricao": "Cerveja long neck artesanal 600 ml", "unidade": "UN",)"
      R"( "quantidade": 3, "vlrUnit": 9.9, "vlrTotal": 29.7, "vlrAcrescimo": 0,)"
      R"( "vlrDesconto": 0, "ncm": "22030000", "cfop": "5405", "cst": "060"})";
  const struct {
    const char* what;
    std::string body;
    double most;  // tree bytes per body byte
  } cases[] = {
      {"zeros", repeated("[", "0", "]"), 8.1},
      {"amounts", repeated("[", "1234.56", "]"), 2.1},
      {"short strings", repeated("[", "\"ab\"", "]"), 3.5},
      {"long strings", repeated("[", "\"" + std::string(40, 'x') + "\"", "]"), 1.5},
      {"members", members, 5},
      {"empty objects", repeated("[", "{}", "]"), 5.5},
      {"one-element arrays", repeated("[", "[0]", "]"), 12.1},
      {"sale items", repeated("{\"produtos\":[", sale_item, "]}"), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto doc = Doc(c.body);
    ASSERT_NE(doc, nullptr);
    const double ratio = static_cast<double>(Footprint(*doc)) / static_cast<double>(c.body.size());
    std::printf("%-20s %5.2f tree bytes per body byte\n", c.what, ratio);
    EXPECT_LE(ratio, c.most);
  }
}

// Tests and small holders build and edit trees by hand.
TEST(Value, BuildsCopiesAndEditsByHand) {
  Value object(Kind::Object);
  object.AddMember("curto", Value(Kind::Number, "1.50"));
  object.AddMember("longo", Value(Kind::String, std::string(100, 'x')));
  Value list(Kind::Array);
  list.AddElement(Value(Kind::True));
  list.AddElement(object);  // a deep copy
  object.AddMember("lista", std::move(list));
  EXPECT_EQ(GetValue<std::string>(object, "curto", Brazil()), "1.50");
  EXPECT_EQ(FindPath(object, "lista[1].longo")->text(), std::string(100, 'x'));

  Value copy = object;
  EXPECT_TRUE(copy.RemoveMember("curto"));
  EXPECT_FALSE(copy.RemoveMember("curto"));
  EXPECT_EQ(copy.members().size(), 2u);
  EXPECT_EQ(copy.members()[0].first, "longo");
  EXPECT_EQ(object.members().size(), 3u);  // the original is untouched
  copy.members()[0].second = Value(Kind::Null);
  EXPECT_EQ(FindPath(object, "longo")->text().size(), 100u);
}

TEST(FindPath, FollowsMembersAndIndexes) {
  auto doc = Doc(R"({"produtos":[{"codProd":7},{"codProd":8,"x":{"y":[1,[2,3]]}}]})");
  const std::pair<std::string_view, const char*> cases[] = {
      {"produtos[0].codProd", "7"},
      {"produtos[1].x.y[1][0]", "2"},
      {"produtos[2]", nullptr},
      {"produtos.codProd", nullptr},
      {"produtos[a]", nullptr},
      {"produtos[0", nullptr},
      {"", nullptr},
      {"produtos[0].", nullptr},
      {"Produtos", nullptr},
  };
  for (const auto& [path, text] : cases) {
    SCOPED_TRACE(path);
    const Value* v = FindPath(*doc, path);
    if (!text) {
      EXPECT_EQ(v, nullptr);
    } else {
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(v->text(), text);
    }
  }
}

// Each value kind read as each target kind: the result or the failure's exact message.
TEST(GetValue, ConvertsEveryKindOrFailsWithTheFixedMessage) {
  auto doc = Doc(R"({"o":{},"a":[],"s":"3","f":"12,5","n":2,"d":2.5,"t":true,"F":false,
                     "z":null,"w":"abc","big":"2147483648","hex":"$1F","neg":"-0x10",
                     "sp":"  42","e":"1,5e2"})");
  const auto& r = Brazil();
  struct Case {
    const char* path;
    std::string as_text, as_integer, as_number;
  };
  const Case cases[] = {
      {"o", "Conversion from TJSONObject to string is not supported",
       "Conversion from TJSONObject to Integer is not supported",
       "Conversion from TJSONObject to Extended is not supported"},
      {"a", "Conversion from TJSONArray to string is not supported",
       "Conversion from TJSONArray to Integer is not supported",
       "Conversion from TJSONArray to Extended is not supported"},
      {"s", "3", "3", "3"},
      {"f", "12,5", "'12,5' is not a valid integer value", "12.5"},
      {"n", "2", "2", "2"},
      {"d", "2.5", "'2.5' is not a valid integer value", "2.5"},
      {"t", "true", "1", "1"},
      {"F", "false", "0", "0"},
      {"z", "", "Conversion from TJSONNull to Integer is not supported",
       "Conversion from TJSONNull to Extended is not supported"},
      {"w", "abc", "'abc' is not a valid integer value",
       "'abc' is not a valid floating point value"},
      {"big", "2147483648", "'2147483648' is not a valid integer value", "2147483648"},
      {"hex", "$1F", "31", "'$1F' is not a valid floating point value"},
      {"neg", "-0x10", "-16", "'-0x10' is not a valid floating point value"},
      {"sp", "  42", "42", "42"},
      {"e", "1,5e2", "'1,5e2' is not a valid integer value", "150"},
      {"missing", "Value 'missing' not found", "Value 'missing' not found",
       "Value 'missing' not found"},
  };
  auto text_or_error = [&](auto read) {
    try {
      return read();
    } catch (const platform::UserError& e) {
      return std::string(e.what());
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(text_or_error([&] { return GetValue<std::string>(*doc, c.path, r); }), c.as_text);
    EXPECT_EQ(text_or_error([&] { return std::to_string(GetValue<int32_t>(*doc, c.path, r)); }),
              c.as_integer);
    EXPECT_EQ(
        text_or_error([&] {
          char buffer[64];
          auto end =
              std::to_chars(buffer, buffer + sizeof buffer, GetValue<double>(*doc, c.path, r)).ptr;
          return std::string(buffer, end);
        }),
        c.as_number);
  }
}

TEST(GetValue, ObjectAndArrayReadsReturnTheDocumentsOwnNodes) {
  auto doc = Doc(R"({"o":{"k":1},"a":[1],"s":"x","z":null})");
  const auto& r = Brazil();
  EXPECT_EQ(&GetValue<Object>(*doc, "o", r), FindPath(*doc, "o"));
  EXPECT_EQ(&GetValue<Array>(*doc, "a", r), FindPath(*doc, "a"));
  for (const char* path : {"a", "s", "z"}) {
    EXPECT_EQ(ErrorOf<Object>(*doc, path, r), "Invalid class typecast") << path;
  }
  for (const char* path : {"o", "s", "z"}) {
    EXPECT_EQ(ErrorOf<Array>(*doc, path, r), "Invalid class typecast") << path;
  }
  EXPECT_EQ(ErrorOf<Object>(*doc, "imp", r), "Value 'imp' not found");
}

TEST(GetValue, BooleansFromNumbersWordsAndLiterals) {
  auto doc = Doc(R"({"t":true,"F":"FALSE","zero":0,"two":"2","w":"talvez","tc":"tRuE","o":{}})");
  const auto& r = Brazil();
  EXPECT_TRUE(GetValue<bool>(*doc, "t", r));
  EXPECT_FALSE(GetValue<bool>(*doc, "F", r));
  EXPECT_FALSE(GetValue<bool>(*doc, "zero", r));
  EXPECT_TRUE(GetValue<bool>(*doc, "two", r));
  EXPECT_TRUE(GetValue<bool>(*doc, "tc", r));
  EXPECT_EQ(ErrorOf<bool>(*doc, "w", r), "'talvez' is not a valid boolean value");
  EXPECT_EQ(ErrorOf<bool>(*doc, "o", r), "Conversion from TJSONObject to Boolean is not supported");
}

// A JSON number always reads with a point; a string follows the regional decimal separator.
TEST(GetValue, RegionalSeparatorAppliesToStringsOnly) {
  auto doc = Doc(R"({"num":12.5,"comma":"12,5","point":"12.5"})");
  EXPECT_DOUBLE_EQ(GetValue<double>(*doc, "num", Brazil()), 12.5);
  EXPECT_DOUBLE_EQ(GetValue<double>(*doc, "comma", Brazil()), 12.5);
  EXPECT_EQ(ErrorOf<double>(*doc, "point", Brazil()), "'12.5' is not a valid floating point value");
  EXPECT_DOUBLE_EQ(GetValue<double>(*doc, "num", PointRegional()), 12.5);
  EXPECT_DOUBLE_EQ(GetValue<double>(*doc, "point", PointRegional()), 12.5);
  EXPECT_EQ(ErrorOf<double>(*doc, "comma", PointRegional()),
            "'12,5' is not a valid floating point value");
}

TEST(TryGetValue, NeverThrowsAndKeepsDefaults) {
  auto doc = Doc(R"({"w":"talvez","F":"FALSE","zero":0,"o":{},"s":"x","n":"7"})");
  const auto& r = Brazil();
  bool flag = true;
  EXPECT_FALSE(TryGetValue(*doc, "w", flag, r));
  EXPECT_TRUE(flag);
  EXPECT_FALSE(TryGetValue(*doc, "missing", flag, r));
  EXPECT_TRUE(flag);
  EXPECT_TRUE(TryGetValue(*doc, "F", flag, r));
  EXPECT_FALSE(flag);
  flag = true;
  EXPECT_TRUE(TryGetValue(*doc, "zero", flag, r));
  EXPECT_FALSE(flag);

  std::string text = "old";
  EXPECT_FALSE(TryGetValue(*doc, "o", text, r));
  EXPECT_EQ(text, "");
  EXPECT_TRUE(TryGetValue(*doc, "s", text, r));
  EXPECT_EQ(text, "x");

  double number = 4.5;
  EXPECT_FALSE(TryGetValue(*doc, "s", number, r));
  EXPECT_DOUBLE_EQ(number, 4.5);
  int32_t whole = 9;
  EXPECT_TRUE(TryGetValue(*doc, "n", whole, r));
  EXPECT_EQ(whole, 7);
}

TEST(ErrorJson, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(ErrorJson("a \"b\"\\c\nd\te\x01"), R"({"erro":"a \"b\"\\c\nd\te\u0001"})");
  auto parsed = ParseJSONValue(ErrorJson("linha 1\nlinha \"2\""));
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(GetValue<std::string>(*parsed, "erro", Brazil()), "linha 1\nlinha \"2\"");
}

}  // namespace
}  // namespace json
