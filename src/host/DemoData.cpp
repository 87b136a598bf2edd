/*
 * Fills four reference tables of the corvalis schema with made-up rows drawn from one seeded
 * generator. WriteDemoData runs the four writers in a fixed order inside a single transaction, so
 * either all the rows are there or none. The generator is passed by reference from writer to
 * writer, which means that adding, removing or moving one draw changes the rows that follow, in
 * later tables too. Each writer reuses one parameterised insert for all its rows, so every
 * parameter must be set or cleared again for each row.
 */
#include "host/DemoData.h"

#include <array>
#include <set>
#include <string>
#include <vector>

#include "platform/db/Query.h"

namespace corvalis::host {
namespace {

// A small, fully specified generator (std::mt19937 is specified, its distributions are not).
class TRandom {
public:
  // Zero is a fixed point of the shifts below and would yield zeros forever, so seed 0 is replaced
  // by 1 and gives the same rows as seed 1.
  explicit TRandom(std::uint32_t seed) : FState(seed ? seed : 1) {}
  std::uint32_t Next() {
    // A 32-bit xorshift step; a non-zero state never becomes zero. From state 1: the first line
    // gives 8193, the second leaves it (8193 >> 17 is 0), the third gives 8193 ^ 262176 = 270369,
    // which is both the result and the next state.
    FState ^= FState << 13;
    FState ^= FState >> 17;
    FState ^= FState << 5;
    return FState;
  }
  // A value from 0 to n - 1. n must be positive: zero would divide by zero, and a negative n would
  // turn into a huge unsigned one. The draw 270369 gives Below(100) = 69.
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint32_t>(n)); }
  // True for draws 0 to percent - 1, so 0 never holds and 100 always does. One draw is used up
  // whatever the answer.
  bool Chance(int percent) { return Below(100) < percent; }
  template <class T, std::size_t N>
  const T& Pick(const std::array<T, N>& items) {
    return items[static_cast<std::size_t>(Below(static_cast<int>(N)))];
  }

private:
  std::uint32_t FState;
};

// Exactly two digits, for 0 to 99 only: 7 gives "07", while 100 would give ":0", the character
// after '9' and a zero.
std::string Two(int n) { return std::string(1, static_cast<char>('0' + n / 10)) + static_cast<char>('0' + n % 10); }

db::TDateTime Day(int year, int month, int day) { return db::TDateTime::EncodeDate(year, month, day); }

// WriteNcm maps a chapter to an index here with a formula that contains the 24, so adding or
// dropping a theme means changing that formula too.
const std::array<const char*, 24> kChapterThemes = {
    "Animais vivos",
    "Carnes e miudezas comestíveis",
    "Peixes e crustáceos",
    "Leite e laticínios; ovos de aves",
    "Produtos hortícolas, plantas, raízes e tubérculos",
    "Frutas; cascas de citrinos e de melões",
    "Café, chá, mate e especiarias",
    "Cereais",
    "Açúcares e produtos de confeitaria",
    "Preparações alimentícias diversas",
    "Bebidas, líquidos alcoólicos e vinagres",
    "Combustíveis minerais, óleos minerais e produtos da sua destilação",
    "Produtos químicos orgânicos",
    "Produtos farmacêuticos",
    "Adubos (fertilizantes)",
    "Plásticos e suas obras",
    "Borracha e suas obras",
    "Papel e cartão; obras de pasta de celulose",
    "Algodão",
    "Calçados, polainas e artefatos semelhantes",
    "Ferro fundido, ferro e aço",
    "Reatores nucleares, caldeiras, máquinas e instrumentos mecânicos",
    "Máquinas, aparelhos e materiais elétricos",
    "Veículos automóveis, tratores, ciclos e outros veículos terrestres"};
// NcmDescription draws its index with a literal 16, which has to follow the size of this array.
const std::array<const char*, 16> kSubjects = {"Cavalos reprodutores de raça pura",
                                               "Carnes de bovino, desossadas",
                                               "Filés de peixe",
                                               "Leite UHT",
                                               "Batatas",
                                               "Laranjas",
                                               "Café não torrado, não descafeinado",
                                               "Arroz semibranqueado",
                                               "Açúcar de cana",
                                               "Águas minerais",
                                               "Óleo diesel",
                                               "Medicamentos",
                                               "Ureia",
                                               "Tubos de polietileno",
                                               "Pneumáticos novos de borracha",
                                               "Máquinas automáticas para processamento de dados"};
