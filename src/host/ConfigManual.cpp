/*
 * Writes the manual page of the configuration file as roff source, from the schema and not from a
 * configuration. ConfigManualPage puts down a fixed introduction, then a heading for each section,
 * and WriteKey adds an entry for each of its keys. Names, descriptions, types and defaults from
 * the schema pass through Roff, while the fixed texts here are already escaped by hand.
 */
#include "host/ConfigManual.h"

#include "host/ConfigPrint.h"
#include "host/ConfigSchema.h"

namespace corvalis::host {
namespace {

// Text as roff shows it: backslashes and hyphens escaped, no line read as a request.
std::string Roff(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Escaping character by character keeps the added backslashes from being escaped again: a-b\c
    // becomes a\-b\ec.
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
  }
  // A dot or apostrophe at the start of a line marks a roff request; the zero-width \& before it
  // makes it ordinary text.
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

// A description as the start of a sentence.
std::string Sentence(std::string_view text) {
  std::string sentence = Roff(text);
  // Only a plain ASCII letter is raised, 'l' (108) to 'L' (76); a text that begins with an escape
  // stays as it is. The full stop is added below, so descriptions in the schema must come without
  // one.
  if (!sentence.empty() && sentence.front() >= 'a' && sentence.front() <= 'z') sentence.front() -= 'a' - 'A';
  return sentence + ".\n";
}

std::string TypeText(const TConfigKey& key) {
  switch (key.Type) {
    case TValueType::Integer: return "integer, " + std::to_string(key.Min) + " to " + std::to_string(key.Max);
    case TValueType::Boolean: return "true or false";
    case TValueType::String: return "string";
    case TValueType::Text: return "non-empty string";
    case TValueType::Path: return "file or folder name, relative to the configuration file";
    case TValueType::Scalar: return "string, integer or boolean";
    case TValueType::StringList: return "list of strings";
  }
  // Reached only by a value outside the cases above. With no default label, a compiler can warn
  // when a new type is not handled.
  return "value";
}

void WriteKey(std::string& page, const TConfigKey& key) {
  page += ".TP\n.B " + Roff(key.Name) + "\n" + Sentence(key.Description) + ".br\nType: " + Roff(TypeText(key));
  const std::string byDefault = TomlValue(DefaultValue(key));
  // A required key shows no default. For the others an unset default comes back from TomlValue as
  // empty text and an empty string as two quotes; neither is worth printing, while a default of
  // 8080 gives "; default: 8080".
  if (!key.Missing.empty()) page += "; required";
  else if (!byDefault.empty() && byDefault != "\"\"") page += "; default: " + Roff(byDefault);
  // Both endings close the type line with a newline, which the next entry needs because its .TP
  // must begin a line.
  page += key.Effect == TTakesEffect::AfterRestart ? "; a change takes effect after a restart.\n"
                                                   : "; a change takes effect on reload.\n";
}

}  // namespace

std::string ConfigManualPage() {
  // The empty third argument of .TH is the page's date, so the heading changes with the version
  // and not with the day of the build.
  std::string page = ".TH CORVALIS\\-WS.TOML 5 \"\" \"CorvalisWS " CORVALIS_VERSION
                     "\" \"File Formats\"\n"
                     ".SH NAME\n"
                     "corvalis\\-ws.toml \\- configuration file of corvalis\\-ws\n"
                     ".SH DESCRIPTION\n"
                     "The configuration of\n.BR corvalis\\-ws (1)\n"
                     "is one TOML file, given with\n.BR \\-\\-config .\n"
                     "Every key below is optional unless it says it is required; a key that is not "
                     "declared here, a value of another type or one out of its range is a problem that\n"
                     ".B corvalis\\-ws \\-\\-check\\-config\nreports with its line.\n"
                     "Relative file names are taken from the folder of the configuration file.\n"
                     ".B corvalis\\-ws \\-\\-print\\-config\nshows every key as a start would use it.\n"
                     "A reload (SIGHUP) applies the keys that take effect on reload and names the others "
                     "that changed.\n";
  for (const auto& section : ConfigSchema()) {
    const std::string name(section.Name);
    page += ".SH " + std::string(section.List ? "[[" : "[") + Roff(name) + (section.List ? "]]" : "]") + "\n" +
            Sentence(section.Description);
    if (section.List) page += "A list of tables, each written as [[" + Roff(name) + "]].\n";
    if (section.Required) page += "This table is required.\n";
    if (section.ConnectionKeys) page += "It also takes the keys of [Database], for a connection of its own.\n";
    for (const auto& key : section.Keys) WriteKey(page, key);
  }
  page += ".SH SEE ALSO\n.BR corvalis\\-ws (1)\n";
  return page;
}

}  // namespace corvalis::host
