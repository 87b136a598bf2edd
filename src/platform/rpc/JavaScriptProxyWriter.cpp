/*
 * Generates a script with one proxy class for each published server class that is not excluded: a
 * fixed prologue, a block per class, then the epilogue. Published names reach the text in two
 * ways, as string literals from JavaScriptString or as parameter names from FormalNames, so
 * neither can add code of its own. The blocks rely on helpers that the prologue defines, and
 * IsReservedWord has to know those helpers' names.
 */
#include "platform/rpc/JavaScriptProxyWriter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>

#include "platform/text/AsciiText.h"
#include "platform/rpc/MethodServer.h"

namespace corvalis::rpc {

namespace {

void AppendUnit(std::string& out, std::uint32_t unit) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

// One code point from UTF-8 at `i`, advancing `i`; U+FFFD for a byte that starts no valid
// sequence. Surrogates in the three-byte form pass as themselves: our JSON text keeps lone
// surrogates that way.
std::uint32_t NextCodePoint(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  std::uint32_t point = 0;
  std::uint32_t minimum = 0;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, point = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, point = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, point = lead & 0x07, minimum = 0x10000;
  }
  // Covers stray continuation bytes, impossible lead bytes and a sequence cut off by the end of
  // the text.
  if (length == 0 || i + length > text.size()) {
    ++i;
    return 0xFFFD;
  }
  for (std::size_t k = 1; k < length; ++k) {
    // Only the lead byte is skipped on failure, so the following bytes are read anew: E2 82 41
    // gives U+FFFD twice and then "A", not one error that swallows the letter.
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    point = (point << 6) | (byte(i + k) & 0x3F);
  }
  // Refuses overlong forms, which spell a small code point with too many bytes: E0 80 AF decodes
  // to 0x2F, below the 0x800 that three bytes must reach.
  if (point < minimum || point > 0x10FFFF) {
    ++i;
    return 0xFFFD;
  }
  i += length;
  return point;
}

// Names that would break or shadow something in a generated method: words JavaScript
// reserves, and the helpers the generated code refers to.
bool IsReservedWord(std::string_view name) {
  static const std::set<std::string_view> kReserved = {
      "await",     "break",  "case",     "catch",  "class",      "const",       "continue",     "debugger",
      "default",   "delete", "do",       "else",   "enum",       "export",      "extends",      "false",
      "finally",   "for",    "function", "if",     "implements", "import",      "in",           "instanceof",
      "interface", "let",    "new",      "null",   "package",    "private",     "protected",    "public",
      "return",    "static", "super",    "switch", "this",       "throw",       "true",         "try",
      "typeof",    "var",    "void",     "while",  "with",       "yield",       "arguments",    "eval",
      "undefined", "NaN",    "Infinity", "global", "rest",       "defineClass", "defineMethod", "resultValue"};
  return kReserved.contains(name);
}

// ASCII letters, digits, "_" and "$" only, no digit in front, at most 64 characters.
bool IsPlainIdentifier(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  const auto isStart = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$'; };
  if (!isStart(name.front())) return false;
  return std::all_of(name.begin(), name.end(), [&](char c) { return isStart(c) || (c >= '0' && c <= '9'); });
}

// The formal parameter names of a generated method: the declared names where they are plain,
// unreserved and distinct, "arg<n>" otherwise. Only ever identifiers, so never code.
std::vector<std::string> FormalNames(const std::vector<TDSParameter>& parameters) {
  std::vector<std::string> names;
  std::set<std::string> used;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    std::string name = parameters[i].Name;
    // Declared names starting with "arg" are replaced too, as they could collide with a generated
    // one: "arg2" followed by "class" becomes arg1, arg2. Generated names differ by position, so
    // the result has no duplicates.
    if (!IsPlainIdentifier(name) || IsReservedWord(name) || used.contains(name) || name.starts_with("arg"))
      name = "arg" + std::to_string(i + 1);
    used.insert(name);
    names.push_back(std::move(name));
  }
  return names;
}

// One parameter of a type other than "string" is enough for POST; a method without parameters goes
// by GET.
bool CalledWithBody(const TDSMethod& method) {
  return std::any_of(method.Parameters.begin(), method.Parameters.end(),
                     [](const TDSParameter& parameter) { return parameter.TypeName != "string"; });
}