const std::array<const char*, 18> kQualifiers = {"frescos ou refrigerados",
                                                 "congelados",
                                                 "em grão",
                                                 "em pó, grânulos ou outras formas sólidas",
                                                 "de teor de gordura não superior a 1%",
                                                 "próprios para alimentação humana",
                                                 "exceto para aviação",
                                                 "acondicionados para venda a retalho",
                                                 "com tela de área inferior a 140 cm²",
                                                 "de peso não superior a 3,5 kg",
                                                 "não especificados nem compreendidos noutras posições",
                                                 "para uso veterinário",
                                                 "com adição de açúcar",
                                                 "de seção circular",
                                                 "à base de poliéster",
                                                 "contendo vitaminas",
                                                 "destinados à indústria",
                                                 "outros"};
// The two rates of a pair are drawn together, the first for pis and the second for cofins. They
// are kept as text so that the decimals reach the BCD parser exactly; the null pair stores null in
// both columns.
const std::array<std::pair<const char*, const char*>, 5> kRates = {
    {{"1.65", "7.6"}, {"0", "0"}, {"2.1", "9.9"}, {"0.65", "3"}, {nullptr, nullptr}}};
const std::array<const char*, 6> kSituacoes = {"01", "04", "05", "06", "07", "09"};
const std::array<db::TDateTime, 4> kStarts = {Day(2012, 1, 1), Day(2017, 1, 1), Day(2022, 4, 1), Day(2023, 7, 1)};

// Starts from a subject or, half the time, from the chapter's theme, then appends qualifiers, the
// first after a comma and the others after semicolons. chapterTheme must be a valid index into
// kChapterThemes.
std::string NcmDescription(TRandom& random, int chapterTheme) {
  std::string text = random.Chance(50) ? kSubjects[static_cast<std::size_t>(random.Below(16))]
                                       : kChapterThemes[static_cast<std::size_t>(chapterTheme)];
  // Two in a hundred ask for 60 qualifiers, the others for none to three. A qualifier with its
  // separator averages about 26 characters, so 60 come to nearly 1600 and the limit below usually
  // ends the loop first.
  const int qualifiers = random.Chance(2) ? 60 : random.Below(4);  // a few very long ones
  for (int i = 0; i < qualifiers; ++i) {
    std::string next = std::string(i == 0 ? ", " : "; ") + random.Pick(kQualifiers);
    // Width is counted in characters (UTF-8 continuation bytes do not count).
    auto chars = [](const std::string& s) {
      std::size_t n = 0;
      // The top two bits of a continuation byte are 10, which the mask turns into 0x80. "grão" is
      // five bytes long and counts as four characters.
      for (unsigned char c : s) n += (c & 0xC0) != 0x80;
      return n;
    };
    // Tested before appending, so a phrase is never cut in the middle. A text of exactly 1000
    // characters is accepted.
    if (chars(text) + chars(next) > 1000) break;
    text += next;
  }
  return text;
}

// Null clears the parameter explicitly; skipping it would leave the previous row's rate in the
// reused query.
void SetBcdOrNull(db::TParam& param, const char* text) {
  if (text) param.SetAsBCD(db::TBcd::Parse(text));
  else param.Clear();
}

