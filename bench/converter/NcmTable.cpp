/*
 * Builds an in-memory table by declaring nine columns, opening the table and appending one random
 * row at a time. Every random choice comes from one generator with a fixed seed, so the order and
 * number of draws decide the data: adding, removing or moving a draw changes the values that
 * follow. The table is returned positioned on its first row.
 */
#include "NcmTable.h"

#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace corvalis::db;

namespace {

// Words are drawn by index modulo the list's size, so adding or reordering entries changes the
// generated descriptions.
const std::vector<std::string> kWords = {
    "animais",      "vivos",        "cavalos",     "reprodutores",
    "de",           "raça",         "pura",        "carnes",
    "miudezas",     "comestíveis",  "peixes",      "crustáceos",
    "moluscos",     "açúcar",       "produtos",    "químicos",
    "orgânicos",    "máquinas",     "aparelhos",   "elétricos",
    "óleos",        "combustíveis", "minerais",    "preparações",
    "alimentícias", "cerâmicos",    "ferramentas", "exceto",
    "não",          "inclusive",    "destinados",  "à",
    "indústria",    "têxtil",       "calçados",    "vestuário",
    "algodão",      "lã",           "seda",        "e",
    "ou",           "com",          "para",        "uso",
    "veterinário",  "partes",       "acessórios",  "frescos",
    "refrigerados", "congelados",   "secos",       "salgados",
    "em",           "salmoura",     "defumados",   "farinhas",
};

}  // namespace

std::unique_ptr<TMemTable> MakeNcmTable(int rows) {
  auto def = [](const char* name, TFieldType type, int size = 0) {
    TFieldDef d;
    d.Name = name;
    d.DataType = type;
    d.Size = size;
    if (type == ftFMTBcd) d.Precision = d.Scale = 38;
    return d;
  };
  auto table = std::make_unique<TMemTable>(std::vector<TFieldDef>{
      def("NCM", ftString, 20), def("NCM_FORMATADO", ftString, 20), def("DESCRICAO", ftString, 1030),
      def("INICIO_VIGENCIA", ftDateTime), def("FIM_VIGENCIA", ftDateTime),
      def("CODIGO_SITUACAO_PC_FISICA", ftString, 3), def("ALIQUOTA_PIS_FISICA", ftFMTBcd),
      def("ALIQUOTA_COFINS_FISICA", ftFMTBcd), def("DATA_ULTIMA_ATUALIZACAO", ftDateTime)});
  table->Open();

  std::mt19937 random(20240628);
  auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
  // The value is built before chance() is drawn, so a moment uses up its random numbers even when
  // null replaces it.
  auto maybe = [&](TFieldValue value) { return chance(33) ? TFieldValue() : std::move(value); };
  const TDateTime base = TDateTime::EncodeDate(2012, 1, 1);
  auto moment = [&] {
    return TDateTime::FromMSecs(base.MSecs() + static_cast<std::int64_t>(random() % 4500) * kMSecsPerDay +
                                static_cast<std::int64_t>(random() % 86400) * 1000);
  };
  for (int row = 0; row < rows; ++row) {
    char ncm[16], formatted[16];
    // The remainder is taken before the addition, so codes run from 1000000 to 98999999 and %08u
    // pads them to eight digits. Row 1 gives 1009973, hence "01009973" and "0100.99.73".
    const unsigned code = 1000000 + static_cast<unsigned>(row) * 9973 % 98000000;
    std::snprintf(ncm, sizeof ncm, "%08u", code);
    std::snprintf(formatted, sizeof formatted, "%.4s.%.2s.%.2s", ncm, ncm + 4, ncm + 6);
    std::string description;
    const std::size_t length = 20 + random() % 1011;
    while (description.size() < length) {
      if (!description.empty()) description += ' ';
      description += kWords[random() % kWords.size()];
    }
    // Cut on a character boundary.
    std::size_t cut = length;
    while (cut > 0 && (static_cast<unsigned char>(description[cut]) & 0xC0) == 0x80) --cut;
    // If the cut falls between the two bytes of "ç", the loop has stepped back to its first byte
    // and the whole letter goes.
    description.resize(cut);
    const char* situations[] = {"01", "04", "06", "73"};
    const double pis[] = {0.0165, 0.0065, 0, 0.021};
    const double cofins[] = {0.076, 0.03, 0, 0.0965};
    // One index picks the situation and both rates, so they agree: 0 gives "01", 0.0165 and 0.076.
    // Each may still turn null on its own.
    const int rate = static_cast<int>(random() % 4);
    // Pushed one by one: a braced list of variants trips false GCC 12 uninitialized warnings.
    TRecordValues values;
    // Values go in by position and must follow the order of the field definitions above; only NCM
    // is never null.
    values.reserve(9);
    values.emplace_back(std::string(ncm));
    values.push_back(maybe(std::string(formatted)));
    values.push_back(maybe(std::move(description)));
    values.push_back(maybe(moment()));
    values.push_back(maybe(moment()));
    values.push_back(maybe(std::string(situations[rate])));
    values.push_back(maybe(TBcd::FromDouble(pis[rate])));
    values.push_back(maybe(TBcd::FromDouble(cofins[rate])));
    values.push_back(maybe(moment()));
    table->AppendRow(std::move(values));
  }
  table->First();
  return table;
}