// All the text between the raw string's delimiters is output, its comments included. It opens a
// function that stays open for the class blocks and is closed by kEpilogue. Renaming a helper here
// means changing the generated calls below and the list in IsReservedWord.
constexpr std::string_view kPrologue =
    R"JS(// serverfunctions.js: the CorvalisWS remote methods as JavaScript classes. The server
// writes this file from the methods it publishes; changes made here are lost.
//
// Needs js/corvalis-rest.js loaded first. Each class takes an optional
// CorvalisRest.Connection (the shared one when none is given); each method returns a promise
// of the method's result, and the connection's lastResult holds the whole result array.
(function (global) {
  "use strict";
  var rest = global.CorvalisRest;
  if (!rest || typeof rest.Connection !== "function") {
    throw new Error("serverfunctions.js needs js/corvalis-rest.js loaded before it");
  }

  function defineClass(className) {
    var proxyClass = function (connection) {
      this.connection = connection || rest.defaultConnection();
    };
    var earlier = rest.proxyClasses[className];  // when the script is loaded again
    Object.defineProperty(rest.proxyClasses, className,
                          { value: proxyClass, enumerable: true, writable: true, configurable: true });
    // A page's own globals (and the browser's) always win over a class name.
    if (!(className in global) || global[className] === earlier) global[className] = proxyClass;
    return proxyClass;
  }

  // Object.defineProperty, so that no method name (not even "__proto__") can reach the
  // prototype chain.
  function defineMethod(proxyClass, methodName, method) {
    Object.defineProperty(proxyClass.prototype, methodName, { value: method, enumerable: true });
  }

  function resultValue(reply) {
    return reply.value;
  }
)JS";

// Closes the prologue's function and calls it with the global object, falling back to `this` where
// globalThis is not defined.
constexpr std::string_view kEpilogue = "})(typeof globalThis !== \"undefined\" ? globalThis : this);\n";

}  // namespace

// The result carries its own double quotes and is plain ASCII, whatever the input. Angle brackets,
// ampersands and apostrophes are escaped as well, so a name containing "</script>" cannot end a
// script element.
std::string JavaScriptString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const std::uint32_t point = NextCodePoint(text, i);
    // NextCodePoint has already advanced `i`, so `continue` goes straight to the next character;
    // the default case falls through to the range checks below.
    switch (point) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '<':
      case '>':
      case '&':
      case '\'': AppendUnit(out, point); continue;
      default: break;
    }
    if (point >= 0x20 && point < 0x7F) {
      out += static_cast<char>(point);
    } else if (point < 0x10000) {
      AppendUnit(out, point);
    } else {
      // Beyond U+FFFF a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, whose upper and
      // lower ten bits give D83D and DE00.
      AppendUnit(out, 0xD800 + ((point - 0x10000) >> 10));
      AppendUnit(out, 0xDC00 + ((point - 0x10000) & 0x3FF));
    }
  }
  out += '"';
  return out;
}

std::string WriteJavaScriptProxy(const TDSServer& server, const std::vector<std::string>& excludeClasses) {
  std::string out(kPrologue);
  for (const TDSServerClass& serverClass : server.Classes()) {
    const bool excluded = std::any_of(excludeClasses.begin(), excludeClasses.end(), [&](const std::string& name) {
      return text::SameTextAscii(name, serverClass.ClassName);
    });
    if (excluded) continue;
    const std::string className = JavaScriptString(serverClass.ClassName);
    // A function around each class gives it a `proxyClass` variable of its own.
    out += "\n  (function () {\n    var proxyClass = defineClass(" + className + ");\n";
    for (const TDSMethod& method : serverClass.Methods) {
      const auto formals = FormalNames(method.Parameters);
      std::string list;
      for (const auto& formal : formals) list += (list.empty() ? "" : ", ") + formal;
      // The same list serves as formal parameters and as the argument array, so positions always
      // agree. A method Add of class TMath with double parameters a and b becomes function (a, b),
      // calling connection.call("TMath", "Add", [a, b], "POST").
      out += "    defineMethod(proxyClass, " + JavaScriptString(method.MethodName) + ", function (" + list + ") {\n" +
             "      return this.connection.call(" + className + ", " + JavaScriptString(method.MethodName) + ", [" +
             list + "], " + (CalledWithBody(method) ? "\"POST\"" : "\"GET\"") + ").then(resultValue);\n    });\n";
    }
    out += "  })();\n";
  }
  out += kEpilogue;
  return out;
}

}  // namespace corvalis::rpc