int WriteNcm(db::TDatabaseConnection& connection, TRandom& random) {
  // Real structure: chapter (01..97, no 77), heading, subheading, item.
  std::set<std::string> codes;
  // The set drops duplicates, so the loop runs until there are 10000 distinct codes, not for 10000
  // rounds. Some 35 million combinations are possible, so repeats cost little. It also hands the
  // codes to the insert loop in ascending order.
  while (codes.size() < 10000) {
    int chapter = 1 + random.Below(97);
    if (chapter == 77) continue;
    // The inner draw picks the upper bound: four times in five the heading lies in 1 to 12,
    // otherwise in 1 to 40, which crowds the low headings.
    const int heading = 1 + random.Below(random.Chance(80) ? 12 : 40);
    // Either 0 or 10 to 99; 1 to 9 do not occur.
    const int subheading = random.Chance(30) ? 0 : 10 * (1 + random.Below(9)) + random.Below(10);
    const int item = random.Chance(40) ? 0 : 10 * random.Below(10) + random.Below(10);
    // Every part is below 100, so the code always has eight digits: chapter 3, heading 4,
    // subheading 0 and item 10 give "03040010".
    codes.insert(Two(chapter) + Two(heading) + Two(subheading) + Two(item));
  }
  db::TQuery insert(connection);
  insert.SetSQL({"insert into corvalis.ncm (ncm, ncm_formatado, descricao, inicio_vigencia, fim_vigencia,",
                 " codigo_situacao_pc_fisica, aliquota_pis_fisica, aliquota_cofins_fisica, data_ultima_atualizacao)",
                 "values (:ncm, :ncm_formatado, :descricao, :inicio, :fim, :situacao, :pis, :cofins, :atualizacao)"});
  for (const auto& code : codes) {
    // The set keeps only the text, so the chapter is read back from it. std::stoi works in base 10
    // by default, so "08" is 8 and not a bad octal number.
    const int chapter = std::stoi(code.substr(0, 2));
    insert.ParamByName("ncm").SetAsString(code);
    // "03040010" becomes "0304.00.10".
    insert.ParamByName("ncm_formatado")
        .SetAsString(code.substr(0, 4) + "." + code.substr(4, 2) + "." + code.substr(6, 2));
    // Scales chapters 1 to 97 onto theme indexes 0 to 23: 1 * 24 / 98 is 0 and 97 * 24 / 98 is 23.
    // Dividing by 97 would give 24 for the last chapter, one past the end of the array.
    insert.ParamByName("descricao").SetAsString(NcmDescription(random, chapter * 24 / 98));
    const db::TDateTime start = random.Pick(kStarts);
    insert.ParamByName("inicio").SetAsDateTime(start);
    // Widened before multiplying: 2000 days are 172,800,000,000 milliseconds, far beyond a 32-bit
    // int.
    const auto days = [](int n) { return db::TDateTime::FromMSecs(static_cast<std::int64_t>(n) * db::kMSecsPerDay); };
    db::TDateTime updated = start;
    if (random.Chance(8)) {  // ended: validity closed at the end of a day, updated the day after
      // 200 to 1699 whole days after the start, then on to one second before the next midnight.
      // Starting on 2012-01-01 with 200 days, validity ends on 2012-07-19 at 23:59:59, and the
      // extra second below makes the update 2012-07-20 at 00:00:00.
      const db::TDateTime end =
          db::TDateTime::FromMSecs(start.MSecs() + days(200 + random.Below(1500)).MSecs() + db::kMSecsPerDay - 1000);
      insert.ParamByName("fim").SetAsDateTime(end);
      updated = db::TDateTime::FromMSecs(end.MSecs() + 1000);
    } else {
      insert.ParamByName("fim").Clear();
      // Three in ten keep the start as their update date; the others were updated 1 to 2000 days
      // later.
      if (!random.Chance(30)) updated = db::TDateTime::FromMSecs(start.MSecs() + days(1 + random.Below(2000)).MSecs());
    }
    insert.ParamByName("situacao").SetAsString(random.Pick(kSituacoes));
    const auto& rates = random.Pick(kRates);
    SetBcdOrNull(insert.ParamByName("pis"), rates.first);
    SetBcdOrNull(insert.ParamByName("cofins"), rates.second);
    insert.ParamByName("atualizacao").SetAsDateTime(updated);
    insert.ExecSQL();
  }
  return static_cast<int>(codes.size());
}

