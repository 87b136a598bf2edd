#pragma once
// The "Java Script REST" proxy writer: the text of serverfunctions.js, one JavaScript class
// per published server class, each method calling the client runtime js/corvalis-rest.js.
#include <string>
#include <string_view>
#include <vector>

namespace corvalis::rpc {

class TDSServer;

// Classes are written in the server's table order, methods in declared order, so the same
// server always gives the same text. Classes named in `excludeClasses` (any ASCII letter
// case) are left out.
//
// A method whose parameters are all text is called with GET and its arguments as URL
// segments; one with any other parameter type (an object) with POST to its quoted name and
// the arguments as {"_parameters":[...]}. Every method returns a promise of the result's
// first element; the connection keeps the whole result array.
std::string WriteJavaScriptProxy(const TDSServer& server,
                                 const std::vector<std::string>& excludeClasses = {"DSMetadata"});

// `text` (UTF-8) as a double-quoted JavaScript string literal in pure ASCII that is also safe
// inside an HTML <script> element: quotes, back slashes, control characters, "<", ">", "&"
// and everything beyond ASCII are written as escapes (UTF-16 units); bytes that are not
// UTF-8 become U+FFFD.
std::string JavaScriptString(std::string_view text);

}  // namespace corvalis::rpc