int WriteAccounts(db::TDatabaseConnection& connection, TRandom& random) {
  // The number is the natureza, handed down unchanged to every account below the root; the last
  // three roots share 4.
  const std::array<std::pair<const char*, int>, 6> roots = {{{"ATIVO", 1},
                                                             {"PASSIVO", 2},
                                                             {"PATRIMÔNIO LÍQUIDO", 3},
                                                             {"RECEITAS", 4},
                                                             {"CUSTOS DOS PRODUTOS E SERVIÇOS", 4},
                                                             {"DESPESAS OPERACIONAIS", 4}}};
  const std::array<const char*, 14> names = {"Disponibilidades",
                                             "Caixa Geral",
                                             "Bancos Conta Movimento",
                                             "Aplicações Financeiras de Liquidez Imediata",
                                             "Clientes",
                                             "Estoques de Mercadorias",
                                             "Impostos a Recuperar",
                                             "Fornecedores",
                                             "Obrigações Trabalhistas",
                                             "Obrigações Tributárias",
                                             "Empréstimos e Financiamentos",
                                             "Depreciação Acumulada",
                                             "Receita Bruta de Vendas",
                                             "Provisões para Contingências"};
  db::TQuery insert(connection);
  insert.SetSQL({"insert into corvalis.plano_contas_referencial (codigo, descricao, tipo, data_inicio_validade,",
                 " data_fim_validade, conta_superior, nivel, natureza, data_ultima_atualizacao)",
                 "values (:codigo, :descricao, :tipo, :inicio, :fim, :superior, :nivel, :natureza, :atualizacao)"});
  int count = 0;
  // Depth-first, parents before children (the table refers to the parent).
  auto add = [&](auto& self, const std::string& code, const std::string& name, const std::string& parent, int level,
                 int nature) -> void {
    // Children by level, which fixes the size of the table: each root has 1 + 8 + 48 + 240 + 480 =
    // 777 accounts, itself included, so the six roots make 4662. Level 5 gets none, which ends the
    // recursion.
    const int children = level == 1 ? 8 : level == 2 ? 6 : level == 3 ? 5 : level == 4 ? 2 : 0;
    insert.ParamByName("codigo").SetAsString(code);
    insert.ParamByName("descricao").SetAsString(name);
    // "S" for an account that has children, "A" for a leaf, here level 5 only. A change to the
    // table of children above moves this along with it.
    insert.ParamByName("tipo").SetAsString(children ? "S" : "A");
    const db::TDateTime start = random.Chance(80) ? Day(2014, 1, 1) : Day(2019, 1, 1);
    insert.ParamByName("inicio").SetAsDateTime(start);
    // Drawn for each account by itself, so a closed account can have open ones below it. The fixed
    // end date lies after both possible starts.
    const bool ended = random.Chance(5);
    if (ended) insert.ParamByName("fim").SetAsDateTime(Day(2020, 12, 31));
    else insert.ParamByName("fim").Clear();
    // A root has no parent row to refer to, so the column must be null and not an empty string.
    if (parent.empty()) insert.ParamByName("superior").Clear();
    else insert.ParamByName("superior").SetAsString(parent);
    insert.ParamByName("nivel").SetAsInteger(level);
    insert.ParamByName("natureza").SetAsInteger(nature);
    insert.ParamByName("atualizacao").SetAsDateTime(ended ? Day(2021, 1, 1) : start);
    // Must run before the recursion, both for the parent row to exist and because the children
    // overwrite the parameters of this same query.
    insert.ExecSQL();
    ++count;
    // Child codes append a two-digit position: "1" leads to "1.01", and the deepest look like
    // "1.01.01.01.01". The literal 14 is the size of names. The lambda is passed to itself because
    // it has no name to call inside its own body.
    for (int i = 1; i <= children; ++i)
      self(self, code + "." + Two(i), names[static_cast<std::size_t>(random.Below(14))], code, level + 1, nature);
  };
  for (std::size_t r = 0; r < roots.size(); ++r)
    add(add, std::to_string(r + 1), roots[r].first, "", 1, roots[r].second);
  return count;
}

// Returns the rows written, which can exceed the number of benefits because a benefit may have a
// row for each of two cst values.
int WriteBenefits(db::TDatabaseConnection& connection, TRandom& random) {
  const std::array<const char*, 10> states = {"SP", "PR", "RS", "SC", "RJ", "MG", "GO", "BA", "PE", "MT"};
  const std::array<const char*, 7> csts = {"000", "020", "030", "040", "041", "051", "090"};
  const std::array<const char*, 3> operations = {"S", "E", nullptr};
  db::TQuery insert(connection);
  insert.SetSQL({"insert into corvalis.beneficio_icms (codigo_beneficio, uf, cst, inicio_vigencia, fim_vigencia,",
                 " data_ultima_atualizacao, operacao)",
                 "values (:codigo, :uf, :cst, :inicio, :fim, :atualizacao, :operacao)"});
  int count = 0;
  for (const char* uf : states) {
    // 40 to 119 benefits for each state.
    const int benefits = 40 + random.Below(80);
    for (int b = 1; b <= benefits; ++b) {
      // Steps of 7 from 800007 to at most 800833, so the number keeps six digits. The state prefix
      // keeps codes apart between states: "SP800007" and "PR800007".
      const std::string number = std::to_string(800000 + b * 7);
      const std::string code = std::string(uf) + number;
      std::set<std::string> used;
      const int variants = 1 + random.Below(2);
      for (int v = 0; v < variants; ++v) {
        const std::string cst = random.Pick(csts);
        // When the second variant draws the cst already used, it is dropped and not drawn again,
        // so no benefit repeats a cst and some of those meant to have two rows get one.
        if (!used.insert(cst).second) continue;
        insert.ParamByName("codigo").SetAsString(code);
        insert.ParamByName("uf").SetAsString(uf);
        insert.ParamByName("cst").SetAsString(cst);
        insert.ParamByName("inicio").SetAsDateTime(Day(2019, 4, 1));
        const bool ended = random.Chance(10);
        if (ended) insert.ParamByName("fim").SetAsDateTime(Day(2023, 12, 31));
        else insert.ParamByName("fim").Clear();
        insert.ParamByName("atualizacao").SetAsDateTime(ended ? Day(2024, 1, 2) : Day(2019, 4, 1));
        // One of the three choices is null, and that row stores no operation.
        if (const char* operation = random.Pick(operations)) insert.ParamByName("operacao").SetAsString(operation);
        else insert.ParamByName("operacao").Clear();
        insert.ExecSQL();
        ++count;
      }
    }
  }
  return count;
}

// The special cases below go by position in fuels, so reordering that array means changing the
// indexes 4, 5, 8 and 11 as well.
int WriteFuelCodes(db::TDatabaseConnection& connection, TRandom& random) {
  const std::array<const char*, 12> fuels = {
      "Gasolina A comum",     "Gasolina A premium",           "Óleo diesel A S10",
      "Óleo diesel A S500",   "Etanol hidratado combustível", "GLP - Gás liquefeito de petróleo",
      "Querosene de aviação", "Gás natural veicular",         "Biodiesel B100",
      "Óleo combustível A1",  "Gasolina de aviação",          "Etanol anidro combustível"};
  const std::array<const char*, 3> units = {"L", "KG", "M3"};
  db::TQuery insert(connection);
  insert.SetSQL({"insert into corvalis.combustiveis_trib_monofasica (codigo_produto_anp, descricao, pbio,",
                 " origem_combustivel, unidade_tributavel, adrem_icms, inicio_vigencia, fim_vigencia)",
                 "values (:codigo, :descricao, :pbio, :origem, :unidade, :adrem, :inicio, :fim)"});
  std::set<std::int64_t> codes;
  // Codes run from 110000000 to 909000999, always nine digits. There are 800 * 1000 combinations
  // for 300 codes, so the loop ends soon despite duplicates.
  while (codes.size() < 300)
    codes.insert(110000000 + static_cast<std::int64_t>(random.Below(800)) * 1000000 + random.Below(1000));
  for (const auto code : codes) {
    const std::size_t fuel = static_cast<std::size_t>(random.Below(12));
    insert.ParamByName("codigo").SetAsLargeInt(code);
    // The other terms of the code are multiples of 1000, so the remainder is the last number drawn
    // for it: 123000045 gives "tipo 45".
    insert.ParamByName("descricao").SetAsString(std::string(fuels[fuel]) + " - tipo " + std::to_string(code % 1000));
    // 1 for the two ethanols and for the biodiesel, 0 for the others.
    insert.ParamByName("pbio").SetAsInteger(fuel == 4 || fuel == 8 || fuel == 11 ? 1 : 0);
    insert.ParamByName("origem").SetAsInteger(random.Below(3));
    // Index 5, the GLP, is always in KG. No draw is made for it, as only the chosen branch is
    // evaluated.
    insert.ParamByName("unidade").SetAsString(fuel == 5 ? "KG" : random.Pick(units));
    // Values from 1.1000 to 2.9999. Drawing the decimals from 1000 upwards keeps them at four
    // digits without padding. The remaining 15 in a hundred have no rate.
    if (random.Chance(85))
      insert.ParamByName("adrem").SetAsBCD(
          db::TBcd::Parse(std::to_string(random.Below(2) + 1) + "." + std::to_string(1000 + random.Below(9000))));
    else insert.ParamByName("adrem").Clear();
    insert.ParamByName("inicio").SetAsDateTime(random.Chance(50) ? Day(2023, 5, 1) : Day(2023, 6, 1));
    if (random.Chance(10))
      insert.ParamByName("fim").SetAsDateTime(db::TDateTime::EncodeDateTime(2024, 1, 31, 23, 59, 59, 0));
    else insert.ParamByName("fim").Clear();
    insert.ExecSQL();
  }
  return static_cast<int>(codes.size());
}

}  // namespace

// Returns the number of rows written to each table. The counts reach the caller only after the
// commit; on a failure the exception does instead.
TDemoDataCounts WriteDemoData(db::TDatabaseConnection& connection, std::uint32_t seed) {
  TRandom random(seed);
  TDemoDataCounts counts;
  // Outside the try, so a transaction that could not be started is not rolled back.
  connection.StartTransaction();
  try {
    // The order is part of what a seed produces: each writer goes on from the generator state the
    // one before it left.
    counts.Ncm = WriteNcm(connection, random);
    counts.Accounts = WriteAccounts(connection, random);
    counts.Benefits = WriteBenefits(connection, random);
    counts.FuelCodes = WriteFuelCodes(connection, random);
    // Inside the try, so a commit that throws is followed by the rollback as well.
    connection.Commit();
  } catch (...) {
    connection.Rollback();
    throw;
  }
  return counts;
}

}  // namespace corvalis::host
